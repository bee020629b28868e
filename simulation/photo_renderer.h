#pragma once

// Renders what the rig's camera photographs while the projector shows an image.
//
// Each camera pixel integrates 4 x 4 rays spread evenly over its area (pixel
// (x, y) covers [x - 0.5, x + 0.5) x [y - 0.5, y + 0.5)); fewer would give
// exact half-and-half mixes at stripe edges, which no sensor produces. A ray
// that reaches a lit point picks up the projector pixel it falls in (the pixel
// of nearest centre, or a bilinear sample of the defocused image when the rig
// has a blur), shaded by the point's colour and the light's incidence, on top
// of the ambient light.

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "simulation/virtual_rig.h"

namespace slscan {

// The photo, 8-bit blue-green-red of the camera's size. projectorImage is 8-bit
// with one (gray) or three (blue-green-red) channels, of the projector's size.
// The noise comes from noiseSeed alone, whatever the number of threads.
cv::Mat renderPhoto(const VirtualRig& rig, const cv::Mat& projectorImage, std::uint64_t noiseSeed);

// One photo per projector image, from one pass over the scene: cheaper than
// one call per image, at the memory of all photos at once.
std::vector<cv::Mat> renderPhotos(const VirtualRig& rig,
                                  const std::vector<cv::Mat>& projectorImages,
                                  const std::vector<std::uint64_t>& noiseSeeds);

// The same photo in two steps, for a camera that photographs one projector
// image several times: the noise-free photo in gray levels (64-bit float
// blue-green-red), then its exposure with fresh noise, rounded to 8 bits.
// exposePhoto(renderCleanPhoto(rig, image), rig.noiseSigma, seed) equals
// renderPhoto(rig, image, seed).
cv::Mat renderCleanPhoto(const VirtualRig& rig, const cv::Mat& projectorImage);
cv::Mat exposePhoto(const cv::Mat& cleanPhoto, double noiseSigma, std::uint64_t noiseSeed);

// The noise seed of photo number frame (from 0) of a rig with the given seed.
std::uint64_t photoNoiseSeed(std::uint64_t rigSeed, std::uint64_t frame);

}  // namespace slscan
