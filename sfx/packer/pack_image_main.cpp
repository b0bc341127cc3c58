// tavo-pack-image: packs the image of a linked extractor for the build.
//
//   tavo-pack-image pack IMAGE OUT.c
//       reads the extractor IMAGE as linked with its image plain and writes
//       the image packed (pack_image.h), as a C array that the packed
//       link puts behind the stub block
//   tavo-pack-image finish IMAGE FINAL
//       finishes the packed link FINAL and checks it: that it holds its
//       image packed where the entry looks for it, and that the packed
//       image unpacks to the image of IMAGE at the same addresses. A
//       Windows image is rewritten first: without the image's plain bytes
//       (its section is left zeroed, for the entry to fill), with its
//       headers in the file's first 512 bytes (no DOS program before them),
//       its imports' section, which holds the entry, executable, and its
//       resources moved into that section behind the imports.
//
// IMAGE and FINAL are static ELF files laid out by sfx/runtime/linux_stub.ld
// (in IMAGE the image is the second segment, writable and executable, and
// the data segment behind it; in FINAL the zeroed section at the end of
// the file's one segment), or PE files laid out by sfx/runtime/win32_stub.ld
// (the image is the section .image).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "pack_image.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot open");
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error(path + ": cannot read");
  return bytes;
}

void WriteAll(const std::string& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.flush();
  if (!out) throw std::runtime_error(path + ": cannot write");
}

std::uint64_t Le(const Bytes& bytes, std::uint64_t at, unsigned size) {
  if (at + size > bytes.size()) throw std::runtime_error("cut short");
  std::uint64_t value = 0;
  for (unsigned i = 0; i < size; ++i) value |= std::uint64_t{bytes[at + i]} << (8 * i);
  return value;
}

