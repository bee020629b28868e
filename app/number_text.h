#pragma once

// Numbers given on the command lines, each read from the whole text: no
// blanks, nothing after the number.

#include <cstdint>
#include <string>

namespace slscan {

// Digits only (no sign), in the range of std::uint64_t.
bool parseWhole(const std::string& text, std::uint64_t& value);

// A finite real in any form std::strtod reads.
bool parseReal(const std::string& text, double& value);

}  // namespace slscan
