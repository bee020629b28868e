#include "app/calibrate_command_line.h"

#include <cmath>
#include <cstdlib>

#include "app/number_text.h"

namespace slscan {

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
  return parseReal(text, value) && value > 0;
}

CalibrateCommandLine usageError(const std::string& problem) {
  CalibrateCommandLine line;
  line.command = CalibrateCommandLine::Command::kUsageError;
  line.problem = problem;
  return line;
}

// The value options every calibration method has: --board, --square, --out
// and --report. Returns an empty text, or the usage problem.
struct MethodOptions {
  cv::Size& boardSize;
  double& squareMm;
  std::string& outFolder;
  std::string& reportPath;
  bool haveBoard = false;
  bool haveSquare = false;
};

bool isMethodValueOption(const std::string& arg) {
  return arg == "--board" || arg == "--square" || arg == "--out" || arg == "--report";
}

std::string parseMethodValue(const std::string& arg, const std::string& value, MethodOptions& o) {
  if (arg == "--board") {
    if (!parseBoard(value, o.boardSize)) {
      return "the board \"" + value +
             "\" is not COLSxROWS inner corners, each at least 2 (e.g. 9x6).";
    }
    o.haveBoard = true;
  } else if (arg == "--square") {
    if (!parsePositive(value, o.squareMm)) {
      return "the square \"" + value + "\" is not a positive length in mm.";
    }
    o.haveSquare = true;
  } else if (value.empty()) {
    return "the option " + arg + " needs a path.";
  } else if (arg == "--out") {
    o.outFolder = value;
  } else {
    o.reportPath = value;
  }
  return "";
}

// What a method misses of --board and --square, or an empty text.
std::string missingMethodOption(const char* method, const MethodOptions& o) {
  if (!o.haveBoard) return std::string(method) + " needs --board COLSxROWS.";
  if (!o.haveSquare) return std::string(method) + " needs --square MM.";
  return "";
}

CalibrateCommandLine parseScans(const std::vector<std::string>& args) {
  CalibrateCommandLine line;
  line.command = CalibrateCommandLine::Command::kScans;
  ScanCalibrationOptions& o = line.scans;
  MethodOptions method{o.boardSize, o.squareMm, o.outFolder, o.reportPath};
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
    if (!isMethodValueOption(arg) && arg != "--window") {
      return usageError("unknown option \"" + arg + "\" of scans.");
    }
    if (i + 1 >= args.size()) return usageError("the option " + arg + " needs a value.");
    const std::string& value = args[++i];
    if (arg == "--window") {
      double window = 0;
      if (!parsePositive(value, window) || window != std::floor(window) || window < 3 ||
          window > 500) {
        return usageError("the window \"" + value +
                          "\" is not a whole number of pixels, 3 to 500.");
      }
      o.windowPx = static_cast<int>(window);
      continue;
    }
    const std::string problem = parseMethodValue(arg, value, method);
    if (!problem.empty()) return usageError(problem);
  }
  const std::string missing = missingMethodOption("scans", method);
  if (!missing.empty()) return usageError(missing);
  if (o.poseDirs.empty()) return usageError("scans needs at least one POSE_DIR.");
  return line;
}

// A whole number in [low, high].
bool parseWholeIn(const std::string& text, int low, int high, int& value) {
  std::uint64_t whole = 0;
  if (text.size() > 6 || !parseWhole(text, whole)) return false;
  value = static_cast<int>(whole);  // six digits fit
  return value >= low && value <= high;
}

