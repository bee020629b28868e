#pragma once

// What a scan check found, on the console and in scan_check.txt beside the
// outputs of the task that checked the scan.

#include <string>

#include "scan_check/scan_check.h"

namespace slscan {

inline const char* const kScanCheckFileName = "scan_check.txt";

// The lines of scan_check.txt for one scan: what was checked against what,
// the figures with their warning levels, then one "Warning: ..." line per
// finding, or "No warnings.".
std::string scanCheckReport(const ScanCheck& check);

// One line "Warning: <prefix><finding>\n" per finding; empty without findings.
std::string scanWarnings(const ScanCheck& check, const std::string& prefix = "");

// Where scan_check.txt goes in folder ("" for the working folder).
std::string scanCheckPath(const std::string& folder);

// Writes text to scanCheckPath(folder), whole or not at all. Returns an empty
// text, or why it could not be written.
std::string writeScanCheckFile(const std::string& folder, const std::string& text);

// Prints the warnings on standard output and writes the report into folder.
// A file that cannot be written is said on standard output when there were
// warnings (the console then holds them), and goes unmentioned otherwise: the
// task's own outputs report a folder that cannot be written.
void publishScanCheck(const ScanCheck& check, const std::string& folder);

}  // namespace slscan
