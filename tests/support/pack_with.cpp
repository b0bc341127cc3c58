// Maps a storage method to the project's encoder for it.
#include <stdexcept>

#include "support/archive_writer.h"

namespace tavo::testing {

Bytes PackWith(std::uint8_t method, std::span<const std::uint8_t> data) {
  switch (method) {
    case 2:
      return Bytes(data.begin(), data.end());
    default:
      throw std::invalid_argument("no encoder for this method yet");
  }
}

}  // namespace tavo::testing
