// Accuracy of a reconstructed chessboard scan: how flat the board is and how
// far apart its corners are (fixtures/board_measurement.h says how).
// The usage is kUsage below.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "fixtures/board_measurement.h"

using namespace slscan;

namespace {

// main never sets the corners itself, so the 9x7 default stated here has to match the initial
// value in PrintedChessboard.
const char* const kUsage =
    "Usage: board_measure FOLDER --square MM [--corners CxR] [--verbose] [--residuals IMAGE.png]\n"
    "       board_measure --help\n"
    "  FOLDER is a reconstructed work folder: reconstruction/output/3DPointCloud.xyzrgb, the\n"
    "  white photo reconstruction/dataSet/1.png and the camera calibration in\n"
    "  reconstruction/input/.\n"
    "  --square     side of one printed square in mm (the printed board's own; no default)\n"
    "  --corners    inner corners per row x rows (default 9x7)\n"
    "  --verbose    prints every pair of neighbouring corners' spacing error\n"
    "  --residuals  writes each board pixel's distance from the plane, 128 + 50 per mm\n"
    "Prints hull_pixels, board_points, flatness_rms_mm, inlier_percent, corner_pairs,\n"
    "spacing_mean_error_mm, spacing_rms_error_mm. Exit status 0 measured, 1 not measurable,\n"
    "2 usage error.\n";

// Returns the exit status 2 promised in kUsage, so main can report and leave in one statement.
int usageError(const std::string& problem) {
  std::cerr << "board_measure: " << problem << "\n" << kUsage;
  return 2;
}

// A whole number of at least 2, digits only.
bool parseCount(const std::string& text, int& value) {
  // Four digits cap the value at 9999, and signs and spaces are refused, so std::stoi can neither
  // throw nor overflow.
  if (text.empty() || text.size() > 4 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  value = std::stoi(text);
  // value is overwritten even when the result is false: "1" stores 1 and is then refused.
  return value >= 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  // The folder has to come before the options, so "--verbose FOLDER" ends here.
  if (args.empty() || args[0].rfind("--", 0) == 0) return usageError("a FOLDER is needed.");
  const std::string folder = args[0];
  PrintedChessboard board;
  // Zero means that no side was given; the check after the loop relies on it.
  board.squareMm = 0;
  bool verbose = false;
  std::string residualImage;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--verbose") {
      verbose = true;
      continue;
    }
    if (option != "--residuals" && option != "--corners" && option != "--square") {
      return usageError("unknown option \"" + option + "\".");
    }
    // Whatever follows counts as the value, even another option: "--square --verbose" is refused
    // as a length, not as a missing value.
    if (i + 1 >= args.size()) return usageError("the option " + option + " needs a value.");
    const std::string& value = args[++i];
    if (option == "--residuals") {
      residualImage = value;
    } else if (option == "--corners") {
      // Splits at the first x: "9x7" gives 9 and 7, while "9x7x2" leaves "7x2" for the rows, which
      // parseCount refuses.
      const std::size_t x = value.find('x');
      if (x == std::string::npos || !parseCount(value.substr(0, x), board.corners.width) ||
          !parseCount(value.substr(x + 1), board.corners.height)) {
        return usageError("the corners \"" + value + "\" are not CxR, each at least 2.");
      }
    } else {
      char* end = nullptr;
      board.squareMm = std::strtod(value.c_str(), &end);
      // strtod stops at the first character it cannot use, so "25mm" leaves end on the m and is
      // refused. The negated comparison also catches NaN, which a plain <= 0 would let through,
      // and isfinite catches "inf" and overflow such as "1e999".
      if (value.empty() || *end != '\0' || !(board.squareMm > 0) ||
          !std::isfinite(board.squareMm)) {
        return usageError("the square \"" + value + "\" is not a positive length in mm.");
      }
    }
  }
  // Values from the command line are already known to be positive, so this catches only a missing
  // --square.
  if (board.squareMm <= 0)
    return usageError("--square MM is needed: the side of one printed square.");
  BoardMeasurement m;
  const std::string problem = measureBoard(folder, board, &m);
  // A failed measurement leaves standard output empty, as the figures are printed only after this
  // point.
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
  // kUsage lists these names in this order, so the two change together.
  std::printf("hull_pixels: %.0f\n", m.hullPixels);
  std::printf("board_points: %zu\n", m.boardPoints);
  std::printf("flatness_rms_mm: %.3f\n", m.flatnessRmsMm);
  std::printf("inlier_percent: %.1f\n", m.inlierPercent);
  std::printf("corner_pairs: %zu\n", m.pairs.size());
  std::printf("spacing_mean_error_mm: %.3f\n", m.spacingMeanErrorMm);
  std::printf("spacing_rms_error_mm: %.3f\n", m.spacingRmsErrorMm);
  return 0;
}
