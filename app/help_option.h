#pragma once

// The options that ask a program for its usage text.

#include <string>

namespace slscan {

inline bool isHelpOption(const std::string& arg) { return arg == "--help" || arg == "-h"; }

}  // namespace slscan
