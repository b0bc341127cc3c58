// The tool's paths are UTF-8 strings on every host. A std::filesystem path
// made from a plain string reads it in the system's narrow encoding, which
// on Windows is the ANSI code page: these go through UTF-8 explicitly, the
// same on every host.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace tavo::tool {

// stat of a UTF-8 path. On Windows a directory named with a trailing
// separator (`dir\`) or as a drive alone (`C:`) is found too.
#ifdef _WIN32
int StatPath(const std::string& path, struct stat& status);
#else
inline int StatPath(const std::string& path, struct stat& status) { return ::stat(path.c_str(), &status); }
#endif

inline std::filesystem::path HostPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string PathText(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace tavo::tool
