// The Win32 layer's own file: the full path of the running executable.
#include "platform/win32_layer.h"

namespace tavo {

using win32_layer::kMaxWide;

std::size_t OwnExecutablePath(std::span<char> into) {
  static wchar_t own[kMaxWide];
  const DWORD units = ::GetModuleFileNameW(nullptr, own, static_cast<DWORD>(kMaxWide));
  if (units == 0 || units >= kMaxWide || into.size() < 2) return 0;
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, own, static_cast<int>(units), into.data(),
                                      static_cast<int>(into.size() - 1), nullptr, nullptr);
  if (n <= 0) return 0;
  into[static_cast<std::size_t>(n)] = '\0';
  return static_cast<std::size_t>(n);
}

}  // namespace tavo
