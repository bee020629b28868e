// The slscan-rig command line, run as a program.

#include <gtest/gtest.h>

#include <cstdio>

#include "simulation/ground_truth.h"
#include "simulation/work_folder.h"
#include "tests/support/test_support.h"

namespace {

ProgramRun rigTool(const std::string& folder, const std::vector<std::string>& args) {
  return runProgram(SLSCAN_RIG_BINARY, folder, "", args);
}

TEST(RigTool, UsageErrorsExplainAndFail) {
  TempFolder folder;
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{}, "a command is needed"},
      {{"render", "x"}, "unknown command \"render\""},
      {{"make"}, "make needs a folder DIR"},
      {{"make", "--preset", "oblique"}, "make needs a folder DIR"},
      {{"make", "w", "--preset", "vertical"}, "unknown preset \"vertical\""},
      {{"make", "w", "--camera", "0x10"}, "the size \"0x10\" of --camera"},
      {{"make", "w", "--camera", "640"}, "the size \"640\" of --camera"},
      {{"make", "w", "--projector", "64x48x2"}, "the size \"64x48x2\" of --projector"},
      {{"make", "w", "--noise", "-1"}, "the noise \"-1\""},
      {{"make", "w", "--noise", "abc"}, "the noise \"abc\""},
      {{"make", "w", "--seed", "-3"}, "the seed \"-3\""},
      {{"make", "w", "--seed"}, "the option --seed needs a value"},
      {{"make", "w", "--colour", "red"}, "unknown option \"--colour\""},
      {{"make", "w", "--lens", "wide"}, "unknown lens choice \"wide\""},
      {{"make", "w", "--blur", "-1"}, "the blur \"-1\""},
      {{"make", "w", "--blur", "x"}, "the blur \"x\""},
      {{"evaluate"}, "evaluate needs a folder DIR"},
      {{"evaluate", "a", "b", "c"}, "evaluate needs a folder DIR"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = rigTool(folder.path(), c.args);
    EXPECT_EQ(run.status, 2) << c.says;
    EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("Usage:"), std::string::npos) << c.says;
  }
  EXPECT_TRUE(listFolder(folder.path()).empty()) << "no usage error writes anything";
  EXPECT_EQ(rigTool(folder.path(), {"--help"}).status, 0);
}

// make, then evaluate the perfect cloud and a missing one.
TEST(RigTool, MakesAWorkFolderAndEvaluatesClouds) {
  TempFolder folder;
  const ProgramRun made =
      rigTool(folder.path(), {"make", "scan", "--preset", "horizontal", "--camera", "80x60",
                              "--projector", "32x16", "--noise", "0.5", "--seed", "9"});
  ASSERT_EQ(made.status, 0) << made.output << made.errors;
  // 2 + 2 * (5 + 4) photos, each reported.
  EXPECT_NE(made.output.find("(20 of 20)"), std::string::npos) << made.output;
  EXPECT_NE(made.output.find("Work folder ready"), std::string::npos);
  EXPECT_TRUE(fileExists(folder.file("scan/reconstruction/dataSet/20.png")));
  EXPECT_FALSE(fileExists(folder.file("scan/reconstruction/dataSet/21.png")));
  EXPECT_NE(readFile(folder.file("scan/zebConfig.xml")).find("<Width>32</Width>"),
            std::string::npos);
  VirtualRig rig;
  ASSERT_EQ(readRig(folder.file("scan/truth/rig.yml"), &rig), "");
  EXPECT_EQ(rig.preset, "horizontal");
  EXPECT_EQ(rig.seed, 9u);
  EXPECT_EQ(rig.noiseSigma, 0.5);

  const ProgramRun missing = rigTool(folder.path(), {"evaluate", "scan"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("cannot open scan/reconstruction/output/3DPointCloud.xyzrgb"),
            std::string::npos)
      << missing.output;

  GroundTruth truth;
  ASSERT_EQ(readGroundTruth(folder.file("scan/truth/ground_truth.bin"), &truth), "");
  std::string cloud;
  for (std::size_t i = 0; i < truth.lit.size(); ++i) {
    if (!truth.lit[i]) continue;
    char line[96];
    std::snprintf(line, sizeof line, "%.9g %.9g %.9g 1 2 3\n", truth.points[i][0],
                  truth.points[i][1], truth.points[i][2]);
    cloud += line;
  }
  writeFile(folder.file("scan/reconstruction/output/3DPointCloud.xyzrgb"), cloud);
  const ProgramRun perfect = rigTool(folder.path(), {"evaluate", "scan"});
  ASSERT_EQ(perfect.status, 0) << perfect.output;
  EXPECT_NE(perfect.output.find("points: " + std::to_string(truth.numOfLitPixels()) + "\n"),
            std::string::npos);
  EXPECT_NE(perfect.output.find("completeness_percent: 100\n"), std::string::npos)
      << perfect.output;
  EXPECT_NE(perfect.output.find("beyond_5mm_percent: 0\n"), std::string::npos);
  const double median = std::stod(after(perfect.output, "median_mm: "));
  EXPECT_LT(median, 1e-4);

  writeFile(folder.file("other.txt"), "0 0 880\n");
  const ProgramRun named = rigTool(folder.path(), {"evaluate", "scan", "other.txt"});
  EXPECT_EQ(named.status, 0);
  EXPECT_NE(named.output.find("points: 1\n"), std::string::npos) << named.output;
}

TEST(RigTool, MakeGivesTheProjectorItsOwnLensAndBlur) {
  TempFolder folder;
  const ProgramRun made = rigTool(folder.path(), {"make", "own", "--camera", "80x60", "--projector",
                                                  "32x16", "--lens", "own", "--blur", "1.5"});
  ASSERT_EQ(made.status, 0) << made.output << made.errors;
  VirtualRig rig;
  ASSERT_EQ(readRig(folder.file("own/truth/rig.yml"), &rig), "");
  EXPECT_EQ(rig.blurSigma, 1.5);
  EXPECT_TRUE(hasOwnProjectorLens(rig));
  EXPECT_NE(rig.camera.k3, 0);
  EXPECT_TRUE(fileExists(folder.file("own/reconstruction/input/proj_distortion.txt")));
}

TEST(RigTool, EvaluateRefusesAFolderWithoutTruth) {
  TempFolder folder;
  makeFolders(folder.file("plain"));
  const ProgramRun run = rigTool(folder.path(), {"evaluate", "plain"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("plain is not a work folder made by slscan-rig make"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("slscan-rig make plain"), std::string::npos);
}

TEST(RigTool, MakeReportsAFolderThatCannotBeWritten) {
  TempFolder folder;
  writeFile(folder.file("taken"), "a file");
  const ProgramRun run = rigTool(folder.path(), {"make", "taken", "--camera", "8x6"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("taken is a file, not a folder"), std::string::npos) << run.output;
  EXPECT_EQ(readFile(folder.file("taken")), "a file");
}

}  // namespace
