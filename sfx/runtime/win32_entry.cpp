// The extractor's first instructions on Windows. As on Linux
// (linux_entry.cpp), its image (code, read-only data, data) is stored in
// the file packed by the method-11 encoder, and the method-11 decoder is
// stored plain beside this entry: the entry unpacks the image into its
// section, which the system gives it zeroed, writable and executable,
// makes its calls relative again (sfx/packer/pack_image.h), takes the
// write permission from its code and the execute permission from its data,
// and starts it (win32_start.cpp). A build that leaves the image plain
// finds nothing packed and starts it at once. The decoder's state lives in
// the image's zeroed data, zeroed again before the image starts.
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "decoders/lz_huffman.h"
#include "relative_calls.h"

extern "C" {

// Placed by the link (win32_stub.ld).
extern const std::uint8_t tavo_packed_start[];  // the packed image, in the file
extern const std::uint8_t tavo_packed_end[];    // at the start when none is packed
extern std::uint8_t tavo_image_start[];         // where the image runs: its code first
extern std::uint8_t tavo_image_code_end[];      // the end of its code's pages
extern std::uint8_t tavo_image_end[];           // the end of its data; zeroed data follows
extern std::uint8_t tavo_scratch[];             // zeroed data the decoder may use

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
  const std::size_t size = Between(tavo_image_start, tavo_image_end);
  if (packed != 0) {
    auto& state = *reinterpret_cast<tavo::LzHuffmanState*>(tavo_scratch);
    tavo::LzHuffmanInit(state);
    tavo::DecoderCall call;
    call.input = {tavo_packed_start, packed};
    // The decoder writes a match only into room beyond it: one byte more,
    // the first of the zeroed data, which it may write and is zeroed again.
    call.output = {tavo_image_start, size + 1};
    call.lastInput = true;
    // A damaged file: nothing of the program can run.
    if (tavo::LzHuffmanDecode(call, state) != tavo::DecodeResult::StreamEnded || call.written != size)
      ::ExitProcess(126);
    // The zeroed data zeroed again: the byte behind the image, the state.
    __builtin_memset(tavo_image_end, 0, Between(tavo_image_end, &state + 1));
    tavo::entry::RelativeCalls(tavo_image_start, size);
  }
  DWORD previous;
  ::VirtualProtect(tavo_image_start, Between(tavo_image_start, tavo_image_code_end), PAGE_EXECUTE_READ, &previous);
  ::VirtualProtect(tavo_image_code_end, Between(tavo_image_code_end, tavo_image_end) + 1, PAGE_READWRITE, &previous);
  tavo_start();
}
