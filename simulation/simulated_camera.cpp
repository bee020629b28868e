#include "simulation/simulated_camera.h"

#include <opencv2/imgproc.hpp>

#include "platform/check.h"
#include "simulation/photo_renderer.h"

namespace slscan {

namespace {

// What the full-screen projector window shows for an image: nothing is black,
// another size is scaled to the projector's, an alpha channel is not shown.
cv::Mat asProjected(const cv::Mat& image, const PinholeLens& projector) {
  const cv::Size size(projector.width, projector.height);
  if (image.empty()) return cv::Mat(size, CV_8U, cv::Scalar(0));
  SLSCAN_CHECK(image.depth() == CV_8U);
  cv::Mat shown = image;
  if (shown.channels() == 4) cv::cvtColor(shown, shown, cv::COLOR_BGRA2BGR);
  if (shown.size() != size) cv::resize(shown, shown, size, 0, 0, cv::INTER_LINEAR);
  return shown;
}

}  // namespace

cv::Mat SimulatedCamera::photograph(const cv::Mat& shown) {
  const cv::Mat projectorImage = asProjected(shown, rig.projector);
  const bool same = !cleanPhoto.empty() && shownImage.size == projectorImage.size &&
                    shownImage.type() == projectorImage.type() &&
                    cv::norm(shownImage, projectorImage, cv::NORM_INF) == 0;
  if (!same) {
    cleanPhoto = renderCleanPhoto(rig, projectorImage);
    shownImage = projectorImage.clone();
  }
  return exposePhoto(cleanPhoto, rig.noiseSigma, photoNoiseSeed(rig.seed, frameNumber++));
}

}  // namespace slscan