void PutLe(Bytes& bytes, std::uint64_t at, unsigned size, std::uint64_t value) {
  for (unsigned i = 0; i < size; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// What the packing needs of a linked extractor, of either format.
struct Linked {
  tavo::pack::Machine machine = tavo::pack::Machine::X86_64;
  std::uint64_t entry = 0;
  std::uint64_t imageAddress = 0;  // where the image runs
  std::uint64_t imageRoom = 0;     // what it takes in memory, up to its zeroed data
  Bytes image;                     // its bytes, when the file holds them
  Bytes plain;                     // the bytes that hold the packed image behind the stub block
};

// ---- ELF -----------------------------------------------------------------------

constexpr std::uint32_t kLoad = 1;
constexpr std::uint32_t kReadWriteExecute = 7;

Linked ReadElf(const Bytes& bytes) {
  if (bytes.size() < 64 || bytes[4] != 2 || bytes[5] != 1) throw std::runtime_error("not a little-endian 64-bit ELF file");
  Linked linked;
  linked.machine = static_cast<tavo::pack::Machine>(Le(bytes, 18, 2));
  if (linked.machine != tavo::pack::Machine::X86_64 && linked.machine != tavo::pack::Machine::AArch64)
    throw std::runtime_error("neither x86-64 nor AArch64");
  linked.entry = Le(bytes, 24, 8);
  struct Segment {
    std::uint32_t type, flags;
    std::uint64_t offset, vaddr, filesz, memsz;
  };
  std::vector<Segment> loads;
  const std::uint64_t phoff = Le(bytes, 32, 8), phentsize = Le(bytes, 54, 2), phnum = Le(bytes, 56, 2);
  for (std::uint64_t i = 0; i < phnum; ++i) {
    const std::uint64_t at = phoff + i * phentsize;
    const Segment s{static_cast<std::uint32_t>(Le(bytes, at, 4)), static_cast<std::uint32_t>(Le(bytes, at + 4, 4)),
                    Le(bytes, at + 8, 8), Le(bytes, at + 16, 8), Le(bytes, at + 32, 8), Le(bytes, at + 40, 8)};
    if (s.type == kLoad) loads.push_back(s);
    if (s.offset + s.filesz > bytes.size()) throw std::runtime_error("a segment past the end of the file");
  }
  if (loads.empty()) throw std::runtime_error("no segment");
  const Segment& file = loads[0];
  linked.plain.assign(bytes.begin() + static_cast<std::ptrdiff_t>(file.offset),
                      bytes.begin() + static_cast<std::ptrdiff_t>(file.offset + file.filesz));
  if (loads.size() == 3 && loads[1].flags == kReadWriteExecute && loads[1].filesz == loads[1].memsz) {
    // The image's link: the image's code and its data, plain in segments
    // of their own.
    const Segment& code = loads[1];
    const Segment& data = loads[2];
    linked.imageAddress = code.vaddr;
    linked.imageRoom = data.vaddr + data.memsz - code.vaddr;
    linked.image.assign(data.vaddr + data.filesz - code.vaddr, 0);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(code.offset), code.filesz, linked.image.begin());
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(data.offset), data.filesz,
                linked.image.begin() + static_cast<std::ptrdiff_t>(data.vaddr - code.vaddr));
    return linked;
  }
  if (loads.size() != 1 || file.flags != kReadWriteExecute) throw std::runtime_error("neither the image's link nor the packed one");
  // The packed link: the image is the section of no bytes in the file
  // (NOBITS) within the file's segment, at its end.
  const std::uint64_t shoff = Le(bytes, 40, 8), shentsize = Le(bytes, 58, 2), shnum = Le(bytes, 60, 2);
  for (std::uint64_t i = 0; i < shnum; ++i) {
    const std::uint64_t at = shoff + i * shentsize;
    if (Le(bytes, at + 4, 4) != 8 || (Le(bytes, at + 8, 8) & 2) == 0) continue;
    linked.imageAddress = Le(bytes, at + 16, 8);
    linked.imageRoom = Le(bytes, at + 32, 8);
    if (linked.imageAddress + linked.imageRoom != file.vaddr + file.memsz)
      throw std::runtime_error("the image does not end the file's segment");
    return linked;
  }
  throw std::runtime_error("no image (a section of no bytes in the file's segment)");
  return linked;
}

// ---- PE ------------------------------------------------------------------------

constexpr std::uint32_t kCode = 0x20, kInitialized = 0x40, kUninitialized = 0x80;
constexpr std::uint32_t kReadWriteExecuteMemory = 0xE0000000, kExecuteMemory = 0x20000000;

struct Pe {
  std::uint64_t header = 0;    // of the COFF header, behind "PE\0\0"
  std::uint64_t optional = 0;  // of the optional header
  std::uint64_t sections = 0;  // of the section table
  unsigned count = 0;
  std::uint64_t fileAlignment = 0;

  explicit Pe(const Bytes& bytes) {
    const std::uint64_t signature = Le(bytes, 0x3C, 4);
    if (Le(bytes, signature, 4) != 0x4550) throw std::runtime_error("no PE header");
    header = signature + 4;
    if (Le(bytes, header, 2) != 0x8664) throw std::runtime_error("not an x86-64 PE file");
    count = static_cast<unsigned>(Le(bytes, header + 2, 2));
    optional = header + 20;
    if (Le(bytes, optional, 2) != 0x20B) throw std::runtime_error("not a PE32+ file");
    sections = optional + Le(bytes, header + 16, 2);
    fileAlignment = Le(bytes, optional + 36, 4);
  }
  std::uint64_t Section(const Bytes& bytes, const char* name) const {
    for (unsigned i = 0; i < count; ++i) {
      const std::uint64_t at = sections + 40 * i;
      if (std::strncmp(reinterpret_cast<const char*>(bytes.data() + at), name, 8) == 0) return at;
    }
    throw std::runtime_error(std::string("no section ") + name);
  }
};

