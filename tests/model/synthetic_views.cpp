/*
 * Ray casts analytic solids from a pinhole camera into point clouds with repeatable scan errors,
 * and gives the exact answers to judge results by. A render first fills an image of clean depths,
 * then picks the holes, then disturbs and emits the remaining pixels, so edge detection compares
 * undisturbed depths. Rays are cast in the object frame but keep a camera z of 1, which makes a
 * hit's ray parameter its camera depth. Poses stay in mm until the points are made; a written set
 * stores its poses with the translation already scaled to the files' unit.
 */
#include "tests/model/synthetic_views.h"

#include <open3d/io/PointCloudIO.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

namespace slscan {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Infinity marks a miss and loses against every finite hit, so a search can start from it.
constexpr double kNoHit = std::numeric_limits<double>::infinity();

double radians(double deg) { return deg * kPi / 180; }

// The solids, object frame, mm. The box is turned by 20 degrees about the axis.
const Eigen::Vector3d kBoxCentre(-8, -24, 4);
// Half of 48 mm in y around a centre at y = -24 puts the box on y = 0; the turn about y leaves
// that unchanged.
const Eigen::Vector3d kBoxHalf(36, 24, 22);
const Eigen::Matrix3d kBoxRotation =
    Eigen::AngleAxisd(radians(20), Eigen::Vector3d::UnitY()).toRotationMatrix();
const Eigen::Vector3d kSphereCentre(30, -50, -14);
constexpr double kSphereRadius = 22;
const Eigen::Vector3d kCylinderBase(-30, 0, -26);  // on the turntable, axis up (-y)
constexpr double kCylinderRadius = 13;
constexpr double kCylinderHeight = 75;

struct Hit {
  double t = kNoHit;  // along the ray, in units of its direction
  Eigen::Vector3d normal;
  int solid = 0;  // 1 box, 2 sphere, 3 cylinder
};

// A t of zero or less lies at or behind the camera and is rejected. On a tie the earlier solid
// stays.
void keepNearer(Hit& best, double t, const Eigen::Vector3d& normal, int solid) {
  if (t > 0 && t < best.t) best = Hit{t, normal, solid};
}

void hitSphere(const Eigen::Vector3d& o, const Eigen::Vector3d& d, const Eigen::Vector3d& centre,
               double radius, int solid, Hit& best) {
  const Eigen::Vector3d oc = o - centre;
  const double a = d.squaredNorm(), b = oc.dot(d), c = oc.squaredNorm() - radius * radius;
  // With b as half the usual linear coefficient the factor 4 drops out. Radius 2, seen from 10
  // away along a unit direction: a = 1, b = -10, c = 96, disc = 4, so t = 8.
  const double disc = b * b - a * c;
  if (disc < 0) return;
  const double t = (-b - std::sqrt(disc)) / a;
  keepNearer(best, t, (o + t * d - centre).normalized(), solid);
}

// Slab method in the box's own frame: the ray is inside the box from the last entry into a pair of
// faces to the first exit from one. From 100 before the centre of a box of half size 20, a unit
// direction straight along an axis gives 80 and 120, so the hit is at 80.
void hitBox(const Eigen::Vector3d& o, const Eigen::Vector3d& d, const Eigen::Vector3d& centre,
            const Eigen::Vector3d& half, const Eigen::Matrix3d& rotation, Hit& best) {
  const Eigen::Vector3d ob = rotation.transpose() * (o - centre);
  const Eigen::Vector3d db = rotation.transpose() * d;
  double tNear = -kNoHit, tFar = kNoHit;
  int axis = 0;
  for (int i = 0; i < 3; ++i) {
    // A ray parallel to these faces would divide by about zero. It misses if it runs outside the
    // slab, otherwise this axis sets no limit.
    if (std::abs(db[i]) < 1e-12) {
      if (std::abs(ob[i]) > half[i]) return;
      continue;
    }
    double t0 = (-half[i] - ob[i]) / db[i], t1 = (half[i] - ob[i]) / db[i];
    if (t0 > t1) std::swap(t0, t1);
    if (t0 > tNear) {
      tNear = t0;
      axis = i;
    }
    tFar = std::min(tFar, t1);
  }
  if (tNear > tFar) return;
  Eigen::Vector3d normal = Eigen::Vector3d::Zero();
  // The face entered last is the one seen, and its outward normal points against the ray on that
  // axis.
  normal[axis] = db[axis] > 0 ? -1 : 1;
  keepNearer(best, tNear, rotation * normal, 1);
}

void hitCylinder(const Eigen::Vector3d& o, const Eigen::Vector3d& d, Hit& best) {
  const Eigen::Vector3d ob = o - kCylinderBase;
  // Side: x and z only.
  const double a = d.x() * d.x() + d.z() * d.z();
  const double b = ob.x() * d.x() + ob.z() * d.z();
  const double c = ob.x() * ob.x() + ob.z() * ob.z() - kCylinderRadius * kCylinderRadius;
  const double disc = b * b - a * c;
  // A ray nearly parallel to the axis has no usable side hit, so a is tested before the division;
  // the cap can still be hit.
  if (a > 1e-12 && disc >= 0) {
    const double t = (-b - std::sqrt(disc)) / a;
    const double y = ob.y() + t * d.y();
    // The quadratic describes an endless cylinder, so an entry beyond either end is discarded
    // here.
    if (y <= 0 && y >= -kCylinderHeight) {
      const Eigen::Vector3d p = ob + t * d;
      keepNearer(best, t, Eigen::Vector3d(p.x(), 0, p.z()).normalized(), 3);
    }
  }
  // Top cap at y = -height (the bottom stands on the turntable, never seen from above).
  if (std::abs(d.y()) > 1e-12) {
    const double t = (-kCylinderHeight - ob.y()) / d.y();
    const Eigen::Vector3d p = ob + t * d;
    if (p.x() * p.x() + p.z() * p.z() <= kCylinderRadius * kCylinderRadius) {
      keepNearer(best, t, Eigen::Vector3d(0, -1, 0), 3);
    }
  }
}

enum class Shape { kUnion, kBall, kCube };

// Both single shapes also stand on y = 0: the ball spans y = -90 to 0, the cube -40 to 0.
Hit hitObject(const Eigen::Vector3d& o, const Eigen::Vector3d& d, Shape shape) {
  Hit best;
  if (shape == Shape::kBall) {
    hitSphere(o, d, Eigen::Vector3d(0, -45, 0), 45, 2, best);
    return best;
  }
  if (shape == Shape::kCube) {
    hitBox(o, d, Eigen::Vector3d(0, -20, 0), Eigen::Vector3d(20, 20, 20),
           Eigen::Matrix3d::Identity(), best);
    return best;
  }
  hitBox(o, d, kBoxCentre, kBoxHalf, kBoxRotation, best);
  hitSphere(o, d, kSphereCentre, kSphereRadius, 2, best);
  hitCylinder(o, d, best);
  return best;
}

// A printed texture: each solid its own colour, darker in a pattern of blobs.
Eigen::Vector3d textureAt(const Eigen::Vector3d& p, int solid) {
  static const Eigen::Vector3d kBase[4] = {
      {0.5, 0.5, 0.5}, {0.9, 0.55, 0.3}, {0.35, 0.75, 0.9}, {0.6, 0.9, 0.45}};
  // The product changes sign every 6 pi = 18.8 mm in x, 22.0 mm in y and 15.7 mm in z. Taking p in
  // the object frame makes the pattern turn with the object.
  const double pattern = std::sin(p.x() / 6) * std::sin(p.y() / 7) * std::sin(p.z() / 5);
  return kBase[solid] * (pattern > 0 ? 1.0 : 0.6);
}

// The colour is set only for a hit, so check the depth against kNoHit before reading it.
struct Sample {
  double depth = kNoHit;  // camera z, mm
  double cosIncidence = 0;
  Eigen::Vector3d color;
};

// The same seed and settings repeat the cloud. Some random numbers are drawn only under a
// condition, so changing one error setting also shifts the draws that follow it.
open3d::geometry::PointCloud render(const SyntheticScanner& s, const Eigen::Matrix4d& pose,
                                    std::uint32_t seed, Shape shape) {
  const Eigen::Matrix3d r = pose.topLeftCorner<3, 3>();
  // Inverts the pose with a transpose, which holds only for a pure rotation without scale.
  const Eigen::Vector3d origin = -r.transpose() * pose.topRightCorner<3, 1>();
  // Pixel centres have whole coordinates: a width of 240 gives 119.5, midway between pixels 119
  // and 120.
  const double cx = (s.width - 1) / 2.0, cy = (s.height - 1) / 2.0;
  auto rayOf = [&](int u, int v) {
    return Eigen::Vector3d((u - cx) / s.focalPx, (v - cy) / s.focalPx, 1);
  };

  std::vector<Sample> image(static_cast<std::size_t>(s.width) * s.height);
  for (int v = 0; v < s.height; ++v) {
    for (int u = 0; u < s.width; ++u) {
      const Eigen::Vector3d ray = rayOf(u, v);
      // The direction is rotated but not normalised; normalising it would turn hit.t from camera z
      // into distance along the ray.
      const Hit hit = hitObject(origin, r.transpose() * ray, shape);
      if (hit.t == kNoHit) continue;
      Sample& sample = image[static_cast<std::size_t>(v) * s.width + u];
      sample.depth = hit.t;
      sample.cosIncidence = std::abs((r * hit.normal).dot(ray.normalized()));
      sample.color = textureAt(origin + hit.t * r.transpose() * ray, hit.solid);
    }
  }

  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0, 1);
  std::uniform_real_distribution<double> uniform(0, 1);
  // Holes: discs around random object pixels.
  std::vector<bool> dropped(image.size(), false);
  for (int h = 0; h < s.holes; ++h) {
    // Retries until the disc's centre falls on the object; the limit ends the search when the
    // object fills little or none of the image. Discs may overlap.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      const int u = static_cast<int>(uniform(random) * s.width);
      const int v = static_cast<int>(uniform(random) * s.height);
      if (image[static_cast<std::size_t>(v) * s.width + u].depth == kNoHit) continue;
      const int radius = 6;
      for (int dv = -radius; dv <= radius; ++dv) {
        for (int du = -radius; du <= radius; ++du) {
          const int x = u + du, y = v + dv;
          if (du * du + dv * dv > radius * radius || x < 0 || y < 0 || x >= s.width ||
              y >= s.height) {
            continue;
          }
          dropped[static_cast<std::size_t>(y) * s.width + x] = true;
        }
      }
      break;
    }
  }

  open3d::geometry::PointCloud cloud;
  for (int v = 0; v < s.height; ++v) {
    for (int u = 0; u < s.width; ++u) {
      const std::size_t i = static_cast<std::size_t>(v) * s.width + u;
      const Sample& sample = image[i];
      if (sample.depth == kNoHit || dropped[i]) continue;
      double depth = sample.depth;
      // A depth edge: a neighbour far behind or missing mixes into the pixel.
      double farthest = depth;
      for (const auto& [du, dv] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        const int x = u + du, y = v + dv;
        if (x < 0 || y < 0 || x >= s.width || y >= s.height) continue;
        const double other = image[static_cast<std::size_t>(y) * s.width + x].depth;
        // Only farther neighbours raise this, so the near side of an edge is the one mixed. A
        // missing neighbour counts as 40 mm behind.
        farthest = std::max(farthest, other == kNoHit ? depth + 40 : other);
      }
      if (farthest - depth > 5 && uniform(random) < s.rimShare) {
        // Moves the point back by at most 8 mm, even when the gap is the 40 mm of a missing
        // neighbour.
        depth += uniform(random) * std::min(farthest - depth, 8.0);
      }
      // Noise grows as the surface turns away; the floor of 0.15 limits it to 0.02 / 0.15 = 0.13
      // mm at the default setting.
      const double noise = s.noiseMm / std::max(sample.cosIncidence, 0.15);
      const Eigen::Vector3d ray = rayOf(u, v);
      // The noise is a length along the ray, so dividing by the ray's norm converts it to camera
      // z.
      depth += noise * gauss(random) / ray.norm();
      // An outlier stays on its ray at 0.85 to 1.15 times its depth, so 420 mm becomes 357 to 483
      // mm.
      if (uniform(random) < s.outlierShare) depth *= 0.85 + 0.3 * uniform(random);
      cloud.points_.push_back(ray * depth * s.unitScale);
      if (s.colors) cloud.colors_.push_back(sample.color);
    }
  }
  return cloud;
}

