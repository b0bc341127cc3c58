/*
 * Turns text between the bytes of DOS archives, the UTF-8 of the host, and what a terminal or a
 * JSON document can carry. Archive bytes pass through AppendGlyph one at a time, while host
 * strings are cut into characters by Utf8Sequence, whose result of 0 marks a byte that starts no
 * valid sequence. Typed patterns become DOS bytes before they are compared with member names.
 * DosNamer remembers the names it gave, so one object has to serve a whole archive. Output goes
 * through Put, and statusWidth, shared by PutText and the status line functions, tells how much to
 * blank first.
 */
#include "tool_text.h"

#include "expand/methods.h"
#include "platform/cp437.h"
#ifdef _WIN32
#include "win32/tool_host.h"
#endif

#include <cstdio>
#include <algorithm>
#include <cstring>

namespace tavo::tool {

namespace {

void AppendGlyph(std::string& out, unsigned char c) {
  // Three bytes are enough: the characters of code page 437 all lie below U+10000.
  char utf8[3];
  out.append(utf8, EncodeUtf8(kGlyphs[c], utf8));
}

}  // namespace

std::string Printable(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // Only a CR directly before an LF is dropped. A lone CR falls through to its glyph, so it
    // cannot send the cursor back over text already shown.
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) {
      out.push_back(static_cast<char>(c));
    } else {
      AppendGlyph(out, c);
    }
  }
  return out;
}

std::string NameText(const std::string& name) {
  std::string out;
  for (char c : name) AppendGlyph(out, static_cast<unsigned char>(c));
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
          // Backslash, `u`, four hex digits and the terminating NUL make exactly seven.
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
  // Year since 1980 in the top seven bits, then four of month and five of day: 0x5A21 gives 45, 1
  // and 1, so 2025-01-01. Nothing is checked: a date of 0 reads 1980-00-00.
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", 1980u + (date >> 9), (date >> 5) & 15u, date & 31u);
  return text;
}

std::string DosTimeText(std::uint16_t time) {
  // Five bits of hour, six of minute, five of seconds halved: 0x6C30 gives 13, 33 and 16, so
  // 13:33:32.
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", time >> 11, (time >> 5) & 63u, (time & 31u) * 2);
  return text;
}

const char* MethodName(std::uint8_t method) {
  const StorageMethod* row = FindMethod(method);
  return row != nullptr ? row->name : "unknown";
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
  // `README.MD` has its dot at 6, hence a base of 6 and an extension of 9 - 6 - 1 = 2. A name that
  // starts or ends with its dot is refused.
  const std::size_t base = dot == std::string::npos ? name.size() : dot;
  const std::size_t extension = dot == std::string::npos ? 0 : name.size() - dot - 1;
  if (base < 1 || base > 8 || extension > 3 || (dot != std::string::npos && extension == 0)) return std::nullopt;
  return name;
}

}  // namespace tavo::tool

namespace tavo::tool {

namespace {

// The length of the valid UTF-8 sequence at `i` (with its code point), or 0.
std::size_t Utf8Sequence(const std::string& s, std::size_t i, char32_t& point) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    point = c;
    return 1;
  }
  std::size_t length;
  // The smallest code point that needs this length. Comparing with it below rejects overlong
  // forms, such as C0 80 for NUL, which would otherwise give one character several spellings.
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    length = 2, point = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3, point = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4, point = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string is invalid; this test also keeps the loop within
  // the string.
  if (i + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    point = point << 6 | (d & 0x3F);
  }
  if (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Characters that show nothing themselves yet change how the text around
// them reads: the format characters (the direction overrides and isolates
// that reorder what follows, the marks, joiners and invisible operators, the
// tags) and the line and paragraph separators. The list is Unicode's
// category Cf, and Zl and Zp.
bool IsInvisibleFormat(char32_t point) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kRanges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (const Range& r : kRanges)
    if (point >= r.first && point <= r.last) return true;
  return false;
}

// Folds ASCII letters only, whatever the locale, so accented letters in code page 437 compare by
// their exact byte.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Upper(std::string text) {
  for (char& c : text) c = Upper(c);
  return text;
}

bool DosNameCharacter(char c) {
  static constexpr char kAllowedPunctuation[] = "!#$%&'()-@^_`{}~";
  // strchr also finds the terminating NUL of the list, hence the separate test that keeps a NUL
  // byte out.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr(kAllowedPunctuation, c) != nullptr);
}

}  // namespace

