#include "convert_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstring>

namespace tavo::tool {

namespace {

// The libraries are loaded when convert first writes, not when tavo
// starts: they bring in many more (libxml2, ICU, a cryptography library),
// which every other command would load for nothing.
#define TAVO_LIBARCHIVE_FUNCTIONS(X) \
  X(archive_entry_free) \
  X(archive_entry_new) \
  X(archive_entry_pathname) \
  X(archive_entry_copy_pathname) \
  X(archive_entry_set_filetype) \
  X(archive_entry_set_mtime) \
  X(archive_entry_set_pathname_utf8) \
  X(archive_entry_set_perm) \
  X(archive_entry_set_size) \
  X(archive_entry_xattr_add_entry) \
  X(archive_error_string) \
  X(archive_set_error) \
  X(archive_write_add_filter_gzip) \
  X(archive_write_add_filter_xz) \
  X(archive_write_close) \
  X(archive_write_data) \
  X(archive_write_fail) \
  X(archive_write_finish_entry) \
  X(archive_write_free) \
  X(archive_write_header) \
  X(archive_write_new) \
  X(archive_write_open2) \
  X(archive_write_set_bytes_in_last_block) \
  X(archive_write_set_format_7zip) \
  X(archive_write_set_format_pax_restricted) \

#define TAVO_LIBZIP_FUNCTIONS(X) \
  X(zip_close) \
  X(zip_discard) \
  X(zip_error_fini) \
  X(zip_error_init) \
  X(zip_error_set) \
  X(zip_error_strerror) \
  X(zip_error_to_data) \
  X(zip_file_add) \
  X(zip_file_set_comment) \
  X(zip_file_set_dostime) \
  X(zip_open_from_source) \
  X(zip_set_archive_comment) \
  X(zip_source_buffer_create) \
  X(zip_source_close) \
  X(zip_source_error) \
  X(zip_source_free) \
  X(zip_source_function) \
  X(zip_source_keep) \
  X(zip_source_make_command_bitmap) \
  X(zip_source_open) \
  X(zip_source_read) \
  X(zip_stat_init) \
  X(zip_strerror) \

struct Api {
#define TAVO_POINTER(name) decltype(&::name) name = nullptr;
  TAVO_LIBARCHIVE_FUNCTIONS(TAVO_POINTER)
  TAVO_LIBZIP_FUNCTIONS(TAVO_POINTER)
#undef TAVO_POINTER
  std::string problem;  // why they could not be loaded
};

// Looks each function up in `library`; false with `problem` set when one
// is missing.
template <class Pointer>
bool Find(void* library, const char* name, Pointer& pointer, std::string& problem) {
  pointer = reinterpret_cast<Pointer>(dlsym(library, name));
  if (pointer == nullptr && problem.empty()) problem = std::string(name) + " is missing from its library";
  return pointer != nullptr;
}

const Api& Lib() {
  static const Api loaded = [] {
    Api a;
    void* archive = dlopen(TAVO_LIBARCHIVE_SONAME, RTLD_NOW | RTLD_LOCAL);
    void* zip = dlopen(TAVO_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (archive == nullptr || zip == nullptr) {
      a.problem = std::string("cannot load ") + (archive == nullptr ? TAVO_LIBARCHIVE_SONAME : TAVO_LIBZIP_SONAME) +
                  ", which convert writes through";
      return a;
    }
#define TAVO_FIND_ARCHIVE(name) Find(archive, #name, a.name, a.problem);
#define TAVO_FIND_ZIP(name) Find(zip, #name, a.name, a.problem);
    TAVO_LIBARCHIVE_FUNCTIONS(TAVO_FIND_ARCHIVE)
    TAVO_LIBZIP_FUNCTIONS(TAVO_FIND_ZIP)
#undef TAVO_FIND_ARCHIVE
#undef TAVO_FIND_ZIP
    return a;
  }();
  return loaded;
}

struct FormatWords {
  ConvertFormat format;
  const char* name;
  const char* alias;  // another word for it, also an ending
};

constexpr FormatWords kFormats[] = {
    {ConvertFormat::Zip, "zip", nullptr},
    {ConvertFormat::TarGz, "tar.gz", "tgz"},
    {ConvertFormat::TarXz, "tar.xz", "txz"},
    {ConvertFormat::Tar, "tar", nullptr},
    {ConvertFormat::SevenZip, "7z", nullptr},
};

bool EndsWith(const std::string& text, const std::string& ending) {
  if (text.size() <= ending.size()) return false;
  for (std::size_t i = 0; i < ending.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[text.size() - ending.size() + i]);
    if (std::tolower(c) != static_cast<unsigned char>(ending[i])) return false;
  }
  return text[text.size() - ending.size() - 1] == '.';
}

// --- tar and 7z, through libarchive ---------------------------------------

class LibarchiveWriter final : public ConvertWriter {
 public:
  LibarchiveWriter(ConvertFormat format, OutputFile& output) : output_(output), archive_(Lib().archive_write_new()) {
    // libarchive writes names in the character set of the locale's
    // LC_CTYPE: UTF-8, for as long as the writer lives.
    if (const char* before = std::setlocale(LC_CTYPE, nullptr)) locale_ = before;
    for (const char* utf8 : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
      if (std::setlocale(LC_CTYPE, utf8) != nullptr) break;
    int r = ARCHIVE_OK;
    switch (format) {
      case ConvertFormat::SevenZip:
        r = Lib().archive_write_set_format_7zip(archive_);
        break;
      case ConvertFormat::TarGz:
        r = Lib().archive_write_add_filter_gzip(archive_);
        break;
      case ConvertFormat::TarXz:
        r = Lib().archive_write_add_filter_xz(archive_);
        break;
      default:
        break;
    }
    // pax, restricted to what needs it: a plain ustar header for each entry,
    // and a pax header only for what ustar cannot hold (a long or UTF-8
    // path, a comment).
    if (r == ARCHIVE_OK && format != ConvertFormat::SevenZip) r = Lib().archive_write_set_format_pax_restricted(archive_);
    // A plain tar is padded to whole records of 10240 bytes, as tar writes
    // it; a compressed stream or a 7z ends where its last byte does.
    if (r == ARCHIVE_OK && format != ConvertFormat::Tar) r = Lib().archive_write_set_bytes_in_last_block(archive_, 1);
    if (r == ARCHIVE_OK) r = Lib().archive_write_open2(archive_, this, nullptr, Write, nullptr, nullptr);
    if (r != ARCHIVE_OK) Fail();
  }
  ~LibarchiveWriter() override {
    // An archive never finished is given up: nothing more goes out.
    if (!closed_) Lib().archive_write_fail(archive_);
    Lib().archive_write_free(archive_);
    if (!locale_.empty()) std::setlocale(LC_CTYPE, locale_.c_str());
  }

  void SetComment(const std::string&) override {}

  bool Add(const ConvertEntry& entry, std::vector<std::uint8_t>& bytes, EntryBytes) override {
    if (!problem.empty()) return false;
    archive_entry* e = Lib().archive_entry_new();
    Lib().archive_entry_set_pathname_utf8(e, entry.path.c_str());
    // Where no UTF-8 locale is to be had, the name's bytes as they are: the
    // header then carries UTF-8 all the same.
    if (Lib().archive_entry_pathname(e) == nullptr) Lib().archive_entry_copy_pathname(e, entry.path.c_str());
    Lib().archive_entry_set_filetype(e, AE_IFREG);
    Lib().archive_entry_set_perm(e, 0644);
    Lib().archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
    Lib().archive_entry_set_mtime(e, static_cast<time_t>(entry.modified), 0);
    if (entry.comment) Lib().archive_entry_xattr_add_entry(e, kCommentAttribute, entry.comment->data(), entry.comment->size());
    // A warning (a name that the header's own character set lacks, which
    // its pax header then carries) is no failure.
    bool ok = Lib().archive_write_header(archive_, e) >= ARCHIVE_WARN;
    Lib().archive_entry_free(e);
    for (std::size_t at = 0; ok && at < bytes.size();) {
      const la_ssize_t n = Lib().archive_write_data(archive_, bytes.data() + at, bytes.size() - at);
      ok = n > 0;
      if (ok) at += static_cast<std::size_t>(n);
    }
    ok = ok && Lib().archive_write_finish_entry(archive_) >= ARCHIVE_WARN;
    return ok || Fail();
  }

  bool Finish() override {
    if (!problem.empty()) return false;
    closed_ = true;
    return Lib().archive_write_close(archive_) == ARCHIVE_OK || Fail();
  }

 private:
  static la_ssize_t Write(struct archive* a, void* context, const void* buffer, size_t length) {
    auto& self = *static_cast<LibarchiveWriter*>(context);
    if (!self.output_.Write({static_cast<const std::uint8_t*>(buffer), length})) {
      Lib().archive_set_error(a, EIO, "%s", self.output_.problem.c_str());
      return -1;
    }
    return static_cast<la_ssize_t>(length);
  }

  bool Fail() {
    if (problem.empty()) {
      const char* why = Lib().archive_error_string(archive_);
      problem = !output_.problem.empty() ? output_.problem : why != nullptr ? why : "cannot be written";
    }
    return false;
  }

  OutputFile& output_;
  struct archive* archive_;
  bool closed_ = false;
  std::string locale_;  // LC_CTYPE before the writer
};

// --- zip, through libzip ----------------------------------------------------

// An entry's bytes as libzip asks for them when it writes the archive: had
// again when it opens them, and let go when it is done with them, so that
// one entry's bytes are held at a time.
class LazyEntry {
 public:
  LazyEntry(EntryBytes again, std::uint64_t size) : again_(std::move(again)), size_(size) { Lib().zip_error_init(&error_); }
  ~LazyEntry() { Lib().zip_error_fini(&error_); }

