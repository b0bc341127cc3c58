/*
 * Reaches files, processes and the console straight through the Win32 API and reports failures
 * into the running gtest test. File paths go through Long before a call, and the removal of a tree
 * builds on the directory listing. Both ways of starting a child share one quoting routine.
 * RunProgram waits and collects the output in a temporary file, while StartOnConsole hands back a
 * live process. A WinScratch owns its directory from construction to destruction, so files a test
 * puts there go with it.
 */
#include "support/win_process.h"

#include <gtest/gtest.h>

namespace tavo::testing {

std::wstring BuiltProgram(const wchar_t* name) {
  wchar_t own[32768];
  const DWORD n = GetModuleFileNameW(nullptr, own, 32768);
  std::wstring path(own, n);
  // Keeps the separator: `C:\b\t.exe` becomes `C:\b\`. With no separator, npos + 1 is 0 and the
  // whole path is cleared.
  path.erase(path.find_last_of(L"\\/") + 1);
  return path + name;
}

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  // UTF-16 never needs more units than UTF-8 has bytes, so one call suffices and the resize trims
  // the rest. A failed conversion gives an empty string.
  std::wstring out(utf8.size(), L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                                    static_cast<int>(out.size()));
  out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  return out;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  // One UTF-16 unit takes at most three bytes; a surrogate pair takes four for its two units.
  std::string out(wide.size() * 3, '\0');
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(),
                                    static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  return out;
}

// A path that already starts with two backslashes, prefixed or a share, stays as it is. The prefix
// turns off Windows' own path clean-up, so `/`, `.` and `..` are not resolved behind it.
std::wstring Long(const std::wstring& path) {
  if (path.rfind(L"\\\\", 0) == 0) return path;
  return L"\\\\?\\" + path;
}

