#include "simulation/simulated_camera.h"

#include "simulation/photo_renderer.h"

cv::Mat SimulatedCamera::photograph(const cv::Mat& projectorImage) {
  return renderPhoto(rig, projectorImage, photoNoiseSeed(rig.seed, frameNumber++));
}
