#include "simulation/union_solid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/core/affine.hpp>

#include "simulation/view_set.h"

namespace slscan {

namespace {

// The objects of the view sets, placed as in a view: turned and tilted, away
// from the camera.
UnionSolid placedObject(const std::string& name) {
  const cv::Affine3d pose(cv::Vec3d(0.3, -0.7, 0.45), cv::Vec3d(12, -30, 600));
  return slscan::movedSolid(slscan::viewObject(name), pose.rotation(), pose.translation());
}

// The reference: the distance to the solid's surface by rays, with its own
// geometry of the parts. Along a unit direction from a point each convex part
// is an interval of the ray; the ray leaves the solid (from inside) at the end
// of the chain of intervals holding 0, or enters it (from outside) at the
// first start beyond 0, and either point lies on the surface. The least such
// length over directions is the distance: each is at least the distance, and
// the direction to the nearest surface point gives it. Directions: 10 000 of a
// Fibonacci sphere, then from the best two a pattern search in cones of 1000
// directions that narrow to 1e-6 rad; the length then errs by at most about
// 1e-6 * d where the nearest point is an edge or a crease (the length grows
// linearly off it), less on a smooth patch: the bound below, 1e-5 mm, covers d
// up to 10 mm.
struct Interval {
  double from, to;
};

bool boxInterval(const Box& box, const cv::Vec3d& p, const cv::Vec3d& d, Interval* out) {
  const cv::Vec3d o = box.rotation.t() * (p - box.centre), v = box.rotation.t() * d;
  double from = -1e300, to = 1e300;
  for (int a = 0; a < 3; ++a) {
    if (std::abs(v[a]) < 1e-300) {
      if (std::abs(o[a]) > box.halfSize[a]) return false;
      continue;
    }
    double t0 = (-box.halfSize[a] - o[a]) / v[a], t1 = (box.halfSize[a] - o[a]) / v[a];
    if (t0 > t1) std::swap(t0, t1);
    from = std::max(from, t0), to = std::min(to, t1);
  }
  *out = {from, to};
  return from <= to;
}

bool sphereInterval(const Sphere& s, const cv::Vec3d& p, const cv::Vec3d& d, Interval* out) {
  const cv::Vec3d o = p - s.centre;
  const double b = o.dot(d), c = o.dot(o) - s.radius * s.radius, disc = b * b - c;
  if (disc < 0) return false;
  *out = {-b - std::sqrt(disc), -b + std::sqrt(disc)};
  return true;
}

bool cylinderInterval(const Cylinder& cyl, const cv::Vec3d& p, const cv::Vec3d& d, Interval* out) {
  const cv::Vec3d o = p - cyl.centre;
  const double oa = o.dot(cyl.axis), da = d.dot(cyl.axis);
  const cv::Vec3d op = o - oa * cyl.axis, dp = d - da * cyl.axis;
  double from = -1e300, to = 1e300;
  const double a = dp.dot(dp);
  if (a > 1e-300) {
    const double b = op.dot(dp), c = op.dot(op) - cyl.radius * cyl.radius, disc = b * b - a * c;
    if (disc < 0) return false;
    from = (-b - std::sqrt(disc)) / a, to = (-b + std::sqrt(disc)) / a;
  } else if (op.dot(op) > cyl.radius * cyl.radius) {
    return false;
  }
  if (std::abs(da) > 1e-300) {
    double t0 = (-cyl.halfLength - oa) / da, t1 = (cyl.halfLength - oa) / da;
    if (t0 > t1) std::swap(t0, t1);
    from = std::max(from, t0), to = std::min(to, t1);
  } else if (std::abs(oa) > cyl.halfLength) {
    return false;
  }
  *out = {from, to};
  return from <= to;
}

double rayToSurface(const UnionSolid& solid, const cv::Vec3d& p, const cv::Vec3d& d) {
  CV_Assert(solid.spheres.size() + solid.cylinders.size() < 8);
  Interval intervals[8];
  int count = 0;
  Interval* next = intervals;
  if (boxInterval(solid.box, p, d, next)) next = intervals + ++count;
  for (const Sphere& s : solid.spheres) {
    if (sphereInterval(s, p, d, next)) next = intervals + ++count;
  }
  for (const Cylinder& c : solid.cylinders) {
    if (cylinderInterval(c, p, d, next)) next = intervals + ++count;
  }
  double exit = -1;
  for (bool grew = true; grew;) {
    grew = false;
    for (int k = 0; k < count; ++k) {
      const Interval& i = intervals[k];
      if (i.from <= std::max(exit, 0.0) && i.to > exit && i.to > 0) exit = i.to, grew = true;
    }
  }
  if (exit > 0) return exit;  // inside: the end of the chain holding 0
  double entry = std::numeric_limits<double>::infinity();
  for (int k = 0; k < count; ++k) {
    if (intervals[k].from > 0) entry = std::min(entry, intervals[k].from);
  }
  return entry;
}

std::vector<cv::Vec3d> fibonacciSphere(int count) {
  std::vector<cv::Vec3d> directions;
  const double golden = CV_PI * (3 - std::sqrt(5.0));
  for (int i = 0; i < count; ++i) {
    const double z = 1 - (2 * i + 1.0) / count, r = std::sqrt(1 - z * z);
    directions.emplace_back(r * std::cos(golden * i), r * std::sin(golden * i), z);
  }
  return directions;
}

double referenceDistance(const UnionSolid& solid, const cv::Vec3d& p) {
  static const std::vector<cv::Vec3d> coarse = fibonacciSphere(10000);
  static const std::vector<cv::Vec3d> cone = fibonacciSphere(2000);  // the upper half: 1000
  std::vector<std::pair<double, cv::Vec3d>> best;
  for (const cv::Vec3d& d : coarse) best.emplace_back(rayToSurface(solid, p, d), d);
  std::partial_sort(best.begin(), best.begin() + 2, best.end(),
                    [](const auto& a, const auto& b) { return a.first < b.first; });
  best.resize(2);
  double nearest = best[0].first;
  for (auto [length, centre] : best) {
    // A pattern search: the cone follows the best direction, and narrows when
    // the best stays near its middle.
    for (double width = 0.05; width > 1e-6;) {
      const cv::Vec3d e1 = cv::normalize(
          centre.cross(std::abs(centre[0]) < 0.6 ? cv::Vec3d(1, 0, 0) : cv::Vec3d(0, 1, 0)));
      const cv::Vec3d e2 = centre.cross(e1);
      cv::Vec3d bestHere = centre;
      double moved = 0;
      for (const cv::Vec3d& c : cone) {
        if (c[2] <= 0) continue;
        const double angle = std::acos(c[2]) / (CV_PI / 2) * width;
        const double around = std::atan2(c[1], c[0]);
        const cv::Vec3d d = std::cos(angle) * centre +
                            std::sin(angle) * (std::cos(around) * e1 + std::sin(around) * e2);
        const double l = rayToSurface(solid, p, d);
        if (l < length) length = l, bestHere = d, moved = angle;
      }
      centre = bestHere;
      if (moved < width / 2) width /= 8;
    }
    nearest = std::min(nearest, length);
  }
  return nearest;
}

TEST(UnionSolid, TheViewObjectsHaveLayoutsItIsExactFor) {
  for (const char* name : {"blocks", "tower", "box"}) {
    EXPECT_EQ(slscan::unionSolidProblem(placedObject(name)), "") << name;
  }
  const UnionSolid blocks = slscan::viewObject("blocks");
  const struct {
    const char* what;
    UnionSolid solid;
    const char* says;
  } cases[] = {
      {"sphere over an edge",
       [&] {
         UnionSolid s = blocks;
         s.spheres[0].centre[0] = -70;
         return s;
       }(),
       "sphere 1: it meets the box across an edge of the face"},
      {"sphere apart",
       [&] {
         UnionSolid s = blocks;
         s.spheres[0].centre[2] = 120;
         return s;
       }(),
       "sphere 1: it does not reach the box"},
      {"sphere centre inside",
       [&] {
         UnionSolid s = blocks;
         s.spheres[0].centre[2] = 60;
         return s;
       }(),
       "sphere 1: its centre does not lie beyond exactly one face of the box"},
      {"tilted cylinder",
       [&] {
         UnionSolid s = blocks;
         s.cylinders[0].axis = cv::normalize(cv::Vec3d(1, 0.1, 0));
         return s;
       }(),
       "cylinder 1: its axis is not along an axis of the box"},
      {"cylinder through",
       [&] {
         UnionSolid s = blocks;
         s.cylinders[0].halfLength = 200;
         return s;
       }(),
       "cylinder 1: it does not have one cap inside the box and one outside"},
      {"parts touching",
       [&] {
         UnionSolid s = blocks;
         s.spheres.push_back(s.spheres[0]);
         s.spheres[1].centre[0] += 30;
         return s;
       }(),
       "two of its spheres and cylinders come near each other"},
  };
  for (const auto& c : cases) EXPECT_EQ(slscan::unionSolidProblem(c.solid), c.says) << c.what;
}

// Points about 1.6 mm (up to 5 mm) inside and outside, around every part and around the
// creases where the sphere and the cylinder meet the box.
TEST(UnionSolid, DistanceToTheSurfaceIsExactInsideAndOut) {
  cv::RNG random(3);
  for (const char* name : {"blocks", "tower"}) {
    const UnionSolid solid = placedObject(name);
    std::vector<cv::Vec3d> points;
    for (const slscan::SurfacePoint& s : slscan::sampleSolidSurface(solid, 0.001, 5)) {
      points.push_back(s.point);
    }
    for (const slscan::CreaseCircle& circle : slscan::creaseCircles(solid)) {
      const cv::Vec3d e1 = cv::normalize(circle.normal.cross(cv::Vec3d(1, 0, 0)));
      for (int k = 0; k < 30; ++k) {
        const double angle = random.uniform(0.0, 2 * CV_PI);
        const cv::Vec3d e2 = circle.normal.cross(e1);
        points.push_back(circle.centre +
                         circle.radius * (std::cos(angle) * e1 + std::sin(angle) * e2));
      }
    }
    ASSERT_GT(points.size(), 100u);
    int inside = 0;
    for (const cv::Vec3d& onSurface : points) {
      const cv::Vec3d offset(random.gaussian(1.0), random.gaussian(1.0), random.gaussian(1.0));
      const cv::Vec3d p = onSurface + offset;
      const double reference = referenceDistance(solid, p);
      const double distance = slscan::distanceToSolid(solid, p);
      EXPECT_NEAR(distance, reference, 1e-5) << name << " at " << p;
      EXPECT_LE(distance, reference + 1e-9) << "a surface point is never nearer";
      inside += slscan::solidSignedDistance(solid, p) < 0 ? 1 : 0;
    }
    EXPECT_GT(inside, 30) << name;
  }
}

// Camera rays: every hit lies on the surface and inside no part, with a unit
// normal towards the camera that points out of the solid; colours stay bright
// enough for the decoder and move with the object.
TEST(UnionSolid, RaysHitItsSurfaceFacingOutwards) {
  const UnionSolid solid = placedObject("blocks");
  const cv::Affine3d move(cv::Vec3d(0.1, 0.2, -0.3), cv::Vec3d(5, 6, 7));
  const UnionSolid moved = slscan::movedSolid(solid, move.rotation(), move.translation());
  int hits = 0;
  for (double x = -0.3; x <= 0.3; x += 0.01) {
    for (double y = -0.3; y <= 0.3; y += 0.01) {
      SurfaceHit hit;
      const cv::Vec3d ray(x, y, 1);
      if (!slscan::intersectSolid(solid, {0, 0, 0}, ray, 0, 1e300, &hit)) continue;
      ++hits;
      EXPECT_EQ(hit.surface, Surface::solid);
      EXPECT_LT(slscan::distanceToSolid(solid, hit.point), 1e-9);
      EXPECT_GT(slscan::solidSignedDistance(solid, hit.point), -1e-9);
      EXPECT_NEAR(cv::norm(hit.normal), 1, 1e-12);
      EXPECT_LT(hit.normal.dot(ray), 0);
      EXPECT_GT(slscan::solidSignedDistance(solid, hit.point + 0.01 * hit.normal), 0.009);
      const cv::Vec3d colour = slscan::solidReflectance(solid, hit.point);
      for (int c = 0; c < 3; ++c) {
        EXPECT_GE(colour[c], 0.45);
        EXPECT_LE(colour[c], 0.95);
      }
      EXPECT_LT(cv::norm(slscan::solidReflectance(moved, move * hit.point) - colour), 1e-9);
    }
  }
  EXPECT_GT(hits, 300);
}

// The samples lie on the surface, inside no part, with outward normals; the
// plain box has no hidden parts, so their count is its area times the density.
TEST(UnionSolid, SamplesCoverTheSurfaceEvenly) {
  const UnionSolid box = placedObject("box");
  const cv::Vec3d h = box.box.halfSize;
  const double area = 8 * (h[0] * h[1] + h[1] * h[2] + h[0] * h[2]);
  EXPECT_NEAR(static_cast<double>(slscan::sampleSolidSurface(box, 0.5, 1).size()), 0.5 * area, 3);
  const UnionSolid solid = placedObject("blocks");
  const std::vector<slscan::SurfacePoint> samples = slscan::sampleSolidSurface(solid, 0.2, 1);
  // The sphere's share: its area outside the box (a cap of height r - d is
  // inside) over the solid's.
  const Sphere& sphere = solid.spheres[0];
  int onSphere = 0;
  for (const slscan::SurfacePoint& s : samples) {
    EXPECT_LT(slscan::distanceToSolid(solid, s.point), 1e-9);
    // Signs only: a step of 0.01 mm would leave the solid near its edges.
    EXPECT_GT(slscan::solidSignedDistance(solid, s.point + 1e-6 * s.normal), 0);
    EXPECT_LT(slscan::solidSignedDistance(solid, s.point - 1e-6 * s.normal), 0);
    onSphere += std::abs(cv::norm(s.point - sphere.centre) - sphere.radius) < 1e-9 ? 1 : 0;
  }
  const double r = sphere.radius, capHeight = r - 20;  // the centre is 20 mm above the top
  const double sphereOutside = 4 * CV_PI * r * r - 2 * CV_PI * r * capHeight;
  EXPECT_NEAR(onSphere, 0.2 * sphereOutside, 4 * std::sqrt(0.2 * sphereOutside));
}

}  // namespace

}  // namespace slscan
