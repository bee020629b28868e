/*
 * Builds, traces, saves and loads the virtual camera and projector pair. makeRig places the
 * projector with lookAt and fills in both lenses; giveOwnLenses may then replace their distortion,
 * and both finish with roundCalibrationToFloat, so the numbers used for tracing are the rounded
 * ones. traceRay follows one camera ray to the scene and from there to the projector, using the
 * same rotation and translation (camera frame to projector frame) that projectorCentre inverts.
 * writeRig and readRig must agree on key names and on what a missing key means; readRig fills a
 * local rig and hands it over only when every check has passed.
 */
#include "simulation/virtual_rig.h"

#include <cmath>
#include <fstream>

#include "platform/check.h"
#include "platform/single_precision.h"

namespace slscan {

namespace {

// Rows of R for a projector at centre looking at target, its x axis level.
cv::Matx33d lookAt(const cv::Vec3d& centre, const cv::Vec3d& target) {
  // The projector looks along z. With y pointing down, crossing (0, 1, 0) with z gives an x axis
  // without a y component, hence level. For centre (260, 0, 0) and target (0, 0, 760), z is about
  // (-0.324, 0, 0.946), x about (0.946, 0, 0.324) and y (0, 1, 0). The target must not lie
  // straight above or below the centre, where the cross product vanishes.
  const cv::Vec3d z = cv::normalize(target - centre);
  const cv::Vec3d x = cv::normalize(cv::Vec3d(0, 1, 0).cross(z));
  const cv::Vec3d y = z.cross(x);
  return {x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]};
}

void writeLens(cv::FileStorage& storage, const char* name, const PinholeLens& lens) {
  storage << name << "{";
  storage << "width" << lens.width << "height" << lens.height;
  storage << "fx" << lens.fx << "fy" << lens.fy << "cx" << lens.cx << "cy" << lens.cy;
  storage << "k1" << lens.k1 << "k2" << lens.k2 << "p1" << lens.p1 << "p2" << lens.p2;
  storage << "k3" << lens.k3;
  storage << "}";
}

// Missing numbers read as 0, so the last line rejects a lens without a size or focal length, while
// absent distortion coefficients simply mean no distortion.
bool readLens(const cv::FileNode& node, PinholeLens* lens) {
  if (!node.isMap()) return false;
  lens->width = static_cast<int>(node["width"]);
  lens->height = static_cast<int>(node["height"]);
  lens->fx = static_cast<double>(node["fx"]);
  lens->fy = static_cast<double>(node["fy"]);
  lens->cx = static_cast<double>(node["cx"]);
  lens->cy = static_cast<double>(node["cy"]);
  lens->k1 = static_cast<double>(node["k1"]);
  lens->k2 = static_cast<double>(node["k2"]);
  lens->p1 = static_cast<double>(node["p1"]);
  lens->p2 = static_cast<double>(node["p2"]);
  lens->k3 = static_cast<double>(node["k3"]);  // 0 in rig files without it
  return lens->width > 0 && lens->height > 0 && lens->fx > 0 && lens->fy > 0;
}

// A missing node gives an empty matrix and fails the count, leaving value untouched. Both a row
// and a column of three pass.
bool readVec(const cv::FileNode& node, cv::Vec3d* value) {
  cv::Mat m;
  node >> m;
  if (m.total() != 3) return false;
  // The pointer below is read as double, so a matrix stored in another number type has to be
  // converted first.
  m.convertTo(m, CV_64F);
  *value = cv::Vec3d(m.ptr<double>());
  return true;
}

bool readMatx(const cv::FileNode& node, cv::Matx33d* value) {
  cv::Mat m;
  node >> m;
  if (m.rows != 3 || m.cols != 3) return false;
  m.convertTo(m, CV_64F);
  *value = cv::Matx33d(m.ptr<double>());
  return true;
}

// The solid object of a scene as a map, and back; readSolid returns false
// when the node is not a whole solid.
void writeSolid(cv::FileStorage& storage, const UnionSolid& solid) {
  // Only the map itself is written: the caller must already have written its key, as writeRig does
  // with "solid".
  storage << "{";
  storage << "box"
          << "{"
          << "centre" << cv::Mat(solid.box.centre) << "halfSize" << cv::Mat(solid.box.halfSize)
          << "rotation" << cv::Mat(solid.box.rotation) << "}";
  // The list is written even when it is empty, because readSolid refuses a solid whose spheres or
  // cylinders are not a sequence.
  storage << "spheres"
          << "[";
  for (const Sphere& sphere : solid.spheres) {
    storage << "{"
            << "centre" << cv::Mat(sphere.centre) << "radius" << sphere.radius << "}";
  }
  storage << "]";
  storage << "cylinders"
          << "[";
  for (const Cylinder& cylinder : solid.cylinders) {
    storage << "{"
            << "centre" << cv::Mat(cylinder.centre) << "axis" << cv::Mat(cylinder.axis) << "radius"
            << cylinder.radius << "halfLength" << cylinder.halfLength << "}";
  }
  storage << "]";
  storage << "rotation" << cv::Mat(solid.rotation) << "origin" << cv::Mat(solid.origin)
          << "cellSize" << solid.cellSize;
  storage << "}";
}

bool readSolid(const cv::FileNode& node, UnionSolid* solid) {
  if (!node.isMap() || !node["spheres"].isSeq() || !node["cylinders"].isSeq()) return false;
  // Parts are collected here and copied out at the end, so a solid that fails halfway leaves the
  // caller's unchanged.
  UnionSolid read;
  if (!readVec(node["box"]["centre"], &read.box.centre) ||
      !readVec(node["box"]["halfSize"], &read.box.halfSize) ||
      !readMatx(node["box"]["rotation"], &read.box.rotation) ||
      !readMatx(node["rotation"], &read.rotation) || !readVec(node["origin"], &read.origin)) {
    return false;
  }
  for (const cv::FileNode& part : node["spheres"]) {
    Sphere sphere;
    if (!readVec(part["centre"], &sphere.centre)) return false;
    sphere.radius = static_cast<double>(part["radius"]);
    read.spheres.push_back(sphere);
  }
  for (const cv::FileNode& part : node["cylinders"]) {
    Cylinder cylinder;
    if (!readVec(part["centre"], &cylinder.centre) || !readVec(part["axis"], &cylinder.axis))
      return false;
    cylinder.radius = static_cast<double>(part["radius"]);
    cylinder.halfLength = static_cast<double>(part["halfLength"]);
    read.cylinders.push_back(cylinder);
  }
  read.cellSize = static_cast<double>(node["cellSize"]);
  // Written as a negated comparison so that a NaN is refused along with zero, negative and missing
  // sizes.
  if (!(read.cellSize > 0)) return false;
  *solid = read;
  return true;
}

}  // namespace

