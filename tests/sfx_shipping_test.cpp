// Self-extractors for shipping software, as real processes: a tree packed by
// `tavo create`, made into a self-extractor by `tavo sfx` with its options,
// and run: the modes it gives back, the command it runs afterwards with the
// user's words, the temporary directory it leaves nothing of, and archives
// that come out the same from the same files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "archive/stub_block.h"
#include "archive/trailer.h"
#include "platform/bytes.h"
#include "support/archive_writer.h"
#include "support/flat_json.h"
#include "support/process.h"

namespace tavo::testing {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

void Put(const fs::path& path, const std::string& text, mode_t mode) {
  fs::create_directories(path.parent_path());
  WriteFile(path, ToBytes(text));
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Writes its first argument's file: the directory it runs in, that
// directory's mode, and each further argument in brackets; then ends with
// the status its second argument names.
constexpr char kSetupScript[] =
    "#!/bin/sh\n"
    "out=$1; code=$2; shift 2\n"
    "{ pwd; stat -c %a .; for a; do printf '[%s]\\n' \"$a\"; done; } > \"$out\"\n"
    "exit $code\n";

Bytes ModeBits(std::uint16_t mode) { return {static_cast<std::uint8_t>(mode), static_cast<std::uint8_t>(mode >> 8)}; }

class Shipping : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "run");
    fs::create_directories(dir_ / "tmp");
  }

  ProcessResult Tool(const std::vector<std::string>& args, const fs::path& where = {}) {
    return RunProcess(TAVO_TOOL_PATH, args, where.empty() ? dir_ : where);
  }

  // `archive`, made into a self-extractor by tavo sfx with `options`.
  fs::path Sfx(const Bytes& archive, const std::vector<std::string>& options, const std::string& name = "app") {
    WriteFile(dir_ / (name + ".tav"), archive);
    std::vector<std::string> args{"sfx", name + ".tav", "-o", name, "--stub", TAVO_SFX_PATH};
    args.insert(args.end(), options.begin(), options.end());
    const ProcessResult made = Tool(args);
    EXPECT_EQ(made.exit, 0) << made.err;
    return dir_ / name;
  }

  // The setup script and a file beside it, the script with its mode
  // record, and whatever `more` adds.
  Bytes ScriptArchive(const std::function<void(ArchiveWriter&)>& more = {}) {
    ArchiveWriter archive;
    archive.Stored("SETUP.SH", kSetupScript).Stored("README.TXT", "read me\n");
    if (more) more(archive);
    archive.End().Record(kRecordMode, 1, ModeBits(0755));
    return archive.bytes();
  }

  std::string Command(const std::string& status) { return "./SETUP.SH " + (dir_ / "record.txt").string() + " " + status; }

  ScratchDirectory scratch_{"tavo-shipping-test"};
  const fs::path dir_ = scratch_.path();
};

TEST_F(Shipping, ATreeComesOutWithItsModesAndItsScriptRuns) {
  const fs::path src = dir_ / "src";
  Put(src / "setup.sh", kSetupScript, 0755);
  Put(src / "README.TXT", "read me\n", 0644);
  Put(src / "Longer Name.txt", "long\n", 0600);
  Put(src / "docs" / "guide.txt", "guide\n", 0640);
  Put(src / "docs" / "deep" / "tool", "#!/bin/sh\n", 0750);
  ProcessResult made = Tool({"create", "../app.tav", "."}, src);
  ASSERT_EQ(made.exit, 0) << made.err;
  EXPECT_EQ(made.err, "tavo: ./Longer Name.txt: stored as LONGER~1.TXT\n");
  fs::path app = dir_ / "app";
  made = Tool({"sfx", "app.tav", "-o", "app", "--stub", TAVO_SFX_PATH, "--run", Command("0")});
  ASSERT_EQ(made.exit, 0) << made.err;

  const ProcessResult r = RunProcess(app, {"--", "first word", "2"}, dir_ / "run", "", true);
  EXPECT_EQ(r.exit, 0) << r.out;
  EXPECT_NE(r.out.find("Running: " + Command("0") + "\n"), std::string::npos) << r.out;
  char runMode[8];
  std::snprintf(runMode, sizeof runMode, "%o", static_cast<unsigned>(ModeOf(dir_ / "run")));
  EXPECT_EQ(ReadText(dir_ / "record.txt"), (dir_ / "run").string() + "\n" + runMode + "\n[first word]\n[2]\n");
  // Every file has its own bits back, less the umask, wherever the tree
  // put it: from the self-extractor and from tavo extract alike.
  const std::pair<const char*, mode_t> modes[] = {
      {"SETUP.SH", 0755}, {"README.TXT", 0644}, {"LONGER~1.TXT", 0600}, {"GUIDE.TXT", 0640}, {"TOOL", 0750}};
  const mode_t before = umask(0);
  for (const mode_t mask : {before, mode_t{022}, mode_t{077}}) {
    umask(mask);
    fs::remove_all(dir_ / "by-sfx");
    fs::remove_all(dir_ / "by-tool");
    fs::create_directories(dir_ / "by-sfx");
    EXPECT_EQ(RunProcess(app, {"/N"}, dir_ / "by-sfx").exit, 0);
    EXPECT_EQ(Tool({"extract", "app.tav", "-d", "by-tool"}).exit, 0);
    for (const char* where : {"by-sfx", "by-tool"}) {
      for (const auto& [name, mode] : modes) {
        bool found = false;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir_ / where)) {
          if (e.path().filename() != name) continue;
          found = true;
          EXPECT_EQ(ModeOf(e.path()), mode & ~mask) << where << " " << name << " umask " << mask;
        }
        EXPECT_TRUE(found) << where << " " << name;
      }
    }
  }
  umask(before);
}

