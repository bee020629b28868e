#include "triangulation/virtual_camera.h"

#include "platform/check.h"
#include "triangulation/lens_model.h"

namespace slscan {

Point2D VirtualCamera::undistortPixel(Point2D pixel) const {
  SLSCAN_CHECK(distortion.type() == CV_32FC1 && distortion.total() >= 4);
  const float* d = distortion.ptr<float>();
  // k3 stays 0: the fixed-point inversion does not use it.
  const LensModel lens{fc.x, fc.y, cc.x, cc.y, d[0], d[1], d[2], d[3], 0};
  return lens.fixedPointUndistortPixel(pixel);
}

}  // namespace slscan
