#include "reconstruction/cloud_computation.h"

#include <algorithm>
#include <bitset>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <vector>

#include "decoding/reconstructor.h"
#include "platform/check.h"
#include "platform/console.h"
#include "platform/worker_threads.h"
#include "triangulation/geometry.h"

namespace slscan {

// Starts odd and is multiplied by an odd number, so it stays odd and never reaches 0, where the
// generator would stick.
std::uint64_t randomState = 7564231;

double nextRandom() {
  randomState *= 62089911;  // unsigned, wraps modulo 2^64
  return static_cast<double>(randomState % 4294967295u) / 4294967296.0;
}

// kJitterSamples has to be a perfect square: with 30, n would be 5 and the last 5 entries never
// written. For i = 2, j = 3, u = 0.5, w = 0.25, entry 13 becomes (0.5, 0.65).
void generateJitterSamples(std::array<Point2D, kJitterSamples>& samples) {
  const int n = static_cast<int>(std::sqrt(static_cast<double>(kJitterSamples)));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double u = nextRandom();
      const double w = nextRandom();
      samples[i * n + j] = {(i + u) / n, (j + w) / n};
    }
  }
}

int cloudProgressPercent(int x, int y, int width, int height) {
  // Widened before multiplying, so large images do not overflow int. Pixel (3, 0) at width 4 and
  // height 10 gives 30 / 40, shown as 75.
  const std::int64_t visited = static_cast<std::int64_t>(x) * height + y;
  const std::int64_t cells = static_cast<std::int64_t>(height) * width;
  return static_cast<int>((static_cast<double>(visited) / static_cast<double>(cells)) * 100);
}

Point3D combinePlanePoints(Point3D pc, Point3D nc, Point3D pr, Point3D nr, Point3D ray) {
  Point3D v = ray;
  const double len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  v = {v.x / len, v.y / len, v.z / len};
  const double c = nc.x * v.x + nc.y * v.y + nc.z * v.z;
  const double r = nr.x * v.x + nr.y * v.y + nr.z * v.z;
  const double wc = c * c;
  const double wr = r * r;
  // With c = 0.8 and r = 0.6 the weights are 0.64 and 0.36. A ray of length 0 makes them NaN,
  // which fails this test and also ends in the mean.
  if (wc + wr > 1e-12) {
    return {(wc * pc.x + wr * pr.x) / (wc + wr), (wc * pc.y + wr * pr.y) / (wc + wr),
            (wc * pc.z + wr * pr.z) / (wc + wr)};
  }
  return {(pc.x + pr.x) * 0.5, (pc.y + pr.y) * 0.5, (pc.z + pr.z) * 0.5};
}

namespace {

// One plane and the camera rays through one pixel. n . (p - o) is the same for
// every ray, so it is computed once; each intersection then does what
// intersectRayPlane does.
struct PlaneHits {
  Point3D normal;
  Point3D origin;
  double num;

  PlaneHits(Point3D n, Point3D planePoint, Point3D rayOrigin)
      : normal(n),
        origin(rayOrigin),
        num(n.x * (planePoint.x - rayOrigin.x) + n.y * (planePoint.y - rayOrigin.y) +
            n.z * (planePoint.z - rayOrigin.z)) {}

  Point3D hit(const Point3D& d) const {
    const double t = rayPlaneParameter(num, normal, d);
    return {origin.x + t * d.x, origin.y + t * d.y, origin.z + t * d.z};
  }
};

// Plane normals of every index decoding can give: columns 0 ... width (a
// column equal to the width passes decoding), rows 0 ... 2^bits - 1. Any other
// index falls back to the per-index formula.
class PlaneTable {
 public:
  PlaneTable(const Reconstructor& r, int size, int length, bool isRow)
      : r_(r), length_(length), isRow_(isRow), normals_(std::max(size, 0)) {
    for (int i = 0; i < size; ++i) {
      normals_[i] = r.getProjPlaneNormal(static_cast<float>(i), length, isRow);
    }
  }

  // Index 4 is read from the table; 4.5, a negative index, NaN or one past the end goes to the
  // formula. Nothing is modified, so blocks can share one table.
  Point3D normal(float index) const {
    if (index >= 0 && index < static_cast<float>(normals_.size())) {
      const int i = static_cast<int>(index);
      if (static_cast<float>(i) == index) return normals_[i];
    }
    return r_.getProjPlaneNormal(index, length_, isRow_);
  }

