// The self-extractor's side of the table of methods: the dispatch to each
// method's decoder and the questions of storage_method.h. Each is built
// from the table at compile time, so the programs carry only the calls and
// a mask per question, not the table's rows.
#include "expand/methods.h"

#include <cstddef>
#include <string_view>
#include <utility>

namespace tavo {

static_assert(sizeof(LzwReuseState) == kWorkAreaSize, "the work area is the method-10 state block");
static_assert(sizeof(LzwState) <= kWorkAreaSize && sizeof(LzHuffmanState) <= kWorkAreaSize);

namespace {

constexpr std::size_t Length(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// A name is one word that cannot be taken for a number or for the other
// words of `--method` and listings: a small letter, then small letters,
// digits and hyphens.
constexpr bool IsMethodName(const char* name) {
  if (!(name[0] >= 'a' && name[0] <= 'z') || Length(name) > 11) return false;
  for (const char* p = name; *p != '\0'; ++p)
    if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-')) return false;
  const std::string_view word(name);
  return word != "auto" && word != "unknown";
}

// What the programs rely on of the rows.
constexpr bool RowsAreSound() {
  std::uint8_t previous = MethodEnd;
  for (const StorageMethod& m : kStorageMethods) {
    if (m.number <= previous) return false;  // in number order, each once, never the end marker
    previous = m.number;
    if (!IsMethodName(m.name) || Length(m.about) == 0 || Length(m.about) > 44) return false;
    if (m.headerSize != kFullHeaderSize && m.headerSize != kShortHeaderSize) return false;
    // The self-extractor reads the full header for every method, and its
    // methods are the tool's too.
    if (m.expandedBySfx && (m.headerSize != kFullHeaderSize || !m.readByTool)) return false;
    if ((m.start.present || m.refused.present) && !m.decode.present) return false;
  }
  return true;
}
static_assert(RowsAreSound());

// One bit per method number for which `flag` holds.
template <bool StorageMethod::*Flag>
constexpr std::uint32_t MaskOf() {
  std::uint32_t mask = 0;
  for (const StorageMethod& m : kStorageMethods)
    if (m.*Flag) mask |= std::uint32_t{1} << m.number;
  return mask;
}

constexpr std::uint32_t kExpandedBySfx = MaskOf<&StorageMethod::expandedBySfx>();
constexpr std::uint32_t kReadByTool = MaskOf<&StorageMethod::readByTool>();

// The dispatch: a comparison per row that has the entry point, each a
// direct call the compiler sees through, as a switch over the methods
// would be.
// The self-extractor's own build (TAVO_EXTRACTOR_ONLY) leaves out the
// decoders of the methods it refuses: none of their members reaches its pump.
#ifdef TAVO_EXTRACTOR_ONLY
constexpr bool kEveryDecoder = false;
#else
constexpr bool kEveryDecoder = true;
#endif

template <std::size_t Row>
constexpr bool Dispatched() {
  return kEveryDecoder || kStorageMethods[Row].expandedBySfx;
}

template <std::size_t Row>
bool StartRow(Expansion& expansion, const MemberToExpand& member) {
  constexpr StorageMethod row = kStorageMethods[Row];
  if constexpr (!row.start.present || !Dispatched<Row>()) {
    return false;
  } else {
    if (member.method != row.number) return false;
    row.start.call(expansion, member);
    return true;
  }
}

template <std::size_t Row>
bool DecodeRow(Expansion& expansion, std::uint8_t method, DecoderCall& call, DecodeResult& result) {
  constexpr StorageMethod row = kStorageMethods[Row];
  if constexpr (!row.decode.present || !Dispatched<Row>()) {
    return false;
  } else {
    if (method != row.number) return false;
    result = row.decode.call(expansion, call);
    return true;
  }
}

template <std::size_t Row>
bool RefusedRow(const Expansion& expansion, std::uint8_t method, PumpResult& result) {
  constexpr StorageMethod row = kStorageMethods[Row];
  if constexpr (!row.refused.present || !Dispatched<Row>()) {
    return false;
  } else {
    if (method != row.number) return false;
    result = row.refused.call(expansion);
    return true;
  }
}

template <std::size_t... Row>
void Start(std::index_sequence<Row...>, Expansion& expansion, const MemberToExpand& member) {
  (StartRow<Row>(expansion, member) || ...);
}

template <std::size_t... Row>
bool Decode(std::index_sequence<Row...>, Expansion& expansion, std::uint8_t method, DecoderCall& call,
            DecodeResult& result) {
  return (DecodeRow<Row>(expansion, method, call, result) || ...);
}

template <std::size_t... Row>
bool Refused(std::index_sequence<Row...>, const Expansion& expansion, std::uint8_t method, PumpResult& result) {
  return (RefusedRow<Row>(expansion, method, result) || ...);
}

constexpr auto kRows = std::make_index_sequence<std::size(kStorageMethods)>();

}  // namespace

bool MethodSupported(std::uint8_t method) { return InMethodMask(kExpandedBySfx, method); }

bool ToolReadsMethod(std::uint8_t method) { return InMethodMask(kReadByTool, method); }


void StartDecoder(Expansion& expansion, const MemberToExpand& member) { Start(kRows, expansion, member); }

DecodeResult CallDecoder(Expansion& expansion, std::uint8_t method, DecoderCall& call) {
  // A method without a decoder (none reaches the pump) refuses its stream.
  DecodeResult result = DecodeResult::Refused;
  Decode(kRows, expansion, method, call, result);
  return result;
}

PumpResult RefusedStream(const Expansion& expansion, std::uint8_t method) {
  PumpResult result{PumpOutcome::Damaged, 0, 0};
  Refused(kRows, expansion, method, result);
  return result;
}

}  // namespace tavo
