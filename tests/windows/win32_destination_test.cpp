// Where the files of a run go on Windows: the destination held as a
// directory handle, so that a directory on its path renamed while members
// are written sends none of them elsewhere, and members put into the
// directories their type-2 records name, inside that handle, with every
// path that could leave the destination or that Windows would change
// refused, and a link of the host refused where wine shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "expand/block_pump.h"
#include "platform/win32_dos.h"
#include "support/archive_writer.h"
#include "support/sfx_run.h"
#include "support/tap_dos.h"
#include "support/win_process.h"

namespace tavo::testing {
namespace {

constexpr std::uint8_t kDirectories = stub_option::kDirectories;

Bytes Data(const std::string& text) { return Bytes(text.begin(), text.end()); }

ExpansionArena gArena;

// A symbolic link of the host at `link` to the directory `target`, made by
// the host's own ln where the tests run under wine; false where none can
// be made.
bool MakeHostLink(const std::wstring& target, const std::wstring& link) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  UnixName unixName = nullptr;
  static_assert(sizeof unixName == sizeof found);
  std::memcpy(&unixName, &found, sizeof unixName);
  if (unixName == nullptr || GetFileAttributesW(L"Z:\\bin\\ln") == INVALID_FILE_ATTRIBUTES) return false;
  char* from = unixName(target.c_str());
  const std::wstring parent = link.substr(0, link.find_last_of(L'\\'));
  char* at = unixName(parent.c_str());
  if (from == nullptr || at == nullptr) return false;
  std::wstring command = L"/bin/ln -s \"" + Wide(from) + L"\" \"" + Wide(at) + L"/" +
                         link.substr(link.find_last_of(L'\\') + 1) + L"\"";
  HeapFree(GetProcessHeap(), 0, from);
  HeapFree(GetProcessHeap(), 0, at);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, 5000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // The host's process may still be on its way when its handle says it
  // ended.
  for (int i = 0; i < 250; ++i) {
    if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(20);
  }
  return false;
}

class WinDestinations : public ::testing::Test {
 protected:
  // Destinations are given relative to the scratch directory, which the
  // run takes as its current one, so that they fit the 78 characters a
  // destination may have.
  void SetUp() override {
    GetCurrentDirectoryW(MAX_PATH, before_);
    ASSERT_TRUE(SetCurrentDirectoryW(scratch_.path().c_str()));
  }
  void TearDown() override { SetCurrentDirectoryW(before_); }

