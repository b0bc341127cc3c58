// Every storage method through whole runs: packed by the project's encoders,
// expanded by the extractor, verified by CRC; damage is caught.
#include <gtest/gtest.h>

#include <string>

#include "encoders/lzw_encoder.h"
#include "expand/methods.h"
#include "support/archive_writer.h"
#include "support/corpus.h"
#include "support/memory_dos.h"
#include "support/same_bytes.h"
#include "support/sfx_run.h"

namespace tavo::testing {
namespace {

// Mixed data, then runs with the run-length escape byte among them.
Bytes Sample(std::size_t size) {
  // The two halves always add up to size: the second takes size - size / 2, so an odd size gives
  // its extra byte to the runs (5 becomes 2 + 3).
  Bytes data = MakeCorpus(Corpus::Mixed, size / 2, 12345);
  const Bytes runs = MakeCorpus(Corpus::Runs, size - size / 2, 12345);
  data.insert(data.end(), runs.begin(), runs.end());
  return data;
}

// Drives the whole-run and the damage test. The test over all method bytes asks FindMethod
// instead, so a method added to the table gets those two tests only when it is added here too.
constexpr std::uint8_t kMethods[] = {2, 3, 8, 9, 10, 11};

// Each archive is run twice, once with 0xA000 free paragraphs (640 KB) and once with 3514, and
// must give the same text and files both times. EMPTY checks that a member without contents still
// leaves a file.
TEST(Methods, EveryMethodExpandsInAWholeRun) {
  const Bytes small = Sample(3000);
  const Bytes large = Sample(300000);  // many blocks, many output flushes
  for (std::uint8_t method : kMethods) {
    SCOPED_TRACE(static_cast<int>(method));
    ArchiveWriter archive;
    archive.Packed("SMALL.DAT", method, small).Packed("LARGE.DAT", method, large).Packed("EMPTY", method, {}).End();
    // Small buffers too: 2514 + 1000 free paragraphs give 2048 + 3584 bytes.
    for (std::uint16_t memory : {std::uint16_t{0xA000}, std::uint16_t{2514 + 1000}}) {
      // A new MemoryDos for each run, so that files left by the previous one cannot satisfy the
      // checks below.
      MemoryDos dos;
      dos.interactiveConsole = false;
      dos.freeParagraphs = memory;
      EXPECT_EQ(RunSfx(dos, archive.bytes()), 0);
      EXPECT_EQ(dos.ConsoleText(),
                "Expanding SMALL.DAT Finished. \r\nExpanding LARGE.DAT Finished. \r\nExpanding EMPTY Finished. \r\n");
      // ASSERT rather than EXPECT, because the pointers are dereferenced below; a missing file
      // ends the whole test here.
      ASSERT_NE(dos.Find("SMALL.DAT"), nullptr);
      ASSERT_NE(dos.Find("LARGE.DAT"), nullptr);
      ASSERT_NE(dos.Find("EMPTY"), nullptr);
      EXPECT_PRED_FORMAT2(SameBytes, dos.Find("SMALL.DAT")->data, small);
      EXPECT_PRED_FORMAT2(SameBytes, dos.Find("LARGE.DAT")->data, large);
      EXPECT_TRUE(dos.Find("EMPTY")->data.empty());
    }
  }
}

// Every method byte a header can hold, through the self-extractor: the
// methods its table marks are expanded, the other numbers up to the
// table's highest are refused as not supported, and a higher one makes the
// header bad.
TEST(Methods, EachMethodByteIsExpandedOrRefusedAsTheTableSays) {
  const Bytes data = Sample(5000);
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would never
  // end.
  for (int number = 1; number <= 255; ++number) {
    SCOPED_TRACE(number);
    const auto method = static_cast<std::uint8_t>(number);
    const StorageMethod* row = FindMethod(method);
    // FindMethod gives null for a number without a row, so the null test has to come first.
    const bool expands = row != nullptr && row->expandedBySfx;
    MemberSpec spec;
    spec.name = "M.DAT";
    spec.method = method;
    if (expands) {
      ASSERT_TRUE(row->writtenByCreate) << "the fixture needs the method's encoder";
      spec.packed = PackWith(method, data);
      spec.expanded = data;
    } else {
      // Refused members are never expanded, so any contents do, but the length matters: these 4
      // bytes are part of the 33 skipped in the bad header case.
      spec.packed = spec.expanded = ToBytes("????");
    }
    ArchiveWriter archive;
    // B.TXT comes after the member under test to show that the run goes on past a refusal or a bad
    // header.
    archive.Member(spec).Stored("B.TXT", "bravo").End();
    MemoryDos dos;
    dos.interactiveConsole = false;
    const int exit = RunSfx(dos, archive.bytes());
    if (expands) {
      EXPECT_EQ(exit, 0);
      EXPECT_EQ(dos.ConsoleText(), "Expanding M.DAT Finished. \r\nExpanding B.TXT Finished. \r\n");
      ASSERT_NE(dos.Find("M.DAT"), nullptr);
      EXPECT_PRED_FORMAT2(SameBytes, dos.Find("M.DAT")->data, data);
    } else if (method <= kTopMethod) {
      // One refused member is enough for exit code 1, even though B.TXT is expanded after it.
      EXPECT_EQ(exit, 1);
      EXPECT_EQ(dos.ConsoleText(),
                "compression type " + std::to_string(number) + " not supported.\r\nExpanding B.TXT Finished. \r\n");
      EXPECT_EQ(dos.Find("M.DAT"), nullptr);
    } else {
      // The scan finds B.TXT's header behind the 29 + 4 bytes of this member.
      EXPECT_EQ(exit, 1);
      EXPECT_EQ(dos.ConsoleText(), "Warning!  Encountered bad archive header!\r\nSkipped 33 bytes.\r\n"
                                   "Expanding B.TXT Finished. \r\n");
      EXPECT_EQ(dos.Find("M.DAT"), nullptr);
    }
    EXPECT_NE(dos.Find("B.TXT"), nullptr);
  }
}

// Covers two kinds of damage for each method, a changed byte and missing data. Both must end in
// the CRC message with the file gone, and the intact member behind them must still be expanded.
TEST(Methods, DamagedDataIsReportedAndLeavesNoFile) {
  const Bytes data = Sample(20000);
  for (std::uint8_t method : kMethods) {
    SCOPED_TRACE(static_cast<int>(method));
    MemberSpec spec;
    spec.name = "DAMAGED";
    spec.method = method;
    spec.packed = PackWith(method, data);
    spec.expanded = data;
    // XOR with a nonzero value changes the byte whatever it was, so the damage cannot turn out to
    // be a no-op.
    spec.packed[spec.packed.size() / 2] ^= 0x5A;
    MemberSpec cut = spec;
    cut.name = "CUT";
    // The copy took over the damaged byte, so the data is packed again; CUT's only fault is then
    // that two thirds of it are missing.
    cut.packed = PackWith(method, data);
    cut.packed.resize(cut.packed.size() / 3);
    ArchiveWriter archive;
    archive.Member(spec).Member(cut).Stored("AFTER", "still here").End();
    MemoryDos dos;
    dos.interactiveConsole = false;
    EXPECT_EQ(RunSfx(dos, archive.bytes()), 1);
    EXPECT_EQ(dos.ConsoleText(), "Expanding DAMAGED CRC mismatch, file damaged.\r\n"
                                 "Expanding CUT CRC mismatch, file damaged.\r\n"
                                 "Expanding AFTER Finished. \r\n");
    EXPECT_EQ(dos.Find("DAMAGED"), nullptr);
    EXPECT_EQ(dos.Find("CUT"), nullptr);
  }
}

TEST(Methods, TheMethod8WidthByteIsCheckedFirst) {
  const Bytes data = Sample(5000);
  struct Case {
    std::uint8_t width;
    const char* line;
  } cases[] = {
      {13, "Finished. "},
      {14, "Packed with too many bits (14)"},
      {255, "Packed with too many bits (255)"},
  };
  for (const Case& c : cases) {
    MemberSpec spec;
    spec.name = "W.DAT";
    spec.method = 8;
    spec.packed = PackWith(8, data);
    // The width is the first byte of method 8's packed data. Only that byte is replaced, and 13 is
    // the highest value accepted.
    spec.packed[0] = c.width;
    spec.expanded = data;
    // interactiveConsole keeps its default here, unlike in the other runs, since the progress bar
    // is part of the expected text.
    MemoryDos dos;
    EXPECT_EQ(RunSfx(dos, ArchiveWriter().Member(spec).End().bytes()), c.width > 13 ? 1 : 0);
    // The width message stands on the bar's first cell, like the CRC one.
    std::string expected = "Expanding W.DAT ..........<<<<<<<<<<";
    // With 13 the ten cells are filled and stepped back over before "Finished."; with 14 or 255 no
    // cell is filled, because the width is refused before any data is expanded.
    expected += c.width > 13 ? std::string(c.line) + "\n" : "##########<<<<<<<<<<Finished. \n";
    EXPECT_EQ(Readable(dos.console), expected);
  }
  // No data at all: not even a width byte.
  MemberSpec empty;
  empty.name = "NONE";
  empty.method = 8;
  MemoryDos dos;
  dos.interactiveConsole = false;
  // With no byte to read there is no width to complain about, so the member fails with the CRC
  // message instead.
  EXPECT_EQ(RunSfx(dos, ArchiveWriter().Member(empty).End().bytes()), 1);
  EXPECT_EQ(dos.ConsoleText(), "Expanding NONE CRC mismatch, file damaged.\r\n");
}

TEST(Methods, SmallerWidthLimitsForMethod8) {
  const Bytes data = Sample(60000);
  // 9 bits is the least that can hold codes beyond the 256 byte values, and 13 is the most the
  // extractor takes. At 9 bits there are only 512 codes, few for 60000 bytes of input.
  for (unsigned width = 9; width <= 13; ++width) {
    MemberSpec spec;
    spec.name = "W.DAT";
    spec.method = 8;
    // The encoder is called directly because PackWith has no parameter for the width.
    spec.packed = encode::EncodeLzwRleMember(data, width);
    spec.expanded = data;
    MemoryDos dos;
    dos.interactiveConsole = false;
    EXPECT_EQ(RunSfx(dos, ArchiveWriter().Member(spec).End().bytes()), 0) << width;
    ASSERT_NE(dos.Find("W.DAT"), nullptr) << width;
    EXPECT_PRED_FORMAT2(SameBytes, dos.Find("W.DAT")->data, data);
  }
}

}  // namespace
}  // namespace tavo::testing
