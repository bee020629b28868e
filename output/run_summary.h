#pragma once

// The one line printed after the export of a reconstruction, for example
// "Summary: 1920000 camera pixels, 1432110 lit, 1085123 decoded, 1085123 points
// written to reconstruction/output/", followed by "; 1 file not written" when
// an output beside the text cloud failed.

#include <cstdint>
#include <string>

namespace slscan {

struct RunSummary {
  std::int64_t numOfCameraPixels = 0;   // W * H
  std::int64_t numOfLit = 0;            // lit by the projector (shadow estimate)
  std::int64_t numOfDecoded = 0;        // lit and decoded
  std::int64_t numOfPointsWritten = 0;  // the lines of the text cloud
  std::string outputFolder;             // as the user should read it, e.g. "reconstruction/output/"
  int numOfFilesNotWritten = 0;         // PLY and images that failed
};

// The line, with its line end. A method other than the default, e.g.
// "precise", is named at its end: "... by the precise method".
std::string formatRunSummary(const RunSummary& summary, const std::string& method = "");

}  // namespace slscan