// Solves rotation * X + translation = 0 for X. The inverse of a rotation is its transpose, so X =
// -(R^T * t); val is stored row by row, which makes r[0], r[3], r[6] the first column. This undoes
// makeRig's translation = -(R * centre), up to the rounding to float.
cv::Vec3d VirtualRig::projectorCentre() const {
  const double* r = rotation.val;
  const cv::Vec3d& t = translation;
  return {-(r[0] * t[0] + r[3] * t[1] + r[6] * t[2]), -(r[1] * t[0] + r[4] * t[1] + r[7] * t[2]),
          -(r[2] * t[0] + r[5] * t[1] + r[8] * t[2])};
}

// Every early return after the first keeps the hit, so a caller can tell a surface point in shadow
// from a ray that meets nothing.
RayTrace VirtualRig::traceRay(const cv::Vec3d& rayInCam) const {
  RayTrace result;
  if (!scene.intersect({0, 0, 0}, rayInCam, 0, 1e300, &result.hit)) {
    return result;
  }
  const cv::Vec3d point = result.hit.point;
  const cv::Vec3d inProjector = toProjector(point);
  // Must come before project, which divides by z: a point behind the projector would otherwise be
  // mirrored onto its image.
  if (inProjector[2] <= 0) return result;
  // Left at full length on purpose: in the blocks call below, t = 0 is then the point and t = 1
  // the projector's centre. The incidence divides by the length to become a cosine; zero or less
  // means the surface faces away from the projector.
  const cv::Vec3d toCentre = projectorCentre() - point;
  const double incidence = result.hit.normal.dot(toCentre) / cv::norm(toCentre);
  if (incidence <= 0) return result;
  const cv::Point2d pixel = projector.project(inProjector);
  if (!projector.contains(pixel)) return result;
  // The segment to the projector, without its ends: the point's own surface
  // and the lens are not in the way.
  if (scene.blocks(point, toCentre, 1e-9, 1 - 1e-9)) return result;
  result.lit = true;
  result.projectorPixel = pixel;
  result.incidence = incidence;
  return result;
}

