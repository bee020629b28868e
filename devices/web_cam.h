#pragma once

// One web camera and the number of the next photo it saves. Photos are named
// folder + number + ".png" ("scan/dataSet/" and 7 give "scan/dataSet/7.png")
// and hold the frame at the size and channel layout the camera delivers.

#include <string>

#include "devices/device_seam.h"

namespace slscan {

class WebCam {
 public:
  // Opens the camera with this device index and asks for the frame size (pixels).
  // A camera that does not open is reported on the console and sets cameraFailed.
  WebCam(int camId, int frameWidth, int frameHeight);

  // Saves one photo: takes three frames with a 20 ms key poll between them and
  // writes the third. A photo that cannot be written is reported with its path
  // and the number still advances. A camera that delivers no frame is reported,
  // sets cameraFailed and saves nothing.
  void captureImg(const std::string& folder);

  // Reports that the camera delivered no frame and sets cameraFailed.
  void reportNoFrame();

  std::string photoPath(const std::string& folder) const;

  int imgNum = 1;  // number of the next photo
  bool liveViewOn = false;
  seam::Capture capture;
  int camId;                  // device index, for the messages
  bool cameraFailed = false;  // did not open, or stopped delivering frames
};

}  // namespace slscan
