// The packer's choice of a storage method for one member: the smallest
// packed data among the methods offered, without running the slow ones in
// full where samples show they cannot win.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tavo::encode {

struct MethodChoice {
  std::uint8_t method = 0;            // 0 when no method offered could pack
  std::vector<std::uint8_t> packed;   // empty for stored data: it is the input
  std::uint64_t size = 0;             // the packed size
  bool sampledOut = false;            // the sampled methods were left out after samples
};

// Packs data with one method (never called for data stored as it is);
// nothing when the method has no encoder.
using MethodPacker =
    std::function<std::optional<std::vector<std::uint8_t>>(std::uint8_t method, std::span<const std::uint8_t>)>;

// Packs with the project's encoders at their defaults.
std::optional<std::vector<std::uint8_t>> PackWithDefaults(std::uint8_t method, std::span<const std::uint8_t> data);

// Among `methods` (in the order given; on a tie the earlier one wins),
// the one whose packed data is smallest, and that data.
//
// Each encoder's Trial says how it runs. Stored data (Trial::AsIs) is
// never packed: its size is the input's. Methods of Trial::Full (run-length,
// which costs little) and the Trial::Reference method (LZ77 + Huffman, 11,
// the usual winner) always run in full. The Trial::Sampled
// ones (the LZW family, 8, 9 and 10) are slower and, on most data, larger
// than the reference; for a member of kSampledFrom bytes or more they run
// in full only when the reference, when offered, fails to beat every one of
// them by a clear margin on samples spread over the member. Smaller members
// run every method in full.
MethodChoice ChooseMethod(std::span<const std::uint8_t> data, std::span<const std::uint8_t> methods,
                          const MethodPacker& pack = PackWithDefaults);

// Whether ChooseMethod leaves the Trial::Sampled methods out for `data`:
// the samples it packs with `pack` show the reference clearly smaller.
bool SampledLeftOut(std::span<const std::uint8_t> data, std::span<const std::uint8_t> methods,
                    const MethodPacker& pack = PackWithDefaults);

// The same choice, made from sizes alone: `size(m)` is the packed size of
// the whole data for method m (nothing for a method without an encoder);
// it is asked about the methods ChooseMethod would run in full, in order,
// the sampled ones only when `sampledOut` is false. `packed` stays empty.
MethodChoice ChooseBySize(std::span<const std::uint8_t> data, std::span<const std::uint8_t> methods,
                          bool sampledOut, const std::function<std::optional<std::uint64_t>(std::uint8_t)>& size);

inline constexpr std::size_t kSampledFrom = std::size_t{1} << 20;

}  // namespace tavo::encode
