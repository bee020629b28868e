/*
 * Turns a finished ScanCheck into text and delivers it on the console and in a file. scanWarnings
 * makes the lines for the findings, scanCheckReport puts the measured figures above those same
 * lines, and publishScanCheck prints the former and writes the latter. Both texts come from the
 * one check passed in, which stays unchanged, so console and file agree on the warnings.
 */
#include "scan_check/scan_check_report.h"

#include <cstdio>
#include <iostream>

#include "platform/file_writer.h"

namespace slscan {
namespace {

// format must take exactly one double; a result longer than 63 characters is cut off.
std::string figure(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// 11 to 13 are taken out first because their last digit would mislead: 12 gives "12th", while 2
// gives "2nd" and 23 gives "23rd". A last digit of 0 finds "th" in the table, so 10 gives "10th".
std::string ordinal(int n) {
  if (n % 100 >= 11 && n % 100 <= 13) return std::to_string(n) + "th";
  const char* const suffixes[] = {"th", "st", "nd", "rd"};
  return std::to_string(n) + (n % 10 <= 3 ? suffixes[n % 10] : "th");
}

}  // namespace

std::string scanCheckReport(const ScanCheck& check) {
  std::string text = "Scan check of " + (check.folder.empty() ? "the photos" : check.folder) +
                     ": " + std::to_string(check.numOfPhotos) + " photos for a projector of " +
                     std::to_string(check.projectorSize.width) + " x " +
                     std::to_string(check.projectorSize.height) + " (zebConfig.xml)\n";
  text += "sampled: " + std::to_string(check.numOfSamples) + " pixels" +
          (check.colStep > 1 || check.rowStep > 1
               ? " (every " + ordinal(check.colStep) + " pixel of every " + ordinal(check.rowStep) +
                     " row)"
               : "") +
          ", " + figure("%.1f", check.litPercent) + " % lit (white - black at least " +
          std::to_string(kLitContrast) + " gray levels)\n";
  text += "exposure drift: " + figure("%.1f", check.driftGray) + " gray levels (warning above " +
          figure("%g", kMaxDriftGray) + ")\n";
  text += "saturated in photo 1 (white): " + figure("%.1f", check.saturatedPercent) +
          " % of the lit pixels (warning above " + figure("%g", kMaxSaturatedPercent) + " %)\n";
  text += "codes at or beyond the projector size: " + figure("%.1f", check.beyondSizePercent) +
          " % of the lit pixels (warning above " + figure("%g", kMaxBeyondSizePercent) + " %)\n";
  const std::string warnings = scanWarnings(check);
  return text + (warnings.empty() ? "No warnings.\n" : warnings);
}

std::string scanWarnings(const ScanCheck& check, const std::string& prefix) {
  std::string text;
  for (const ScanFinding& finding : check.findings) {
    text += "Warning: " + prefix + finding.text + "\n";
  }
  return text;
}

std::string scanCheckPath(const std::string& folder) {
  // Tested first, because back() below must not be called on an empty string.
  if (folder.empty()) return kScanCheckFileName;
  return folder + (folder.back() == '/' ? "" : "/") + kScanCheckFileName;
}

std::string writeScanCheckFile(const std::string& folder, const std::string& text) {
  return writeFileAtomically(scanCheckPath(folder), text);
}

void publishScanCheck(const ScanCheck& check, const std::string& folder) {
  // Printed before the write, so that the warnings are out whatever becomes of the file.
  std::cout << scanWarnings(check) << std::flush;
  const std::string error = writeScanCheckFile(folder, scanCheckReport(check));
  if (!error.empty() && !check.findings.empty()) {
    std::cout << "The scan check could not be written to " << scanCheckPath(folder) << ": " << error
              << ".\n"
              << std::flush;
  }
}

}  // namespace slscan
