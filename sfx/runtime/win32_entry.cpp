// The extractor's first instructions on Windows. As on Linux
// (linux_entry.cpp), its image (code, read-only data, data) is stored in
// the file packed (sfx/packer/pack_image.h), and this entry, stored plain
// with the packing's decoder (image_decoder.h), unpacks the image into its
// section, which the system gives it zeroed, writable and executable,
// makes its calls relative again, takes the write permission from its code
// and the execute permission from its data, and starts it
// (win32_start.cpp). A build that leaves the image plain finds nothing
// packed and starts it at once. The decoder's model lives on the stack.
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "image_decoder.h"
#include "relative_calls.h"

extern "C" {

// Placed by the link (win32_stub.ld).
extern const std::uint8_t tavo_packed_start[];  // the packed image, in the file
extern const std::uint8_t tavo_packed_end[];    // at the start when none is packed
extern std::uint8_t tavo_image_start[];         // where the image runs: its code first
extern std::uint8_t tavo_image_code_end[];      // the end of its code's pages
extern std::uint8_t tavo_image_end[];           // the end of its data; zeroed data follows

[[noreturn]] void tavo_start();
[[noreturn]] void tavo_unpack();
}

namespace {

std::size_t Between(const void* begin, const void* end) {
  return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(end) - reinterpret_cast<std::uintptr_t>(begin));
}

}  // namespace

void tavo_unpack() {
  std::size_t packed = Between(tavo_packed_start, tavo_packed_end);
  __asm__("" : "+r"(packed));  // two arrays, maybe at one place: nothing to fold
  if (packed != 0) {
    const std::size_t size = Between(tavo_image_start, tavo_image_end);
    tavo::image_packing::Model model;
    // A damaged file: nothing of the program can run.
    if (!tavo::image_packing::DecodeImage(tavo_packed_start, packed, tavo_image_start, size, model))
      ::ExitProcess(126);
    tavo::entry::RelativeCalls(tavo_image_start, size);
  }
  DWORD previous;
  ::VirtualProtect(tavo_image_start, Between(tavo_image_start, tavo_image_code_end), PAGE_EXECUTE_READ, &previous);
  // (With no data, a call about no pages, which fails and changes nothing.)
  ::VirtualProtect(tavo_image_code_end, Between(tavo_image_code_end, tavo_image_end), PAGE_READWRITE, &previous);
  tavo_start();
}
