/*
 * Reads numbers strictly for the command lines; errno is cleared before each conversion because
 * strtoull and strtod set it but never reset it.
 */
#include "app/number_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace slscan {

bool parseWhole(const std::string& text, std::uint64_t& value) {
  // strtoull would also take " 5" and "-1", so the digits are checked first.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0;
}

bool parseReal(const std::string& text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  // The end pointer catches leftovers such as "5mm".
  return !text.empty() && *end == '\0' && errno == 0 && std::isfinite(value);
}

}  // namespace slscan
