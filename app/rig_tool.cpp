// slscan-rig: makes work folders of virtual scans and measures point clouds
// against their scene.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/help_option.h"
#include "app/number_text.h"
#include "patterns/gray_codes.h"
#include "platform/image_file.h"
#include "platform/last_resort.h"
#include "platform/worker_threads.h"
#include "simulation/calibration_board.h"
#include "simulation/calibration_comparison.h"
#include "simulation/calibration_set.h"
#include "simulation/capture_faults.h"
#include "simulation/evaluation.h"
#include "simulation/ground_truth.h"
#include "simulation/model_evaluation.h"
#include "simulation/view_set.h"
#include "simulation/virtual_rig.h"
#include "simulation/work_folder.h"

namespace slscan {

namespace {

// Kept apart from kFailureStatus: 2 means that the command line was wrong, 1 that a valid command
// could not be carried out.
constexpr int kUsageStatus = 2;
constexpr int kFailureStatus = 1;

// One text for all commands, printed by help and after every usage error. Ranges and defaults are
// written out by hand, so they have to follow the parsers and the initial values in RigOptions.
const char* const kUsage =
    "Usage:\n"
    "  slscan-rig make DIR [--preset oblique|horizontal] [--camera WxH] [--projector WxH]\n"
    "                      [--noise SIGMA] [--seed N] [--lens shared|own] [--blur SIGMA]\n"
    "                      [--calibration SET] [--stale K] [--drift GRAY] [--saturate]\n"
    "      Renders a virtual scan into the work folder DIR (made when missing): zebConfig.xml,\n"
    "      the calibration in reconstruction/input/, the photos in reconstruction/dataSet/,\n"
    "      the other folders of a work folder, and the ground truth in truth/.\n"
    "      --lens own gives camera and projector each their own distortion (k1 k2 p1 p2 k3)\n"
    "      and writes the projector's to reconstruction/input/proj_distortion.txt; shared\n"
    "      gives the projector the camera's (k3 = 0). --blur defocuses the projector by a\n"
    "      Gaussian of SIGMA projector pixels.\n"
    "      --calibration SET scans with the rig of the calibration set SET (made by calib:\n"
    "      its devices, lenses, pose, sizes, noise and blur, from SET/truth/rig.yml) and puts\n"
    "      the calibration made from it (SET/reconstruction/input/, where slscan-calibrate\n"
    "      writes) in DIR/reconstruction/input/ instead of the rig's truth; --preset,\n"
    "      --camera, --projector and --lens then come from the set.\n"
    "      Faults of a real capture, to try the scan check: --stale K (photo K shows the\n"
    "      pattern of photo K - 1: a stale camera frame), --drift GRAY (the photos grow\n"
    "      brighter by up to GRAY gray levels over the scan), --saturate (every photo\n"
    "      exposed 2.5 times too long).\n"
    "      Defaults: --preset oblique --camera 1600x1200 --projector 1024x768 --noise 1 --seed 1\n"
    "                --lens shared --blur 0 (calib's default lens is own: use --calibration)\n"
    "  slscan-rig calib DIR [--poses N] [--seed N] [--preset oblique|horizontal] [--camera WxH]\n"
    "                       [--projector WxH] [--noise SIGMA] [--blur SIGMA] [--lens own|shared]\n"
    "                       [--pairs] [--cal FILE] [--max-tilt DEG] [--photos-only]\n"
    "      Renders calibration captures into DIR (made when missing): an 800 x 600 mm board\n"
    "      with a printed chessboard of 9 x 7 inner corners, 25 mm squares, and blank white\n"
    "      board to its right, at N seeded poses. Pose K: a Gray code scan in DIR/pose_KK/\n"
    "      (1.png ...) and DIR/scan/camCalib/K.png (projector white) at the same pose, and\n"
    "      DIR/scan/projCalib/K.png (projector showing DIR/scan/cal.png, the rig's chessboard in\n"
    "      the right half of the projector, landing on the blank board) at a pose of its own.\n"
    "      --pairs: cal.png fills the projector image, the printed chessboard sits in the\n"
    "      middle of the board, and camCalib/K.png and projCalib/K.png share pose K.\n"
    "      --cal FILE projects that image instead (8-bit, the projector's size; may be\n"
    "      DIR/scan/cal.png itself). zebConfig.xml goes into DIR, the true calibration and\n"
    "      the board's poses into DIR/truth/. --max-tilt limits the board's tilt (0: every\n"
    "      pose faces the camera, a set too weak to calibrate well). --photos-only renders\n"
    "      scan/camCalib and scan/projCalib alone (the same photos), no pose_KK scans: all\n"
    "      that slscan-calibrate photos reads, in a fraction of the time.\n"
    "      Defaults: --poses 12 --seed 1 --preset oblique --camera 1600x1200 --projector\n"
    "                1024x768 --noise 1 --blur 0 --lens own --max-tilt 35\n"
    "  slscan-rig views DIR [--views N] [--step DEG] [--wobble DEG] [--object NAME] [--seed N]\n"
    "                       [--preset oblique|horizontal] [--camera WxH] [--projector WxH]\n"
    "                       [--noise SIGMA] [--blur SIGMA] [--lens own|shared]\n"
    "      Renders scans of one object from all sides into DIR (made when missing): the\n"
    "      object (blocks: a box with a sphere and a cylinder, 180 x 85 x 128 mm; tower; box,\n"
    "      symmetric in shape) stands alone on a turntable below the view that turns by\n"
    "      --step degrees between views; --wobble places each view by hand instead: tilted\n"
    "      by up to DEG degrees, shifted by up to DEG mm, turned by up to DEG / 2 off its\n"
    "      step. Each view is a work folder DIR/view_NN as make writes it; DIR/truth/ holds\n"
    "      poses.txt (each view's pose into the first view's camera frame), rig.yml (the\n"
    "      object in that frame) and object.txt.\n"
    "      Defaults: --views 12 --step 30 --wobble 0 --object blocks --seed 1 --preset\n"
    "                oblique --camera 1600x1200 --projector 1024x768 --noise 1 --blur 0\n"
    "                --lens own\n"
    "  slscan-rig compare DIR [INPUT_DIR]\n"
    "      Compares the calibration files in INPUT_DIR (default DIR/reconstruction/input/)\n"
    "      with the truth of the calibration set or work folder DIR: errors (estimate - truth)\n"
    "      of the camera's and the projector's fx, fy (px and %), cx, cy (px), the rotation\n"
    "      (deg) and translation (mm and % of the baseline) of the projector, and the median\n"
    "      and 95th percentile of the 3D error (mm) of the default scene's points seen by\n"
    "      both devices, triangulated from their exact pixels with the estimate.\n"
    "  slscan-rig evaluate DIR [CLOUD]\n"
    "      Measures a point cloud (text, \"x y z [r g b]\" per line, camera frame, mm) against\n"
    "      the scene of the work folder DIR. CLOUD defaults to\n"
    "      DIR/reconstruction/output/3DPointCloud.xyzrgb.\n"
    "      Prints points, lit_pixels, completeness_percent, median_mm, rms_mm, p95_mm,\n"
    "      beyond_1mm_percent, beyond_5mm_percent.\n"
    "  slscan-rig evaluate-model DIR [MODEL_DIR]\n"
    "      Measures a model made from the views of the set DIR (MODEL_DIR, default model/,\n"
    "      holding poses.txt, model_open.ply and model.ply) against DIR/truth/, in the\n"
    "      frame of the first of the set's views in poses.txt: each view's pose error\n"
    "      (rotation, deg; translation at the object's centre, mm), the distance from\n"
    "      model_open.ply to the object (median, p95, max, mm), the share of the object's\n"
    "      surface seen by some view within 0.1 mm and 0.5 mm of model_open.ply, and the\n"
    "      boundary and non-manifold edges of model.ply.\n"
    "  slscan-rig --help (or -h, also after a command)\n"
    "      Prints this text.\n";

// Goes to standard error, while the failures of a running command go to standard output. It
// returns the status so that callers can report and leave in one statement.
int usageError(const std::string& problem) {
  std::cerr << "slscan-rig: " << problem << "\n\n" << kUsage;
  return kUsageStatus;
}

// A single dash does not count, so "-h" is no option here; run() has answered it before any
// command sees its arguments.
bool isOption(const std::string& arg) { return arg.rfind("--", 0) == 0; }

// A folder and at most one more, neither of them an option.
bool oneOrTwoFolders(const std::vector<std::string>& args) {
  // The size tests come first and guard both index accesses.
  return !args.empty() && args.size() <= 2 && !isOption(args[0]) &&
         (args.size() == 1 || !isOption(args[1]));
}

bool parseSize(const std::string& text, cv::Size* size) {
  int width = 0, height = 0;
  char separator = 0, rest = 0;
  // The fourth conversion is there to fail: "1600x1200" fills three fields, while "1600x1200px"
  // fills four and is refused. %d accepts a sign, so negative sizes are caught by the range test.
  // %c does not skip blanks, so in "1600 x1200" the separator is a blank and the text is refused.
  if (std::sscanf(text.c_str(), "%d%c%d%c", &width, &separator, &height, &rest) != 3 ||
      separator != 'x' || width < 1 || height < 1 || width > 20000 || height > 20000) {
    return false;
  }
  *size = {width, height};
  return true;
}

// The options make and calib share, and calib's own.
struct RigOptions {
  // The initial values are the defaults of make. calib and views set the lens to own before they
  // parse, so that a --lens on the command line still has the last word.
  std::string preset = "oblique";
  cv::Size cameraSize{1600, 1200}, projectorSize{1024, 768};
  double noise = 1.0, blur = 0;
  std::string lens = "shared";
  std::uint64_t seed = 1;
  int poses = 12;
  double maxTilt = 35;
  bool pairs = false, photosOnly = false;
  std::string calFile;
  // make's own.
  std::string calibrationSet;
  slscan::CaptureFaults faults;
  // Names only, in the order typed. It lets the code tell a typed value from a default that
  // happens to be equal, which --calibration depends on.
  std::vector<std::string> given;  // the options on the command line
  bool wasGiven(const std::string& option) const {
    return std::find(given.begin(), given.end(), option) != given.end();
  }
};

// An option with a value that make and calib share: false when it is none of
// them, else true with *problem set when the value is wrong.
bool sharedValueOption(const std::string& option, const std::string& value, RigOptions* o,
                       std::string* problem) {
  // Values are stored as they are parsed, partly before their range is tested. This is harmless
  // because parseRigOptions stops at the first problem and its callers then drop the options.
  if (option == "--preset") {
    if (!isRigPreset(value))
      *problem = "unknown preset \"" + value + "\"; use oblique or horizontal.";
    else
      o->preset = value;
  } else if (option == "--camera" || option == "--projector") {
    // Both size options share this branch, and the name selects which member receives the result.
    if (!parseSize(value, option == "--camera" ? &o->cameraSize : &o->projectorSize)) {
      *problem = "the size \"" + value + "\" of " + option +
                 " is not WIDTHxHEIGHT with both from 1 to 20000.";
    }
  } else if (option == "--noise") {
    if (!parseReal(value, o->noise) || o->noise < 0) {
      *problem = "the noise \"" + value + "\" is not a number of 0 or more.";
    }
  } else if (option == "--seed") {
    if (!parseWhole(value, o->seed)) {
      *problem = "the seed \"" + value + "\" is not a whole number of 0 or more.";
    }
  } else if (option == "--lens") {
    if (!isLensChoice(value))
      *problem = "unknown lens choice \"" + value + "\"; use shared or own.";
    else
      o->lens = value;
  } else if (option == "--blur") {
    if (!parseReal(value, o->blur) || o->blur < 0 || o->blur > 100) {
      *problem = "the blur \"" + value + "\" is not a number from 0 to 100.";
    }
  } else {
    // False says that the name is not known here, never that the value is bad. The caller then
    // tries the parser of the command's own options.
    return false;
  }
  return true;
}

// calib's own options with a value; the same contract.
bool calibValueOption(const std::string& option, const std::string& value, RigOptions* o,
                      std::string* problem) {
  if (option == "--poses") {
    std::uint64_t poses = 0;
    // Two digits are the limit, which matches folder names of the form pose_KK.
    if (!parseWhole(value, poses) || poses < 1 || poses > 99) {
      *problem = "the number of poses \"" + value + "\" is not a whole number from 1 to 99.";
    }
    // Also runs for a refused number. The result is not used then, since the problem is already
    // set.
    o->poses = static_cast<int>(poses);
  } else if (option == "--max-tilt") {
    if (!parseReal(value, o->maxTilt) || o->maxTilt < 0 || o->maxTilt > 35) {
      *problem = "the tilt \"" + value + "\" is not a number of degrees from 0 to 35.";
    }
  } else if (option == "--cal") {
    // Only the name is kept; calib reads the image once it knows the projector size.
    o->calFile = value;
  } else {
    return false;
  }
  return true;
}

// make's own options with a value; the same contract.
bool makeValueOption(const std::string& option, const std::string& value, RigOptions* o,
                     std::string* problem) {
  if (option == "--calibration") {
    o->calibrationSet = value;
  } else if (option == "--stale") {
    std::uint64_t photo = 0;
    // Photo K repeats the pattern of photo K - 1, so the first photo has nothing to repeat and 2
    // is the lowest. The upper limit is only a rough one: the real number of photos depends on the
    // projector size and is checked in make.
    if (!parseWhole(value, photo) || photo < 2 || photo > 1000) {
      *problem = "the stale photo \"" + value + "\" is not a photo number from 2 on.";
    }
    o->faults.stalePhoto = static_cast<int>(photo);
  } else if (option == "--drift") {
    // The limit applies to the absolute value, so a negative drift is accepted.
    if (!parseReal(value, o->faults.driftGray) || std::abs(o->faults.driftGray) > 255) {
      *problem = "the drift \"" + value + "\" is not a number of gray levels from -255 to 255.";
    }
  } else {
    return false;
  }
  return true;
}

// Reads the options after DIR; calib allows its own. Returns an empty text,
// or the usage problem.
std::string parseRigOptions(const std::vector<std::string>& args, bool calib, RigOptions* o) {
  // Starts at 1 because args[0] is DIR, and moves by two for an option and its value.
  for (std::size_t i = 1; i < args.size(); i += 2) {
    const std::string& option = args[i];
    o->given.push_back(option);
    // Finds the member that a flag switches on, or null when the word is not a flag of this
    // command. A flag of the other command also gives null and is then treated like any option
    // with a value.
    bool* flag = calib && option == "--pairs"         ? &o->pairs
                 : calib && option == "--photos-only" ? &o->photosOnly
                 : !calib && option == "--saturate"   ? &o->faults.saturate
                                                      : nullptr;
    if (flag != nullptr) {
      *flag = true;
      // A flag takes one word and not two: going back one before the loop adds two moves on by
      // one. As i is at least 1 here, the unsigned value cannot wrap.
      --i;
      continue;
    }
    // Comes before the name is looked up, so an unknown option at the very end is reported as
    // lacking a value.
    if (i + 1 >= args.size()) return "the option " + option + " needs a value.";
    const std::string& value = args[i + 1];
    std::string problem;
    // The second parser runs only when the first does not know the name. Which one it is decides
    // the options of calib and make that are refused as unknown.
    const bool known = sharedValueOption(option, value, o, &problem) ||
                       (calib ? calibValueOption(option, value, o, &problem)
                              : makeValueOption(option, value, o, &problem));
    if (!known) return "unknown option \"" + option + "\".";
    if (!problem.empty()) return problem;
  }
  // Tested after the loop on the final size, so the default goes through the same check as a typed
  // one.
  const std::string sizeProblem =
      GrayCodes::sizeProblem(o->projectorSize.width, o->projectorSize.height);
  if (!sizeProblem.empty()) return "the projector size: " + sizeProblem;
  if (!o->calibrationSet.empty()) {
    // These four describe the devices, which the set has already fixed. --noise, --blur and --seed
    // stay allowed, and rigOfCalibrationSet applies them on top of the set.
    for (const char* fixed : {"--preset", "--camera", "--projector", "--lens"}) {
      if (o->wasGiven(fixed)) {
        return std::string(fixed) + " comes from the calibration set with --calibration.";
      }
    }
  }
  return "";
}

// Builds the rig from the options alone. For make with --calibration it is only a starting point
// that the rig of the set replaces.
VirtualRig rigOf(const RigOptions& options) {
  VirtualRig rig = makeRig(options.preset, options.cameraSize, options.projectorSize);
  // Changes the rig that makeRig has built, so it has to follow it. With shared, the lenses stay
  // as makeRig made them.
  if (options.lens == "own") giveOwnLenses(&rig);
  rig.noiseSigma = options.noise;
  rig.blurSigma = options.blur;
  rig.seed = options.seed;
  return rig;
}

// "WxH".
// A size as its option is written: "1600x1200".
std::string sizeOptionText(cv::Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// ", camera WxH, projector WxH, into folder".
std::string sizesAndFolder(const VirtualRig& rig, const std::string& folder) {
  // The sizes are read from the rig and not from the options: with --calibration the options still
  // hold defaults that were not used.
  return ", camera " + sizeOptionText({rig.camera.width, rig.camera.height}) + ", projector " +
         sizeOptionText({rig.projector.width, rig.projector.height}) + ", into " + folder;
}

// Shared by the commands that write. Returning the failure status lets each of them end with one
// statement.
int writeFailure(const std::string& what, const std::string& error) {
  std::cout << "Error: " << what << " could not be written: " << error
            << "\nCheck that the folder can be written and try again." << std::endl;
  return kFailureStatus;
}

// The steady clock is not moved when the system time is set, so a long rendering cannot show a
// negative or jumping duration.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "Error: SET holds no rig truth (...). <what to do>".
int noRigTruth(const std::string& folder, const std::string& rigPath, const std::string& error,
               const std::string& advice) {
  std::cout << "Error: " << folder << " holds no rig truth (" << rigPath << ": " << error << "). "
            << advice << std::endl;
  return kFailureStatus;
}

// The command that calibrates the set in folder with the scans of its board.
// From the scans, or from the photos of a set that holds only those.
std::string calibrateCommand(const std::string& folder, bool photosOnly = false,
                             bool pairs = false) {
  // The board differs between sets with and without --pairs, so the flag has to be that of the set
  // the command is meant for.
  const PrintedBoard board = calibrationBoard(pairs);
  char square[32];
  // %g drops needless zeros, so a side of 25 is written "25" and not "25.000000".
  std::snprintf(square, sizeof square, "%g", board.square);
  // --board wants inner corners, one fewer than the squares each way: 10 x 8 squares give "--board
  // 9x7". pose_* is left for the shell to expand, which works because the command changes into the
  // set's folder first.
  return "cd " + folder + " && slscan-calibrate " + (photosOnly ? "photos" : "scans") +
         " --board " + std::to_string(board.squares.width - 1) + "x" +
         std::to_string(board.squares.height - 1) + " --square " + square +
         (photosOnly ? (pairs ? " --pairs" : "") : " pose_*");
}

// make --calibration SET: the rig of the set, and the folder of the
// calibration made from it, checked before anything is rendered.
int rigOfCalibrationSet(const RigOptions& options, VirtualRig* rig, std::string* calibration) {
  const std::string& set = options.calibrationSet;
  const std::string rigPath = set + "/" + kRigFile;
  // Fills *rig with the true devices of the set, in place of the rig that make built from its
  // options.
  std::string error = readRig(rigPath, rig);
  if (!error.empty()) {
    return noRigTruth(set, rigPath, error,
                      "Give the folder of a calibration set made with slscan-rig calib.");
  }
  *calibration = set + "/reconstruction/input";
  // The calibration is read into a copy that is then thrown away. The read only proves that the
  // files can be used before a long rendering starts; *rig has to keep the truth, because the
  // photos are rendered from it.
  VirtualRig estimate = *rig;
  error = readCalibrationFiles(*calibration, &estimate);
  if (!error.empty()) {
    std::cout << "Error: the calibration of the set cannot be read: " << error
              << ". Calibrate it first: " << calibrateCommand(set) << std::endl;
    return kFailureStatus;
  }
  // The set's own noise and blur stay unless the option was typed. Without this test, the defaults
  // 1 and 0 would replace them on every run.
  if (options.wasGiven("--noise")) rig->noiseSigma = options.noise;
  if (options.wasGiven("--blur")) rig->blurSigma = options.blur;
  // Unlike noise and blur, the seed comes from the options even when it was not typed, so the
  // default is 1 and not the seed of the set.
  rig->seed = options.seed;
  return 0;
}

// One line on the faults put into the photos; empty without.
std::string faultsText(const slscan::CaptureFaults& faults) {
  // Each fault adds a part that starts with "; ". The last line cuts the first semicolon, so ";
  // photo 5 shows the pattern of photo 4" becomes "Faults in the photos: photo 5 shows the pattern
  // of photo 4".
  std::string text;
  // Photo numbers start at 2 when given, so a value above zero means that the fault was asked for.
  if (faults.stalePhoto > 0) {
    text += "; photo " + std::to_string(faults.stalePhoto) + " shows the pattern of photo " +
            std::to_string(faults.stalePhoto - 1);
  }
  if (faults.driftGray != 0) {
    char drift[64];
    std::snprintf(drift, sizeof drift, "; brighter by up to %g gray levels", faults.driftGray);
    text += drift;
  }
  if (faults.saturate) text += "; exposed 2.5 times too long";
  return text.empty() ? "" : "Faults in the photos:" + text.substr(1) + "\n";
}

// Checks the arguments, the calibration set and the photo number before the folder is touched, so
// that a mistake costs no rendering time and leaves no files.
int make(const std::vector<std::string>& args) {
  // The emptiness test has to come first, as args[0] does not exist without arguments.
  if (args.empty() || isOption(args[0])) return usageError("make needs a folder DIR.");
  const std::string folder = args[0];
  RigOptions options;
  const std::string problem = parseRigOptions(args, false, &options);
  if (!problem.empty()) return usageError(problem);

  VirtualRig rig = rigOf(options);
  std::string calibration;
  if (!options.calibrationSet.empty()) {
    // Replaces the rig and sets the path of the calibration to copy. The path stays empty without
    // --calibration, and the code below uses that to tell the two cases apart.
    const int status = rigOfCalibrationSet(options, &rig, &calibration);
    if (status != 0) return status;
  }
  // Counted from the rig and not from the options, because the projector size may have come from
  // the set.
  const int photos = GrayCodes(rig.projector.width, rig.projector.height).numberOfImgs;
  // Photos are numbered from 1, so the count is also the number of the last one and is itself
  // allowed.
  if (options.faults.stalePhoto > photos) {
    return usageError("the stale photo " + std::to_string(options.faults.stalePhoto) +
                      " is beyond the last photo, " + std::to_string(photos) + ".");
  }
  // The text is flushed at the end so that it shows before the rendering starts.
  std::cout << "Rendering the " << rig.preset << " rig"
            << (calibration.empty()
                    ? ""
                    : " of the calibration set " + options.calibrationSet + std::string(" (") +
                          (hasOwnProjectorLens(rig) ? "own" : "shared") + " lens)")
            << sizesAndFolder(rig, folder) << "\n"
            << faultsText(options.faults) << std::flush;
  const auto start = std::chrono::steady_clock::now();
  std::string error = makeWorkFolder(
      folder, rig,
      [](int photo, int done, int total) {
        std::cout << "Photo " << photo << ".png written (" << done << " of " << total << ")"
                  << std::endl;
      },
      options.faults);
  // Has to follow makeWorkFolder, which puts the rig's true calibration in the same folder. The
  // copy takes its place, and the other way round the truth would end up there instead.
  if (error.empty() && !calibration.empty()) {
    error = copyCalibrationFiles(calibration, folder + "/reconstruction/input");
    if (error.empty()) {
      std::cout << "The calibration of " << calibration << " (not the rig's truth) is in " << folder
                << "/reconstruction/input/." << std::endl;
    }
  }
  // Catches a failed rendering as well as a failed copy: the copy is tried only when the rendering
  // left error empty.
  if (!error.empty()) return writeFailure("the work folder", error);
  std::printf("Work folder ready in %.1f s: %s\n", secondsSince(start), folder.c_str());
  return 0;
}

// Works in three steps: it reads and checks the options, plans the poses, and then renders them.
// Only the last step is given the output folder.
int calib(const std::vector<std::string>& args) {
  if (args.empty() || isOption(args[0])) return usageError("calib needs a folder DIR.");
  const std::string folder = args[0];
  RigOptions options;
  // Set before parsing, so it acts as a default that --lens can still override.
  options.lens = "own";
  const std::string problem = parseRigOptions(args, true, &options);
  if (!problem.empty()) return usageError(problem);

  CalibrationSetOptions set;
  set.poses = options.poses;
  set.maxTiltDeg = options.maxTilt;
  set.seed = options.seed;
  set.pairs = options.pairs;
  set.photosOnly = options.photosOnly;
  if (!options.calFile.empty()) {
    set.calImage = readColorImage(options.calFile);
    // The comparison needs the final projector size, so the image is read after all options are
    // known, wherever --cal stood on the line. An unreadable image is empty and is caught by the
    // first test.
    if (set.calImage.empty() || set.calImage.size() != options.projectorSize) {
      std::cout << "Error: the projector image " << options.calFile
                << (set.calImage.empty() ? " cannot be read as an image"
                                         : " is not of the projector's size " +
                                               sizeOptionText(options.projectorSize))
                << ". Give an 8-bit image of the projector's size, or leave out --cal."
                << std::endl;
      return kFailureStatus;
    }
  }
  const VirtualRig rig = rigOf(options);
  CalibrationSetPlan plan;
  // The plan is made without the folder's name, so a set that cannot be made is refused before
  // anything is written there.
  const std::string planError = planCalibrationSet(rig, set, &plan);
  if (!planError.empty()) {
    std::cout << "Error: the calibration set cannot be made: " << planError
              << ". The default sizes work; with --cal, give a chessboard image that leaves"
                 " room beside the printed board (or use --pairs)."
              << std::endl;
    return kFailureStatus;
  }
  std::cout << "Rendering " << set.poses << " calibration poses of the " << options.preset
            << " rig ("
            << (set.pairs ? "pairs, projected board over the whole projector"
                          : "projected board beside the printed one")
            << (set.photosOnly ? ", photos only" : "") << ")" << sizesAndFolder(rig, folder)
            << std::endl;
  const auto start = std::chrono::steady_clock::now();
  const std::string error = writeCalibrationSet(
      folder, rig, set, plan, [](int pose, int total, const PrintedBoard& board) {
        // The chessboard starts at chessOrigin, and half its extent leads to the middle: 10 x 8
        // squares of 25 mm give an offset of 125 mm and 100 mm. This point gives the distance
        // shown for the pose.
        const cv::Point2d middle =
            board.chessOrigin +
            cv::Point2d(board.squares.width, board.squares.height) * (board.square / 2);
        const cv::Vec3d centre = board.toCamera(middle);
        // A board that faces the camera has a front normal with z = -1, so the negated value is 1
        // and the angle 0. Rounding can push the value slightly past 1, where std::acos would
        // return NaN; the clamp prevents that.
        const double tilt = std::acos(std::clamp(-board.frontNormal()[2], -1.0, 1.0)) * 180 / CV_PI;
        std::printf("Pose %d of %d written: chessboard at %.0f mm, tilted %.1f degrees\n", pose,
                    total, centre[2], tilt);
        // Without this the lines would stay in the buffer when the output goes to a file or a
        // pipe, and progress would show late.
        std::fflush(stdout);
      });
  if (!error.empty()) return writeFailure("the calibration set", error);
  std::printf("Calibration set ready in %.1f s: %s\n", secondsSince(start), folder.c_str());
  // The flags of the set go along, so the suggested command names photos and --pairs when the set
  // was made that way.
  std::cout << "Calibrate it: " << calibrateCommand(folder, set.photosOnly, set.pairs)
            << "\nThen scan with that calibration: slscan-rig make SCAN --calibration " << folder
            << std::endl;
  return 0;
}

// Takes the options of views out of args (after DIR), leaving the rest.
std::string parseViewOptions(std::vector<std::string>* args, slscan::ViewSetOptions* o) {
  // DIR stays at index 0 of what is left, because parseRigOptions starts reading at index 1.
  std::vector<std::string> rest = {(*args)[0]};
  for (std::size_t i = 1; i < args->size(); ++i) {
    const std::string& option = (*args)[i];
    const bool ours =
        option == "--views" || option == "--step" || option == "--wobble" || option == "--object";
    // Words of other options are passed on one by one, so "--noise 2" arrives in the rest as the
    // same two words. An option of views at the very end without a value is passed on too, and
    // parseRigOptions then reports the missing value.
    if (!ours || i + 1 >= args->size()) {
      rest.push_back(option);
      continue;
    }
    const std::string& value = (*args)[++i];
    std::uint64_t count = 0;
    if (option == "--views") {
      // Two digits are the limit, which the search for leftover folders in views() relies on.
      if (!parseWhole(value, count) || count < 1 || count > 99) {
        return "the number of views \"" + value + "\" is not a whole number from 1 to 99.";
      }
      o->views = static_cast<int>(count);
    } else if (option == "--step") {
      // The sign is kept, so a negative step is valid; only its size is limited to one full turn.
      if (!parseReal(value, o->stepDeg) || std::abs(o->stepDeg) > 360) {
        return "the step \"" + value + "\" is not a number of degrees from -360 to 360.";
      }
    } else if (option == "--wobble") {
      // Zero is allowed and has a meaning of its own: views() then describes a turntable and not
      // views placed by hand.
      if (!parseReal(value, o->wobbleDeg) || o->wobbleDeg < 0 || o->wobbleDeg > 30) {
        return "the wobble \"" + value + "\" is not a number of degrees from 0 to 30.";
      }
    } else if (!slscan::isViewObject(value)) {
      return "unknown object \"" + value + "\"; use " + slscan::kViewObjectNames + ".";
    } else {
      o->object = value;
    }
  }
  *args = rest;
  // Reached only after args has been replaced by the rest. On a problem it is left as it was, and
  // the caller does not go on to parse it.
  return "";
}

// Takes its arguments by value because parseViewOptions removes the words it has used.
int views(std::vector<std::string> args) {
  if (args.empty() || isOption(args[0])) return usageError("views needs a folder DIR.");
  const std::string folder = args[0];
  slscan::ViewSetOptions set;
  // Has to run before parseRigOptions, which knows none of the options of views and would refuse
  // them as unknown.
  std::string problem = parseViewOptions(&args, &set);
  RigOptions options;
  options.lens = "own";
  if (problem.empty()) problem = parseRigOptions(args, false, &options);
  if (!problem.empty()) return usageError(problem);
  // --seed is one of the shared options, so its value is known only after the second parse and is
  // copied over to the set here.
  set.seed = options.seed;

  // Looks for folders of an earlier, larger set: after a run with 20 views, one with 12 reports
  // views 13 to 20. It stops at 99, the most that --views accepts. The folders are only mentioned
  // and not removed.
  for (int view = set.views + 1; view <= 99; ++view) {
    const std::string old = folder + "/" + slscan::viewFolderName(view);
    if (access(old.c_str(), F_OK) == 0) {
      std::cout << "Note: " << old << " is left from an earlier set and is not part of this one."
                << std::endl;
    }
  }
  char what[200];
  // The wobble alone decides the wording. In both cases the step is the angle between one view and
  // the next.
  if (set.wobbleDeg > 0) {
    std::snprintf(what, sizeof what,
                  "Rendering %d views of the %s, placed by hand %g degrees apart (wobble %g "
                  "degrees)",
                  set.views, set.object.c_str(), set.stepDeg, set.wobbleDeg);
  } else {
    std::snprintf(what, sizeof what, "Rendering %d views of the %s, turned by %g degrees",
                  set.views, set.object.c_str(), set.stepDeg);
  }
  const VirtualRig rig = rigOf(options);
  std::cout << what << sizesAndFolder(rig, folder) << std::endl;
  const auto start = std::chrono::steady_clock::now();
  // start is captured by reference, so the time in each line counts from the beginning of the
  // whole set and not from the view before.
  const std::string error = slscan::writeViewSet(folder, rig, set, [&](int view, int total) {
    std::printf("View %d of %d written: %s (%.1f s)\n", view, total,
                slscan::viewFolderName(view).c_str(), secondsSince(start));
    std::fflush(stdout);
  });
  if (!error.empty()) return writeFailure("the views", error);
  std::printf("Views ready in %.1f s: %s\n", secondsSince(start), folder.c_str());
  return 0;
}

// Reads the truth first and the calibration second, so a folder without rig truth is reported
// before the calibration files are looked at.
int compare(const std::vector<std::string>& args) {
  if (!oneOrTwoFolders(args)) {
    return usageError("compare needs a folder DIR and at most one INPUT_DIR.");
  }
  const std::string folder = args[0];
  // A given INPUT_DIR is taken as it stands and is not looked up below DIR.
  const std::string input = args.size() == 2 ? args[1] : folder + "/reconstruction/input";
  VirtualRig truth;
  const std::string rigPath = folder + "/" + kRigFile;
  std::string error = readRig(rigPath, &truth);
  if (!error.empty()) {
    return noRigTruth(folder, rigPath, error,
                      "Make a calibration set with: slscan-rig calib " + folder);
  }
  // The estimate starts as a copy of the truth, so anything the calibration files do not set is
  // equal in both and adds no error to the comparison.
  VirtualRig estimate = truth;
  error = readCalibrationFiles(input, &estimate);
  if (!error.empty()) {
    std::cout << "Error: the calibration cannot be read: " << error
              << ". Calibrate first, or name the folder of the calibration files." << std::endl;
    return kFailureStatus;
  }
  // About 30 000 samples whatever the camera size.
  const int gridStep = std::max(1, truth.camera.width / 200);
  std::cout << "truth: " << rigPath << "\ncalibration: " << input << "\n"
            << formatComparison(compareCalibration(truth, estimate, gridStep));
  return 0;
}

int evaluate(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) {
    return usageError("evaluate needs a folder DIR and at most one CLOUD.");
  }
  const std::string folder = args[0];
  // A given CLOUD is used as it stands, while the default lies inside DIR.
  const std::string cloudPath = args.size() == 2 ? args[1] : folder + "/" + kCloudFile;
  VirtualRig rig;
  GroundTruth truth;
  const std::string rigPath = folder + "/" + kRigFile;
  const std::string truthPath = folder + "/" + kGroundTruthFile;
  std::string error = readRig(rigPath, &rig);
  // The path is put in front because the final message covers both truth files and has to show
  // which one failed.
  if (!error.empty()) error = rigPath + ": " + error;
  // The ground truth is read only after the rig was read, so the first failure is the one
  // reported.
  if (error.empty()) {
    error = readGroundTruth(truthPath, &truth);
    if (!error.empty()) error = truthPath + ": " + error;
  }
  if (!error.empty()) {
    std::cout << "Error: " << folder << " is not a work folder made by slscan-rig make (" << error
              << "). Make one with: slscan-rig make " << folder << std::endl;
    return kFailureStatus;
  }
  std::vector<cv::Vec3d> points;
  error = readCloudFile(cloudPath, &points);
  if (!error.empty()) {
    std::cout << "Error: the point cloud cannot be read: " << error
              << ". Run the reconstruction first, or name the cloud file." << std::endl;
    return kFailureStatus;
  }
  std::cout << "cloud: " << cloudPath << "\n"
            << formatEvaluation(evaluateCloud(rig.scene, points, truth.numOfLitPixels()));
  // Task 2 draws the depth of its points beside the cloud: the first thing to look at.
  const std::string depthImage = folder + "/reconstruction/output/depth.png";
  // Offered only for the folder's own cloud. A cloud named on the command line may come from
  // somewhere else, and this picture would then not belong to it.
  if (args.size() == 1 && access(depthImage.c_str(), R_OK) == 0) {
    std::cout << "depth_image: " << depthImage << "\n";
  }
  return 0;
}

int evaluateModel(const std::vector<std::string>& args) {
  if (!oneOrTwoFolders(args)) {
    return usageError("evaluate-model needs a folder DIR and at most one MODEL_DIR.");
  }
  const std::string folder = args[0];
  // Unlike the defaults of compare and evaluate, this one is relative to the working directory and
  // not to DIR.
  const std::string modelFolder = args.size() == 2 ? args[1] : "model";
  slscan::ViewSetTruth truth;
  std::string error = slscan::readViewSetTruth(folder, &truth);
  if (!error.empty()) {
    std::cout << "Error: " << folder << " is not a set made by slscan-rig views (" << error
              << "). Make one with: slscan-rig views " << folder << std::endl;
    return kFailureStatus;
  }
  std::vector<slscan::NamedPose> poses;
  slscan::PlyMesh open, closed;
  // Each step below runs only while error is still empty. The first failure therefore skips the
  // rest and is the one that gets printed, and evaluateModel is reached only with all three files
  // read.
  error = slscan::readPoseFile(modelFolder + "/poses.txt", &poses);
  if (error.empty()) error = slscan::readPlyMesh(modelFolder + "/model_open.ply", &open);
  if (error.empty()) error = slscan::readPlyMesh(modelFolder + "/model.ply", &closed);
  slscan::ModelEvaluation evaluation;
  if (error.empty()) error = slscan::evaluateModel(truth, poses, open, closed, &evaluation);
  if (!error.empty()) {
    std::cout << "Error: the model cannot be measured: " << error
              << ". Make the model of the set's views first, or name its folder." << std::endl;
    return kFailureStatus;
  }
  std::cout << "truth: " << folder << "/truth\nmodel: " << modelFolder << "\n"
            << slscan::formatModelEvaluation(evaluation);
  return 0;
}

// Sends the arguments after the command's name to that command and returns its exit status.
int run(const std::vector<std::string>& args) {
  if (args.empty()) return usageError("a command is needed.");
  // "slscan-rig views --help" is a question, not a folder named --help.
  if (std::any_of(args.begin(), args.end(), isHelpOption) || args[0] == "help") {
    std::cout << kUsage;
    return 0;
  }
  // In this list DIR comes first, which is why the commands look for it at index 0.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "make") return make(rest);
  if (args[0] == "calib") return calib(rest);
  if (args[0] == "views") return views(rest);
  if (args[0] == "compare") return compare(rest);
  if (args[0] == "evaluate") return evaluate(rest);
  if (args[0] == "evaluate-model") return evaluateModel(rest);
  // Reached when no name matched. A missing command has returned at the top, so args[0] can be
  // quoted here.
  return usageError("unknown command \"" + args[0] + "\".");
}

}  // namespace

}  // namespace slscan

// Drops the program's name from the arguments, so that run() finds the command at index 0.
int main(int argc, char** argv) {
  slscan::boundLibraryThreads();
  const std::vector<std::string> args(argv + 1, argv + argc);
  return slscan::runGuarded("slscan-rig", [&] { return slscan::run(args); });
}
