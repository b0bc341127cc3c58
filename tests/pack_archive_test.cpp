// Packing inputs into an archive in-process: what the archive holds, member
// by member, that the extractor gives every input back, and where packing
// stops when an input or the output fails.
#include "encoders/pack_archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoders/encode_member.h"
#include "support/archive_writer.h"
#include "support/corpus.h"
#include "support/memory_dos.h"
#include "support/same_bytes.h"
#include "support/sfx_run.h"

namespace tavo::testing {
namespace {

struct Input {
  std::string name;
  Bytes data;
  // Date and time are in the packed DOS form, the hour in the top five bits of the time: 0x6000 is
  // 12 << 11, noon. Cases that give only a name and data get these values.
  std::uint16_t date = 0x5A21;
  std::uint16_t time = 0x6000;
};

// Inputs from memory; `failAt` is an input that cannot be read, which the
// source leaves out when `leaveOut` is set.
class MemorySource final : public encode::PackSource {
 public:
  // No input has the index SIZE_MAX, so by default every Open of an existing input succeeds.
  explicit MemorySource(std::vector<Input> inputs, std::size_t failAt = SIZE_MAX)
      : inputs_(std::move(inputs)), failAt_(failAt) {}
  std::size_t Count() const override { return inputs_.size(); }
  bool Open(std::size_t index, encode::PackInput& input) override {
    // Noted before the failure check, so `opened` also shows the attempt that failed and proves
    // whether a later input was tried.
    opened.push_back(index);
    if (index == failAt_) return false;
    const Input& in = inputs_[index];
    input.member = in.name;
    input.date = in.date;
    input.time = in.time;
    // The inputs stay unchanged for the life of the source, so this data remains valid whether the
    // packer copies it or only refers to it.
    input.data = in.data;
    return true;
  }
  bool LeaveOut(std::size_t) override { return leaveOut; }
  void Packed(std::size_t index, const encode::PackInput&, const encode::PackedMember& member) override {
    // Members must be reported in input order, each once. Past a left-out input the index runs one
    // ahead of the count: with input 2 left out, input 3 arrives when two are recorded, and 2 + 1
    // is 3. A failed assertion returns before the member is recorded.
    ASSERT_EQ(index, packed.size() + (leaveOut && index > failAt_ ? 1 : 0));
    packed.push_back(member);
  }
  const std::vector<Input>& inputs() const { return inputs_; }

  std::vector<std::size_t> opened;
  std::vector<encode::PackedMember> packed;
  bool leaveOut = false;

 private:
  std::vector<Input> inputs_;
  std::size_t failAt_;
};

// An output that takes `room` bytes and refuses the write that would pass it.
class MemorySink final : public encode::ByteSink {
 public:
  explicit MemorySink(std::size_t room = SIZE_MAX) : room_(room) {}
  bool Write(std::span<const std::uint8_t> b) override {
    // The bytes held never exceed the room, so the subtraction cannot wrap, and there is no sum
    // that could overflow when the room is SIZE_MAX. With room for 10 and 8 held, 2 more are taken
    // and 3 are refused whole, leaving the 8 as they were.
    if (b.size() > room_ - bytes.size()) return false;
    bytes.insert(bytes.end(), b.begin(), b.end());
    return true;
  }
  Bytes bytes;