Linked ReadPe(const Bytes& bytes) {
  const Pe pe(bytes);
  Linked linked;
  const std::uint64_t imageBase = Le(bytes, pe.optional + 24, 8);
  linked.entry = imageBase + Le(bytes, pe.optional + 16, 4);
  const std::uint64_t image = pe.Section(bytes, ".image"), idata = pe.Section(bytes, ".idata");
  linked.imageAddress = imageBase + Le(bytes, image + 12, 4);
  linked.imageRoom = Le(bytes, image + 8, 4);
  const std::uint64_t raw = Le(bytes, image + 16, 4), at = Le(bytes, image + 20, 4);
  if (raw != 0) {
    if (raw < linked.imageRoom || at + raw > bytes.size()) throw std::runtime_error("the image is cut short");
    linked.image.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + linked.imageRoom));
  }
  const std::uint64_t idataAt = Le(bytes, idata + 20, 4), idataSize = Le(bytes, idata + 16, 4);
  if (idataAt + idataSize > bytes.size()) throw std::runtime_error("a section past the end of the file");
  linked.plain.assign(bytes.begin() + static_cast<std::ptrdiff_t>(idataAt),
                      bytes.begin() + static_cast<std::ptrdiff_t>(idataAt + idataSize));
  return linked;
}

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// The file offset of `rva` within the section whose header is at `section`.
std::uint64_t OffsetOf(const Bytes& bytes, std::uint64_t section, std::uint64_t rva) {
  return Le(bytes, section + 20, 4) + rva - Le(bytes, section + 12, 4);
}

// Moves the resource tree `tree`, linked for `from`, to `to`: the leaves
// name their data by its address, the directories their entries by their
// place in the tree.
void MoveResources(Bytes& tree, std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> directories{0};
  while (!directories.empty()) {
    const std::uint64_t directory = directories.back();
    directories.pop_back();
    const std::uint64_t entries = Le(tree, directory + 12, 2) + Le(tree, directory + 14, 2);
    for (std::uint64_t i = 0; i < entries; ++i) {
      const std::uint64_t target = Le(tree, directory + 16 + 8 * i + 4, 4);
      if ((target & 0x80000000u) != 0) {
        if (directories.size() > 64) throw std::runtime_error("resource tree too deep");
        directories.push_back(target & 0x7FFFFFFFu);
        continue;
      }
      const std::uint64_t data = Le(tree, target, 4);
      if (data < from || data + Le(tree, target + 4, 4) > from + tree.size())
        throw std::runtime_error("resource data outside the resources");
      PutLe(tree, target, 4, data - from + to);
    }
  }
}