CalibrateCommandLine parsePhotos(const std::vector<std::string>& args) {
  CalibrateCommandLine line;
  line.command = CalibrateCommandLine::Command::kPhotos;
  PhotoCalibrationOptions& o = line.photos;
  MethodOptions method{o.boardSize, o.squareMm, o.outFolder, o.reportPath};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--k3" || arg == "--pairs") {
      (arg == "--k3" ? o.estimateK3 : o.pairs) = true;
      continue;
    }
    if (!isMethodValueOption(arg)) {
      return usageError(arg.rfind("--", 0) == 0 ? "unknown option \"" + arg + "\" of photos."
                                                : "photos takes no folders (\"" + arg +
                                                      "\"): it reads scan/camCalib/, "
                                                      "scan/projCalib/ and scan/cal.png.");
    }
    if (i + 1 >= args.size()) return usageError("the option " + arg + " needs a value.");
    const std::string problem = parseMethodValue(arg, args[++i], method);
    if (!problem.empty()) return usageError(problem);
  }
  const std::string missing = missingMethodOption("photos", method);
  if (!missing.empty()) return usageError(missing);
  return line;
}

CalibrateCommandLine parseTarget(const std::vector<std::string>& args) {
  CalibrateCommandLine line;
  line.command = CalibrateCommandLine::Command::kTarget;
  TargetImageOptions& o = line.target;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--force" || arg == "--pairs") {
      (arg == "--force" ? o.force : o.pairs) = true;
      continue;
    }
    if (arg != "--corners" && arg != "--square" && arg != "--at") {
      return usageError("unknown option \"" + arg + "\" of target.");
    }
    if (i + 1 >= args.size()) return usageError("the option " + arg + " needs a value.");
    const std::string& value = args[++i];
    if (arg == "--corners") {
      if (!parseBoard(value, o.innerCorners)) {
        return usageError("the corners \"" + value +
                          "\" are not COLSxROWS inner corners, each at least 2 (e.g. 7x12).");
      }
    } else if (arg == "--square") {
      if (!parseWholeIn(value, 4, 100000, o.squarePx)) {
        return usageError("the square \"" + value +
                          "\" is not a whole number of projector pixels, at least 4.");
      }
    } else {
      const std::size_t comma = value.find(',');
      if (comma == std::string::npos || !parseWholeIn(value.substr(0, comma), 0, 100000, o.at.x) ||
          !parseWholeIn(value.substr(comma + 1), 0, 100000, o.at.y)) {
        return usageError("the place \"" + value +
                          "\" is not X,Y: the projector pixel of the board's top-left corner.");
      }
    }
  }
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
         "  slscan-calibrate photos --board COLSxROWS --square MM [--pairs] [--out DIR]\n"
         "                          [--k3] [--report FILE]\n"
         "      Calibrates the camera and the projector from task 1's calibration photos:\n"
         "      scan/camCalib/*.png (the board under white light) and scan/projCalib/*.png\n"
         "      (the projector showing scan/cal.png on the board beside the printed board).\n"
         "      --board, --square, --out, --k3, --report as for scans.\n"
         "      --pairs   photo K of scan/camCalib/ and of scan/projCalib/ show the same pose\n"
         "                (taken without moving the board); the projected board is found in\n"
         "                their difference and may lie over the printed one.\n"
         "      Pictures of the photos go to calibration/photo_K.png in the working folder.\n"
         "  slscan-calibrate target [--corners COLSxROWS] [--square PX] [--at X,Y] [--pairs]\n"
         "                          [--force]\n"
         "      Writes scan/cal.png for the projector size of zebConfig.xml: a chessboard in\n"
         "      the right half of the image, as large as fits, to aim beside the printed board.\n"
         "      --corners inner corners per row x rows (default 7x12)\n"
         "      --square  side of a square in projector pixels (default: as large as fits)\n"
         "      --at      projector pixel of the board's top-left corner (default: centred)\n"
         "      --pairs   fill the whole image instead, for photo pairs (default corners 13x10)\n"
         "      --force   replace an existing scan/cal.png\n"
         "  slscan-calibrate --help\n"
         "      Prints this text.\n"
         "Exit status: 0 calibration made (target: cal.png written), 1 no calibration could\n"
         "be made (target: cal.png not written), 2 usage error (target: also a board that\n"
         "does not fit the projector image).\n";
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
  if (args[0] == "photos") return parsePhotos(rest);
  if (args[0] == "target") return parseTarget(rest);
  return usageError("unknown command \"" + args[0] + "\".");
}

}  // namespace slscan
