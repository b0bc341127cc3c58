// Numbers, error texts, ExitCode, the CRC and the bar's arithmetic.
#include <gtest/gtest.h>

#include <string>

#include "driver/report.h"
#include "driver/run_context.h"
#include "expand/crc16.h"
#include "support/archive_writer.h"
#include "support/corpus.h"
#include "support/memory_dos.h"

namespace tavo::testing {
namespace {

// The tests here hold small pieces of the driver and the CRC to fixed answers, or to a slower
// reference worked out beside them. Those that print or set an exit code run on a Machine, an
// in-memory DOS whose console text and exit code can be read afterwards. Its ctx is built from dos
// and stub, so both must stay declared before it.
struct Machine {
  MemoryDos dos;
  StubBlock stub{};
  RunContext ctx{dos, stub};
};

TEST(Console, DecimalNumbers) {
  for (std::uint32_t v : {0u, 7u, 10u, 65535u, 65536u, 4294967295u}) {
    // Ten digits for 4294967295, the largest value, and the terminating NUL that std::string(out)
    // relies on.
    char out[11];
    FormatDecimal(v, out);
    EXPECT_EQ(std::string(out), std::to_string(v));
  }
}

TEST(Console, DosErrorTextsByLowByte) {
  struct Case {
    std::uint16_t code;
    // Only the low byte picks the text: 0x10F has low byte 15 and reads as an invalid drive, while
    // 0x100 has low byte 0 and gets the general text.
    const char* text;
  } cases[] = {{15, "Invalid drive"}, {100, "Disk read error"}, {101, "Disk full or write error"},
               {5, "Disk Error"},     {0x100, "Disk Error"},    {0x10F, "Invalid drive"}};
  for (const Case& c : cases) {
    // A fresh machine for each case, so neither text nor exit code carries over from the one
    // before.
    Machine m;
    ReportDosError(m.ctx.console, c.code);
    EXPECT_EQ(m.dos.ConsoleText(), std::string(c.text) + "\r\n");
    EXPECT_EQ(m.ctx.console.exitCode, 7);
  }
}

TEST(Console, ExitCodeRisesAndNeverFalls) {
  Machine m;
  RaiseExitCode(m.ctx.console, kExitDamaged);
  ReportDosError(m.ctx.console, 5);
  EXPECT_EQ(m.ctx.console.exitCode, 7);
  ReportNoMemory(m.ctx.console);
  EXPECT_EQ(m.ctx.console.exitCode, 7);
  Machine two;
  ReportNoMemory(two.ctx.console);
  RaiseExitCode(two.ctx.console, kExitDamaged);
  EXPECT_EQ(two.ctx.console.exitCode, 2);
}

TEST(Crc16, KnownValuesAndSplits) {
  Bytes digits = ToBytes("123456789");
  EXPECT_EQ(Crc16Update(0, digits), 0xBB3D);
  EXPECT_EQ(Crc16Update(0, Bytes{0x01}), 0xC0C1);
  EXPECT_EQ(Crc16Update(0, {}), 0);
  EXPECT_EQ(Crc16Update(0x1234, {}), 0x1234);
  std::span<const std::uint8_t> all(digits);
  // Both ends are included, so an empty first part and an empty second part are tried too.
  for (std::size_t cut = 0; cut <= digits.size(); ++cut)
    EXPECT_EQ(Crc16Update(Crc16Update(0, all.first(cut)), all.subspan(cut)), 0xBB3D);
}

TEST(Crc16, WideStepsAgreeWithTheBitwiseDefinition) {
  // One bit at a time, low bit first, with 0xA001 as the reflected polynomial: from 0, the byte
  // 0x01 goes through 0xA001, 0xF001 and so on to 0xC0C1 after eight shifts.
  auto bitwise = [](std::uint16_t crc, std::span<const std::uint8_t> bytes) {
    unsigned c = crc;
    for (std::uint8_t b : bytes) {
      c ^= b;
      for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
    }
    return static_cast<std::uint16_t>(c);
  };
  // The step this build takes, and both slicing steps whichever it is, so
  // that the one a WebAssembly build takes is held to the definition here.
  const struct {
    const char* name;
    std::uint16_t (*crc)(std::uint16_t, std::span<const std::uint8_t>);
  } steps[] = {{"update", Crc16Update}, {"by 16", Crc16SliceBy16}, {"by 32", Crc16SliceBy32}};
  const Bytes data = MakeCorpus(Corpus::Noise, 1000, 1);
  std::span<const std::uint8_t> all(data);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Odd starts shift the data's alignment, and the lengths from 0 up leave every remainder after
    // whole 16 and 32 byte steps.
    for (std::size_t start : {0u, 1u, 7u, 15u}) {
      for (std::size_t length = 0; length + start <= 100; ++length) {
        auto piece = all.subspan(start, length);
        EXPECT_EQ(step.crc(0xBEEF, piece), bitwise(0xBEEF, piece)) << start << "+" << length;
      }
    }
    // Long runs take the wide folding path where the processor has one.
    for (std::size_t length : {255u, 256u, 300u, 320u, 511u, 512u, 777u, 999u}) {
      // The longest run from start 1 ends exactly at the corpus's 1000 bytes.
      for (std::size_t start : {0u, 1u}) {
        auto piece = all.subspan(start, length);
        EXPECT_EQ(step.crc(0x1D0F, piece), bitwise(0x1D0F, piece)) << start << "+" << length;
      }
    }
    EXPECT_EQ(step.crc(0, all), bitwise(0, all));
  }
}

// A third of 10 cells gives 3, a total of 0 a full bar, and done beyond total stops at 10. In the
// last case 10 * 0x80000000 does not fit in 32 bits, yet 5 must come out.
TEST(ProgressBar, CellsFromDoneAndTotal) {
  struct Case {
    std::uint32_t total, done;
    std::uint16_t cells;
  } cases[] = {
      {900, 270, 3},           {3u << 16, 1u << 16, 3}, {1u << 17, 1u << 16, 5}, {0, 0, 10},
      {0, 12345, 10},          {100, 100, 10},          {100, 1000, 10},         {30081023, 1, 0},
      {0xFFFFFFFFu, 0x80000000u, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(CellsFor(10, c.total, c.done), c.cells) << c.total << " " << c.done;
}

TEST(ProgressBar, DrawsOnlyNewCells) {
  Machine m;
  m.ctx.console.showProgress = true;
  DrawProgress(m.ctx.console, 10, 1000, 250);
  DrawProgress(m.ctx.console, 10, 1000, 260);
  DrawProgress(m.ctx.console, 10, 1000, 1000);
  // Ten blocks over all three calls: drawing the whole bar anew each time would leave more.
  EXPECT_EQ(m.dos.console, Bytes(10, 0xDB));
  EXPECT_EQ(m.ctx.console.cellsDrawn, 10);
}

}  // namespace
}  // namespace tavo::testing