// A file that can't be opened gives the same empty result as an empty one; tests that care must
// check with IsFile. A read error ends the loop and keeps what came before it.
Bytes ReadWholeFile(const std::wstring& path) {
  HANDLE file = CreateFileW(Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  Bytes bytes;
  if (file == INVALID_HANDLE_VALUE) return bytes;
  std::uint8_t buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  CloseHandle(file);
  return bytes;
}

void WriteWholeFile(const std::wstring& path, const Bytes& bytes) {
  HANDLE file = CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A failed ASSERT returns from this function only; the calling test runs on unless it checks for
  // itself.
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << Utf8(path);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  EXPECT_EQ(written, bytes.size());
  CloseHandle(file);
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(Long(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Makes one level only, so parents must be made first. A name that already exists is accepted.
void MakeDirectory(const std::wstring& path) {
  ASSERT_TRUE(CreateDirectoryW(Long(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) << Utf8(path);
}

std::vector<std::wstring> ListDirectory(const std::wstring& path) {
  std::vector<std::wstring> names;
  std::wstring pattern = Long(path);
  // Behind the `\\?\` prefix a doubled backslash would not be collapsed, so one is added only
  // where it is missing.
  if (pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

void RemoveTree(const std::wstring& path) {
  // Trailing backslashes are cut so that names can be joined below; the size limit keeps the one
  // in a root such as `C:\`.
  std::wstring full = path;
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  const DWORD attributes = GetFileAttributesW(Long(full).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // A read-only file can't be deleted. The kind of entry was read beforehand, as this call
  // overwrites the attributes.
  SetFileAttributesW(Long(full).c_str(), FILE_ATTRIBUTE_NORMAL);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // Windows removes only empty directories, so the contents go first. The listing is complete
    // and its search handle closed before anything is deleted.
    for (const std::wstring& name : ListDirectory(full)) RemoveTree(full + L"\\" + name);
    RemoveDirectoryW(Long(full).c_str());
  } else {
    DeleteFileW(Long(full).c_str());
  }
}

namespace {

std::wstring CommandLine(const std::wstring& program, const std::vector<std::wstring>& args) {
  // As the C runtime splits a command line: backslashes are doubled where
  // a quote follows them, the word's closing one included.
  auto quoted = [](const std::wstring& word) {
    // An empty word needs its quotes, or it would vanish from the child's arguments.
    if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) return word;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : word) {
      if (c == L'\\') {
        ++backslashes;
      } else {
        // The loop has already written the backslashes once; this adds as many again plus one to
        // escape the quote. `x\"y` becomes `"x\\\"y"`.
        if (c == L'"') out.append(backslashes + 1, L'\\');
        backslashes = 0;
      }
      out += c;
    }
    // `a b\` becomes `"a b\\"`; with a single backslash the closing quote would be taken as part
    // of the word.
    out.append(backslashes, L'\\');
    return out + L"\"";
  };
  std::wstring line = quoted(program);
  for (const std::wstring& a : args) line += L" " + quoted(a);
  return line;
}

}  // namespace

WinResult RunProgram(const std::wstring& program, const std::vector<std::wstring>& args, const std::wstring& dir,
                     const std::optional<std::string>& input) {
  WinResult result;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // Output to a file beside the directory, so that a chatty program never
  // blocks on a full pipe while its input is being written.
  std::wstring outPath = dir;
  while (!outPath.empty() && outPath.back() == L'\\') outPath.pop_back();
  outPath += L".out";
  HANDLE out = CreateFileW(Long(outPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(out, INVALID_HANDLE_VALUE);
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (input) {
    EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    // If the child inherited the write end, it would hold its own input open and never see the end
    // of it.
    SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = readEnd;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION process{};
  std::wstring line = CommandLine(program, args);
  // The command line is passed as a writable buffer because CreateProcessW may change it. Handles
  // must be inherited for the redirected ones to reach the child.
  const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      dir.c_str(), &startup, &process);
  EXPECT_TRUE(started) << "CreateProcessW: " << GetLastError();
  // With this copy closed, a child that ends without reading makes the write below fail instead of
  // blocking forever.
  if (readEnd != nullptr) CloseHandle(readEnd);
  CloseHandle(out);
  if (writeEnd != nullptr) {
    DWORD written = 0;
    if (!input->empty()) WriteFile(writeEnd, input->data(), static_cast<DWORD>(input->size()), &written, nullptr);
    CloseHandle(writeEnd);
  }
  if (started) {
    // After 60 seconds the test fails, and the exit code then reads as 259, STILL_ACTIVE. If the
    // child never started, exit keeps its initial 0xFFFFFFFF.
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    GetExitCodeProcess(process.hProcess, &result.exit);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  const Bytes bytes = ReadWholeFile(outPath);
  result.out.assign(bytes.begin(), bytes.end());
  DeleteFileW(Long(outPath).c_str());
  return result;
}

HANDLE StartOnConsole(const std::wstring& program, const std::vector<std::wstring>& args, const std::wstring& dir,
                      DWORD flags) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring line = CommandLine(program, args);
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, dir.c_str(), &startup,
                      &process)) {
    ADD_FAILURE() << "CreateProcessW: " << GetLastError();
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

// Must be constructed while a test runs, since gtest has no current test info otherwise. The
// process id keeps parallel runs apart; a leftover under a reused id is removed first.
WinScratch::WinScratch() {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  path_ = std::wstring(temp) + L"tavo-" + std::to_wstring(GetCurrentProcessId()) + L"-" + Wide(info->name()) + L"\\";
  RemoveTree(path_);
  MakeDirectory(path_);
}

WinScratch::~WinScratch() { RemoveTree(path_); }

HANDLE ConsoleOutput() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, so output redirected to a file or pipe gives
  // nullptr.
  return out != nullptr && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode) ? out : nullptr;
}

// Rows count from the top of the screen buffer, not of the visible window. A blank row still gives
// its line break.
std::wstring Screen(HANDLE console, SHORT first, SHORT rows) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  GetConsoleScreenBufferInfo(console, &info);
  std::wstring text;
  for (SHORT row = first; row < first + rows; ++row) {
    std::wstring line(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(console, line.data(), static_cast<DWORD>(line.size()), COORD{0, row}, &read);
    line.resize(read);
    while (!line.empty() && line.back() == L' ') line.pop_back();
    text += line + L"\n";
  }
  return text;
}

bool TypeOnConsole(const std::wstring& keys) {
  // CONIN$ reaches the console's input even where standard input is redirected.
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return false;
  FlushConsoleInputBuffer(input);
  std::vector<INPUT_RECORD> records;
  for (wchar_t key : keys) {
    // Each key is a press followed by its release, so two keys make four records.
    for (int down = 1; down >= 0; --down) {
      INPUT_RECORD record = {};
      record.EventType = KEY_EVENT;
      record.Event.KeyEvent.bKeyDown = down;
      record.Event.KeyEvent.wRepeatCount = 1;
      record.Event.KeyEvent.uChar.UnicodeChar = key;
      records.push_back(record);
    }
  }
  DWORD written = 0;
  const bool ok = WriteConsoleInputW(input, records.data(), static_cast<DWORD>(records.size()), &written) &&
                  written == records.size();
  CloseHandle(input);
  return ok;
}

}  // namespace tavo::testing
