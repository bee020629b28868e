/*
 * Turns the arguments of slscan-calibrate into one CalibrateCommandLine and prints nothing itself:
 * a mistake comes back as kUsageError with its wording in problem. parseCalibrateCommandLine looks
 * at the first argument and hands the rest to parseMethod, which serves both scans and photos, or
 * to parseTarget. The small value parsers answer with a bool, and their callers word the message.
 * parseMethod gathers a whole line in a MethodLine and checks how the options fit together only
 * after its loop, so their order does not matter.
 */
#include "app/calibrate_command_line.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "app/help_option.h"
#include "app/number_text.h"
#include "calibration/calibration_files_writer.h"

namespace slscan {

namespace {

// "COLSxROWS" with both at least 2 (a board needs two corners each way).
bool parseBoard(const std::string& text, cv::Size& size) {
  // The split is at the first x, so in "9x6x2" the rows become "6x2" and the digit test below
  // refuses them.
  const std::size_t x = text.find('x');
  // An x at either end would leave an empty part, on which std::stoi throws.
  if (x == std::string::npos || x == 0 || x + 1 == text.size()) return false;
  const std::string cols = text.substr(0, x);
  const std::string rows = text.substr(x + 1);
  for (const std::string* part : {&cols, &rows}) {
    // Four digits at most keep std::stoi inside the range of int: "9999x6" passes, "10000x6" does
    // not.
    if (part->size() > 4 || part->find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
  }
  // size is written before its range is known, so after a false return it can hold a refused board
  // such as 1 x 6.
  size = cv::Size(std::stoi(cols), std::stoi(rows));
  return size.width >= 2 && size.height >= 2;
}

// A whole number in [low, high]: digits only.
bool parseWholeIn(const std::string& text, int low, int high, int& value) {
  std::uint64_t whole = 0;
  // The length is tested on the text, not on the value: "0000500" has seven characters and is
  // refused although 500 may be in range. The largest bound used here, 100000, has six digits and
  // still fits.
  if (text.size() > 6 || !parseWhole(text, whole)) return false;
  value = static_cast<int>(whole);  // six digits fit
  return value >= low && value <= high;
}

// A plain decimal number in [low, high]: digits with at most one point, no
// sign, blank, exponent or hexadecimal (std::strtod would take " 25", "0x10"
// and "1e300").
bool parsePlainDecimal(const std::string& text, double low, double high, double& value) {
  const std::size_t point = text.find('.');
  // Only the first point is taken out. A second one stays in digits and fails the test below:
  // "1.2.3" becomes "12.3". "7." and ".5" both pass, while "." alone leaves nothing and is
  // refused.
  const std::string digits =
      point == std::string::npos ? text : text.substr(0, point) + text.substr(point + 1);
  // The limit of 20 characters counts the point too.
  if (digits.empty() || text.size() > 20 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  value = std::strtod(text.c_str(), nullptr);
  return value >= low && value <= high;
}

// Makes the result of every refusal here. The option structs in it keep their defaults, so
// whatever was parsed before the mistake is dropped.
CalibrateCommandLine usageError(const std::string& problem) {
  CalibrateCommandLine line;
  line.command = CalibrateCommandLine::Command::kUsageError;
  line.problem = problem;
  return line;
}

// Square sides a printed board can have, mm.
constexpr double kMinSquareMm = 1;
// The usage text and the message for --square spell out both limits as 1 and 1000; they have to
// change together with these constants.
constexpr double kMaxSquareMm = 1000;

// The command line of a calibration method (scans or photos): what each
// option gave. One loop reads both; what a method does not take is an
// unknown option of it.
struct MethodLine {
  bool scans = true;  // false: photos
  // Goes into the base part of both the scan and the photo options at the end of parseMethod.
  CalibrationMethodOptions common;
  bool pairs = false;  // photos only
  // Stays 0 when --window is not given. A given value is at least 3, so the two cases cannot be
  // confused.
  int windowPx = 0;    // scans only
  std::vector<std::string> folders;
  // This flag and haveSquare are set once a value has been accepted, so that a missing option is
  // noticed without judging the contents of common.
  bool haveBoard = false;
  bool haveSquare = false;
};

// One option with its value. Empty text, or the usage problem.
std::string parseMethodValue(const std::string& arg, const std::string& value, MethodLine& m) {
  // The chain relies on parseMethod to let only the five value options through: the last branch
  // stores the value of any name not tested before it as the report path. An option given twice
  // keeps its later value, so "--board 9x6 --board 7x5" means 7x5.
  if (arg == "--board") {
    if (!parseBoard(value, m.common.boardSize)) {
      return "the board \"" + value +
             "\" is not COLSxROWS inner corners, each at least 2 (e.g. 9x6).";
    }
    m.haveBoard = true;
  } else if (arg == "--square") {
    if (!parsePlainDecimal(value, kMinSquareMm, kMaxSquareMm, m.common.squareMm)) {
      return "the square \"" + value +
             "\" is not a length in mm from 1 to 1000, written as a plain decimal number (e.g. "
             "25 or 7.5).";
    }
    m.haveSquare = true;
  } else if (arg == "--window") {
    if (!parseWholeIn(value, 3, 500, m.windowPx)) {
      return "the window \"" + value + "\" is not a whole number of pixels, 3 to 500.";
    }
  } else if (value.empty()) {
    // Only --out and --report get this far. An empty report path must be refused because
    // methodLineProblem reads it as "no --report given".
    return "the option " + arg + " needs a path.";
  } else if (arg == "--out") {
    m.common.outFolder = value;
  } else {
    m.common.reportPath = value;
  }
  return "";
}

// Why the method's options do not go together, or an empty text: a missing
// option, no POSE_DIR, a pose given twice, a report in a calibration file's
// place.
std::string methodLineProblem(const MethodLine& m) {
  const char* method = m.scans ? "scans" : "photos";
  if (!m.haveBoard) return std::string(method) + " needs --board COLSxROWS.";
  if (!m.haveSquare) return std::string(method) + " needs --square MM.";
  // photos never collects a folder, since parseMethod refuses them, and so the loop below does
  // nothing for it.
  if (m.scans && m.folders.empty()) return "scans needs at least one POSE_DIR.";
  for (std::size_t i = 0; i < m.folders.size(); ++i) {
    // Each folder is compared with those before it, so the message names the earlier spelling
    // first. Twelve poses need 66 comparisons.
    for (std::size_t j = 0; j < i; ++j) {
      if (samePath(m.folders[i], m.folders[j])) {
        return "the pose folder " + m.folders[j] + " is given twice (as " + m.folders[j] + " and " +
               m.folders[i] + "); give each pose once.";
      }
    }
  }
  if (!m.common.reportPath.empty()) {
    // The calibration files depend on the output folder, which may come after --report on the
    // line. This is why the check waits until every option has been read.
    for (const std::string& file : calibrationFileList(m.common.outFolder)) {
      if (samePath(m.common.reportPath, file)) {
        return "the report \"" + m.common.reportPath + "\" would replace the calibration file " +
               file + "; give --report another file.";
      }
    }
  }
  return "";
}

// Reads the options of scans or photos in one pass. The first problem ends the parse, and nothing
// read so far reaches the caller.
CalibrateCommandLine parseMethod(bool scans, const std::vector<std::string>& args) {
  MethodLine m;
  m.scans = scans;
  const std::string method = scans ? "scans" : "photos";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Flags take no value. With scans, --pairs does not match here and goes on to be refused as an
    // unknown option.
    if (arg == "--k3" || (!scans && arg == "--pairs")) {
      (arg == "--k3" ? m.common.estimateK3 : m.pairs) = true;
      continue;
    }
    // Only a leading "--" marks an option, so "-k3" counts as a folder, and a bare "--" is an
    // unknown option rather than a separator.
    if (arg.rfind("--", 0) != 0) {
      if (!scans) {
        return usageError("photos takes no folders (\"" + arg +
                          "\"): it reads scan/camCalib/, scan/projCalib/ and scan/cal.png.");
      }
      m.folders.push_back(arg);
      continue;
    }
    // The name is judged before the value is looked for: a misspelt option at the end of the line
    // is called unknown, not short of a value.
    const bool valueOption = arg == "--board" || arg == "--square" || arg == "--out" ||
                             arg == "--report" || (scans && arg == "--window");
    if (!valueOption) return usageError("unknown option \"" + arg + "\" of " + method + ".");
    if (i + 1 >= args.size()) return usageError("the option " + arg + " needs a value.");
    // The increment uses up the next argument, whatever it looks like: in "--out --k3" the folder
    // is named --k3 and the flag is not set.
    const std::string problem = parseMethodValue(arg, args[++i], m);
    if (!problem.empty()) return usageError(problem);
  }
  const std::string problem = methodLineProblem(m);
  if (!problem.empty()) return usageError(problem);
  CalibrateCommandLine line;
  line.command =
      scans ? CalibrateCommandLine::Command::kScans : CalibrateCommandLine::Command::kPhotos;
  // The cast assigns the shared base part alone; the members that belong to one method follow
  // separately. Both option structs are filled for either command, so the reader has to go by
  // command to know which one counts.
  static_cast<CalibrationMethodOptions&>(line.scans) = m.common;
  line.scans.poseDirs = m.folders;
  line.scans.windowPx = m.windowPx;
  static_cast<CalibrationMethodOptions&>(line.photos) = m.common;
  line.photos.pairs = m.pairs;
  return line;
}

// No option is required here. Values go straight into line.target, and a refusal returns a new
// line instead of the half-filled one.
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
      // The split is at the first comma, so "10,20,30" leaves "20,30" for the second number, which
      // is not all digits. A negative place is refused for the same reason: a sign is not a digit.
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

// Ranges, such as 3 to 500 for --window, are written out here as plain text and are not taken from
// the parsers, so a changed limit has to be changed here too.
std::string calibrateUsage() {
  return "Usage:\n"
         "  slscan-calibrate scans --board COLSxROWS --square MM [--out DIR] [--k3]\n"
         "                         [--window PX] [--report FILE] POSE_DIR...\n"
         "      Calibrates the camera and the projector from Gray code scans of a printed\n"
         "      chessboard, one scan per board pose: each POSE_DIR holds the photos 1.png ...\n"
         "      N.png of one scan (or is a scan work folder with reconstruction/dataSet/).\n"
         "      Each POSE_DIR once; a pose that cannot serve is left out while 3 remain.\n"
         "      --board   inner corners of the printed board, per row x rows (e.g. 9x6)\n"
         "      --square  side of one square in mm, 1 to 1000, a plain decimal (e.g. 25 or 7.5;\n"
         "                the unit of the calibration and the clouds)\n"
         "      --out     folder of the calibration files (default reconstruction/input/)\n"
         "      --k3      estimate the radial coefficient k3 too (by default it is 0)\n"
         "      --window  half side in camera pixels of the window around each corner whose\n"
         "                decoded pixels give its projector position, 3 to 500 (default: the\n"
         "                camera width / 60, at least 8)\n"
         "      --report  the report's file (default calibration_report.txt beside the files;\n"
         "                not one of the calibration files)\n"
         "      The files and the report are written as one set, all or nothing. A calibration\n"
         "      the report calls unusable is not written; only its report is, with _unusable\n"
         "      added to its name (calibration_report_unusable.txt). Pictures of the poses go to\n"
         "      calibration/pose_K.png of the work folder of --out (./calibration/ by default,\n"
         "      otherwise DIR/calibration/).\n"
         "  slscan-calibrate photos --board COLSxROWS --square MM [--pairs] [--out DIR]\n"
         "                          [--k3] [--report FILE]\n"
         "      Calibrates the camera and the projector from task 1's calibration photos:\n"
         "      scan/camCalib/*.png (the board under white light) and scan/projCalib/*.png\n"
         "      (the projector showing scan/cal.png on the board beside the printed board).\n"
         "      --board, --square, --out, --k3, --report as for scans.\n"
         "      --pairs   photo K of scan/camCalib/ and of scan/projCalib/ show the same pose\n"
         "                (taken without moving the board); the projected board is found in\n"
         "                their difference and may lie over the printed one.\n"
         "      Pictures of the photos go to calibration/photo_K.png, as for scans.\n"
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
  // Everything below reads args[0] or starts from the second argument, so an empty list has to
  // leave first.
  if (args.empty()) return usageError("a command is needed.");
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // "slscan-calibrate photos --help" asks for this text too.
  if (std::any_of(args.begin(), args.end(), isHelpOption) || args[0] == "help") {
    // Help is looked for before anything is parsed, so it wins over mistakes elsewhere on the
    // line. The bare word help counts only in first place; later it can be the name of a pose
    // folder.
    CalibrateCommandLine line;
    line.command = CalibrateCommandLine::Command::kHelp;
    return line;
  }
  if (args[0] == "scans") return parseMethod(true, rest);
  if (args[0] == "photos") return parseMethod(false, rest);
  if (args[0] == "target") return parseTarget(rest);
  return usageError("unknown command \"" + args[0] + "\".");
}

}  // namespace slscan
