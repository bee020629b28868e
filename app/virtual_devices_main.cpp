// slscan-virtual: the program with real windows and keys but the virtual rig's
// camera, so that a scan can be walked through without hardware. In a folder
// made by "slscan-rig make" the camera sees that folder's rig (truth/rig.yml);
// elsewhere the oblique rig at the configured camera and projector sizes. Its
// command line is slscan's.
#include <memory>

#include "app/command_line.h"
#include "app/run_settings.h"
#include "devices/simulated_seam.h"
#include "platform/last_resort.h"
#include "simulation/simulated_camera.h"
#include "simulation/virtual_rig.h"
#include "simulation/work_folder.h"

namespace slscan {

namespace {

VirtualRig rigOfWorkingFolder() {
  VirtualRig rig;
  if (readRig(kRigFile, &rig).empty()) return rig;
  const Settings& settings = runSettings();
  const cv::Size cameraSize = settings.camWidth > 0 && settings.camHeight > 0
                                  ? cv::Size(settings.camWidth, settings.camHeight)
                                  : cv::Size(1600, 1200);
  return makeRig("oblique", cameraSize, {settings.projWidth, settings.projHeight});
}

}  // namespace

}  // namespace slscan

using namespace slscan;

int main(int argc, char** argv) {
  SimulatedDevices& devices = simulatedDevices();
  devices.useRealWindows = true;
  // Built at the first photo, when the settings are loaded.
  std::unique_ptr<SimulatedCamera> camera;
  devices.photograph = [&camera](const cv::Mat& shownInProjectorWindow) {
    if (!camera) camera = std::make_unique<SimulatedCamera>(rigOfWorkingFolder());
    return camera->photograph(shownInProjectorWindow);
  };
  return slscan::runGuarded("slscan-virtual",
                            [&] { return runCommandLine(argc, argv, "slscan-virtual"); });
}