TEST_F(Shipping, TheCommandRunsAfterSuccessOnlyAndTakesTheWordsVerbatim) {
  MemberSpec damaged;
  damaged.name = "BAD.TXT";
  damaged.packed = ToBytes("bytes");
  damaged.expanded = damaged.packed;
  damaged.crc = 0x1234;
  const std::vector<std::string> hostile = {"a b", "$(touch PWNED)", "`touch PWNED`", ";touch PWNED", "|touch PWNED",
                                            "*", "'", "\"", "\\", "$HOME", "", "-n", "--"};
  std::vector<std::string> words{"--"};
  words.insert(words.end(), hostile.begin(), hostile.end());
  std::string recorded;
  for (const std::string& w : hostile) recorded += "[" + w + "]\n";
  struct Case {
    const char* what;
    Bytes archive;
    std::vector<std::string> words;
    std::string keys;
    bool existing;  // README.TXT stands in the destination already
    int status;
    bool runs;
  };
  const Case cases[] = {
      {"every member extracted", ScriptArchive(), words, "", false, 5, true},
      {"a replacement agreed to", ScriptArchive(), {"--"}, "y", true, 5, true},
      {"a CRC failure", ScriptArchive([&](ArchiveWriter& a) { a.Member(damaged); }), {}, "", false, 1, false},
      {"a replacement declined", ScriptArchive(), {}, "n", true, 0, false},
      {"/N", ScriptArchive(), {"/N", "--", "x"}, "", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "run");
    fs::create_directories(dir_ / "run");
    fs::remove(dir_ / "record.txt");
    if (c.existing) Put(dir_ / "run" / "README.TXT", "old\n", 0644);
    const fs::path app = Sfx(c.archive, {"--run", Command("5")});
    const ProcessResult r = RunProcess(app, c.words, dir_ / "run", c.keys, true);
    EXPECT_EQ(r.exit, c.status) << r.out;
    EXPECT_EQ(fs::exists(dir_ / "record.txt"), c.runs) << r.out;
    EXPECT_EQ(r.out.find("Running: "), c.runs ? r.out.size() - ("Running: " + Command("5") + "\n").size()
                                              : std::string::npos)
        << r.out;
    if (c.runs) {
      const std::string record = ReadText(dir_ / "record.txt");
      EXPECT_EQ(record.substr(0, (dir_ / "run").string().size() + 1), (dir_ / "run").string() + "\n");
      EXPECT_EQ(record.substr(record.find('[') == std::string::npos ? record.size() : record.find('[')),
                c.words.size() > 1 ? recorded : "");
    }
    const char* home = std::getenv("HOME");
    for (const fs::path& p : {dir_ / "run" / "PWNED", dir_ / "PWNED", fs::path(home ? home : "/") / "PWNED"}) {
      EXPECT_FALSE(fs::exists(p)) << p;
    }
    if (std::string(c.what) == "/N") {
      EXPECT_EQ(ReadText(dir_ / "run" / "README.TXT"), "read me\n");
    }
  }
}

