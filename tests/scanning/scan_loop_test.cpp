// The loop closes: a scan taken by task 1 with the virtual rig's camera, moved
// to reconstruction/dataSet/ beside the rig's calibration, reconstructs as well
// as the photos the rig renders itself.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "config/settings.h"
#include "devices/device_seam.h"
#include "devices/simulated_seam.h"
#include "scanning/scanner.h"
#include "simulation/evaluation.h"
#include "simulation/ground_truth.h"
#include "simulation/rig_files.h"
#include "simulation/simulated_camera.h"
#include "simulation/virtual_rig.h"
#include "simulation/work_folder.h"
#include "tests/support/test_settings.h"
#include "tests/support/test_support.h"

namespace slscan {

namespace {

using seam::kEnter;
using seam::kSpace;

// Each photo task 1 takes is a pass of the rig's camera over the scene: under
// the sanitizers, many times slower, the camera has a quarter of the pixels
// (both clouds then hold about 24,000 points, within 0.1 % of each other).
#if defined(__SANITIZE_ADDRESS__)
const cv::Size kLoopCamera(320, 240);
#else
const cv::Size kLoopCamera(640, 480);
#endif

CloudEvaluation reconstructAndEvaluate(const std::string& folder, const VirtualRig& rig,
                                       const GroundTruth& truth) {
  const ProgramRun task = runProgram(SLSCAN_BINARY, folder, "2\n");
  EXPECT_EQ(task.status, 0) << task.output;
  std::vector<cv::Vec3d> points;
  EXPECT_EQ(readCloudFile(folder + "/" + kCloudFile, &points), "");
  return evaluateCloud(rig.scene, points, truth.numOfLitPixels());
}

// Task 1 in the working folder with the simulated devices: the camera's
// photographs and the keys. Returns its status and its console.
std::pair<int, std::string> runTaskOne(
    const std::function<cv::Mat(const cv::Mat& shownInProjectorWindow)>& photograph,
    const std::deque<SimulatedKey>& keys) {
  resetSimulatedDevices();
  simulatedDevices().photograph = photograph;
  simulatedDevices().keys = keys;
  if (!loadConfigFile(testSettings)) return {-1, "zebConfig.xml cannot be read"};
  testing::internal::CaptureStdout();
  const int status = Scanner(1, testSettings).run().status;
  const std::string output = testing::internal::GetCapturedStdout();
  resetSimulatedDevices();
  return {status, output};
}

}  // namespace

TEST(ScanLoop, PhotosOfTaskOneReconstructLikeTheRigsOwn) {
  TempFolder folder;
  const std::string work = folder.file("scan");
  const VirtualRig rig = makeRig("oblique", kLoopCamera, {256, 128});
  ASSERT_EQ(makeWorkFolder(work, rig), "");
  GroundTruth truth;
  ASSERT_EQ(readGroundTruth(work + "/" + kGroundTruthFile, &truth), "");
  const CloudEvaluation rendered = reconstructAndEvaluate(work, rig, truth);

  // Task 1 with the rig's camera: two calibration photos of each kind, then the scan.
  ScopedWorkingFolder inWork(work);
  SimulatedCamera camera(rig);
  const auto [status, output] = runTaskOne(
      [&camera](const cv::Mat& shown) { return camera.photograph(shown); }, {{kEnter, 10},
                                                                             {kEnter, 10},
                                                                             {kSpace, 10},
                                                                             {kEnter, 10},
                                                                             {kEnter, 10},
                                                                             {kSpace, 10},
                                                                             {kEnter, 10}});
  ASSERT_EQ(status, 0) << output;

  const int patterns = 2 * (8 + 7) + 2;
  ASSERT_EQ(listFolder("scan/dataSet").size(), static_cast<std::size_t>(patterns));
  // The scan checked its photos and found them sound.
  EXPECT_EQ(output.find("Warning"), std::string::npos) << output;
  EXPECT_THAT(readFile("scan/scan_check.txt"), testing::EndsWith("\nNo warnings.\n"));
  EXPECT_EQ(listFolder("scan/camCalib").size(), 2u);
  EXPECT_EQ(listFolder("scan/projCalib").size(), 2u);
  for (int k = 1; k <= patterns; ++k) {
    const std::string name = std::to_string(k) + ".png";
    std::filesystem::rename("scan/dataSet/" + name, "reconstruction/dataSet/" + name);
  }
  const CloudEvaluation scanned = reconstructAndEvaluate(work, rig, truth);

  // Same scene, same geometry, other noise: the same quality within a few percent.
  EXPECT_GT(scanned.numOfPoints, 0.97 * rendered.numOfPoints);
  EXPECT_LT(scanned.numOfPoints, 1.03 * rendered.numOfPoints);
  EXPECT_LT(scanned.medianMm, 1.1 * rendered.medianMm);
  EXPECT_LT(scanned.rmsMm, 1.1 * rendered.rmsMm);
  EXPECT_LE(scanned.beyond5MmPercent, rendered.beyond5MmPercent + 0.1);
}

// A camera that returns the previous pattern's frame for photo 20: named
// right after the scan, and in scan/scan_check.txt.
TEST(ScanLoop, AStaleFrameIsNamedAfterTheScan) {
  TempFolder folder;
  // Small: each pattern's photo is a pass over the scene.
  const VirtualRig rig = makeRig("oblique", {160, 120}, {128, 96});
  for (const char* sub : {"scan/camCalib", "scan/projCalib", "scan/dataSet"}) {
    makeFolders(folder.file(sub));
  }
  writeFile(folder.file("zebConfig.xml"), rigConfigText(rig));
  ASSERT_EQ(writePngFile(folder.file("scan/cal.png"), projectorCalibrationImage(128, 96)), "");
  GrayCodes patterns(128, 96);
  patterns.generateGrays();
  constexpr int kStale = 20;

  ScopedWorkingFolder inWork(folder.path());
  SimulatedCamera camera(rig);
  const auto late = [&](const cv::Mat& shown) {
    const cv::Mat& due = patterns.getImg(kStale - 1);
    const bool stale = shown.size() == due.size() && shown.type() == due.type() &&
                       cv::norm(shown, due, cv::NORM_INF) == 0;
    return camera.photograph(stale ? patterns.getImg(kStale - 2) : shown);
  };
  const auto [status, output] = runTaskOne(late, {{kSpace, 10}, {kSpace, 10}, {kEnter, 10}});
  ASSERT_EQ(status, 0) << output;
  const std::string warning =
      "Warning: photo 20 looks like photo 19: the camera returned the previous pattern's frame.";
  EXPECT_NE(output.find("Capture 30 of 30.\n" + warning), std::string::npos) << output;
  EXPECT_THAT(readFile("scan/scan_check.txt"),
              testing::AllOf(testing::StartsWith("Scan check of scan/dataSet/: 30 photos"),
                             testing::HasSubstr("\n" + warning)));
}

}  // namespace slscan
