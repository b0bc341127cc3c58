// The extractor's first instructions on Linux. Its image (code, read-only
// data, data) is stored in the file packed by the method-11 encoder, and
// the method-11 decoder, which the extractor needs in any case, is stored
// plain beside this entry: the entry unpacks the image where it was linked
// to run, makes its calls relative again (the packing made them absolute,
// sfx/packer/pack_image.h), makes its code read-only, and starts it
// (linux_start.c). A build
// that leaves the image plain finds nothing packed and starts it at once.
//
// The kernel maps the image's code writable and executable, so that no
// page ever has to be made executable (which some systems refuse); the
// entry takes the write permission away before the image runs. The
// decoder's state lives in pages of the image's zeroed data, given back to
// the system (zero again) before the image starts.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#include "decoders/lz_huffman.h"
#include "relative_calls.h"

extern "C" {
#include "linux_syscall.h"

// Placed by the link (linux_stub.ld).
extern const std::uint8_t tavo_packed_start[];  // the packed image, in the file
extern const std::uint8_t tavo_packed_end[];    // at the start when none is packed
extern std::uint8_t tavo_image_start[];         // where the image runs: its code first
extern std::uint8_t tavo_image_code_end[];      // the end of its code's pages
extern std::uint8_t tavo_image_end[];           // the end of its data; zeroed data follows
extern std::uint8_t tavo_scratch_start[];       // whole pages of zeroed data for the decoder
extern std::uint8_t tavo_scratch_end[];

[[noreturn]] void tavo_start(long* stack);
[[noreturn]] void tavo_unpack(long* stack);
}

#if defined(__x86_64__)
__asm__(".pushsection .text._start,\"ax\",@progbits\n"
        ".globl _start\n"
        "_start:\n"
        "  xor %ebp, %ebp\n"
        "  mov %rsp, %rdi\n"
        "  and $-16, %rsp\n"
        "  call tavo_unpack\n"
        ".popsection\n");
#elif defined(__aarch64__)
__asm__(".pushsection .text._start,\"ax\",%progbits\n"
        ".globl _start\n"
        "_start:\n"
        "  mov x29, #0\n"
        "  mov x30, #0\n"
        "  mov x0, sp\n"
        "  bl tavo_unpack\n"
        ".popsection\n");
#endif

namespace {

std::size_t Between(const void* begin, const void* end) {
  return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(end) - reinterpret_cast<std::uintptr_t>(begin));
}

}  // namespace

void tavo_unpack(long* stack) {
  std::size_t packed = Between(tavo_packed_start, tavo_packed_end);
  __asm__("" : "+r"(packed));  // two arrays, maybe at one place: nothing to fold
  if (packed != 0) {
    static_assert(sizeof(tavo::LzHuffmanState) <= 0x5000, "the link gives the decoder 20 KB");
    auto& state = *reinterpret_cast<tavo::LzHuffmanState*>(tavo_scratch_start);
    tavo::LzHuffmanInit(state);
    tavo::DecoderCall call;
    call.input = {tavo_packed_start, packed};
    // The decoder writes a match only into room beyond it: one byte more,
    // the first of the zeroed data, which it may write and is zeroed again.
    const std::size_t size = Between(tavo_image_start, tavo_image_end);
    call.output = {tavo_image_start, size + 1};
    call.lastInput = true;
    // A damaged file: nothing of the program can run.
    if (tavo::LzHuffmanDecode(call, state) != tavo::DecodeResult::StreamEnded || call.written != size)
      for (;;) tavo_sys(SYS_exit_group, 126);
    tavo_image_end[0] = 0;
    tavo::entry::RelativeCalls(tavo_image_start, size);
    tavo_sys(SYS_madvise, tavo_scratch_start, Between(tavo_scratch_start, tavo_scratch_end), MADV_DONTNEED);
  }
  tavo_sys(SYS_mprotect, tavo_image_start, Between(tavo_image_start, tavo_image_code_end), PROT_READ | PROT_EXEC);
  tavo_start(stack);
}
