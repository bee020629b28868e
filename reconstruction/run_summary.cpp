/*
 * Turns the counts of a run into one line of text ending in a newline; an empty method leaves out
 * the closing method words.
 */
#include "reconstruction/run_summary.h"

std::string formatRunSummary(const RunSummary& summary) {
  return "Summary: " + std::to_string(summary.numOfCameraPixels) + " camera pixels, " +
         std::to_string(summary.numOfLit) + " lit, " + std::to_string(summary.numOfDecoded) +
         " decoded, " + std::to_string(summary.numOfPointsWritten) + " points written to " +
         summary.outputFolder +
         (summary.method.empty() ? "" : " by the " + summary.method + " method") + "\n";
}
