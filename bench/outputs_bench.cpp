// Cost of the outputs written beside the text cloud, on a full-size scan:
// 1600 x 1200 camera pixels, nearly all decoded, a 1024 x 768 projector.
// Prints the median of several runs of each stage, and the text cloud write
// (the stream formatting the text export uses) for comparison.
//
//   outputs_bench [folder [runs]]   folder defaults to a fresh one under /tmp

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <opencv2/core/utility.hpp>
#include <random>
#include <string>
#include <vector>

#include "output/diagnostic_images.h"
#include "output/ply_export.h"

namespace slscan {

namespace {

constexpr int kWidth = 1600, kHeight = 1200, kProjWidth = 1024, kProjHeight = 768;

// Blue comes first here, while the text and PLY writers below pass red first; the aggregate
// initialisation in FullScan depends on this order.
struct Cell {
  double x, y, z;
  double blue, green, red;
};

// A scan of a wall with a bump, lit almost everywhere; masks and decoded maps
// row-major, depth and cells in the cloud's column-major order.
struct FullScan {
  // Each of these holds one entry per camera pixel, 1,920,000 in all, whether or not the pixel is
  // decoded.
  std::vector<unsigned char> lit, decoded;
  std::vector<float> cols, rows, depth;
  std::vector<Cell> cells;  // the points, only decoded pixels
  FullScan() {
    const std::size_t n = std::size_t(kWidth) * kHeight;
    lit.assign(n, 0);
    decoded.assign(n, 0);
    // NaN stays in the maps wherever a pixel is not decoded.
    cols.assign(n, std::numeric_limits<float>::quiet_NaN());
    rows = cols;
    depth = cols;
    // The fixed seed puts the holes in the same pixels on every run, so timings compare like with
    // like.
    std::mt19937 random(1);
    std::uniform_real_distribution<double> unit(0, 1);
    // Columns form the outer loop so that push_back appends the cells in column-major order.
    for (int x = 0; x < kWidth; ++x) {
      for (int y = 0; y < kHeight; ++y) {
        // For x = 2, y = 3, r is 3 * 1600 + 2 = 4802 and c is 2 * 1200 + 3 = 2403.
        const std::size_t r = std::size_t(y) * kWidth + x, c = std::size_t(x) * kHeight + y;
        const double u = unit(random);
        // One draw decides both masks, so a decoded pixel is always lit: 0.992 gives lit but not
        // decoded, 0.997 neither.
        lit[r] = u < 0.995;
        decoded[r] = u < 0.99;
        if (!decoded[r]) continue;
        // 800 and 600 are half of kWidth and kHeight written out, so they must follow a change of
        // the image size.
        const double dx = x - 800.0, dy = y - 600.0;
        // At the centre this is 700 + 80 + 150 = 930; at pixel (0, 0) the exponent is -10 and the
        // bump has all but vanished.
        const double z = 700 + 0.1 * x + 150 * std::exp(-(dx * dx + dy * dy) / 1e5);
        // The last column, 1599, maps to 1023.36, so codes stay below kProjWidth.
        cols[r] = float(x * kProjWidth / double(kWidth));
        rows[r] = float(y * kProjHeight / double(kHeight));
        depth[c] = float(z);
        // The sideways offset grows with depth: a pixel 700 columns right of the centre lies half
        // its depth to the side.
        cells.push_back({dx * z / 1400, dy * z / 1400, z, double(x % 256), double(y % 256),
                         double((x + y) % 256)});
      }
    }
  }
};

// Needs runs of at least 1, or the final index would read an empty vector. An even count takes the
// upper middle value: of 4 runs, the third fastest.
double medianMs(int runs, const std::function<void()>& stage) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    stage();
    // The clock is read after stage returns, so destroying its locals, including closing the text
    // stream, is part of the time.
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// Exits the process directly, so a stage can give up from inside its lambda, which has no result
// to return.
void fail(const std::string& what) {
  std::cerr << what << "\n";
  std::exit(1);
}

}  // namespace

}  // namespace slscan

