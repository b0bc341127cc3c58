// The Win32 service layer on its own: console and pipe output, keys, path
// forms, device names, staged files and their attributes, file times, and
// the control handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/win32_dos.h"
#include "support/win_process.h"

namespace tavo::testing {
namespace {

void Print(Dos& dos, const std::string& bytes) {
  for (char c : bytes) dos.WriteChar(static_cast<std::uint8_t>(c));
}

// --- Names and paths. ---------------------------------------------------------

TEST(Win32Names, DevicesAndNamesWindowsWouldChangeAreUnsafe) {
  Win32Dos dos(nullptr, nullptr);
  for (const char* name : {"CON", "con", "PRN", "AUX", "NUL", "nul.txt", "COM1", "com9.log", "LPT1", "LPT9.TXT",
                           "CON.TAR.GZ", "CON .TXT", "CONIN$", "conout$", "COM\xFD", "A.", "A ", "README.TXT.",
                           "..."}) {
    EXPECT_TRUE(dos.NameIsUnsafeOnHost(name)) << name;
  }
  for (const char* name : {"CONFIG.SYS", "CONS", "COM", "COM0", "COM10", "LPT", "LPT0.TXT", "NULL", "AUXI.TXT",
                           "A.TXT", ".PROFILE", "A B", "\x81" "BER.TXT", "PRN1"}) {
    EXPECT_FALSE(dos.NameIsUnsafeOnHost(name)) << name;
  }
}

TEST(Win32Paths, LongFormsOfDrivesAndShares) {
  wchar_t out[64];
  struct Case {
    const wchar_t* full;
    const wchar_t* expected;
  };
  for (const Case& c : {Case{L"C:\\dir\\A.TXT", L"\\\\?\\C:\\dir\\A.TXT"},
                        Case{L"\\\\server\\share\\dir\\A.TXT", L"\\\\?\\UNC\\server\\share\\dir\\A.TXT"},
                        Case{L"\\\\?\\C:\\x", L"\\\\?\\C:\\x"}}) {
    ASSERT_NE(LongPathForm(c.full, out), 0u);
    EXPECT_EQ(std::wstring(out), c.expected);
  }
  EXPECT_EQ(LongPathForm(L"C:\\a-path-longer-than-the-room-for-it\\0123456789012345678901234", out), 0u);
}

TEST(Win32Paths, MemberNamesBecomeTheirCodePage437Characters) {
  wchar_t out[300];
  // The destination is UTF-8 as typed; the name after the last `\` is code
  // page 437, so 0x81 is u with diaeresis and a control byte its glyph.
  ASSERT_NE(WidePath("D\xC3\xBC" "R\\\x81" "BER\x01.TXT", false, out), 0u);
  EXPECT_EQ(std::wstring(out), L"D\u00FCR\\\u00FCBER\u263A.TXT");
  ASSERT_NE(WidePath("C:\x84.TXT", false, out), 0u);
  EXPECT_EQ(std::wstring(out), L"C:\u00E4.TXT");
  // A host path is UTF-8 all through.
  ASSERT_NE(WidePath("D\xC3\xBC" "R\\\xC3\xBC.TXT", true, out), 0u);
  EXPECT_EQ(std::wstring(out), L"D\u00FCR\\\u00FC.TXT");
}

// The plain API takes paths of up to MAX_PATH - 1 units. An output path
// short enough for it may still have a staged file beside it that is not
// (a name of one letter, `.tavo-` and eight more): the long form is chosen
// for both.
TEST(Win32Paths, TheStagedFileBesideAnOutputPathFitsThePlainApiOrTakesTheLongForm) {
  static wchar_t out[32768];
  for (std::size_t directory = 230; directory <= 262; ++directory) {
    std::string path = "C:\\";
    while (path.size() < directory) path += path.size() + 1 == directory || (path.size() % 40) == 39 ? '\\' : 'd';
    ASSERT_EQ(path.size(), directory);
    for (const char* name : {"A", "AB", "A.TXT", "ABCDEFGH.TXT"}) {
      ASSERT_NE(WidePath((path + name).c_str(), false, out), 0u) << directory << " " << name;
      if (std::wcsncmp(out, L"\\\\?\\", 4) == 0) continue;
      EXPECT_LT(directory + 14, static_cast<std::size_t>(MAX_PATH)) << "plain form for a directory of " << directory
                                                                  << " units and " << name;
    }
  }
}

// --- Console and pipe output, keys. ------------------------------------------

class PipeEnds {
 public:
  PipeEnds() { EXPECT_TRUE(CreatePipe(&read_, &write_, nullptr, 1 << 16)); }
  ~PipeEnds() {
    CloseWrite();
    CloseHandle(read_);
  }
  HANDLE read() const { return read_; }
  HANDLE write() const { return write_; }
  void CloseWrite() {
    if (write_ != nullptr) CloseHandle(write_);
    write_ = nullptr;
  }
  std::string Drain() {
    CloseWrite();
    std::string out;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    return out;
  }

