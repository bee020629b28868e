#pragma once

// Gray code decoding. Bit sequences are most significant bit first.

#include <cstdint>

namespace slscan {

// The number whose reflected Gray code is bits[0 ... n - 1], each 0 or 1.
int grayToDec(const std::uint8_t* bits, int n);

}  // namespace slscan
