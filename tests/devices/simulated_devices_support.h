#pragma once

// Helpers for tests that run tasks on the simulated device seam.

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "config/settings.h"
#include "devices/simulated_seam.h"
#include "tests/support/test_settings.h"

namespace slscan {

// Fresh simulated devices and small default settings for every test.
class SimulatedDevicesTest : public testing::Test {
 protected:
  void SetUp() override {
    resetSimulatedDevices();
    resetSettings(testSettings);
    testSettings.projWidth = 16;
    testSettings.projHeight = 8;
    testSettings.camWidth = 16;
    testSettings.camHeight = 8;
    testSettings.projWinX = 300;
    testSettings.projWinY = -20;
  }
  void TearDown() override { resetSimulatedDevices(); }
};

inline void scriptKeys(const std::vector<SimulatedKey>& keys) {
  simulatedDevices().keys.assign(keys.begin(), keys.end());
}

// The log entries that begin with prefix, in order.
inline std::vector<std::string> loggedWith(const std::string& prefix) {
  std::vector<std::string> entries;
  for (const std::string& entry : simulatedDevices().log) {
    if (entry.rfind(prefix, 0) == 0) entries.push_back(entry);
  }
  return entries;
}

// Position of the first log entry equal to entry, or -1.
inline int logIndex(const std::string& entry) {
  const auto& log = simulatedDevices().log;
  const auto it = std::find(log.begin(), log.end(), entry);
  return it == log.end() ? -1 : static_cast<int>(it - log.begin());
}

inline std::vector<cv::Mat> shownIn(const std::string& window) {
  std::vector<cv::Mat> images;
  for (const ShownImage& shown : simulatedDevices().showHistory) {
    if (shown.window == window) images.push_back(shown.image);
  }
  return images;
}

inline bool sameImage(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  if (a.empty()) return true;
  cv::Mat difference;
  cv::absdiff(a, b, difference);
  return cv::countNonZero(difference.reshape(1)) == 0;
}

}  // namespace slscan
