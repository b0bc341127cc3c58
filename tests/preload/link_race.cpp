// Loaded into a tool run with LD_PRELOAD: another program that puts a file
// at an output's name the moment before the output is linked there. A link
// (link or linkat) whose new name's last part is TAVO_RACE_NAME finds a
// file holding "rival" at that name first.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

void MakeRival(int directory, const char* to) {
  const char* name = std::getenv("TAVO_RACE_NAME");
  if (name == nullptr) return;
  const char* slash = std::strrchr(to, '/');
  if (std::strcmp(slash == nullptr ? to : slash + 1, name) != 0) return;
  const int fd = openat(directory, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const ssize_t written = write(fd, "rival", 5);
  static_cast<void>(written);
  close(fd);
}

}  // namespace

extern "C" int link(const char* from, const char* to) {
  using Link = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<Link>(dlsym(RTLD_NEXT, "link"));
  MakeRival(AT_FDCWD, to);
  return real(from, to);
}

extern "C" int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) {
  using LinkAt = int (*)(int, const char*, int, const char*, int);
  static const auto real = reinterpret_cast<LinkAt>(dlsym(RTLD_NEXT, "linkat"));
  MakeRival(toDirectory, to);
  return real(fromDirectory, from, toDirectory, to, flags);
}
