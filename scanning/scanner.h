#pragma once

#include <cstdint>

// Task 1: calibration photos in the live view, then the automatic scan.
class Scanner {
 public:
  explicit Scanner(std::uint8_t cameraKind) : cameraKind(cameraKind) {}
  // Returns the task's exit status.
  int run();

  std::uint8_t cameraKind;
};
