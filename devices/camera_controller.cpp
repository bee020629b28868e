/*
 * Runs the operator's preview: each round of the loop takes and shows one frame, polls for one key
 * and acts on it, leaving the saving of photos to WebCam. A lost camera comes back through
 * webCam->cameraFailed, set while previewing or while saving, and either way the loop ends and the
 * window is closed.
 */
#include "devices/camera_controller.h"

#include <iostream>
#include <opencv2/imgproc.hpp>

namespace slscan {

namespace {

using seam::kEnter;
using seam::kEscape;
using seam::kSpace;
const cv::Size kLiveViewSize(640, 480);

}  // namespace

CameraController::CameraController(std::uint8_t kind, int camId, int camWidth, int camHeight)
    : kind(kind), webCam(std::make_unique<WebCam>(camId, camWidth, camHeight)) {}

bool CameraController::liveView(const std::string& folder) {
  seam::namedWindow(kScannerWindowName, seam::kWindowAutoSize);
  seam::resizeWindow(kScannerWindowName, kLiveViewSize.width, kLiveViewSize.height);
  webCam->liveViewOn = true;
  int photos = 0;
  int key = -1;
  for (;;) {
    if (webCam->liveViewOn) {
      // Retrieving alone gives no new frame on V4L2: grab first.
      cv::Mat frame;
      // retrieve runs only after a successful grab. Space and Escape end the loop at once, so a
      // break here leaves key at -1 or at a key that does not end the preview, and the result is
      // false.
      if (!seam::grab(webCam->capture) || !seam::retrieve(webCam->capture, frame)) {
        webCam->reportNoFrame();
        break;
      }
      cv::Mat display;
      cv::resize(frame, display, kLiveViewSize, 0, 0, cv::INTER_LINEAR);
      seam::showImage(kScannerWindowName, display);
    }
    key = seam::waitKey(10);
    if (key == kEnter) {
      webCam->captureImg(folder);
      // captureImg returns nothing, so the flag alone tells that no frame came.
      if (webCam->cameraFailed) break;
      ++photos;
      std::cout << photos << " image(s) have been captured.\n";
    } else if (key == kSpace || key == kEscape) {
      break;
    }
  }
  seam::destroyWindow(kScannerWindowName);
  webCam->liveViewOn = false;
  seam::waitKey(100);  // lets the window close
  return key == kSpace && !webCam->cameraFailed;
}

}  // namespace slscan
