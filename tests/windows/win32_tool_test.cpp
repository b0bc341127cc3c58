// The built tavo.exe as a real Windows process: every command on archives
// and self-extractors it made itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/archive_writer.h"
#include "support/win_process.h"

namespace tavo::testing {
namespace {

class WinTool : public ::testing::Test {
 protected:
  WinResult Tavo(const std::vector<std::wstring>& args, const std::optional<std::string>& input = std::string()) {
    return RunProgram(BuiltProgram(L"tavo.exe"), args, scratch_.path(), input);
  }

  WinScratch scratch_;
};

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(WinTool, CreatesListsTestsPrintsExtractsAndMakesASelfExtractor) {
  Bytes text = ToBytes("line one\nline two\r\n");
  Bytes binary;
  for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<std::uint8_t>(i % 3 == 0 ? '\n' : i * 13));
  WriteWholeFile(scratch_ / L"A.TXT", text);
  WriteWholeFile(scratch_ / L"B.BIN", binary);

  WinResult r = Tavo({L"create", L"x.tav", L"A.TXT", L"B.BIN", L"--comment", L"for Windows"});
  ASSERT_EQ(r.exit, 0u) << r.out;
  r = Tavo({L"list", L"x.tav"});
  EXPECT_EQ(r.exit, 0u);
  EXPECT_TRUE(Holds(r.out, "for Windows")) << r.out;
  EXPECT_TRUE(Holds(r.out, "\nA.TXT ")) << r.out;
  EXPECT_TRUE(Holds(r.out, "\nB.BIN ")) << r.out;
  r = Tavo({L"list", L"--json", L"x.tav"});
  EXPECT_EQ(r.exit, 0u);
  EXPECT_TRUE(Holds(r.out, "\"name\":\"B.BIN\"")) << r.out;
  r = Tavo({L"test", L"x.tav"});
  EXPECT_EQ(r.exit, 0u) << r.out;
  // From a pipe: read once into a temporary file that goes with the run.
  const Bytes archive = ReadWholeFile(scratch_ / L"x.tav");
  r = Tavo({L"list", L"-"}, std::string(archive.begin(), archive.end()));
  EXPECT_EQ(r.exit, 0u) << r.out;
  EXPECT_TRUE(Holds(r.out, "\nB.BIN ")) << r.out;
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  for (const std::wstring& name : ListDirectory(temp)) EXPECT_NE(name.rfind(L"tavo-input-", 0), 0u) << Utf8(name);

  // cat writes the bytes as they are: no CR is added before a LF.
  r = Tavo({L"cat", L"x.tav", L"b.bin"});
  EXPECT_EQ(r.exit, 0u);
  EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), binary);

  r = Tavo({L"extract", L"x.tav", L"-d", L"out"});
  EXPECT_EQ(r.exit, 0u) << r.out;
  EXPECT_EQ(ReadWholeFile(scratch_ / L"out\\A.TXT"), text);
  EXPECT_EQ(ReadWholeFile(scratch_ / L"out\\B.BIN"), binary);

  // The extractor beside tavo.exe is the default stub.
  r = Tavo({L"sfx", L"x.tav", L"-o", L"app.exe"});
  ASSERT_EQ(r.exit, 0u) << r.out;
  r = Tavo({L"list", L"app.exe"});
  const std::size_t stub = ReadWholeFile(BuiltProgram(L"tavo-sfx.exe")).size();
  EXPECT_TRUE(Holds(r.out, "(tavo-sfx, at offset " + std::to_string(stub) + ")")) << r.out;
  MakeDirectory(scratch_ / L"run");
  r = RunProgram(scratch_ / L"app.exe", {}, scratch_ / L"run");
  EXPECT_EQ(r.exit, 0u);
  EXPECT_EQ(r.out, "for Windows\r\nExpanding A.TXT Finished. \r\nExpanding B.BIN Finished. \r\n");
  EXPECT_EQ(ReadWholeFile(scratch_ / L"run\\B.BIN"), binary);
}

