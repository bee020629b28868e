/*
 * Builds a chosen solid in its own frame, works out where it stands in each view, and writes one
 * work folder per view followed by the ground truth. The camera never moves: a placement carries
 * the object into camera coordinates, and the same placements then give the poses that map the
 * views back into the first one. Placements depend on the options and the object alone, so equal
 * inputs give equal sets. The first failure ends the writing, and its text goes back to the
 * caller.
 */
#include "simulation/view_set.h"

#include <cmath>
#include <cstdio>

#include "simulation/photo_renderer.h"
#include "simulation/pose_file.h"
#include "simulation/rig_files.h"
#include "simulation/union_solid.h"
#include "simulation/work_folder.h"

namespace slscan {
namespace {

constexpr double kDegree = CV_PI / 180;

Sphere sphereAt(const cv::Vec3d& centre, double radius) {
  Sphere sphere;
  sphere.centre = centre;
  sphere.radius = radius;
  return sphere;
}

Cylinder cylinderAt(const cv::Vec3d& centre, const cv::Vec3d& axis, double radius,
                    double halfLength) {
  return {centre, axis, radius, halfLength};
}

Box boxAt(const cv::Vec3d& centre, const cv::Vec3d& halfSize) {
  Box box;
  box.centre = centre;
  box.halfSize = halfSize;
  return box;
}

// A turn by angle (radians) about a unit axis.
cv::Affine3d aboutAxis(const cv::Vec3d& axis, double angle) { return cv::Affine3d(axis * angle); }

std::string number(double value) {
  // Nine significant digits with sign, point and exponent fit well within 32 characters.
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value + 0.0);  // + 0.0: no "-0"
  return text;
}

std::string vectorText(const cv::Vec3d& v) {
  return number(v[0]) + " " + number(v[1]) + " " + number(v[2]);
}

std::string objectText(const ViewSetOptions& options, const UnionSolid& inModel,
                       const Turntable& turntable) {
  return "object: " + options.object + "\nviews: " + std::to_string(options.views) +
         "\nstep_deg: " + number(options.stepDeg) + "\nwobble_deg: " + number(options.wobbleDeg) +
         "\nseed: " + std::to_string(options.seed) +
         "\ncentre_mm: " + vectorText(solidCentre(inModel)) +
         "\nturntable_centre_mm: " + vectorText(turntable.centre) +
         "\nturntable_axis: " + vectorText(turntable.up) + "\n";
}

}  // namespace

bool isViewObject(const std::string& name) {
  return name == "blocks" || name == "tower" || name == "box";
}

UnionSolid viewObject(const std::string& name) {
  // The final else below builds the box without testing the name, so a name added to isViewObject
  // also needs its own branch here.
  CV_Assert(isViewObject(name));
  UnionSolid solid;
  if (name == "blocks") {
    // Half sizes: z = 35 +/- 35 puts the box on z = 0 with its top at 70. The sphere's centre at
    // 90 is 20 mm above that, so it cuts the top in a circle of radius sqrt(38^2 - 20^2), about
    // 32.3 mm, which stays within the face. The cylinder spans x = 25 to 105 and leaves the box at
    // x = 45.
    solid.box = boxAt({-15, -5, 35}, {60, 42, 35});
    solid.spheres = {sphereAt({-37, 0, 90}, 38)};
    solid.cylinders = {cylinderAt({65, 10, 30}, {1, 0, 0}, 15, 40)};
  } else if (name == "tower") {
    solid.box = boxAt({0, 0, 30}, {55, 45, 30});
    solid.spheres = {sphereAt({-25, -57, 28}, 28)};
    solid.cylinders = {cylinderAt({15, -10, 102.5}, {0, 0, 1}, 22, 57.5)};
  } else {
    solid.box = boxAt({0, 0, 40}, {70, 45, 40});
  }
  return solid;
}

Turntable viewTurntable(const UnionSolid& object) {
  const double elevation = Turntable::kElevationDeg * kDegree;
  Turntable turntable;
  // Camera y points down and z away from the camera, so both negative parts tilt the axis up and
  // towards the camera.
  turntable.up = cv::Vec3d(0, -std::cos(elevation), -std::sin(elevation));
  // The object's centre, raised above the table, on the camera's axis.
  const double height = solidCentre(object)[2];
  // Going height along up from this centre reaches (0, 0, kDistance). For "blocks", 128 mm tall,
  // height is 64 and the centre is about (0, 55.4, 592).
  turntable.centre = cv::Vec3d(0, 0, Turntable::kDistance) - height * turntable.up;
  return turntable;
}

