// tavo convert into each format, read back with libarchive and libzip, and
// with Python's zipfile and tarfile where python3 is on the PATH: names,
// bytes, dates and comments, damaged members left out or kept.
#include <gtest/gtest.h>

#ifdef TAVO_CONVERT
#include <archive.h>
#include <archive_entry.h>
#include <zip.h>
#endif

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "expand/crc16.h"
#include "support/archive_writer.h"
#include "support/corpus.h"
#include "support/process.h"
#include "support/same_bytes.h"

namespace tavo::testing {
namespace {

namespace fs = std::filesystem;

#ifdef TAVO_CONVERT

// What a converted entry holds.
struct Entry {
  Bytes data;
  std::int64_t modified = 0;
  std::string comment;  // "" for none
};
using Entries = std::map<std::string, Entry>;

// The DOS date and time as the host's clock shows it, in seconds since 1970.
std::int64_t LocalTime(std::uint16_t date, std::uint16_t time) {
  std::tm t{};
  t.tm_year = 80 + (date >> 9);
  t.tm_mon = ((date >> 5) & 0x0F) - 1;
  t.tm_mday = date & 0x1F;
  t.tm_hour = time >> 11;
  t.tm_min = (time >> 5) & 0x3F;
  t.tm_sec = (time & 0x1F) * 2;
  t.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&t));
}

// Every entry of an archive, as libarchive reads it, with the comment a
// tar's pax header carries.
Entries ReadWithLibarchive(const fs::path& file) {
  // libarchive gives names in the locale's character set: UTF-8 here.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  Entries entries;
  struct archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  EXPECT_EQ(archive_read_open_filename(a, file.c_str(), 10240), ARCHIVE_OK) << archive_error_string(a);
  archive_entry* e = nullptr;
  // A warning (a name the C locale cannot show) is no end.
  for (int r; (r = archive_read_next_header(a, &e)) == ARCHIVE_OK || r == ARCHIVE_WARN;) {
    Entry entry;
    entry.modified = archive_entry_mtime(e);
    const char* name = nullptr;
    const void* value = nullptr;
    std::size_t size = 0;
    archive_entry_xattr_reset(e);
    while (archive_entry_xattr_next(e, &name, &value, &size) == ARCHIVE_OK)
      if (std::string(name) == "user.xdg.comment") entry.comment.assign(static_cast<const char*>(value), size);
    char buffer[8192];
    for (la_ssize_t n; (n = archive_read_data(a, buffer, sizeof buffer)) > 0;)
      entry.data.insert(entry.data.end(), buffer, buffer + n);
    const char* path = archive_entry_pathname_utf8(e);
    entries[path != nullptr ? path : archive_entry_pathname(e)] = entry;
  }
  archive_read_free(a);
  return entries;
}

// A zip's comments, as libzip reads them: the archive's under "", each
// entry's under its name.
std::map<std::string, std::string> ZipComments(const fs::path& file) {
  std::map<std::string, std::string> comments;
  int error = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(z, nullptr) << error;
  if (z == nullptr) return comments;
  int length = 0;
  if (const char* c = zip_get_archive_comment(z, &length, ZIP_FL_ENC_GUESS)) comments[""] = std::string(c, length);
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_uint32_t n = 0;
    const char* c = zip_file_get_comment(z, static_cast<zip_uint64_t>(i), &n, ZIP_FL_ENC_GUESS);
    if (c != nullptr && n != 0) comments[zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS)] = std::string(c, n);
  }
  zip_close(z);
  return comments;
}

// python3 on the PATH, or nothing.
fs::path Python() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / "python3";
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Python's reading of an archive, one line per entry: name, size, its
// date (zip: the DOS fields; tar: the seconds) and comment, then the
// zip's comment. Strings as Python's repr of the text.
// Python's repr of a UTF-8 string, for the characters used here.
std::string Repr(const std::string& s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "'";
}

constexpr char kPythonReader[] = R"(import sys, tarfile, zipfile
path = sys.argv[1]
if zipfile.is_zipfile(path):
    with zipfile.ZipFile(path) as z:
        for i in z.infolist():
            print(repr(i.filename), len(z.read(i)), '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time, repr(i.comment.decode('utf-8')))
        print('archive', repr(z.comment.decode('utf-8')))
else:
    with tarfile.open(path) as t:
        for m in t:
            print(repr(m.name), len(t.extractfile(m).read()), int(m.mtime), repr(m.pax_headers.get('SCHILY.xattr.user.xdg.comment', '')))
)";

class Convert : public ::testing::Test {
 protected:
  fs::path Put(const std::string& name, const Bytes& bytes) {
    WriteFile(dir_ / name, bytes);
    return dir_ / name;
  }
  ProcessResult Run(const std::vector<std::string>& args) { return RunProcess(TAVO_TOOL_PATH, args, dir_); }

