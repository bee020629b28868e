// The parallel, table-driven reconstruction against the straightforward one:
// the same bytes whatever the thread count, and the same bytes as a plain
// single-threaded loop that computes every plane per pixel, with the matrix
// library's own product for the projector's points, and formats with the
// output stream.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <sstream>

#include "config/settings.h"
#include "fixtures/synthetic_scan.h"
#include "reconstruction/cloud_computation.h"
#include "reconstruction/reconstruct_task.h"
#include "tests/support/capture.h"
#include "tests/support/library_product.h"
#include "tests/support/test_settings.h"
#include "tests/support/test_support.h"
#include "triangulation/geometry.h"

namespace slscan {

namespace {

class ScopedThreads {
 public:
  explicit ScopedThreads(int n) { setenv("SLSCAN_THREADS", std::to_string(n).c_str(), 1); }
  ~ScopedThreads() { unsetenv("SLSCAN_THREADS"); }
};

// v / max(|v|, 1e-6)
Point3D unit(const Point3D& v) {
  const double len = std::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);
  const double d = len > 1e-6 ? len : 1e-6;
  return {v.x / d, v.y / d, v.z / d};
}

// The light plane's unit normal in camera coordinates: through the projector
// centre and the projector points of the line's two ends at z = 1.
Point3D planeNormal(const Reconstructor& r, float index, int length, bool isRow) {
  const VirtualCamera& proj = *r.proj;
  const Point2D ends[2] = {isRow ? Point2D{0, index} : Point2D{index, 0},
                           isRow ? Point2D{static_cast<double>(length), index}
                                 : Point2D{index, static_cast<double>(length)}};
  Point3D d[2];
  for (int k = 0; k < 2; ++k) {
    const Point2D u = proj.undistortPixel(ends[k]);
    const Point3D w =
        projToWorldByGemm(proj, {(u.x - proj.cc.x) / proj.fc.x, (u.y - proj.cc.y) / proj.fc.y, 1});
    d[k] = unit({proj.position.x - w.x, proj.position.y - w.y, proj.position.z - w.z});
  }
  return unit({d[0].y * d[1].z - d[0].z * d[1].y, d[0].z * d[1].x - d[0].x * d[1].z,
               d[0].x * d[1].y - d[0].y * d[1].x});
}

// The cloud file's text, computed pixel by pixel in visiting order with the
// plane of every pixel computed afresh, formatted by the output stream.
std::string referenceCloud(Reconstructor& r) {
  const int w = r.cam->width;
  const int h = r.cam->height;
  std::array<Point2D, kJitterSamples> samples;
  generateJitterSamples(samples);
  const Point2D c0 = r.cam->undistortPixel({0, 0});
  const Point2D c1 = r.cam->undistortPixel({static_cast<double>(w), static_cast<double>(h)});
  const double dX =
      std::fabs((c1.x - r.cam->cc.x) / r.cam->fc.x - (c0.x - r.cam->cc.x) / r.cam->fc.x);
  const double dY =
      std::fabs((c1.y - r.cam->cc.y) / r.cam->fc.y - (c0.y - r.cam->cc.y) / r.cam->fc.y);
  for (Point2D& s : samples) {
    s.x = s.x * dX / w;
    s.y = s.y * dY / h;
  }
  const Point3D o = r.cam->position;
  const Point3D p = r.proj->position;
  std::ostringstream out;
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) {
      if (r.decoded.mask[y * w + x] == 0) continue;
      const Point2D u = r.cam->undistortPixel({static_cast<double>(x), static_cast<double>(y)});
      const double nx = (u.x - r.cam->cc.x) / r.cam->fc.x;
      const double ny = (u.y - r.cam->cc.y) / r.cam->fc.y;
      const Point3D v{-nx, -ny, -1};
      const Point3D nc = planeNormal(r, r.decoded.decodedCols[y * w + x], r.proj->height, false);
      const Point3D nr = planeNormal(r, r.decoded.decodedRows[y * w + x], r.proj->width, true);
      Point3D pc = intersectRayPlane(nc, p, v, o);
      Point3D pr = intersectRayPlane(nr, p, v, o);
      for (const Point2D& s : samples) {
        const Point3D vs{s.x - nx, s.y - ny, -1};
        const Point3D qc = intersectRayPlane(nc, p, vs, o);
        const Point3D qr = intersectRayPlane(nr, p, vs, o);
        pc = {pc.x + qc.x, pc.y + qc.y, pc.z + qc.z};
        pr = {pr.x + qr.x, pr.y + qr.y, pr.z + qr.z};
      }
      pc = {pc.x / 26, pc.y / 26, pc.z / 26};
      pr = {pr.x / 26, pr.y / 26, pr.z / 26};
      const Point3D q = combinePlanePoints(pc, nc, pr, nr, v);
      const cv::Vec3b c = r.colorImg.at<cv::Vec3b>(y, x);
      out << q.x << ' ' << q.y << ' ' << q.z << ' ' << static_cast<double>(c[2]) << ' '
          << static_cast<double>(c[1]) << ' ' << static_cast<double>(c[0]) << '\n';
    }
  }
  return out.str();
}