// makeRig treats every accepted name other than "oblique" as the horizontal layout, so a name
// added here also needs its own centre there.
bool isRigPreset(const std::string& name) { return name == "oblique" || name == "horizontal"; }

VirtualRig makeRig(const std::string& preset, cv::Size cameraSize, cv::Size projectorSize) {
  SLSCAN_CHECK(isRigPreset(preset));
  VirtualRig rig;
  rig.preset = preset;
  rig.scene = defaultScene();

  PinholeLens& camera = rig.camera;
  camera.width = cameraSize.width;
  camera.height = cameraSize.height;
  // Focal lengths grow with the image width, which keeps the field of view the same at any
  // resolution: 1900 px at width 1600, 950 px at width 800.
  camera.fx = camera.fy = 1900.0 * cameraSize.width / 1600;
  camera.cx = 0.503 * cameraSize.width;
  camera.cy = 0.497 * cameraSize.height;
  camera.k1 = -0.02;
  camera.k2 = 0.005;
  camera.p1 = 1e-4;
  camera.p2 = 1e-4;

  PinholeLens& projector = rig.projector;
  // Copies the camera's distortion, so it has to follow the camera's coefficients and precede the
  // projector's own size, focal length and principal point, which it would overwrite.
  projector = camera;
  projector.width = projectorSize.width;
  projector.height = projectorSize.height;
  projector.fx = projector.fy = 1400.0 * projectorSize.width / 1024;
  projector.cx = 0.5 * projectorSize.width;
  projector.cy = 0.52 * projectorSize.height;

  const cv::Vec3d target(0, 0, 760);
  // As y points down, the oblique projector sits 160 mm above the camera and 230 mm to its right;
  // the horizontal one is level with it, 260 mm to the right.
  const cv::Vec3d centre = preset == "oblique" ? cv::Vec3d(230, -160, 20) : cv::Vec3d(260, 0, 0);
  rig.rotation = lookAt(centre, target);
  rig.translation = -(rig.rotation * centre);
  // Comes last, since any calibration value set afterwards would stay unrounded.
  roundCalibrationToFloat(&rig);
  return rig;
}

bool isLensChoice(const std::string& name) { return name == "shared" || name == "own"; }

void giveOwnLenses(VirtualRig* rig) {
  // Mild lenses of the kind a web camera and a projector have: at the corners
  // of the images the radial terms move a point by about 5.7 px (camera) and
  // 4.4 px (projector), k3 alone by about 0.4 px and 0.3 px.
  PinholeLens& camera = rig->camera;
  camera.k1 = -0.02;
  camera.k2 = 0.005;
  camera.p1 = 1e-4;
  camera.p2 = 1e-4;
  camera.k3 = -0.02;
  PinholeLens& projector = rig->projector;
  projector.k1 = 0.032;
  projector.k2 = -0.011;
  projector.p1 = -3e-4;
  projector.p2 = 2e-4;
  projector.k3 = 0.04;
  roundCalibrationToFloat(rig);
}

bool hasOwnProjectorLens(const VirtualRig& rig) {
  const PinholeLens& c = rig.camera;
  const PinholeLens& p = rig.projector;
  // Exact comparison is enough: equal coefficients stay equal when roundCalibrationToFloat rounds
  // both lenses the same way.
  return c.k1 != p.k1 || c.k2 != p.k2 || c.p1 != p.p1 || c.p2 != p.p2 || c.k3 != p.k3;
}

// Covers lenses and pose but not the scene, which stays in double. The rounded rotation is
// orthonormal only to about float precision.
void roundCalibrationToFloat(VirtualRig* rig) {
  for (PinholeLens* lens : {&rig->camera, &rig->projector}) {
    for (double* value : {&lens->fx, &lens->fy, &lens->cx, &lens->cy, &lens->k1, &lens->k2,
                          &lens->p1, &lens->p2, &lens->k3}) {
      *value = roundedToFloat(*value);
    }
  }
  for (double& value : rig->rotation.val) value = roundedToFloat(value);
  for (double& value : rig->translation.val) value = roundedToFloat(value);
}

