/*
 * Joins the counts of a run into one line, leaving out the method and the failure part when there
 * is nothing to tell.
 */
#include "output/run_summary.h"

namespace slscan {

std::string formatRunSummary(const RunSummary& summary, const std::string& method) {
  const int failed = summary.numOfFilesNotWritten;
  // 0 adds nothing, 1 gives "; 1 file not written" and 3 gives "; 3 files not written".
  const std::string notWritten =
      failed == 0
          ? ""
          : "; " + std::to_string(failed) + (failed == 1 ? " file" : " files") + " not written";
  return "Summary: " + std::to_string(summary.numOfCameraPixels) + " camera pixels, " +
         std::to_string(summary.numOfLit) + " lit, " + std::to_string(summary.numOfDecoded) +
         " decoded, " + std::to_string(summary.numOfPointsWritten) + " points written to " +
         summary.outputFolder + (method.empty() ? "" : " by the " + method + " method") +
         notWritten + "\n";
}

}  // namespace slscan
