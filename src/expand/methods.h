// The storage methods, one row each: everything the programs know of a
// method comes from its row. The self-extractor's dispatch and its refusal
// of other methods, the header test's highest method, the names in
// listings and JSON, `tavo create --method` and `tavo help methods` all
// read this table.
//
// Adding a method:
//   1. its decoder in a file of its own in src/decoders/, written to the
//      DecoderCall contract, with a state block that fits the work area;
//   2. its row here, in number order: the start and decode entry points
//      call the decoder's (a method copied as it is has none), and
//      `refused` reads what a stream the decoder refused was, if it
//      refuses any;
//   3. for `tavo create` to write it, its encoder in a file of its own in
//      src/encoders/, its row in the encoder table (src/encoders/
//      encode_member.cpp) and `writtenByCreate` here; the build checks that
//      the two tables agree.
// A method the host tool reads but the self-extractor must refuse has
// `expandedBySfx` false: the self-extractor then reports it as not
// supported, exactly as it does a number without a row.
//
// Only constant expressions read the table in the self-extractor's code
// (expand/methods.cpp), so no name or text of it reaches that program.
#pragma once

#include <cstdint>

#include "decoders/decoder_call.h"
#include "decoders/lz_huffman.h"
#include "decoders/lzw.h"
#include "decoders/lzw_reuse.h"
#include "decoders/run_length.h"
#include "decoders/squeeze.h"
#include "expand/block_pump.h"

namespace tavo {

// The member header's lengths: the usual one, and the one without the
// expanded size (a method whose data is its expanded bytes). The
// self-extractor reads the usual one for every method.
inline constexpr std::uint8_t kFullHeaderSize = 29;
inline constexpr std::uint8_t kShortHeaderSize = 25;

// Starts the decoder on the work area (or the state it keeps beside it) for
// one member, before its first call.
using MethodStart = void (*)(Expansion& expansion, const MemberToExpand& member);
// One decoder call under the DecoderCall contract.
using MethodDecode = DecodeResult (*)(Expansion& expansion, DecoderCall& call);
// What a stream the decoder refused (DecodeResult::Refused) was; read from
// the decoder's state after the refusal.
using MethodRefused = PumpResult (*)(const Expansion& expansion);

// An entry point of a row, or none. Whether there is one is kept beside
// the pointer: builds that keep every null check (the sanitizers') do not
// take a function's address for non-null in a constant expression.
template <class Fn>
struct MethodEntry {
  Fn call = nullptr;
  bool present = false;