TEST_F(WinTool, ExtractAsksKeepsAndReplacesAsTheExtractorDoes) {
  WriteWholeFile(scratch_ / L"x.tav", ArchiveWriter().Stored("\x81.TXT", "new").End().bytes());
  MakeDirectory(scratch_ / L"out");
  WriteWholeFile(scratch_ / L"out\\\u00FC.TXT", ToBytes("old"));
  ASSERT_TRUE(SetFileAttributesW((scratch_ / L"out\\\u00FC.TXT").c_str(), FILE_ATTRIBUTE_HIDDEN));

  WinResult r = Tavo({L"extract", L"x.tav", L"-d", L"out", L"--overwrite", L"never"});
  EXPECT_EQ(ReadWholeFile(scratch_ / L"out\\\u00FC.TXT"), ToBytes("old")) << r.out;
  r = Tavo({L"extract", L"x.tav", L"-d", L"out"}, "n");
  EXPECT_EQ(ReadWholeFile(scratch_ / L"out\\\u00FC.TXT"), ToBytes("old")) << r.out;
  r = Tavo({L"extract", L"x.tav", L"-d", L"out"}, "y");
  EXPECT_EQ(r.exit, 0u) << r.out;
  EXPECT_EQ(ReadWholeFile(scratch_ / L"out\\\u00FC.TXT"), ToBytes("new"));
  EXPECT_NE(GetFileAttributesW((scratch_ / L"out\\\u00FC.TXT").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(ListDirectory(scratch_ / L"out").size(), 1u) << "no staged file left";
}

TEST_F(WinTool, TheDefaultStubIsTheOneBesideTavoWhateverItsDirectoryIsCalled) {
  // tavo.exe in a directory named beyond the ANSI code page, and a stamped
  // extractor of the same name in the current directory that is not it.
  const std::wstring tools = scratch_ / L"tools \u4E2D\\";
  MakeDirectory(tools);
  for (const wchar_t* program : {L"tavo.exe", L"tavo-sfx.exe"}) {
    WriteWholeFile(tools + program, ReadWholeFile(BuiltProgram(program)));
  }
  const Bytes stub = ReadWholeFile(BuiltProgram(L"tavo-sfx.exe"));
  Bytes planted = stub;
  planted[planted.size() / 2] ^= 0xFF;
  WriteWholeFile(scratch_ / L"tavo-sfx.exe", planted);
  WriteWholeFile(scratch_ / L"x.tav", ArchiveWriter().Stored("A.TXT", "a").End().bytes());

  WinResult r = RunProgram(tools + L"tavo.exe", {L"sfx", L"x.tav", L"-o", L"app.exe"}, scratch_.path());
  ASSERT_EQ(r.exit, 0u) << r.out;
  const Bytes app = ReadWholeFile(scratch_ / L"app.exe");
  ASSERT_GT(app.size(), stub.size());
  EXPECT_TRUE(std::equal(stub.begin(), stub.end(), app.begin())) << "the stub beside tavo.exe";
}

// NUL is a character device, as a console is, but no terminal: output
// thrown away there is written, and empty input is no archive.
TEST_F(WinTool, NulTakesOutputAndIsNoTerminal) {
  WriteWholeFile(scratch_ / L"A.TXT", ToBytes("a"));
  ASSERT_EQ(Tavo({L"create", L"x.tav", L"A.TXT"}).exit, 0u);
  // Through cmd's redirections, as a user types them.
  for (const wchar_t* program : {L"tavo.exe", L"tavo-sfx.exe"}) {
    WriteWholeFile(scratch_ / program, ReadWholeFile(BuiltProgram(program)));
  }
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring cmd = std::wstring(system) + L"\\cmd.exe";
  struct Case {
    std::vector<std::wstring> args;
    DWORD exit;
    const char* out;
  };
  for (const Case& c : {Case{{L"/c", L"tavo.exe", L"create", L"-", L"A.TXT", L">", L"NUL"}, 0, ""},
                        Case{{L"/c", L"tavo.exe", L"sfx", L"x.tav", L"-o", L"-", L">", L"NUL"}, 0, ""},
                        Case{{L"/c", L"tavo.exe", L"list", L"-", L"<", L"NUL"}, 5, "tavo: -: no archive found\r\n"}}) {
    WinResult r = RunProgram(cmd, c.args, scratch_.path());
    EXPECT_EQ(r.exit, c.exit) << Utf8(c.args[3]) << ": " << r.out;
    EXPECT_EQ(r.out, c.out);
  }
  for (const std::vector<std::wstring>& args : {std::vector<std::wstring>{L"create", L"NUL", L"A.TXT"},
                                                std::vector<std::wstring>{L"sfx", L"x.tav", L"-o", L"nul"}}) {
    WinResult r = Tavo(args);
    EXPECT_EQ(r.exit, 0u) << Utf8(args[0]) << ": " << r.out;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(ListDirectory(scratch_.path()).size(), 4u) << "nothing written beside the inputs";
}

TEST_F(WinTool, OnAConsoleBinaryOutputIsRefusedAsStandardOutputOrByName) {
  if (ConsoleOutput() == nullptr) GTEST_SKIP() << "no console";
  WriteWholeFile(scratch_ / L"A.TXT", ToBytes("a"));
  for (const wchar_t* out : {L"-", L"CON"}) {
    HANDLE child = StartOnConsole(BuiltProgram(L"tavo.exe"), {L"create", out, L"A.TXT"}, scratch_.path());
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(WaitForSingleObject(child, 30000), WAIT_OBJECT_0);
    DWORD status = 0;
    GetExitCodeProcess(child, &status);
    CloseHandle(child);
    EXPECT_EQ(status, 7u) << Utf8(out);
  }
}

// The tool's text is UTF-8 in pipes and files; a console shows it as the
// characters it stands for, as the extractor's own text, whatever the
// console's code page.
TEST_F(WinTool, OnAConsoleNamesAndTheQuestionShowTheirCharacters) {
  HANDLE console = ConsoleOutput();
  if (console == nullptr) GTEST_SKIP() << "no console";
  WriteWholeFile(scratch_ / L"x.tav", ArchiveWriter().Stored("\x81" "BER.TXT", "new").End().bytes());
  WriteWholeFile(scratch_ / L"\u00FC" L"BER.TXT", ToBytes("old"));
  ASSERT_TRUE(TypeOnConsole(L"y"));
  for (int i = 0; i < 60; ++i) std::printf("\n");
  std::fflush(stdout);
  CONSOLE_SCREEN_BUFFER_INFO before;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &before));
  for (const std::vector<std::wstring>& args : {std::vector<std::wstring>{L"extract", L"x.tav"},
                                                std::vector<std::wstring>{L"extract", L"x.tav", L"-d", L"d"},
                                                std::vector<std::wstring>{L"test", L"x.tav"}}) {
    HANDLE child = StartOnConsole(BuiltProgram(L"tavo.exe"), args, scratch_.path());
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(WaitForSingleObject(child, 30000), WAIT_OBJECT_0);
    DWORD status = 1;
    GetExitCodeProcess(child, &status);
    CloseHandle(child);
    EXPECT_EQ(status, 0u) << Utf8(args[0]);
  }
  EXPECT_EQ(Screen(console, before.dwCursorPosition.Y, 5),
            L"\u00FC" L"BER.TXT exists.  Overwrite it? [y]es, [n]o, [A]ll, [N]one, [r]ename: y\n"
            L"extracted \u00FC" L"BER.TXT\n"
            L"extracted d\\\u00FC" L"BER.TXT\n"
            L"\u00FC" L"BER.TXT     OK\n"
            L"x.tav: 1 member tested, 0 failed\n");
  EXPECT_EQ(ReadWholeFile(scratch_ / L"\u00FC" L"BER.TXT"), ToBytes("new"));
}

TEST_F(WinTool, ExtractRefusesNamesWindowsWouldTurnIntoSomethingElseAsTheExtractorDoes) {
  ArchiveWriter archive;
  for (const char* name : {"NUL.TXT", "COM1.A", "CONIN$", "DOT."}) archive.Stored(name, "x");
  WriteWholeFile(scratch_ / L"x.tav", archive.Stored("OK.TXT", "ok").End().bytes());
  WinResult r = Tavo({L"extract", L"x.tav", L"-d", L"out"});
  EXPECT_EQ(r.exit, 1u) << r.out;
  for (const char* name : {"NUL.TXT", "COM1.A", "CONIN$", "DOT."}) {
    EXPECT_TRUE(Holds(r.out, std::string("x.tav: ") + name + ": not extracted: ")) << r.out;
  }
  EXPECT_EQ(ListDirectory(scratch_ / L"out"), std::vector<std::wstring>{L"OK.TXT"});
}

// cmd.exe hands wildcards over as typed: create expands its FILEs itself.
TEST_F(WinTool, CreateExpandsWildcardsInItsFilesAsWindowsProgramsDo) {
  for (const wchar_t* name : {L"A.TXT", L"b.txt", L"C.BIN", L"H.TXT"}) WriteWholeFile(scratch_ / name, ToBytes("x"));
  SetFileAttributesW((scratch_ / L"H.TXT").c_str(), FILE_ATTRIBUTE_HIDDEN);
  CreateDirectoryW((scratch_ / L"D.TXT").c_str(), nullptr);
  CreateDirectoryW((scratch_ / L"sub").c_str(), nullptr);
  WriteWholeFile(scratch_ / L"sub\\E.TXT", ToBytes("e"));

  WinResult r = Tavo({L"create", L"x.tav", L"*.TXT", L"sub\\*.t?t", L"*.NONE"});
  EXPECT_EQ(r.exit, 3u) << r.out;  // the one that matches nothing is left out
  EXPECT_TRUE(Holds(r.out, "*.NONE: ")) << r.out;
  r = Tavo({L"list", L"--json", L"x.tav"});
  EXPECT_EQ(r.exit, 0u) << r.out;
  std::vector<std::string> names;
  for (std::size_t at = 0; (at = r.out.find("\"name\":\"", at)) != std::string::npos;) {
    at += 8;
    names.push_back(r.out.substr(at, r.out.find('"', at) - at));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "B.TXT", "E.TXT"})) << r.out;
}

