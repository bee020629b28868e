#pragma once

// One camera slot of the scanner: a camera kind and its camera.

#include <cstdint>
#include <memory>
#include <string>

#include "devices/web_cam.h"

namespace slscan {

inline const char* const kScannerWindowName = "Scanner Window";

class CameraController {
 public:
  // kind 1: a web camera, opened with the camera index and frame size (pixels)
  // of the settings.
  CameraController(std::uint8_t kind, int camId, int camWidth, int camHeight);

  // Shows the camera's picture in "Scanner Window"; Enter saves a photo into
  // folder, Space ends with true, Escape with false. A camera that delivers
  // no frame ends it with false and webCam->cameraFailed set.
  bool liveView(const std::string& folder);

  std::uint8_t kind;
  std::unique_ptr<WebCam> webCam;
};

}  // namespace slscan
