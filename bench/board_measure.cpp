// Accuracy of a reconstructed chessboard scan: how flat the board is and how
// far apart its corners are (fixtures/board_measurement.h says how).
// Usage: board_measure FOLDER [--corners CxR] [--square MM] [--verbose]
//                      [--residuals IMAGE.png]
// FOLDER is a reconstructed work folder (reconstruction/output/3DPointCloud.xyzrgb,
// the white photo reconstruction/dataSet/1.png and the camera calibration in
// reconstruction/input/). Defaults: 9x7 inner corners, 75 mm squares.
// --residuals writes each board pixel's distance from the plane, 128 + 50 per mm.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "fixtures/board_measurement.h"

using namespace slscan;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "Usage: board_measure FOLDER [--corners CxR] [--square MM] [--verbose] "
                 "[--residuals IMAGE.png]\n";
    return 2;
  }
  const std::string folder = argv[1];
  PrintedChessboard board;
  bool verbose = false;
  std::string residualImage;
  for (int i = 2; i < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--verbose") {
      verbose = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) break;
    if (option == "--residuals") {
      residualImage = argv[i + 1];
    } else if (option == "--corners") {
      std::sscanf(argv[i + 1], "%dx%d", &board.corners.width, &board.corners.height);
    } else if (option == "--square") {
      board.squareMm = std::atof(argv[i + 1]);
    }
  }
  BoardMeasurement m;
  const std::string problem = measureBoard(folder, board, &m);
  if (!problem.empty()) {
    std::cerr << "board_measure: " << problem << "\n";
    return 1;
  }
  if (!residualImage.empty()) cv::imwrite(residualImage, m.residuals);
  if (verbose) {
    for (const CornerPair& p : m.pairs) {
      std::printf("pair %d-%d: %+.3f mm\n", p.first, p.second, p.errorMm);
    }
  }
  std::printf("hull_pixels: %.0f\n", m.hullPixels);
  std::printf("board_points: %zu\n", m.boardPoints);
  std::printf("flatness_rms_mm: %.3f\n", m.flatnessRmsMm);
  std::printf("inlier_percent: %.1f\n", m.inlierPercent);
  std::printf("corner_pairs: %zu\n", m.pairs.size());
  std::printf("spacing_mean_error_mm: %.3f\n", m.spacingMeanErrorMm);
  std::printf("spacing_rms_error_mm: %.3f\n", m.spacingRmsErrorMm);
  return 0;
}