  // The extractor's driver run in this process on the Win32 layer, with its
  // own file a stand-in image followed by `archive`, and `action` run once
  // `act` writes of member data have been asked for. Gives the exit status
  // and the console's text.
  std::pair<int, std::string> RunHere(const Bytes& archive, const std::vector<std::string>& words,
                                      std::uint8_t options, int act = 0, std::function<void()> action = {}) {
    Bytes image = archive;
    image.insert(image.begin(), kStubLength, 'X');
    WriteWholeFile(scratch_ / L"image.bin", image);
    const std::wstring console = scratch_ / L"console.txt";
    HANDLE out = CreateFileW(console.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    int status;
    {
      Win32Dos dos(nullptr, out, gArena.bytes, gArena.lent);
      TapDos tap(dos);
      tap.act = act;
      tap.action = std::move(action);
      status = RunWithWords(tap, words, options, Utf8(scratch_ / L"image.bin"), kStubLength);
    }
    CloseHandle(out);
    const Bytes said = ReadWholeFile(console);
    return {status, std::string(said.begin(), said.end())};
  }

  WinScratch scratch_;
  wchar_t before_[MAX_PATH] = {};
};

bool RunsUnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// While the first member is being written, the directory on the
// destination's path is renamed and a new one made in its place: nothing
// goes into the new one, and on Windows every member lands in the
// directory the run began with, member directories too. (Wine's server
// moves a file into place by the names its directories had when they were
// opened: there the members after the rename fail to be put in place, and
// still none goes elsewhere.)
TEST_F(WinDestinations, ADirectoryRenamedWhileAMemberIsWrittenSendsNoFileElsewhere) {
  MakeDirectory(scratch_ / L"x");
  MakeDirectory(scratch_ / L"x\\dest");
  const Bytes data(5000, 'a');
  const Bytes archive = ArchiveWriter()
                            .Stored("A.TXT", data)
                            .Stored("B.TXT", "bravo")
                            .Stored("C.TXT", "charlie")
                            .End()
                            .Record(2, 3, Data("DOCS\\"))
                            .bytes();
  bool renamed = false;
  const auto [status, console] = RunHere(archive, {"x\\dest"}, kDirectories, 1, [&] {
    renamed = MoveFileExW((scratch_ / L"x").c_str(), (scratch_ / L"x.moved").c_str(), 0) != 0;
    MakeDirectory(scratch_ / L"x");
    MakeDirectory(scratch_ / L"x\\dest");
  });
  ASSERT_TRUE(renamed);
  EXPECT_EQ(ListDirectory(scratch_ / L"x\\dest"), std::vector<std::wstring>{});
  if (RunsUnderWine()) {
    EXPECT_NE(status, 0) << console;
    return;
  }
  EXPECT_EQ(status, 0) << console;
  EXPECT_EQ(ReadWholeFile(scratch_ / L"x.moved\\dest\\A.TXT"), data);
  EXPECT_EQ(ReadWholeFile(scratch_ / L"x.moved\\dest\\B.TXT"), Data("bravo"));
  EXPECT_EQ(ReadWholeFile(scratch_ / L"x.moved\\dest\\DOCS\\C.TXT"), Data("charlie"));
}

// A missing destination is refused once, before any member, named as
// typed whatever its separators.
TEST_F(WinDestinations, AMissingDestinationIsRefusedOnce) {
  const Bytes archive = ArchiveWriter().Stored("A.TXT", "a").Stored("B.TXT", "b").End().Comment(0, "Hi").bytes();
  for (const char* dest : {"missing", "missing/sub", "missing\\sub\\"}) {
    SCOPED_TRACE(dest);
    const auto [status, console] = RunHere(archive, {dest}, 0);
    EXPECT_EQ(status, 1);
    std::string shown = dest;
    if (shown.back() == '\\') shown.pop_back();
    EXPECT_EQ(console, "Destination not found: " + shown + "\r\n");
  }
  EXPECT_FALSE(IsFile(scratch_ / L"A.TXT"));
}

// Members into their directories; every path that could leave the
// destination, or that Windows would store as something else (a device, a
// trailing dot or blank), refused with its line.
TEST_F(WinDestinations, MembersGoIntoTheirDirectoriesAndWhatWindowsWouldChangeIsRefused) {
  MakeDirectory(scratch_ / L"dest");
  struct Case {
    std::string name;
    std::string directory;
    std::wstring lands;  // from the destination; empty: nowhere
  } cases[] = {
      {"PLAIN.TXT", "DOCS\\", L"DOCS\\PLAIN.TXT"},
      {"NESTED.TXT", "DOCS/SUB/", L"DOCS\\SUB\\NESTED.TXT"},
      {"GLYPH.TXT", "\x81" "BER\\", L"\u00FC" L"BER\\GLYPH.TXT"},
      {"UP.TXT", "..\\X\\", L""},
      {"DRIVE.TXT", "C:\\", L""},
      {"DEVICE.TXT", "CON\\", L""},
      {"PORT.TXT", "DOCS\\COM1.DIR\\", L""},
      {"DOT.TXT", "DIR.\\", L""},
      {"BLANK.TXT", "DIR \\", L""},
  };
  ArchiveWriter writer;
  for (const Case& c : cases) writer.Stored(c.name, c.name);
  writer.End();
  for (std::size_t i = 0; i < std::size(cases); ++i) writer.Record(2, static_cast<std::uint16_t>(i + 1), Data(cases[i].directory));
  const auto [status, console] = RunHere(writer.bytes(), {"dest"}, kDirectories);
  EXPECT_EQ(status, 1);
  std::string expected;
  for (const Case& c : cases) {
    expected += c.lands.empty() ? "Not extracted: " + c.name + " (its directory would leave the destination)\r\n"
                                : "Expanding " + c.name + " Finished. \r\n";
  }
  EXPECT_EQ(console, expected);
  for (const Case& c : cases) {
    if (!c.lands.empty()) {
      EXPECT_EQ(ReadWholeFile(scratch_ / (L"dest\\" + c.lands)), Data(c.name)) << c.name;
    }
  }
  std::vector<std::wstring> made = ListDirectory(scratch_ / L"dest");
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::wstring>{L"DOCS", L"\u00FC" L"BER"}));
  EXPECT_FALSE(IsFile(scratch_ / L"X\\UP.TXT"));
}

