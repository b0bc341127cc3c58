#include "expand/crc16.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TAVO_CRC_CLMUL 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace tavo {

namespace {

// Little-endian loads of eight and four bytes, whatever the host's order.
inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
inline std::uint32_t Load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::uint16_t SliceBy16(unsigned c, const std::uint8_t* p, std::size_t n);
std::uint16_t SliceBy32(unsigned c, const std::uint8_t* p, std::size_t n);

#if TAVO_CRC_CLMUL
// Carry-less multiplication folds 64 bytes at a time. The register of this
// CRC, read as a reflected 32-bit CRC whose polynomial is x^16 times the
// CRC-16 polynomial, holds the same value; so the folding constants are
// x^k mod (x^16 * P) for the distances folded, bit-reflected over 33 bits.
constexpr std::uint64_t Reverse(std::uint64_t v, int bits) {
  std::uint64_t r = 0;
  for (int i = 0; i < bits; ++i) r |= ((v >> i) & 1) << (bits - 1 - i);
  return r;
}
constexpr std::uint64_t NormalPoly() {
  // 0xA001 is the reflected low part; the normal form reverses 32 bits.
  return (std::uint64_t{1} << 32) | Reverse(0xA001u, 32);
}
constexpr std::uint64_t FoldConstant(int power) {
  std::uint64_t r = 1;  // x^0, multiplied by x `power` times modulo the polynomial
  for (int i = 0; i < power; ++i) {
    r <<= 1;
    if (r & (std::uint64_t{1} << 32)) r ^= NormalPoly();
  }
  return Reverse(r, 33);
}
constexpr std::uint64_t kFold512Low = FoldConstant(512 + 32);
constexpr std::uint64_t kFold512High = FoldConstant(512 - 32);
constexpr std::uint64_t kFold128Low = FoldConstant(128 + 32);
constexpr std::uint64_t kFold128High = FoldConstant(128 - 32);

bool HaveClmul() {
  static const bool have = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) != 0 && (d & bit_SSE2) != 0;
  }();
  return have;
}

#define TAVO_CLMUL_TARGET __attribute__((target("pclmul,sse2")))

TAVO_CLMUL_TARGET inline __m128i Load(const std::uint8_t* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x * x^(distance) folded onto `next`: the low half times the constant in the
// low half of `k`, the high half times the one in its high half.
TAVO_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Folds `n` bytes (a multiple of 64, at least 64) into 16 and gives the CRC.
TAVO_CLMUL_TARGET std::uint16_t FoldClmul(unsigned c, const std::uint8_t* p, std::size_t n) {
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x1 = Load(p + 16);
  __m128i x2 = Load(p + 32);
  __m128i x3 = Load(p + 48);
  for (std::size_t at = 64; at < n; at += 64) {
    x0 = Fold(x0, k512, Load(p + at));
    x1 = Fold(x1, k512, Load(p + at + 16));
    x2 = Fold(x2, k512, Load(p + at + 32));
    x3 = Fold(x3, k512, Load(p + at + 48));
  }
  __m128i x = Fold(Fold(Fold(x0, k128, x1), k128, x2), k128, x3);
  alignas(16) std::uint8_t last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
  return SliceBy16(0, last, 16);
}
#endif

}  // namespace

std::uint16_t Crc16Update(std::uint16_t crc, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  unsigned c = crc;
#if TAVO_CRC_CLMUL
  if (n >= 256 && HaveClmul()) {
    const std::size_t folded = n & ~std::size_t{63};
    c = FoldClmul(c, p, folded);
    p += folded;
    n -= folded;
  }
#endif
#if defined(__wasm__)
  return SliceBy32(c, p, n);
#else
  return SliceBy16(c, p, n);
#endif
}

std::uint16_t Crc16SliceBy16(std::uint16_t crc, std::span<const std::uint8_t> bytes) {
  return SliceBy16(crc, bytes.data(), bytes.size());
}

std::uint16_t Crc16SliceBy32(std::uint16_t crc, std::span<const std::uint8_t> bytes) {
  return SliceBy32(crc, bytes.data(), bytes.size());
}

namespace {

// The tables are built at the first use, not stored: 8 KB of them would be
// a seventh of the self-extractor's file. Each width has its own set, so a
// build keeps only the one it slices with.
template <int kSlices>
const Crc16Tables<kSlices>& Tables() {
  static Crc16Tables<kSlices> tables;
  static const bool built = (FillCrc16Tables<kSlices>(tables), true);
  static_cast<void>(built);
  return tables;
}

std::uint16_t SliceBy16(unsigned c, const std::uint8_t* p, std::size_t n) {
  const Crc16Tables<16>& t = Tables<16>();
  while (n >= 16) {
    // The running CRC folds into the first two bytes; each byte then looks
    // up the table for the distance from it to the end of the sixteen.
    const std::uint64_t lo = Load64(p) ^ c;
    const std::uint64_t hi = Load64(p + 8);
    c = t[15][lo & 0xFF] ^ t[14][(lo >> 8) & 0xFF] ^ t[13][(lo >> 16) & 0xFF] ^ t[12][(lo >> 24) & 0xFF] ^
        t[11][(lo >> 32) & 0xFF] ^ t[10][(lo >> 40) & 0xFF] ^ t[9][(lo >> 48) & 0xFF] ^ t[8][lo >> 56] ^
        t[7][hi & 0xFF] ^ t[6][(hi >> 8) & 0xFF] ^ t[5][(hi >> 16) & 0xFF] ^ t[4][(hi >> 24) & 0xFF] ^
        t[3][(hi >> 32) & 0xFF] ^ t[2][(hi >> 40) & 0xFF] ^ t[1][(hi >> 48) & 0xFF] ^ t[0][hi >> 56];
    p += 16;
    n -= 16;
  }
  while (n-- != 0) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFFu];
  return static_cast<std::uint16_t>(c);
}

// The same by 32 bytes, taken as 32-bit words: twice the lookups for each
// turn of the CRC through the loop.
std::uint16_t SliceBy32(unsigned c, const std::uint8_t* p, std::size_t n) {
  const Crc16Tables<32>& t = Tables<32>();
  while (n >= 32) {
    unsigned r = 0;
    for (int i = 0; i < 8; ++i) {
      std::uint32_t w = Load32(p + 4 * i);
      if (i == 0) w ^= c;
      r ^= t[31 - 4 * i][w & 0xFF] ^ t[30 - 4 * i][(w >> 8) & 0xFF] ^ t[29 - 4 * i][(w >> 16) & 0xFF] ^
           t[28 - 4 * i][w >> 24];
    }
    c = r;
    p += 32;
    n -= 32;
  }
  return SliceBy16(c, p, n);
}

}  // namespace

}  // namespace tavo
