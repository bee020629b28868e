// Fuzz target: the configuration file loader on arbitrary file contents.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <string>

#include "app/settings.h"

namespace {

// The loader reads "zebConfig.xml" in the working folder: work in a private one.
bool enterScratchFolder() {
  static const bool entered = [] {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    char folder[] = "/tmp/slscan-config-fuzz-XXXXXX";
    return mkdtemp(folder) != nullptr && chdir(folder) == 0;
  }();
  return entered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!enterScratchFolder()) std::abort();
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
