// The tool's JSON documents read back by a real JSON parser, which refuses
// what JSON does not allow (raw control bytes, unknown escapes, invalid
// UTF-8, unpaired surrogates): member names and comments holding every byte
// an archive may hold, and file names, destinations and patterns holding
// quotes, backslashes, control bytes, bytes that are no UTF-8 and encoded
// surrogates, each compared with what it must read back as.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/cp437.h"
#include "support/archive_writer.h"
#include "support/process.h"

namespace tavo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Archive bytes as the document must give them back: code page 437 read as
// the characters it stands for, control bytes as themselves.
std::string FromCodePage437(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
      continue;
    }
    char utf8[3];
    out.append(utf8, EncodeUtf8(kGlyphs[byte], utf8));
  }
  return out;
}

class Json : public ::testing::Test {
 protected:
  // Runs the tool in the scratch directory and reads its document, which
  // must be one valid JSON text.
  json Document(const std::vector<std::string>& args) {
    const ProcessResult r = RunProcess(TAVO_TOOL_PATH, args, dir_);
    EXPECT_TRUE(json::accept(r.out)) << r.out;
    if (!json::accept(r.out)) return json();
    return json::parse(r.out);
  }
  void Put(const std::string& name, const Bytes& bytes) { WriteFile(dir_ / name, bytes); }

  ScratchDirectory scratch_{"tavo-json-test"};
  const fs::path dir_ = scratch_.path();
};

// Names of 12 bytes at most, each byte as the extractor stores it.
const std::vector<std::string> kNames = {
    "Q\"UOTE\"",          // quotes
    "BACK\\SL\\",         // backslashes
    "\x01\x1B[2J\x7F",    // control bytes, an escape sequence, DEL
    "TAB\tCR\rLF\n",      // the escapes JSON spells with letters
    "\x81\x82\xFF\xDB",   // bytes of code page 437 from 0x80 up
    "\xB0\xB1\xB2\xF0",
};

TEST_F(Json, NamesAndCommentsReadBackAsTheyAreStored) {
  // A comment with every byte but NUL (which ends what a chunk shows), and
  // one long enough to pass the writer's pieces of 64 KiB several times.
  std::string every;
  for (int b = 1; b < 256; ++b) every.push_back(static_cast<char>(b));
  std::string longer;
  while (longer.size() < 200000) longer += every;
  ArchiveWriter archive;
  for (const std::string& name : kNames) archive.Stored(name, "x");
  archive.End().Comment(0, every).Comment(2, longer).Comment(3, "\"\\\"\\");
  Put("names.tav", archive.bytes());

  const json list = Document({"list", "--json", "names.tav"});
  ASSERT_TRUE(list.is_object());
  const json& members = list["archives"][0]["members"];
  ASSERT_EQ(members.size(), kNames.size());
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(members[i]["name"], FromCodePage437(kNames[i]));
  }
  EXPECT_EQ(list["archives"][0]["comment"], FromCodePage437(every));
  EXPECT_EQ(members[1]["comment"], FromCodePage437(longer));
  EXPECT_EQ(members[2]["comment"], "\"\\\"\\");
  EXPECT_TRUE(members[0]["comment"].is_null());
  // Hand-checked: code page 437's u-umlaut, e-acute, no-break space, full block.
  EXPECT_EQ(members[4]["name"], "\u00FC\u00E9\u00A0\u2588");

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"test", "--json", "names.tav"}, {"extract", "--json", "names.tav", "-d", "out"}}) {
    SCOPED_TRACE(args[0]);
    const json doc = Document(args);
    ASSERT_TRUE(doc.is_object());
    const json& outcomes = doc["archives"][0]["members"];
    ASSERT_EQ(outcomes.size(), kNames.size());
    for (std::size_t i = 0; i < kNames.size(); ++i) EXPECT_EQ(outcomes[i]["name"], FromCodePage437(kNames[i]));
  }
}