  ScratchDirectory scratch_{"tavo-convert-test"};
  const fs::path dir_ = scratch_.path();
};

struct Source {
  std::string stored;     // its path in the archive, as code page 437
  std::string converted;  // its path in the new one, as UTF-8
  std::uint8_t method;
  Bytes data;
  std::uint16_t date;
  std::uint16_t time;
  std::string comment;    // as stored; "" for none
  std::string utf8;       // the comment in UTF-8
};

TEST_F(Convert, EachFormatCarriesPathsBytesDatesAndComments) {
  const std::vector<Source> members = {
      {"README.TXT", "README.TXT", 2, ToBytes("read me\r\n"), 0x1CCF, 0x6DAF, "first\r\nmember \x81", "first\r\nmember \xc3\xbc"},
      {"DOCS\\GUIDE.TXT", "DOCS/GUIDE.TXT", 11, MakeCorpus(Corpus::Text, 50000, 7), 0x2A21, 0x0000, "", ""},
      {"DOCS\\SUB\\OLD.TXT", "DOCS/SUB/OLD.TXT", 1, MakeCorpus(Corpus::Mixed, 3000, 8), 0x0021, 0x8000, "", ""},
      {"SQ.TXT", "SQ.TXT", 4, MakeCorpus(Corpus::Text, 9000, 9), 0x3B7E, 0xBF7D, "squeezed", "squeezed"},
      {"CAF\x82.TXT", "CAF\xc3\xa9.TXT", 3, Bytes(400, 'z'), 0x5A21, 0x6000, "", ""},
      {"EMPTY", "EMPTY", 2, {}, 0x5A21, 0x6000, "", ""},
  };
  ArchiveWriter archive;
  for (const Source& m : members) {
    MemberSpec spec;
    spec.name = m.stored.substr(m.stored.rfind('\\') + 1);
    spec.method = m.method;
    spec.shortHeader = m.method == 1;
    spec.packed = m.method <= 2 ? m.data : PackWith(m.method, m.data);
    spec.expanded = m.data;
    spec.date = m.date;
    spec.time = m.time;
    archive.Member(spec);
  }
  MemberSpec bad;
  bad.name = "BAD.TXT";
  bad.packed = bad.expanded = ToBytes("bad bytes");
  bad.crc = 0x1234;
  archive.Member(bad).End();
  archive.Comment(0, "The archive\r\n\x9b 1994");  // ¢
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::string& stored = members[i].stored;
    const auto index = static_cast<std::uint16_t>(i + 1);
    if (stored.find('\\') != std::string::npos) archive.Record(2, index, ToBytes(stored.substr(0, stored.rfind('\\') + 1)));
    if (!members[i].comment.empty()) archive.Comment(index, members[i].comment);
  }
  Put("a.tav", archive.bytes());
  const std::string archiveComment = "The archive\r\n\xc2\xa2 1994";
  const fs::path python = Python();

  struct Format {
    std::string out;
    std::vector<std::string> options;
    bool zip;
    bool comments;  // carries the members' comments
  };
  const std::vector<Format> formats = {
      {"a.zip", {}, true, true},      {"a.tar", {}, false, true},        {"a.tar.gz", {}, false, true},
      {"a.tgz", {}, false, true},     {"a.tar.xz", {}, false, true},     {"a.7z", {}, false, false},
      {"A.ZIP", {}, true, true},      {"tar.bin", {"--format", "tar"}, false, true},
  };
  for (const Format& f : formats) {
    for (const bool keep : {false, true}) {
      SCOPED_TRACE(f.out + (keep ? " --keep-damaged" : ""));
      std::vector<std::string> args{"convert", "a.tav", f.out};
      args.insert(args.end(), f.options.begin(), f.options.end());
      if (keep) args.push_back("--keep-damaged");
      const ProcessResult r = Run(args);
      EXPECT_EQ(r.exit, 1) << r.err;  // the damaged member, left out or kept
      EXPECT_NE(r.err.find(keep ? "BAD.TXT: damaged (CRC mismatch, file damaged.): kept, 9 bytes"
                                : "BAD.TXT: CRC mismatch, file damaged.: left out"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find("archive comment") != std::string::npos, !f.zip) << r.err;

      const Entries read = ReadWithLibarchive(dir_ / f.out);
      EXPECT_EQ(read.size(), members.size() + (keep ? 1 : 0));
      for (const Source& m : members) {
        SCOPED_TRACE(m.converted);
        ASSERT_TRUE(read.contains(m.converted));
        const Entry& e = read.at(m.converted);
        EXPECT_PRED_FORMAT2(SameBytes, e.data, m.data);
        EXPECT_EQ(e.modified, LocalTime(m.date, m.time));
        if (!f.zip) {
          EXPECT_EQ(e.comment, f.comments ? m.utf8 : "");
        }
      }
      if (keep) {
        ASSERT_TRUE(read.contains("BAD.TXT"));
        EXPECT_EQ(read.at("BAD.TXT").data, ToBytes("bad bytes"));
      }
      if (f.zip) {
        std::map<std::string, std::string> expected{{"", archiveComment}};
        for (const Source& m : members)
          if (!m.utf8.empty()) expected[m.converted] = m.utf8;
        EXPECT_EQ(ZipComments(dir_ / f.out), expected);
      }

      if (python.empty() || f.out.ends_with(".7z")) continue;
      // Python reads the same: names, sizes, dates and comments.
      WriteFile(dir_ / "read.py", ToBytes(kPythonReader));
      const ProcessResult py = RunProcess(python, {"read.py", f.out}, dir_);
      ASSERT_EQ(py.exit, 0) << py.err;
      std::string expected;
      for (const Source& m : members) {
        std::string date;
        if (f.zip) {
          char text[32];
          std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1980 + (m.date >> 9), (m.date >> 5) & 0x0F,
                        m.date & 0x1F, m.time >> 11, (m.time >> 5) & 0x3F, (m.time & 0x1F) * 2);
          date = text;
        } else {
          date = std::to_string(LocalTime(m.date, m.time));
        }
        expected += Repr(m.converted) + " " + std::to_string(m.data.size()) + " " + date + " " + Repr(m.utf8) + "\n";
        if (keep && &m == &members.back()) {
          expected += std::string("'BAD.TXT' 9 ") + (f.zip ? "2025-01-01 12:00:00" : std::to_string(LocalTime(0x5A21, 0x6000))) +
                      " ''\n";
        }
      }
      if (f.zip) expected += "archive " + Repr(archiveComment) + "\n";
      EXPECT_EQ(py.out, expected);
    }
  }
}