 private:
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

TEST(Win32Output, APipeGetsUtf8WithDosLineBreaksAndNoBar) {
  PipeEnds pipe;
  {
    Win32Dos dos(nullptr, pipe.write());
    EXPECT_FALSE(dos.ConsoleShowsProgress());
    Print(dos, "Caf\x82 \x1B[2J\r\nbar \xB0\xDB\b\t|\x01\x7F\r\n");
  }
  EXPECT_EQ(pipe.Drain(), "Caf\u00E9 \u2190[2J\r\nbar \u2591\u2588\b\t|\u263A\u2302\r\n");
}

TEST(Win32Keys, FromAPipeEachByteIsAKeyAndTheEndAnswersNo) {
  PipeEnds keys, echo;
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(keys.write(), "xY\x81", 3, &written, nullptr));
  keys.CloseWrite();
  {
    Win32Dos dos(keys.read(), echo.write());
    EXPECT_EQ(dos.ReadKeyEcho(), 'x');
    EXPECT_EQ(dos.ReadKeyEcho(), 'Y');
    EXPECT_EQ(dos.ReadKeyEcho(), 0x81);
    EXPECT_EQ(dos.ReadKeyEcho(), -1);
    EXPECT_EQ(dos.ReadKeyEcho(), -1);
  }
  EXPECT_EQ(echo.Drain(), "xY\u00FC");
  Win32Dos none(nullptr, nullptr);
  EXPECT_EQ(none.ReadKeyEcho(), -1);
}

TEST(Win32Keys, OnlyAConsoleMadeForTheProgramAloneWaitsForAKeyAtTheEnd) {
  struct Case {
    unsigned long processes;
    bool keys, text, waits;
  };
  for (const Case& c : {Case{1, true, true, true},     // started from Explorer
                        Case{2, true, true, false},    // from cmd.exe, which shares its console
                        Case{3, true, true, false},    // from a batch file in cmd.exe
                        Case{0, false, false, false},  // no console at all
                        Case{1, false, true, false},   // keys from a file or a pipe
                        Case{1, true, false, false},   // text to a file or a pipe
                        Case{2, false, false, false}}) {
    EXPECT_EQ(EndsWithKeyPress(c.processes, c.keys, c.text), c.waits)
        << c.processes << " processes, keys " << c.keys << ", text " << c.text;
  }
  // Pipes for both, on a console or not: never.
  PipeEnds keys, text;
  Win32Dos piped(keys.read(), text.write());
  EXPECT_FALSE(piped.AloneOnConsole());
  piped.WaitForKey();  // returns at once
  Win32Dos none(nullptr, nullptr);
  EXPECT_FALSE(none.AloneOnConsole());
}

// Text on the row `row` of a screen buffer, `count` cells from the left.
std::wstring ScreenRow(HANDLE screen, SHORT row, DWORD count) {
  std::wstring cells(count, L'\0');
  DWORD read = 0;
  EXPECT_TRUE(ReadConsoleOutputCharacterW(screen, cells.data(), count, COORD{0, row}, &read));
  cells.resize(read);
  return cells;
}

TEST(Win32Console, TextIsWrittenAsCodePage437CharactersAndTheBarMovesInPlace) {
  if (ConsoleOutput() == nullptr) GTEST_SKIP() << "no console";
  HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE);
  {
    Win32Dos dos(nullptr, screen);
    EXPECT_TRUE(dos.ConsoleShowsProgress());
    // As the block pump draws it: an empty bar, backspaces over it, two
    // cells filled, then the last and back over the bar for the closing
    // text.
    Print(dos, "Expanding \x81" "BER.TXT \xB0\xB0\xB0\b\b\b\xDB\xDB");
    EXPECT_EQ(ScreenRow(screen, 0, 22), L"Expanding \u00FCBER.TXT \u2588\u2588\u2591");
    Print(dos, "\xDB\b\b\bFinished. \r\n\x1B[2J\x07");
  }
  EXPECT_EQ(ScreenRow(screen, 0, 29), L"Expanding \u00FCBER.TXT Finished. ");
  EXPECT_EQ(ScreenRow(screen, 1, 5), L"\u2190[2J\u2022");
  CloseHandle(screen);
}

TEST(Win32Console, OneKeyIsReadWithoutEnterAndEchoed) {
  if (ConsoleOutput() == nullptr) GTEST_SKIP() << "no console";
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(input, INVALID_HANDLE_VALUE);
  HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE);
  DWORD before = 0;
  ASSERT_TRUE(GetConsoleMode(input, &before));
  FlushConsoleInputBuffer(input);
  INPUT_RECORD keys[4] = {};
  const wchar_t typed[2] = {L'q', L'y'};
  for (int i = 0; i < 4; ++i) {
    keys[i].EventType = KEY_EVENT;
    keys[i].Event.KeyEvent.bKeyDown = i % 2 == 0;
    keys[i].Event.KeyEvent.wRepeatCount = 1;
    keys[i].Event.KeyEvent.uChar.UnicodeChar = typed[i / 2];
  }
  DWORD written = 0;
  ASSERT_TRUE(WriteConsoleInputW(input, keys, 4, &written));
  {
    Win32Dos dos(input, screen);
    Print(dos, "A.TXT exists.  Overwrite it? [Y/N]:");
    EXPECT_EQ(dos.ReadKeyEcho(), 'q');
    EXPECT_EQ(dos.ReadKeyEcho(), 'y');
  }
  EXPECT_EQ(ScreenRow(screen, 0, 37), L"A.TXT exists.  Overwrite it? [Y/N]:qy");
  DWORD after = 0;
  ASSERT_TRUE(GetConsoleMode(input, &after));
  EXPECT_EQ(after, before) << "the input mode is put back";
  CloseHandle(screen);
  CloseHandle(input);
}

