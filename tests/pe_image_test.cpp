// Where a signed self-extractor's archive data end: the certificate table a
// PE image's security directory names, taken only where signing the whole
// file put it, and every table that does not hold up read as no table.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "archive/pe_image.h"
#include "platform/bytes.h"
#include "support/archive_writer.h"
#include "support/memory_dos.h"
#include "support/pe_image_writer.h"

namespace tavo::testing {
namespace {

// The smallest useful payload: one stored member, a comment and the end marker. The tests look
// only at where its bytes start and end.
Bytes Archive() { return ArchiveWriter().Stored("A.TXT", "alpha").Comment(0, "c").End().bytes(); }

// Puts the archive directly behind the image, so it starts at `image.size()`, which is
// `kPeImageSize` for an image not yet signed.
Bytes Joined(const Bytes& image, const Bytes& archive) {
  Bytes file = image;
  file.insert(file.end(), archive.begin(), archive.end());
  return file;
}

// The security directory's entry is two little-endian 32-bit fields: the table's place, which here
// is a file offset and not a memory address, then its size.
std::uint32_t TableOffset(const Bytes& file) { return Le32(file.data() + SecurityDirectoryAt(file)); }
std::uint32_t TableSize(const Bytes& file) { return Le32(file.data() + SecurityDirectoryAt(file) + 4); }

// Adds the file, opens it and asks for the data's end in one go. A caller that wants a fault on
// the way must therefore set it on its own `machine` beforehand, under the name APP.EXE.
std::uint32_t DataEnd(const Bytes& file, std::uint32_t archiveStart, MemoryDos* machine = nullptr) {
  MemoryDos local;
  MemoryDos& dos = machine != nullptr ? *machine : local;
  dos.AddFile("APP.EXE", file);
  const HandleResult opened = dos.Open("APP.EXE");
  EXPECT_NE(opened.handle, kNoHandle);
  return ArchiveDataEnd(dos, opened.handle, archiveStart);
}

TEST(PeImage, ASelfExtractorSignedAsAWholeEndsItsArchiveWhereTheTableBegins) {
  // Archives of every length modulo 8: signing pads the file to an 8-byte
  // boundary before the table, and the padding is the archive's to end.
  for (const bool plus : {true, false}) {
    for (std::size_t extra = 0; extra < 8; ++extra) {
      SCOPED_TRACE(std::string(plus ? "PE32+" : "PE32") + ", " + std::to_string(extra) + " bytes more");
      Bytes archive = Archive();
      // The added zeros shift the joined length through all eight remainders: with 3 bytes over a
      // multiple of 8, the table begins 5 bytes further on; with none over, at once.
      archive.insert(archive.end(), extra, 0);
      PeLayout layout;
      layout.plus = plus;
      const Bytes file = SignedLikeAuthenticode(Joined(PeImage(layout), archive));
      const std::uint32_t table = TableOffset(file);
      ASSERT_GE(table, kPeImageSize + archive.size());
      ASSERT_LT(table, kPeImageSize + archive.size() + 8);
      // The end is the table's offset, not the archive's unpadded length, so up to 7 bytes of
      // padding count as archive data.
      EXPECT_EQ(DataEnd(file, kPeImageSize), table);
    }
  }
  // A table of the smallest size, one bare entry header.
  Bytes bare = SignedLikeAuthenticode(Joined(PeImage(), Archive()), 0);
  EXPECT_EQ(DataEnd(bare, kPeImageSize), TableOffset(bare));
}

// Each case spoils one property of a layout that otherwise passes, and must give `kLastPosition`,
// the answer for no table. The lambdas change copies, so `signedFile`, `table` and `size` hold for
// every case.
TEST(PeImage, WithoutATableSigningPutThereTheDataRunToTheEndOfTheFile) {
  const Bytes signedFile = SignedLikeAuthenticode(Joined(PeImage(), Archive()));
  const std::uint32_t table = TableOffset(signedFile);
  const std::uint32_t size = TableSize(signedFile);
  struct Case {
    const char* what;
    std::function<Bytes()> file;
    std::uint32_t archiveStart = kPeImageSize;
  };
  const Case cases[] = {
      {"a plain archive", [] { return Archive(); }, 0},
      {"an unsigned image", [] { return Joined(PeImage(), Archive()); }},
      {"an image without its MZ mark",
       [&] {
         Bytes file = signedFile;
         file[0] = 'X';
         return file;
       }},
      {"an MS-DOS image without a PE header",
       [&] {
         Bytes file = signedFile;
         file[0x80] = 'N';
         return file;
       }},
      {"a stub signed before the archive was appended: the table lies in front of the archive",
       [] { return Joined(SignedLikeAuthenticode(PeImage()), Archive()); }},
      {"... and its archive found behind the table",
       [] { return Joined(SignedLikeAuthenticode(PeImage()), Archive()); },
       static_cast<std::uint32_t>(SignedLikeAuthenticode(PeImage()).size())},
      {"a byte appended after signing",
       [&] {
         Bytes file = signedFile;
         // Offset plus size now falls one byte short of the file's end.
         file.push_back(0);
         return file;
       }},
      {"a table that runs past the end of the file",
       [&] {
         Bytes file = signedFile;
         // Moved by 8 and not by 1, here and in the next case, so that the size stays a multiple
         // of 8 and the alignment check cannot answer for the end check.
         SetSecurityDirectory(file, table, size + 8);
         return file;
       }},
      {"a table that ends before the end of the file",
       [&] {
         Bytes file = signedFile;
         SetSecurityDirectory(file, table, size - 8);
         return file;
       }},
      {"a table whose offset is not 8-byte aligned",
       [&] {
         Bytes file = signedFile;
         // The table itself moves by 4 and still ends with the file, which leaves its offset's
         // alignment as the fault.
         file.insert(file.begin() + table, 4, 0);
         SetSecurityDirectory(file, table + 4, size);
         return file;
       }},
      {"a table whose size is not 8-byte aligned",
       [&] {
         Bytes file = signedFile;
         // File and size shrink together, so the table still reaches exactly to the end of the
         // file.
         file.resize(file.size() - 4);
         SetSecurityDirectory(file, table, size - 4);
         return file;
       }},
      {"an archive that starts where the table does", [&] { return signedFile; }, table},
      {"an archive found inside the table", [&] { return signedFile; }, table + 16},
      {"a table inside the image",
       [&] {
         Bytes file = signedFile;
         SetSecurityDirectory(file, 0x300, static_cast<std::uint32_t>(file.size() - 0x300));
         return file;
       }},
      {"an entry shorter than its header",
       [&] {
         Bytes file = signedFile;
         // An entry begins with an 8-byte header: a 32-bit length that counts the header, a 16-bit
         // revision and a 16-bit type. A length of 7 cannot even hold that.
         file[table] = 7;
         file[table + 1] = file[table + 2] = file[table + 3] = 0;
         return file;
       }},
      {"an entry longer than the table",
       [&] {
         Bytes file = signedFile;
         PutLe32(file.data() + table, size + 1);
         return file;
       }},
      {"an entry of an unknown revision",
       [&] {
         Bytes file = signedFile;
         // The high byte of the little-endian revision, which becomes 0x03xx.
         file[table + 5] = 0x03;
         return file;
       }},
      {"an entry of no type",
       [&] {
         Bytes file = signedFile;
         file[table + 6] = 0;
         return file;
       }},
      {"an entry of an unknown type",
       [&] {
         Bytes file = signedFile;
         file[table + 6] = 5;
         return file;
       }},
      {"an optional header of four data directory entries",
       [] {
         PeLayout layout;
         // Entries 0 to 3 exist; the security directory is entry 4.
         layout.directoryCount = 4;
         return SignedLikeAuthenticode(Joined(PeImage(layout), Archive()));
       }},
      {"an optional header declared too short for entry 4",
       [] {
         PeLayout layout;
         // In a PE32+ header the directories begin at 112, so 144 bytes end just where entry 4
         // would start. The directory count is not lowered here, so the declared size has to be
         // checked as well.
         layout.optionalSize = 112 + 4 * 8;
         return SignedLikeAuthenticode(Joined(PeImage(layout), Archive()));
       }},
      {"an optional header of neither kind",
       [] {
         Bytes file = SignedLikeAuthenticode(Joined(PeImage(), Archive()));
         // The optional header follows the 4-byte signature and the 20-byte file header. Its
         // magic, 0x10B or 0x20B, becomes 0x107 or 0x207.
         file[0x80 + 24] = 0x07;
         return file;
       }},
      {"a PE header pointer beyond the archive's start",
       [] {
         Bytes file = SignedLikeAuthenticode(Joined(PeImage(), Archive()));
         // Close enough to 2^32 that adding a header offset in 32 bits would wrap: 0xFFFFFFF0 + 24
         // gives 8, a place inside the file.
         PutLe32(file.data() + 0x3C, 0xFFFFFFF0u);
         return file;
       }},
      {"headers that reach into the archive",
       [] {
         Bytes file = SignedLikeAuthenticode(Joined(PeImage(), Archive()));
         // The pointer itself lies before the archive, but only 100 bytes remain there, fewer than
         // the 24 bytes in front of the optional header and its fixed fields take.
         PutLe32(file.data() + 0x3C, kPeImageSize - 100);
         return file;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DataEnd(c.file(), c.archiveStart), kLastPosition);
  }
}

TEST(PeImage, AReadThatFailsCountsAsNoTable) {
  const Bytes file = SignedLikeAuthenticode(Joined(PeImage(), Archive()));
  // One position each in the MZ header, the PE header, the table's first entry and the table's
  // last byte. The file is intact, so only the failed read can turn the answer into
  // `kLastPosition`.
  for (const std::uint32_t position : {0u, 0x80u, TableOffset(file), static_cast<std::uint32_t>(file.size() - 1)}) {
    SCOPED_TRACE(position);
    MemoryDos dos;
    dos.readFailure = MemoryDos::ReadFailure{"APP.EXE", position, 30};
    EXPECT_EQ(DataEnd(file, kPeImageSize, &dos), kLastPosition);
  }
}

}  // namespace
}  // namespace tavo::testing
