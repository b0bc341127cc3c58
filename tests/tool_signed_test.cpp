// The built `tavo` tool on signed Windows self-extractors: an image signed
// after its archive was appended is read up to its signature by every
// command; one whose table does not end the file, or that a reader would
// not take for one, is read as any other file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/archive_writer.h"
#include "support/flat_json.h"
#include "support/pe_image_writer.h"
#include "support/process.h"

namespace tavo::testing {
namespace {

namespace fs = std::filesystem;

class SignedSelfExtractor : public ::testing::Test {
 protected:
  void Put(const std::string& name, const Bytes& bytes) { WriteFile(dir_ / name, bytes); }
  ProcessResult Run(const std::vector<std::string>& args) { return RunProcess(TAVO_TOOL_PATH, args, dir_); }

  ScratchDirectory scratch_{"tavo-signed-test"};
  const fs::path dir_ = scratch_.path();
};

Bytes Archive() {
  return ArchiveWriter()
      .Stored("A.TXT", "alpha")
      .Packed("B.TXT", 11, ToBytes("bravo bravo bravo bravo"))
      .End()
      .Comment(0, "About this archive")
      .Comment(2, "About B")
      .bytes();
}

Bytes Joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The same bytes with an empty security directory: what a reader that knows
// nothing of signatures sees.
Bytes Unsigned(Bytes file) {
  SetSecurityDirectory(file, 0, 0);
  return file;
}

// `text` with the files' names as the signed ones are named.
std::string WithoutPrefix(std::string text) {
  for (std::size_t at = text.find("unsigned-"); at != std::string::npos; at = text.find("unsigned-", at)) {
    text.erase(at, 9);
  }
  return text;
}

struct Command {
  std::vector<std::string> args;
  std::string out;  // what standard output must hold
};

std::vector<Command> Commands(const std::string& file) {
  return {{{"test", file}, "2 members tested, 0 failed"},
          {{"list", file}, "About B"},
          {{"cat", file, "B.TXT"}, "bravo bravo bravo bravo"},
          {{"extract", file, "-d", "out-" + file}, ""}};
}

TEST_F(SignedSelfExtractor, EveryCommandReadsTheArchiveUpToTheSignature) {
  const Bytes app = SignedLikeAuthenticode(Joined(PeImage(), Archive()));
  Put("signed.exe", app);
  for (const Command& c : Commands("signed.exe")) {
    SCOPED_TRACE(c.args[0]);
    const ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  }
  EXPECT_EQ(ReadText(dir_ / "out-signed.exe" / "A.TXT"), "alpha");
  EXPECT_EQ(ReadText(dir_ / "out-signed.exe" / "B.TXT"), "bravo bravo bravo bravo");
  FlatJson json;
  ASSERT_TRUE(json.Parse(Run({"list", "--json", "signed.exe"}).out));
  EXPECT_EQ(json.values["archives.0.kind"], "tavo-sfx");
  EXPECT_EQ(json.values["archives.0.members.#"], "2");
  EXPECT_EQ(json.values["archives.0.comment"], "About this archive");
  EXPECT_EQ(json.values.count("archives.0.warnings.0"), 0u);
  EXPECT_EQ(json.values["archives.0.status"], "0");

  // Read to the end of the file, the table is damage: what every command
  // would report without the security directory.
  Put("unaware.exe", Unsigned(app));
  const ProcessResult r = Run({"test", "unaware.exe"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("Warning!  Encountered bad archive header!"), std::string::npos) << r.err;
}

TEST_F(SignedSelfExtractor, ATableThatDoesNotEndTheArchiveChangesNothing) {
  // A stub signed before the archive was appended with cat; a file signed
  // as a whole with a byte appended afterwards.
  Bytes appended = SignedLikeAuthenticode(Joined(PeImage(), Archive()));
  appended.push_back('x');
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {{"stub-signed.exe", Joined(SignedLikeAuthenticode(PeImage()), Archive())},
                        {"appended.exe", appended}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.name, c.file);
    Put(std::string("unsigned-") + c.name, Unsigned(c.file));
    const std::vector<Command> read = Commands(c.name);
    const std::vector<Command> plain = Commands(std::string("unsigned-") + c.name);
    for (std::size_t i = 0; i < read.size(); ++i) {
      SCOPED_TRACE(read[i].args[0]);
      const ProcessResult got = Run(read[i].args);
      const ProcessResult expected = Run(plain[i].args);
      EXPECT_EQ(got.exit, expected.exit);
      EXPECT_EQ(got.out, WithoutPrefix(expected.out));
      EXPECT_EQ(got.err, WithoutPrefix(expected.err));
    }
  }
}

TEST_F(SignedSelfExtractor, ASignatureMadeByOsslsigncodeIsReadUpToAsWell) {
  // A real Authenticode signature, under a throw-away certificate. The
  // programs are looked for on PATH (env gives 127 for one not there).
  auto tool = [&](const std::vector<std::string>& args) { return RunProcess("/usr/bin/env", args, dir_); };
  if (tool({"openssl", "version"}).exit != 0 || tool({"osslsigncode", "--version"}).exit != 0) {
    GTEST_SKIP() << "osslsigncode or openssl is not installed (scripts/setup --tests)";
  }
  ASSERT_EQ(tool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem",
                  "-days", "2", "-subj", "/CN=tavo throw-away test signer"})
                .exit,
            0);
  Put("app.exe", Joined(PeImage(), Archive()));
  const ProcessResult signing =
      tool({"osslsigncode", "sign", "-certs", "cert.pem", "-key", "key.pem", "-in", "app.exe", "-out", "signed.exe"});
  ASSERT_EQ(signing.exit, 0) << signing.out << signing.err;
  for (const Command& c : Commands("signed.exe")) {
    SCOPED_TRACE(c.args[0]);
    const ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  }
  const ProcessResult verified = tool({"osslsigncode", "verify", "-CAfile", "cert.pem", "-in", "signed.exe"});
  EXPECT_EQ(verified.exit, 0) << verified.out << verified.err;
  // One archive byte changed: the signature no longer holds.
  Bytes changed = ReadFile(dir_ / "signed.exe");
  changed.at(kPeImageSize + 40) ^= 0x20;
  Put("changed.exe", changed);
  EXPECT_NE(tool({"osslsigncode", "verify", "-CAfile", "cert.pem", "-in", "changed.exe"}).exit, 0);
}

}  // namespace
}  // namespace tavo::testing
