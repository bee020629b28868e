/*
 * Renders the photos that a virtual rig's camera takes while its projector shows given images.
 * projectorLights prepares the images, renderRow traces the rays of a camera row once and reuses
 * each hit for all images, and exposeRow adds noise and rounds to 8 bits. renderPhotos runs these
 * steps together; renderCleanPhoto and exposePhoto split them, so one costly render can be exposed
 * many times. Noise follows from the seed and the row alone, so both ways give the same photo for
 * equal seed and noise level, however the threads share the rows.
 */
#include "simulation/photo_renderer.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "platform/check.h"

namespace slscan {

namespace {

// A pixel is the mean of 4 x 4 rays, which gives edges their in-between values. The tracing time
// grows with the square of this number.
constexpr int kSamplesPerSide = 4;

// SplitMix64 finalizer: well-spread seeds from consecutive numbers.
std::uint64_t mix(std::uint64_t value) {
  // Adding first keeps 0 from mapping to 0. The products are meant to wrap, which is well defined
  // for unsigned integers.
  value += 0x9e3779b97f4a7c15ULL;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
  return value ^ (value >> 31);
}

// The light of one projector image, blue-green-red in 0 ... 1.
struct ProjectorLight {
  cv::Mat image;  // 8-bit when sharp, 32-bit float when defocused; 1 or 3 channels

