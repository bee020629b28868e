// slscan-calibrate: makes the calibration files of reconstruction/input/.

#include <malloc.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/calibrate_command_line.h"
#include "calibration/calibration_outputs.h"
#include "platform/last_resort.h"

using namespace slscan;

namespace {

int run(int argc, char** argv) {
  const CalibrateCommandLine line =
      parseCalibrateCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (line.command) {
    case CalibrateCommandLine::Command::kHelp:
      std::cout << calibrateUsage();
      return kCalibrationMade;
    case CalibrateCommandLine::Command::kScans:
      return calibrateFromScans(line.scans);
    case CalibrateCommandLine::Command::kPhotos:
      return calibrateFromPhotos(line.photos);
    case CalibrateCommandLine::Command::kTarget:
      return makeTargetImage(line.target);
    case CalibrateCommandLine::Command::kUsageError:
      break;
  }
  std::cerr << "slscan-calibrate: " << line.problem << "\n\n" << calibrateUsage();
  return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  // Every pose allocates and frees the same large images again (photos,
  // decoded maps, the chessboard detector's filtered copies). With its
  // default, glibc raises the size above which it maps memory to the largest
  // block freed so far and then keeps such blocks in its per-thread pools,
  // which doubles the peak; a fixed threshold returns each one when freed.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  return slscan::runGuarded("slscan-calibrate", [&] { return run(argc, argv); });
}