using namespace slscan;

int main(int argc, char** argv) {
  std::string folder;
  if (argc > 1) {
    folder = argv[1];
  } else {
    // mkdtemp replaces the X's in place, so this must be a writable array, not a pointer to a
    // literal.
    char name[] = "/tmp/outputs_bench-XXXXXX";
    if (!mkdtemp(name)) fail("cannot make a folder under /tmp");
    folder = name;
  }
  // atoi gives 0 for text that is not a number, and the maximum turns that into one run, as
  // medianMs requires.
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const FullScan scan;
  std::printf("%d x %d camera, %zu points, %d threads, median of %d runs, into %s\n", kWidth,
              kHeight, scan.cells.size(), cv::getNumThreads(), runs, folder.c_str());

  // This median is the denominator of both percentages printed at the end.
  const double textMs = medianMs(runs, [&] {
    std::ofstream out(folder + "/3DPointCloud.xyzrgb");
    for (const Cell& c : scan.cells) {
      out << c.x << " " << c.y << " " << c.z << " " << c.red << " " << c.green << " " << c.blue
          << "\n";
    }
    if (!out) fail("text cloud not written");
  });
  const double plyMs = medianMs(runs, [&] {
    PlyCloud ply(scan.cells.size());
    for (const Cell& c : scan.cells) ply.addVertex(c.x, c.y, c.z, c.red, c.green, c.blue);
    const std::string problem = ply.writeFile(folder + "/3DPointCloud.ply");
    if (!problem.empty()) fail(problem);
  });
  // Repeats the fill without the file write, so the difference from plyMs is roughly the cost of
  // writing.
  const double plyFillMs = medianMs(runs, [&] {
    PlyCloud ply(scan.cells.size());
    for (const Cell& c : scan.cells) ply.addVertex(c.x, c.y, c.z, c.red, c.green, c.blue);
    if (ply.getNumOfVertices() != scan.cells.size()) fail("vertices lost");
  });

  const double maskMs = medianMs(runs, [&] {
    cv::Mat m = makeMaskImage(kWidth, kHeight, scan.lit.data(), scan.decoded.data());
  });
  const double colsMs = medianMs(runs, [&] {
    cv::Mat m = makeCodeImage(kWidth, kHeight, scan.decoded.data(), scan.cols.data(), kProjWidth);
  });
  const double depthMs =
      medianMs(runs, [&] { cv::Mat m = makeDepthImage(kWidth, kHeight, scan.depth.data()); });
  // Values are matched by position, and neighbours such as lit and decoded share a type, so
  // swapping them would still compile.
  const DiagnosticInputs inputs{
      kWidth,           kHeight,    scan.lit.data(), scan.decoded.data(), scan.cols.data(),
      scan.rows.data(), kProjWidth, kProjHeight,     scan.depth.data()};
  const double imagesMs = medianMs(runs, [&] {
    const std::string problems = writeDiagnosticImages(folder, inputs);
    if (!problems.empty()) fail(problems);
  });

  std::printf("text cloud write (reference)   %8.1f ms\n", textMs);
  std::printf("PLY fill + write               %8.1f ms  (%.1f %% of the text cloud)\n", plyMs,
              100 * plyMs / textMs);
  std::printf("  of which fill                %8.1f ms\n", plyFillMs);
  std::printf("mask image (render)            %8.1f ms\n", maskMs);
  std::printf("columns image (render)         %8.1f ms\n", colsMs);
  std::printf("depth image (render)           %8.1f ms\n", depthMs);
  std::printf("four images render+PNG+write   %8.1f ms  (%.1f %% of the text cloud)\n", imagesMs,
              100 * imagesMs / textMs);
  // Adds two separate medians; the fill is left out because plyMs already contains it.
  std::printf("PLY + images                   %8.1f ms\n", plyMs + imagesMs);
  return 0;
}