TEST_F(Json, HostTextReadsBackAsUtf8WithReplacementsForWhatIsNot) {
  struct Case {
    const char* what;
    std::string host;      // bytes as the system hands them over
    std::string readBack;  // the document's string
  } cases[] = {
      {"quotes and backslashes", "q\"uo\\te", "q\"uo\\te"},
      {"control bytes", "a\x01" "b\x1B" "c\x7F", "a\x01" "b\x1B" "c\x7F"},
      {"valid UTF-8 of every length", "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80", "caf\u00E9 \u4E2D \U0001F600"},
      {"a C1 control", "x\xC2\x85y", "x\u0085y"},
      {"a direction override and a tag", "re\xE2\x80\xAEtxt\xF3\xA0\x81\x81", "re\u202Etxt\U000E0041"},
      {"bytes that are no UTF-8", "\xFF\xC3(", std::string(kReplacement) + kReplacement + "("},
      {"an encoded lone surrogate", "s\xED\xA0\x80t", "s" + std::string(kReplacement) + kReplacement + kReplacement + "t"},
      {"an encoded low surrogate", "\xED\xBF\xBF", std::string(kReplacement) + kReplacement + kReplacement},
  };
  Put("a.tav", ArchiveWriter().Stored("A.TXT", "alpha").Member(BadCrcMember("BAD.TXT", "bad")).End().bytes());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = c.host + ".tav";
    // A backslash in a destination separates directories, as in the
    // extractor's: the directory's name is tried without one.
    std::string dirPart = c.host, dirBack = c.readBack;
    std::erase(dirPart, '\\');
    std::erase(dirBack, '\\');
    const std::string dir = "d" + dirPart;
    fs::copy_file(dir_ / "a.tav", dir_ / file, fs::copy_options::overwrite_existing);
    // The file as named, the destination and each member's path in it, a
    // pattern found in no archive, and a file that is missing.
    const json doc = Document({"extract", "--json", file, "-d", dir, "-o", "A.TXT", "BAD.TXT", "N" + c.host});
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["destination"], "d" + dirBack);
    EXPECT_EQ(doc["archives"][0]["file"], c.readBack + ".tav");
    EXPECT_EQ(doc["archives"][0]["members"][0]["path"], "d" + dirBack + "/A.TXT");
    EXPECT_EQ(doc["archives"][0]["members"][0]["outcome"], "extracted");
    EXPECT_EQ(doc["archives"][0]["members"][1]["message"], "CRC mismatch, file damaged.");
    EXPECT_EQ(doc["missing"], json::array({"N" + c.readBack}));
    const json missing = Document({"test", "--json", "missing " + c.host});
    ASSERT_TRUE(missing.is_object());
    EXPECT_EQ(missing["archives"][0]["file"], "missing " + c.readBack);
    EXPECT_EQ(missing["archives"][0]["error"], "no such file");
  }
}

TEST_F(Json, WarningsAndMessagesReadBack) {
  MemberSpec odd;
  odd.name = "ODD.TXT";
  odd.method = 5;
  odd.packed = ToBytes("odd");
  odd.expanded = odd.packed;
  Put("w.tav", ArchiveWriter().Stored("A.TXT", "alpha").Raw("junk").Member(odd).End().Raw("x").Comment(0, "c").bytes());
  const json doc = Document({"test", "--json", "w.tav"});
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc["archives"][0]["warnings"],
            json::array({"Warning!  Encountered bad archive header!", "Skipped 4 bytes.",
                         "Warning!  Encountered bad archive header!", "Skipped 1 bytes."}));
  EXPECT_EQ(doc["archives"][0]["members"][1]["message"], "storage method 5 not supported");
  EXPECT_EQ(doc["archives"][0]["members"][1]["outcome"], "skipped");
  EXPECT_TRUE(doc["archives"][0]["members"][0]["message"].is_null());
  EXPECT_EQ(doc["status"], 3);
}

}  // namespace
}  // namespace tavo::testing