double boxDistance(const Eigen::Vector3d& p) {
  const Eigen::Vector3d q = (kBoxRotation.transpose() * (p - kBoxCentre)).cwiseAbs() - kBoxHalf;
  // Outside, the positive excesses form the distance; inside, the largest negative one does. In
  // the box's frame, 40 mm along x from the centre gives excesses 4, -24 and -22, so 4; the centre
  // gives -22.
  return q.cwiseMax(0.0).norm() + std::min(q.maxCoeff(), 0.0);
}

double cylinderDistance(const Eigen::Vector3d& p) {
  const Eigen::Vector3d q = p - kCylinderBase;
  const double radial = std::hypot(q.x(), q.z()) - kCylinderRadius;
  // Measured from mid-height, y = -37.5, so one absolute value covers both ends.
  const double axial = std::abs(q.y() + kCylinderHeight / 2) - kCylinderHeight / 2;
  return std::hypot(std::max(radial, 0.0), std::max(axial, 0.0)) +
         std::min(std::max(radial, axial), 0.0);
}

}  // namespace

Eigen::Matrix4d syntheticCameraFromObject(const SyntheticScanner& s, double turnDeg, double tiltDeg,
                                          const Eigen::Vector3d& shiftMm) {
  const double e = radians(s.elevationDeg);
  const Eigen::Vector3d target(0, -35, 0);
  const Eigen::Vector3d forward(0, std::sin(e), std::cos(e));
  const Eigen::Vector3d centre = target - s.distanceMm * forward;
  Eigen::Matrix3d cameraFromWorld;
  cameraFromWorld.row(0) = Eigen::Vector3d::UnitX();
  // This is (0, cos e, -sin e), the image's downward axis, as +y is down. The order of the cross
  // product keeps the frame right-handed.
  cameraFromWorld.row(1) = forward.cross(Eigen::Vector3d::UnitX());
  cameraFromWorld.row(2) = forward;
  const Eigen::Matrix3d turn =
      Eigen::AngleAxisd(radians(turnDeg), Eigen::Vector3d::UnitY()).toRotationMatrix();
  const Eigen::Matrix3d tilt =
      Eigen::AngleAxisd(radians(tiltDeg), Eigen::Vector3d::UnitX()).toRotationMatrix();
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  // Read from the right: turn the object, go to the camera frame, then tilt there. The turn needs
  // no translation because its axis runs through the origin.
  pose.topLeftCorner<3, 3>() = tilt * cameraFromWorld * turn;
  // About the object's middle, so that a tilt keeps it in view.
  const Eigen::Vector3d middleInCam = cameraFromWorld * (target - centre);
  // Rotates about middleInCam, which is (0, 0, distanceMm), by moving it to the origin and back;
  // the shift comes after the tilt.
  pose.topRightCorner<3, 1>() =
      tilt * (cameraFromWorld * -centre - middleInCam) + middleInCam + shiftMm;
  return pose;
}

