#include "app/calibrate_command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// "COLSxROWS" with both at least 2 (a board needs two corners each way).
bool parseBoard(const std::string& text, cv::Size& size) {
  const std::size_t x = text.find('x');
  if (x == std::string::npos || x == 0 || x + 1 == text.size()) return false;
  const std::string cols = text.substr(0, x);
  const std::string rows = text.substr(x + 1);
  for (const std::string* part : {&cols, &rows}) {
    if (part->size() > 4 || part->find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
  }
  size = cv::Size(std::stoi(cols), std::stoi(rows));
  return size.width >= 2 && size.height >= 2;
}

bool parsePositive(const std::string& text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0' && errno == 0 && std::isfinite(value) && value > 0;
}

CalibrateCommandLine usageError(const std::string& problem) {
  CalibrateCommandLine line;
  line.command = CalibrateCommandLine::Command::kUsageError;
  line.problem = problem;
  return line;
}

CalibrateCommandLine parseScans(const std::vector<std::string>& args) {
  CalibrateCommandLine line;
  line.command = CalibrateCommandLine::Command::kScans;
  ScanCalibrationOptions& o = line.scans;
  bool haveBoard = false, haveSquare = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.rfind("--", 0) != 0) {
      o.poseDirs.push_back(arg);
      continue;
    }
    if (arg == "--k3") {
      o.estimateK3 = true;
      continue;
    }
    const bool takesValue = arg == "--board" || arg == "--square" || arg == "--out" ||
                            arg == "--window" || arg == "--report";
    if (!takesValue) return usageError("unknown option \"" + arg + "\" of scans.");
    if (i + 1 >= args.size()) return usageError("the option " + arg + " needs a value.");
    const std::string& value = args[++i];
    if (arg == "--board") {
      if (!parseBoard(value, o.boardSize)) {
        return usageError("the board \"" + value +
                          "\" is not COLSxROWS inner corners, each at least 2 (e.g. 9x6).");
      }
      haveBoard = true;
    } else if (arg == "--square") {
      if (!parsePositive(value, o.squareMm)) {
        return usageError("the square \"" + value + "\" is not a positive length in mm.");
      }
      haveSquare = true;
    } else if (arg == "--window") {
      double window = 0;
      if (!parsePositive(value, window) || window != std::floor(window) || window < 3 ||
          window > 500) {
        return usageError("the window \"" + value +
                          "\" is not a whole number of pixels, 3 to 500.");
      }
      o.windowPx = static_cast<int>(window);
    } else if (value.empty()) {
      return usageError("the option " + arg + " needs a path.");
    } else if (arg == "--out") {
      o.outFolder = value;
    } else {
      o.reportPath = value;
    }
  }
  if (!haveBoard) return usageError("scans needs --board COLSxROWS.");
  if (!haveSquare) return usageError("scans needs --square MM.");
  if (o.poseDirs.empty()) return usageError("scans needs at least one POSE_DIR.");
  return line;
}

}  // namespace

std::string calibrateUsage() {
  return "Usage:\n"
         "  slscan-calibrate scans --board COLSxROWS --square MM [--out DIR] [--k3]\n"
         "                         [--window PX] [--report FILE] POSE_DIR...\n"
         "      Calibrates the camera and the projector from Gray code scans of a printed\n"
         "      chessboard, one scan per board pose: each POSE_DIR holds the photos 1.png ...\n"
         "      N.png of one scan (or is a scan work folder with reconstruction/dataSet/).\n"
         "      --board   inner corners of the printed board, per row x rows (e.g. 9x6)\n"
         "      --square  side of one square in mm (the unit of the calibration and the clouds)\n"
         "      --out     folder of the calibration files (default reconstruction/input/)\n"
         "      --k3      estimate the radial coefficient k3 too (by default it is 0)\n"
         "      --window  half side in camera pixels of the window around each corner whose\n"
         "                decoded pixels give its projector position (default: the camera\n"
         "                width / 60, at least 8)\n"
         "      --report  the report's file (default calibration_report.txt beside the files)\n"
         "      Pictures of the poses go to calibration/pose_K.png in the working folder.\n"
         // The photos method adds its commands here.
         "  slscan-calibrate --help\n"
         "      Prints this text.\n"
         "Exit status: 0 calibration made, 1 no calibration could be made, 2 usage error.\n";
}

CalibrateCommandLine parseCalibrateCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) return usageError("a command is needed.");
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    CalibrateCommandLine line;
    line.command = CalibrateCommandLine::Command::kHelp;
    return line;
  }
  if (args[0] == "scans") return parseScans(rest);
  return usageError("unknown command \"" + args[0] + "\".");
}