// The packed link, its image section left zeroed in memory and out of the
// file, its headers right behind the DOS header, without the lookup
// tables of its imports (the system reads the names from the address
// table, which holds the same until it is bound; the layout puts the
// lookup tables at the end of .idata, so nothing moves for them), and its
// resources in their place, behind the imports in the same section,
// which is padded to the file's alignment once.
Bytes WithoutPlainImage(Bytes bytes) {
  Bytes imports;  // the content of .idata, resources included
  {
    const Pe pe(bytes);
    const std::uint64_t idata = pe.Section(bytes, ".idata");
    const std::uint64_t directory = Le(bytes, pe.optional + 112 + 8, 4);
    const std::uint64_t idataRva = Le(bytes, idata + 12, 4);
    std::uint64_t lookup = idataRva + Le(bytes, idata + 8, 4);  // the section's end
    unsigned descriptors = 0;
    for (std::uint64_t d = OffsetOf(bytes, idata, directory); Le(bytes, d + 12, 4) != 0; d += 20, ++descriptors) {
      const std::uint64_t table = Le(bytes, d, 4);
      if (table != 0) lookup = std::min(lookup, table);
      PutLe(bytes, d, 4, 0);
    }
    std::uint64_t size = lookup - idataRva;
    const std::uint64_t from = Le(bytes, idata + 20, 4);
    if (size > Le(bytes, idata + 16, 4) || from + size > bytes.size())
      throw std::runtime_error("the import lookup tables are not at the end");
    imports.assign(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                   bytes.begin() + static_cast<std::ptrdiff_t>(from + size));
    PutLe(bytes, pe.optional + 112 + 12, 4, 20 * (descriptors + 1));
    const std::uint64_t rsrc = pe.count > 0 ? pe.sections + 40 * (pe.count - 1) : 0;
    if (rsrc != 0 && rsrc != idata && std::strncmp(reinterpret_cast<const char*>(bytes.data() + rsrc), ".rsrc", 8) == 0) {
      if (rsrc != idata + 40) throw std::runtime_error("the resources do not follow the imports");
      const std::uint64_t rva = Le(bytes, rsrc + 12, 4), length = Le(bytes, rsrc + 8, 4), at = Le(bytes, rsrc + 20, 4);
      if (Le(bytes, pe.optional + 112 + 16, 4) != rva) throw std::runtime_error("the resources' table is not their section");
      if (at + length > bytes.size() || length > Le(bytes, rsrc + 16, 4)) throw std::runtime_error("the resources are cut short");
      Bytes tree(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
      size = AlignUp(size, 8);
      MoveResources(tree, rva, idataRva + size);
      imports.resize(size, 0);
      imports.insert(imports.end(), tree.begin(), tree.end());
      PutLe(bytes, pe.optional + 112 + 16, 4, idataRva + size);
      size += length;
      std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(rsrc), 40, 0);
      PutLe(bytes, pe.header + 2, 2, pe.count - 1);
    }
    PutLe(bytes, idata + 8, 4, size);
    PutLe(bytes, idata + 16, 4, AlignUp(size, pe.fileAlignment));
    imports.resize(AlignUp(size, pe.fileAlignment), 0);
  }
  const Pe pe(bytes);
  // The image's size: to the end of the last section in memory.
  const std::uint64_t sectionAlignment = Le(bytes, pe.optional + 32, 4);
  std::uint64_t imageEnd = 0;
  for (unsigned i = 0; i < pe.count; ++i) {
    const std::uint64_t at = pe.sections + 40 * i;
    imageEnd = std::max(imageEnd, AlignUp(Le(bytes, at + 12, 4) + Le(bytes, at + 8, 4), sectionAlignment));
  }
  PutLe(bytes, pe.optional + 56, 4, imageEnd);
  const std::uint64_t headersEnd = pe.sections + 40 * pe.count;
  const std::uint64_t start = 0x40;  // the PE header's new place
  const std::uint64_t shift = Le(bytes, 0x3C, 4) - start;
  const std::uint64_t headers = AlignUp(headersEnd - shift, pe.fileAlignment);
  Bytes out(bytes.begin(), bytes.begin() + 0x40);
  PutLe(out, 0x3C, 4, start);
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start + shift),
             bytes.begin() + static_cast<std::ptrdiff_t>(headersEnd));
  out.resize(headers, 0);
  std::uint64_t sizes[3] = {0, 0, 0};  // of code, data, zeroed data
  for (unsigned i = 0; i < pe.count; ++i) {
    const std::uint64_t at = pe.sections + 40 * i - shift;
    const bool isImage = std::strncmp(reinterpret_cast<const char*>(out.data() + at), ".image", 8) == 0;
    const bool isImports = std::strncmp(reinterpret_cast<const char*>(out.data() + at), ".idata", 8) == 0;
    std::uint64_t flags = Le(out, at + 36, 4);
    // The imports' section also holds the entry.
    if (isImports) flags |= kCode | kExecuteMemory;
    const std::uint64_t raw = isImage ? 0 : Le(out, at + 16, 4), from = Le(out, at + 20, 4);
    // The image: zeroed, writable and executable, for the entry.
    if (isImage) flags = kUninitialized | kReadWriteExecuteMemory;
    PutLe(out, at + 36, 4, flags);
    PutLe(out, at + 16, 4, raw);
    PutLe(out, at + 20, 4, raw == 0 ? 0 : out.size());
    if (isImports) {
      out.insert(out.end(), imports.begin(), imports.end());
    } else if (raw != 0) {
      if (from + raw > bytes.size()) throw std::runtime_error("a section past the end of the file");
      out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + raw));
    }
    if ((flags & kCode) != 0) sizes[0] += raw;
    if ((flags & kInitialized) != 0) sizes[1] += raw;
    if ((flags & kUninitialized) != 0) sizes[2] += AlignUp(Le(out, at + 8, 4), pe.fileAlignment);
  }
  const std::uint64_t optional = pe.optional - shift;
  for (int i = 0; i < 3; ++i) PutLe(out, optional + 4 + 4 * i, 4, sizes[i]);
  PutLe(out, optional + 60, 4, headers);
  return out;
}

