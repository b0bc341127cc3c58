// Text helpers of the host tool: safe display of archive bytes, JSON
// strings, DOS dates, storage method names, DOS file names and patterns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tavo::tool {

// Bytes from an archive made safe for a terminal, as the extractor shows
// them: CR LF and LF become a line break, TAB stays, every other byte below
// 0x20 or from 0x7F up shows as its code-page-437 glyph in UTF-8 (ESC as an
// arrow), so no stored text can form a control sequence.
std::string Printable(const std::string& bytes);

// A member's name as the file it becomes is named: every byte as the UTF-8
// of its code-page-437 character, control bytes (TAB, CR and LF too) as
// their glyphs.
std::string NameText(const std::string& name);

// A JSON string literal, quotes included. Control bytes are escaped as they
// are; bytes of 0x80 and above are read as code page 437 and written as
// UTF-8.
std::string JsonString(const std::string& bytes);

// "YYYY-MM-DD" and "HH:MM:SS" from the DOS packed forms, field by field as
// stored (DOS keeps local time).
std::string DosDateText(std::uint16_t date);
std::string DosTimeText(std::uint16_t time);

// A storage method's name from the table of methods, or "unknown".
const char* MethodName(std::uint8_t method);

// The member name for a host file name: upper-cased, and only when it is a
// plain DOS name (1 to 8 characters, optionally a dot and 1 to 3 more, from
// the characters DOS allows). Nothing when it is not.
std::optional<std::string> DosMemberName(const std::string& fileName);

// A host string (a file name, an argument) for a message on the terminal:
// valid UTF-8 stays as it is, control characters show as their code-page-437
// glyphs, bytes that are not UTF-8 as U+FFFD, and characters that are
// invisible yet change how the text reads (the direction overrides and
// isolates, the other format characters, the line separators) as their
// numbers: `<U+202E>`.
std::string HostText(const std::string& bytes);

// Writes the tool's text (UTF-8, lines ending in LF) to standard output or
// error: on a Windows console as its characters, elsewhere as its bytes,
// with the host's line breaks (WithHostLineBreaks). False when the write
// failed. A status line that stands on the terminal is wiped first, so that
// no text is glued to it.
bool PutText(std::FILE* stream, const std::string& text);

// A line drawn in place at the start of a terminal line on standard error,
// as progress is: ShowStatusLine replaces the one that stands, if any, and
// WipeStatusLine takes it away. Only for a standard error that is a
// terminal; the callers decide that.
void ShowStatusLine(const std::string& line);
void WipeStatusLine();

// The tool's text with the host's line breaks. Windows programs end the
// lines of their text in CR LF wherever it goes, a console, a file or a
// pipe, on standard output and standard error alike, so tavo.exe does:
// each LF that no CR comes before gets one. Elsewhere the text stays as it
// is. (Member data, as cat writes it, is never text: it goes out as its
// bytes.)
std::string WithHostLineBreaks(const std::string& text);

// A host path as the tool shows it, in messages and lines: with one kind
// of separator, the host's. On Windows, which takes a slash for a
// backslash, every slash shows as a backslash; elsewhere the path stays as
// it is. (JSON gives a path the user typed as typed.)
std::string ShownPath(const std::string& path);

// Host text (a comment typed on the command line) as DOS text: when it is
// valid UTF-8, each character becomes its code-page-437 byte, and one that
// code page 437 lacks becomes `?` (`unmapped` counts them); text that is not
// UTF-8 is taken to be DOS bytes already and stays as it is.
std::string DosTextFromHost(const std::string& text, std::size_t& unmapped);

// A host string as a JSON string literal: valid UTF-8 stays, control
// characters and the invisible ones HostText shows by number are escaped,
// bytes that are not UTF-8 become U+FFFD.
std::string JsonHostString(const std::string& bytes);

// DOS-style member pattern: `*` matches any run of characters, `?` any one,
// letters match without regard to case, and `*.*` also matches names
// without a dot.
bool MatchesPattern(const std::string& pattern, const std::string& name);

// A member pattern as typed on the command line, to match against stored
// names: its characters are taken as list shows them, in code page 437
// (ArgumentText, then DosTextFromHost), converted once. One with a
// character that code page 437 lacks matches no name.
class TypedPattern {
 public:
  explicit TypedPattern(const std::string& typed);
  bool Matches(const std::string& name) const;
  // A pattern with a `\` or `/` (which stand for each other) matches the
  // member's full path, `DOCS\README.TXT`; any other its name alone.
  bool MatchesMember(const std::string& name, const std::string& path) const;

 private:
  std::optional<std::string> dos_;  // none when a character has no byte
};

// Host text (an argument, a path the system gave) in UTF-8, to match, store
// or show. The tool takes its command line and the system's paths in UTF-8
// on every host (tavo.exe converts its wide command line), so this is the
// text as it is.
std::string ArgumentText(const std::string& argument);

// True for the DOS device names (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9)
// and Windows's CONIN$ and CONOUT$, with or without an extension, in any
// case.
bool IsDeviceName(const std::string& name);

// Member names for host files, made unique within one archive.
class DosNamer {
 public:
  struct Name {
    std::string name;     // the member name
    bool mapped = false;  // not just the host name in upper case
  };
  // The member name for the host base name `fileName`: the name in upper
  // case when it is a plain DOS name that is not taken and no device;
  // otherwise one made from it: characters DOS forbids become `_`, blanks
  // and extra dots go, the extension is cut to three characters and the
  // base to six with `~N` behind it, N the first that makes the name new.
  Name Assign(const std::string& fileName);

 private:
  bool Taken(const std::string& name) const;
  void Take(const std::string& name);
  // The names given so far, in upper case: looked up, not searched, so
  // that thousands of files stay quick to name.
  std::unordered_set<std::string> used_;
  // For each numbered form (the cut base, the width of the number and the
  // extension), the lowest number not yet tried: every one below it was
  // taken, and names are never given back, so the search resumes there.
  std::unordered_map<std::string, unsigned> nextNumber_;
};

}  // namespace tavo::tool