struct TaskRun {
  std::string console;
  std::string cloud;
};

// Task 2 in a scan folder with the given thread count, from a fresh generator.
TaskRun runTask(const SyntheticRig& rig, const std::string& folder, int threads) {
  ScopedWorkingFolder in(folder);
  ScopedThreads scoped(threads);
  resetSettings(testSettings);
  testSettings.projWidth = rig.projWidth;
  testSettings.projHeight = rig.projHeight;
  randomState = 7564231;
  TaskRun run;
  {
    CapturedOutput out;
    EXPECT_EQ(reconstruct(testSettings).status, 0);
    run.console = out.text();
  }
  run.cloud = readFile(kPointCloudPath);
  return run;
}

void expectIdentical(const SyntheticRig& rig) {
  const SyntheticScan scan = renderScan(rig);
  TempFolder folder;
  writeScanFolder(rig, scan, folder.path());
  const TaskRun one = runTask(rig, folder.path(), 1);
  ASSERT_GT(one.cloud.size(), 1000u);
  for (int threads : {2, 3, 8}) {
    const TaskRun many = runTask(rig, folder.path(), threads);
    EXPECT_EQ(firstDifference(many.cloud, one.cloud), "") << threads << " threads";
    EXPECT_EQ(many.console, one.console) << threads << " threads";
  }
  Reconstructor r = preparedReconstructor(rig, scan);
  {
    CapturedOutput out;
    r.computeShadows();
    r.decodePatterns();
  }
  randomState = 7564231;
  EXPECT_EQ(firstDifference(referenceCloud(r), one.cloud), "");
}

}  // namespace

TEST(CloudIdentity, ObliquePose) { expectIdentical(obliqueRig()); }

TEST(CloudIdentity, HorizontalPose) { expectIdentical(horizontalRig()); }

TEST(CloudIdentity, NoisyScan) {
  SyntheticRig rig = obliqueRig();
  rig.noise = 8;  // some bits fall below the reliability threshold
  expectIdentical(rig);
}

TEST(CloudIdentity, IndexesOutsideThePlaneTablesUseThePerPixelFormula) {
  const SyntheticRig rig = obliqueRig();
  const SyntheticScan scan = renderScan(rig);
  // Decoding gives whole indexes only; these come from nowhere but must still
  // give the planes of the formula.
  auto decodedOddly = [&] {
    Reconstructor r = preparedReconstructor(rig, scan);
    CapturedOutput out;
    r.computeShadows();
    r.decodePatterns();
    const float odd[] = {0.5f, -2.25f, static_cast<float>(rig.projWidth + 3), 5000.0f, -1.0f};
    int k = 0;
    std::vector<float>& cols = r.decoded.decodedCols;
    const std::size_t cells = cols.size();
    for (std::size_t cell = 0; cell < cells; cell += 7, ++k) {
      const float o = odd[k % 5];
      cols[cell] = k % 5 == 0 ? cols[cell] + o : o;
      r.decoded.decodedRows[(cell + 3) % cells] = odd[(k + 2) % 5];
    }
    return r;
  };
  Reconstructor parallel = decodedOddly();
  Reconstructor reference = decodedOddly();
  std::string text;
  {
    ScopedThreads threads(4);
    randomState = 7564231;
    CapturedOutput out;
    parallel.computeCloud();
    text = parallel.camPointCloud->formatXYZRGB();
  }
  randomState = 7564231;
  EXPECT_GT(text.size(), 1000u);
  EXPECT_EQ(firstDifference(referenceCloud(reference), text), "");
}

}  // namespace slscan
