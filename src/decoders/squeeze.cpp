#include "decoders/squeeze.h"

#include <algorithm>

#include "decoders/run_length_stage.h"
#include "platform/bytes.h"

namespace tavo {
namespace {

using Phase = SqueezePhase;
using Ending = SqueezeEnding;

constexpr std::uint16_t kLeafMark = 0x8000;
constexpr std::uint16_t kSymbolMask = 0x1FF;
constexpr std::size_t kFastEntries = std::size_t{1} << kSqueezeFastBits;
static_assert(kSqueezeEndSymbol <= kSymbolMask && kSqueezeMaxNodes < kLeafMark);
static_assert(kSqueezeFastBits <= 15, "a table entry keeps its code length in 4 bits");
static_assert(4 * kSqueezeMaxNodes <= 0xFFFF, "tableBytes counts the whole node table");

// A refill tops the bit buffer up to 56..63 bits with one 8-byte load, so it
// is made only while the input holds 8 bytes, and leaves enough bits for a
// table lookup; with fewer bytes left, they come one at a time and codes are
// walked bit by bit.
constexpr std::size_t kRefillBytes = 8;
constexpr unsigned kRefilledBits = 56;
static_assert(kSqueezeFastBits <= kRefilledBits);

// Decoded bytes go to the run stage in batches of at most this many.
constexpr std::size_t kBatch = 256;

bool IsLeaf(std::uint16_t child) { return (child & kLeafMark) != 0; }

// A child as the stream holds it, in the node table's form; false for a
// child no sound stream has.
bool TakeChild(std::int16_t raw, unsigned nodeCount, std::uint16_t& child) {
  if (raw >= 0) {
    if (static_cast<unsigned>(raw) >= nodeCount) return false;
    child = static_cast<std::uint16_t>(raw);
    return true;
  }
  const auto symbol = static_cast<unsigned>(~raw);  // raw < 0, so ~raw >= 0
  if (symbol > kSqueezeEndSymbol) return false;
  child = static_cast<std::uint16_t>(kLeafMark | symbol);
  return true;
}

// Fills fastTable from the root: every code of up to kSqueezeFastBits bits
// fills the entries whose low bits are that code; a path still inside the
// tree after kSqueezeFastBits bits keeps the node it reached. The walk is
// bounded by the depth, not by the tree's shape, so a tree whose children
// lead round in a loop fills it as well.
void BuildFastTable(SqueezeState& s) {
  struct Step {
    std::uint16_t node;
    std::uint16_t code;  // the bits taken so far, first one lowest
    std::uint8_t depth;
  };
  // At most one pushed sibling waits per level, so the stack holds no more
  // than kSqueezeFastBits + 1 steps.
  Step stack[kSqueezeFastBits + 1];
  std::size_t top = 0;
  stack[top++] = {0, 0, 0};
  while (top != 0) {
    const Step step = stack[--top];
    const unsigned depth = step.depth + 1u;
    for (unsigned bit = 0; bit < 2; ++bit) {
      const std::uint16_t child = s.nodeTable[step.node][bit];
      const unsigned code = step.code | (bit << step.depth);
      if (IsLeaf(child)) {
        const auto entry = static_cast<std::uint16_t>(child | (depth << 9));
        for (std::size_t i = code; i < kFastEntries; i += std::size_t{1} << depth) s.fastTable[i] = entry;
      } else if (depth == kSqueezeFastBits) {
        s.fastTable[code] = child;
      } else {
        stack[top++] = {child, static_cast<std::uint16_t>(code), static_cast<std::uint8_t>(depth)};
      }
    }
  }
}

// ---- One call --------------------------------------------------------------

// The working copy of the state for one call.
struct Work {
  const std::uint8_t* in;
  const std::uint8_t* inEnd;
  std::uint8_t* out;
  std::uint8_t* outEnd;  // the end of the room, or the limit where that comes first
  bool atLimit;          // outEnd is the limit
  bool lastInput;
  std::uint64_t bits;    // the next bit in bit 0; bits above bitCount, if any,
                         // are those of the input's next bytes
  unsigned bitCount;
  unsigned node;         // walkNode
  unsigned nodeCount;
  unsigned tableBytes;
  std::uint8_t pendingByte;
  RunLengthStage stage;
  Phase phase;
  Ending ending;
};

enum class Exit { Suspend, Finish };

Exit End(Work& w, Ending why) {
  w.ending = why;
  return Exit::Finish;
}

// The input ran out inside the node count or the node table.
Exit HeaderCutShort(Work& w) { return w.lastInput ? End(w, Ending::Damaged) : Exit::Suspend; }

// The output stopped at outEnd: the limit ends the stream, the room waits.
Exit OutputStopped(Work& w) { return w.atLimit ? End(w, Ending::ReachedLimit) : Exit::Suspend; }

// Writes what is left of a run cut off by the room; true once none is left.
bool FinishRun(Work& w) {
  if (w.stage.repeatCount == 0) return true;
  const std::uint8_t* none = w.in;
  w.stage.Pass(none, none, w.out, w.outEnd);
  return w.stage.repeatCount == 0;
}

// Why a batch stopped.
enum class Stop : std::uint8_t {
  Batch,    // the batch is full, or ends with a run's count
  EndCode,  // the end code came; it is not in the batch
  NoInput,  // the input ran out, maybe inside a code
};

// Decodes codes into `batch`: at most `cap` bytes, and none past a run's
// count, so that each byte but the last gives the run stage's output at most
// one byte. A batch no longer than the room then goes through the stage
// whole. Codes are looked up kSqueezeFastBits at a time from the root while
// the buffer holds that many bits, and walked one bit a step otherwise; the
// table is those steps taken ahead, so both give the same.
Stop DecodeBatch(Work& w, const SqueezeState& s, std::uint8_t* batch, std::size_t cap, std::size_t& count) {
  const std::uint8_t* in = w.in;
  const std::uint8_t* const inEnd = w.inEnd;
  std::uint64_t bits = w.bits;
  unsigned bitCount = w.bitCount;
  unsigned node = w.node;
  bool escape = w.stage.escapePending;
  constexpr std::uint64_t kFastMask = kFastEntries - 1;

  auto canRefill = [&]() __attribute__((always_inline)) {
    return static_cast<std::size_t>(inEnd - in) >= kRefillBytes;
  };
  auto refill = [&]() __attribute__((always_inline)) {
    bits |= Le64(in) << bitCount;
    in += (63 - bitCount) >> 3;
    bitCount |= kRefilledBits;
  };

  std::size_t n = 0;
  Stop stop = Stop::Batch;
  while (n < cap) {
    if (bitCount < kSqueezeFastBits && canRefill()) refill();
    std::uint16_t child = 0;
    if (node == 0 && bitCount >= kSqueezeFastBits) {
      const std::uint16_t entry = s.fastTable[bits & kFastMask];
      if (IsLeaf(entry)) {
        const unsigned length = (entry >> 9) & 0xFu;
        bits >>= length;
        bitCount -= length;
        child = entry;
      } else {
        bits >>= kSqueezeFastBits;
        bitCount -= kSqueezeFastBits;
        node = entry;
      }
    }
    // One bit a step, for codes longer than the table and at the input's
    // end. A tree that leads round in a loop walks until the input ends.
    while (!IsLeaf(child)) {
      if (bitCount == 0) {
        if (canRefill()) {
          refill();
        } else if (in != inEnd) {
          bits |= *in++;  // what bits held above the count were this byte's bits
          bitCount = 8;
        } else {
          break;
        }
      }
      child = s.nodeTable[node][bits & 1u];
      bits >>= 1;
      --bitCount;
      if (!IsLeaf(child)) node = child;
    }
    if (!IsLeaf(child)) {
      stop = Stop::NoInput;
      break;
    }
    node = 0;
    const unsigned symbol = child & kSymbolMask;
    if (symbol == kSqueezeEndSymbol) {
      stop = Stop::EndCode;
      break;
    }
    const auto byte = static_cast<std::uint8_t>(symbol);
    batch[n++] = byte;
    if (escape) {
      escape = false;
      if (byte != 0) break;  // a run: it goes out before more is decoded
    } else {
      escape = byte == kRunEscape;
    }
  }
  w.in = in;
  w.bits = bits;
  w.bitCount = bitCount;
  w.node = node;
  count = n;
  return stop;
}

// The resumable machine: one switch on the resume point, each case either
// makes progress or leaves.
Exit Run(Work& w, SqueezeState& s) {
  switch (w.phase) {
    case Phase::CountLow:
      if (w.in == w.inEnd) return HeaderCutShort(w);
      w.pendingByte = *w.in++;
      w.phase = Phase::CountHigh;
      [[fallthrough]];

    case Phase::CountHigh: {
      if (w.in == w.inEnd) return HeaderCutShort(w);
      const unsigned count = w.pendingByte | unsigned{*w.in++} << 8;
      if (count == 0) return End(w, Ending::EmptyTree);
      if (count > kSqueezeMaxNodes) return End(w, Ending::Damaged);
      w.nodeCount = count;
      w.tableBytes = 0;
      w.phase = Phase::Nodes;
      [[fallthrough]];
    }

    case Phase::Nodes: {
      if (w.nodeCount == 0 || w.nodeCount > kSqueezeMaxNodes || w.tableBytes >= 4 * w.nodeCount)
        return End(w, Ending::Damaged);  // not a state this decoder leaves
      const unsigned total = 4 * w.nodeCount;
      for (; w.tableBytes < total; ++w.tableBytes) {
        if (w.in == w.inEnd) return HeaderCutShort(w);
        const std::uint8_t byte = *w.in++;
        if ((w.tableBytes & 1u) == 0) {
          w.pendingByte = byte;
          continue;
        }
        const unsigned child = w.tableBytes / 2;  // of node child / 2, for the bit child % 2
        const auto raw = static_cast<std::int16_t>(w.pendingByte | byte << 8);
        if (!TakeChild(raw, w.nodeCount, s.nodeTable[child / 2][child % 2])) {
          ++w.tableBytes;
          return End(w, Ending::Damaged);
        }
      }
      BuildFastTable(s);
      w.node = 0;
      w.phase = Phase::Codes;
      [[fallthrough]];
    }

    case Phase::Codes:
      if (w.nodeCount == 0 || w.nodeCount > kSqueezeMaxNodes || w.node >= w.nodeCount)
        return End(w, Ending::Damaged);  // not a state this decoder leaves
      for (;;) {
        if (!FinishRun(w) || w.out == w.outEnd) return OutputStopped(w);
        std::uint8_t batch[kBatch];
        const std::size_t cap = std::min(kBatch, static_cast<std::size_t>(w.outEnd - w.out));
        std::size_t count;
        const Stop stop = DecodeBatch(w, s, batch, cap, count);
        // The whole batch is taken: it is no longer than the room, and
        // only its last byte can give more than one byte of output.
        const std::uint8_t* from = batch;
        w.stage.Pass(from, batch + count, w.out, w.outEnd);
        // A batch stops right behind a run's count, and the next one starts
        // only once the run is written, so no run is left to write when the
        // stream ends. A 0x90 still waiting for its count is dropped, as in
        // method 3.
        if (stop == Stop::EndCode) return End(w, Ending::EndCode);
        if (stop == Stop::NoInput) {
          if (!w.lastInput) return Exit::Suspend;
          return End(w, Ending::InputRanOut);  // a partial code is dropped
        }
      }
  }
  return End(w, Ending::Damaged);  // a resume point this decoder never stores
}

}  // namespace

void SqueezeInit(SqueezeState& state, std::uint32_t limit) {
  state.limit = limit;
  state.produced = 0;
  state.nodeCount = 0;
  state.tableBytes = 0;
  state.walkNode = 0;
  state.repeatCount = 0;
  state.runByte = 0;
  state.escapePending = 0;
  state.pendingByte = 0;
  state.bitBuffer = 0;
  state.bitCount = 0;
  state.phase = Phase::CountLow;
  state.ending = Ending::NotYet;
}

DecodeResult SqueezeDecode(DecoderCall& call, SqueezeState& state) {
  Work w;
  w.in = call.input.data();
  w.inEnd = w.in + call.input.size();
  std::uint8_t* const outBegin = call.output.data();
  w.out = outBegin;
  const std::size_t room = call.output.size();
  const std::size_t left = state.produced <= state.limit ? state.limit - state.produced : 0;
  w.atLimit = left <= room;
  w.outEnd = outBegin + (w.atLimit ? left : room);
  w.lastInput = call.lastInput;
  w.bitCount = state.bitCount;
  w.bits = w.bitCount <= 8 ? state.bitBuffer & ((1u << w.bitCount) - 1) : 0;
  w.node = state.walkNode;
  w.nodeCount = state.nodeCount;
  w.tableBytes = state.tableBytes;
  w.pendingByte = state.pendingByte;
  w.stage = RunLengthStage{state.escapePending != 0, state.runByte, state.repeatCount};
  w.phase = state.phase;
  w.ending = state.ending;

  const bool sound = w.bitCount <= 8 && state.produced <= state.limit && w.stage.repeatCount < 256;
  if (!sound) w.bitCount = 0;  // not a state this decoder leaves
  const Exit exit = sound ? Run(w, state) : End(w, Ending::Damaged);

  // Give back the whole bytes taken in but not used; never more than this
  // call took, so the bits carried in from before stay in the buffer, and
  // fewer than 8 bits are left unless nothing was taken.
  const auto taken = static_cast<std::size_t>(w.in - call.input.data());
  const std::size_t giveBack = std::min<std::size_t>(taken, w.bitCount / 8);
  w.in -= giveBack;
  w.bitCount -= static_cast<unsigned>(giveBack * 8);

  const auto written = static_cast<std::size_t>(w.out - outBegin);
  call.consumed = static_cast<std::size_t>(w.in - call.input.data());
  call.written = written;
  state.produced += static_cast<std::uint32_t>(written);
  state.bitCount = static_cast<std::uint8_t>(w.bitCount);
  state.bitBuffer = static_cast<std::uint8_t>(w.bits & ((1u << w.bitCount) - 1));
  state.walkNode = static_cast<std::uint16_t>(w.node);
  state.nodeCount = static_cast<std::uint16_t>(w.nodeCount);
  state.tableBytes = static_cast<std::uint16_t>(w.tableBytes);
  state.pendingByte = w.pendingByte;
  state.escapePending = w.stage.escapePending ? 1 : 0;
  state.runByte = w.stage.runByte;
  state.repeatCount = static_cast<std::uint16_t>(w.stage.repeatCount);
  state.phase = w.phase;
  state.ending = w.ending;
  return exit == Exit::Finish ? DecodeResult::StreamEnded : DecodeResult::CallAgain;
}

}  // namespace tavo
