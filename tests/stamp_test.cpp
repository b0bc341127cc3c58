// The stamping tool: writes a finished extractor's length into its stub
// block, behind the tag, and touches nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "archive/stub_block.h"
#include "platform/bytes.h"
#include "support/process.h"

namespace tavo::testing {
namespace {

namespace fs = std::filesystem;

// The stamping tool's exit status on `file` (run directly, so that no path
// goes through a shell).
int Stamp(const fs::path& file) {
  return RunProcess(fs::path(TAVO_BUILD_DIR) / "tavo-stamp", {file.string()}, file.parent_path()).exit;
}

TEST(StampTool, WritesTheFileLengthBehindTheTag) {
  const ScratchDirectory scratch("tavo-stamp-test");
  const fs::path dir = scratch.path();
  Bytes image(1000, 0x90);
  std::copy(kStubTag, kStubTag + sizeof kStubTag, image.begin() + 300);
  WriteFile(dir / "IMAGE", image);
  fs::permissions(dir / "IMAGE", static_cast<fs::perms>(0751));

  ASSERT_EQ(Stamp(dir / "IMAGE"), 0);
  Bytes stamped = ReadFile(dir / "IMAGE");
  ASSERT_EQ(stamped.size(), image.size());
  EXPECT_EQ(Le32(stamped.data() + 300 + kStubArchiveStartOffset), 1000u);
  for (std::size_t i = 0; i < 4; ++i) stamped[300 + kStubArchiveStartOffset + i] = 0x90;
  EXPECT_EQ(stamped, image);  // nothing else changed
  EXPECT_EQ(fs::status(dir / "IMAGE").permissions(), static_cast<fs::perms>(0751));

  // No tag, or two: refused, the file stays as it was.
  const Bytes none(500, 'x');
  Bytes twice = image;
  std::copy(kStubTag, kStubTag + sizeof kStubTag, twice.begin() + 700);
  for (const Bytes& bad : {none, twice}) {
    WriteFile(dir / "BAD", bad);
    EXPECT_EQ(Stamp(dir / "BAD"), 1);
    EXPECT_EQ(ReadFile(dir / "BAD"), bad);
  }
  EXPECT_EQ(Stamp(dir / "MISSING"), 1);
}

}  // namespace
}  // namespace tavo::testing
