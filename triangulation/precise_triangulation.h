#pragma once

// Triangulation of the precise method: one camera ray through the pixel centre
// and the decoded sub-pixel projector position, each device with its own
// five-coefficient lens model.
//
// World frame = camera frame: the camera's optical centre is the origin. A
// point X in camera coordinates has projector coordinates R * X + T. Lengths in
// calibration units (mm); pixel positions (x, y) = (column, row) with pixel
// centres at whole numbers.

#include "triangulation/lens_model.h"
#include "triangulation/points.h"

namespace slscan {

struct StereoGeometry {
  LensModel camera;
  LensModel projector;
  double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // R, row-major
  double translation[3] = {0, 0, 0};                 // T, mm
};

// cam and proj as loaded by task 2; proj.distortion holds the projector's own
// coefficients (or the camera's when it has none).
StereoGeometry stereoGeometryOf(const VirtualCamera& cam, const VirtualCamera& proj);

// The point on the camera ray through camPixel whose projection into the
// projector comes closest to projPixel: a start at the midpoint of the two
// rays, then Gauss-Newton along the camera ray on the projector's pixel
// error. The depth thus follows the projector coordinate that moves most along
// the ray (the column on a horizontal baseline), and the other one checks it:
// false when the projector position left over lies farther than
// maxResidualPx from projPixel (a wrong code), or when the point lies behind
// either device.
bool triangulatePrecisely(const StereoGeometry& geometry, Point2D camPixel, Point2D projPixel,
                          double maxResidualPx, Point3D* pointInCam);

}  // namespace slscan