// The words after `--` are the command's alone: the program's help, and the
// limit of its own command line, are not theirs.
TEST_F(Shipping, TheCommandsWordsAreNotTheSelfExtractors) {
  const fs::path app = Sfx(ScriptArchive(), {"--run", Command("0")});
  std::vector<std::string> words{"/W", "--", "--help", "-h", std::string(300, 'w')};
  for (int i = 0; i < 500; ++i) words.push_back(std::to_string(i));
  const ProcessResult r = RunProcess(app, words, dir_ / "run", "", true);
  EXPECT_EQ(r.exit, 0) << r.out;
  std::string expected;
  for (std::size_t i = 2; i < words.size(); ++i) expected += "[" + words[i] + "]\n";
  const std::string record = ReadText(dir_ / "record.txt");
  EXPECT_EQ(record.substr(record.find('[')), expected);
  // Before `--` the program's own rules hold.
  const ProcessResult help = RunProcess(app, {"-h", "--", "x"}, dir_ / "run", "", true);
  EXPECT_EQ(help.exit, 0);
  EXPECT_EQ(help.out.rfind("Usage: ", 0), 0u) << help.out;
  const ProcessResult tooLong = RunProcess(app, {std::string(130, 'd'), "--"}, dir_ / "run", "", true);
  EXPECT_EQ(tooLong.exit, 1);
  EXPECT_EQ(tooLong.out, "Command line too long.\n");
}