  static zip_int64_t Call(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    return static_cast<LazyEntry*>(state)->Command(data, length, command);
  }

 private:
  zip_int64_t Command(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_OPEN:
        at_ = 0;
        if (!again_(bytes_) || bytes_.size() != size_) {
          Lib().zip_error_set(&error_, ZIP_ER_READ, EIO);
          return -1;
        }
        return 0;
      case ZIP_SOURCE_READ: {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, bytes_.size() - at_));
        if (n != 0) std::memcpy(data, bytes_.data() + at_, n);
        at_ += n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_CLOSE:
        std::vector<std::uint8_t>().swap(bytes_);
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        Lib().zip_stat_init(st);
        st->size = size_;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(*st);
      }
      case ZIP_SOURCE_ERROR:
        return Lib().zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_FREE:
        delete this;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return Lib().zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default:
        Lib().zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  EntryBytes again_;
  std::uint64_t size_;
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
  zip_error_t error_;
};

// libzip writes the whole archive when it is closed, seeking back over what
// it wrote, into a buffer of its own; the finished archive then goes to the
// output in one pass.
class ZipWriter final : public ConvertWriter {
 public:
  explicit ZipWriter(OutputFile& output) : output_(output) {
    zip_error_t error;
    Lib().zip_error_init(&error);
    buffer_ = Lib().zip_source_buffer_create(nullptr, 0, 0, &error);
    if (buffer_ != nullptr) {
      zip_ = Lib().zip_open_from_source(buffer_, ZIP_CREATE | ZIP_TRUNCATE, &error);
      if (zip_ == nullptr) {
        Lib().zip_source_free(buffer_);
        buffer_ = nullptr;
      } else {
        Lib().zip_source_keep(buffer_);  // for reading the archive out once it is closed
      }
    }
    if (zip_ == nullptr) problem = Lib().zip_error_strerror(&error);
    Lib().zip_error_fini(&error);
  }
  ~ZipWriter() override {
    if (zip_ != nullptr) Lib().zip_discard(zip_);
    if (buffer_ != nullptr) Lib().zip_source_free(buffer_);
  }

