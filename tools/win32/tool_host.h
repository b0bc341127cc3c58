// What the tool needs of its host on Windows, where the POSIX build takes it
// from the POSIX service layer and the C library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32_dos.h"

namespace tavo {

// The DOS error code for a failed C runtime call on `path` (or nullptr)
// that left `error` in errno.
std::uint16_t DosErrorForErrno(int error, const char* path);

}  // namespace tavo

namespace tavo::tool {

// The service layer that writes extracted files: keys from standard input,
// its console text (the overwrite question) to standard error.
std::unique_ptr<Win32Dos> MakeFileLayer();

// Moves `from` over `to` in one step, replacing a file there.
bool MoveOver(const std::string& from, const std::string& to);

// The full path of the running program.
std::string OwnProgramPath();

// Standard output takes bytes as they are, without a CR before each LF.
void SetBinaryOutput();

}  // namespace tavo::tool
