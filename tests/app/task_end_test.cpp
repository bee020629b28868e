/*
 * Runs endTask against in-memory streams and compares the status it returns, the text it prints
 * and the keys it leaves unread with a table of expected values. endWithKeys does the swapping: it
 * puts string buffers behind std::cin and std::cout, makes the call, then restores both. Two keys
 * are supplied so that the leftover tells the cases apart: "z" means one key was taken, "kz" means
 * none was.
 */
#include "app/task_end.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

namespace slscan {
namespace {

// The shell's end of a task with the console's keys "kz" (standard input is
// no terminal under the test runner: waitForKey reads one character).
struct Ended {
  int status;
  std::string printed;
  std::string keysLeft;
};

// The saved buffers must go back before keys and printed are destroyed at return, or std::cin and
// std::cout would point at dead buffers.
Ended endWithKeys(const TaskResult& result, const char* prompt, bool wait) {
  std::istringstream keys("kz");
  std::ostringstream printed;
  std::streambuf* savedIn = std::cin.rdbuf(keys.rdbuf());
  std::streambuf* savedOut = std::cout.rdbuf(printed.rdbuf());
  const int status = endTask(result, prompt, wait);
  std::cin.rdbuf(savedIn);
  std::cout.rdbuf(savedOut);
  std::string left;
  // keys shares its buffer with the redirected std::cin, so this reads on from where endTask
  // stopped.
  keys >> left;
  return {status, printed.str(), left};
}

}  // namespace

TEST(EndTask, InputFailurePrintsThePromptAndWaitsForOneKeyOnlyWhenAsked) {
  const InputFailure noCalibrationImage{"\nError: Projector Calibration Image not found.",
                                        "scan/cal.png"};
  const InputFailure missingPhoto{"\nError loading cam image 7.", "reconstruction/dataSet/7.png"};
  struct Case {
    const char* name;
    TaskResult result;
    const char* prompt;
    bool wait;
    Ended expected;
  };
  // The prompt is printed even when wait is false; only the key read is dropped. TaskResult(1)
  // prints nothing and takes no key although wait is true, and the last case shows that a
  // failure's own status, 3, replaces the usual -1.
  const Case cases[] = {
      {"task 1 from the menu",
       noCalibrationImage,
       kScanKeyPrompt,
       true,
       {-1, "\nError: Projector Calibration Image not found. Press Any Key to Exit.", "z"}},
      {"task 2 from the menu",
       missingPhoto,
       kReconstructKeyPrompt,
       true,
       {-1, "\nError loading cam image 7. Press Any Key to Exit", "z"}},
      {"task 2 from slscan reconstruct",
       missingPhoto,
       kReconstructKeyPrompt,
       false,
       {-1, "\nError loading cam image 7. Press Any Key to Exit", "kz"}},
      {"a task that ran", TaskResult(1), kReconstructKeyPrompt, true, {1, "", "kz"}},
      {"a failure of another status",
       InputFailure{"\nStopped.", "x", 3},
       kScanKeyPrompt,
       true,
       {3, "\nStopped. Press Any Key to Exit.", "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ended ended = endWithKeys(c.result, c.prompt, c.wait);
    EXPECT_EQ(ended.status, c.expected.status);
    EXPECT_EQ(ended.printed, c.expected.printed);
    EXPECT_EQ(ended.keysLeft, c.expected.keysLeft);
  }
}

}  // namespace slscan