  void SetComment(const std::string& utf8) override { comment_ = utf8; }

  bool Add(const ConvertEntry& entry, std::vector<std::uint8_t>& bytes, EntryBytes again) override {
    if (zip_ == nullptr) return false;
    auto* lazy = new LazyEntry(std::move(again), bytes.size());
    zip_source_t* source = Lib().zip_source_function(zip_, LazyEntry::Call, lazy);
    if (source == nullptr) {
      delete lazy;
      return Fail();
    }
    const zip_int64_t index = Lib().zip_file_add(zip_, entry.path.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      Lib().zip_source_free(source);
      return Fail();
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (Lib().zip_file_set_dostime(zip_, i, entry.dosTime, entry.dosDate, 0) != 0) return Fail();
    if (entry.comment) {
      const std::size_t length = std::min<std::size_t>(entry.comment->size(), 0xFFFF);
      if (Lib().zip_file_set_comment(zip_, i, entry.comment->data(), static_cast<zip_uint16_t>(length), ZIP_FL_ENC_UTF_8) != 0)
        return Fail();
    }
    // The bytes are had again when the archive is written.
    std::vector<std::uint8_t>().swap(bytes);
    return true;
  }

  bool Finish() override {
    if (zip_ == nullptr) return false;
    if (!comment_.empty()) {
      const std::size_t length = std::min<std::size_t>(comment_.size(), 0xFFFF);
      if (Lib().zip_set_archive_comment(zip_, comment_.data(), static_cast<zip_uint16_t>(length)) != 0) return Fail();
    }
    if (Lib().zip_close(zip_) != 0) return Fail();
    zip_ = nullptr;
    if (Lib().zip_source_open(buffer_) != 0) return FailSource();
    std::vector<std::uint8_t> chunk(1 << 16);
    for (;;) {
      const zip_int64_t n = Lib().zip_source_read(buffer_, chunk.data(), chunk.size());
      if (n < 0) {
        Lib().zip_source_close(buffer_);
        return FailSource();
      }
      if (n == 0) break;
      if (!output_.Write({chunk.data(), static_cast<std::size_t>(n)})) {
        Lib().zip_source_close(buffer_);
        problem = output_.problem;
        return false;
      }
    }
    Lib().zip_source_close(buffer_);
    return true;
  }

 private:
  bool Fail() {
    if (problem.empty()) problem = Lib().zip_strerror(zip_);
    return false;
  }
  bool FailSource() {
    problem = Lib().zip_error_strerror(Lib().zip_source_error(buffer_));
    return false;
  }

  OutputFile& output_;
  zip_source_t* buffer_ = nullptr;
  zip_t* zip_ = nullptr;
  std::string comment_;
};

}  // namespace

std::optional<ConvertFormat> FormatNamed(std::string_view word) {
  for (const FormatWords& f : kFormats)
    if (word == f.name || (f.alias != nullptr && word == f.alias)) return f.format;
  return std::nullopt;
}

std::optional<ConvertFormat> FormatOfPath(const std::string& path) {
  // The longer endings first: .tar.gz before .gz would be .tar.
  for (const FormatWords& f : kFormats)
    if (EndsWith(path, f.name) || (f.alias != nullptr && EndsWith(path, f.alias))) return f.format;
  return std::nullopt;
}

const char* FormatName(ConvertFormat format) {
  for (const FormatWords& f : kFormats)
    if (f.format == format) return f.name;
  return "";
}

bool StreamsToStandardOutput(ConvertFormat format) {
  return format == ConvertFormat::Tar || format == ConvertFormat::TarGz || format == ConvertFormat::TarXz;
}

bool CarriesArchiveComment(ConvertFormat format) { return format == ConvertFormat::Zip; }

bool CarriesEntryComments(ConvertFormat format) { return format != ConvertFormat::SevenZip; }

std::unique_ptr<ConvertWriter> MakeConvertWriter(ConvertFormat format, OutputFile& output, std::string& problem) {
  if (!Lib().problem.empty()) {
    problem = Lib().problem;
    return nullptr;
  }
  std::unique_ptr<ConvertWriter> writer;
  if (format == ConvertFormat::Zip) {
    writer = std::make_unique<ZipWriter>(output);
  } else {
    writer = std::make_unique<LibarchiveWriter>(format, output);
  }
  if (!writer->problem.empty()) {
    problem = writer->problem;
    return nullptr;
  }
  return writer;
}

}  // namespace tavo::tool