std::string HostText(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t point = 0;
    const std::size_t n = Utf8Sequence(bytes, i, point);
    // Only one byte is skipped, so decoding picks up again at the next one and a valid character
    // behind a broken sequence is not lost.
    if (n == 0) {
      out += kReplacement;
      ++i;
    } else if (point < 0x20 || point == 0x7F) {
      // LF, CR and TAB become glyphs here too, unlike in Printable: a host name cannot break the
      // line it is shown in.
      AppendGlyph(out, static_cast<unsigned char>(point));
      ++i;
    } else if (point >= 0x80 && point < 0xA0) {
      out += kReplacement;  // C1 controls act on some terminals
      i += n;
    } else if (IsInvisibleFormat(point)) {
      char shown[16];
      std::snprintf(shown, sizeof shown, "<U+%04X>", static_cast<unsigned>(point));
      out += shown;
      i += n;
    } else {
      out.append(bytes, i, n);
      i += n;
    }
  }
  return out;
}

std::string DosTextFromHost(const std::string& text, std::size_t& unmapped) {
  unmapped = 0;
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t point = 0;
    const std::size_t n = Utf8Sequence(text, i, point);
    if (n == 0) return text;  // not UTF-8: DOS bytes as they are
    i += n;
    if (point < 0x80) {
      out += static_cast<char>(point);
      continue;
    }
    // ASCII was handled above, so only the upper half of the table is searched. A value of 0x100
    // after the loop means that no byte has this character.
    unsigned byte = 0x80;
    while (byte <= 0xFF && kGlyphs[byte] != point) ++byte;
    if (byte > 0xFF) {
      ++unmapped;
      byte = '?';
    }
    out += static_cast<char>(byte);
  }
  return out;
}

std::string JsonHostString(const std::string& bytes) {
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t point = 0;
    const std::size_t n = Utf8Sequence(bytes, i, point);
    if (n == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    if (point == '"' || point == '\\') {
      out += '\\';
      out += static_cast<char>(point);
    } else if (point < 0x20 || point == 0x7F || (point >= 0x80 && point < 0xA0) || IsInvisibleFormat(point)) {
      // Escaped, the string is the same, and a document shown as it is
      // cannot reorder itself on a terminal.
      char escaped[16];
      if (point > 0xFFFF) {
        const char32_t v = point - 0x10000;
        std::snprintf(escaped, sizeof escaped, "\\u%04X\\u%04X", static_cast<unsigned>(0xD800 + (v >> 10)),
                      static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
      } else {
        std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(point));
      }
      out += escaped;
    } else {
      out.append(bytes, i, n);
    }
    i += n;
  }
  out += '"';
  return out;
}