// --- Files. --------------------------------------------------------------------

class Win32Files : public ::testing::Test {
 protected:
  void TearDown() override {
    if (here_ != kNoHandle) dos_.Close(here_);
  }
  // The DOS path of `name` in the scratch directory: UTF-8 up to the name.
  std::string Dos(const std::string& name) const { return Utf8(scratch_.path()) + name; }
  std::wstring Path(const std::wstring& name) const { return scratch_ / name; }
  // The scratch directory as the output calls take it, opened once.
  Handle Here() {
    if (here_ == kNoHandle) here_ = dos_.OpenDestination(Dos("").c_str()).handle;
    EXPECT_NE(here_, kNoHandle);
    return here_;
  }

  void WriteStaged(Handle directory, const std::string& name, const std::string& text, bool publish = true) {
    HandleResult r = dos_.CreateStaged(directory, name.c_str());
    ASSERT_NE(r.handle, kNoHandle) << r.error;
    CountResult w = dos_.Write(r.handle, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_EQ(w.count, text.size());
    if (publish) {
      EXPECT_EQ(dos_.Publish(r.handle), 0);
    } else {
      dos_.Discard(r.handle);
    }
  }

  WinScratch scratch_;
  Win32Dos dos_{nullptr, nullptr};
  Handle here_ = kNoHandle;
};

TEST_F(Win32Files, AReplacedFileKeepsItsAttributesAndOnlyThePublishedOneIsSeen) {
  WriteWholeFile(Path(L"A.TXT"), ToBytes("old"));
  ASSERT_TRUE(SetFileAttributesW(Path(L"A.TXT").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_TRUE(dos_.FileExists(Here(), "A.TXT"));

  HandleResult r = dos_.CreateStaged(Here(), "A.TXT");
  ASSERT_NE(r.handle, kNoHandle);
  const std::uint8_t text[] = {'n', 'e', 'w'};
  EXPECT_EQ(dos_.Write(r.handle, text).count, 3);
  EXPECT_EQ(ReadWholeFile(Path(L"A.TXT")), ToBytes("old")) << "nothing replaced before Publish";
  ASSERT_EQ(ListDirectory(scratch_.path()).size(), 2u);
  EXPECT_EQ(dos_.Publish(r.handle), 0);

  EXPECT_EQ(ReadWholeFile(Path(L"A.TXT")), ToBytes("new"));
  const DWORD attributes = GetFileAttributesW(Path(L"A.TXT").c_str());
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(ListDirectory(scratch_.path()), std::vector<std::wstring>{L"A.TXT"});

  // A new file is a plain one, not hidden like its staged file.
  WriteStaged(Here(), "B.TXT", "b");
  EXPECT_EQ(GetFileAttributesW(Path(L"B.TXT").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// A name that was free when its member began was asked about by no one: a
// file made there meanwhile is kept, and the publish fails as a create
// would. A name that was taken (and so asked about) is still replaced.
TEST_F(Win32Files, AFileThatAppearsWhileTheMemberExpandsIsNeverReplaced) {
  HandleResult r = dos_.CreateStaged(Here(), "NEW.TXT");
  ASSERT_NE(r.handle, kNoHandle);
  const std::uint8_t text[] = {'n', 'e', 'w'};
  EXPECT_EQ(dos_.Write(r.handle, text).count, 3);
  WriteWholeFile(Path(L"NEW.TXT"), ToBytes("theirs"));
  EXPECT_EQ(dos_.Publish(r.handle), dos_error::kAccessDenied);
  EXPECT_EQ(ReadWholeFile(Path(L"NEW.TXT")), ToBytes("theirs"));
  EXPECT_EQ(ListDirectory(scratch_.path()), std::vector<std::wstring>{L"NEW.TXT"});

  r = dos_.CreateStaged(Here(), "NEW.TXT");
  ASSERT_NE(r.handle, kNoHandle);
  EXPECT_EQ(dos_.Write(r.handle, text).count, 3);
  WriteWholeFile(Path(L"NEW.TXT"), ToBytes("changed meanwhile"));
  EXPECT_EQ(dos_.Publish(r.handle), 0);
  EXPECT_EQ(ReadWholeFile(Path(L"NEW.TXT")), ToBytes("new"));
}

// The program opens its own file twice: a file renamed onto its name in
// between is refused rather than read as if it were the program.
TEST_F(Win32Files, APathOpenedAgainReachesTheSameFileOrNone) {
  WriteWholeFile(Path(L"APP.EXE"), ToBytes("mine"));
  WriteWholeFile(Path(L"OTHER.EXE"), ToBytes("other"));
  HandleResult first = dos_.Open(Dos("APP.EXE").c_str());
  ASSERT_NE(first.handle, kNoHandle);
  dos_.Close(first.handle);
  HandleResult again = dos_.Open(Dos("APP.EXE").c_str());
  ASSERT_NE(again.handle, kNoHandle);
  dos_.Close(again.handle);
  ASSERT_TRUE(MoveFileExW(Path(L"OTHER.EXE").c_str(), Path(L"APP.EXE").c_str(), MOVEFILE_REPLACE_EXISTING));
  const HandleResult replaced = dos_.Open(Dos("APP.EXE").c_str());
  EXPECT_EQ(replaced.handle, kNoHandle);
  EXPECT_EQ(replaced.error, dos_error::kFileNotFound);
}

// A read-only file is never replaced, also when it was made so while the
// member expanded (wine renames over one where Windows refuses).
TEST_F(Win32Files, AFileMadeReadOnlyWhileTheMemberExpandsIsNotReplaced) {
  WriteWholeFile(Path(L"A.TXT"), ToBytes("old"));
  HandleResult r = dos_.CreateStaged(Here(), "A.TXT");
  ASSERT_NE(r.handle, kNoHandle);
  const std::uint8_t text[] = {'n', 'e', 'w'};
  EXPECT_EQ(dos_.Write(r.handle, text).count, 3);
  ASSERT_TRUE(SetFileAttributesW(Path(L"A.TXT").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(dos_.Publish(r.handle), dos_error::kAccessDenied);
  EXPECT_EQ(ReadWholeFile(Path(L"A.TXT")), ToBytes("old"));
  EXPECT_NE(GetFileAttributesW(Path(L"A.TXT").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(ListDirectory(scratch_.path()), std::vector<std::wstring>{L"A.TXT"});
}

TEST_F(Win32Files, ADiscardedFileLeavesTheEarlierOneAsItWas) {
  WriteWholeFile(Path(L"A.TXT"), ToBytes("old"));
  WriteStaged(Here(), "A.TXT", "new", /*publish=*/false);
  EXPECT_EQ(ReadWholeFile(Path(L"A.TXT")), ToBytes("old"));
  EXPECT_EQ(ListDirectory(scratch_.path()), std::vector<std::wstring>{L"A.TXT"});
  // Closing a staged handle discards it too.
  HandleResult r = dos_.CreateStaged(Here(), "B.TXT");
  ASSERT_NE(r.handle, kNoHandle);
  dos_.Close(r.handle);
  EXPECT_EQ(ListDirectory(scratch_.path()), std::vector<std::wstring>{L"A.TXT"});
}

TEST_F(Win32Files, CreatesFailAsADosCreateWould) {
  WriteWholeFile(Path(L"RO.TXT"), ToBytes("keep"));
  ASSERT_TRUE(SetFileAttributesW(Path(L"RO.TXT").c_str(), FILE_ATTRIBUTE_READONLY));
  MakeDirectory(Path(L"DIR"));
  struct Case {
    std::string name;
    std::uint16_t error;
  };
  for (const Case& c : {Case{"RO.TXT", dos_error::kAccessDenied}, Case{"DIR", dos_error::kAccessDenied},
                        Case{"CON", dos_error::kAccessDenied}, Case{"AUX.TXT", dos_error::kAccessDenied},
                        Case{"A.", dos_error::kAccessDenied}}) {
    HandleResult r = dos_.CreateStaged(Here(), c.name.c_str());
    EXPECT_EQ(r.handle, kNoHandle) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
  }
  // A destination that is missing, or a file, is no directory to create
  // anything in.
  for (const char* prefix : {"MISSING\\", "RO.TXT\\"}) {
    HandleResult r = dos_.OpenDestination(Dos(prefix).c_str());
    EXPECT_EQ(r.handle, kNoHandle) << prefix;
    EXPECT_EQ(r.error, dos_error::kPathNotFound) << prefix;
  }
  EXPECT_EQ(ReadWholeFile(Path(L"RO.TXT")), ToBytes("keep"));
  EXPECT_FALSE(dos_.FileExists(Here(), "DIR"));
  EXPECT_FALSE(dos_.FileExists(Here(), "NUL"));
  EXPECT_FALSE(dos_.FileExists(Here(), "NOTHERE"));
  EXPECT_TRUE(dos_.FileExists(Here(), "RO.TXT"));
}

TEST_F(Win32Files, PathsLongerThanThePlainApiTakesWork) {
  std::wstring deep = scratch_.path();
  std::string dosDeep = Utf8(deep);
  while (deep.size() < 400) {
    deep += L"a-directory-name-of-some-length\\";
    dosDeep += "a-directory-name-of-some-length\\";
    MakeDirectory(deep);
  }
  const HandleResult there = dos_.OpenDestination(dosDeep.c_str());
  ASSERT_NE(there.handle, kNoHandle) << there.error;
  WriteStaged(there.handle, "\x81.TXT", "deep");
  EXPECT_EQ(ReadWholeFile(deep + L"\u00FC.TXT"), ToBytes("deep"));
  EXPECT_TRUE(dos_.FileExists(there.handle, "\x81.TXT"));
  dos_.Close(there.handle);
  HandleResult r = dos_.Open((dosDeep + "\xC3\xBC.TXT").c_str());  // a host path: UTF-8
  ASSERT_NE(r.handle, kNoHandle) << r.error;
  std::uint8_t buffer[16];
  EXPECT_EQ(dos_.Read(r.handle, buffer).count, 4);
  dos_.Close(r.handle);
}

// The local reading of the time set on a file is the header's, each field
// out of range carried into the next as a calendar counts on, never the
// time of extraction.
TEST_F(Win32Files, TheHeadersDateAndTimeAreLocalTime) {
  struct Case {
    int year, month, day, hour, minute, second;     // as stored
    WORD wYear, wMonth, wDay, wHour, wMinute, wSecond;  // the local reading of the file's time
  } cases[] = {
      {2003, 7, 5, 6, 7, 8, 2003, 7, 5, 6, 7, 8},  // in summer time where the zone has one
      {2107, 12, 31, 23, 59, 58, 2107, 12, 31, 23, 59, 58},  // the last a DOS date holds
      {1980, 0, 0, 0, 0, 0, 1979, 11, 30, 0, 0, 0},       // date 0
      {1990, 13, 5, 10, 0, 0, 1991, 1, 5, 10, 0, 0},
      {1990, 6, 31, 31, 63, 62, 1990, 7, 2, 8, 4, 2},
      {1991, 2, 29, 0, 0, 0, 1991, 3, 1, 0, 0, 0},
      {1992, 2, 29, 24, 0, 0, 1992, 3, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day) + " " +
                 std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" + std::to_string(c.second));
    HandleResult r = dos_.CreateStaged(Here(), "D.TXT");
    ASSERT_NE(r.handle, kNoHandle);
    dos_.SetFileDateTime(r.handle, static_cast<std::uint16_t>(c.hour << 11 | c.minute << 5 | c.second / 2),
                         static_cast<std::uint16_t>((c.year - 1980) << 9 | c.month << 5 | c.day));
    ASSERT_EQ(dos_.Publish(r.handle), 0);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(Path(L"D.TXT").c_str(), GetFileExInfoStandard, &data));
    SYSTEMTIME universal, local;
    ASSERT_TRUE(FileTimeToSystemTime(&data.ftLastWriteTime, &universal));
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local));
    EXPECT_EQ(local.wYear, c.wYear);
    EXPECT_EQ(local.wMonth, c.wMonth);
    EXPECT_EQ(local.wDay, c.wDay);
    EXPECT_EQ(local.wHour, c.wHour);
    EXPECT_EQ(local.wMinute, c.wMinute);
    EXPECT_EQ(local.wSecond, c.wSecond);
  }
}

// The stored time is a wall-clock reading, taken as the POSIX layer takes
// it: one the clocks skip (the hour they are put forward) is read as the
// clock showed it before the change, so it lands an hour later, after the
// gap; one they show twice (the hour they are put back) is its first
// showing. The zones are given, as the system's cannot be changed here.
TEST(Win32FileTimes, SkippedAndRepeatedHoursAreReadOneWay) {
  TIME_ZONE_INFORMATION berlin{}, newYork{}, utc{};
  berlin.Bias = -60;
  berlin.DaylightBias = -60;
  berlin.StandardDate = {0, 10, 0, 5, 3, 0, 0, 0};  // the last Sunday of October, 03:00
  berlin.DaylightDate = {0, 3, 0, 5, 2, 0, 0, 0};   // the last Sunday of March, 02:00
  newYork.Bias = 300;
  newYork.DaylightBias = -60;
  newYork.StandardDate = {0, 11, 0, 1, 2, 0, 0, 0};  // the first Sunday of November, 02:00
  newYork.DaylightDate = {0, 3, 0, 2, 2, 0, 0, 0};   // the second Sunday of March, 02:00
  struct Case {
    const TIME_ZONE_INFORMATION* zone;
    int year, month, day, hour, minute, second;
    long long expected;  // seconds since 1970 UTC
  } cases[] = {
      {&berlin, 2024, 3, 31, 2, 30, 0, 1711848600},     // skipped: 03:30 summer time
      {&berlin, 2024, 10, 27, 2, 30, 0, 1729989000},    // repeated: 02:30 summer time
      {&newYork, 2024, 3, 10, 2, 30, 0, 1710055800},    // skipped: 03:30 EDT
      {&newYork, 2024, 11, 3, 1, 30, 0, 1730611800},    // repeated: 01:30 EDT
      {&berlin, 2100, 7, 1, 12, 0, 0, 4118119200},      // summer time after 2038
      {&berlin, 2107, 12, 31, 23, 59, 58, 4354815598},  // the last time a DOS date holds
      {&berlin, 1980, 0, 0, 0, 0, 0, 312764400},        // date 0: 1979-11-30
      {&utc, 1990, 13, 5, 10, 0, 0, 663069600},         // month 13: 1991-01-05
      {&utc, 1990, 6, 31, 31, 63, 62, 646905842},       // 1990-07-02 08:04:02
      {&utc, 1991, 2, 29, 0, 0, 0, 667785600},          // 1991-03-01
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day) + " " +
                 std::to_string(c.hour) + ":" + std::to_string(c.minute));
    const auto date = static_cast<std::uint16_t>((c.year - 1980) << 9 | c.month << 5 | c.day);
    const auto time = static_cast<std::uint16_t>(c.hour << 11 | c.minute << 5 | c.second / 2);
    EXPECT_EQ(FileTimeOfDosStamp(time, date, c.zone), static_cast<std::uint64_t>(c.expected + 11644473600) * 10000000);
  }
}

TEST_F(Win32Files, ReadsSeeksAndShortWrites) {
  WriteWholeFile(Path(L"IN.BIN"), ToBytes("0123456789"));
  HandleResult r = dos_.Open(Dos("IN.BIN").c_str());
  ASSERT_NE(r.handle, kNoHandle);
  EXPECT_EQ(dos_.Seek(r.handle, SeekFrom::Start, 4), 4u);
  EXPECT_EQ(dos_.Seek(r.handle, SeekFrom::Current, static_cast<std::uint32_t>(-2)), 2u);
  EXPECT_EQ(dos_.Seek(r.handle, SeekFrom::Current, static_cast<std::uint32_t>(-5)), 2u) << "before the start";
  std::uint8_t buffer[16];
  CountResult c = dos_.Read(r.handle, buffer);
  EXPECT_EQ(c.count, 8);
  EXPECT_EQ(std::string(buffer, buffer + 8), "23456789");
  EXPECT_EQ(dos_.Read(r.handle, buffer).count, 0) << "end of file";
  dos_.Close(r.handle);
  EXPECT_EQ(dos_.Open(Dos("NOTHERE").c_str()).error, dos_error::kFileNotFound);
  EXPECT_EQ(dos_.Open(Dos("NO\\WHERE").c_str()).error, dos_error::kPathNotFound);
}

// --- The control handler. ------------------------------------------------------

// Run as a child by the test below: stages a file over PATH, says so on
// standard output, and waits to be interrupted.
int StageAndWait(const wchar_t* directory, const char* name) {
  InstallCtrlHandler();
  static Win32Dos dos(nullptr, nullptr);
  const HandleResult here = dos.OpenDestination((Utf8(directory) + "\\").c_str());
  if (here.handle == kNoHandle) return 3;
  HandleResult r = dos.CreateStaged(here.handle, name);
  if (r.handle == kNoHandle) return 3;
  const std::uint8_t text[] = {'p', 'a', 'r', 't'};
  dos.Write(r.handle, text);
  HANDLE flag = CreateFileW((std::wstring(directory) + L"\\" + Wide(name) + L".ready").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  CloseHandle(flag);
  Sleep(30000);
  return 4;
}

BOOL WINAPI LetControlEventsPass(DWORD) { return TRUE; }

// A process ended outright (Task Manager, taskkill /F) gets no say: the
// staged file goes all the same, with its handle, and the earlier file
// stays.
TEST(Win32Staged, AProcessEndedOutrightLeavesNoStagedFile) {
  WinScratch scratch;
  WriteWholeFile(scratch / L"A.TXT", ToBytes("old"));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const std::wstring directory = scratch.path().substr(0, scratch.path().size() - 1);  // no `\` to escape the quote
  std::wstring line = L"win32_dos_test.exe --stage-and-wait \"" + directory + L"\" A.TXT";
  ASSERT_TRUE(CreateProcessW(BuiltProgram(L"win32_dos_test.exe").c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                             nullptr, scratch.path().c_str(), &startup, &process));
  for (int i = 0; i < 500 && !IsFile(scratch / L"A.TXT.ready"); ++i) Sleep(20);
  ASSERT_TRUE(IsFile(scratch / L"A.TXT.ready"));
  ASSERT_EQ(ListDirectory(scratch.path()).size(), 3u) << "the staged file is there";
  ASSERT_TRUE(TerminateProcess(process.hProcess, 9));
  WaitForSingleObject(process.hProcess, 20000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::vector<std::wstring> names;
  for (int i = 0; i < 250; ++i) {
    names = ListDirectory(scratch.path());
    if (names.size() == 2) break;
    Sleep(20);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"A.TXT", L"A.TXT.ready"}));
  EXPECT_EQ(ReadWholeFile(scratch / L"A.TXT"), ToBytes("old"));
}

TEST(Win32Console, CtrlCRemovesTheStagedFileAndKeepsTheEarlierOne) {
  if (ConsoleOutput() == nullptr) GTEST_SKIP() << "no console";
  WinScratch scratch;
  WriteWholeFile(scratch / L"A.TXT", ToBytes("old"));
  HANDLE child = StartOnConsole(BuiltProgram(L"win32_dos_test.exe"), {L"--stage-and-wait", scratch.path(), L"A.TXT"},
                                scratch.path());
  ASSERT_NE(child, nullptr);
  for (int i = 0; i < 500 && !IsFile(scratch / L"A.TXT.ready"); ++i) Sleep(20);
  ASSERT_TRUE(IsFile(scratch / L"A.TXT.ready"));
  ASSERT_EQ(ListDirectory(scratch.path()).size(), 3u) << "the staged file is there";
  // Ctrl-C typed on the console reaches every process on it, this one
  // included, which lets it pass.
  SetConsoleCtrlHandler(LetControlEventsPass, TRUE);
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(input, INVALID_HANDLE_VALUE);
  INPUT_RECORD keys[2] = {};
  for (int i = 0; i < 2; ++i) {
    keys[i].EventType = KEY_EVENT;
    keys[i].Event.KeyEvent.bKeyDown = i == 0;
    keys[i].Event.KeyEvent.wRepeatCount = 1;
    keys[i].Event.KeyEvent.wVirtualKeyCode = 'C';
    keys[i].Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
    keys[i].Event.KeyEvent.uChar.UnicodeChar = 3;
  }
  DWORD written = 0;
  ASSERT_TRUE(WriteConsoleInputW(input, keys, 2, &written));
  CloseHandle(input);
  ASSERT_EQ(WaitForSingleObject(child, 20000), WAIT_OBJECT_0);
  SetConsoleCtrlHandler(LetControlEventsPass, FALSE);
  DWORD status = 0;
  GetExitCodeProcess(child, &status);
  CloseHandle(child);
  EXPECT_EQ(status, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  std::vector<std::wstring> names = ListDirectory(scratch.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"A.TXT", L"A.TXT.ready"}));
  EXPECT_EQ(ReadWholeFile(scratch / L"A.TXT"), ToBytes("old"));
}

}  // namespace
}  // namespace tavo::testing

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--stage-and-wait") {
    if (argc != 4) return 2;
    return tavo::testing::StageAndWait(tavo::testing::Wide(argv[2]).c_str(), argv[3]);  // the path is ASCII
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
