// slscan-virtual: the program with real windows and keys but the simulated
// camera, so that the scan can be walked through without hardware.
#include <iostream>
#include <opencv2/core/utils/logger.hpp>

#include "app/task_menu.h"
#include "devices/simulated_seam.h"

int main() {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  SimulatedDevices& devices = simulatedDevices();
  devices.useRealWindows = true;
  // The camera's view of the projector window; the default hands back the
  // shown image itself.
  devices.photograph = defaultPhotograph;
  const int status = runTaskMenu();
  std::cout << std::flush;
  return status;
}
