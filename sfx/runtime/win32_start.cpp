// The extractor's start on Windows, in place of the C runtime's: the
// arguments as msvcrt.dll splits the command line (the rules the runtime's
// start used, wildcards never expanded), wmain, and the end of the process
// with wmain's status. Nothing else of the runtime's start is wanted: no
// global constructors (the link checks), no destructors of static objects
// (there is no atexit: a static object that needs one fails the link), no
// thread-local data, no floating point, no data imported from a DLL.
#include <windows.h>

int wmain(int argc, wchar_t** argv);

extern "C" {

// msvcrt.dll's own splitting of the command line.
struct StartupInfo {
  int newMode;
};
__declspec(dllimport) int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expandWildcards,
                                         StartupInfo* info);

// Placed by the link (win32_stub.ld): the image's code and read-only data.
extern unsigned char tavo_image_start[], tavo_image_end[];

// Entered from the entry (win32_entry.cpp) once the image is unpacked.
[[noreturn]] void tavo_start() {
  // The write permission taken from the image.
  DWORD previous;
  ::VirtualProtect(tavo_image_start, static_cast<SIZE_T>(tavo_image_end - tavo_image_start), PAGE_EXECUTE_READ,
                   &previous);
  int argc = 0;
  wchar_t** argv = nullptr;
  wchar_t** environment = nullptr;
  StartupInfo info{0};
  __wgetmainargs(&argc, &argv, &environment, 0, &info);
  ::ExitProcess(static_cast<UINT>(wmain(argc, argv)));
}

}  // extern "C"