  constexpr MethodEntry() = default;
  template <class Function>
  constexpr MethodEntry(Function function) : call(function), present(true) {}
};

struct StorageMethod {
  std::uint8_t number = 0;   // the header's method byte
  const char* name = "";     // one word, for listings, JSON and `create --method`
  const char* about = "";    // a few words (44 characters at most), for `tavo help methods`
  // Its member header as the tool reads it; the self-extractor reads the
  // full one for every method.
  std::uint8_t headerSize = kFullHeaderSize;
  bool expandedBySfx = false;    // the self-extractor expands it
  bool readByTool = false;       // the host tool tests, extracts and prints it
  bool writtenByCreate = false;  // `tavo create` writes it: the encoder table has its row
  MethodEntry<MethodStart> start = {};      // none: nothing to start
  MethodEntry<MethodDecode> decode = {};    // none: the pump copies each block as it was read
  MethodEntry<MethodRefused> refused = {};  // none: a refused stream is damaged data
};

inline constexpr StorageMethod kStorageMethods[] = {
    // Stored under a header without the expanded size, which is the
    // compressed size.
    {.number = 1,
     .name = "stored-old",
     .about = "the bytes as they are, under a short header",
     .headerSize = kShortHeaderSize,
     .readByTool = true},
    {.number = 2,
     .name = "stored",
     .about = "the bytes as they are",
     .expandedBySfx = true,
     .readByTool = true,
     .writtenByCreate = true},
    {.number = 3,
     .name = "rle",
     .about = "runs of a byte as 0x90 escapes",
     .expandedBySfx = true,
     .readByTool = true,
     .writtenByCreate = true,
     .start = [](Expansion& e, const MemberToExpand&) { RleInit(e.rle); },
     .decode = [](Expansion& e, DecoderCall& call) { return RleDecode(call, e.rle); }},
    // The decoder stops at the header's expanded size: a run may reach past
    // it, and the CRC decides.
    {.number = 4,
     .name = "squeeze",
     .about = "Huffman codes over run-length",
     .readByTool = true,
     .writtenByCreate = true,
     .start = [](Expansion& e, const MemberToExpand& member) {
       SqueezeInit(StateIn<SqueezeState>(e.workArea), member.expandedSize);
     },
     .decode = [](Expansion& e, DecoderCall& call) { return SqueezeDecode(call, StateIn<SqueezeState>(e.workArea)); }},
    {.number = 8,
     .name = "lzw-rle",
     .about = "LZW after run-length, with a width byte",
     .expandedBySfx = true,
     .readByTool = true,
     .writtenByCreate = true,
     .start = [](Expansion& e,
                 const MemberToExpand&) { LzwRleInit(StateIn<LzwState>(e.workArea), LzwWindowIn(e.lent)); },
     .decode = [](Expansion& e, DecoderCall& call) { return LzwDecode(call, StateIn<LzwState>(e.workArea)); },
     // No width byte at all is damage; one above 13 is too many bits.
     .refused = [](const Expansion& e) {
       const std::uint16_t width = StateIn<LzwState>(e.workArea).widthLimit;
       if (width == kLzwNoWidth) return PumpResult{PumpOutcome::Damaged, 0, 0};
       return PumpResult{PumpOutcome::TooManyBits, 0, width};
     }},
    {.number = 9,
     .name = "lzw13",
     .about = "LZW with codes of up to 13 bits",
     .expandedBySfx = true,
     .readByTool = true,
     .writtenByCreate = true,
     .start = [](Expansion& e,
                 const MemberToExpand&) { LzwInit(StateIn<LzwState>(e.workArea), LzwWindowIn(e.lent), 13, 0); },
     .decode = [](Expansion& e, DecoderCall& call) { return LzwDecode(call, StateIn<LzwState>(e.workArea)); }},
    {.number = 10,
     .name = "lzw-reuse",
     .about = "LZW reusing old entries, after run-length",
     .expandedBySfx = true,
     .readByTool = true,
     .writtenByCreate = true,
     .start = [](Expansion& e, const MemberToExpand&) { LzwReuseInit(StateIn<LzwReuseState>(e.workArea)); },
     .decode = [](Expansion& e,
                  DecoderCall& call) { return LzwReuseDecode(call, StateIn<LzwReuseState>(e.workArea)); }},
    {.number = 11,
     .name = "lz-huffman",
     .about = "LZ77 with a Huffman tree in the stream",
     .expandedBySfx = true,
     .readByTool = true,
     .writtenByCreate = true,
     .start = [](Expansion& e, const MemberToExpand&) { LzHuffmanInit(StateIn<LzHuffmanState>(e.workArea)); },
     .decode = [](Expansion& e,
                  DecoderCall& call) { return LzHuffmanDecode(call, StateIn<LzHuffmanState>(e.workArea)); }},
};

// The row of method `number`, or nullptr when the table has none.
constexpr const StorageMethod* FindMethod(std::uint8_t number) {
  for (const StorageMethod& m : kStorageMethods)
    if (m.number == number) return &m;
  return nullptr;
}

// The highest method in the table. A header whose method byte is above it
// is no header: the reader passes over it as damage. The self-extractor's
// header test is this one, so a row above 11 changes what it takes for
// damage.
inline constexpr std::uint8_t kTopMethod = [] {
  std::uint8_t top = 0;
  for (const StorageMethod& m : kStorageMethods)
    if (m.number > top) top = m.number;
  return top;
}();

static_assert(kTopMethod < 32, "the masks of the methods hold one bit per method");

constexpr bool InMethodMask(std::uint32_t mask, std::uint8_t method) {
  return method < 32 && ((mask >> method) & 1u) != 0;
}

// The length of the header of `method` as the tool reads it.
constexpr std::uint8_t MethodHeaderSize(std::uint8_t method) {
  constexpr std::uint32_t kShort = [] {
    std::uint32_t mask = 0;
    for (const StorageMethod& m : kStorageMethods)
      if (m.headerSize == kShortHeaderSize) mask |= std::uint32_t{1} << m.number;
    return mask;
  }();
  return InMethodMask(kShort, method) ? kShortHeaderSize : kFullHeaderSize;
}

// Whether the data of `method` is its expanded bytes, which the pump copies.
constexpr bool MethodIsCopied(std::uint8_t method) {
  constexpr std::uint32_t kCopied = [] {
    std::uint32_t mask = 0;
    for (const StorageMethod& m : kStorageMethods)
      if (!m.decode.present) mask |= std::uint32_t{1} << m.number;
    return mask;
  }();
  return InMethodMask(kCopied, method);
}

}  // namespace tavo
