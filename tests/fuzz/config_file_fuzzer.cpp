// Fuzz target: the configuration file loader on arbitrary file contents.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <string>

#include "app/settings.h"
#include "tests/fuzz/scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  enterScratchFolder("slscan-config-fuzz");
  {
    std::ofstream out(kConfigFileName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  settings = Settings{};
  try {
    loadConfigFile();
  } catch (const ConfigFileError&) {
    // A parse error is a valid outcome; the program reports it and stops.
  }
  return 0;
}