// The private directory, under TMPDIR, is gone afterwards: whatever the
// command did, and also when a signal ends the run during the command or
// during the extraction.
TEST_F(Shipping, TheTemporaryDirectoryIsGoneWhateverHappened) {
  setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  // The signals as a terminal's shell leaves them: a run in the background
  // may be started with SIGINT ignored, which the extractor (rightly) keeps.
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction plain {}, before[3];
  plain.sa_handler = SIG_DFL;
  for (int i = 0; i < 3; ++i) sigaction(signals[i], &plain, &before[i]);
  struct Case {
    const char* what;
    std::string command;
    int status;
  };
  const std::string record = (dir_ / "record.txt").string();
  const Case cases[] = {
      {"a command that succeeds", Command("0"), 0},
      {"one that fails", Command("9"), 9},
      {"one that leaves a read-only tree", "mkdir -p a/b/c && touch a/b/c/f && chmod -R a-w a && " + Command("0"), 0},
      {"SIGTERM sent while it runs", "pwd > " + record + "; kill -TERM $PPID; exec sleep 10", 128 + SIGTERM},
      {"SIGINT sent while it runs", "pwd > " + record + "; kill -INT $PPID; exec sleep 10", 128 + SIGINT},
      {"SIGHUP sent while it runs", "pwd > " + record + "; kill -HUP $PPID; exec sleep 10", 128 + SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "record.txt");
    const fs::path app = Sfx(ScriptArchive(), {"--run", c.command, "--temp"});
    const ProcessResult r = RunProcess(app, {}, dir_ / "run", "", true);
    EXPECT_EQ(r.exit, c.status) << r.out;
    const std::string where = ReadText(dir_ / "record.txt");
    EXPECT_EQ(where.substr(0, (dir_ / "tmp" / "tavo-").string().size()), (dir_ / "tmp" / "tavo-").string()) << where;
    if (c.status == 0 && c.command.find("mkdir") == std::string::npos) {
      EXPECT_NE(where.find("\n700\n"), std::string::npos) << where;  // only its user may enter it
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
    EXPECT_TRUE(fs::is_empty(dir_ / "run"));
  }

  // A signal while the members are extracted (held at a comment that fills
  // the pipe no one reads yet).
  ArchiveWriter archive;
  archive.Stored("SETUP.SH", kSetupScript).End().Comment(0, std::string(1 << 18, 'c'));
  const fs::path app = Sfx(archive.bytes(), {"--run", Command("0"), "--temp"});
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      ExecInDirectory(app, {}, dir_ / "run");
    }
    close(out[1]);
    for (int i = 0; i < 1000 && fs::is_empty(dir_ / "tmp"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::is_empty(dir_ / "tmp"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(pid, signal);
    char buffer[4096];
    while (read(out[0], buffer, sizeof buffer) > 0) {
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) << signal;
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << signal;
  }
  for (int i = 0; i < 3; ++i) sigaction(signals[i], &before[i], nullptr);
  unsetenv("TMPDIR");
}

// The trailing records of a tree as create writes them: the archive's
// comment first, then for each member in turn its directory (components
// mapped as names are, each ended by `\`) and its mode.
TEST_F(Shipping, CreateStoresATreeInNameOrderWithDirectoriesAndModes) {
  const fs::path src = dir_ / "Source Tree";
  Put(src / "zeta.txt", "z", 0644);
  Put(src / "alpha.txt", "a", 0600);
  Put(src / "Sub Directory" / "b.txt", "b", 0640);
  Put(src / "Sub Directory" / "inner" / "c.sh", "c", 0755);
  Put(src / "empty" / ".keep", "", 0644);
  ProcessResult made = Tool({"create", "tree.tav", "Source Tree", "--comment", "hello"});
  ASSERT_EQ(made.exit, 0) << made.err;
  EXPECT_EQ(made.err,
            "tavo: Source Tree: stored as SOURCE~1\\\n"
            "tavo: Source Tree/Sub Directory: stored as SOURCE~1\\SUBDIR~1\\\n"
            "tavo: Source Tree/empty/.keep: stored as SOURCE~1\\EMPTY\\KEEP\n");
  const Bytes bytes = ReadFile(dir_ / "tree.tav");
  // Past the members to the end marker, then the records.
  std::size_t at = 0;
  std::vector<std::string> names;
  while (bytes[at + 1] != 0) {
    names.push_back(reinterpret_cast<const char*>(bytes.data() + at + 2));
    at += 29 + Le32(bytes.data() + at + 15);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"B.TXT", "C.SH", "ALPHA.TXT", "KEEP", "ZETA.TXT"}));
  at += 2;
  std::vector<std::tuple<int, int, std::string>> records;
  while (at + 8 <= bytes.size() && bytes[at + 1] != 0) {
    const std::uint32_t length = Le32(bytes.data() + at + 4);
    const auto* data = bytes.data() + at + 8;
    records.emplace_back(bytes[at + 1], Le16(bytes.data() + at + 2),
                         bytes[at + 1] == kRecordMode ? std::to_string(Le16(data)) : std::string(data, data + length));
    at += 8 + length;
  }
  EXPECT_EQ(at, bytes.size());
  const std::vector<std::tuple<int, int, std::string>> expected = {
      {kRecordComment, 0, "hello"},
      {kRecordDirectory, 1, "SOURCE~1\\SUBDIR~1\\"},
      {kRecordMode, 1, std::to_string(0640)},
      {kRecordDirectory, 2, "SOURCE~1\\SUBDIR~1\\INNER\\"},
      {kRecordMode, 2, std::to_string(0755)},
      {kRecordDirectory, 3, "SOURCE~1\\"},
      {kRecordMode, 3, std::to_string(0600)},
      {kRecordDirectory, 4, "SOURCE~1\\EMPTY\\"},
      {kRecordMode, 4, std::to_string(0644)},
      {kRecordDirectory, 5, "SOURCE~1\\"},
      {kRecordMode, 5, std::to_string(0644)},
  };
  EXPECT_EQ(records, expected);
  // However the directory is written, it is stored under its own name, or
  // at the root when the words name none.
  const Bytes again = ReadFile(dir_ / "tree.tav");
  for (const char* spelling : {"Source Tree/", "./Source Tree//", "Source Tree/empty/.."}) {
    ASSERT_EQ(Tool({"create", "spelt.tav", spelling, "--comment", "hello"}).exit, 0) << spelling;
    EXPECT_TRUE(ReadFile(dir_ / "spelt.tav") == again) << spelling;
  }
  ASSERT_EQ(Tool({"create", "../root.tav", "."}, src).exit, 0);
  const Bytes root = ReadFile(dir_ / "root.tav");
  EXPECT_NE(std::string(root.begin(), root.end()).find("SUBDIR~1\\INNER\\"), std::string::npos);
  EXPECT_EQ(std::string(root.begin(), root.end()).find("SOURCE~1"), std::string::npos);

  // Readers that know neither record pass over them: the archive tests
  // sound, and a self-extractor joined by hand extracts it flat.
  EXPECT_EQ(Tool({"test", "tree.tav"}).exit, 0);
  CatSelfExtractor(TAVO_SFX_PATH, dir_ / "copy.tav", bytes, dir_ / "catted");
  const ProcessResult r = RunProcess(dir_ / "catted", {}, dir_ / "run", "", true);
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out, "hello\nExpanding B.TXT Finished. \nExpanding C.SH Finished. \nExpanding ALPHA.TXT Finished. \n"
                   "Expanding KEEP Finished. \nExpanding ZETA.TXT Finished. \n");
}

