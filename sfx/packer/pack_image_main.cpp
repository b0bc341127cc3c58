// tavo-pack-image: packs the image of a linked extractor for the build.
//
//   tavo-pack-image pack IMAGE OUT.c
//       reads the extractor IMAGE as linked with its image plain and writes
//       the image packed by the method-11 encoder, as a C array that the
//       packed link puts behind the stub block
//   tavo-pack-image check IMAGE FINAL
//       checks that the packed link FINAL holds its image packed, where the
//       entry looks for it, and that it unpacks to the image of IMAGE at
//       the same addresses
//
// IMAGE and FINAL are static ELF files laid out by sfx/runtime/linux_stub.ld
// (the image is the segment that is writable and executable, and the data
// segment behind it).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "decoders/lz_huffman.h"
#include "encoders/lz_huffman_encoder.h"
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

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.flush();
  if (!out) throw std::runtime_error(path + ": cannot write");
}

std::uint64_t Le(const Bytes& bytes, std::uint64_t at, unsigned size) {
  if (at + size > bytes.size()) throw std::runtime_error("cut short");
  std::uint64_t value = 0;
  for (unsigned i = 0; i < size; ++i) value |= std::uint64_t{bytes[at + i]} << (8 * i);
  return value;
}

struct Segment {
  std::uint32_t type, flags;
  std::uint64_t offset, vaddr, filesz, memsz;
};

constexpr std::uint32_t kLoad = 1;
constexpr std::uint32_t kReadWriteExecute = 7;

struct Elf {
  Bytes bytes;
  tavo::pack::Machine machine;
  std::uint64_t entry = 0;
  std::vector<Segment> loads;  // in the order of the program headers
  std::size_t code = 0;        // index in `loads` of the image's code; its data follows

  explicit Elf(const std::string& path) : bytes(ReadAll(path)) {
    if (bytes.size() < 64 || std::memcmp(bytes.data(), "\x7F" "ELF", 4) != 0 || bytes[4] != 2 || bytes[5] != 1)
      throw std::runtime_error(path + ": not a little-endian 64-bit ELF file");
    machine = static_cast<tavo::pack::Machine>(Le(bytes, 18, 2));
    if (machine != tavo::pack::Machine::X86_64 && machine != tavo::pack::Machine::AArch64)
      throw std::runtime_error(path + ": neither x86-64 nor AArch64");
    entry = Le(bytes, 24, 8);
    const std::uint64_t phoff = Le(bytes, 32, 8);
    const std::uint64_t phentsize = Le(bytes, 54, 2), phnum = Le(bytes, 56, 2);
    bool found = false;
    for (std::uint64_t i = 0; i < phnum; ++i) {
      const std::uint64_t at = phoff + i * phentsize;
      Segment s{static_cast<std::uint32_t>(Le(bytes, at, 4)), static_cast<std::uint32_t>(Le(bytes, at + 4, 4)),
                Le(bytes, at + 8, 8), Le(bytes, at + 16, 8), Le(bytes, at + 32, 8), Le(bytes, at + 40, 8)};
      if (s.type != kLoad) continue;
      if (s.flags == kReadWriteExecute && !found) {
        code = loads.size();
        found = true;
      }
      loads.push_back(s);
    }
    if (!found || code + 1 >= loads.size() || code == 0)
      throw std::runtime_error(path + ": no image (a writable and executable segment, then data)");
  }
  const Segment& Code() const { return loads[code]; }
  const Segment& Data() const { return loads[code + 1]; }
  const Segment& Stub() const { return loads[code - 1]; }
};

// The image of a link whose image is plain: its code, the gap to its data,
// and its data as the file holds them.
Bytes ImageOf(const Elf& elf) {
  const Segment& code = elf.Code();
  const Segment& data = elf.Data();
  if (code.filesz != code.memsz || data.vaddr < code.vaddr + code.memsz)
    throw std::runtime_error("the image's code is not plain in the file");
  Bytes image(data.vaddr + data.filesz - code.vaddr, 0);
  for (const Segment* s : {&code, &data}) {
    if (s->offset + s->filesz > elf.bytes.size()) throw std::runtime_error("a segment past the end of the file");
    std::memcpy(image.data() + (s->vaddr - code.vaddr), elf.bytes.data() + s->offset, s->filesz);
  }
  return image;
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

void Check(const Elf& image, const Elf& final) {
  const Bytes expected = ImageOf(image);
  for (bool data : {false, true}) {
    const Segment& a = data ? image.Data() : image.Code();
    const Segment& b = data ? final.Data() : final.Code();
    if (a.vaddr != b.vaddr || a.memsz != b.memsz) throw std::runtime_error("the packed link moved the image");
    if (b.filesz != 0) throw std::runtime_error("the packed link holds the image plain");
  }
  if (image.entry != final.entry || image.machine != final.machine)
    throw std::runtime_error("the packed link moved the entry");
  const Bytes packed = tavo::pack::PackImage(expected, image.machine);
  const Segment& stub = final.Stub();
  if (stub.filesz < packed.size() || stub.offset + stub.filesz > final.bytes.size() ||
      std::memcmp(final.bytes.data() + stub.offset + stub.filesz - packed.size(), packed.data(), packed.size()) != 0)
    throw std::runtime_error("the packed image is not at the end of the stub's segment");
  if (tavo::pack::UnpackImage(packed, expected.size(), image.machine) != expected)
    throw std::runtime_error("the packed image does not unpack to the image");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    if (argc == 4 && command == "pack") {
      const Elf image(argv[2]);
      WriteAll(argv[3], AsCSource(tavo::pack::PackImage(ImageOf(image), image.machine)));
      return 0;
    }
    if (argc == 4 && command == "check") {
      Check(Elf(argv[2]), Elf(argv[3]));
      return 0;
    }
    std::fprintf(stderr, "usage: tavo-pack-image pack IMAGE OUT.c | check IMAGE FINAL\n");
    return 64;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavo-pack-image: %s\n", e.what());
    return 1;
  }
}
