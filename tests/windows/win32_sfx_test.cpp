// The built tavo-sfx.exe as a real Windows process: a self-extractor made by
// appending an archive, run in a fresh directory, answering from a pipe or
// from the console.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "archive/stub_block.h"
#include "support/archive_writer.h"
#include "support/corpus.h"
#include "support/win_process.h"

namespace tavo::testing {
namespace {

// Each test gets its own scratch directory. Make() builds a program there by joining the built
// extractor and an archive, Run() starts it with the run directory as its current directory, and
// RunDirectory() lists what it left behind. The program lies outside the run directory, so a
// listing holds nothing but files the test or the extractor put there.
class WinSelfExtractor : public ::testing::Test {
 protected:
  void SetUp() override { MakeDirectory(run_); }

  // The extractor followed by `archive`, in `directory` (default: the
  // scratch directory) under `name`.
  std::wstring Make(const Bytes& archive, const std::wstring& name = L"app.exe", std::wstring directory = L"") {
    // A default argument cannot name a member, so an empty string stands for the scratch
    // directory. The name is added with no separator, so a directory passed in must end in a
    // backslash.
    if (directory.empty()) directory = scratch_.path();
    Bytes program = ReadWholeFile(BuiltProgram(L"tavo-sfx.exe"));
    EXPECT_FALSE(program.empty());
    program.insert(program.end(), archive.begin(), archive.end());
    WriteWholeFile(directory + name, program);
    return directory + name;
  }

  // Runs the self-extractor in the run directory.
  WinResult Run(const std::wstring& app, const std::vector<std::wstring>& args = {},
                const std::optional<std::string>& input = std::string()) {
    // The default input is an empty string, which is a standard input that ends at once. That is
    // distinct from nullopt, which gives the process no standard input.
    return RunProgram(app, args, run_, input);
  }

  // Sorted by character code, so that a test can compare the list with a fixed vector whatever
  // order the file system returns.
  std::vector<std::wstring> RunDirectory() const {
    std::vector<std::wstring> names = ListDirectory(run_);
    std::sort(names.begin(), names.end());
    return names;
  }