// The pose must be in mm. One taken from a SyntheticViewSet has a scaled translation and fits only
// when unitScale is 1.
open3d::geometry::PointCloud renderSyntheticView(const SyntheticScanner& scanner,
                                                 const Eigen::Matrix4d& cameraFromObject,
                                                 std::uint32_t seed) {
  return render(scanner, cameraFromObject, seed, Shape::kUnion);
}

open3d::geometry::PointCloud renderOtherObject(const SyntheticScanner& scanner,
                                               const Eigen::Matrix4d& cameraFromObject,
                                               std::uint32_t seed) {
  return render(scanner, cameraFromObject, seed, Shape::kBall);
}

open3d::geometry::PointCloud renderCube(const SyntheticScanner& scanner,
                                        const Eigen::Matrix4d& cameraFromObject,
                                        std::uint32_t seed) {
  return render(scanner, cameraFromObject, seed, Shape::kCube);
}

double syntheticObjectDistance(const Eigen::Vector3d& p) {
  const double sphere = (p - kSphereCentre).norm() - kSphereRadius;
  // The smallest distance is that of the union. Where solids overlap, a point inside can be deeper
  // than the value says.
  return std::min({boxDistance(p), sphere, cylinderDistance(p)});
}

Eigen::Vector3d syntheticObjectCentre() { return Eigen::Vector3d(0, -37, -5); }