TEST_F(Convert, OutputsAndRefusals) {
  ArchiveWriter archive;
  archive.Stored("A.TXT", "alpha").Stored("UP.TXT", "up").Stored("B.TXT", "bravo").End();
  archive.Record(2, 2, ToBytes("..\\"));
  Put("a.tav", archive.bytes());

  // A tar to standard output is the tar written to a file.
  const ProcessResult file = Run({"convert", "a.tav", "f.tar"});
  EXPECT_EQ(file.exit, 1);  // the member whose path would leave the root
  EXPECT_NE(file.err.find("..\\UP.TXT: not converted: its path would leave the archive's root"), std::string::npos)
      << file.err;
  const ProcessResult out = Run({"convert", "a.tav", "-", "--format", "tar"});
  EXPECT_EQ(out.exit, 1);
  EXPECT_PRED_FORMAT2(SameBytes, out.out, ReadFile(dir_ / "f.tar"));
  const Entries read = ReadWithLibarchive(dir_ / "f.tar");
  EXPECT_EQ(read.size(), 2u);
  EXPECT_EQ(read.at("B.TXT").data, ToBytes("bravo"));

  struct Refusal {
    std::vector<std::string> args;
    int exit;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {{"convert", "a.tav", "-", "--format", "zip"}, 64, "zip cannot go to standard output"},
      {{"convert", "a.tav", "-"}, 64, "the format of - is not known by its name"},
      {{"convert", "a.tav", "a.rar"}, 64, "the format of a.rar is not known by its name"},
      {{"convert", "a.tav", "a.zip", "--format", "rar"}, 64, "--format takes zip, tar, tar.gz, tar.xz or 7z"},
      {{"convert", "a.tav"}, 64, "convert needs ARCHIVE and OUT"},
      {{"convert", "none.tav", "a.zip"}, 7, "none.tav: no such file"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.message);
    const ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exit, c.exit);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "a.zip"));
  }

  // Nothing that can go into the new archive: nothing is written, and an
  // existing file stays as it was.
  MemberSpec bad;
  bad.name = "BAD.TXT";
  bad.packed = bad.expanded = ToBytes("bad");
  bad.crc = 0x1234;
  Put("bad.tav", ArchiveWriter().Member(bad).End().bytes());
  Put("old.zip", ToBytes("old"));
  const ProcessResult none = Run({"convert", "bad.tav", "old.zip"});
  EXPECT_EQ(none.exit, 6);
  EXPECT_NE(none.err.find("old.zip: nothing to convert: not written"), std::string::npos) << none.err;
  EXPECT_EQ(ReadFile(dir_ / "old.zip"), ToBytes("old"));
  EXPECT_EQ(Run({"convert", "bad.tav", "old.zip", "--keep-damaged"}).exit, 1);
  EXPECT_EQ(ReadWithLibarchive(dir_ / "old.zip").at("BAD.TXT").data, ToBytes("bad"));
}

#else

TEST(Convert, LeftOutOfThisBuild) { GTEST_SKIP() << "tavo is built without convert (no libarchive or libzip)"; }

#endif

}  // namespace
}  // namespace tavo::testing
