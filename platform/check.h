#pragma once

// SLSCAN_CHECK(condition): a check of the program's own invariants that stays
// on in every build, NDEBUG included (the test builds use RelWithDebInfo).
// When the condition is false it prints "file:line: check failed: condition"
// to stderr and aborts. Bad input is reported with a message instead.

#define SLSCAN_CHECK(condition)                      \
  (__builtin_expect(static_cast<bool>(condition), 1) \
       ? static_cast<void>(0)                        \
       : ::slscan::checkFailed(#condition, __FILE__, __LINE__))

namespace slscan {

[[noreturn]] void checkFailed(const char* condition, const char* file, int line);

}  // namespace slscan
