// The extractor's first instructions on Linux. Its image (code, read-only
// data, data) is stored in the file packed (sfx/packer/pack_image.h), and
// this entry, stored plain with the packing's decoder, unpacks the image
// where it was linked to run, makes its calls relative again (the packing
// made them absolute), makes its code read-only, and starts it
// (linux_start.c). A build that leaves the image plain finds nothing
// packed and starts it at once. A damaged packed image ends the process
// with status 126: nothing of the program can run.
//
// The kernel maps the file's one segment writable and executable, and the
// image with it as its zeroed memory, so that no page ever has to be made
// executable (which some systems refuse); the entry takes the write
// permission away from the image's code before the image runs, and the
// image's start takes the execution away from everything else.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

extern "C" {
#include "linux_syscall.h"

// Placed by the link (linux_stub.ld).
extern const std::uint8_t tavo_packed_start[];  // the packed image, in the file
extern const std::uint8_t tavo_packed_end[];    // at the start when none is packed
extern std::uint8_t tavo_image_start[];         // where the image runs: its code first
extern std::uint8_t tavo_image_code_end[];      // the end of its code's pages
extern std::uint8_t tavo_image_end[];           // the end of its data; zeroed data follows

[[noreturn]] void tavo_start(long* stack);
}

#if defined(__x86_64__)
// The unpacking written out by hand (x86_64_unpack.h), between the kernel's
// start and tavo_start(stack). The layout leaves zeros right before the
// image (linux_stub.ld).
#define TAVO_ZEROS_BEFORE_IMAGE 1
#include "x86_64_unpack.h"

__asm__(".pushsection .text._start,\"ax\",@progbits\n"
        ".intel_syntax noprefix\n"
        ".globl _start\n"
        "_start:\n"
        "  push rsp\n"  // the kernel's stack, for tavo_start
        TAVO_X86_64_UNPACK
        ".Ldamaged:\n"
        "  push 126\n"
        "  pop rdi\n"
        "  mov eax, " TAVO_NUMBER(SYS_exit_group) "\n"
        "  syscall\n"
        ".Lsound:\n"
        "  mov edi, OFFSET tavo_image_start\n"
        "  mov esi, OFFSET tavo_image_code_end\n"
        "  sub esi, edi\n"
        "  push " TAVO_NUMBER(PROT_READ | PROT_EXEC) "\n"
        "  pop rdx\n"
        "  push " TAVO_NUMBER(SYS_mprotect) "\n"
        "  pop rax\n"
        "  syscall\n"
        "  pop rdi\n"
        "  xor ebp, ebp\n"
        "  and rsp, -16\n"
        "  call tavo_start\n"
        TAVO_X86_64_ROUTINES
        ".att_syntax prefix\n"
        ".popsection\n");

#elif defined(__aarch64__)
// The compiler's unpacking, the decoder's model on the stack.
#include "image_decoder.h"
#include "relative_calls.h"

extern "C" [[noreturn]] void tavo_unpack(long* stack);

__asm__(".pushsection .text._start,\"ax\",%progbits\n"
        ".globl _start\n"
        "_start:\n"
        "  mov x29, #0\n"
        "  mov x30, #0\n"
        "  mov x0, sp\n"
        "  bl tavo_unpack\n"
        ".popsection\n");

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
    if (!tavo::image_packing::DecodeImage(tavo_packed_start, packed, tavo_image_start, size, model))
      for (;;) tavo_sys(SYS_exit_group, 126);
    tavo::entry::RelativeCalls(tavo_image_start, size);
  }
  tavo_sys(SYS_mprotect, tavo_image_start, Between(tavo_image_start, tavo_image_code_end), PROT_READ | PROT_EXEC);
  tavo_start(stack);
}
#else
#error "the extractor's entry knows x86-64 and AArch64 only"
#endif