// Windows drops the dots and blanks that end a name, so the file a FILE
// with them opens is stored under the name it has, not one made of the dots.
TEST_F(WinTool, CreateStoresAFileNamedWithTrailingDotsOrBlanksUnderItsOwnName) {
  WriteWholeFile(scratch_ / L"A.TXT", ToBytes("a"));
  WriteWholeFile(scratch_ / L"README", ToBytes("r"));
  WinResult r = Tavo({L"create", L"x.tav", L"A.TXT.", L"README. .", L"A.TXT "});
  EXPECT_EQ(r.exit, 0u) << r.out;
  EXPECT_EQ(r.out, "tavo: A.TXT : stored as A~1.TXT\r\n");
  r = Tavo({L"extract", L"x.tav", L"-d", L"out"});
  EXPECT_EQ(r.exit, 0u) << r.out;
  EXPECT_EQ(ListDirectory(scratch_ / L"out"), (std::vector<std::wstring>{L"A.TXT", L"A~1.TXT", L"README"}));
  EXPECT_EQ(ReadWholeFile(scratch_ / L"out\\README"), ToBytes("r"));
}

// Sets a file's last-write time to `utc`.
bool SetLastWriteTime(const std::wstring& path, const SYSTEMTIME& utc) {
  FILETIME written{};
  if (!SystemTimeToFileTime(&utc, &written)) return false;
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool set = SetFileTime(file, nullptr, nullptr, &written) != 0;
  CloseHandle(file);
  return set;
}

