// The reader library under the two sets of rules, on archives held in
// memory: the tool's walk reads each header at its method's length and
// expands methods 1 and 4; the self-extractor's reads every header as 29
// bytes and expands neither.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "expand/methods.h"
#include "reader/reader.h"
#include "support/archive_writer.h"
#include "support/corpus.h"
#include "support/same_bytes.h"

namespace tavo::testing {
namespace {

// What a walk met, one line per event, and each member's bytes.
struct Walked {
  std::vector<std::string> events;
  std::vector<Bytes> data;
  std::vector<MemberOutcome> outcomes;
};

std::uint16_t Collect(void* context, std::span<const std::uint8_t> bytes) {
  static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), bytes.begin(), bytes.end());
  return 0;
}

Walked Walk(const Bytes& archive, Rules rules, Damaged damaged = Damaged::Dropped) {
  auto arena = std::make_unique<ExpansionArena>();
  BytesFile file(archive, arena->bytes, arena->lent);
  Reader reader(file, rules);
  Walked walked;
  if (TakeMemory(reader) != Status::Ok) return walked;
  const OpenedArchive opened = OpenArchive(reader, "archive");
  if (opened.status != Status::Ok) return walked;
  MemberCursor cursor(reader, opened.handle, opened.location.start);
  for (WalkEvent event = cursor.Next(); event.event != Event::End; event = cursor.Next()) {
    if (event.event == Event::Damage) {
      walked.events.push_back("damage at " + std::to_string(event.offset) + ", " + std::to_string(event.skipped));
      continue;
    }
    if (event.event != Event::Member) {
      walked.events.push_back("read failed");
      break;
    }
    const Member& m = cursor.member();
    walked.events.push_back(std::string(m.name) + " at " + std::to_string(m.offset) + ", data at " +
                            std::to_string(m.dataOffset) + ", " + std::to_string(m.header.expandedSize()) +
                            " bytes");
    Bytes bytes;
    walked.outcomes.push_back(Expand(reader, m, Sink{Collect, &bytes}, {}, damaged).outcome);
    walked.data.push_back(bytes);
  }
  return walked;
}

TEST(ReaderRules, TheToolReadsShortHeadersAndTheSelfExtractorDoesNot) {
  const Bytes text = MakeCorpus(Corpus::Text, 3000, 1);
  // A method-1 member whose data starts with what would pass for an
  // expanded size under a full header, and one whose data would not.
  Bytes zeros(4, 0);
  zeros.insert(zeros.end(), text.begin(), text.begin() + 20);
  const Bytes hello = ToBytes("Hello, world");
  ArchiveWriter archive;
  archive.Packed("ONE.TXT", 1, hello).Packed("ZERO.BIN", 1, zeros).Stored("B.TXT", "bravo").Packed("SQ.TXT", 4, text);
  archive.Packed("LAST.TXT", 1, ToBytes("")).End();
  const std::size_t b = 25 + 12 + 25 + 24;
  const std::size_t sq = b + 29 + 5;
  const std::size_t last = sq + 29 + PackWith(4, text).size();

  const Walked tool = Walk(archive.bytes(), Rules::Tool);
  EXPECT_EQ(tool.events, (std::vector<std::string>{
                             "ONE.TXT at 0, data at 25, 12 bytes",
                             "ZERO.BIN at 37, data at 62, 24 bytes",
                             "B.TXT at 86, data at 115, 5 bytes",
                             "SQ.TXT at 120, data at 149, 3000 bytes",
                             "LAST.TXT at " + std::to_string(last) + ", data at " + std::to_string(last + 25) +
                                 ", 0 bytes",
                         }));
  ASSERT_EQ(tool.data.size(), 5u);
  EXPECT_EQ(tool.outcomes, std::vector<MemberOutcome>(5, MemberOutcome::Extracted));
  EXPECT_PRED_FORMAT2(SameBytes, tool.data[0], hello);
  EXPECT_PRED_FORMAT2(SameBytes, tool.data[1], zeros);
  EXPECT_PRED_FORMAT2(SameBytes, tool.data[3], text);
  EXPECT_TRUE(tool.data[4].empty());

  // The self-extractor's rules: "Hell" is no expanded size, so the first
  // header is damage; the second passes, and its member is refused; the walk
  // looks for the next header 4 bytes too far on, inside B.TXT's, and the
  // scan from there finds SQ.TXT's, whose method is refused too. The last
  // header takes the end marker for its expanded size, and the scan finds
  // the marker itself.
  const Walked sfx = Walk(archive.bytes(), Rules::Extractor);
  EXPECT_EQ(sfx.events, (std::vector<std::string>{
                            "damage at 0, 37",
                            "ZERO.BIN at 37, data at 66, 0 bytes",
                            "damage at 90, 30",
                            "SQ.TXT at 120, data at 149, 3000 bytes",
                            "damage at " + std::to_string(last) + ", 25",
                        }));
  EXPECT_EQ(sfx.outcomes, std::vector<MemberOutcome>(2, MemberOutcome::UnsupportedMethod));
  EXPECT_EQ(b, 86u);
  EXPECT_EQ(sq, 120u);
}