bool MatchesPattern(const std::string& pattern, const std::string& name) {
  if (pattern == "*.*") return true;
  // Iterative wildcard match with one back-tracking point.
  std::size_t p = 0, n = 0, star = std::string::npos, resume = 0;
  // On a mismatch the last star takes one more character and matching restarts behind it. `*AB` on
  // `AAB` first pairs A with A, fails on B, then resumes at the second A and succeeds. Earlier
  // stars need no second try, as the last one can absorb whatever they would.
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || Upper(pattern[p]) == Upper(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up, and so are any stars at this point of the pattern. `A*` therefore matches
  // `A`, but `A?` does not, since `?` needs a character.
  return p == pattern.size();
}

TypedPattern::TypedPattern(const std::string& typed) {
  std::size_t unmapped = 0;
  std::string pattern = DosTextFromHost(ArgumentText(typed), unmapped);
  // A character without a byte was turned into `?`, which would act as a wildcard here, so such a
  // pattern is dropped as a whole.
  if (unmapped == 0) dos_ = std::move(pattern);
}

bool TypedPattern::Matches(const std::string& name) const { return dos_ && MatchesPattern(*dos_, name); }

bool TypedPattern::MatchesMember(const std::string& name, const std::string& path) const {
  if (!dos_ || dos_->find_first_of("\\/") == std::string::npos) return Matches(name);
  std::string pattern = *dos_;
  for (char& c : pattern)
    if (c == '/') c = '\\';
  return MatchesPattern(pattern, path);
}

std::string ArgumentText(const std::string& argument) { return argument; }

std::string ShownPath(const std::string& path) {
#ifdef _WIN32
  std::string shown = path;
  std::replace(shown.begin(), shown.end(), '/', '\\');
  return shown;
#else
  return path;
#endif
}

std::string WithHostLineBreaks(const std::string& text) {
#ifdef _WIN32
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The look back at the source text keeps an existing CR LF from becoming CR CR LF.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
#else
  return text;
#endif
}

namespace {

std::size_t statusWidth = 0;  // the characters of the status line that stands, 0 for none

// Writes without touching the status line. The status line functions must use this and not
// PutText, which would call WipeStatusLine again while statusWidth is still set.
bool Put(std::FILE* stream, const std::string& text) {
  const std::string lines = WithHostLineBreaks(text);
#ifdef _WIN32
  if (tavo::WriteToConsole(stream, lines)) return true;
#endif
  return std::fwrite(lines.data(), 1, lines.size(), stream) == lines.size();
}

// The characters of UTF-8 text: its bytes but continuation bytes.
std::size_t Characters(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

bool PutText(std::FILE* stream, const std::string& text) {
  // Done whatever the stream is, as standard output and the status line on standard error may
  // share one terminal.
  if (statusWidth != 0) WipeStatusLine();
  return Put(stream, text);
}

void ShowStatusLine(const std::string& line) {
  const std::size_t width = Characters(line);
  // Blanks over what a longer line before it leaves behind.
  const std::size_t padding = statusWidth > width ? statusWidth - width : 0;
  std::string text = "\r";
  // The backspaces return the cursor to the end of the new line. After seven characters, a line of
  // six gets one blank and one backspace.
  text.append(line).append(padding, ' ').append(padding, '\b');
  Put(stderr, text);
  std::fflush(stderr);
  statusWidth = width;
}

void WipeStatusLine() {
  if (statusWidth == 0) return;
  // Both ends are overwritten with CR, which leaves exactly statusWidth blanks between them and
  // the cursor at the start of the line.
  std::string blank(statusWidth + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  Put(stderr, blank);
  std::fflush(stderr);
  statusWidth = 0;
}

bool IsDeviceName(const std::string& name) {
  // The base ends at the first dot, so `nul.tar.gz` counts as NUL.
  const std::string base = Upper(name.substr(0, name.find('.')));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  // Windows's console input and output: its extractor refuses these names.
  if (base == "CONIN$" || base == "CONOUT$") return true;
  // Exactly four characters with a digit from 1 to 9: COM0 and COM10 are ordinary names.
  return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

bool DosNamer::Taken(const std::string& name) const { return used_.count(Upper(name)) != 0; }

void DosNamer::Take(const std::string& name) { used_.insert(Upper(name)); }

DosNamer::Name DosNamer::Assign(const std::string& fileName) {
  if (std::optional<std::string> plain = DosMemberName(fileName); plain && !IsDeviceName(*plain) && !Taken(*plain)) {
    Take(*plain);
    return {*plain, false};
  }
  // Base and extension around the last dot; leading dots belong to neither.
  std::size_t start = fileName.find_first_not_of('.');
  if (start == std::string::npos) start = fileName.size();
  const std::size_t dot = fileName.rfind('.');
  // For `.bashrc` the last dot lies before start, so there is no extension and the base becomes
  // `BASHRC`.
  const bool hasExtension = dot != std::string::npos && dot >= start;
  auto convert = [&](std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to;) {
      char32_t point = 0;
      std::size_t n = Utf8Sequence(fileName, i, point);
      // A byte that is not UTF-8 counts as one character and ends up as `_`.
      if (n == 0) n = 1;
      const char c = fileName[i];
      if (n == 1 && DosNameCharacter(c)) {
        out.push_back(Upper(c));
      } else if (!(n == 1 && (c == ' ' || c == '.'))) {
        out.push_back('_');  // one for each character, however many bytes it takes
      }
      i += n;
    }
    return out;
  };
  std::string base = convert(start, hasExtension ? dot : fileName.size());
  std::string extension = hasExtension ? convert(dot + 1, fileName.size()) : std::string();
  // A shortened extension always leads to a number, even behind a short base: `index.html` becomes
  // `INDEX~1.HTM`.
  const bool cut = extension.size() > 3;
  if (cut) extension.resize(3);
  if (base.empty()) base.push_back('_');
  std::string tail;
  if (!extension.empty()) tail.append(1, '.').append(extension);
  // A device name fails here however short it is, so `aux.c` becomes `AUX~1.C`, whose base is no
  // device.
  if (!cut && base.size() <= 8 && !IsDeviceName(base) && !Taken(base + tail)) {
    // Nothing was cut off: the result needs no number.
    Take(base + tail);
    return {base + tail, true};
  }
  // The first number that makes the name new, one width of number at a
  // time: ~1 to ~9 behind six characters of the base, ~10 to ~99 behind
  // five, and so on.
  unsigned first = 1;
  for (std::size_t digits = 1;; ++digits, first *= 10) {
    // The kept part, the tilde and the digits together fill at most eight characters.
    const std::string kept = base.substr(0, std::min<std::size_t>(base.size(), digits < 7 ? 7 - digits : 0));
    // No converted name contains a slash, so the parts of the key cannot run into each other.
    const std::string form = kept + '/' + std::to_string(digits) + tail;
    unsigned& number = nextNumber_[form];
    if (number < first) number = first;
    // Dividing by ten bounds the width: with first at 10, the numbers 10 to 99 pass and 100 stops.
    // As `number` refers to the map's entry, a used-up width is skipped at once next time.
    for (; number / 10 < first; ++number) {
      const std::string candidate = kept + '~' + std::to_string(number) + tail;
      if (!Taken(candidate)) {
        Take(candidate);
        ++number;
        return {candidate, true};
      }
    }
  }
}

}  // namespace tavo::tool
