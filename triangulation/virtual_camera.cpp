#include "triangulation/virtual_camera.h"

#include "platform/check.h"

namespace slscan {

Point2D VirtualCamera::undistortPixel(Point2D pixel) const {
  SLSCAN_CHECK(distortion.type() == CV_32FC1 && distortion.total() >= 4);
  const float* d = distortion.ptr<float>();
  const double k1 = d[0];
  const double k2 = d[1];
  const double p1 = d[2];
  const double p2 = d[3];
  const double fx = fc.x;
  const double fy = fc.y;
  const double x0 = (pixel.x - cc.x) * (1 / fx);
  const double y0 = (pixel.y - cc.y) * (1 / fy);
  double x = x0;
  double y = y0;
  for (int i = 0; i < 5; ++i) {
    const double r2 = x * x + y * y;
    const double icdist = 1 / (1 + (k2 * r2 + k1) * r2);
    const double deltaX = 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
    const double deltaY = p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
    x = (x0 - deltaX) * icdist;
    y = (y0 - deltaY) * icdist;
  }
  return {x * fx + cc.x, y * fy + cc.y};
}

}  // namespace slscan
