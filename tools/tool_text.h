// Text helpers of the host tool: safe display of archive bytes, JSON
// strings, DOS dates, storage method names, DOS file names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavo::tool {

// Bytes from an archive made safe for a terminal, as the extractor shows
// them: CR LF and LF become a line break, TAB stays, every other byte below
// 0x20 or from 0x7F up shows as its code-page-437 glyph in UTF-8 (ESC as an
// arrow), so no stored text can form a control sequence.
std::string Printable(const std::string& bytes);

// A JSON string literal, quotes included. Control bytes are escaped as they
// are; bytes of 0x80 and above are read as code page 437 and written as
// UTF-8.
std::string JsonString(const std::string& bytes);

// "YYYY-MM-DD" and "HH:MM:SS" from the DOS packed forms, field by field as
// stored (DOS keeps local time).
std::string DosDateText(std::uint16_t date);
std::string DosTimeText(std::uint16_t time);

// A short name for a storage method: "stored", "rle", ... or "unknown".
const char* MethodName(std::uint8_t method);

// The member name for a host file name: upper-cased, and only when it is a
// plain DOS name (1 to 8 characters, optionally a dot and 1 to 3 more, from
// the characters DOS allows). Nothing when it is not.
std::optional<std::string> DosMemberName(const std::string& fileName);

// Case-insensitive comparison of DOS names.
bool SameDosName(const std::string& a, const std::string& b);

}  // namespace tavo::tool