 private:
  const Reconstructor& r_;
  int length_;
  bool isRow_;
  std::vector<Point3D> normals_;
};

// The jitter samples as offsets in normalized image coordinates: one camera
// pixel's reach, towards smaller normalized x and y from the pixel's own ray.
// Shows the first nine samples as drawn.
std::array<Point2D, kJitterSamples> jitterOffsets(const VirtualCamera& cam) {
  std::array<Point2D, kJitterSamples> samples;
  generateJitterSamples(samples);
  for (int i = 0; i < 9; ++i) {
    std::cout << "[" << samples[i].x << ", " << samples[i].y << "]" << (i < 8 ? " " : "\n");
  }
  const double w = cam.width, h = cam.height;
  const Point2D c0 = cam.undistortPixel({0, 0});
  const Point2D c1 = cam.undistortPixel({w, h});
  const double dX = std::fabs((c1.x - cam.cc.x) / cam.fc.x - (c0.x - cam.cc.x) / cam.fc.x);
  const double dY = std::fabs((c1.y - cam.cc.y) / cam.fc.y - (c0.y - cam.cc.y) / cam.fc.y);
  for (Point2D& s : samples) {
    s.x = s.x * dX / w;
    s.y = s.y * dY / h;
  }
  return samples;
}

// The point of one decoded pixel: where its ray and its jittered rays meet
// the projector's column plane and row plane, each averaged, then combined by
// how squarely the ray crosses each plane.
struct PixelTriangulation {
  const VirtualCamera& cam;
  const PlaneTable& columns;
  const PlaneTable& rows;
  const std::array<Point2D, kJitterSamples>& samples;
  Point3D origin;
  Point3D projCenter;

  Point3D at(int x, int y, float column, float row) const {
    const Point2D u = cam.undistortPixel({static_cast<double>(x), static_cast<double>(y)});
    const double nx = (u.x - cam.cc.x) / cam.fc.x;
    const double ny = (u.y - cam.cc.y) / cam.fc.y;
    const Point3D ray{-nx, -ny, -1};
    const Point3D nc = columns.normal(column);
    const Point3D nr = rows.normal(row);
    const PlaneHits columnPlane(nc, projCenter, origin);
    const PlaneHits rowPlane(nr, projCenter, origin);
    Point3D pc = columnPlane.hit(ray);
    Point3D pr = rowPlane.hit(ray);
    // Sums in sample order: the result does not depend on the thread count.
    for (const Point2D& s : samples) {
      const Point3D jittered{s.x - nx, s.y - ny, -1};
      const Point3D qc = columnPlane.hit(jittered);
      const Point3D qr = rowPlane.hit(jittered);
      pc = {pc.x + qc.x, pc.y + qc.y, pc.z + qc.z};
      pr = {pr.x + qr.x, pr.y + qr.y, pr.z + qr.z};
    }
    pc = {pc.x / 26, pc.y / 26, pc.z / 26};
    pr = {pr.x / 26, pr.y / 26, pr.z / 26};
    return combinePlanePoints(pc, nc, pr, nr, ray);
  }
};

}  // namespace

void Reconstructor::computeCloud() {
  const int w = cam->width;
  const int h = cam->height;
  SLSCAN_CHECK(decoded.width == w && decoded.height == h &&
               decoded.mask.size() == static_cast<std::size_t>(w) * h);
  camPointCloud = std::make_unique<PointCloud>(w, h, true);

  const std::array<Point2D, kJitterSamples> samples = jitterOffsets(*cam);
  const PlaneTable columns(*this, proj->width + 1, proj->height, false);
  const PlaneTable rows(*this, numOfRowBits < 24 ? 1 << numOfRowBits : 0, proj->width, true);
  const PixelTriangulation triangulation{*cam,    columns,       rows,
                                         samples, cam->position, proj->position};

  // Blocks of columns in parallel; each block notes the percentages its lit
  // pixels reach, and the calling thread shows them in visiting order.
  constexpr int kBlockWidth = 8;
  const int blocks = (w + kBlockWidth - 1) / kBlockWidth;
  std::vector<std::bitset<101>> reached(blocks);
  auto triangulateBlock = [&](int b) {
    for (int x = b * kBlockWidth; x < std::min(w, (b + 1) * kBlockWidth); ++x) {
      for (int y = 0; y < h; ++y) {
        const std::size_t cell = decoded.index(x, y);
        if (decoded.mask[cell] == 0) continue;
        reached[b].set(cloudProgressPercent(x, y, w, h));
        const cv::Vec3b bgr = colorImg.at<cv::Vec3b>(y, x);
        camPointCloud->setPoint(
            x, y, triangulation.at(x, y, decoded.decodedCols[cell], decoded.decodedRows[cell]),
            {static_cast<double>(bgr[0]), static_cast<double>(bgr[1]),
             static_cast<double>(bgr[2])});
      }
    }
  };
  int shownPercent = 0;
  int shownBlocks = 0;
  auto showProgress = [&](int finishedBlocks) {
    for (; shownBlocks < finishedBlocks; ++shownBlocks) {
      for (int percent = shownPercent + 1; percent <= 100; ++percent) {
        if (!reached[shownBlocks].test(percent)) continue;
        shownPercent = percent;
        clearConsole();
        std::cout << "Computing 3D Cloud " << percent << "%" << std::flush;
      }
    }
  };
  runBlocks(blocks, workerThreadCount(), triangulateBlock, showProgress);
  clearConsole();
  std::cout << "Computing 3D Cloud  100%\n";
}

}  // namespace slscan