// Damage in front of a short header: the tool's scan takes it by its own
// length, and the archive is found where it starts behind other bytes.
TEST(ReaderRules, TheToolsScanFindsShortHeaders) {
  const Bytes data = ToBytes("\xff\xff\xff\xff short header data");  // no expanded size would be
  ArchiveWriter archive;
  archive.Raw("junk\x1a\x7f junk").Packed("ONE.TXT", 1, data).Packed("TWO.TXT", 1, data).End();
  const Walked tool = Walk(archive.bytes(), Rules::Tool);
  EXPECT_EQ(tool.events, (std::vector<std::string>{"ONE.TXT at 11, data at 36, 22 bytes",
                                                   "TWO.TXT at 58, data at 83, 22 bytes"}));
  EXPECT_EQ(tool.outcomes, std::vector<MemberOutcome>(2, MemberOutcome::Extracted));

  // A bad marker in the middle: the tool's resynchronisation takes the next
  // short header it finds.
  ArchiveWriter three;
  three.Packed("ONE.TXT", 1, data).Packed("TWO.TXT", 1, data).Packed("THREE.TXT", 1, data).End();
  Bytes damaged = three.bytes();
  damaged[47] = 'X';
  const Walked resynced = Walk(damaged, Rules::Tool);
  EXPECT_EQ(resynced.events, (std::vector<std::string>{"ONE.TXT at 0, data at 25, 22 bytes", "damage at 47, 47",
                                                       "THREE.TXT at 94, data at 119, 22 bytes"}));
  ASSERT_EQ(resynced.data.size(), 2u);
  EXPECT_PRED_FORMAT2(SameBytes, resynced.data[1], data);
}

// Damaged members whose bytes are kept: every byte the data gave reaches
// the sink, never more than the header's expanded size, and the outcome is
// still damage.
TEST(ReaderRules, KeptDamageReachesTheSinkUpToTheExpandedSize) {
  const Bytes text = MakeCorpus(Corpus::Text, 150000, 2);  // more than one block of input and of output
  struct Case {
    const char* what;
    MemberSpec spec;
    Bytes kept;
  };
  std::vector<Case> cases;
  for (std::uint8_t method : {2, 3, 4, 8, 11}) {
    MemberSpec spec;
    spec.name = "M.DAT";
    spec.method = method;
    spec.packed = PackWith(method, text);
    spec.expanded = text;
    spec.crc = 0x1234;
    cases.push_back({"a CRC that does not match", spec, text});
    spec.crc.reset();
    spec.expandedSize = 100000;  // the data gives more
    cases.push_back({"more than the expanded size", spec, Bytes(text.begin(), text.begin() + 100000)});
  }
  MemberSpec cut;
  cut.name = "CUT.DAT";
  cut.method = 1;
  cut.shortHeader = true;
  cut.expanded = text;
  cut.packed = Bytes(text.begin(), text.begin() + 70000);
  cut.compressedSize = static_cast<std::uint32_t>(text.size());  // the file ends first
  cases.push_back({"a member cut short by the end of the file", cut, cut.packed});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", method " + std::to_string(c.spec.method));
    ArchiveWriter archive;
    archive.Member(c.spec);
    if (!c.spec.compressedSize) archive.End();
    const Walked kept = Walk(archive.bytes(), Rules::Tool, Damaged::Kept);
    ASSERT_EQ(kept.outcomes, std::vector<MemberOutcome>{MemberOutcome::Damaged});
    EXPECT_PRED_FORMAT2(SameBytes, kept.data[0], c.kept);
    // Without it the last of a decoded member's output never reaches the
    // sink (stored data goes there as it is read).
    const Walked dropped = Walk(archive.bytes(), Rules::Tool);
    ASSERT_EQ(dropped.outcomes, std::vector<MemberOutcome>{MemberOutcome::Damaged});
    if (!MethodIsCopied(c.spec.method)) {
      EXPECT_LT(dropped.data[0].size(), c.kept.size());
    }
  }
}

}  // namespace
}  // namespace tavo::testing
