#pragma once

// Light planes of the projector, in camera coordinates. A plane is carried as
// its unit normal; the projector's optical centre lies on every one of them.

#include "triangulation/points.h"
#include "triangulation/virtual_camera.h"

namespace slscan {

// Unit normal, in camera coordinates, of the light plane of projector column
// (isRow false) or row (isRow true) index; length is the far end of the line
// in projector pixels (the projector height for a column, its width for a
// row). Any index is accepted. Needs proj's position (computeProjCenter).
Point3D projectorPlaneNormal(const VirtualCamera& proj, float index, int length, bool isRow);

}  // namespace slscan