  WinScratch scratch_;
  // Built from scratch_, so it must stay declared after it: members are initialized in order of
  // declaration. The closing backslash lets tests append a file name directly.
  const std::wstring run_ = scratch_ / L"run\\";
};

// Reads a little-endian number of up to four bytes, from the highest byte down: 50 45 00 00 gives
// 0x00004550. at() throws past the end of the image, so a truncated file fails the test instead of
// reading stray memory.
std::uint32_t Little(const Bytes& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b.at(at + static_cast<std::size_t>(i));
  return v;
}

// The DLLs a PE image imports, in upper case.
std::set<std::string> ImportedDlls(const Bytes& image) {
  std::set<std::string> dlls;
  // The DOS header keeps the file offset of the PE signature at 0x3C.
  const std::size_t pe = Little(image, 0x3C, 4);
  EXPECT_EQ(Little(image, pe, 4), 0x00004550u) << "PE signature";
  const std::size_t sections = Little(image, pe + 6, 2);
  // The optional header follows the 4-byte signature and the 20-byte COFF header, hence 24.
  const std::size_t optional = pe + 24;
  EXPECT_EQ(Little(image, optional, 2), 0x20Bu) << "PE32+";
  // In PE32+ the data directories start 112 bytes into the optional header, 8 bytes apiece, and
  // the import directory is the second. PE32 has them at 96, so this offset depends on the magic
  // number checked above.
  const std::uint32_t importRva = Little(image, optional + 112 + 8, 4);
  // The section table starts where the optional header ends. The COFF header gives that header's
  // size, at pe + 20.
  const std::size_t table = optional + Little(image, pe + 20, 2);
  // Turns an address in the loaded image into an offset in the file, by finding the section that
  // covers it. With a section at address 0x5000 whose data starts at 0x2400 in the file, 0x5010
  // becomes 0x2410.
  auto fileOffset = [&](std::uint32_t rva) -> std::size_t {
    for (std::size_t i = 0; i < sections; ++i) {
      const std::size_t s = table + i * 40;
      const std::uint32_t va = Little(image, s + 12, 4), size = Little(image, s + 8, 4), raw = Little(image, s + 20, 4);
      if (rva >= va && rva < va + size) return raw + (rva - va);
    }
    ADD_FAILURE() << "RVA outside the sections";
    return 0;
  };
  // Import descriptors are 20 bytes long with the address of the DLL name at offset 12. The list
  // has no count; a zeroed descriptor ends it.
  for (std::size_t d = fileOffset(importRva); Little(image, d + 12, 4) != 0; d += 20) {
    std::string name;
    // The name ends at a zero byte. It is put in upper case because Windows ignores case in DLL
    // names and linkers differ in how they write them.
    for (std::size_t at = fileOffset(Little(image, d + 12, 4)); image.at(at) != 0; ++at) {
      name += static_cast<char>(std::toupper(image[at]));
    }
    dlls.insert(name);
  }
  return dlls;
}

TEST_F(WinSelfExtractor, IsOneSmallStaticImageWithTheArchiveStartStamped) {
  const Bytes sfx = ReadWholeFile(BuiltProgram(L"tavo-sfx.exe"));
  ASSERT_GT(sfx.size(), 1024u);
  EXPECT_EQ(sfx[0], 'M');
  EXPECT_EQ(sfx[1], 'Z');
  EXPECT_LE(sfx.size(), 64u * 1024);
  // Only system DLLs: no C++ runtime, libgcc or thread library of its own
  // (NTDLL for the opens by name inside a directory handle).
  EXPECT_EQ(ImportedDlls(sfx), (std::set<std::string>{"KERNEL32.DLL", "MSVCRT.DLL", "NTDLL.DLL"}));
  const std::size_t tag = FindStubTag(sfx);
  ASSERT_LT(tag, sfx.size());
  EXPECT_EQ(FindStubTag(sfx, tag + 1), sfx.size()) << "tag twice";
  EXPECT_EQ(Little(sfx, tag + kStubArchiveStartOffset, 4), sfx.size());
}

TEST_F(WinSelfExtractor, BothProgramsCarryTheirManifestAndVersion) {
  for (const wchar_t* name : {L"tavo-sfx.exe", L"tavo.exe"}) {
    const std::wstring program = BuiltProgram(name);
    if (!IsFile(program)) continue;  // built without the tool
    SCOPED_TRACE(Utf8(name));
    HMODULE image = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // the manifest
    ASSERT_NE(found, nullptr);
    const char* text = static_cast<const char*>(LockResource(LoadResource(image, found)));
    const std::string manifest(text, SizeofResource(image, found));
    for (const char* part : {"<requestedExecutionLevel level=\"asInvoker\"/>",
                             "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // Windows 10 and 11
                             "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // Windows 7
                             ">true</longPathAware>"}) {
      EXPECT_NE(manifest.find(part), std::string::npos) << part << " in " << manifest;
    }
    EXPECT_EQ(manifest.find('\n'), std::string::npos) << "written without line breaks";
    FreeLibrary(image);

    DWORD ignored = 0;
    std::vector<std::uint8_t> info(GetFileVersionInfoSizeW(program.c_str(), &ignored));
    ASSERT_FALSE(info.empty());
    ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(version, TAVO_VERSION);
    wchar_t* value = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                               reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(Utf8(value), TAVO_VERSION);
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\OriginalFilename",
                               reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::wstring(value), name);
  }
}

TEST_F(WinSelfExtractor, ExtractsIntoTheCurrentDirectoryOrADestination) {
  MemberSpec dated;
  dated.name = "DATED.TXT";
  dated.packed = ToBytes("dated\r\n");
  dated.expanded = dated.packed;
  // A DOS date holds years since 1980 from bit 9, the month from bit 5 and the day below: 23, 4
  // and 5 give 0x2E85.
  dated.date = static_cast<std::uint16_t>((2003 - 1980) << 9 | 4 << 5 | 5);  // 2003-04-05
  // A DOS time counts seconds in steps of two, so 8 is kept as 4 and the result is 0x30E4. An odd
  // second could not survive the round trip.
  dated.time = static_cast<std::uint16_t>(6 << 11 | 7 << 5 | 8 / 2);        // 06:07:08
  ArchiveWriter archive;
  // Byte 0x82 is é in code page 437. ESC [2J is the terminal sequence that clears the screen, so
  // the comment must come out as visible text rather than act on the console.
  archive.Stored("A.TXT", "alpha").Member(dated).End().Comment(0, "Caf\x82\r\n\x1B[2Jgone?");
  const std::wstring app = Make(archive.bytes());

  WinResult r = Run(app);
  EXPECT_EQ(r.exit, 0u);
  // Redirected: UTF-8, CR LF kept, no bar; ESC shows as its glyph.
  EXPECT_EQ(r.out, "Caf\u00E9\r\n\u2190[2Jgone?\r\nExpanding A.TXT Finished. \r\nExpanding DATED.TXT Finished. \r\n");
  EXPECT_EQ(ReadWholeFile(run_ + L"A.TXT"), ToBytes("alpha"));
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW((run_ + L"DATED.TXT").c_str(), GetFileExInfoStandard, &data));
  SYSTEMTIME universal, local;
  ASSERT_TRUE(FileTimeToSystemTime(&data.ftLastWriteTime, &universal));
  // File times are kept in UTC, while a DOS time is local. This call applies the daylight saving
  // rule of the file's date, not today's, so the result does not depend on the season in which the
  // test runs.
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local));
  EXPECT_EQ(local.wYear, 2003);
  EXPECT_EQ(local.wMonth, 4);
  EXPECT_EQ(local.wDay, 5);
  EXPECT_EQ(local.wHour, 6);
  EXPECT_EQ(local.wMinute, 7);
  EXPECT_EQ(local.wSecond, 8);

  // A relative destination, and a full one with its drive.
  MakeDirectory(run_ + L"dest");
  r = Run(app, {L"dest"});
  EXPECT_EQ(r.exit, 0u);
  EXPECT_EQ(ReadWholeFile(run_ + L"dest\\A.TXT"), ToBytes("alpha"));
  // At the root of the drive, so that it stays within the destination's
  // 78 characters.
  const std::wstring full = scratch_.path().substr(0, 3) + L"tavo-full-" + std::to_wstring(GetCurrentProcessId());
  ASSERT_EQ(full.substr(1, 2), L":\\");
  MakeDirectory(full);
  r = Run(app, {full});
  EXPECT_EQ(r.exit, 0u);
  EXPECT_EQ(ReadWholeFile(full + L"\\DATED.TXT"), ToBytes("dated\r\n"));
  // This directory lies outside the scratch directory, so it is removed here. The checks since its
  // creation are non-fatal, so a failed one still reaches this line.
  RemoveTree(full);
}