// ---- Both ------------------------------------------------------------------------

bool IsPe(const Bytes& bytes) { return bytes.size() > 0x40 && bytes[0] == 'M' && bytes[1] == 'Z'; }
bool IsElf(const Bytes& bytes) { return bytes.size() > 4 && std::memcmp(bytes.data(), "\x7F" "ELF", 4) == 0; }

Linked Read(const Bytes& bytes, const std::string& path) {
  try {
    if (IsElf(bytes)) return ReadElf(bytes);
    if (IsPe(bytes)) return ReadPe(bytes);
    throw std::runtime_error("neither an ELF nor a PE file");
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

std::string AsCSource(const Bytes& packed) {
  std::string text =
      "/* The extractor's image, packed by the build (tavo-pack-image). */\n"
      "__attribute__((section(\".tavo.packed\"), used, aligned(1))) const unsigned char tavo_packed[" +
      std::to_string(packed.size()) + "] = {";
  for (std::size_t i = 0; i < packed.size(); ++i) {
    if (i % 24 == 0) text += "\n ";
    text += std::to_string(packed[i]);
    text += ',';
  }
  text += "\n};\n";
  return text;
}

void Check(const Linked& image, const Linked& final) {
  if (image.image.empty()) throw std::runtime_error("the image's link holds no image");
  if (!final.image.empty()) throw std::runtime_error("the packed link holds the image plain");
  if (image.imageAddress != final.imageAddress || image.imageRoom != final.imageRoom || image.entry != final.entry ||
      image.machine != final.machine)
    throw std::runtime_error("the packed link moved the image or the entry");
  const Bytes packed = tavo::pack::PackImage(image.image, image.machine);
  if (std::search(final.plain.begin(), final.plain.end(), packed.begin(), packed.end()) == final.plain.end())
    throw std::runtime_error("the packed image is not behind the stub block");
  if (tavo::pack::UnpackImage(packed, image.image.size(), image.machine) != image.image)
    throw std::runtime_error("the packed image does not unpack to the image");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    if (argc == 4 && command == "pack") {
      const Linked image = Read(ReadAll(argv[2]), argv[2]);
      if (image.image.empty()) throw std::runtime_error(std::string(argv[2]) + ": holds no plain image");
      const std::string text = AsCSource(tavo::pack::PackImage(image.image, image.machine));
      WriteAll(argv[3], text.data(), text.size());
      return 0;
    }
    if (argc == 4 && command == "finish") {
      const Linked image = Read(ReadAll(argv[2]), argv[2]);
      Bytes final = ReadAll(argv[3]);
      if (IsPe(final)) {
        final = WithoutPlainImage(final);
        WriteAll(argv[3], final.data(), final.size());
      }
      Check(image, Read(final, argv[3]));
      return 0;
    }
    std::fprintf(stderr, "usage: tavo-pack-image pack IMAGE OUT.c | finish IMAGE FINAL\n");
    return 64;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavo-pack-image: %s\n", e.what());
    return 1;
  }
}
