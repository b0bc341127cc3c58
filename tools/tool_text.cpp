#include "tool_text.h"

#include "platform/cp437.h"

#include <cstdio>
#include <cstring>

namespace tavo::tool {

namespace {

void AppendGlyph(std::string& out, unsigned char c) {
  char utf8[3];
  out.append(utf8, EncodeUtf8(kGlyphs[c], utf8));
}

}  // namespace

std::string Printable(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) {
      out.push_back(static_cast<char>(c));
    } else {
      AppendGlyph(out, c);
    }
  }
  return out;
}

std::string JsonString(const std::string& bytes) {
  std::string out = "\"";
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[7];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
          out += escaped;
        } else if (c >= 0x80) {
          AppendGlyph(out, c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out += '"';
  return out;
}

std::string DosDateText(std::uint16_t date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", 1980u + (date >> 9), (date >> 5) & 15u, date & 31u);
  return text;
}

std::string DosTimeText(std::uint16_t time) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", time >> 11, (time >> 5) & 63u, (time & 31u) * 2);
  return text;
}

const char* MethodName(std::uint8_t method) {
  switch (method) {
    case 2:
      return "stored";
    case 3:
      return "rle";
    case 8:
      return "lzw-rle";
    case 9:
      return "lzw13";
    case 10:
      return "lzw-reuse";
    case 11:
      return "lz-huffman";
    default:
      return "unknown";
  }
}

std::optional<std::string> DosMemberName(const std::string& fileName) {
  static constexpr char kAllowedPunctuation[] = "!#$%&'()-@^_`{}~";
  std::string name;
  std::size_t dot = std::string::npos;
  for (char ch : fileName) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '.') {
      if (dot != std::string::npos) return std::nullopt;
      dot = name.size();
      name.push_back('.');
      continue;
    }
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         std::strchr(kAllowedPunctuation, ch) != nullptr;
    if (!allowed) return std::nullopt;
    name.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : ch);
  }
  const std::size_t base = dot == std::string::npos ? name.size() : dot;
  const std::size_t extension = dot == std::string::npos ? 0 : name.size() - dot - 1;
  if (base < 1 || base > 8 || extension > 3 || (dot != std::string::npos && extension == 0)) return std::nullopt;
  return name;
}

bool SameDosName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

}  // namespace tavo::tool