TEST_F(WinSelfExtractor, ASlashStartsASwitchAsOnDos) {
  const std::wstring app = Make(ArchiveWriter().Stored("A.TXT", "a").End().bytes());
  // The directory exists, so if /OUT were taken as a destination the file would land in it.
  // Instead the unknown switch is passed over and the run succeeds.
  MakeDirectory(run_ + L"OUT");
  WinResult r = Run(app, {L"/OUT"});
  EXPECT_EQ(r.exit, 0u);
  EXPECT_TRUE(IsFile(run_ + L"A.TXT"));
  EXPECT_FALSE(IsFile(run_ + L"OUT\\A.TXT"));
}

TEST_F(WinSelfExtractor, OneArgumentIsOneDestinationAndADriveAloneIsItsCurrentDirectory) {
  const std::wstring app = Make(ArchiveWriter().Stored("A.TXT", "a").End().bytes());
  MakeDirectory(run_ + L"My Files");
  WinResult r = Run(app, {L"My Files", L"/W"});
  EXPECT_EQ(r.exit, 0u) << r.out;
  EXPECT_TRUE(IsFile(run_ + L"My Files\\A.TXT"));
  // The drive of the run directory, alone: its current directory there.
  r = Run(app, {run_.substr(0, 2)});
  EXPECT_EQ(r.exit, 0u) << r.out;
  EXPECT_TRUE(IsFile(run_ + L"A.TXT"));
  // A missing destination is refused once, named as typed, before any
  // member, with nothing written.
  r = Run(app, {L"missing"});
  EXPECT_EQ(r.out, "Destination not found: missing\r\n");
  EXPECT_EQ(r.exit, 1u);
  EXPECT_FALSE(IsFile(run_ + L"missing"));
}

