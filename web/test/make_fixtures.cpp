// Writes the archives the page's browser test feeds it, made by the
// project's own encoders and archive writer, and beside them what the page
// must show for each: a manifest (manifest.json) with every member's row,
// verdict and comment as the page must show them, and each member's bytes
// (DIR/expected/FILE/NAME) to compare downloads and the zip against.
//
//   tavo-web-fixtures DIR [--large BYTES]
//
// The texts in the manifest are written out here by hand, not computed by
// the code under test: code page 437 as its characters, DOS dates as
// read off the fields.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "expand/crc16.h"
#include "support/archive_writer.h"
#include "support/corpus.h"
#include "support/pe_image_writer.h"

namespace tavo::testing {
namespace {

namespace fs = std::filesystem;

// A DOS date and time and the texts the page shows for them.
struct Stamp {
  std::uint16_t date, time;
  const char* dateText;
  const char* timeText;
};
constexpr Stamp kSummer{((1994 - 1980) << 9) | (7 << 5) | 15, (10 << 11) | (30 << 5) | 22, "1994-07-15", "10:30:44"};
constexpr Stamp kWinter{((1989 - 1980) << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29, "1989-12-31", "23:59:58"};

const char* MethodText(std::uint8_t method) {
  switch (method) {
    case 2: return "2 stored";
    case 3: return "3 rle";
    case 8: return "8 lzw-rle";
    case 9: return "9 lzw13";
    case 10: return "10 lzw-reuse";
    case 11: return "11 lz-huffman";
    default: return nullptr;
  }
}

std::string Json(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char e[8];
      std::snprintf(e, sizeof e, "\\u%04x", c);
      out += e;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct ExpectedMember {
  std::string name;     // as shown
  std::string method;   // as shown: number and name
  std::uint32_t packed = 0, expanded = 0;
  std::string saved;    // as shown
  Stamp stamp{};
  std::uint16_t crc = 0;
  std::string verdict;  // "ok" or "damaged"
  std::string reason;   // the verdict's words, for a damaged member
  std::string comment;  // as shown; empty for none
  bool hasComment = false;
  Bytes bytes;          // what it expands to, for a member that passes
};

struct Fixture {
  std::string file;
  std::string kind;        // the archive's kind, as the tool names it
  std::uint32_t start = 0;
  std::string comment;     // the archive comment as shown
  bool hasComment = false;
  std::string message;     // for a file the page refuses: words its message holds
  std::vector<ExpectedMember> members;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> damage;  // where, bytes passed over
  struct Other {
    std::uint32_t offset;
    std::uint8_t type;
    std::uint16_t member;
    std::uint32_t length;
  };
  std::vector<Other> records;  // trailing records that are no comments
  bool cutOff = false;
  Bytes bytes;
};

std::string SavedText(std::uint32_t packed, std::uint32_t expanded) {
  if (expanded == 0) return "0%";
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", 100.0 * (1.0 - static_cast<double>(packed) / expanded));
  return text;
}

// Adds a member packed with `method` (or stored as `packed` when given) to
// `archive`, and its expected row to `fixture`.
ExpectedMember& AddMember(Fixture& fixture, ArchiveWriter& archive, const std::string& name, std::uint8_t method,
                          const Bytes& data, const Stamp& stamp) {
  MemberSpec spec;
  spec.name = name;
  spec.method = method;
  spec.packed = PackWith(method, data);
  spec.expanded = data;
  spec.date = stamp.date;
  spec.time = stamp.time;
  archive.Member(spec);
  ExpectedMember m;
  m.name = name;
  m.method = MethodText(method);
  m.packed = static_cast<std::uint32_t>(spec.packed.size());
  m.expanded = static_cast<std::uint32_t>(data.size());
  m.saved = SavedText(m.packed, m.expanded);
  m.stamp = stamp;
  m.crc = Crc16Update(0, data);
  m.verdict = "ok";
  m.bytes = data;
  fixture.members.push_back(m);
  return fixture.members.back();
}

Bytes Sample(std::size_t size, std::uint32_t seed) {
  Bytes data = MakeCorpus(Corpus::Mixed, size / 2, seed);
  const Bytes runs = MakeCorpus(Corpus::Runs, size - size / 2, seed);
  data.insert(data.end(), runs.begin(), runs.end());
  return data;
}

// Every method, the archive comment in code page 437 with control bytes
// and markup, and member comments.
Fixture Methods() {
  Fixture f;
  f.file = "methods.tav";
  f.kind = "plain";
  ArchiveWriter a;
  const std::uint8_t methods[] = {2, 3, 8, 9, 10, 11};
  for (std::size_t i = 0; i < std::size(methods); ++i) {
    const std::uint8_t m = methods[i];
    const std::string name = "METHOD" + std::to_string(m) + (m == 2 ? ".TXT" : ".DAT");
    const Bytes data = m == 2 ? MakeCorpus(Corpus::Text, 5000, 7) : Sample(40000 + 1000 * i, 100 + m);
    AddMember(f, a, name, m, data, i % 2 == 0 ? kSummer : kWinter);
  }
  // A name with bytes above 0x7F: shown as their characters.
  ExpectedMember& odd = AddMember(f, a, "\x81" "BER.\x9B", 11, MakeCorpus(Corpus::Text, 3000, 8), kSummer);
  odd.name = "\u00FCBER.\u00A2";
  a.End();
  // The archive's comment: code page 437 letters and boxes, a tab, a CR LF
  // line break, control bytes shown as their glyphs, and markup that must
  // stay text.
  a.Comment(0, "Caf\x82 \xB0\xB1\xB2\xDB\t<b>not bold</b>\r\n\x01\x03 & \x1B[31m");
  f.comment = "Caf\u00E9 \u2591\u2592\u2593\u2588\t<b>not bold</b>\n\u263A\u2665 & \u2190[31m";
  f.hasComment = true;
  // A record of another type (a directory path, for member 1): listed, not read.
  f.records.push_back({static_cast<std::uint32_t>(a.size()), 2, 1, 5});
  a.Record(2, 1, ToBytes("DOCS\\"));
  a.Comment(3, "Member three's own\r\nnote: <img src=x onerror=alert(1)>");
  f.members[2].comment = "Member three's own\nnote: <img src=x onerror=alert(1)>";
  f.members[2].hasComment = true;
  a.Comment(6, "\xC9\xCD\xBB");
  f.members[5].comment = "\u2554\u2550\u2557";
  f.members[5].hasComment = true;
  f.bytes = a.bytes();
  return f;
}

// A member whose data is damaged, a stretch of bad bytes where a header
// should be, a method no decoder knows, and comments on the damaged member.
Fixture Damaged() {
  Fixture f;
  f.file = "damaged.tav";
  f.kind = "plain";
  ArchiveWriter a;
  AddMember(f, a, "GOOD1.TXT", 11, MakeCorpus(Corpus::Text, 6000, 31), kSummer);
  {
    const Bytes data = Sample(30000, 32);
    MemberSpec spec;
    spec.name = "BROKEN.DAT";
    spec.method = 10;
    spec.packed = PackWith(10, data);
    spec.expanded = data;
    spec.packed[spec.packed.size() / 2] ^= 0x5A;
    spec.date = kWinter.date;
    spec.time = kWinter.time;
    a.Member(spec);
    ExpectedMember m;
    m.name = spec.name;
    m.method = MethodText(10);
    m.packed = static_cast<std::uint32_t>(spec.packed.size());
    m.expanded = static_cast<std::uint32_t>(data.size());
    m.saved = SavedText(m.packed, m.expanded);
    m.stamp = kWinter;
    m.crc = Crc16Update(0, data);
    m.verdict = "damaged";
    m.reason = "CRC mismatch";
    m.comment = "this one was hit";
    m.hasComment = true;
    f.members.push_back(m);
  }
  // Bad bytes where the next header should stand: passed over.
  const std::uint32_t badAt = static_cast<std::uint32_t>(a.size());
  a.Raw("this is not a header, only text that got in the way");
  f.damage.emplace_back(badAt, 51);
  {
    MemberSpec spec;
    spec.name = "ODD.BIN";
    spec.method = 5;
    spec.packed = MakeCorpus(Corpus::Noise, 700, 33);
    spec.expanded = spec.packed;
    spec.date = kSummer.date;
    spec.time = kSummer.time;
    a.Member(spec);
    ExpectedMember m;
    m.name = spec.name;
    m.method = "5 unknown";
    m.packed = m.expanded = 700;
    m.saved = "0%";
    m.stamp = kSummer;
    m.crc = Crc16Update(0, spec.packed);
    m.verdict = "damaged";
    m.reason = "storage method 5 not supported";
    f.members.push_back(m);
  }
  AddMember(f, a, "GOOD2.DAT", 8, Sample(12000, 34), kWinter);
  // Whole data under a wrong CRC: it all comes out, and is damaged.
  ExpectedMember& wrong = AddMember(f, a, "BADCRC.TXT", 2, MakeCorpus(Corpus::Text, 4000, 35), kSummer);
  wrong.verdict = "damaged";
  wrong.reason = "CRC mismatch";
  wrong.crc ^= 0x1234;
  a.bytes()[a.size() - 4000 - 29 + 23] ^= 0x34;  // the header's CRC field, low byte
  a.bytes()[a.size() - 4000 - 29 + 24] ^= 0x12;
  a.End();
  a.Comment(2, "this one was hit");
  // A comment too long to show whole: its beginning, and its length.
  std::string longComment;
  while (longComment.size() < 300000) longComment += std::string(78, 'x') + "\n";
  longComment.resize(300000);
  a.Comment(4, longComment);
  f.members[3].comment = longComment.substr(0, 256 * 1024) + "\n[\u2026] (the comment is 293 KiB long; the page shows its beginning)";
  f.members[3].hasComment = true;
  f.bytes = a.bytes();
  return f;
}

// `inner` behind other bytes: a DOS executable's image, or bytes of no
// format at all.
Fixture Behind(const Fixture& inner, const std::string& file, bool dosImage) {
  Fixture f = inner;
  f.file = file;
  Bytes front;
  if (dosImage) {
    // An MZ header declaring an image of 3 pages, the last holding 100 bytes.
    front = Bytes(2 * 512 + 100, 0x90);
    const std::uint8_t mz[] = {'M', 'Z', 100, 0, 3, 0};
    std::copy(std::begin(mz), std::end(mz), front.begin());
    f.kind = "dos-sfx";
  } else {
    front = MakeCorpus(Corpus::Binary, 7777, 41);
    for (auto& b : front)
      if (b == 0x1A) b = 0x1B;  // no header marker ahead of the archive
    f.kind = "scanned";
  }
  f.start = static_cast<std::uint32_t>(front.size());
  for (auto& d : f.damage) d.first += f.start;
  for (auto& r : f.records) r.offset += f.start;
  f.bytes = front;
  f.bytes.insert(f.bytes.end(), inner.bytes.begin(), inner.bytes.end());
  if (!dosImage) {
    // Bytes behind the trailing records: damage the walk through them
    // meets, up to the end of the file.
    f.damage.emplace_back(static_cast<std::uint32_t>(f.bytes.size()), 0);
    const Bytes tail = MakeCorpus(Corpus::Text, 1000, 42);
    f.bytes.insert(f.bytes.end(), tail.begin(), tail.end());
  }
  return f;
}

// `inner` behind a Windows image stamped as a tavo self-extractor's, signed
// as signing tools sign one: a certificate table appended behind the
// archive, which the page must not read as trailing records.
Fixture Signed(const Fixture& inner) {
  Fixture f = inner;
  f.file = "signed.exe";
  f.kind = "sfx";
  Bytes image = PeImage();
  f.start = static_cast<std::uint32_t>(image.size());
  for (auto& d : f.damage) d.first += f.start;
  for (auto& r : f.records) r.offset += f.start;
  image.insert(image.end(), inner.bytes.begin(), inner.bytes.end());
  f.bytes = SignedLikeAuthenticode(image);
  return f;
}

// The archive cut off in the middle of its third member.
Fixture CutOff(const Fixture& whole) {
  Fixture f;
  f.file = "cutoff.tav";
  f.kind = "plain";
  f.cutOff = true;
  std::uint32_t at = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    ExpectedMember m = whole.members[i];
    m.comment.clear();
    m.hasComment = false;
    if (i == 2) {
      m.verdict = "damaged";
      m.reason = "";  // the words depend on where the data ends; the verdict does not
      m.bytes.clear();
      f.bytes.assign(whole.bytes.begin(), whole.bytes.begin() + at + 29 + m.packed / 2);
    }
    f.members.push_back(m);
    at += 29 + whole.members[i].packed;
  }
  return f;
}

// A large archive for the progress bar: stored and run-length members.
Fixture Large(std::size_t bytes) {
  Fixture f;
  f.file = "large.tav";
  f.kind = "plain";
  ArchiveWriter a;
  const std::size_t each = bytes / 4;
  for (int i = 0; i < 4; ++i)
    AddMember(f, a, "PART" + std::to_string(i) + ".DAT", i % 2 == 0 ? 2 : 3,
              MakeCorpus(i % 2 == 0 ? Corpus::Binary : Corpus::Runs, each, 50 + i), kSummer);
  a.End();
  f.bytes = a.bytes();
  return f;
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string Manifest(const std::vector<Fixture>& fixtures) {
  std::string j = "{\"fixtures\":[\n";
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const Fixture& f = fixtures[i];
    j += std::string(i ? ",\n" : "") + "{\"file\":" + Json(f.file) + ",\"kind\":" + Json(f.kind) +
         ",\"start\":" + std::to_string(f.start) + ",\"size\":" + std::to_string(f.bytes.size()) +
         ",\"comment\":" + (f.hasComment ? Json(f.comment) : "null") + ",\"cutOff\":" + (f.cutOff ? "true" : "false") +
         ",\"damage\":[";
    for (std::size_t d = 0; d < f.damage.size(); ++d)
      j += std::string(d ? "," : "") + "{\"offset\":" + std::to_string(f.damage[d].first) +
           ",\"skipped\":" + std::to_string(f.damage[d].second) + "}";
    j += "],\"records\":[";
    for (std::size_t r = 0; r < f.records.size(); ++r)
      j += std::string(r ? "," : "") + "{\"offset\":" + std::to_string(f.records[r].offset) +
           ",\"type\":" + std::to_string(f.records[r].type) + ",\"member\":" + std::to_string(f.records[r].member) +
           ",\"length\":" + std::to_string(f.records[r].length) + "}";
    j += "],\"members\":[";
    for (std::size_t k = 0; k < f.members.size(); ++k) {
      const ExpectedMember& m = f.members[k];
      char crc[8];
      std::snprintf(crc, sizeof crc, "%04x", m.crc);
      j += std::string(k ? ",\n  " : "\n  ") + "{\"name\":" + Json(m.name) + ",\"method\":" + Json(m.method) +
           ",\"packed\":" + std::to_string(m.packed) + ",\"expanded\":" + std::to_string(m.expanded) +
           ",\"saved\":" + Json(m.saved) + ",\"date\":" + Json(m.stamp.dateText) + ",\"time\":" + Json(m.stamp.timeText) +
           ",\"dosDate\":" + std::to_string(m.stamp.date) + ",\"dosTime\":" + std::to_string(m.stamp.time) +
           ",\"crc\":" + Json(crc) + ",\"verdict\":" + Json(m.verdict) + ",\"reason\":" + Json(m.reason) +
           ",\"comment\":" + (m.hasComment ? Json(m.comment) : "null") + ",\"file\":" + std::to_string(k) + "}";
    }
    j += "]}";
  }
  return j + "\n]}\n";
}

int Run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tavo-web-fixtures DIR [--large BYTES]\n");
    return 2;
  }
  const fs::path dir = argv[1];
  std::size_t large = 24u << 20;
  if (argc >= 4 && std::string(argv[2]) == "--large") large = std::stoul(argv[3]);
  fs::create_directories(dir / "expected");