// Inside a tree a link to a file is stored as the file it reaches; a link
// to a directory is not followed (it could hold the tree itself), and is
// named.
TEST_F(Shipping, ATreesLinksToFilesAreStoredAndToDirectoriesNamed) {
  Put(dir_ / "src" / "a.txt", "alpha", 0644);
  fs::create_symlink("a.txt", dir_ / "src" / "b.txt");
  fs::create_symlink(".", dir_ / "src" / "loop");
  fs::create_symlink("missing", dir_ / "src" / "dangling");
  const ProcessResult made = Tool({"create", "links.tav", "src"});
  EXPECT_EQ(made.exit, 3);
  EXPECT_EQ(made.err,
            "tavo: src/dangling: No such file or directory: left out\n"
            "tavo: src/loop: a link to a directory, not followed: left out\n");
  FlatJson json;
  ASSERT_TRUE(json.Parse(Tool({"list", "--json", "links.tav"}).out));
  EXPECT_EQ(json.values["archives.0.members.#"], "2");
  EXPECT_EQ(json.values["archives.0.members.1.name"], "B.TXT");
  EXPECT_EQ(json.values["archives.0.members.1.expanded"], "5");
}

TEST_F(Shipping, TheSameFilesGiveTheSameArchiveUnderSourceDateEpoch) {
  const fs::path src = dir_ / "src";
  Put(src / "a.txt", "alpha", 0644);
  Put(src / "sub" / "b.txt", "bravo", 0755);
  Put(src / "old.txt", "from 2001", 0644);
  constexpr std::time_t kEpoch = 1700000000;  // 2023-11-14
  auto touch = [](const fs::path& p, std::time_t when) {
    const utimbuf times{when, when};
    ASSERT_EQ(utime(p.c_str(), &times), 0);
  };
  touch(src / "old.txt", 1000000000);  // 2001-09-09, before the epoch: kept
  setenv("SOURCE_DATE_EPOCH", std::to_string(kEpoch).c_str(), 1);
  std::vector<Bytes> archives;
  for (const std::time_t later : {kEpoch + 1, kEpoch + 86400 * 400}) {
    touch(src / "a.txt", later);
    touch(src / "sub" / "b.txt", later + 77);
    const std::string name = "r" + std::to_string(archives.size()) + ".tav";
    ASSERT_EQ(Tool({"create", name, "src"}).exit, 0);
    archives.push_back(ReadFile(dir_ / name));
  }
  EXPECT_EQ(archives[0], archives[1]);
  FlatJson json;
  ASSERT_TRUE(json.Parse(Tool({"list", "--json", "r0.tav"}).out));
  std::tm local{};
  const std::time_t epoch = kEpoch, old = 1000000000;
  char date[16];
  localtime_r(&old, &local);
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  EXPECT_EQ(json.values["archives.0.members.1.date"], date);  // OLD.TXT
  localtime_r(&epoch, &local);
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  EXPECT_EQ(json.values["archives.0.members.0.date"], date);  // A.TXT
  EXPECT_EQ(json.values["archives.0.members.2.date"], date);  // B.TXT

  for (const char* bad : {"soon", "-1", "12x", " 5"}) {
    setenv("SOURCE_DATE_EPOCH", bad, 1);
    EXPECT_EQ(Tool({"create", "bad.tav", "src"}).exit, 64) << bad;
  }
  unsetenv("SOURCE_DATE_EPOCH");
}