// A component that is a link of the host (a reparse point, as wine shows a
// link of its host) is not followed: the member is refused, and nothing is
// written where the link leads.
TEST_F(WinDestinations, AComponentThatIsALinkIsNotFollowed) {
  MakeDirectory(scratch_ / L"dest");
  MakeDirectory(scratch_ / L"outside");
  if (!MakeHostLink(scratch_ / L"outside", scratch_ / L"dest\\LINK")) GTEST_SKIP() << "no link of the host can be made here";
  const Bytes archive = ArchiveWriter().Stored("IN.TXT", "in").Stored("OK.TXT", "ok").End().Record(2, 1, Data("LINK\\")).bytes();
  const auto [status, console] = RunHere(archive, {"dest"}, kDirectories);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(console, "Not extracted: IN.TXT (its directory would leave the destination)\r\nExpanding OK.TXT Finished. \r\n");
  EXPECT_EQ(ListDirectory(scratch_ / L"outside"), std::vector<std::wstring>{});
  EXPECT_TRUE(IsFile(scratch_ / L"dest\\OK.TXT"));
}

// tavo.exe puts members into their directories inside its destination, or
// all into it with -j, and refuses a path that would leave it (status 1).
TEST_F(WinDestinations, TheToolPutsMembersIntoTheirDirectories) {
  const std::wstring tool = BuiltProgram(L"tavo.exe");
  if (GetFileAttributesW(tool.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "tavo.exe is not built";
  const Bytes archive = ArchiveWriter()
                            .Stored("A.TXT", "a")
                            .Stored("A.TXT", "b")
                            .Stored("UP.TXT", "up")
                            .End()
                            .Record(2, 1, Data("DOCS\\"))
                            .Record(2, 2, Data("DOCS/SUB/"))
                            .Record(2, 3, Data("..\\X\\"))
                            .bytes();
  WriteWholeFile(scratch_ / L"t.tav", archive);
  WinResult r = RunProgram(tool, {L"extract", L"t.tav", L"-d", L"out"}, scratch_.path());
  EXPECT_EQ(r.exit, 1u) << r.out;
  EXPECT_EQ(ReadWholeFile(scratch_ / L"out\\DOCS\\A.TXT"), Data("a"));
  EXPECT_EQ(ReadWholeFile(scratch_ / L"out\\DOCS\\SUB\\A.TXT"), Data("b"));
  EXPECT_FALSE(IsFile(scratch_ / L"X\\UP.TXT"));
  EXPECT_NE(r.out.find("not extracted: the directory would leave the destination"), std::string::npos) << r.out;
  r = RunProgram(tool, {L"extract", L"t.tav", L"-j", L"-o", L"-d", L"flat"}, scratch_.path());
  EXPECT_EQ(r.exit, 0u) << r.out;
  EXPECT_EQ(ReadWholeFile(scratch_ / L"flat\\A.TXT"), Data("b"));
  EXPECT_EQ(ReadWholeFile(scratch_ / L"flat\\UP.TXT"), Data("up"));
}

}  // namespace
}  // namespace tavo::testing
