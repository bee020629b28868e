// The loop closes: a scan taken by task 1 with the virtual rig's camera, moved
// to reconstruction/dataSet/ beside the rig's calibration, reconstructs as well
// as the photos the rig renders itself.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "config/settings.h"
#include "devices/simulated_seam.h"
#include "scanning/scanner.h"
#include "simulation/evaluation.h"
#include "simulation/ground_truth.h"
#include "simulation/simulated_camera.h"
#include "simulation/virtual_rig.h"
#include "simulation/work_folder.h"
#include "tests/support/test_settings.h"
#include "tests/support/test_support.h"

namespace slscan {

namespace {

constexpr int kEnter = 13;
constexpr int kSpace = 32;

CloudEvaluation reconstructAndEvaluate(const std::string& folder, const VirtualRig& rig,
                                       const GroundTruth& truth) {
  const ProgramRun task = runProgram(SLSCAN_BINARY, folder, "2\n");
  EXPECT_EQ(task.status, 0) << task.output;
  std::vector<cv::Vec3d> points;
  EXPECT_EQ(readCloudFile(folder + "/" + kCloudFile, &points), "");
  return evaluateCloud(rig.scene, points, truth.numOfLitPixels());
}

}  // namespace

TEST(ScanLoop, PhotosOfTaskOneReconstructLikeTheRigsOwn) {
  TempFolder folder;
  const std::string work = folder.file("scan");
  const VirtualRig rig = makeRig("oblique", {640, 480}, {256, 128});
  ASSERT_EQ(makeWorkFolder(work, rig), "");
  GroundTruth truth;
  ASSERT_EQ(readGroundTruth(work + "/" + kGroundTruthFile, &truth), "");
  const CloudEvaluation rendered = reconstructAndEvaluate(work, rig, truth);

  // Task 1 with the rig's camera: two calibration photos of each kind, then the scan.
  ScopedWorkingFolder inWork(work);
  resetSimulatedDevices();
  SimulatedCamera camera(rig);
  simulatedDevices().photograph = [&camera](const cv::Mat& shown) {
    return camera.photograph(shown);
  };
  simulatedDevices().keys = {{kEnter, 10}, {kEnter, 10}, {kSpace, 10}, {kEnter, 10},
                             {kEnter, 10}, {kSpace, 10}, {kEnter, 10}};
  ASSERT_TRUE(loadConfigFile(testSettings));
  testing::internal::CaptureStdout();
  const int status = Scanner(1, testSettings).run().status;
  const std::string output = testing::internal::GetCapturedStdout();
  resetSimulatedDevices();
  ASSERT_EQ(status, 0) << output;

  const int patterns = 2 * (8 + 7) + 2;
  ASSERT_EQ(listFolder("scan/dataSet").size(), static_cast<std::size_t>(patterns));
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

}  // namespace slscan
