/*
 * Opens a camera through the device seam and turns its frames into numbered PNG files.
 * captureImg() fixes the path from imgNum, reads the frames, encodes and writes the last one, then
 * moves the number on. Neither it nor the constructor returns a result: camera failures are
 * printed and kept in cameraFailed for the caller to check, while a failed write is only printed.
 */
#include "devices/web_cam.h"

#include <iostream>
#include <vector>

#include "config/settings.h"
#include "platform/file_writer.h"
#include "platform/image_file.h"

namespace slscan {

WebCam::WebCam(int camId, int frameWidth, int frameHeight) : camId(camId) {
  if (!seam::openCapture(capture, camId)) {
    std::cout << "\nError: camera " << camId
              << " could not be opened. Check that it is connected and that \"Camera\" -> "
                 "\"ID\" in "
              << kConfigFileName << " is its device index.\n";
    cameraFailed = true;
    return;
  }
  // The camera may deliver another size; photos keep whatever it gives.
  seam::setCaptureProperty(capture, seam::kFrameWidth, frameWidth);
  seam::setCaptureProperty(capture, seam::kFrameHeight, frameHeight);
}

void WebCam::reportNoFrame() {
  std::cout << "\nError: camera " << camId
            << " delivered no picture. Check that it is connected and not used by another "
               "program.\n";
  cameraFailed = true;
}

std::string WebCam::photoPath(const std::string& folder) const {
  return folder + std::to_string(imgNum) + ".png";
}

void WebCam::captureImg(const std::string& folder) {
  const std::string path = photoPath(folder);
  // The first two frames let the camera catch up with the projector; keys
  // pressed meanwhile are dropped.
  cv::Mat frame;
  bool delivered = seam::read(capture, frame);
  // One read came before the loop, so two more rounds leave the third frame in frame. The first
  // failed read ends the loop.
  for (int i = 0; i < 2 && delivered; ++i) {
    seam::waitKey(20);
    delivered = seam::read(capture, frame);
  }
  if (!delivered) {
    reportNoFrame();
    // Leaving before the increment keeps the number: if photo 7 gets no frame, the next attempt is
    // 7 again.
    return;
  }
  std::vector<unsigned char> png;
  std::string error;
  if (!encodePng(frame, png)) {
    error = "the frame could not be encoded as PNG";
  } else {
    // This runs only after encoding succeeded; error stays empty when both steps did.
    error = writeFileAtomically(path, reinterpret_cast<const char*>(png.data()), png.size());
  }
  if (!error.empty()) {
    std::cout << "Error: the photo \"" << path << "\" could not be written: " << error << ".\n";
  }
  ++imgNum;
}

}  // namespace slscan
