// Fuzz target: the configuration file loader on arbitrary file contents. A
// refused file leaves the settings as they were; an accepted one reads back
// the same values once written out again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <string>

#include "config/settings.h"
#include "tests/fuzz/scratch_folder.h"
#include "tests/support/test_settings.h"

namespace slscan {

namespace {

bool same(const Settings& a, const Settings& b) {
  return a.projWidth == b.projWidth && a.projHeight == b.projHeight && a.camId == b.camId &&
         a.camWidth == b.camWidth && a.camHeight == b.camHeight && a.projWinX == b.projWinX &&
         a.projWinY == b.projWinY && a.blackThreshold == b.blackThreshold &&
         a.whiteThreshold == b.whiteThreshold;
}

void fail(const char* what) {
  std::fprintf(stderr, "config_file fuzzer: %s\n", what);
  std::abort();
}

void writeConfig(const char* data, std::size_t size) {
  std::ofstream out(kConfigFileName, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  enterScratchFolder("slscan-config-fuzz");
  writeConfig(reinterpret_cast<const char*>(data), size);
  // Values no default has, so a partial load shows.
  const Settings before{-101, -102, -103, -104, -105, -106, -107, -108, -109};
  testSettings = before;
  bool accepted = false;
  try {
    accepted = loadConfigFile(testSettings);
  } catch (const ConfigFileError&) {
    // A parse error is a valid outcome; the program reports it and stops.
  }
  if (!accepted) {
    if (!same(testSettings, before)) fail("a refused file changed the settings");
    return 0;
  }
  const Settings loaded = testSettings;
  const std::string document = configDocument(loaded);
  writeConfig(document.data(), document.size());
  testSettings = before;
  try {
    if (!loadConfigFile(testSettings)) fail("the written document does not open");
  } catch (const ConfigFileError&) {
    fail("the written document does not parse");
  }
  if (!same(testSettings, loaded)) fail("an accepted file does not read back the same values");
  return 0;
}

}  // namespace slscan
