// The string functions the extractor calls on Windows: its own few lines
// rather than msvcrt.dll's, which would cost more in imports than they do
// here. (The memory functions, which run for whole blocks, stay the
// DLL's.) The file is compiled so that the compiler does not turn these
// loops back into calls of themselves.
#include <cstddef>

extern "C" {

std::size_t strlen(const char* text) {
  const char* end = text;
  while (*end != '\0') ++end;
  return static_cast<std::size_t>(end - text);
}

int strcmp(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

char* strchr(const char* text, int c) {
  for (;; ++text) {
    if (*text == static_cast<char>(c)) return const_cast<char*>(text);
    if (*text == '\0') return nullptr;
  }
}

std::size_t wcslen(const wchar_t* text) {
  const wchar_t* end = text;
  while (*end != L'\0') ++end;
  return static_cast<std::size_t>(end - text);
}

int wcscmp(const wchar_t* a, const wchar_t* b) {
  while (*a != L'\0' && *a == *b) ++a, ++b;
  return static_cast<int>(*a) - static_cast<int>(*b);
}

}  // extern "C"
