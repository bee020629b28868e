#include "simulation/simulated_camera.h"

#include "simulation/photo_renderer.h"

cv::Mat SimulatedCamera::photograph(const cv::Mat& projectorImage) {
  const bool same = !cleanPhoto.empty() && shownImage.size == projectorImage.size &&
                    shownImage.type() == projectorImage.type() &&
                    cv::norm(shownImage, projectorImage, cv::NORM_INF) == 0;
  if (!same) {
    cleanPhoto = renderCleanPhoto(rig, projectorImage);
    shownImage = projectorImage.clone();
  }
  return exposePhoto(cleanPhoto, rig.noiseSigma, photoNoiseSeed(rig.seed, frameNumber++));
}
