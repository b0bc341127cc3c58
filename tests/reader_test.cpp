// The reader library on the in-memory machine: the events of the member
// and record walks (damage with its offset and count, records of every
// type, the end, a failed read), the comments' turns, expansion into a
// sink of the caller's with its progress, extraction by policy, and
// archives opened from bytes in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/stub_block.h"
#include "reader/reader.h"
#include "support/archive_writer.h"
#include "support/corpus.h"
#include "support/memory_dos.h"
#include "support/same_bytes.h"

namespace tavo::testing {
namespace {

constexpr char kPath[] = "A.TAV";

// A machine with the archive at kPath and a reader whose memory is taken.
struct Machine {
  // The free paragraph count and the archive must be in place before TakeMemory runs, since the
  // reader's memory comes out of that count. The default 0xA000 is 40960 paragraphs of 16 bytes,
  // or 640 KiB. The outcome is stored, not checked, so that a case with too little memory can look
  // at it.
  explicit Machine(const Bytes& archive, std::uint16_t freeParagraphs = 0xA000) {
    dos.freeParagraphs = freeParagraphs;
    dos.AddFile(kPath, archive);
    memory = TakeMemory(reader);
  }
  // Each call opens a further handle on the same archive and leaves it open, so two cursors on one
  // machine do not share a position. A failed open is reported but the handle is still returned.
  Handle Open() {
    const OpenedFile opened = OpenFile(reader, kPath);
    EXPECT_EQ(opened.status, Status::Ok);
    return opened.handle;
  }
  MemoryDos dos;
  // Built from dos, so dos has to be declared above it. No Rules are named here, and under the
  // default a member of method 4 is refused, which a case further down relies on.
  Reader reader{dos};
  Status memory = Status::Fatal;
};

// An event as a line of text, with what the cursor holds for it.
std::string Describe(const WalkEvent& e, const Member* member, const Record* record) {
  // The pointers are read just in the case of their own event: the member walk passes no record
  // and the record walk passes no member, so reading either one outside its case would dereference
  // null.
  switch (e.event) {
    case Event::Member:
      return "member " + std::string(member->name) + " @" + std::to_string(member->offset) + " data @" +
             std::to_string(member->dataOffset);
    case Event::Record:
      return "record " + std::to_string(record->type) + " of " + std::to_string(record->memberIndex) + ", " +
             std::to_string(record->length) + " bytes @" + std::to_string(record->offset);
    case Event::Damage:
      return "damage @" + std::to_string(e.offset) + ", skipped " + std::to_string(e.skipped);
    case Event::End:
      // Tells an end that was marked in the archive from a file that ran out first. Both are
      // Event::End, and fileEnded is what separates them.
      return e.fileEnded ? "end of file" : "end";
    case Event::ReadFailed:
      return "read failed " + std::to_string(e.dosCode);
  }
  return "?";
}

// Every event of the member walk, then one more call (which must give the
// end again), each with its grade.
std::vector<std::string> MemberTrace(Machine& m) {
  MemberCursor cursor(m.reader, m.Open(), 0);
  std::vector<std::string> trace;
  // The bound keeps a walk that never ends from hanging the run; its trace of 100 lines would then
  // fail the comparison with the expected one.
  for (int guard = 0; guard < 100; ++guard) {
    const WalkEvent e = cursor.Next();
    trace.push_back(Describe(e, &cursor.member(), nullptr));
    EXPECT_EQ(e.status(), StatusOf(e.event));
    // Damage does not end a walk, because the cursor goes on to the next header it finds. End and
    // ReadFailed both stop the loop, so the extra call below also checks that a failed read is
    // followed by End.
    if (e.event != Event::Member && e.event != Event::Damage) break;
  }
  EXPECT_EQ(cursor.Next().event, Event::End) << "after the end, the end again";
  return trace;
}

// Where the trailing records begin: behind the member walk's end.
std::uint32_t RecordsStart(Machine& m) {
  MemberCursor members(m.reader, m.Open(), 0);
  // The body is empty because the walk itself is the work: RecordsStart is asked once the cursor
  // has passed the last member. The loop also stops at a failed read.
  for (WalkEvent e = members.Next(); e.event == Event::Member || e.event == Event::Damage; e = members.Next()) {
  }
  return members.RecordsStart();
}

// Every event of the record walk from behind the end marker, each record's
// data read whole when `readData`.
std::vector<std::string> RecordTrace(Machine& m, bool readData) {
  // RecordsStart walks the members on a handle of its own, so it does not disturb the one given to
  // this cursor, whichever argument is evaluated first.
  RecordCursor cursor(m.reader, m.Open(), RecordsStart(m));
  std::vector<std::string> trace;
  for (int guard = 0; guard < 100; ++guard) {
    const WalkEvent e = cursor.Next();
    std::string line = Describe(e, nullptr, &cursor.record());
    if (e.event == Event::Record && readData) {
      // Kept tiny so that longer data has to come in several pieces: the 7 bytes of "SUBDIR\" need
      // at least two reads before a count of 0 ends the loop.
      std::uint8_t buffer[4];
      std::string data;
      for (RecordData r = cursor.ReadData(buffer); r.count != 0; r = cursor.ReadData(buffer))
        data.append(reinterpret_cast<const char*>(buffer), r.count);
      line += " \"" + data + "\"";
    }
    trace.push_back(line);
    if (e.event == Event::End || e.event == Event::ReadFailed) break;
  }
  return trace;
}

using Trace = std::vector<std::string>;

TEST(Reader, MemberWalkEvents) {
  // With 29-byte headers and 5 bytes of data each, A.TXT has its header at 0 and its data at 29,
  // B.TXT its header at 34 and its data at 63, and the end marker follows at 68. The offsets in
  // the traces below come from this layout.
  const Bytes two = ArchiveWriter().Stored("A.TXT", "alpha").Stored("B.TXT", "bravo").End().bytes();
  // Leaves 44 bytes. The 10 bytes of B's header are reported as damage at 34, and as no later
  // header is found the skipped count is 0 and the end is that of the file.
  Bytes cutInHeader(two.begin(), two.begin() + 34 + 10);  // B's header cut short
  Bytes firstBad = two;
  firstBad[1] = 12;  // no such method
  struct Case {
    const char* what;
    Bytes archive;
    Trace trace;
  } cases[] = {
      {"two members", two, {"member A.TXT @0 data @29", "member B.TXT @34 data @63", "end"}},
      {"only the end marker", ArchiveWriter().End().bytes(), {"end"}},
      {"junk between members",
       ArchiveWriter().Stored("A.TXT", "alpha").Raw("junk").Stored("B.TXT", "bravo").End().bytes(),
       {"member A.TXT @0 data @29", "damage @34, skipped 4", "member B.TXT @38 data @67", "end"}},
      {"a bad first header", firstBad, {"damage @0, skipped 34", "member B.TXT @34 data @63", "end"}},
      {"damage up to the end marker",
       ArchiveWriter().Stored("A.TXT", "alpha").Raw("xyz").End().bytes(),
       {"member A.TXT @0 data @29", "damage @34, skipped 3", "end"}},
      {"a file that ends inside a header", cutInHeader, {"member A.TXT @0 data @29", "damage @34, skipped 0", "end of file"}},
      {"no archive at all", ToBytes("nothing here"), {"damage @0, skipped 0", "end of file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m(c.archive);
    EXPECT_EQ(MemberTrace(m), c.trace);
  }
}

TEST(Reader, AFailedReadEndsTheMemberWalk) {
  const Bytes archive = ArchiveWriter().Stored("A.TXT", "alpha").Stored("B.TXT", "bravo").End().bytes();
  Machine m(archive);
  // Offset 40 lies within B's header, which covers 34 to 62, so A is still delivered. The code
  // 0x64 has to come through unchanged and shows in the trace as decimal 100.
  m.dos.readFailure = MemoryDos::ReadFailure{kPath, 40, 0x64};  // inside B's header
  EXPECT_EQ(MemberTrace(m), (Trace{"member A.TXT @0 data @29", "read failed 100"}));
}

TEST(Reader, RecordWalkEvents) {
  ArchiveWriter members;
  members.Stored("A.TXT", "alpha").End();
  // The offset just behind the end marker, where the first record starts. A record has 8 bytes in
  // front of its data, so after "arc" the next one is at base + 11, and after the 7 bytes of
  // "SUBDIR\" the one behind that is at base + 26.
  const std::uint32_t base = static_cast<std::uint32_t>(members.size());
  struct Case {
    const char* what;
    ArchiveWriter records;
    Trace trace;
    // False checks that Next steps over data nobody read: 8 + 300 puts the following record at
    // base + 308. It is also false for the length 0xFFFFFFF8, where base + 8 plus that length
    // wraps in 32 bits back to base. The walk must end there and not meet the same record for
    // ever.
    bool readData = true;  // each record's data read whole, or passed over unread
  } cases[] = {
      {"none", ArchiveWriter(), {"end"}},
      {"comments and a directory",
       ArchiveWriter().Comment(0, "arc").Record(2, 1, ToBytes("SUBDIR\\")).Comment(1, "one"),
       {"record 1 of 0, 3 bytes @" + std::to_string(base) + " \"arc\"",
        "record 2 of 1, 7 bytes @" + std::to_string(base + 11) + " \"SUBDIR\\\"",
        "record 1 of 1, 3 bytes @" + std::to_string(base + 26) + " \"one\"", "end"}},
      {"a type of its own, passed over unread",
       ArchiveWriter().Record(0x42, 1, Bytes(300, 'z')).Comment(0, "after"),
       {"record 66 of 1, 300 bytes @" + std::to_string(base), "record 1 of 0, 5 bytes @" + std::to_string(base + 308),
        "end"},
       false},
      {"damage between records", ArchiveWriter().Comment(0, "a").Raw("garbage").Comment(1, "b"),
       {"record 1 of 0, 1 bytes @" + std::to_string(base) + " \"a\"",
        "damage @" + std::to_string(base + 9) + ", skipped 7",
        "record 1 of 1, 1 bytes @" + std::to_string(base + 16) + " \"b\"", "end"}},
      {"damage with nothing behind it", ArchiveWriter().Raw("not a record"),
       {"damage @" + std::to_string(base) + ", skipped 0", "end of file"}},
      {"an end record", ArchiveWriter().Record(0, 0, {}).Comment(1, "hidden"), {"end"}},
      {"FE 00 at the end of the file", ArchiveWriter().Comment(1, "x").Raw(Bytes{0xFE, 0x00}),
       {"record 1 of 1, 1 bytes @" + std::to_string(base) + " \"x\"", "end"}},
      {"a length that would step back", ArchiveWriter().Record(2, 0, {}, 0xFFFFFFF8u).Comment(1, "unreachable"),
       {"record 2 of 0, 4294967288 bytes @" + std::to_string(base), "end"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes archive = members.bytes();
    archive.insert(archive.end(), c.records.bytes().begin(), c.records.bytes().end());
    Machine m(archive);
    EXPECT_EQ(RecordTrace(m, c.readData), c.trace);
  }
}

// The comments each turn gives, walking on after each one as the
// extractor does; "-" for a turn without one.
Trace Turns(const ArchiveWriter& records, int turns, std::uint16_t freeParagraphs = 0xA000) {
  ArchiveWriter archive;
  // Three members make four turns: turn 0 is the archive's own comment and turns 1 to 3 belong to
  // the members in order.
  archive.Stored("A.TXT", "a").Stored("B.TXT", "b").Stored("C.TXT", "c").End();
  archive.Raw(records.bytes());
  Machine m(archive.bytes(), freeParagraphs);
  CommentTurns comments(m.reader, m.Open(), RecordsStart(m));
  WalkEvent met;
  // Walks until WalkOn returns false, here before the first turn and again below after each
  // comment taken. Nothing is printed from the events met on the way.
  while (comments.WalkOn(met)) {
  }
  Trace said;
  for (int turn = 0; turn < turns; ++turn) {
    // A turn without a comment does not walk on, so a comment already found stays waiting for its
    // own turn. That is how "three" survives turn 2. It is also why a comment for member 1 placed
    // behind one for member 2 is never said: turn 1 has passed when it is reached.
    if (!comments.TakeTurn()) {
      said.push_back("-");
      continue;
    }
    std::string text;
    // Each chunk is appended before the next call, which is given the same buffer to fill. Any
    // status but Ok ends the text.
    for (auto chunk = comments.ReadText(m.reader.memory.inputBuffer); chunk.status == Status::Ok;
         chunk = comments.ReadText(m.reader.memory.inputBuffer))
      text.append(chunk.text.begin(), chunk.text.end());
    said.push_back(text);
    while (comments.WalkOn(met)) {
    }
  }
  return said;
}

TEST(Reader, CommentsTakeTheirTurns) {
  struct Case {
    const char* what;
    ArchiveWriter records;
    Trace said;
  } cases[] = {
      {"archive and members 1 and 3", ArchiveWriter().Comment(0, "arc").Comment(1, "one").Comment(3, "three"),
       {"arc", "one", "-", "three"}},
      {"other records between", ArchiveWriter().Record(2, 1, ToBytes("D\\")).Comment(2, "two"), {"-", "-", "two", "-"}},
      {"an earlier index holds back the rest", ArchiveWriter().Comment(2, "two").Comment(1, "one"),
       {"-", "-", "two", "-"}},
      {"an empty comment", ArchiveWriter().Comment(1, ""), {"-", "", "-", "-"}},
      {"a NUL ends what counts of a chunk", ArchiveWriter().Record(1, 0, Bytes{'a', 0, 'b'}), {"a", "-", "-", "-"}},
      {"past the last member", ArchiveWriter().Comment(9, "never"), {"-", "-", "-", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Turns(c.records, 4), c.said);
  }
  // Chunks of the input buffer less one: 2514 + 878 paragraphs give a
  // buffer of 1024 bytes, and a NUL in the second chunk cuts only that one.
  std::string text(1023, 'x');
  // The length is given because a plain literal would stop at the NUL. The text is 1026 bytes: the
  // first chunk takes the 1023 x's, the second holds y, NUL and z, and just y of it counts.
  text += std::string("y\0z", 3);
  EXPECT_EQ(Turns(ArchiveWriter().Record(1, 0, ToBytes(text)), 1, 2514 + 878), (Trace{std::string(1023, 'x') + "y"}));
}

// A sink that keeps what it is given, or refuses once `limit` bytes came.
struct Kept {
  Bytes bytes;
  std::size_t limit = ~std::size_t{0};
  static std::uint16_t Write(void* context, std::span<const std::uint8_t> from) {
    Kept& kept = *static_cast<Kept*>(context);
    // A piece that would pass the limit is refused whole and none of it is kept. With a limit of
    // 4, a single piece of 10 bytes leaves the sink empty.
    if (kept.bytes.size() + from.size() > kept.limit) return dos_error::kWriteFault;
    kept.bytes.insert(kept.bytes.end(), from.begin(), from.end());
    return 0;
  }
  Sink sink() { return {Write, this}; }
};

// What the hooks were told.
struct Told {
  std::vector<std::string> begun;
  std::vector<ExpandProgress> progress;
  std::vector<std::string> asked;
  bool answer = false;
  ExpandHooks hooks() {
    ExpandHooks h;
    // The lambdas capture nothing and find this object through the context pointer, so a Told must
    // stay where it is for as long as its hooks are in use.
    h.context = this;
    h.begin = [](void* c, const Member& member) { static_cast<Told*>(c)->begun.push_back(member.name); };
    h.progress = [](void* c, const ExpandProgress& p) { static_cast<Told*>(c)->progress.push_back(p); };
    h.replace = [](void* c, const Member&, const char* path) {
      static_cast<Told*>(c)->asked.push_back(path);
      return static_cast<Told*>(c)->answer;
    };
    return h;
  }
};

// The first member of `archive`, expanded into a sink.
MemberResult ExpandFirst(const Bytes& archive, Kept& kept, Told& told) {
  // The machine lives only for this call. What outlasts it is the result, returned by value, and
  // whatever the sink and hooks stored in the caller's objects.
  Machine m(archive);
  MemberCursor cursor(m.reader, m.Open(), 0);
  EXPECT_EQ(cursor.Next().event, Event::Member);
  return Expand(m.reader, cursor.member(), kept.sink(), told.hooks());
}

TEST(Reader, ExpandsEveryMethodIntoASinkAndTellsItsProgress) {
  const Bytes data = MakeCorpus(Corpus::Text, 200000, 3);
  for (std::uint8_t method : {2, 3, 8, 9, 10, 11}) {
    SCOPED_TRACE(static_cast<int>(method));
    Kept kept;
    Told told;
    const MemberResult r = ExpandFirst(ArchiveWriter().Packed("DATA.TXT", method, data).End().bytes(), kept, told);
    EXPECT_EQ(r.outcome, MemberOutcome::Extracted);
    EXPECT_PRED_FORMAT2(SameBytes, kept.bytes, data);
    EXPECT_EQ(told.begun, std::vector<std::string>{"DATA.TXT"});
    // Must stop the case here, since back() on an empty vector below is undefined.
    ASSERT_FALSE(told.progress.empty());
    for (std::size_t i = 1; i < told.progress.size(); ++i) EXPECT_LE(told.progress[i - 1].done, told.progress[i].done);
    // The final flag may appear on the last report alone. Writing i + 1 < size() avoids
    // subtracting from an unsigned size.
    for (std::size_t i = 0; i + 1 < told.progress.size(); ++i) EXPECT_FALSE(told.progress[i].final) << i;
    EXPECT_TRUE(told.progress.back().final);
    EXPECT_EQ(told.progress.back().done, data.size());
    EXPECT_EQ(told.progress.back().total, data.size());
  }
}

TEST(Reader, AnExpansionSaysExactlyWhatHappened) {
  const Bytes text = ToBytes("some stored text");
  MemberSpec odd;
  odd.name = "ODD.TXT";
  // Refused before any data is expanded: begin is not called, and the method number 4 comes back
  // as the result's detail.
  odd.method = 4;
  odd.packed = text;
  odd.expanded = text;
  MemberSpec wide;
  wide.name = "WIDE.DAT";
  wide.method = 8;
  // Here begin has been called, since the width is found in the data itself. The rejected width 14
  // comes back as the detail, and no final progress report follows.
  wide.packed = Bytes{14, 0, 0};  // a code width above 13
  wide.expanded = text;
  struct Case {
    const char* what;
    MemberSpec member;
    std::size_t sinkLimit;
    MemberResult result;
    bool begun;
    bool final;  // the last progress report came, as the data was judged
  } cases[] = {
      {"damaged data", BadCrcMember("BAD.TXT", "damaged"), ~std::size_t{0}, {MemberOutcome::Damaged, 0, 0}, true, true},
      {"an unsupported method", odd, ~std::size_t{0}, {MemberOutcome::UnsupportedMethod, 0, 4}, false, false},
      {"too many bits", wide, ~std::size_t{0}, {MemberOutcome::TooManyBits, 0, 14}, true, false},
      {"a sink that refuses", BadCrcMember("FULL.TXT", "0123456789"), 4, {MemberOutcome::DosError, 101, 0}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Kept kept;
    kept.limit = c.sinkLimit;
    Told told;
    const MemberResult r = ExpandFirst(ArchiveWriter().Member(c.member).End().bytes(), kept, told);
    EXPECT_EQ(r.outcome, c.result.outcome);
    EXPECT_EQ(r.dosCode, c.result.dosCode);
    EXPECT_EQ(r.detail, c.result.detail);
    EXPECT_EQ(told.begun.size(), c.begun ? 1u : 0u);
    EXPECT_EQ(!told.progress.empty() && told.progress.back().final, c.final);
  }
  EXPECT_EQ(StatusOf(MemberResult{MemberOutcome::Damaged, 0, 0}), Status::Failed);
  EXPECT_EQ(StatusOf(MemberResult{MemberOutcome::DosError, 101, 0}), Status::Fatal);
  // A failed create is graded by its DOS code: 5 gives Failed, while 6 gives Fatal.
  EXPECT_EQ(StatusOf(MemberResult{MemberOutcome::CreateFailed, 5, 0}), Status::Failed);
  EXPECT_EQ(StatusOf(MemberResult{MemberOutcome::CreateFailed, 6, 0}), Status::Fatal);
  EXPECT_EQ(StatusOf(MemberResult{MemberOutcome::Declined, 0, 0}), Status::Ok);
}

TEST(Reader, ExtractFollowsTheDestinationAndThePolicy) {
  const Bytes archive = ArchiveWriter().Stored("A.TXT", "new").End().bytes();
  struct Case {
    const char* what;
    const char* prefix;
    // Room for the joined path with its closing NUL. "OUT\A.TXT" is 9 characters, so a size of 10
    // just fits and 9 gives PathTooLong with the old file untouched.
    std::size_t pathSize;
    Existing existing;
    // For Keep and Replace the answer is the opposite of what the policy does, so a question asked
    // by mistake would change the outcome as well as fill `asked`.
    bool answer;
    MemberOutcome outcome;
    const char* asked;     // the path the question named, or null for none
    const char* content;   // of OUT\A.TXT afterwards
  } cases[] = {
      {"keep", "OUT\\", 80, Existing::Keep, true, MemberOutcome::Declined, nullptr, "old"},
      {"replace", "OUT\\", 80, Existing::Replace, false, MemberOutcome::Extracted, nullptr, "new"},
      {"ask, yes", "OUT\\", 80, Existing::Ask, true, MemberOutcome::Extracted, "OUT\\A.TXT", "new"},
      {"ask, no", "OUT\\", 80, Existing::Ask, false, MemberOutcome::Declined, "OUT\\A.TXT", "old"},
      {"a path that just fits", "OUT\\", 10, Existing::Replace, false, MemberOutcome::Extracted, nullptr, "new"},
      {"a path one too long", "OUT\\", 9, Existing::Replace, false, MemberOutcome::PathTooLong, nullptr, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m(archive);
    m.dos.AddDirectory("OUT");
    m.dos.AddFile("OUT\\A.TXT", ToBytes("old"));
    MemberCursor cursor(m.reader, m.Open(), 0);
    ASSERT_EQ(cursor.Next().event, Event::Member);
    std::vector<char> path(c.pathSize);
    const HandleResult destination = m.dos.OpenDestination(c.prefix);
    ASSERT_NE(destination.handle, kNoHandle);
    const Destination to{m.dos, destination.handle, c.prefix, path, c.existing};
    Told told;
    told.answer = c.answer;
    const MemberResult r = Extract(m.reader, cursor.member(), to, told.hooks());
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(told.asked, c.asked ? std::vector<std::string>{c.asked} : std::vector<std::string>{});
    ASSERT_NE(m.dos.Find("OUT\\A.TXT"), nullptr);
    EXPECT_EQ(m.dos.Find("OUT\\A.TXT")->data, ToBytes(c.content));
    m.dos.Close(destination.handle);
    // The destination has just been closed, so the one handle left is the archive's.
    EXPECT_EQ(m.dos.openHandles(), 1u) << "no output file left open";
  }
  // A missing directory is no destination: nothing can be made in it.
  Machine m(archive);
  const HandleResult missing = m.dos.OpenDestination("NONE\\");
  EXPECT_EQ(missing.handle, kNoHandle);
  EXPECT_EQ(missing.error, dos_error::kPathNotFound);
}

TEST(Reader, MemoryThatCannotBeHadIsFatal) {
  // The work area fits, the input buffer does not.
  Machine m(ArchiveWriter().End().bytes(), 2514 + 877);
  EXPECT_EQ(m.memory, Status::Fatal);
  // One paragraph more than the machine above, and the least that succeeds: 3391 paragraphs are
  // fatal, 3392 give an input buffer of 1024 bytes.
  Machine enough(ArchiveWriter().End().bytes(), 2514 + 878);
  EXPECT_EQ(enough.memory, Status::Ok);
  EXPECT_EQ(enough.reader.memory.inputBuffer.size(), 1024u);
}

// The bytes of a tavo-sfx image of `length` bytes with its stamped start,
// and of a DOS executable whose MZ header declares `length`.
Bytes TavoStub(std::uint32_t length) {
  Bytes image(length, 0x1A);  // full of header markers that must not be taken
  std::memcpy(image.data() + 40, kStubTag, sizeof kStubTag);
  // The start field is placed relative to the tag, not to the image. The length serves as the
  // archive's start because the archive is appended directly behind. An image must be long enough
  // to hold the tag and this field from byte 40 on.
  PutLe32(image.data() + 40 + kStubArchiveStartOffset, length);
  return image;
}
Bytes DosStub() {
  Bytes image(612, 0x1A);
  image[0] = 'M';
  image[1] = 'Z';
  image[2] = 100;  // 2 pages, 100 bytes in the last: 612 bytes
  // The high bytes have to be cleared because the image is filled with 0x1A; otherwise the size in
  // the last page would read 0x1A64. The page count includes the partly filled last page, so the
  // length is (2 - 1) * 512 + 100 = 612.
  image[3] = 0;
  image[4] = 2;
  image[5] = 0;
  return image;
}
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Reader, OpensArchivesFromBytesInMemory) {
  const Bytes archive = ArchiveWriter().Stored("A.TXT", "alpha").Packed("B.TXT", 11, ToBytes("bravo bravo")).End()
                            .Comment(0, "hello").bytes();
  // In the scanned case the archive starts at 5 + 2 + 10 = 17. The bytes 1A 02 at offset 5 look
  // like the start of a header, and the scan has to reject them and go on.
  struct Case {
    const char* what;
    Bytes bytes;
    Status status;
    ArchiveKind kind;
    std::uint32_t start;
  } cases[] = {
      {"plain", archive, Status::Ok, ArchiveKind::Plain, 0},
      {"a self-extractor of ours", Concat(TavoStub(700), archive), Status::Ok, ArchiveKind::TavoSfx, 700},
      {"a DOS-made one", Concat(DosStub(), archive), Status::Ok, ArchiveKind::DosExecutable, 612},
      {"behind other bytes", Concat(ToBytes("junk \x1a\x02 more junk"), archive), Status::Ok, ArchiveKind::Scanned, 17},
      {"none", ToBytes("no archive in here"), Status::Failed, ArchiveKind::NotFound, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Static, so the cases share both buffers, and each one starts with what the previous one left
    // there. The size is counted in 16-byte paragraphs: 2514 + 8128 + 750 = 11392, or 182272
    // bytes.
    alignas(16) static std::uint8_t arena[16 * (2514 + 2 * 4064 + 375 * 2)];
    alignas(16) static std::uint8_t lent[kLentMemorySize];
    BytesFile file(c.bytes, arena, lent);
    Reader reader(file);
    ASSERT_EQ(TakeMemory(reader), Status::Ok);
    const OpenedArchive opened = OpenArchive(reader, "any name");
    EXPECT_EQ(opened.status, c.status);
    EXPECT_EQ(opened.location.kind, c.kind);
    if (c.status != Status::Ok) continue;
    EXPECT_EQ(opened.location.start, c.start);
    // Walked and expanded as from a file: every member, then the comment
    // behind them on a second handle.
    MemberCursor members(reader, opened.handle, opened.location.start);
    std::string all;
    // Any event but a member ends this loop, damage included, so a walk that goes wrong shows up
    // as members missing from the joined string below.
    for (WalkEvent e = members.Next(); e.event == Event::Member; e = members.Next()) {
      Kept kept;
      EXPECT_TRUE(Expand(reader, members.member(), kept.sink(), {}).ok());
      all += std::string(members.member().name) + "=" + std::string(kept.bytes.begin(), kept.bytes.end()) + ";";
    }
    EXPECT_EQ(all, "A.TXT=alpha;B.TXT=bravo bravo;");
    // The empty name opens the same bytes as "any name" did above. The new handle has its own
    // position, apart from the one the member walk used.
    const OpenedFile second = OpenFile(reader, "");
    ASSERT_EQ(second.status, Status::Ok);
    RecordCursor records(reader, second.handle, members.RecordsStart());
    ASSERT_EQ(records.Next().event, Event::Record);
    EXPECT_EQ(records.record().length, 5u);
  }
}

TEST(Reader, ABytesFileHandsOutAFewHandlesAndNoFiles) {
  const Bytes bytes = ToBytes("0123456789");
  BytesFile file(bytes, {}, {});
  std::vector<Handle> handles;
  // Uses up the supply, so the next Open must fail. Closing one handle then frees exactly that
  // one, and the next Open returns the same value.
  for (std::size_t i = 0; i < kBytesFileHandles; ++i) handles.push_back(file.Open("x").handle);
  EXPECT_EQ(file.Open("x").handle, kNoHandle);
  file.Close(handles[1]);
  EXPECT_EQ(file.Open("x").handle, handles[1]);
  // Each handle keeps its own position; positions before the start are refused.
  std::uint8_t two[2];
  EXPECT_EQ(file.Seek(handles[0], SeekFrom::Start, 8), 8u);
  EXPECT_EQ(file.Read(handles[0], two).count, 2u);
  // The first read took the last two of the ten bytes; at the end a read gives a count of 0.
  EXPECT_EQ(file.Read(handles[0], two).count, 0u);
  // One byte back from position 0 would lie before the start. The seek reports 0 and the position
  // stays put, as the read that follows shows by beginning with '0'.
  EXPECT_EQ(file.Seek(handles[2], SeekFrom::Current, static_cast<std::uint32_t>(-1)), 0u);
  EXPECT_EQ(file.Read(handles[2], two).count, 2u);
  EXPECT_EQ(two[0], '0');
  // The file was given empty spans for its memory, so even a single paragraph cannot be had.
  EXPECT_EQ(file.Allocate(1).block, nullptr);
  EXPECT_EQ(file.OpenDestination("").handle, kNoHandle);
  EXPECT_EQ(file.CreateStaged(handles[0], "OUT").handle, kNoHandle);
  EXPECT_EQ(file.Read(0x1234, two).error, dos_error::kInvalidHandle);
}

}  // namespace
}  // namespace tavo::testing