// create stores a file's time as the extractor reads it back: local time in
// the system's zone, whatever TZ says (the C runtime would read TZ, in its
// own way, and the extractor does not). UTC+13 is no CI machine's zone.
TEST_F(WinTool, CreateAndExtractKeepAFilesTimeWhateverTzSays) {
  WriteWholeFile(scratch_ / L"A.TXT", ToBytes("dated"));
  const SYSTEMTIME stamp{2024, 7, 0, 15, 13, 45, 58, 0};
  ASSERT_TRUE(SetLastWriteTime(scratch_ / L"A.TXT", stamp));
  FILETIME written{};
  ASSERT_TRUE(SystemTimeToFileTime(&stamp, &written));

  ASSERT_TRUE(SetEnvironmentVariableW(L"TZ", L"XYZ-13"));
  WinResult created = Tavo({L"create", L"x.tav", L"A.TXT"});
  WinResult extracted = Tavo({L"extract", L"x.tav", L"-d", L"out"});
  SetEnvironmentVariableW(L"TZ", nullptr);
  ASSERT_EQ(created.exit, 0u) << created.out;
  ASSERT_EQ(extracted.exit, 0u) << extracted.out;
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW((scratch_ / L"out\\A.TXT").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, written.dwLowDateTime);
  EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, written.dwHighDateTime);

  SYSTEMTIME local{};
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &stamp, &local));
  char shown[32];
  std::snprintf(shown, sizeof shown, " %04u-%02u-%02u %02u:%02u:%02u ", local.wYear, local.wMonth, local.wDay,
                local.wHour, local.wMinute, local.wSecond);
  const WinResult listed = Tavo({L"list", L"x.tav"});
  EXPECT_TRUE(Holds(listed.out, shown)) << listed.out;
}

// An output file that replaces another keeps its attributes, read-only
// among them, as a replaced file keeps its permission bits on POSIX systems.
TEST_F(WinTool, AnOutputFileKeepsTheAttributesOfTheFileItReplaces) {
  WriteWholeFile(scratch_ / L"A.TXT", ToBytes("a"));
  for (DWORD attributes : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_READONLY},
                           DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}}) {
    SCOPED_TRACE(attributes);
    const std::wstring old = scratch_ / L"old.tav";
    SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_NORMAL);
    WriteWholeFile(old, ToBytes("old"));
    ASSERT_TRUE(SetFileAttributesW(old.c_str(), attributes));
    WinResult r = Tavo({L"create", L"old.tav", L"A.TXT"});
    EXPECT_EQ(r.exit, 0u) << r.out;
    const Bytes archive = ReadWholeFile(old);
    ASSERT_FALSE(archive.empty());
    EXPECT_EQ(archive[0], 0x1A);
    const DWORD now = GetFileAttributesW(old.c_str());
    EXPECT_EQ(now & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM), attributes);
    SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// The archive being written is never one of its own members: not named