SyntheticViewSet writeSyntheticViews(const std::string& folder, const SyntheticScanner& scanner,
                                     int views, double stepDeg, double wobbleDeg,
                                     std::uint32_t seed) {
  SyntheticViewSet set;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(-1, 1);
  for (int k = 0; k < views; ++k) {
    const double tilt = wobbleDeg * unit(random);
    const Eigen::Vector3d shift(2 * wobbleDeg * unit(random), 2 * wobbleDeg * unit(random),
                                2 * wobbleDeg * unit(random));
    const double turn = k * stepDeg + wobbleDeg / 2 * unit(random);
    Eigen::Matrix4d pose = syntheticCameraFromObject(scanner, turn, tilt, shift);
    // Rendered before the translation is scaled below, since the renderer expects mm and scales
    // the points itself.
    const open3d::geometry::PointCloud cloud =
        renderSyntheticView(scanner, pose, seed + static_cast<std::uint32_t>(k));
    pose.topRightCorner<3, 1>() *= scanner.unitScale;
    char name[32];
    // File names count from 1 while the vectors count from 0: k = 0 is view_01.ply.
    std::snprintf(name, sizeof name, "/view_%02d.ply", k + 1);
    set.paths.push_back(folder + name);
    open3d::io::WritePointCloud(set.paths.back(), cloud);
    set.cameraFromObject.push_back(pose);
  }
  return set;
}