void writeRig(cv::FileStorage& storage, const VirtualRig& rig) {
  storage << "preset" << rig.preset;
  writeLens(storage, "camera", rig.camera);
  writeLens(storage, "projector", rig.projector);
  storage << "rotation" << cv::Mat(rig.rotation) << "translation" << cv::Mat(rig.translation);
  storage << "backPlane"
          << "{"
          << "point" << cv::Mat(rig.scene.backPlane.point) << "normal"
          << cv::Mat(rig.scene.backPlane.normal) << "cellSize" << rig.scene.backPlane.cellSize
          << "}";
  storage << "sphere"
          << "{"
          << "centre" << cv::Mat(rig.scene.sphere.centre) << "radius" << rig.scene.sphere.radius
          << "}";
  storage << "box"
          << "{"
          << "centre" << cv::Mat(rig.scene.box.centre) << "halfSize"
          << cv::Mat(rig.scene.box.halfSize) << "rotation" << cv::Mat(rig.scene.box.rotation)
          << "}";
  // Without these a rig file holds the default scene's objects.
  if (!rig.scene.hasObjects) storage << "hasObjects" << 0;
  // The presence of this key is itself the flag: readRig sets hasSolid from it.
  if (rig.scene.hasSolid) {
    storage << "solid";
    writeSolid(storage, rig.scene.solid);
  }
  storage << "ambient" << rig.ambient << "projectorGain" << rig.projectorGain << "noiseSigma"
          << rig.noiseSigma << "blurSigma" << rig.blurSigma;
  // FileStorage has no 64-bit integers; the seed goes as text.
  storage << "seed" << std::to_string(rig.seed);
}

std::string readRig(const std::string& path, VirtualRig* rig) {
  // FileStorage would also log its own error on standard error.
  if (!std::ifstream(path)) return "it cannot be opened";
  try {
    cv::FileStorage storage(path, cv::FileStorage::READ);
    if (!storage.isOpened()) return "it cannot be opened";
    VirtualRig read;
    read.preset = static_cast<std::string>(storage["preset"]);
    // A missing seed reads as empty text and is refused together with the pose below, before it
    // reaches stoull.
    const std::string seed = static_cast<std::string>(storage["seed"]);
    if (!readLens(storage["camera"], &read.camera)) return "the camera is missing or broken";
    if (!readLens(storage["projector"], &read.projector)) {
      return "the projector is missing or broken";
    }
    if (!readMatx(storage["rotation"], &read.rotation) ||
        !readVec(storage["translation"], &read.translation) ||
        !readVec(storage["backPlane"]["point"], &read.scene.backPlane.point) ||
        !readVec(storage["backPlane"]["normal"], &read.scene.backPlane.normal) ||
        !readVec(storage["sphere"]["centre"], &read.scene.sphere.centre) ||
        !readVec(storage["box"]["centre"], &read.scene.box.centre) ||
        !readVec(storage["box"]["halfSize"], &read.scene.box.halfSize) ||
        !readMatx(storage["box"]["rotation"], &read.scene.box.rotation) || seed.empty()) {
      return "the pose or the scene is missing or broken";
    }
    // An absent key means true, matching writeRig, which writes it only when the objects are not
    // there.
    read.scene.hasObjects =
        storage["hasObjects"].empty() || static_cast<int>(storage["hasObjects"]);
    read.scene.hasSolid = !storage["solid"].empty();
    if (read.scene.hasSolid && !readSolid(storage["solid"], &read.scene.solid)) {
      return "the solid object is broken";
    }
    // The numbers from here to blurSigma are not checked: a missing one reads as 0 and replaces
    // the member's default.
    read.scene.backPlane.cellSize = static_cast<double>(storage["backPlane"]["cellSize"]);
    read.scene.sphere.radius = static_cast<double>(storage["sphere"]["radius"]);
    read.ambient = static_cast<double>(storage["ambient"]);
    read.projectorGain = static_cast<double>(storage["projectorGain"]);
    read.noiseSigma = static_cast<double>(storage["noiseSigma"]);
    read.blurSigma = static_cast<double>(storage["blurSigma"]);
    // Throws on text that is not a number or does not fit, which the catch below turns into the
    // returned message, as it does for OpenCV's own parse errors.
    read.seed = std::stoull(seed);
    *rig = read;
    return "";
  } catch (const std::exception& e) {
    return std::string("it does not parse: ") + e.what();
  }
}

}  // namespace slscan
