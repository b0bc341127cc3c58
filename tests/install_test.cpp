// The project as someone installs it: configured with the tests switched
// off and GoogleTest and Google Benchmark out of reach, built, installed to
// a fresh prefix, and the installed tavo making a self-extractor with the
// extractor it finds on its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/archive_writer.h"
#include "support/process.h"

namespace tavo::testing {
namespace {

namespace fs = std::filesystem;

int Shell(const std::string& command, const fs::path& log) {
  const std::string full = "(" + command + ") >>'" + log.string() + "' 2>&1";
  const int status = std::system(full.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST(Install, WithoutTestsAndIntoAPrefix) {
  ScratchDirectory scratch("tavo-install-test");
  const fs::path dir = scratch.path(), build = dir / "build", prefix = dir / "prefix", log = dir / "log";
  const std::string jobs = std::to_string(std::max(2u, std::thread::hardware_concurrency()));
  ASSERT_EQ(Shell("cmake -S '" TAVO_SOURCE_DIR "' -B '" + build.string() +
                      "' -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF"
                      " -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"
                      " -DCMAKE_INSTALL_PREFIX='" + prefix.string() + "'",
                  log),
            0)
      << ReadText(log);
  ASSERT_EQ(Shell("cmake --build '" + build.string() + "' -j " + jobs, log), 0) << ReadText(log);
  ASSERT_EQ(Shell("cmake --install '" + build.string() + "'", log), 0) << ReadText(log);
  for (const char* installed : {"bin/tavo", "libexec/tavo/tavo-sfx", "share/man/man1/tavo.1",
                                "share/bash-completion/completions/tavo", "share/zsh/site-functions/_tavo",
                                "share/doc/tavo/LICENSE",
                                "share/doc/tavo/docs/json.md"})
    EXPECT_TRUE(fs::is_regular_file(prefix / installed)) << installed;
  // The extractor is installed byte for byte: its stamped start is its length.
  EXPECT_EQ(ReadFile(prefix / "libexec/tavo/tavo-sfx"), ReadFile(build / "tavo-sfx"));

  WriteFile(dir / "HELLO.TXT", ToBytes("hello from an installed tavo\n"));
  const fs::path tavo = prefix / "bin/tavo";
  ProcessResult created = RunProcess(tavo, {"create", "hello.tav", "HELLO.TXT"}, dir);
  ASSERT_EQ(created.exit, 0) << created.err;
  ProcessResult made = RunProcess(tavo, {"sfx", "hello.tav", "-o", "hello"}, dir);
  ASSERT_EQ(made.exit, 0) << made.err;
  fs::create_directories(dir / "run");
  ProcessResult ran = RunProcess(dir / "hello", {}, dir / "run");
  EXPECT_EQ(ran.exit, 0) << ran.out;
  EXPECT_EQ(ReadText(dir / "run/HELLO.TXT"), "hello from an installed tavo\n");
  // The manual page renders, and covers the self-extractor's line too.
  const std::string page = ReadText(prefix / "share/man/man1/tavo.1");
  EXPECT_NE(page.find(".SH THE SELF-EXTRACTOR"), std::string::npos);
  // The project (as CMake gives it to packaging), the tool and its manual
  // page tell one version.
  const std::string cache = ReadText(build / "CMakeCache.txt"), key = "CMAKE_PROJECT_VERSION:STATIC=";
  const std::size_t at = cache.find(key);
  ASSERT_NE(at, std::string::npos);
  const std::string project = cache.substr(at + key.size(), cache.find('\n', at) - at - key.size());
  EXPECT_EQ(RunProcess(tavo, {"--version"}, dir).out, "tavo " + project + "\n");
  EXPECT_NE(page.substr(0, page.find('\n')).find("\"tavo " + project + "\""), std::string::npos) << project;
}

TEST(Install, SwitchingTheTestsOffInABuildThatHadThem) {
  // The build directory of the test command, configured again the way an
  // install is: BUILD_TESTING=OFF must leave GoogleTest out there too.
  ScratchDirectory scratch("tavo-retest-test");
  const fs::path build = scratch.path() / "build", log = scratch.path() / "log";
  ASSERT_EQ(Shell("cmake -S '" TAVO_SOURCE_DIR "' -B '" + build.string() + "'", log), 0) << ReadText(log);
  EXPECT_EQ(Shell("cmake -S '" TAVO_SOURCE_DIR "' -B '" + build.string() +
                      "' -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                  log),
            0)
      << ReadText(log);
}

TEST(Install, PackagingStripsLeaveTheExtractorAsItIs) {
  // Packaging strips every executable it installs (the usual steps below);
  // the extractor's stamped start is its length, so that must stay, and
  // tavo sfx must still take it.
  if (TAVO_SANITIZED) GTEST_SKIP() << "the sanitizer build keeps its symbols";
  if (std::system("command -v strip >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strip";
  ScratchDirectory scratch("tavo-strip-test");
  const fs::path dir = scratch.path(), copy = dir / "tavo-sfx", log = dir / "log";
  const Bytes built = ReadFile(TAVO_SFX_PATH);
  WriteFile(dir / "a.tav", ArchiveWriter().Stored("A.TXT", "alpha").End().bytes());
  for (const char* strip : {"strip --remove-section=.comment --remove-section=.note", "strip --strip-unneeded",
                            "strip --strip-all", "strip --strip-debug"}) {
    WriteFile(copy, built);
    ASSERT_EQ(Shell(std::string(strip) + " '" + copy.string() + "'", log), 0) << ReadText(log);
    EXPECT_EQ(ReadFile(copy).size(), built.size()) << strip;
    const ProcessResult made = RunProcess(TAVO_TOOL_PATH, {"sfx", "a.tav", "-o", "app", "--stub", copy.string()}, dir);
    EXPECT_EQ(made.exit, 0) << strip << ": " << made.err;
  }
}

TEST(Install, ConfiguringSaysWhenTheExtractorCannotBeStatic) {
  // The static extractor needs GCC with musl; a clang build links it
  // dynamically, and says so.
  if (std::system("command -v clang++ >/dev/null 2>&1") != 0) GTEST_SKIP() << "no clang++";
  ScratchDirectory scratch("tavo-configure-test");
  const fs::path log = scratch.path() / "log";
  ASSERT_EQ(Shell("CC=clang CXX=clang++ cmake -S '" TAVO_SOURCE_DIR "' -B '" + (scratch.path() / "build").string() +
                      "' -DBUILD_TESTING=OFF",
                  log),
            0)
      << ReadText(log);
  const std::string said = ReadText(log);
  EXPECT_NE(said.find("tavo-sfx will be linked dynamically"), std::string::npos) << said;
  EXPECT_NE(said.find("needs GCC"), std::string::npos) << said;
}

}  // namespace
}  // namespace tavo::testing
