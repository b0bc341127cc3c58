/* The extractor's start on Linux, in place of a C library's: the kernel's
 * initial stack gives the arguments, the environment and the auxiliary
 * vector; main runs, then the destructors of static objects, in the
 * reverse order of their construction; the process ends with main's
 * status. Global constructors there are none (the link checks). */
#define _GNU_SOURCE 1

#include <elf.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include "linux_syscall.h"

int main(int argc, char** argv);

char** environ;
static const unsigned long* gAuxiliary;  /* pairs of type and value, ending in AT_NULL */

/* The handle the compiler passes with each destructor it registers. */
void* __dso_handle = &__dso_handle;

/* The destructors registered, each with its object: static objects of a
 * function, constructed on its first call. The extractor has one; room for
 * a few. */
enum { kDestructors = 8 };
static struct {
  void (*destroy)(void*);
  void* object;
} gDestructors[kDestructors];
static unsigned gDestructorCount;

int __cxa_atexit(void (*destroy)(void*), void* object, void* dso) {
  (void)dso;
  if (gDestructorCount == kDestructors) return -1;
  gDestructors[gDestructorCount].destroy = destroy;
  gDestructors[gDestructorCount].object = object;
  ++gDestructorCount;
  return 0;
}

void exit(int status) {
  while (gDestructorCount != 0) {
    --gDestructorCount;
    gDestructors[gDestructorCount].destroy(gDestructors[gDestructorCount].object);
  }
  _exit(status);
}

unsigned long getauxval(unsigned long type) {
  for (const unsigned long* entry = gAuxiliary; entry[0] != AT_NULL; entry += 2)
    if (entry[0] == type) return entry[1];
  return 0;
}

char* getenv(const char* name) {
  for (char** variable = environ; *variable != NULL; ++variable) {
    const char* v = *variable;
    const char* n = name;
    while (*n != '\0' && *v == *n) ++v, ++n;
    if (*n == '\0' && *v == '=') return (char*)v + 1;
  }
  return NULL;
}

/* Placed by the link (linux_stub.ld): the file's segment, from its
 * headers up to the image, and the image's data and zeroed data. */
extern char tavo_loader_start[], tavo_image_start[], tavo_image_code_end[], tavo_image_room_end[];

/* Called by the entry (linux_entry.cpp) with the kernel's initial stack:
 * the count of arguments, the arguments, a null, the environment, a null,
 * the auxiliary vector. The kernel maps the file's segment writable and
 * executable, for the entry, and with it the image's memory; the entry
 * made the image's code R X, and nothing else runs from now on. */
__attribute__((noreturn, used)) void tavo_start(long* stack) {
  tavo_sys(SYS_mprotect, tavo_loader_start, tavo_image_start - tavo_loader_start, PROT_READ | PROT_WRITE);
  tavo_sys(SYS_mprotect, tavo_image_code_end, tavo_image_room_end - tavo_image_code_end, PROT_READ | PROT_WRITE);
  const int argc = (int)stack[0];
  char** argv = (char**)(stack + 1);
  environ = argv + argc + 1;
  char** end = environ;
  while (*end != NULL) ++end;
  gAuxiliary = (const unsigned long*)(end + 1);
  exit(main(argc, argv));
}
