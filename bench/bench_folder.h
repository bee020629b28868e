#pragma once

// The work folder a benchmark measures.

#include <opencv2/core.hpp>
#include <string>

#include "config/settings.h"

namespace slscan {

// Fills folder with the virtual rig's oblique scan (camera and projector of
// these sizes) when it holds no photos, makes it the working folder and loads
// its zebConfig.xml into settings. False, with the reason on standard error, when it cannot.
bool openBenchFolder(const std::string& folder, Settings& settings, cv::Size camera = {1600, 1200},
                     cv::Size projector = {1024, 768});

}  // namespace slscan
