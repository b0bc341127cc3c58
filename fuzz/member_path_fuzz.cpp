// A type-2 record's directory from arbitrary bytes, into rooms of every
// size: never a write past the room, and what comes out is a directory in
// the one form the reader gives (`\` between components, none doubled,
// none at the end, no NUL), made of the input's own bytes in their order,
// and read again it stays as it is.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "reader/member_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t room = 1 + data[0] % 80;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  std::vector<char> out(room + 1, '\x7f');
  const tavo::MemberDirectory d = tavo::ReadMemberDirectory(input, std::span<char>(out.data(), room));
  if (out[room] != '\x7f') std::abort();  // written past the room
  if (d.length >= room || out[d.length] != '\0') std::abort();
  if (!d.fits && d.length != 0) std::abort();
  for (std::size_t i = 0; i < d.length; ++i) {
    const char c = out[i];
    if (c == '\0' || c == '/') std::abort();
    if (c == '\\' && (i + 1 == d.length || (i > 0 && out[i - 1] == '\\'))) std::abort();
  }
  // Every byte but the separators comes from the input, in order, up to
  // its first NUL.
  std::size_t at = 0;
  for (std::size_t i = 0; i < d.length; ++i) {
    if (out[i] == '\\') continue;
    while (at < input.size() && input[at] != static_cast<std::uint8_t>(out[i])) {
      if (input[at] == 0) std::abort();
      ++at;
    }
    if (at == input.size()) std::abort();
    ++at;
  }
  if (!d.fits) return 0;
  std::vector<char> again(room);
  const tavo::MemberDirectory twice = tavo::ReadMemberDirectory(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(out.data()), d.length), again);
  if (!twice.fits || twice.length != d.length) std::abort();
  for (std::size_t i = 0; i < d.length; ++i)
    if (again[i] != out[i]) std::abort();
  return 0;
}
