/*
 * Puts images on the projector through one window, addressed by name in the device seam.
 * projectorWindowUsable() has to be asked before a Projector is constructed, because the
 * constructor does not check for a desktop itself.
 */
#include "devices/projector.h"

#include <iostream>
#include <string>

#include "devices/device_seam.h"

namespace slscan {

bool projectorWindowUsable() {
  const std::string problem = seam::windowProblem();
  if (problem.empty()) return true;
  std::cout << "Error: the projector window cannot be opened: " << problem
            << ". Start slscan on the desktop that the projector extends.\n";
  return false;
}

Projector::Projector(int width, int height, int windowX, int windowY)
    : height(height), width(width) {
  // The pattern must fill the projector pixel for pixel: no bars above or below.
  seam::namedWindow(kProjectorWindowName, seam::kWindowNormal | seam::kWindowGuiNormal);
  // The move must come before full screen, which fills whichever display the window lies on at
  // that moment.
  seam::moveWindow(kProjectorWindowName, windowX, windowY);
  seam::resizeWindow(kProjectorWindowName, width, height);
  seam::setFullScreen(kProjectorWindowName);
}

void Projector::showImg(const cv::Mat& img) { seam::showImage(kProjectorWindowName, img); }

}  // namespace slscan