  std::vector<Fixture> fixtures;
  const Fixture methods = Methods();
  fixtures.push_back(methods);
  const Fixture damaged = Damaged();
  fixtures.push_back(damaged);
  fixtures.push_back(Behind(methods, "dosmade.exe", true));
  fixtures.push_back(Behind(damaged, "inside.bin", false));
  fixtures.push_back(Signed(methods));
  fixtures.push_back(CutOff(methods));
  fixtures.push_back(Large(large));
  for (const Fixture& f : fixtures) {
    WriteFile(dir / f.file, f.bytes);
    fs::create_directories(dir / "expected" / f.file);
    for (std::size_t k = 0; k < f.members.size(); ++k)
      WriteFile(dir / "expected" / f.file / std::to_string(k), f.members[k].bytes);
  }
  // A file with no archive in it.
  Bytes none = MakeCorpus(Corpus::Text, 20000, 60);
  for (auto& b : none)
    if (b == 0x1A) b = ' ';
  WriteFile(dir / "noarchive.txt", none);
  // The archive a self-extractor is made from at test time (tavo sfx).
  WriteFile(dir / "sfx-input.tav", methods.bytes);

  std::ofstream(dir / "manifest.json") << Manifest(fixtures);
  return 0;
}

}  // namespace
}  // namespace tavo::testing

int main(int argc, char** argv) {
  try {
    return tavo::testing::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavo-web-fixtures: %s\n", e.what());
    return 1;
  }
}