TEST_F(WinSelfExtractor, NamesWindowsWouldTurnIntoSomethingElseAreRefused) {
  ArchiveWriter archive;
  // Windows takes CON, NUL, COM1 and LPT9 as devices in either case and even with an extension,
  // and drops a trailing dot or blank, so DOT. would become DOT.
  for (const char* name : {"CON", "nul.txt", "COM1.DAT", "LPT9", "DOT.", "BLANK "}) archive.Stored(name, "x");
  const std::wstring app = Make(archive.Stored("OK.TXT", "ok").End().bytes());
  WinResult r = Run(app);
  EXPECT_EQ(r.exit, 1u);
  std::string expected;
  for (const char* name : {"CON", "nul.txt", "COM1.DAT", "LPT9", "DOT.", "BLANK "}) {
    expected += std::string("Not extracted: ") + name + " (the name would leave the destination)\r\n";
  }
  // Refused members are reported in archive order and do not stop the run: OK.TXT is still
  // extracted, although the exit code is 1.
  EXPECT_EQ(r.out, expected + "Expanding OK.TXT Finished. \r\n");
  EXPECT_EQ(RunDirectory(), std::vector<std::wstring>{L"OK.TXT"});
}

TEST_F(WinSelfExtractor, HelpIsShownWithoutExtractingAndTheExtractorAloneFindsNoArchive) {
  const std::wstring app = Make(ArchiveWriter().Stored("A.TXT", "a").End().bytes());
  for (const wchar_t* word : {L"--help", L"-h", L"/?"}) {
    WinResult r = Run(app, {word});
    EXPECT_EQ(r.exit, 0u) << Utf8(word);
    // rfind with position 0 matches at the very start or not at all, so this is a test for a
    // prefix. The usage line carries the name the program was run under.
    EXPECT_EQ(r.out.rfind("Usage: app.exe [DEST] [/W]\r\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("(echo y| app.exe)"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(RunDirectory().empty());
  // Run without an appended archive, the extractor has nothing at its stamped start, and reports a
  // bad header.
  WinResult r = Run(BuiltProgram(L"tavo-sfx.exe"));
  EXPECT_EQ(r.exit, 1u);
  EXPECT_EQ(r.out, "Warning!  Encountered bad archive header!\r\n");
  EXPECT_TRUE(RunDirectory().empty());
}

TEST_F(WinSelfExtractor, AsksBeforeReplacingAndReadsTheAnswerFromAPipe) {
  const std::wstring app = Make(ArchiveWriter().Stored("A.TXT", "new").End().bytes());
  WriteWholeFile(run_ + L"A.TXT", ToBytes("old"));
  // The x is echoed but is not an answer, so reading goes on to the n.
  WinResult r = Run(app, {}, "xn");
  EXPECT_EQ(r.out, "A.TXT exists.  Overwrite it? [Y/N]:xn\r\n");
  EXPECT_EQ(ReadWholeFile(run_ + L"A.TXT"), ToBytes("old"));
  r = Run(app, {}, "");  // the input ends at once: no
  EXPECT_EQ(r.out, "A.TXT exists.  Overwrite it? [Y/N]:\r\n");
  r = Run(app, {}, std::nullopt);  // no standard input at all: no
  EXPECT_EQ(r.out, "A.TXT exists.  Overwrite it? [Y/N]:\r\n");
  EXPECT_EQ(ReadWholeFile(run_ + L"A.TXT"), ToBytes("old"));
  r = Run(app, {}, "y");
  EXPECT_EQ(r.out, "A.TXT exists.  Overwrite it? [Y/N]:y\r\nExpanding A.TXT Finished. \r\n");
  EXPECT_EQ(ReadWholeFile(run_ + L"A.TXT"), ToBytes("new"));
  // The old content is put back so that finding "new" below proves the /w run replaced it, without
  // a question and with the switch in lower case.
  WriteWholeFile(run_ + L"A.TXT", ToBytes("old"));
  r = Run(app, {L"/w"});
  EXPECT_EQ(r.out, "Expanding A.TXT Finished. \r\n");
  EXPECT_EQ(ReadWholeFile(run_ + L"A.TXT"), ToBytes("new"));
}

TEST_F(WinSelfExtractor, AReplacedFileKeepsItsAttributesAndAReadOnlyOneIsNotReplaced) {
  const std::wstring app =
      Make(ArchiveWriter().Stored("HID.TXT", "new").Stored("RO.TXT", "new").Stored("B.TXT", "b").End().bytes());
  WriteWholeFile(run_ + L"HID.TXT", ToBytes("old"));
  // Hidden and system files are a special case: CreateFile with CREATE_ALWAYS is denied on one
  // unless the same attributes are passed.
  ASSERT_TRUE(SetFileAttributesW((run_ + L"HID.TXT").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  WriteWholeFile(run_ + L"RO.TXT", ToBytes("old"));
  ASSERT_TRUE(SetFileAttributesW((run_ + L"RO.TXT").c_str(), FILE_ATTRIBUTE_READONLY));

  // One y for each of the two files that exist. B.TXT is new, so it asks nothing.
  WinResult r = Run(app, {}, "yy");
  EXPECT_EQ(r.out,
            "HID.TXT exists.  Overwrite it? [Y/N]:y\r\nExpanding HID.TXT Finished. \r\n"
            "RO.TXT exists.  Overwrite it? [Y/N]:y\r\nCould not open RO.TXT\r\n"
            "Expanding B.TXT Finished. \r\n");
  EXPECT_EQ(r.exit, 1u);
  EXPECT_EQ(ReadWholeFile(run_ + L"HID.TXT"), ToBytes("new"));
  // Masked, because the file may carry other attributes, such as the archive bit, that do not
  // matter here.
  EXPECT_EQ(GetFileAttributesW((run_ + L"HID.TXT").c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(ReadWholeFile(run_ + L"RO.TXT"), ToBytes("old"));
  // The attributes kept for HID.TXT must not carry over to a later member.
  EXPECT_EQ(GetFileAttributesW((run_ + L"B.TXT").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(WinSelfExtractor, ADamagedMemberKeepsTheFileThatWasThere) {
  MemberSpec bad;
  bad.name = "A.TXT";
  bad.packed = ToBytes("new");
  bad.expanded = bad.packed;
  // Zero is not the checksum of "new", so the member is expanded and then found damaged.
  bad.crc = 0;
  const std::wstring app = Make(ArchiveWriter().Member(bad).Stored("B.TXT", "b").End().bytes());
  WriteWholeFile(run_ + L"A.TXT", ToBytes("precious"));
  // /W takes away the question, so the checksum is what stands between the old file and its
  // replacement.
  WinResult r = Run(app, {L"/W"});
  EXPECT_EQ(r.exit, 1u);
  EXPECT_EQ(r.out, "Expanding A.TXT CRC mismatch, file damaged.\r\nExpanding B.TXT Finished. \r\n");
  EXPECT_EQ(ReadWholeFile(run_ + L"A.TXT"), ToBytes("precious"));
  EXPECT_EQ(RunDirectory(), (std::vector<std::wstring>{L"A.TXT", L"B.TXT"})) << "no staged file left";
}

TEST_F(WinSelfExtractor, MemberNamesAreTheCharactersOfCodePage437) {
  // The literal is split after \x81 because a hex escape takes in as many hex digits as follow,
  // and B and E are hex digits. Byte 0x01 is a control code, yet as a name it stands for the glyph
  // ☺.
  const std::wstring app = Make(ArchiveWriter().Stored("\x81" "BER.TXT", "u").Stored("\x9C\x01.TXT", "x").End().bytes());
  WinResult r = Run(app);
  EXPECT_EQ(r.exit, 0u);
  EXPECT_EQ(r.out, "Expanding \u00FC" "BER.TXT Finished. \r\nExpanding \u00A3\u263A.TXT Finished. \r\n");
  // Sorted by code, £ (A3) comes before ü (FC), the reverse of the archive order.
  EXPECT_EQ(RunDirectory(), (std::vector<std::wstring>{L"\u00A3\u263A.TXT", L"\u00FC" L"BER.TXT"}));
}

TEST_F(WinSelfExtractor, AClosedPipeForTheConsoleDoesNotStopTheRun) {
  ArchiveWriter archive;
  for (int i = 0; i < 40; ++i) {
    std::string name = std::to_string(i);
    name += ".TXT";
    archive.Stored(name, "x");
  }
  const std::wstring app = Make(archive.End().bytes());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  // Must come before the child starts. Both ends are inheritable, so the child would otherwise
  // hold a read end itself and its writes would not fail.
  CloseHandle(readEnd);  // nobody reads the console text
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it needs a buffer that can be changed, not
  // a literal.
  std::wstring line = L"app.exe";
  ASSERT_TRUE(CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, run_.c_str(), &startup,
                             &process));
  CloseHandle(writeEnd);
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
  // Starts as a failure, so that an exit code that could not be read does not pass for success.
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(RunDirectory().size(), 40u);
}

TEST_F(WinSelfExtractor, ExpandsEveryStorageMethod) {
  const Bytes data = MakeCorpus(Corpus::Mixed, 200000, 3);
  ArchiveWriter archive;
  std::string expected;
  for (std::uint8_t method : {2, 3, 8, 9, 10, 11}) {
    std::string name = "M" + std::to_string(method) + ".DAT";
    // The same data goes through each method, so one buffer serves to check every result.
    archive.Packed(name, method, data);
    expected += "Expanding " + name + " Finished. \r\n";
  }
  const std::wstring app = Make(archive.End().bytes());
  WinResult r = Run(app);
  EXPECT_EQ(r.exit, 0u);
  EXPECT_EQ(r.out, expected);
  // An int here, not the uint8_t used above, so that a failure message prints the number and not a
  // character.
  for (int method : {2, 3, 8, 9, 10, 11}) {
    EXPECT_EQ(ReadWholeFile(run_ + L"M" + std::to_wstring(method) + L".DAT"), data) << method;
  }
}

TEST_F(WinSelfExtractor, FindsItselfWhateverItsDirectoryIsCalled) {
  const Bytes archive = ArchiveWriter().Stored("A.TXT", "a").End().bytes();
  // A directory whose name is not ASCII and holds blanks.
  const std::wstring odd = scratch_ / L"\u00DCnic\u00F6de dir \u4E2D\\";
  MakeDirectory(odd);
  WinResult r = Run(Make(archive, L"app.exe", odd));
  EXPECT_EQ(r.out, "Expanding A.TXT Finished. \r\n");
  EXPECT_TRUE(IsFile(run_ + L"A.TXT"));
  // Started by a relative name, from its own directory.
  wchar_t previous[MAX_PATH + 1];
  GetCurrentDirectoryW(MAX_PATH + 1, previous);
  // A relative program name is looked up from the current directory of the process that starts it,
  // so the test itself has to move there.
  ASSERT_TRUE(SetCurrentDirectoryW(odd.c_str()));
  r = RunProgram(L"app.exe", {L"..\\run\\"}, odd);
  // The current directory belongs to the whole test process, so it is put back before the checks
  // and for the tests that follow.
  SetCurrentDirectoryW(previous);
  // The question shows that the destination led to the A.TXT extracted above, and that a
  // destination already ending in a backslash gets no second one.
  EXPECT_EQ(r.out, "..\\run\\A.TXT exists.  Overwrite it? [Y/N]:\r\n");
}

TEST_F(WinSelfExtractor, CopyBinaryMakesOneAsAUserWould) {
  WriteWholeFile(scratch_ / L"app.tav", ArchiveWriter().Stored("A.TXT", "copied").End().bytes());
  WriteWholeFile(scratch_ / L"tavo-sfx.exe", ReadWholeFile(BuiltProgram(L"tavo-sfx.exe")));
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  // /b matters: when joining files, copy otherwise treats them as text and stops at the first
  // Ctrl-Z byte, which would cut the program short.
  WinResult r = RunProgram(std::wstring(system) + L"\\cmd.exe",
                           {L"/c", L"copy", L"/b", L"tavo-sfx.exe", L"+", L"app.tav", L"app.exe"}, scratch_.path());
  ASSERT_EQ(r.exit, 0u) << r.out;
  r = Run(scratch_ / L"app.exe");
  EXPECT_EQ(r.exit, 0u);
  EXPECT_EQ(ReadWholeFile(run_ + L"A.TXT"), ToBytes("copied"));
}

// --- On a console. ---------------------------------------------------------------

TEST_F(WinSelfExtractor, OnAConsoleTheBarIsDrawnAndOneKeyAnswers) {
  HANDLE console = ConsoleOutput();
  // Without a console there is no screen to read back and no key to send, so the test is skipped
  // rather than failed.
  if (console == nullptr) GTEST_SKIP() << "no console";
  Bytes big(300000);
  // A repeatable pattern in which the value climbs by 7 for every 8 bytes: 0, 0, 1, 2, 3, 4, 5, 6,
  // 7. The cast wraps it at 256.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 >> 3);
  const std::wstring app = Make(ArchiveWriter().Stored("\x81.TXT", "new").Packed("BIG.DAT", 8, big).End().bytes());
  WriteWholeFile(run_ + L"\u00FC.TXT", ToBytes("old"));

  // CONIN$ reaches the console even when the test's own standard input is redirected. Write access
  // is needed to flush the buffer and to queue keys.
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(input, INVALID_HANDLE_VALUE);
  // Drops keys left from earlier, which the extractor would otherwise read as its answer.
  FlushConsoleInputBuffer(input);
  INPUT_RECORD keys[2] = {};
  for (int i = 0; i < 2; ++i) {
    keys[i].EventType = KEY_EVENT;
    // A key press is two events, down and then up. The y goes in both, as a real keyboard sends
    // it.
    keys[i].Event.KeyEvent.bKeyDown = i == 0;
    keys[i].Event.KeyEvent.wRepeatCount = 1;
    keys[i].Event.KeyEvent.uChar.UnicodeChar = L'y';
  }
  DWORD written = 0;
  // Queued before the child starts. The input buffer belongs to the console, so the keys wait
  // there until the extractor asks.
  ASSERT_TRUE(WriteConsoleInputW(input, keys, 2, &written));
  CloseHandle(input);

  // A fresh page, so the rows read back are the extractor's.
  for (int i = 0; i < 60; ++i) std::printf("\n");
  // The newlines must have reached the console before the cursor row is read, or the rows compared
  // below would be the wrong ones.
  std::fflush(stdout);
  CONSOLE_SCREEN_BUFFER_INFO before;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &before));
  HANDLE child = StartOnConsole(app, {}, run_);
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(WaitForSingleObject(child, 30000), WAIT_OBJECT_0);
  DWORD status = 1;
  GetExitCodeProcess(child, &status);
  CloseHandle(child);
  EXPECT_EQ(status, 0u);
  // "Finished. " covers the ten cells of the bar it replaces.
  EXPECT_EQ(Screen(console, before.dwCursorPosition.Y, 4),
            L"\u00FC.TXT exists.  Overwrite it? [Y/N]:y\n"
            L"Expanding \u00FC.TXT Finished.\n"
            L"Expanding BIG.DAT Finished.\n\n");
  EXPECT_EQ(ReadWholeFile(run_ + L"\u00FC.TXT"), ToBytes("new"));
  EXPECT_EQ(ReadWholeFile(run_ + L"BIG.DAT"), big);
}

}  // namespace
}  // namespace tavo::testing