  // index counts pixels through the whole image, row after row, so the image must be continuous,
  // as projectorLights makes it. A gray image lights all three channels alike.
  cv::Vec3d at(int index) const {
    if (image.depth() == CV_8U) {
      const uchar* p = image.data + index * image.channels();
      return image.channels() == 1 ? cv::Vec3d::all(p[0] / 255.0)
                                   : cv::Vec3d(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0);
    }
    const float* p = image.ptr<float>() + index * image.channels();
    return image.channels() == 1 ? cv::Vec3d::all(p[0]) : cv::Vec3d(p[0], p[1], p[2]);
  }
};

// Where a projector position reads its light: the pixel of nearest centre, or
// the four around it with bilinear weights.
struct LightSample {
  int index[4];
  double weight[4];
  int count;
};

LightSample lightSample(cv::Point2d pixel, int width, int height, bool smooth) {
  LightSample sample;
  if (!smooth) {
    // Pixel centres lie at whole numbers, so 3.4 reads pixel 3 and 3.5 reads pixel 4.
    const int x = std::clamp(static_cast<int>(std::floor(pixel.x + 0.5)), 0, width - 1);
    const int y = std::clamp(static_cast<int>(std::floor(pixel.y + 0.5)), 0, height - 1);
    sample.index[0] = y * width + x;
    sample.weight[0] = 1;
    sample.count = 1;
    return sample;
  }
  // The position (2.25, 5.5) gives ax = 0.25 and ay = 0.5, hence the weights 0.375, 0.125, 0.375
  // and 0.125, which add up to 1.
  const double fx = std::floor(pixel.x), fy = std::floor(pixel.y);
  const double ax = pixel.x - fx, ay = pixel.y - fy;
  // Beyond the border both neighbours clamp to the same edge pixel. The weights still add up to 1,
  // so the edge's light carries on outwards instead of fading.
  const int x0 = std::clamp(static_cast<int>(fx), 0, width - 1);
  const int y0 = std::clamp(static_cast<int>(fy), 0, height - 1);
  const int x1 = std::clamp(static_cast<int>(fx) + 1, 0, width - 1);
  const int y1 = std::clamp(static_cast<int>(fy) + 1, 0, height - 1);
  sample.index[0] = y0 * width + x0, sample.weight[0] = (1 - ax) * (1 - ay);
  sample.index[1] = y0 * width + x1, sample.weight[1] = ax * (1 - ay);
  sample.index[2] = y1 * width + x0, sample.weight[2] = (1 - ax) * ay;
  sample.index[3] = y1 * width + x1, sample.weight[3] = ax * ay;
  sample.count = 4;
  return sample;
}

std::vector<ProjectorLight> projectorLights(const VirtualRig& rig,
                                            const std::vector<cv::Mat>& projectorImages) {
  std::vector<ProjectorLight> lights(projectorImages.size());
  for (std::size_t n = 0; n < projectorImages.size(); ++n) {
    const cv::Mat& image = projectorImages[n];
    SLSCAN_CHECK(image.depth() == CV_8U && (image.channels() == 1 || image.channels() == 3));
    SLSCAN_CHECK(image.cols == rig.projector.width && image.rows == rig.projector.height);
    if (rig.blurSigma > 0) {
      // Blurred as floats, so the soft slopes are not rounded to 8-bit steps. With an empty size
      // OpenCV picks the kernel size from the sigma.
      image.convertTo(lights[n].image, CV_32F, 1.0 / 255);
      cv::GaussianBlur(lights[n].image, lights[n].image, cv::Size(), rig.blurSigma, rig.blurSigma);
    } else {
      // Assigning a cv::Mat shares its pixels, so a sharp image is normally not copied and must
      // not change during rendering. Rows with gaps between them need the clone, as at() steps
      // through the pixels without regard to rows.
      lights[n].image = image.isContinuous() ? image : image.clone();
    }
  }
  return lights;
}

// Noise-free values in gray levels of camera row y under each light:
// (*values)[n * width + x].
void renderRow(const VirtualRig& rig, const std::vector<ProjectorLight>& lights, int y,
               std::vector<cv::Vec3d>* values) {
  const int width = rig.camera.width;
  const std::size_t numOfPhotos = lights.size();
  const bool smooth = rig.blurSigma > 0;
  // Each ray adds its sixteenth in gray levels, so the plain sum is the mean. Reflectance 0.5
  // under ambient 0.1 adds 0.797 per ray and 12.75 in all.
  const double scale = 255.0 / (kSamplesPerSide * kSamplesPerSide);
  values->assign(numOfPhotos * width, cv::Vec3d(0, 0, 0));
  // The rays of the row's samples, pixel by pixel, 16 each.
  const int numOfSamples = kSamplesPerSide * kSamplesPerSide;
  std::vector<cv::Point2d> positions(static_cast<std::size_t>(width) * numOfSamples);
  for (int x = 0; x < width; ++x) {
    for (int s = 0; s < numOfSamples; ++s) {
      // Pixel x reaches from x - 0.5 to x + 0.5; its samples sit in the middle of four equal
      // parts, at -0.375, -0.125, 0.125 and 0.375 from the centre.
      positions[x * numOfSamples + s] =
          cv::Point2d(x - 0.5 + (s % kSamplesPerSide + 0.5) / kSamplesPerSide,
                      y - 0.5 + (s / kSamplesPerSide + 0.5) / kSamplesPerSide);
    }
  }
  std::vector<cv::Vec3d> rays(positions.size());
  // One call for the whole row. rays keeps the order of positions, which the lookup x *
  // numOfSamples + s below relies on.
  rig.camera.raysThrough(positions.data(), rays.data(), static_cast<int>(positions.size()));
  for (int x = 0; x < width; ++x) {
    for (int s = 0; s < numOfSamples; ++s) {
      const RayTrace ray = rig.traceRay(rays[x * numOfSamples + s]);
      // A ray that meets nothing adds black but still counts as one of the 16, so the object's
      // outline fades into the background.
      if (ray.hit.surface == Surface::none) continue;
      const cv::Vec3d colour = rig.scene.reflectance(ray.hit);
      const cv::Vec3d ambient = colour * (rig.ambient * scale);
      // In shadow the projector adds nothing, and all photos get the same ambient light.
      if (!ray.lit) {
        for (std::size_t n = 0; n < numOfPhotos; ++n) (*values)[n * width + x] += ambient;
        continue;
      }
      const cv::Vec3d direct = colour * (rig.projectorGain * ray.incidence * scale);
      const LightSample sample =
          lightSample(ray.projectorPixel, rig.projector.width, rig.projector.height, smooth);
      // The hit is the same for all images, so another image costs just this lookup and no further
      // ray.
      for (std::size_t n = 0; n < numOfPhotos; ++n) {
        cv::Vec3d light(0, 0, 0);
        for (int k = 0; k < sample.count; ++k) {
          light += lights[n].at(sample.index[k]) * sample.weight[k];
        }
        (*values)[n * width + x] += ambient + direct.mul(light);
      }
    }
  }
}

// Adds the noise of one photo row and rounds to 8 bits.
void exposeRow(const cv::Vec3d* values, int width, double noiseSigma, std::uint64_t noiseSeed,
               int y, cv::Vec3b* out) {
  // A fresh generator for each row makes the noise independent of which thread handles it and
  // when. Mixing y first keeps the seeds of neighbouring rows far apart.
  cv::RNG noise(mix(noiseSeed ^ mix(static_cast<std::uint64_t>(y))));
  for (int x = 0; x < width; ++x) {
    for (int c = 0; c < 3; ++c) {
      double value = values[x][c];
      if (noiseSigma > 0) value += noise.gaussian(noiseSigma);
      // Rounds and clamps: 260.2 becomes 255 and -3 becomes 0.
      out[x][c] = cv::saturate_cast<uchar>(value);
    }
  }
}

}  // namespace

std::uint64_t photoNoiseSeed(std::uint64_t rigSeed, std::uint64_t frame) {
  // Mixing rigSeed before the xor keeps simple pairs apart: unmixed, seed 4 with frame 1 and seed
  // 5 with frame 0 would both give 5.
  return mix(mix(rigSeed) ^ frame);
}

std::vector<cv::Mat> renderPhotos(const VirtualRig& rig,
                                  const std::vector<cv::Mat>& projectorImages,
                                  const std::vector<std::uint64_t>& noiseSeeds) {
  SLSCAN_CHECK(projectorImages.size() == noiseSeeds.size());
  const std::vector<ProjectorLight> lights = projectorLights(rig, projectorImages);
  const int width = rig.camera.width;
  std::vector<cv::Mat> photos(projectorImages.size());
  // Allocated before the parallel loop, in which each thread then writes its own rows only.
  for (cv::Mat& photo : photos) photo.create(rig.camera.height, width, CV_8UC3);
  cv::parallel_for_(cv::Range(0, rig.camera.height), [&](const cv::Range& rows) {
    std::vector<cv::Vec3d> values;
    for (int y = rows.start; y < rows.end; ++y) {
      renderRow(rig, lights, y, &values);
      for (std::size_t n = 0; n < photos.size(); ++n) {
        // values holds the row of photo n from n * width on, as renderRow lays it out.
        exposeRow(&values[n * width], width, rig.noiseSigma, noiseSeeds[n], y,
                  photos[n].ptr<cv::Vec3b>(y));
      }
    }
  });
  return photos;
}

// Keeps the values as doubles, neither rounded nor clamped, so they may exceed 255 until
// exposePhoto. With a single image, values is exactly one row and can be copied whole.
cv::Mat renderCleanPhoto(const VirtualRig& rig, const cv::Mat& projectorImage) {
  const std::vector<ProjectorLight> lights = projectorLights(rig, {projectorImage});
  cv::Mat clean(rig.camera.height, rig.camera.width, CV_64FC3);
  cv::parallel_for_(cv::Range(0, rig.camera.height), [&](const cv::Range& rows) {
    std::vector<cv::Vec3d> values;
    for (int y = rows.start; y < rows.end; ++y) {
      renderRow(rig, lights, y, &values);
      std::copy(values.begin(), values.end(), clean.ptr<cv::Vec3d>(y));
    }
  });
  return clean;
}

cv::Mat exposePhoto(const cv::Mat& cleanPhoto, double noiseSigma, std::uint64_t noiseSeed) {
  // ptr<cv::Vec3d> below reads the memory as doubles without converting, so another type would
  // give nonsense.
  SLSCAN_CHECK(cleanPhoto.type() == CV_64FC3);
  cv::Mat photo(cleanPhoto.size(), CV_8UC3);
  cv::parallel_for_(cv::Range(0, cleanPhoto.rows), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      exposeRow(cleanPhoto.ptr<cv::Vec3d>(y), cleanPhoto.cols, noiseSigma, noiseSeed, y,
                photo.ptr<cv::Vec3b>(y));
    }
  });
  return photo;
}

cv::Mat renderPhoto(const VirtualRig& rig, const cv::Mat& projectorImage, std::uint64_t noiseSeed) {
  return renderPhotos(rig, {projectorImage}, {noiseSeed})[0];
}

}  // namespace slscan
