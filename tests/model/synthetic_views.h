#pragma once

// Range scans of an analytic object for the model's tests: a union of a box, a
// sphere and a cylinder, placed off-centre so that no rotation maps it onto
// itself, turned on a turntable in front of a pinhole camera. Each view is what
// a scanner at the camera sees: the nearest surface along the ray through each
// pixel centre, in the camera frame (camera at the origin, looking along +z,
// x right, y down), with noise along the ray, points mixed across depth
// edges, grazing points far worse than the rest, outliers in the air and holes.
//
// Object frame: lengths in mm before unitScale, the turntable axis is -y (up),
// the object stands on the plane y = 0 and reaches up to y = -75.

#include <open3d/geometry/PointCloud.h>

#include <Eigen/Core>
#include <cstdint>
#include <string>
#include <vector>

namespace slscan {

struct SyntheticScanner {
  int width = 240;              // pixels
  int height = 180;             // pixels
  double focalPx = 560;         // pixels; the principal point is the image centre
  double distanceMm = 420;      // camera centre to the turntable axis
  double elevationDeg = 25;     // the camera looks down on the turntable by this angle
  double noiseMm = 0.02;        // standard deviation along the ray, facing the camera
  double rimShare = 0.5;        // share of the pixels at a depth edge whose point is mixed
  double outlierShare = 0.002;  // share of points replaced by points in the air
  int holes = 3;                // discs of about 6 pixels radius without points
  double unitScale = 1;         // 1: the views are in mm; 0.001: in metres
  bool colors = true;
};

// The pose of a view: the object turned by turnDeg about the turntable axis,
// then (a view placed by hand) tilted by tiltDeg about the camera's x axis and
// shifted by shiftMm, all before unitScale. Maps object points (mm) into the
// camera frame (mm).
Eigen::Matrix4d syntheticCameraFromObject(const SyntheticScanner& scanner, double turnDeg,
                                          double tiltDeg = 0,
                                          const Eigen::Vector3d& shiftMm = Eigen::Vector3d::Zero());

// The view seen from the pose, in the scanner's unit, with colours (0-1) from
// the object's texture. The seed picks the noise, rims, outliers and holes.
open3d::geometry::PointCloud renderSyntheticView(const SyntheticScanner& scanner,
                                                 const Eigen::Matrix4d& cameraFromObject,
                                                 std::uint32_t seed);

// The same view of a sphere of radius 45 mm alone (another object).
open3d::geometry::PointCloud renderOtherObject(const SyntheticScanner& scanner,
                                               const Eigen::Matrix4d& cameraFromObject,
                                               std::uint32_t seed);

// The same view of a cube of 40 mm standing centred on the turntable axis
// (without colours: scanner.colors false): it looks alike every quarter turn.
open3d::geometry::PointCloud renderCube(const SyntheticScanner& scanner,
                                        const Eigen::Matrix4d& cameraFromObject,
                                        std::uint32_t seed);

// Signed distance (mm; negative inside) of an object-frame point (mm) to the
// object's surface: the minimum of the three solids' own distances, exact
// outside and near the surface away from the seams between the solids.
double syntheticObjectDistance(const Eigen::Vector3d& pointInObjectMm);

// The object's centre (mm, object frame): where pose errors are measured.
Eigen::Vector3d syntheticObjectCentre();

// A set of views written as binary PLY files view_01.ply, ... into a folder.
struct SyntheticViewSet {
  std::vector<std::string> paths;
  std::vector<Eigen::Matrix4d> cameraFromObject;  // per view, in the views' unit
};

// Views turned by k * stepDeg; with a wobble each is also tilted by up to
// wobbleDeg and shifted by up to 2 * wobbleDeg mm, from the seed. The noise,
// rims, outliers and holes of view k come from seed + k.
SyntheticViewSet writeSyntheticViews(const std::string& folder, const SyntheticScanner& scanner,
                                     int views, double stepDeg, double wobbleDeg,
                                     std::uint32_t seed);

// The true pose of view k in the frame of view reference (what the model's
// poses.txt holds).
Eigen::Matrix4d trueModelFromView(const SyntheticViewSet& set, int reference, int k);

// How far an estimated pose of view k is from the truth: rotation (degrees)
// and the displacement of the object's centre (views' unit).
struct PoseError {
  double degrees = 0;
  double centre = 0;
};
PoseError poseError(const SyntheticViewSet& set, const SyntheticScanner& scanner, int reference,
                    int k, const Eigen::Matrix4d& estimate);

}  // namespace slscan