// What tavo sfx stamps: nothing, where the archive uses no option (the
// program cat would make, byte for byte); the options its records call for;
// and the command, between the extractor and the archive.
TEST_F(Shipping, SfxStampsWhatTheArchiveUsesAndNothingWithDos) {
  const Bytes stub = ReadFile(TAVO_SFX_PATH);
  const std::size_t block = FindStubTag(stub);
  ASSERT_LT(block, stub.size());
  const Bytes plain = ArchiveWriter().Stored("A.TXT", "alpha").End().Comment(0, "hi").bytes();
  const Bytes withRecords = ScriptArchive([](ArchiveWriter&) {});
  ArchiveWriter treeWriter;
  treeWriter.Stored("A.TXT", "alpha").End().Record(kRecordDirectory, 1, ToBytes("DOCS\\"));
  const Bytes tree = treeWriter.bytes();
  struct Case {
    const char* what;
    Bytes archive;
    std::vector<std::string> options;
    std::uint8_t stamped;
    std::string command;
  };
  const Case cases[] = {
      {"no records", plain, {}, 0, ""},
      {"modes", withRecords, {}, stub_option::kModes, ""},
      {"modes, --dos", withRecords, {"--dos"}, 0, ""},
      {"directories", tree, {}, stub_option::kDirectories, ""},
      {"a command", plain, {"--run", "./GO"}, stub_option::kRun, "./GO"},
      {"in a temporary directory", withRecords, {"--temp", "--run", "sh x"},
       stub_option::kModes | stub_option::kRun | stub_option::kTemporary, "sh x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes made = ReadFile(Sfx(c.archive, c.options));
    Bytes expected = stub;
    expected[block + kStubOptionsOffset] = c.stamped;
    PutLe16(expected.data() + block + kStubCommandLengthOffset, static_cast<std::uint16_t>(c.command.size()));
    PutLe32(expected.data() + block + kStubArchiveStartOffset, static_cast<std::uint32_t>(stub.size() + c.command.size()));
    expected.insert(expected.end(), c.command.begin(), c.command.end());
    expected.insert(expected.end(), c.archive.begin(), c.archive.end());
    EXPECT_TRUE(made == expected);
    if (c.stamped == 0) {
      CatSelfExtractor(TAVO_SFX_PATH, dir_ / "copy.tav", c.archive, dir_ / "catted");
      EXPECT_TRUE(made == ReadFile(dir_ / "catted"));
    }
    // The tool finds the archive behind the command.
    EXPECT_EQ(Tool({"test", "app"}).exit, 0);
  }

  // What cannot be asked, or not of this extractor.
  Bytes unknowing = stub;
  unknowing[block + kStubUnderstoodOffset] = stub_option::kDirectories | stub_option::kModes;
  WriteFile(dir_ / "old-stub", unknowing);
  WriteFile(dir_ / "plain.tav", plain);
  WriteFile(dir_ / "modes.tav", withRecords);
  struct Refusal {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Refusal refusals[] = {
      {{"--dos", "--run", "x"}, 64, "--dos makes a self-extractor without options"},
      {{"--temp"}, 64, "--temp needs --run"},
      {{"--run", ""}, 64, "--run takes a command of 1 to 1000 characters of printable ASCII"},
      {{"--run", "caf\xC3\xA9"}, 64, "printable ASCII"},
      {{"--run", "a\tb"}, 64, "printable ASCII"},
      {{"--run", std::string(1001, 'x')}, 64, "printable ASCII"},
      {{"--stub", "old-stub", "--run", "x"}, 5, "old-stub: this extractor runs no command"},
  };
  for (const Refusal& r : refusals) {
    std::vector<std::string> args{"sfx", "plain.tav", "-o", "refused", "--stub", TAVO_SFX_PATH};
    args.insert(args.end(), r.args.begin(), r.args.end());
    const ProcessResult result = Tool(args);
    EXPECT_EQ(result.exit, r.status) << result.err;
    EXPECT_NE(result.err.find(r.message), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir_ / "refused"));
  }
  unknowing[block + kStubUnderstoodOffset] = 0;
  WriteFile(dir_ / "old-stub", unknowing);
  const ProcessResult old = Tool({"sfx", "modes.tav", "-o", "refused", "--stub", "old-stub"});
  EXPECT_EQ(old.exit, 5);
  EXPECT_NE(old.err.find("this extractor takes no options"), std::string::npos) << old.err;
  EXPECT_EQ(Tool({"sfx", "modes.tav", "-o", "dos", "--stub", "old-stub", "--dos"}).exit, 0);
}

}  // namespace
}  // namespace tavo::testing
