// slscan-rig: makes work folders of virtual scans and measures point clouds
// against their scene.

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "patterns/gray_codes.h"
#include "simulation/evaluation.h"
#include "simulation/ground_truth.h"
#include "simulation/virtual_rig.h"
#include "simulation/work_folder.h"

namespace {

// Kept apart from kFailureStatus so that a script can tell a command line that was not understood
// (2) from a run that failed (1).
constexpr int kUsageStatus = 2;
constexpr int kFailureStatus = 1;

const char* const kUsage =
    "Usage:\n"
    "  slscan-rig make DIR [--preset oblique|horizontal] [--camera WxH] [--projector WxH]\n"
    "                      [--noise SIGMA] [--seed N] [--lens shared|own] [--blur SIGMA]\n"
    "      Renders a virtual scan into the work folder DIR (made when missing): zebConfig.xml,\n"
    "      the calibration in reconstruction/input/, the photos in reconstruction/dataSet/,\n"
    "      the other folders of a work folder, and the ground truth in truth/.\n"
    "      --lens own gives camera and projector each their own distortion (k1 k2 p1 p2 k3)\n"
    "      and writes the projector's to reconstruction/input/proj_distortion.txt; shared\n"
    "      gives the projector the camera's (k3 = 0). --blur defocuses the projector by a\n"
    "      Gaussian of SIGMA projector pixels.\n"
    "      Defaults: --preset oblique --camera 1600x1200 --projector 1024x768 --noise 1 --seed 1\n"
    "                --lens shared --blur 0\n"
    "  slscan-rig evaluate DIR [CLOUD]\n"
    "      Measures a point cloud (text, \"x y z [r g b]\" per line, camera frame, mm) against\n"
    "      the scene of the work folder DIR. CLOUD defaults to\n"
    "      DIR/reconstruction/output/3DPointCloud.xyzrgb.\n"
    "      Prints points, lit_pixels, completeness_percent, median_mm, rms_mm, p95_mm,\n"
    "      beyond_1mm_percent, beyond_5mm_percent.\n";

int usageError(const std::string& problem) {
  std::cerr << "slscan-rig: " << problem << "\n\n" << kUsage;
  return kUsageStatus;
}

// The last %c exists to catch trailing text: "1600x1200" fills three fields and passes,
// "1600x1200a" fills four and "1600x" two, and both fail. *size is written only on success, so a
// rejected text leaves the caller's default in place.
bool parseSize(const std::string& text, cv::Size* size) {
  int width = 0, height = 0;
  char separator = 0, rest = 0;
  if (std::sscanf(text.c_str(), "%d%c%d%c", &width, &separator, &height, &rest) != 3 ||
      separator != 'x' || width < 1 || height < 1 || width > 20000 || height > 20000) {
    return false;
  }
  *size = {width, height};
  return true;
}

// Accepts a text only when strtod uses all of it: "0.5mm" stops at the m and fails. The empty text
// needs its own test, because there *end is '\0' as well. *value is overwritten even when the
// result is false.
bool parseNumber(const std::string& text, double* value) {
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it, so an old value would make a good
  // number fail. "1e999" is caught this way; "inf" and "nan" parse without an error and are caught
  // by isfinite.
  errno = 0;
  *value = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0' && errno == 0 && std::isfinite(*value);
}

bool parseSeed(const std::string& text, std::uint64_t* seed) {
  // The digits are checked first because strtoull also takes leading blanks and a sign, and would
  // turn "-1" into 18446744073709551615.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  *seed = std::strtoull(text.c_str(), &end, 10);
  // ERANGE marks a number above 64 bits, such as 18446744073709551616.
  return errno == 0;
}

// Checks the whole command line before anything is rendered or written, so a usage error leaves
// the folder untouched. When an option is repeated, the last value counts.
int make(const std::vector<std::string>& args) {
  // rfind with position 0 can match only at the start, which makes it a prefix test. "make --seed
  // 3" is thus reported as lacking a folder instead of making one called "--seed".
  if (args.empty() || args[0].rfind("--", 0) == 0) return usageError("make needs a folder DIR.");
  const std::string folder = args[0];
  std::string preset = "oblique";
  cv::Size cameraSize(1600, 1200), projectorSize(1024, 768);
  double noise = 1.0, blur = 0;
  std::string lens = "shared";
  std::uint64_t seed = 1;
  // Options come in pairs: args[i] is the name and args[i + 1] its value, hence the step of 2. A
  // stray word shifts the pairs and ends as an unknown option or a missing value.
  for (std::size_t i = 1; i < args.size(); i += 2) {
    const std::string& option = args[i];
    if (i + 1 >= args.size()) return usageError("the option " + option + " needs a value.");
    const std::string& value = args[i + 1];
    if (option == "--preset") {
      if (!isRigPreset(value)) {
        return usageError("unknown preset \"" + value + "\"; use oblique or horizontal.");
      }
      preset = value;
    } else if (option == "--camera" || option == "--projector") {
      if (!parseSize(value, option == "--camera" ? &cameraSize : &projectorSize)) {
        return usageError("the size \"" + value + "\" of " + option +
                          " is not WIDTHxHEIGHT with both from 1 to 20000.");
      }
    } else if (option == "--noise") {
      if (!parseNumber(value, &noise) || noise < 0) {
        return usageError("the noise \"" + value + "\" is not a number of 0 or more.");
      }
    } else if (option == "--seed") {
      if (!parseSeed(value, &seed)) {
        return usageError("the seed \"" + value + "\" is not a whole number of 0 or more.");
      }
    } else if (option == "--lens") {
      if (!isLensChoice(value)) {
        return usageError("unknown lens choice \"" + value + "\"; use shared or own.");
      }
      lens = value;
    } else if (option == "--blur") {
      if (!parseNumber(value, &blur) || blur < 0 || blur > 100) {
        return usageError("the blur \"" + value + "\" is not a number from 0 to 100.");
      }
    } else {
      return usageError("unknown option \"" + option + "\".");
    }
  }
  // Tested after the loop so that the size that finally counts is checked, whether given or
  // default. parseSize bounds only the range; the Gray codes have conditions of their own.
  const std::string sizeProblem = GrayCodes::sizeProblem(projectorSize.width, projectorSize.height);
  if (!sizeProblem.empty()) return usageError("the projector size: " + sizeProblem);

  // The lenses are changed on the finished rig, and all settings must be in it before
  // makeWorkFolder, which renders from it.
  VirtualRig rig = makeRig(preset, cameraSize, projectorSize);
  if (lens == "own") giveOwnLenses(&rig);
  rig.noiseSigma = noise;
  rig.blurSigma = blur;
  rig.seed = seed;
  std::cout << "Rendering the " << preset << " rig, camera " << cameraSize.width << "x"
            << cameraSize.height << ", projector " << projectorSize.width << "x"
            << projectorSize.height << ", into " << folder << std::endl;
  // A steady clock, so that a change of the system time during a long rendering cannot distort the
  // duration.
  const auto start = std::chrono::steady_clock::now();
  // std::endl flushes after each photo, so progress shows at once even when the output goes to a
  // pipe or a log.
  const std::string error = makeWorkFolder(folder, rig, [](int photo, int done, int total) {
    std::cout << "Photo " << photo << ".png written (" << done << " of " << total << ")"
              << std::endl;
  });
  if (!error.empty()) {
    std::cout << "Error: the work folder could not be written: " << error
              << "\nCheck that the folder can be written and try again." << std::endl;
    return kFailureStatus;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("Work folder ready in %.1f s: %s\n", seconds, folder.c_str());
  return 0;
}

// Reads the rig, the ground truth and the cloud in turn and stops at the first that fails. A
// missing work folder and a missing cloud get different messages, since the user has to do
// different things about them.
int evaluate(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) {
    return usageError("evaluate needs a folder DIR and at most one CLOUD.");
  }
  const std::string folder = args[0];
  const std::string cloudPath = args.size() == 2 ? args[1] : folder + "/" + kCloudFile;
  VirtualRig rig;
  GroundTruth truth;
  const std::string rigPath = folder + "/" + kRigFile;
  const std::string truthPath = folder + "/" + kGroundTruthFile;
  std::string error = readRig(rigPath, &rig);
  if (!error.empty()) error = rigPath + ": " + error;
  // The truth is read only after the rig was, so error holds the first failure, with the path of
  // the file it belongs to in front.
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
  // The depth image lies beside the default cloud, so it is mentioned only when that cloud was
  // measured; a cloud named by the user may come from another run. An unreadable or absent image
  // is passed over without an error.
  if (args.size() == 1 && access(depthImage.c_str(), R_OK) == 0) {
    std::cout << "depth_image: " << depthImage << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Drops the program's name, so args[0] is the command and rest holds what follows it.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usageError("a command is needed.");
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "make") return make(rest);
  if (args[0] == "evaluate") return evaluate(rest);
  // Help that was asked for goes to standard output with status 0, while usageError prints the
  // same text to standard error with status 2.
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << kUsage;
    return 0;
  }
  return usageError("unknown command \"" + args[0] + "\".");
}
