// What the rest of the core asks of a member's storage method. The answers
// come from the table of methods (expand/methods.h).
#pragma once

#include <cstdint>

namespace tavo {

inline constexpr std::uint8_t MethodEnd = 0;     // the end marker's method
inline constexpr std::uint8_t MethodStored = 2;  // data as it is

// The methods the self-extractor expands; it refuses every other one as
// not supported.
bool MethodSupported(std::uint8_t method);

// The methods the host tool tests, extracts and prints.
bool ToolReadsMethod(std::uint8_t method);

}  // namespace tavo