 private:
  std::size_t room_;
};

// Two inputs that packing shrinks and two that it does not, in an order the tests rely on by
// index. The tests also call this again to get the same inputs, so the corpus must give equal
// bytes for equal arguments.
std::vector<Input> SomeInputs() {
  return {{"README.TXT", MakeCorpus(Corpus::Text, 20000, 1), 0x5A21, 0x6000},
          {"EMPTY", {}, 0x5A22, 0x0001},
          {"NOISE.BIN", MakeCorpus(Corpus::Noise, 3000, 2), 0x4321, 0x1234},
          {"TABLE.DAT", MakeCorpus(Corpus::Table, 50000, 3), 0x5A21, 0x6000}};
}

encode::PackOptions AllMethods() {
  const auto all = encode::EncodableMethods();
  return {std::vector<std::uint8_t>(all.begin(), all.end()), encode::kDefaultLzwBits};
}

// The archive the packer should have written for the members it chose.
Bytes Expected(const std::vector<Input>& inputs, const std::vector<encode::PackedMember>& packed,
               const std::string& comment, unsigned lzwBits = encode::kDefaultLzwBits) {
  ArchiveWriter w;
  for (std::size_t i = 0; i < packed.size(); ++i) {
    MemberSpec spec;
    spec.name = inputs[i].name;
    spec.method = packed[i].method;
    // The packer keeps no packed data: each member's is what its method's
    // encoder makes of the input, whole.
    EXPECT_TRUE(packed[i].packed.empty());
    spec.packed = *encode::EncodeForMethod(packed[i].method, inputs[i].data, encode::EncoderSettings{lzwBits});
    spec.expanded = inputs[i].data;
    spec.date = inputs[i].date;
    spec.time = inputs[i].time;
    w.Member(spec);
  }
  w.End();
  if (!comment.empty()) w.Comment(0, comment);
  return w.bytes();
}

TEST(PackArchive, MembersInOrderThenTheEndAndTheComment) {
  MemorySource source(SomeInputs());
  MemorySink sink;
  const encode::PackResult r = encode::PackArchive(source, sink, AllMethods(), "Read me\nfirst\r\nplease\n");
  EXPECT_EQ(r.status, encode::PackStatus::Written);
  ASSERT_EQ(source.packed.size(), 4u);
  EXPECT_EQ(source.packed[1].method, 2);  // nothing to gain on empty data
  EXPECT_EQ(source.packed[2].method, 2);  // nor on noise
  EXPECT_NE(source.packed[0].method, 2);
  EXPECT_NE(source.packed[3].method, 2);
  // Each size is the one its method's encoder makes, and the one with which
  // PackMember, which keeps the packed data, chooses the same method.
  for (std::size_t i = 0; i < source.packed.size(); ++i) {
    const encode::PackedMember& m = source.packed[i];
    const Bytes& data = source.inputs()[i].data;
    EXPECT_EQ(m.size, m.method == 2 ? data.size()
                                    : encode::EncodeForMethod(m.method, data, {encode::kDefaultLzwBits})->size());
    const encode::PackedMember kept = encode::PackMember(data, AllMethods());
    EXPECT_EQ(kept.method, m.method);
    EXPECT_EQ(kept.size, m.size);
  }
  EXPECT_EQ(sink.bytes, Expected(source.inputs(), source.packed, "Read me\r\nfirst\r\nplease\r\n"));

  // The extractor gives every input back, with its date and time.
  MemoryDos dos;
  dos.interactiveConsole = false;
  EXPECT_EQ(RunSfx(dos, sink.bytes), 0);
  EXPECT_EQ(dos.ConsoleText().rfind("Read me\r\nfirst\r\nplease\r\n", 0), 0u) << dos.ConsoleText();
  for (const Input& in : source.inputs()) {
    const VirtualFile* f = dos.Find(in.name);
    ASSERT_NE(f, nullptr) << in.name;
    EXPECT_PRED_FORMAT2(SameBytes, f->data, in.data) << in.name;
    EXPECT_EQ(f->dosDate, in.date) << in.name;
    EXPECT_EQ(f->dosTime, in.time) << in.name;
  }
}

TEST(PackArchive, OnlyTheMethodsOffered) {
  const Bytes text = MakeCorpus(Corpus::Text, 30000, 4);
  struct Case {
    std::vector<std::uint8_t> methods;
    unsigned lzwBits;
    std::uint8_t text, run;  // the methods the text and the run must get
    int firstPackedByte;     // of method 8's data: the width limit; -1: not checked
  };
  const Case cases[] = {
      {{2}, 12, 2, 2, -1},   {{3}, 12, 3, 3, -1},    {{8}, 9, 8, 8, 9},      {{8}, 13, 8, 8, 13},
      {{9}, 12, 9, 9, -1},   {{10}, 12, 10, 10, -1}, {{11}, 12, 11, 11, -1}, {{2, 3}, 12, 2, 3, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.methods));
    MemorySource source({{"A.TXT", text}, {"B.TXT", Bytes(5000, 'b')}});
    MemorySink sink;
    EXPECT_EQ(encode::PackArchive(source, sink, {c.methods, c.lzwBits}).status, encode::PackStatus::Written);
    ASSERT_EQ(source.packed.size(), 2u);
    EXPECT_EQ(source.packed[0].method, c.text);
    EXPECT_EQ(source.packed[1].method, c.run);
    // Each member's data stands behind its 29-byte header.
    if (c.firstPackedByte >= 0) {
      ASSERT_GT(sink.bytes.size(), 29 + source.packed[0].size + 29u);
      EXPECT_EQ(sink.bytes[29], c.firstPackedByte);
      EXPECT_EQ(sink.bytes[29 + source.packed[0].size + 29], c.firstPackedByte);
    }
    EXPECT_EQ(sink.bytes, Expected(source.inputs(), source.packed, "", c.lzwBits));
    MemoryDos dos;
    dos.interactiveConsole = false;
    EXPECT_EQ(RunSfx(dos, sink.bytes), 0);
    ASSERT_NE(dos.Find("A.TXT"), nullptr);
    EXPECT_PRED_FORMAT2(SameBytes, dos.Find("A.TXT")->data, text);
  }
}

TEST(PackArchive, StopsAtAnInputThatCannotBeRead) {
  MemorySource source(SomeInputs(), 2);
  MemorySink sink;
  const encode::PackResult r = encode::PackArchive(source, sink, AllMethods(), "never");
  EXPECT_EQ(r.status, encode::PackStatus::InputFailed);
  EXPECT_EQ(r.input, 2u);
  // Input 2 was tried and input 3 was not: packing ends at the failure instead of looking further.
  EXPECT_EQ(source.opened, (std::vector<std::size_t>{0, 1, 2}));
  ASSERT_EQ(source.packed.size(), 2u);
  // The two members before it, and no end marker: the caller drops the file.
  Bytes firstTwo = Expected(source.inputs(), source.packed, "");
  // Expected always closes the archive, and without a comment its last two bytes are the end
  // marker. Cutting them off leaves just the two members, which also shows that the comment
  // "never" was not written.
  firstTwo.resize(firstTwo.size() - 2);
  EXPECT_EQ(sink.bytes, firstTwo);
}

TEST(PackArchive, GoesOnPastAnInputThatTheSourceLeavesOut) {
  MemorySource source(SomeInputs(), 2);
  source.leaveOut = true;
  MemorySink sink;
  const encode::PackResult r = encode::PackArchive(source, sink, AllMethods());
  EXPECT_EQ(r.status, encode::PackStatus::Written);
  EXPECT_EQ(source.opened, (std::vector<std::size_t>{0, 1, 2, 3}));
  std::vector<Input> kept = SomeInputs();
  // The third packed member belongs to input 3, so input 2 has to go for the two lists to line up
  // in Expected.
  kept.erase(kept.begin() + 2);
  EXPECT_EQ(sink.bytes, Expected(kept, source.packed, ""));
}

TEST(PackArchive, RefusesAnInputTooLargeForAMember) {
  const Bytes largest(encode::kLargestMember + 1, 0);
  class OneInput final : public encode::PackSource {
   public:
    // Holds a reference, unlike MemorySource, to avoid a second copy of the huge buffer; `largest`
    // is declared before the source and so outlives it.
    explicit OneInput(const Bytes& data) : data_(data) {}
    std::size_t Count() const override { return 1; }
    bool Open(std::size_t, encode::PackInput& input) override {
      input.member = "HUGE";
      input.data = data_;
      return true;
    }

   private:
    const Bytes& data_;
  } source(largest);
  MemorySink sink;
  const encode::PackResult r = encode::PackArchive(source, sink, {{2}, 12});
  // Open succeeded, but a size one byte past the limit is reported just like an input that cannot
  // be read. The empty sink shows that the check comes before any of the member's header is
  // written.
  EXPECT_EQ(r.status, encode::PackStatus::InputFailed);
  EXPECT_EQ(r.input, 0u);
  EXPECT_TRUE(sink.bytes.empty());
}

TEST(PackArchive, StopsAtTheFirstRefusedWrite) {
  // Refused in a member's header, in its data, and in the end marker.
  MemorySink whole;
  {
    MemorySource source(SomeInputs());
    ASSERT_EQ(encode::PackArchive(source, whole, AllMethods()).status, encode::PackStatus::Written);
  }
  // One byte short of the whole archive leaves room for all four members but not for the full
  // two-byte end marker; the small rooms run out within the first member.
  for (std::size_t room : {std::size_t{0}, std::size_t{10}, std::size_t{29}, std::size_t{40}, whole.bytes.size() - 1}) {
    SCOPED_TRACE(room);
    MemorySource source(SomeInputs());
    MemorySink sink(room);
    const encode::PackResult r = encode::PackArchive(source, sink, AllMethods());
    EXPECT_EQ(r.status, encode::PackStatus::OutputFailed);
    EXPECT_LE(sink.bytes.size(), room);
    // What was taken must be the beginning of the full archive. The room is always less than the
    // whole, so the comparison cannot run past the end of `whole`.
    EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), whole.bytes.begin()));
    // A member is reported only once it is completely written, so a refusal inside the first one
    // leaves none reported, and a refusal at the end marker leaves all four.
    EXPECT_EQ(source.packed.size(), room == whole.bytes.size() - 1 ? 4u : 0u);
  }
}

}  // namespace
}  // namespace tavo::testing

