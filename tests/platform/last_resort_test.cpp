// The last resort of every program's main: whatever escapes the run ends it
// with one line naming the program and the exception, and status 1.

#include "platform/last_resort.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>

namespace slscan {

namespace {

// Each row throws from the run in its own way, and the exact text on stderr is compared, so any
// change of wording shows up here.
TEST(RunGuarded, AnExceptionEndsTheRunWithItsNameAndStatusOne) {
  struct Case {
    const char* name;
    std::function<int()> run;
    std::string message;
  };
  // The "(in operator())" of the first message is the function name that CV_Assert records inside
  // a lambda. The int 42 is no std::exception, so it carries no text to print.
  const Case cases[] = {
      {"OpenCV",
       [] {
         CV_Assert(1 + 1 == 3);
         return 0;
       },
       "slscan: the run stopped on an unexpected error: OpenCV: 1 + 1 == 3 (in operator())\n"},
      {"out of memory", []() -> int { throw std::bad_alloc(); },
       "slscan: the run stopped on an unexpected error: out of memory\n"},
      {"a standard exception", []() -> int { throw std::runtime_error("no such thing"); },
       "slscan: the run stopped on an unexpected error: no such thing\n"},
      {"anything else", []() -> int { throw 42; },
       "slscan: the run stopped on an unexpected error: an exception of unknown type\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(slscan::runGuarded("slscan", c.run), 1);
    // Fetching the text also ends the capture; gtest allows one at a time, so this must happen
    // before the next row.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

TEST(RunGuarded, ARunThatEndsGivesItsOwnStatusAndNoMessage) {
  // 255 is the largest status a POSIX exit can hand on.
  for (int status : {0, 1, 2, 255}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(slscan::runGuarded("slscan", [&] { return status; }), status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

}  // namespace

}  // namespace slscan
