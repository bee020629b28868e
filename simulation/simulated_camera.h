#pragma once

// A camera that photographs the virtual rig's scene under whatever image the
// projector shows: the stand-in for the web camera on machines without one.

#include <cstdint>
#include <opencv2/core.hpp>

#include "simulation/virtual_rig.h"

namespace slscan {

class SimulatedCamera {
 public:
  explicit SimulatedCamera(const VirtualRig& rig) : rig(rig) {}

  // The photo (8-bit blue-green-red, camera size) of the scene lit by the
  // projector showing an 8-bit image with one, three or four channels. As in
  // the full-screen window, an image of another size is scaled to the
  // projector's and an empty one shows black. Every photo gets fresh noise;
  // the sequence repeats for the same rig seed: photo k of an image of the
  // projector's size equals renderPhoto(rig, image, photoNoiseSeed(rig.seed, k)).
  cv::Mat photograph(const cv::Mat& shown);

  VirtualRig rig;                 // after changing its geometry or light, empty cleanPhoto
  std::uint64_t frameNumber = 0;  // photos taken so far
  // The last image shown and its noise-free photo: the same image again (a
  // live view, several frames per shot) only gets fresh noise.
  cv::Mat shownImage;
  cv::Mat cleanPhoto;
};

}  // namespace slscan
