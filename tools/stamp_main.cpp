// tavo-stamp FILE: writes the length of a built extractor into its stub block
// as the archive start, so that an archive appended to the file is found
// directly behind the extractor.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <span>
#include <vector>

#include "archive/stub_block.h"

namespace {

int Fail(const std::string& file, const std::string& why) {
  std::fprintf(stderr, "tavo-stamp: %s: %s\n", file.c_str(), why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tavo-stamp FILE\n");
    return 1;
  }
  const std::string file = argv[1];

  std::vector<char> image;
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Fail(file, "cannot open");
    image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return Fail(file, "cannot read");
  }
  if (image.size() > 0xFFFFFFFFu) return Fail(file, "larger than 4 GiB");

  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
  const std::size_t first = tavo::FindStubTag(bytes);
  if (first == bytes.size()) return Fail(file, "no stub block found");
  if (tavo::FindStubTag(bytes, first + 1) != bytes.size()) return Fail(file, "more than one stub block found");
  const std::size_t field = first + tavo::kStubArchiveStartOffset;
  if (field + 4 > image.size()) return Fail(file, "stub block cut short");

  const auto length = static_cast<std::uint32_t>(image.size());
  const char stamp[4] = {static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
                         static_cast<char>((length >> 16) & 0xFF),
                         static_cast<char>((length >> 24) & 0xFF)};

  // Written in place, so the file keeps its mode and identity.
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  if (!out) return Fail(file, "cannot open for writing");
  out.seekp(static_cast<std::streamoff>(field));
  out.write(stamp, sizeof stamp);
  out.flush();
  if (!out) return Fail(file, "cannot write");
  return 0;
}
