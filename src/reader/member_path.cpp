#include "reader/member_path.h"

namespace tavo {

MemberDirectory ReadMemberDirectory(std::span<const std::uint8_t> data, std::span<char> out) {
  MemberDirectory directory;
  std::size_t n = 0;
  bool separator = false;  // a separator waits for the component behind it
  for (const std::uint8_t byte : data) {
    if (byte == 0) break;
    if (byte == '\\' || byte == '/') {
      // One at the very start stays: it makes the path absolute, which the
      // caller must see.
      if (n == 0 && !separator) {
        if (out.size() < 2) {
          out[0] = '\0';
          return {0, false};
        }
        out[n++] = '\\';
        separator = false;
        continue;
      }
      separator = n != 0 && out[n - 1] != '\\';
      continue;
    }
    if (n + (separator ? 2 : 1) >= out.size()) {
      out[0] = '\0';
      return {0, false};
    }
    if (separator) out[n++] = '\\';
    separator = false;
    out[n++] = static_cast<char>(byte);
  }
  // A lone `\` is the root.
  if (n == 1 && out[0] == '\\') n = 0;
  out[n] = '\0';
  directory.length = n;
  return directory;
}

}  // namespace tavo
