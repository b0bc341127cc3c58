// The extractor's first instructions on Linux. Its image (code, read-only
// data, data) is stored in the file packed (sfx/packer/pack_image.h), and
// this entry, stored plain with the packing's decoder (image_decoder.h),
// unpacks the image where it was linked to run, makes its calls relative
// again (the packing made them absolute), makes its code read-only, and
// starts it (linux_start.c). A build that leaves the image plain finds
// nothing packed and starts it at once.
//
// The kernel maps the image's code writable and executable, so that no
// page ever has to be made executable (which some systems refuse); the
// entry takes the write permission away before the image runs. The
// decoder's model lives on the stack.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#include "image_decoder.h"
#include "relative_calls.h"

extern "C" {
#include "linux_syscall.h"

// Placed by the link (linux_stub.ld).
extern const std::uint8_t tavo_packed_start[];  // the packed image, in the file
extern const std::uint8_t tavo_packed_end[];    // at the start when none is packed
extern std::uint8_t tavo_image_start[];         // where the image runs: its code first
extern std::uint8_t tavo_image_code_end[];      // the end of its code's pages
extern std::uint8_t tavo_image_end[];           // the end of its data; zeroed data follows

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
    const std::size_t size = Between(tavo_image_start, tavo_image_end);
    tavo::image_packing::Model model;
    // A damaged file: nothing of the program can run.
    if (!tavo::image_packing::DecodeImage(tavo_packed_start, packed, tavo_image_start, size, model))
      for (;;) tavo_sys(SYS_exit_group, 126);
    tavo::entry::RelativeCalls(tavo_image_start, size);
  }
  tavo_sys(SYS_mprotect, tavo_image_start, Between(tavo_image_start, tavo_image_code_end), PROT_READ | PROT_EXEC);
  tavo_start(stack);
}
