// The archives tavo convert writes, each through a field-standard library
// so that no format is written by hand: zip through libzip, which carries
// the archive's comment and each entry's; tar (pax), tar.gz, tar.xz and 7z
// through libarchive. Only the host tool uses these libraries, and it loads
// them when it first writes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output_file.h"

namespace tavo::tool {

enum class ConvertFormat : std::uint8_t { Zip, Tar, TarGz, TarXz, SevenZip };

// The format a --format word names: zip, tar, tar.gz (or tgz), tar.xz (or
// txz), 7z.
std::optional<ConvertFormat> FormatNamed(std::string_view word);
// The format an output's name ends in (case aside): .zip, .tar, .tar.gz,
// .tgz, .tar.xz, .txz, .7z.
std::optional<ConvertFormat> FormatOfPath(const std::string& path);
const char* FormatName(ConvertFormat format);

// What each format can carry and where it can go.
bool StreamsToStandardOutput(ConvertFormat format);  // the tar formats
bool CarriesArchiveComment(ConvertFormat format);    // zip
bool CarriesEntryComments(ConvertFormat format);     // zip; tar as a pax header

// The extended attribute that carries an entry's comment in a tar, as
// libarchive writes it into the entry's pax header (LIBARCHIVE.xattr.NAME
// and SCHILY.xattr.NAME), under the name desktops give a file's comment.
inline constexpr char kCommentAttribute[] = "user.xdg.comment";

struct ConvertEntry {
  std::string path;  // UTF-8, components between '/'
  std::uint16_t dosDate = 0;
  std::uint16_t dosTime = 0;
  std::int64_t modified = 0;           // the DOS date and time as seconds since 1970, in the host's zone
  std::optional<std::string> comment;  // UTF-8
};

// Gives an entry's bytes again, into `bytes`; false when they cannot be had.
using EntryBytes = std::function<bool(std::vector<std::uint8_t>& bytes)>;

class ConvertWriter {
 public:
  virtual ~ConvertWriter() = default;
  // The archive's comment, for a format that carries one; set before
  // Finish.
  virtual void SetComment(const std::string& utf8) = 0;
  // One entry: its bytes are in `bytes` now (which the writer may take),
  // and `again` gives them once more to a writer that reads them only when
  // it writes the archive. False with `problem` set.
  virtual bool Add(const ConvertEntry& entry, std::vector<std::uint8_t>& bytes, EntryBytes again) = 0;
  // Ends the archive and writes what is left of it to the output, which
  // the caller then commits. False with `problem` set.
  virtual bool Finish() = 0;

  std::string problem;
};

// A writer of `format` into `output`, an open output file that must outlive
// it; null with `problem` set when it cannot be made (the libraries, which
// are loaded only now, are missing).
std::unique_ptr<ConvertWriter> MakeConvertWriter(ConvertFormat format, OutputFile& output, std::string& problem);

}  // namespace tavo::tool
