#pragma once

// A picture of a mesh without a display: three orthographic views side by
// side, rasterised in software (a depth buffer per view, Lambert shading of
// the interpolated vertex colours under a light from the viewer's upper
// left). The views look, in the mesh's frame (the first view's camera frame:
// x right, y down, z away from the camera), along +z (as the first camera
// saw it), along -x (from its right) and along +y (from above).

#include <open3d/geometry/TriangleMesh.h>

#include <opencv2/core.hpp>

namespace slscan {

// An 8-bit BGR image of 3 * panelSize x panelSize pixels; the mesh fills each
// panel up to a small margin. A mesh without triangles gives the background.
cv::Mat renderMeshPicture(const open3d::geometry::TriangleMesh& mesh, int panelSize = 480);

}  // namespace slscan