std::vector<cv::Affine3d> objectPlacements(const ViewSetOptions& options,
                                           const UnionSolid& object) {
  const Turntable turntable = viewTurntable(object);
  // The table's frame in camera coordinates: x along the camera's x, z up.
  const cv::Vec3d x(1, 0, 0), z = turntable.up, y = z.cross(x);
  // Matx takes its values row by row, so this order makes x, y and z the columns. With y = z cross
  // x the frame is right-handed and the matrix a proper rotation.
  const cv::Matx33d tableRotation(x[0], y[0], z[0], x[1], y[1], z[1], x[2], y[2], z[2]);
  const cv::Affine3d table(tableRotation, turntable.centre);
  const cv::Vec3d centre = solidCentre(object);
  cv::RNG random(options.seed);
  const double wobble = options.wobbleDeg;
  std::vector<cv::Affine3d> placements;
  for (int k = 0; k < options.views; ++k) {
    double turn = k * options.stepDeg * kDegree;
    cv::Affine3d byHand = cv::Affine3d::Identity();
    // The order of the draws is part of the result: changing it gives other placements for the
    // same seed. Each view takes the same number of draws, so raising the view count leaves the
    // earlier views as they were.
    if (wobble > 0) {
      const double azimuth = random.uniform(0.0, 2 * CV_PI);
      const double tilt = random.uniform(0.0, wobble) * kDegree;
      turn += random.uniform(-wobble / 2, wobble / 2) * kDegree;
      // The root spreads the shifts evenly over a disc: a draw of 0.25 gives half the radius, and
      // a quarter of the disc's area lies within that.
      const double shift = wobble * std::sqrt(random.uniform(0.0, 1.0));
      const double shiftAngle = random.uniform(0.0, 2 * CV_PI);
      const cv::Affine3d tilted = cv::Affine3d(cv::Matx33d::eye(), centre) *
                                  aboutAxis({std::cos(azimuth), std::sin(azimuth), 0}, tilt) *
                                  cv::Affine3d(cv::Matx33d::eye(), -centre);
      const cv::Vec3d across(shift * std::cos(shiftAngle), shift * std::sin(shiftAngle), 0);
      byHand = cv::Affine3d(cv::Matx33d::eye(), across) * tilted;
    }
    // Applied from the right: tilt and shift in the object's own frame, then the turn, then the
    // table into camera coordinates.
    placements.push_back(table * aboutAxis({0, 0, 1}, turn) * byHand);
  }
  return placements;
}

cv::Affine3d viewPose(const std::vector<cv::Affine3d>& placements, int k) {
  // The first exactly the identity, without the rounding of the product.
  return k == 0 ? cv::Affine3d::Identity() : placements[0] * placements[k].inv();
}

std::string viewFolderName(int view) {
  char name[16];
  std::snprintf(name, sizeof name, "view_%02d", view);
  return name;
}

std::string writeViewSet(const std::string& folder, const VirtualRig& rig,
                         const ViewSetOptions& options, const ViewProgress& progress) {
  // viewFolderName pads to two digits, which the upper limit matches; the truth needs a first
  // view, hence the lower one.
  CV_Assert(options.views >= 1 && options.views <= 99);
  const UnionSolid object = viewObject(options.object);
  const std::vector<cv::Affine3d> placements = objectPlacements(options, object);
  VirtualRig first;
  std::vector<NamedPose> poses;
  for (int k = 0; k < options.views; ++k) {
    VirtualRig view = rig;
    view.scene.hasObjects = false;
    view.scene.hasBoard = false;
    view.scene.hasSolid = true;
    const cv::Affine3d& placement = placements[k];
    view.scene.solid = movedSolid(object, placement.rotation(), placement.translation());
    // Mixing in k gives each view its own noise seed, repeatable from the set's seed.
    view.seed = photoNoiseSeed(options.seed, static_cast<std::uint64_t>(k));
    const std::string name = viewFolderName(k + 1);
    const std::string error = makeWorkFolder(folder + "/" + name, view);
    // Views already written stay on disk, but no truth is written for them.
    if (!error.empty()) return error;
    if (progress) progress(k + 1, options.views);
    if (k == 0) first = view;
    poses.push_back({name, viewPose(placements, k).matrix});
  }
  std::string error = makeFolderTree(folder + "/truth");
  if (error.empty()) error = writeRigFile(folder + "/" + kViewSetRigFile, first);
  if (error.empty()) {
    error = writeTextFile(folder + "/" + kViewSetObjectFile,
                          objectText(options, first.scene.solid, viewTurntable(object)));
  }
  if (error.empty()) error = writeTextFile(folder + "/" + kViewSetPosesFile, posesText(poses));
  return error;
}

}  // namespace slscan
