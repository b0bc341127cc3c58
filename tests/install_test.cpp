// The project as someone installs it: configured with the tests switched
// off and GoogleTest and Google Benchmark out of reach, built, installed to
// a fresh prefix, and the installed tavo making a self-extractor with the
// extractor it finds on its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

// The anchor a Markdown heading gets: lower case, blanks as dashes, other
// punctuation gone.
std::string Anchor(const std::string& heading) {
  std::string anchor;
  for (const char c : heading) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
      anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (c == ' ') {
      anchor += '-';
    }
  }
  return anchor;
}

// The links of the Markdown file `page` that lead nowhere: a relative one
// to a file that is not there, or to a heading that its file lacks.
std::vector<std::string> BrokenLinks(const fs::path& page) {
  std::vector<std::string> broken;
  const std::string text = ReadText(page);
  for (std::size_t at = 0; (at = text.find("](", at)) != std::string::npos;) {
    at += 2;
    const std::string link = text.substr(at, text.find(')', at) - at);
    if (link.find("://") != std::string::npos) continue;
    const std::size_t hash = link.find('#');
    const fs::path target = hash == 0 ? page : page.parent_path() / link.substr(0, hash);
    if (!fs::is_regular_file(target)) {
      broken.push_back(page.filename().string() + ": " + link);
      continue;
    }
    if (hash == std::string::npos) continue;
    bool found = false;
    std::string lines = ReadText(target);
    lines.insert(lines.begin(), '\n');  // every heading after a line break
    for (std::size_t h = 0; !found && (h = lines.find("\n#", h)) != std::string::npos; ++h) {
      const std::size_t start = lines.find_first_not_of("# ", h + 1), end = lines.find('\n', h + 1);
      found = start < end && Anchor(lines.substr(start, end - start)) == link.substr(hash + 1);
    }
    if (!found) broken.push_back(page.filename().string() + ": " + link);
  }
  return broken;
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
                                "share/doc/tavo/README.md", "share/doc/tavo/docs/sfx.md",
                                "share/doc/tavo/docs/differences.md", "share/doc/tavo/docs/windows.md",
                                "share/doc/tavo/docs/json.md"})
    EXPECT_TRUE(fs::is_regular_file(prefix / installed)) << installed;
  // The installed pages link only to what is installed with them.
  for (const fs::path& page : {prefix / "share/doc/tavo/README.md", prefix / "share/doc/tavo/docs/sfx.md",
                               prefix / "share/doc/tavo/docs/differences.md",
                               prefix / "share/doc/tavo/docs/windows.md", prefix / "share/doc/tavo/docs/json.md",
                               prefix / "share/doc/tavo/docs/web.md"})
    EXPECT_EQ(BrokenLinks(page), std::vector<std::string>{}) << page;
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

TEST(Install, TheSourceTreesPagesLinkToWhatIsThere) {
  // The contributors' pages too, which link into the source tree.
  std::vector<fs::path> pages = {fs::path(TAVO_SOURCE_DIR) / "README.md", fs::path(TAVO_SOURCE_DIR) / "bench/README.md",
                                 fs::path(TAVO_SOURCE_DIR) / "fuzz/README.md"};
  for (const auto& entry : fs::directory_iterator(fs::path(TAVO_SOURCE_DIR) / "docs"))
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  for (const fs::path& page : pages) EXPECT_EQ(BrokenLinks(page), std::vector<std::string>{}) << page;
  // A link of each kind that leads nowhere is found.
  ScratchDirectory scratch("tavo-links-test");
  WriteFile(scratch.path() / "a.md", ToBytes("# Top\n## Its part\n[ok](b.md) [ok](#its-part) [ok](b.md#bs-end)\n"
                                             "[missing](c.md) [no heading](b.md#nowhere) [web](https://example.invalid/x)\n"));
  WriteFile(scratch.path() / "b.md", ToBytes("text\n## B's end\n"));
  EXPECT_EQ(BrokenLinks(scratch.path() / "a.md"), (std::vector<std::string>{"a.md: c.md", "a.md: b.md#nowhere"}));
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