// again among the FILEs (as `tavo create all.tav *` run twice does), in
// whatever spelling or through a hard link, and an input named as the
// ARCHIVE is not replaced by an archive of itself.
TEST_F(WinTool, CreateLeavesTheArchiveItWritesOutOfItself) {
  WriteWholeFile(scratch_ / L"A.TXT", ToBytes("alpha"));
  WriteWholeFile(scratch_ / L"B.TXT", ToBytes("bravo"));
  ASSERT_EQ(Tavo({L"create", L"all.tav", L"A.TXT"}).exit, 0u);
  ASSERT_TRUE(CreateHardLinkW((scratch_ / L"hard.tav").c_str(), (scratch_ / L"all.tav").c_str(), nullptr));
  const std::wstring full = scratch_ / L"all.tav";
  struct Case {
    std::vector<std::wstring> args;
    std::string left;     // the FILE left out
    std::string members;  // the members of all.tav afterwards
  } cases[] = {
      {{L"create", L"all.tav", L"A.TXT", L"all.tav", L"B.TXT"}, "all.tav", "A.TXT B.TXT"},
      {{L"create", L"all.tav", L"ALL.TAV", L"B.TXT"}, "ALL.TAV", "B.TXT"},
      {{L"create", L"all.tav", full, L"B.TXT"}, Utf8(full), "B.TXT"},
      {{L"create", L"all.tav", L"a*.tav", L"B.TXT"}, "all.tav", "B.TXT"},
      {{L"create", L"all.tav", L"hard.tav", L"B.TXT"}, "hard.tav", "B.TXT"},
      {{L"create", L"hard.tav", L".\\all.tav", L"A.TXT"}, ".\\all.tav", "A.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    WinResult r = Tavo(c.args);
    EXPECT_EQ(r.exit, 3u) << r.out;
    EXPECT_EQ(r.out, "tavo: " + c.left + ": is the archive being written: left out\r\n");
    r = Tavo({L"list", L"--json", L"all.tav"});
    std::string members;
    for (std::size_t at = 0; (at = r.out.find("\"name\":\"", at)) != std::string::npos;) {
      at += 8;
      if (!members.empty()) members += ' ';
      members.append(r.out, at, r.out.find('"', at) - at);
    }
    EXPECT_EQ(members, c.members) << r.out;
    DeleteFileW((scratch_ / L"hard.tav").c_str());
    ASSERT_EQ(Tavo({L"create", L"all.tav", L"A.TXT"}).exit, 0u);
    ASSERT_TRUE(CreateHardLinkW((scratch_ / L"hard.tav").c_str(), (scratch_ / L"all.tav").c_str(), nullptr));
  }

  // The only FILE is the ARCHIVE: it stays as it was.
  WinResult self = Tavo({L"create", L"A.TXT", L"A.TXT"});
  EXPECT_EQ(self.exit, 6u);
  EXPECT_EQ(self.out, "tavo: A.TXT: is the archive being written: left out\r\ntavo: A.TXT: nothing to store: not written\r\n");
  EXPECT_EQ(ReadWholeFile(scratch_ / L"A.TXT"), ToBytes("alpha"));
}

// A file dated past what a DOS date holds is stored with the last date
// there is, as on POSIX systems, not the time it was packed.
TEST_F(WinTool, CreateDatesAFileFromBeyond2107WithTheLastDosDate) {
  WriteWholeFile(scratch_ / L"LATE.TXT", ToBytes("late"));
  ASSERT_TRUE(SetLastWriteTime(scratch_ / L"LATE.TXT", {2200, 1, 0, 1, 0, 0, 0, 0}));
  WinResult r = Tavo({L"create", L"late.tav", L"LATE.TXT"});
  ASSERT_EQ(r.exit, 0u) << r.out;
  r = Tavo({L"list", L"late.tav"});
  EXPECT_TRUE(Holds(r.out, " 2107-12-31 23:59:58 ")) << r.out;
}

// tavo.exe takes its command line wide and reaches files through the wide
// API: names of any characters work, whatever the ANSI code page holds
// (the C runtime's narrow arguments would give a look-alike for each
// character the page lacks, an omega as O, and name another file).
TEST_F(WinTool, NamesOfAnyCharactersWorkInEveryCommand) {
  const std::wstring dir = scratch_ / L"\u03A9 dir \u4E2D\\";
  MakeDirectory(dir);
  WriteWholeFile(dir + L"caf\u00E9.txt", ToBytes("cafe"));
  WriteWholeFile(dir + L"\u03A9mega.txt", ToBytes("omega"));
  WriteWholeFile(scratch_ / L"Ox.tav", ToBytes("kept"));
  WinResult r = Tavo({L"create", L"\u03A9x.tav", dir + L"caf\u00E9.txt", dir + L"\u03A9mega.txt"});
  ASSERT_EQ(r.exit, 0u) << r.out;
  EXPECT_TRUE(Holds(r.out, "\u03A9mega.txt: stored as _MEGA.TXT")) << r.out;
  EXPECT_EQ(ReadWholeFile(scratch_ / L"Ox.tav"), ToBytes("kept")) << "the look-alike is another file";
  ASSERT_TRUE(IsFile(scratch_ / L"\u03A9x.tav"));

  // The directory itself, walked through the wide API.
  r = Tavo({L"create", L"tree.tav", dir});
  ASSERT_EQ(r.exit, 0u) << r.out;
  r = Tavo({L"list", L"tree.tav"});
  EXPECT_TRUE(Holds(r.out, "\\CAF_.TXT ")) << r.out;
  EXPECT_TRUE(Holds(r.out, "\\_MEGA.TXT ")) << r.out;

  r = Tavo({L"list", L"\u03A9x.tav"});
  EXPECT_EQ(r.exit, 0u) << r.out;
  EXPECT_TRUE(Holds(r.out, "Archive: \u03A9x.tav (plain")) << r.out;
  EXPECT_TRUE(Holds(r.out, "\r\nCAF_.TXT ")) << r.out;
  r = Tavo({L"test", L"\u03A9x.tav"});
  EXPECT_EQ(r.exit, 0u) << r.out;
  r = Tavo({L"extract", L"\u03A9x.tav", L"-d", L"d\u00E9 \u03A9"});
  EXPECT_EQ(r.exit, 0u) << r.out;
  EXPECT_TRUE(Holds(r.out, "extracted d\u00E9 \u03A9\\_MEGA.TXT\r\n")) << r.out;
  EXPECT_EQ(ReadWholeFile(scratch_ / L"d\u00E9 \u03A9\\_MEGA.TXT"), ToBytes("omega"));
  r = Tavo({L"sfx", L"\u03A9x.tav", L"-o", dir + L"\u03A9 app.exe"});
  ASSERT_EQ(r.exit, 0u) << r.out;
  MakeDirectory(scratch_ / L"run");
  r = RunProgram(dir + L"\u03A9 app.exe", {}, scratch_ / L"run");
  EXPECT_EQ(r.exit, 0u) << r.out;
  EXPECT_EQ(ReadWholeFile(scratch_ / L"run\\CAF_.TXT"), ToBytes("cafe"));

  // A pattern typed in characters beyond the ANSI code page: an omega is
  // a character of code page 437 (0xEA), so it names that member.
  WriteWholeFile(scratch_ / L"o.tav", ArchiveWriter().Stored("\xEA" "MEGA.TXT", "omega").End().bytes());
  r = Tavo({L"cat", L"o.tav", L"\u03A9*"});
  EXPECT_EQ(r.exit, 0u) << r.out;
  EXPECT_EQ(r.out, "omega");
}

// A comment and a pattern are the characters typed, stored or matched in
// code page 437.
TEST_F(WinTool, ACommentAndAPatternAreTheCharactersTyped) {
  WriteWholeFile(scratch_ / L"A.TXT", ToBytes("a"));
  WinResult r = Tavo({L"create", L"c.tav", L"A.TXT", L"--comment", L"Caf\u00E9 \u03A9"});
  ASSERT_EQ(r.exit, 0u) << r.out;
  const Bytes archive = ReadWholeFile(scratch_ / L"c.tav");
  const Bytes stored = ToBytes("Caf\x82 \xEA");
  EXPECT_TRUE(std::search(archive.begin(), archive.end(), stored.begin(), stored.end()) != archive.end());

  WriteWholeFile(scratch_ / L"u.tav", ArchiveWriter().Stored("\x9A" "BER.TXT", "ueber").End().bytes());
  r = Tavo({L"cat", L"u.tav", L"\u00DC*"});
  EXPECT_EQ(r.exit, 0u) << r.out;
  EXPECT_EQ(r.out, "ueber");
}

// A wildcard stands for the names that match it, as the system keeps them:
// one of characters beyond the ANSI code page is that file, never a
// look-alike (an omega taken for O).
TEST_F(WinTool, AWildcardMatchesNamesOfAnyCharacters) {
  WriteWholeFile(scratch_ / L"\u03A9.TXT", ToBytes("omega"));
  WriteWholeFile(scratch_ / L"O.TXT", ToBytes("other"));
  MakeDirectory(scratch_ / L"sub");
  WriteWholeFile(scratch_ / L"sub\\\u03A9.TXT", ToBytes("omega in sub"));

  WinResult r = Tavo({L"create", L"x.tav", L"*.TXT"});
  EXPECT_EQ(r.exit, 0u) << r.out;
  EXPECT_EQ(r.out, "tavo: \u03A9.TXT: stored as _.TXT\r\n");
  r = Tavo({L"extract", L"x.tav", L"-d", L"out"});
  EXPECT_EQ(r.exit, 0u) << r.out;
  EXPECT_EQ(ListDirectory(scratch_ / L"out").size(), 2u);
  EXPECT_EQ(ReadWholeFile(scratch_ / L"out\\O.TXT"), ToBytes("other"));
  EXPECT_EQ(ReadWholeFile(scratch_ / L"out\\_.TXT"), ToBytes("omega"));

  r = Tavo({L"create", L"y.tav", L"sub/*.TXT"});
  EXPECT_EQ(r.exit, 0u) << r.out;
  EXPECT_EQ(r.out, "tavo: sub\\\u03A9.TXT: stored as _.TXT\r\n");
  r = Tavo({L"cat", L"y.tav", L"_.TXT"});
  EXPECT_EQ(r.out, "omega in sub");
}

// Host paths are shown as the characters they are, in UTF-8, in messages
// and JSON.
TEST_F(WinTool, HostPathsAreShownAsTheirCharacters) {
  WriteWholeFile(scratch_ / L"\u00E9.tav", ArchiveWriter().Stored("A.TXT", "a").End().bytes());
  WinResult r = Tavo({L"list", L"--json", L"\u00E9.tav"});
  EXPECT_EQ(r.exit, 0u) << r.out;
  EXPECT_TRUE(Holds(r.out, "\"file\":\"\u00E9.tav\"")) << r.out;
  r = Tavo({L"list", L"\u00E9.tav"});
  EXPECT_TRUE(Holds(r.out, "Archive: \u00E9.tav (")) << r.out;
  r = Tavo({L"extract", L"\u00E9.tav", L"-d", L"d\u00E9"});
  EXPECT_EQ(r.exit, 0u) << r.out;
  EXPECT_TRUE(Holds(r.out, "extracted d\u00E9\\A.TXT")) << r.out;
  EXPECT_EQ(ReadWholeFile(scratch_ / L"d\u00E9\\A.TXT"), ToBytes("a"));
  r = Tavo({L"list", L"n\u00E9.tav"});
  EXPECT_TRUE(Holds(r.out, "tavo: n\u00E9.tav: ")) << r.out;
}

// Every line tavo.exe writes ends in CR LF, on standard output and standard
// error alike, also where both go to one file; member data goes out as its
// bytes.
TEST_F(WinTool, EveryLineOfTextEndsInCrLfOnBothStreams) {
  WriteWholeFile(scratch_ / L"x.tav",
                 ArchiveWriter().Stored("A.TXT", "a\nb\n").Raw("junk").Stored("B.TXT", "b").End()
                     .Comment(0, "one\r\ntwo").bytes());
  for (const std::vector<std::wstring>& args :
       {std::vector<std::wstring>{L"list", L"x.tav", L"missing.tav"}, {L"test", L"x.tav"},
        {L"extract", L"x.tav", L"-d", L"sub/out"}, {L"list", L"--json", L"x.tav"}, {L"help"},
        {L"list", L"--no-such-option"}}) {
    const WinResult r = Tavo(args);
    SCOPED_TRACE(Utf8(args[0]) + " " + std::to_string(args.size()));
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    for (std::size_t at = r.out.find('\n'); at != std::string::npos; at = r.out.find('\n', at + 1)) {
      ASSERT_TRUE(at > 0 && r.out[at - 1] == '\r') << "a bare LF at " << at << " in " << r.out;
    }
    EXPECT_EQ(r.out.find("\r\r"), std::string::npos) << r.out;
  }
  WriteWholeFile(scratch_ / L"y.tav", ArchiveWriter().Stored("A.TXT", "a\nb\n").End().bytes());
  const WinResult cat = Tavo({L"cat", L"y.tav", L"A.TXT"});
  EXPECT_EQ(cat.out, "a\nb\n");
}

// The path shown for a member is the one it was written to: no slash after
// a backslash, nor after a drive alone, where it would name the root.
TEST_F(WinTool, ExtractShowsEachMembersPathAsWritten) {
  WriteWholeFile(scratch_ / L"x.tav", ArchiveWriter().Stored("A.TXT", "a").End().bytes());
  const std::wstring drive = scratch_.path().substr(0, 2);  // the current directory's drive
  ASSERT_EQ(drive[1], L':');
  struct Case {
    std::wstring dir;
    std::string shown;
    std::string json;
    std::wstring written;
  };
  // One kind of separator, the system's, also where a slash was typed.
  for (const Case& c : {Case{L"out\\", "out\\A.TXT", "out\\\\A.TXT", L"out\\A.TXT"},
                        Case{L"d", "d\\A.TXT", "d\\\\A.TXT", L"d\\A.TXT"},
                        Case{L"e/sub", "e\\sub\\A.TXT", "e\\\\sub\\\\A.TXT", L"e\\sub\\A.TXT"},
                        Case{L"f\\sub/", "f\\sub\\A.TXT", "f\\\\sub\\\\A.TXT", L"f\\sub\\A.TXT"},
                        Case{drive, Utf8(drive) + "A.TXT", Utf8(drive) + "A.TXT", L"A.TXT"}}) {
    WinResult r = Tavo({L"extract", L"x.tav", L"-d", c.dir, L"--json"});
    EXPECT_EQ(r.exit, 0u) << r.out;
    EXPECT_TRUE(Holds(r.out, "\"path\":\"" + c.json + "\"")) << r.out;
    r = Tavo({L"extract", L"x.tav", L"-d", c.dir, L"-o"});
    EXPECT_EQ(r.out, "extracted " + c.shown + "\r\n");
    EXPECT_EQ(ReadWholeFile(scratch_ / c.written), ToBytes("a")) << Utf8(c.written);
  }
}

TEST_F(WinTool, ADamagedMemberFailsTheTestAndLeavesNoFile) {
  MemberSpec bad;
  bad.name = "BAD.TXT";
  bad.packed = ToBytes("data");
  bad.expanded = bad.packed;
  bad.crc = 0;
  WriteWholeFile(scratch_ / L"x.tav", ArchiveWriter().Member(bad).End().bytes());
  WinResult r = Tavo({L"test", L"x.tav"});
  EXPECT_EQ(r.exit, 1u);
  EXPECT_TRUE(Holds(r.out, "BAD.TXT      FAILED")) << r.out;
  r = Tavo({L"extract", L"x.tav", L"-d", L"out"});
  EXPECT_EQ(r.exit, 1u);
  EXPECT_TRUE(ListDirectory(scratch_ / L"out").empty());
  r = Tavo({L"cat", L"x.tav", L"BAD.TXT"});
  EXPECT_EQ(r.exit, 1u);
  EXPECT_FALSE(Holds(r.out, "data"));
}

// A tree packed on Windows keeps its directories (no modes: Windows has none
// to record), and its self-extractor is stamped for them; a mode record made
// elsewhere is passed over; a command after extraction is refused, since
// the Windows extractor runs none.
TEST_F(WinTool, ATreeBecomesASelfExtractorAndACommandIsRefused) {
  MakeDirectory(scratch_ / L"src");
  MakeDirectory(scratch_ / L"src\\docs");
  WriteWholeFile(scratch_ / L"src\\README.TXT", ToBytes("read me"));
  WriteWholeFile(scratch_ / L"src\\docs\\GUIDE.TXT", ToBytes("guide"));
  WinResult r = Tavo({L"create", L"tree.tav", L"src"});
  ASSERT_EQ(r.exit, 0u) << r.out;
  const Bytes tree = ReadWholeFile(scratch_ / L"tree.tav");
  const std::string bytes(tree.begin(), tree.end());
  EXPECT_TRUE(Holds(bytes, std::string("\xFE\x02\x02\x00\x09\x00\x00\x00SRC\\DOCS\\", 17))) << "type-2 record";
  EXPECT_FALSE(Holds(bytes, "\xFE\xC8")) << "no mode records";
  r = Tavo({L"sfx", L"tree.tav", L"-o", L"app.exe"});
  ASSERT_EQ(r.exit, 0u) << r.out;
  MakeDirectory(scratch_ / L"run");
  r = RunProgram(scratch_ / L"app.exe", {}, scratch_ / L"run");
  EXPECT_EQ(r.exit, 0u) << r.out;
  EXPECT_TRUE(Holds(r.out, "Expanding README.TXT Finished. \r\nExpanding GUIDE.TXT Finished. \r\n")) << r.out;

  r = Tavo({L"sfx", L"tree.tav", L"-o", L"setup.exe", L"--run", L"setup.cmd"});
  EXPECT_EQ(r.exit, 5u) << r.out;
  EXPECT_TRUE(Holds(r.out, "this extractor runs no command")) << r.out;

  ArchiveWriter moded;
  moded.Stored("RUN.SH", "#!/bin/sh").End().Record(0xC8, 1, Bytes{0xED, 0x01});
  WriteWholeFile(scratch_ / L"moded.tav", moded.bytes());
  r = Tavo({L"sfx", L"moded.tav", L"-o", L"moded.exe"});
  ASSERT_EQ(r.exit, 0u) << r.out;
  MakeDirectory(scratch_ / L"run2");
  r = RunProgram(scratch_ / L"moded.exe", {}, scratch_ / L"run2");
  EXPECT_EQ(r.exit, 0u) << r.out;
  EXPECT_EQ(ReadWholeFile(scratch_ / L"run2\\RUN.SH"), ToBytes("#!/bin/sh"));
}

}  // namespace
}  // namespace tavo::testing