namespace tavo::testing {
namespace {

// What the packer relies on to hold no packed data: every method measures
// the size it then writes, writes (as it makes them, where it can) the bytes
// that encoding whole gives, with or without what measuring learned, and tells how far through
// its input it is as it goes. The inputs reach past the encoders' windows
// (the run-length stage's lookahead, the match finder's) and make method 11
// give up lengths to fit its tree.
TEST(PackArchive, EveryMethodWritesWhatItMeasuresAndWhatItEncodes) {
  Bytes everyLength = MakeCorpus(Corpus::Mixed, 400000, 11);
  for (unsigned n = 3; n <= 255; ++n) everyLength.insert(everyLength.end(), n + 8192, static_cast<std::uint8_t>(n));
  struct Case {
    const char* what;
    Bytes data;
  } cases[] = {
      {"empty", {}},
      {"one byte", {0x90}},
      {"text", MakeCorpus(Corpus::Text, 300000, 12)},
      {"runs of the escape byte", MakeCorpus(Corpus::Runs, 300000, 13)},
      {"noise", MakeCorpus(Corpus::Noise, 200000, 14)},
      {"every literal and every length", everyLength},
  };
  const encode::EncoderSettings settings{encode::kDefaultLzwBits};
  for (const Case& c : cases) {
    for (const encode::MethodEncoder& e : encode::MethodEncoders()) {
      SCOPED_TRACE(std::string(c.what) + ", method " + std::to_string(e.method));
      const Bytes whole = e.encode(c.data, settings);
      encode::EncoderPlan plan;
      std::vector<std::uint64_t> reports;
      const encode::EncodeProgress progress{
          [](void* context, std::uint64_t done) { static_cast<std::vector<std::uint64_t>*>(context)->push_back(done); },
          &reports};
      EXPECT_EQ(encode::MeasureWith(e, c.data, settings, plan, progress), whole.size());
      encode::VectorOutput planned;
      encode::WriteWith(e, c.data, settings, &plan, planned, progress);
      EXPECT_TRUE(planned.bytes() == whole);
      encode::VectorOutput unplanned;
      encode::WriteWith(e, c.data, settings, nullptr, unplanned);
      EXPECT_TRUE(unplanned.bytes() == whole);
      for (std::uint64_t done : reports) EXPECT_LE(done, c.data.size());
      // A method made whole (its tree before its codes) tells nothing on the way.
      if (e.write != nullptr && e.trial != encode::Trial::AsIs && c.data.size() > 2 * encode::kProgressStep) {
        EXPECT_GE(reports.size(), 2u);
      }
    }
  }
}

}  // namespace
}  // namespace tavo::testing
