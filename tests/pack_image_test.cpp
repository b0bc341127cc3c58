// The packing of the extractor's image, and the entry's side of it: what is
// packed unpacks, as the entry unpacks it, to the same bytes; the calls the
// packing makes absolute, the entry makes relative again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../sfx/runtime/relative_calls.h"
#include "pack_image.h"
#include "support/process.h"

namespace tavo::testing {
namespace {

using pack::Machine;

std::vector<std::uint8_t> Random(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Images that stress the packing: random bytes, long runs, repeats, call
// opcodes everywhere, and real code.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> Images() {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> images;
  images.emplace_back("one byte", std::vector<std::uint8_t>{0x90});
  images.emplace_back("random", Random(20000, 1));
  // Matches right up to the last byte.
  images.emplace_back("zeros", std::vector<std::uint8_t>(40000, 0));
  std::vector<std::uint8_t> repeated;
  for (int i = 0; i < 4000; ++i) repeated.insert(repeated.end(), {'t', 'a', 'v', 'o', ' ', 0xE8, 1, 2, 3, 4});
  images.emplace_back("repeats with calls", repeated);
  // Call opcodes everywhere, and in the last four bytes, where no operand
  // follows.
  std::vector<std::uint8_t> calls = Random(20000, 2);
  for (std::size_t i = 0; i < calls.size(); i += 3) calls[i] = (i / 3) % 2 == 0 ? 0xE8 : 0xE9;
  for (std::size_t i = calls.size() - 4; i < calls.size(); ++i) calls[i] = 0xE8;
  images.emplace_back("calls", calls);
  // Opcodes, operands' top bytes and conditional jumps packed together, so
  // that candidates overlap in every way.
  std::vector<std::uint8_t> dense = Random(20000, 3);
  constexpr std::uint8_t kAlphabet[] = {0xE8, 0xE9, 0x0F, 0x84, 0x8F, 0x00, 0xFF, 0x3B};
  for (auto& b : dense) b = kAlphabet[b % sizeof kAlphabet];
  images.emplace_back("dense opcodes", dense);
  // The same with the opcodes and ModRM bytes of operands in memory at a
  // distance (8B 05, C7 0D, and 8B 45, which is none).
  std::vector<std::uint8_t> memory = Random(20000, 4);
  constexpr std::uint8_t kMemoryAlphabet[] = {0x8B, 0x05, 0xC7, 0x0D, 0x45, 0x0F, 0x84, 0xE8, 0x00, 0xFF};
  for (auto& b : memory) b = kMemoryAlphabet[b % sizeof kMemoryAlphabet];
  images.emplace_back("dense operands in memory", memory);
  // Real code: the start of the extractor's own image, where it is built.
  const std::filesystem::path built = std::filesystem::path(TAVO_BUILD_DIR) / "tavo-sfx-image";
  if (std::filesystem::exists(built)) {
    std::vector<std::uint8_t> code = ReadFile(built);
    code.resize(std::min<std::size_t>(code.size(), 40000));
    images.emplace_back("tavo-sfx-image", code);
  }
  return images;
}

TEST(PackImage, UnpacksToTheImageAsTheEntryUnpacksIt) {
  for (const auto& [what, image] : Images()) {
    for (Machine machine : {Machine::X86_64, Machine::AArch64}) {
      SCOPED_TRACE(what + (machine == Machine::X86_64 ? " on x86-64" : " on AArch64"));
      const std::vector<std::uint8_t> packed = pack::PackImage(image, machine);
      EXPECT_EQ(pack::UnpackImage(packed, image.size(), machine), image);
      // A stream that ends early, or a size far beyond what the stream
      // gives, is refused. (The stream holds no end: a byte or two more may
      // still come out of the coder's last bytes.)
      EXPECT_TRUE(pack::UnpackImage(std::span(packed).first(packed.size() / 2), image.size(), machine).empty());
      EXPECT_TRUE(pack::UnpackImage(packed, image.size() + 65536, machine).empty());
    }
  }
}

TEST(PackImage, TheEntryMakesTheCallsRelativeAgain) {
  for (const auto& [what, image] : Images()) {
    SCOPED_TRACE(what);
    std::vector<std::uint8_t> filtered = image;
    pack::FilterCalls(filtered, Machine::X86_64, true);
    if (what == "calls") {
      EXPECT_NE(filtered, image);
    }
#if defined(__x86_64__)
    std::vector<std::uint8_t> entry = filtered;
    entry::RelativeCalls(entry.data(), entry.size());
    EXPECT_EQ(entry, image);
#endif
    pack::FilterCalls(filtered, Machine::X86_64, false);
    EXPECT_EQ(filtered, image);
  }
}

TEST(PackImage, CallsAreMadeAbsoluteByTheirPlace) {
  // x86-64: a call 5 bytes in, operand 0xE800, becomes 0xE800 + 10 (the
  // place of the next instruction); the E8 in its operand is no call; the
  // jump behind it, to the byte before its end (-1), becomes 14. In the
  // last five bytes no opcode is read (the E8 there stays).
  std::vector<std::uint8_t> x86 = {0x90, 0x90, 0x90, 0x90, 0x90, 0xE8, 0x00, 0xE8, 0x00, 0x00, 0xE9, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0x90, 0xE8, 0x00, 0x00, 0x00, 0x00};
  pack::FilterCalls(x86, Machine::X86_64, true);
  EXPECT_EQ(x86, (std::vector<std::uint8_t>{0x90, 0x90, 0x90, 0x90, 0x90, 0xE8, 0x0A, 0xE8, 0x00, 0x00, 0xE9, 0x0E, 0x00,
                                            0x00, 0x00, 0x90, 0xE8, 0x00, 0x00, 0x00, 0x00}));
  // An operand whose top byte is neither 00 nor FF (12) is no call's: left
  // as it is, the scan on from that byte. The jump behind it takes 1 + 10.
  // A conditional jump (0F 85) takes the place behind its six bytes
  // (-2 + 16). A sum past 16 MB wraps within 25 bits (0x00FFFFF0 + 21 is
  // -2^24 + 5).
  x86 = {0xE8, 0x00, 0x00, 0x00, 0x12, 0xE9, 0x01, 0x00, 0x00, 0x00, 0x0F,
         0x85, 0xFE, 0xFF, 0xFF, 0xFF, 0xE8, 0xF0, 0xFF, 0xFF, 0x00, 0x90};
  const std::vector<std::uint8_t> plain = x86;
  pack::FilterCalls(x86, Machine::X86_64, true);
  EXPECT_EQ(x86, (std::vector<std::uint8_t>{0xE8, 0x00, 0x00, 0x00, 0x12, 0xE9, 0x0B, 0x00, 0x00, 0x00, 0x0F,
                                            0x85, 0x0E, 0x00, 0x00, 0x00, 0xE8, 0x05, 0x00, 0x00, 0xFF, 0x90}));
#if defined(__x86_64__)
  std::vector<std::uint8_t> entry = x86;
  entry::RelativeCalls(entry.data(), entry.size());
  EXPECT_EQ(entry, plain);
#endif
  pack::FilterCalls(x86, Machine::X86_64, false);
  EXPECT_EQ(x86, plain);
  // A jump inside the operand of a jump refused for its top byte (3B) is
  // passed over with it: made absolute, it would change that byte, and
  // the entry would no longer refuse the first.
  x86 = {0xE9, 0x01, 0x0F, 0x84, 0x3B, 0x01, 0x00, 0x00, 0x90};
  const std::vector<std::uint8_t> inside = x86;
  pack::FilterCalls(x86, Machine::X86_64, true);
  EXPECT_EQ(x86, inside);
  // An operand in memory at a distance from its instruction: mov eax,
  // [rip + 0x10] (8B 05) takes the place behind its operand (0x10 + 6), mov
  // dword [rip - 4], 1 (C7 05) the place behind its distance (-4 + 12),
  // which is not its instruction's end but the same for every such
  // instruction; mov eax, [rbp + 0x10] (8B 45) has no such operand; an
  // 8B 05 within the operand of a C7 05 refused for its top byte (33) is
  // passed over with it, and one whose own top byte is 90 is left.
  x86 = {0x8B, 0x05, 0x10, 0x00, 0x00, 0x00, 0xC7, 0x05, 0xFC, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00,
         0x8B, 0x45, 0x10, 0xC7, 0x05, 0x00, 0x8B, 0x05, 0x33, 0x8B, 0x05, 0x90, 0x90, 0x90, 0x90};
  const std::vector<std::uint8_t> memory = x86;
  pack::FilterCalls(x86, Machine::X86_64, true);
  EXPECT_EQ(x86, (std::vector<std::uint8_t>{0x8B, 0x05, 0x16, 0x00, 0x00, 0x00, 0xC7, 0x05, 0x08, 0x00, 0x00, 0x00,
                                            0x01, 0x00, 0x00, 0x00, 0x8B, 0x45, 0x10, 0xC7, 0x05, 0x00, 0x8B, 0x05,
                                            0x33, 0x8B, 0x05, 0x90, 0x90, 0x90, 0x90}));
#if defined(__x86_64__)
  entry = x86;
  entry::RelativeCalls(entry.data(), entry.size());
  EXPECT_EQ(entry, memory);
#endif
  pack::FilterCalls(x86, Machine::X86_64, false);
  EXPECT_EQ(x86, memory);
  // AArch64: a BL in the third word with offset -1 becomes the word index
  // 2 - 1 = 1; other words stay.
  std::vector<std::uint8_t> arm = {0x1F, 0x20, 0x03, 0xD5, 0x1F, 0x20, 0x03, 0xD5, 0xFF, 0xFF, 0xFF, 0x97};
  pack::FilterCalls(arm, Machine::AArch64, true);
  EXPECT_EQ(arm, (std::vector<std::uint8_t>{0x1F, 0x20, 0x03, 0xD5, 0x1F, 0x20, 0x03, 0xD5, 0x01, 0x00, 0x00, 0x94}));
  pack::FilterCalls(arm, Machine::AArch64, false);
  EXPECT_EQ(arm[8], 0xFF);
  EXPECT_EQ(arm[11], 0x97);
}

}  // namespace
}  // namespace tavo::testing
