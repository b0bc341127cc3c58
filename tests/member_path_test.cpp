// The directory of a type-2 trailing record, as the reader library reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/member_path.h"

namespace tavo {
namespace {

std::string Read(const std::string& data, std::size_t room = 256, bool* fits = nullptr) {
  std::vector<char> out(room, 'x');
  const MemberDirectory d =
      ReadMemberDirectory({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}, out);
  if (fits != nullptr) *fits = d.fits;
  EXPECT_EQ(out[d.length], '\0') << data;
  return std::string(out.data(), d.length);
}

TEST(MemberDirectory, ReadsEveryFormWritersUse) {
  struct Case {
    std::string data;
    std::string directory;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {std::string(1, '\0'), ""},
      {"\\", ""},
      {"/", ""},
      {"DOCS", "DOCS"},
      {"DOCS\\", "DOCS"},
      {std::string("DOCS\\\0", 6), "DOCS"},
      {std::string("DOCS\0", 5), "DOCS"},
      {"DOCS/SUB/", "DOCS\\SUB"},
      {"DOCS\\SUB", "DOCS\\SUB"},
      {"DOCS\\\\SUB//", "DOCS\\SUB"},
      {std::string("DOCS\0JUNK\\MORE", 14), "DOCS"},  // the NUL ends it
      // Left for the caller to judge, as stored.
      {"\\DOCS\\", "\\DOCS"},
      {"//DOCS", "\\DOCS"},
      {"C:\\DOS\\", "C:\\DOS"},
      {"..\\..\\UP", "..\\..\\UP"},
      {"CON\\NUL", "CON\\NUL"},
      {"\x80\xe9T\xc9\\", "\x80\xe9T\xc9"},  // code page 437 bytes as they are
  };
  for (const Case& c : cases) {
    bool fits = false;
    EXPECT_EQ(Read(c.data, 256, &fits), c.directory) << c.data;
    EXPECT_TRUE(fits) << c.data;
  }
}

TEST(MemberDirectory, ADirectoryThatDoesNotFitIsNoneAtAll) {
  bool fits = true;
  EXPECT_EQ(Read("DOCS\\SUB", 9, &fits), "DOCS\\SUB");
  EXPECT_TRUE(fits);
  for (std::size_t room : {1u, 2u, 5u, 8u}) {
    EXPECT_EQ(Read("DOCS\\SUB\\", room, &fits), "") << room;
    EXPECT_FALSE(fits) << room;
  }
  // What is dropped takes no room.
  EXPECT_EQ(Read("A\\\\\\", 2, &fits), "A");
  EXPECT_TRUE(fits);
}

}  // namespace
}  // namespace tavo