Eigen::Matrix4d trueModelFromView(const SyntheticViewSet& set, int reference, int k) {
  // Goes from camera k back to the object and on to the reference camera, so k equal to reference
  // gives the identity up to rounding. The indexes are not checked.
  return set.cameraFromObject[reference] * set.cameraFromObject[k].inverse();
}

PoseError poseError(const SyntheticViewSet& set, const SyntheticScanner& scanner, int reference,
                    int k, const Eigen::Matrix4d& estimate) {
  const Eigen::Matrix4d truth = trueModelFromView(set, reference, k);
  const Eigen::Vector3d centreInView =
      (set.cameraFromObject[k] * (syntheticObjectCentre() * scanner.unitScale).homogeneous())
          .head<3>();
  // The rotation left between estimate and truth; its trace is 1 + 2 cos(angle).
  const Eigen::Matrix3d r =
      estimate.topLeftCorner<3, 3>().transpose() * truth.topLeftCorner<3, 3>();
  PoseError error;
  // Rounding can push the cosine just past 1, where acos gives NaN, hence the clamp. A trace of 1
  // gives 90 degrees.
  error.degrees = std::acos(std::clamp((r.trace() - 1) / 2, -1.0, 1.0)) * 180 / kPi;
  // With 0 0 0 1 as the last row of both poses, the fourth component cancels and the norm is the
  // plain displacement.
  error.centre = ((estimate - truth) * centreInView.homogeneous()).norm();
  return error;
}

}  // namespace slscan
