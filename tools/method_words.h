// The host tool's words for the storage methods, from the table of methods:
// `tavo help methods` and the values of `tavo create --method`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavo::tool {

// `tavo help methods`: a line per method, each starting with its number
// and name, then a legend.
std::string MethodsHelp();

// The method `create --method` names by its number or its name, when
// create writes it.
std::optional<std::uint8_t> WrittenMethod(const std::string& word);

// What --method takes, for its usage error: "auto, 2|3|... or stored|...".
std::string WrittenMethodChoices();

}  // namespace tavo::tool
