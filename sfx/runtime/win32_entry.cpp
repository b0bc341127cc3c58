// The extractor's first instructions on Windows. As on Linux
// (linux_entry.cpp), its image (code, read-only data, data) is stored in
// the file packed (sfx/packer/pack_image.h), and this entry, stored plain
// with the packing's decoder (x86_64_unpack.h), unpacks the image into its
// section, which the system gives it zeroed, writable and executable,
// makes its calls relative again, and starts it (win32_start.cpp), which
// first takes the write permission from its code and the execute
// permission from its data. A build that leaves the image plain finds
// nothing packed and starts it at once. A damaged packed image ends the
// process with status 126.
#include <windows.h>

#include "x86_64_unpack.h"

extern "C" {
[[noreturn]] void tavo_start();
[[noreturn]] void tavo_unpack();
}

// Entered with the stack 8 bytes past a multiple of 16, as by a call, which
// is how it enters tavo_start too; a call of the system's takes 32 bytes
// of room above its return address.
__attribute__((naked)) void tavo_unpack() {
  __asm__(".intel_syntax noprefix\n"
          TAVO_X86_64_UNPACK
          ".Ldamaged:\n"
          "  push 126\n"
          "  pop rcx\n"
          "  sub rsp, 40\n"
          "  call [rip + __imp_ExitProcess]\n"
          ".Lsound:\n"
          "  jmp tavo_start\n"
          TAVO_X86_64_ROUTINES
          ".att_syntax prefix\n");
}
