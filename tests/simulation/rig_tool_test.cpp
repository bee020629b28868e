// The slscan-rig command line, run as a program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <opencv2/imgcodecs.hpp>

#include "simulation/calibration_board.h"
#include "simulation/ground_truth.h"
#include "simulation/rig_files.h"
#include "simulation/work_folder.h"
#include "tests/simulation/test_meshes.h"
#include "tests/support/crafted_png.h"
#include "tests/support/test_support.h"

namespace slscan {

using ::testing::HasSubstr;

namespace {

// The program starts with `folder` as its current directory, so a relative argument such as "scan"
// names the same place as folder.file("scan/...") in the tests. Each call is a new process, so
// whatever one run passes on to the next goes through files in that folder.
ProgramRun rigTool(const std::string& folder, const std::vector<std::string>& args) {
  return runProgram(SLSCAN_RIG_BINARY, folder, "", args);
}

// The table covers missing folders, unknown names, missing values and malformed numbers for the
// tool's commands. The row with stale photo 21 needs its small projector: 32 columns take 5 bits
// and 16 rows take 4, so there are 2 + 2 * (5 + 4) = 20 photos and 21 is the first number past the
// end.
TEST(RigTool, UsageErrorsExplainAndFail) {
  TempFolder folder;
  // One row holds a command line and a piece of the message it must produce. The pieces quote the
  // rejected value where there is one, so a row cannot pass on a complaint about some other
  // option.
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
      {{"make", "w", "--pairs", "x"}, "unknown option \"--pairs\""},
      {{"make", "w", "--photos-only", "x"}, "unknown option \"--photos-only\""},
      {{"make", "w", "--stale", "1"}, "the stale photo \"1\" is not a photo number from 2 on"},
      {{"make", "w", "--stale", "x"}, "the stale photo \"x\""},
      {{"make", "w", "--camera", "8x6", "--projector", "32x16", "--stale", "21"},
       "the stale photo 21 is beyond the last photo, 20."},
      {{"make", "w", "--drift", "abc"}, "the drift \"abc\""},
      {{"make", "w", "--calibration"}, "the option --calibration needs a value"},
      {{"make", "w", "--calibration", "set", "--lens", "own"},
       "--lens comes from the calibration set with --calibration"},
      {{"calib", "w", "--stale", "3"}, "unknown option \"--stale\""},
      {{"calib"}, "calib needs a folder DIR"},
      {{"calib", "--poses", "3"}, "calib needs a folder DIR"},
      {{"calib", "w", "--poses", "0"}, "the number of poses \"0\""},
      {{"calib", "w", "--poses", "2x"}, "the number of poses \"2x\""},
      {{"calib", "w", "--pairs", "--lens", "fisheye"}, "unknown lens choice \"fisheye\""},
      {{"calib", "w", "--cal"}, "the option --cal needs a value"},
      {{"calib", "w", "--max-tilt", "40"}, "the tilt \"40\" is not a number of degrees"},
      {{"calib", "w", "--projector", "0x5"}, "the size \"0x5\" of --projector"},
      {{"compare"}, "compare needs a folder DIR"},
      {{"compare", "a", "b", "c"}, "compare needs a folder DIR"},
      {{"compare", "a", "--out"}, "compare needs a folder DIR"},
      {{"evaluate"}, "evaluate needs a folder DIR"},
      {{"evaluate", "a", "b", "c"}, "evaluate needs a folder DIR"},
      {{"views"}, "views needs a folder DIR"},
      {{"views", "--views", "3"}, "views needs a folder DIR"},
      {{"views", "w", "--views", "0"}, "the number of views \"0\" is not a whole number"},
      {{"views", "w", "--views", "100"}, "the number of views \"100\""},
      {{"views", "w", "--views"}, "the option --views needs a value"},
      {{"views", "w", "--step", "400"}, "the step \"400\" is not a number of degrees"},
      {{"views", "w", "--step", "x"}, "the step \"x\""},
      {{"views", "w", "--wobble", "-1"}, "the wobble \"-1\" is not a number of degrees"},
      {{"views", "w", "--object", "cube"}, "unknown object \"cube\"; use blocks, tower or box"},
      {{"views", "w", "--pairs", "x"}, "unknown option \"--pairs\""},
      {{"views", "w", "--lens", "wide"}, "unknown lens choice \"wide\""},
      {{"evaluate-model"}, "evaluate-model needs a folder DIR"},
      {{"evaluate-model", "a", "b", "c"}, "evaluate-model needs a folder DIR"},
      {{"evaluate-model", "a", "--out"}, "evaluate-model needs a folder DIR"},
  };
  for (const auto& c : cases) {
    // Every row runs in the same folder. None may leave anything behind, so one look at the folder
    // after the loop covers all of them.
    const ProgramRun run = rigTool(folder.path(), c.args);
    // The helper returns a description of what differs and an empty string when the run failed as
    // a usage error should. Comparing with "" therefore puts that description into the test's
    // failure message.
    EXPECT_EQ(usageErrorMismatch(run, c.says), "");
  }
  // Many rows name a folder "w" that does not exist yet. It would show up here if an option were
  // checked only after the folder had been made.
  EXPECT_TRUE(listFolder(folder.path()).empty()) << "no usage error writes anything";
  // Help after a command is help too, never a folder named --help.
  for (const std::vector<std::string>& help : {std::vector<std::string>{"--help"},
                                               {"views", "--help"},
                                               {"evaluate", "-h"},
                                               {"make", "scan", "--help"}}) {
    SCOPED_TRACE(help.back());
    const ProgramRun run = rigTool(folder.path(), help);
    EXPECT_EQ(run.status, 0);
    // The line about `views` is expected whichever command stands before the flag. `evaluate -h`
    // thus has to print help that covers the other commands too.
    EXPECT_THAT(run.output, HasSubstr("slscan-rig views DIR"));
  }
  EXPECT_TRUE(listFolder(folder.path()).empty()) << "help writes nothing";
}

// make, then evaluate the perfect cloud and a missing one.
TEST(RigTool, MakesAWorkFolderAndEvaluatesClouds) {
  TempFolder folder;
  // The small sizes keep the rendering short. The preset, noise and seed are given explicitly so
  // that the rig file can later be checked against these values.
  const ProgramRun made =
      rigTool(folder.path(), {"make", "scan", "--preset", "horizontal", "--camera", "80x60",
                              "--projector", "32x16", "--noise", "0.5", "--seed", "9"});
  // The rest of the test reads what this run wrote, so a failure must stop here. Both output
  // streams are added to the message because the cause may be in either.
  ASSERT_EQ(made.status, 0) << made.output << made.errors;
  // Calling rfind with position 0 lets a match start only at the very beginning, so this is a
  // prefix test: the announcement has to be the first thing printed.
  EXPECT_EQ(made.output.rfind(
                "Rendering the horizontal rig, camera 80x60, projector 32x16, into scan\n", 0),
            0u)
      << made.output;
  // 2 + 2 * (5 + 4) photos, each reported.
  EXPECT_THAT(made.output, HasSubstr("(20 of 20)")) << made.output;
  EXPECT_THAT(made.output, HasSubstr("Work folder ready"));
  EXPECT_TRUE(fileExists(folder.file("scan/reconstruction/dataSet/20.png")));
  // Together with 20.png being there, the absence of 21.png pins the end of the numbering and
  // shows that no photo is written beyond the count reported.
  EXPECT_FALSE(fileExists(folder.file("scan/reconstruction/dataSet/21.png")));
  EXPECT_NE(readFile(folder.file("scan/zebConfig.xml")).find("<Width>32</Width>"),
            std::string::npos);
  // Reading the rig back shows that the options reached the stored truth and not just the printed
  // text. Comparing the noise with == works because 0.5 is exact in binary.
  VirtualRig rig;
  ASSERT_EQ(readRig(folder.file("scan/truth/rig.yml"), &rig), "");
  EXPECT_EQ(rig.preset, "horizontal");
  EXPECT_EQ(rig.seed, 9u);
  EXPECT_EQ(rig.noiseSigma, 0.5);

  // This run has to come before the test writes a cloud to the default path. It shows that a
  // missing cloud gives status 1 and a message naming the path relative to the current folder.
  const ProgramRun missing = rigTool(folder.path(), {"evaluate", "scan"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("cannot open scan/reconstruction/output/3DPointCloud.xyzrgb"),
            std::string::npos)
      << missing.output;

  // The cloud is built from the truth file itself, so the distances that the evaluation finds can
  // come only from writing the numbers as text and from its own arithmetic.
  GroundTruth truth;
  ASSERT_EQ(readGroundTruth(folder.file("scan/truth/ground_truth.bin"), &truth), "");
  std::string cloud;
  for (std::size_t i = 0; i < truth.lit.size(); ++i) {
    // Camera pixels without projector light have no point to reconstruct. Leaving them out makes
    // the number of lines equal numOfLitPixels(), which the report's point count is compared with
    // below.
    if (!truth.lit[i]) continue;
    // Each %.9g takes at most 16 characters, as in -1.23456789e-308. Three of them with the
    // separators, the colours and the closing zero need 58 bytes, so 96 cannot cut a line short.
    char line[96];
    // Nine significant digits leave a coordinate in the hundreds of millimetres six decimals, an
    // error far below the 1e-4 mm allowed for the median. The colours 1 2 3 are mere filler.
    std::snprintf(line, sizeof line, "%.9g %.9g %.9g 1 2 3\n", truth.points[i][0],
                  truth.points[i][1], truth.points[i][2]);
    cloud += line;
  }
  writeFile(folder.file("scan/reconstruction/output/3DPointCloud.xyzrgb"), cloud);
  const ProgramRun perfect = rigTool(folder.path(), {"evaluate", "scan"});
  ASSERT_EQ(perfect.status, 0) << perfect.output;
  // The newline is part of the expected text, so the count has to match in full: without it
  // "points: 12" would also be found in "points: 123".
  EXPECT_NE(perfect.output.find("points: " + std::to_string(truth.numOfLitPixels()) + "\n"),
            std::string::npos);
  EXPECT_THAT(perfect.output, HasSubstr("completeness_percent: 100\n")) << perfect.output;
  EXPECT_THAT(perfect.output, HasSubstr("beyond_5mm_percent: 0\n"));
  // A limit is used here in place of an exact 0 because the rounded text coordinates may lie
  // slightly off the surface. std::stod stops at the end of the number, so the lines that follow
  // do no harm.
  const double median = std::stod(after(perfect.output, "median_mm: "));
  EXPECT_LT(median, 1e-4);

  // A second argument replaces the default cloud path. The perfect cloud still lies there, so a
  // count of 1 proves that the named file was read; it also shows that a line with three
  // coordinates and no colours counts as a point.
  writeFile(folder.file("other.txt"), "0 0 880\n");
  const ProgramRun named = rigTool(folder.path(), {"evaluate", "scan", "other.txt"});
  EXPECT_EQ(named.status, 0);
  EXPECT_THAT(named.output, HasSubstr("points: 1\n")) << named.output;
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
  // The own-lens choice reaches the camera as well as the projector: its k3 must be set in the
  // stored rig.
  EXPECT_NE(rig.camera.k3, 0);
  EXPECT_TRUE(fileExists(folder.file("own/reconstruction/input/proj_distortion.txt")));
}

// make --calibration: the set's rig scans the scene, with the set's
// calibration (a stand-in for slscan-calibrate's: the truth with fx off by 2
// px) in place of the rig's truth.
TEST(RigTool, MakeScansWithTheCalibrationOfASet) {
  TempFolder folder;
  // The sizes are chosen here and never passed to the tool. The announcement of 80x60 and 32x16
  // checked below can therefore come only from the set's rig file.
  VirtualRig rig = makeRig("oblique", {80, 60}, {32, 16});
  giveOwnLenses(&rig);
  makeFolders(folder.file("set/truth"));
  makeFolders(folder.file("set/reconstruction/input"));
  ASSERT_EQ(writeRigFile(folder.file("set/truth/rig.yml"), rig), "");
  VirtualRig estimate = rig;
  // The estimate must differ from the truth. If both had the same fx, the test could not tell
  // which of the two ended up in the scan's input folder and which in its truth folder.
  estimate.camera.fx += 2;
  ASSERT_EQ(writeCalibrationFiles(folder.file("set/reconstruction/input"), estimate), "");

  const ProgramRun made = rigTool(folder.path(), {"make", "scan", "--calibration", "set"});
  ASSERT_EQ(made.status, 0) << made.output << made.errors;
  EXPECT_EQ(made.output.rfind("Rendering the oblique rig of the calibration set set (own lens), "
                              "camera 80x60, projector 32x16, into scan\n",
                              0),
            0u)
      << made.output;
  EXPECT_THAT(made.output, HasSubstr("The calibration of set/reconstruction/input (not the rig's "
                                     "truth) is in scan/reconstruction/input/."));
  // The whole input folder is compared, so the calibration has to be passed on unchanged, with no
  // file added or left out.
  EXPECT_EQ(readFolder(folder.file("scan/reconstruction/input")),
            readFolder(folder.file("set/reconstruction/input")));
  VirtualRig scanned;
  ASSERT_EQ(readRig(folder.file("scan/truth/rig.yml"), &scanned), "");
  EXPECT_TRUE(hasOwnProjectorLens(scanned));
  // The photos are rendered with the true rig, so the truth must keep its fx. Had the estimate
  // slipped in, the value would be 2 px larger.
  EXPECT_EQ(scanned.camera.fx, rig.camera.fx) << "the truth stays the rig's";
  EXPECT_TRUE(fileExists(folder.file("scan/reconstruction/dataSet/20.png")));

  // Removing one file after the successful run leaves a set that still has its rig truth but no
  // complete calibration. The error must name that file and give the command that would produce
  // it.
  std::remove(folder.file("set/reconstruction/input/cam_matrix.txt").c_str());
  const ProgramRun uncalibrated = rigTool(folder.path(), {"make", "other", "--calibration", "set"});
  EXPECT_EQ(uncalibrated.status, 1);
  EXPECT_THAT(uncalibrated.output,
              HasSubstr("Error: the calibration of the set cannot be read: "
                        "set/reconstruction/input/cam_matrix.txt: it cannot be opened. Calibrate "
                        "it first: cd set && slscan-calibrate scans --board 9x7 --square 25 "
                        "pose_*\n"));
  // scan/truth exists and even contains a rig.yml, but a set is expected to hold one in a truth
  // folder of its own. This is a different failure from the missing calibration above and needs
  // its own message.
  const ProgramRun noSet = rigTool(folder.path(), {"make", "other", "--calibration", "scan/truth"});
  EXPECT_EQ(noSet.status, 1);
  EXPECT_THAT(noSet.output, HasSubstr("Error: scan/truth holds no rig truth"));
  // Both failing runs were to write to "other", so this one check shows that the set is examined
  // before any output is made.
  EXPECT_FALSE(fileExists(folder.file("other"))) << "nothing made";
}

TEST(RigTool, MakeNamesTheFaultsItPutsIntoThePhotos) {
  TempFolder folder;
  const ProgramRun made =
      rigTool(folder.path(), {"make", "scan", "--camera", "16x12", "--projector", "8x8", "--stale",
                              "5", "--drift", "-3.5", "--saturate"});
  ASSERT_EQ(made.status, 0) << made.output << made.errors;
  // Starting the expected text at the end of the announcement pins the faults to the very next
  // line. The stale photo 5 repeats its predecessor, photo 4, and a negative drift keeps its sign
  // in the same wording.
  EXPECT_THAT(made.output, HasSubstr("into scan\nFaults in the photos: photo 5 shows the pattern "
                                     "of photo 4; brighter by up to -3.5 gray levels; exposed 2.5 "
                                     "times too long\n"));
}

// calib, then compare its truth with itself, with a broken copy and with a
// folder that has no truth.
TEST(RigTool, MakesACalibrationSetAndComparesCalibrations) {
  TempFolder folder;
  // No seed is given here or in the photos-only run that follows. The two sets can be compared
  // byte for byte only because the default seed gives the same noise each time.
  const ProgramRun made = rigTool(folder.path(), {"calib", "set", "--poses", "2", "--camera",
                                                  "320x240", "--projector", "256x192"});
  ASSERT_EQ(made.status, 0) << made.output << made.errors;
  EXPECT_EQ(made.output.rfind("Rendering 2 calibration poses of the oblique rig (projected board "
                              "beside the printed one), camera 320x240, projector 256x192, into "
                              "set\n",
                              0),
            0u)
      << made.output;
  EXPECT_NE(made.output.find("Pose 2 of 2 written"), std::string::npos) << made.output;
  EXPECT_TRUE(fileExists(folder.file("set/pose_02/1.png")));
  EXPECT_TRUE(fileExists(folder.file("set/scan/projCalib/2.png")));
  EXPECT_TRUE(fileExists(folder.file("set/truth/proj_distortion.txt"))) << "own lens by default";
  // The photos alone: the same ones, and the method that reads them.
  const ProgramRun photos =
      rigTool(folder.path(), {"calib", "photos", "--poses", "2", "--camera", "320x240",
                              "--projector", "256x192", "--photos-only"});
  ASSERT_EQ(photos.status, 0) << photos.output << photos.errors;
  EXPECT_THAT(photos.output, HasSubstr("(projected board beside the printed one, photos only)"));
  EXPECT_THAT(photos.output,
              HasSubstr("Calibrate it: cd photos && slscan-calibrate photos --board 9x7 --square "
                        "25\n"));
  EXPECT_FALSE(fileExists(folder.file("photos/pose_01")));
  // The comparison is written with == inside EXPECT_TRUE, so that a failure prints the subfolder's
  // name and not the contents of two folders of images.
  for (const char* sub : {"scan/camCalib", "scan/projCalib"}) {
    EXPECT_TRUE(readFolder(folder.file("photos/") + sub) == readFolder(folder.file("set/") + sub))
        << sub;
  }

  // With a single folder, compare looks for an estimate in its reconstruction/input. Nothing has
  // calibrated this set yet, so the run must fail and name the first file it wanted.
  const ProgramRun none = rigTool(folder.path(), {"compare", "set"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.output.find("set/reconstruction/input/cam_matrix.txt: it cannot be opened"),
            std::string::npos)
      << none.output;
  // The second argument points the comparison at the set's own truth, so every parameter error has
  // to be printed as a plain 0.
  const ProgramRun same = rigTool(folder.path(), {"compare", "set", "set/truth"});
  ASSERT_EQ(same.status, 0) << same.output;
  // The triangulation entries are checked by label only, since intersecting rays can leave a tiny
  // rounding error even with identical parameters. The limit on the 95th percentile below bounds
  // that error.
  for (const char* name :
       {"camera_fx_error_px: 0\n", "camera_fy_error_percent: 0\n", "camera_cx_error_px: 0\n",
        "projector_fx_error_percent: 0\n", "projector_cy_error_px: 0\n", "rotation_error_deg: 0\n",
        "translation_error_mm: 0\n", "translation_error_percent: 0\n",
        "triangulation_points: ", "triangulation_median_mm: ", "triangulation_p95_mm: "}) {
    EXPECT_NE(same.output.find(name), std::string::npos) << name << same.output;
  }
  EXPECT_LT(std::stod(after(same.output, "triangulation_p95_mm: ")), 1e-9);

  makeFolders(folder.file("broken"));
  // A camera matrix is 3 x 3 and so needs nine numbers. Three readable ones show that the count is
  // checked, apart from whether the file opens.
  writeFile(folder.file("broken/cam_matrix.txt"), "1 2 3\n");
  const ProgramRun broken = rigTool(folder.path(), {"compare", "set", "broken"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.output.find("broken/cam_matrix.txt: it holds 3 numbers, not 9"),
            std::string::npos)
      << broken.output;
  // The folder "broken" exists but has no truth, so it fails for another reason than before. The
  // message has to offer the calib command with the folder's name filled in.
  const ProgramRun noTruth = rigTool(folder.path(), {"compare", "broken"});
  EXPECT_EQ(noTruth.status, 1);
  EXPECT_NE(noTruth.output.find("slscan-rig calib broken"), std::string::npos) << noTruth.output;
}

// A projector image given with --cal is what the projector shows; one of
// another size is refused before anything is written.
TEST(RigTool, CalibProjectsTheGivenImage) {
  TempFolder folder;
  // This first run fills the folder with the tool's own projector image and its corner list. The
  // next run writes into the same folder, so the checks after it also prove that both were
  // replaced.
  const ProgramRun first = rigTool(folder.path(), {"calib", "set", "--poses", "1", "--camera",
                                                   "320x240", "--projector", "256x192"});
  ASSERT_EQ(first.status, 0) << first.output;
  // A smaller board of the user's own in the right half.
  const cv::Mat own = projectedChessboard({256, 192}, false, 10).image;
  ASSERT_EQ(writePngFile(folder.file("own.png"), own), "");
  const ProgramRun again =
      rigTool(folder.path(), {"calib", "set", "--poses", "1", "--camera", "320x240", "--projector",
                              "256x192", "--cal", "own.png", "--seed", "2"});
  EXPECT_EQ(again.status, 0) << again.output;
  // NORM_INF is the largest difference in any channel of any pixel, so 0 means that the image was
  // stored without the slightest change.
  EXPECT_EQ(
      cv::norm(cv::imread(folder.file("set/scan/cal.png"), cv::IMREAD_COLOR), own, cv::NORM_INF),
      0);
  EXPECT_EQ(readFile(folder.file("set/truth/boards.yml")).find("projectedCorners"),
            std::string::npos)
      << "the rig knows no corners of an image it did not make";
  // Given its own cal.png back, the rig projects it again.
  EXPECT_EQ(rigTool(folder.path(), {"calib", "set", "--poses", "1", "--camera", "320x240",
                                    "--projector", "256x192", "--cal", "set/scan/cal.png"})
                .status,
            0);
  // In the run just made, set/scan/cal.png was both the input and a file the set writes. The image
  // survives only if it is read completely before the output replaces it.
  EXPECT_EQ(
      cv::norm(cv::imread(folder.file("set/scan/cal.png"), cv::IMREAD_COLOR), own, cv::NORM_INF),
      0);
  // No projector size is given, so the default of 1024x768 applies and the 256x192 image is the
  // wrong size.
  const ProgramRun wrong =
      rigTool(folder.path(), {"calib", "other", "--poses", "1", "--cal", "set/scan/cal.png"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.output.find("is not of the projector's size 1024x768"), std::string::npos)
      << wrong.output;
  const ProgramRun missing = rigTool(folder.path(), {"calib", "other", "--cal", "none.png"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("none.png cannot be read as an image"), std::string::npos);
  // The library throws on this header; the rig names the file.
  writeFile(folder.file("huge.png"), slscan::pngFile(100000, 100000, 8, 2, std::string(1, '\0')));
  // The header claims 100000 x 100000 pixels. That is 10^10, above the 2^30 that OpenCV accepts by
  // default, so imread throws where it would return an empty image for a missing file.
  const ProgramRun huge = rigTool(folder.path(), {"calib", "other", "--cal", "huge.png"});
  EXPECT_EQ(huge.status, 1);
  EXPECT_NE(huge.output.find("huge.png cannot be read as an image"), std::string::npos)
      << huge.output;
  // All three refused images were meant for "other", so the absence of that folder covers each of
  // them.
  EXPECT_FALSE(fileExists(folder.file("other")));
}

// Images the rig cannot fit beside the printed board, and a folder that cannot
// be written: a clear message, status 1, nothing left behind.
TEST(RigTool, CalibRefusesWhatItCannotRender) {
  TempFolder folder;
  const cv::Size size(256, 192);
  cv::Mat dark(size, CV_8UC3, cv::Scalar::all(255));
  // The dark area leaves a white margin of 8 pixels on each side: 8 + 240 + 8 = 256 across and 8 +
  // 176 + 8 = 192 down. It counts as a pattern but leaves no room for the printed board beside it.
  dark(cv::Rect(8, 8, 240, 176)).setTo(cv::Scalar::all(0));  // over the whole projector
  ASSERT_EQ(writePngFile(folder.file("dark.png"), dark), "");
  ASSERT_EQ(writePngFile(folder.file("white.png"), cv::Mat(size, CV_8UC3, cv::Scalar::all(255))),
            "");
  const std::vector<std::string> small = {"--poses", "1",           "--camera",
                                          "320x240", "--projector", "256x192"};
  // The sizes are the same in every call, so the refusals come from the image or the target folder
  // and not from a size mismatch.
  const auto calib = [&](const std::string& into, std::vector<std::string> more) {
    std::vector<std::string> args = {"calib", into};
    args.insert(args.end(), small.begin(), small.end());
    args.insert(args.end(), more.begin(), more.end());
    return rigTool(folder.path(), args);
  };
  const ProgramRun noRoom = calib("a", {"--cal", "dark.png"});
  EXPECT_EQ(noRoom.status, 1);
  EXPECT_NE(noRoom.output.find("Error: the calibration set cannot be made: no pose of the board "
                               "fits the views for pose 1."),
            std::string::npos)
      << noRoom.output;
  // A blank image fails for the opposite reason to the one before: there is no pattern at all to
  // place, and the message has to say so.
  const ProgramRun blank = calib("a", {"--cal", "white.png"});
  EXPECT_EQ(blank.status, 1);
  EXPECT_NE(blank.output.find("the projector image has no dark squares"), std::string::npos)
      << blank.output;
  EXPECT_FALSE(fileExists(folder.file("a")));
  // A plain file now stands where the folder should go. This call gives no image, so the
  // calibration poses can be found and the failure comes from writing.
  writeFile(folder.file("taken"), "a file");
  const ProgramRun unwritable = calib("taken", {});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_NE(unwritable.output.find("Error: the calibration set could not be written: taken is a "
                                   "file, not a folder\nCheck that the folder can be written "
                                   "and try again.\n"),
            std::string::npos)
      << unwritable.output;
  EXPECT_EQ(readFile(folder.file("taken")), "a file");
}

// views, then evaluate-model on models the test makes from the truth: the
// true poses and the box itself, then a box with a hole.
TEST(RigTool, MakesViewsAndEvaluatesModels) {
  TempFolder folder;
  const ProgramRun made =
      rigTool(folder.path(), {"views", "set", "--object", "box", "--views", "2", "--step", "90",
                              "--camera", "64x48", "--projector", "32x16"});
  ASSERT_EQ(made.status, 0) << made.output << made.errors;
  EXPECT_EQ(made.output.rfind("Rendering 2 views of the box, turned by 90 degrees, camera 64x48, "
                              "projector 32x16, into set\n",
                              0),
            0u)
      << made.output;
  EXPECT_THAT(made.output, HasSubstr("View 2 of 2 written: view_02"));
  // Each view is a work folder of its own with a full series of photos. The 32x16 projector needs
  // 20 of them, as in the test of make.
  EXPECT_TRUE(fileExists(folder.file("set/view_02/reconstruction/dataSet/20.png")));
  EXPECT_TRUE(fileExists(folder.file("set/view_02/reconstruction/input/proj_distortion.txt")))
      << "own lenses by default";
  EXPECT_THAT(readFile(folder.file("set/truth/object.txt")), HasSubstr("object: box\n"));

  // Without a second argument the model is looked for in "model" under the current folder, not
  // inside the set. That folder is made only further down, so this run must come first.
  const ProgramRun noModel = rigTool(folder.path(), {"evaluate-model", "set"});
  EXPECT_EQ(noModel.status, 1);
  EXPECT_THAT(noModel.output, HasSubstr("Error: the model cannot be measured: cannot open "
                                        "model/poses.txt"));
  // A single view has a truth folder too, but it is not a set of views. The tool must tell the two
  // apart.
  const ProgramRun noSet = rigTool(folder.path(), {"evaluate-model", "set/view_01"});
  EXPECT_EQ(noSet.status, 1);
  EXPECT_THAT(noSet.output, HasSubstr("set/view_01 is not a set made by slscan-rig views"));

  VirtualRig rig;
  ASSERT_EQ(readRig(folder.file("set/truth/rig.yml"), &rig), "");
  // The mesh is built from the box in the stored rig, so the model agrees with the scene that was
  // rendered and needs no dimensions of its own here.
  const TestMesh box = boxMesh(rig.scene.solid.box);
  makeFolders(folder.file("model"));
  writeFile(folder.file("model/poses.txt"), readFile(folder.file("set/truth/poses.txt")));
  // The open and the closed mesh are the same watertight box, so both sets of figures in the
  // report should be perfect.
  writeBinaryPly(folder.file("model/model_open.ply"), box);
  writeBinaryPly(folder.file("model/model.ply"), box);
  const ProgramRun perfect = rigTool(folder.path(), {"evaluate-model", "set"});
  ASSERT_EQ(perfect.status, 0) << perfect.output;
  for (const char* line :
       {"truth: set/truth\nmodel: model\nviews: 2\nviews_posed: 2\nviews_missing: 0\n",
        "view_02_rotation_error_deg: 0\n", "completeness_0.1mm_percent: 100\n",
        "boundary_edges: 0\nnon_manifold_edges: 0\n", "watertight: yes\n"}) {
    EXPECT_THAT(perfect.output, HasSubstr(line));
  }
  // The largest distance is limited, not required to be 0, since rounding of the vertices may
  // leave a trace.
  EXPECT_LT(namedFigures(perfect.output).at("open_mesh_max_mm"), 1e-4);

  TestMesh holed = box;
  // Each edge of the closed box is shared by two triangles. Taking one triangle away leaves its
  // three edges with a single neighbour, hence the 3 boundary edges and the lost watertightness
  // expected below.
  holed.triangles.pop_back();
  makeFolders(folder.file("holed"));
  writeFile(folder.file("holed/poses.txt"), readFile(folder.file("set/truth/poses.txt")));
  // The open mesh stays whole, so the changed figures can come only from model.ply.
  writeBinaryPly(folder.file("holed/model_open.ply"), box);
  writeBinaryPly(folder.file("holed/model.ply"), holed);
  const ProgramRun hole = rigTool(folder.path(), {"evaluate-model", "set", "holed"});
  ASSERT_EQ(hole.status, 0) << hole.output;
  EXPECT_THAT(hole.output, HasSubstr("boundary_edges: 3\n"));
  EXPECT_THAT(hole.output, HasSubstr("watertight: no\n"));

  // Fewer views into the same folder: the rest is named, not removed.
  const ProgramRun fewer =
      rigTool(folder.path(), {"views", "set", "--object", "box", "--views", "1", "--camera",
                              "64x48", "--projector", "32x16"});
  EXPECT_EQ(fewer.status, 0);
  EXPECT_THAT(fewer.output, HasSubstr("Note: set/view_02 is left from an earlier set"));
  // The note must be all that happens to the older view: its files have to remain, since they may
  // hold work the user still wants.
  EXPECT_TRUE(fileExists(folder.file("set/view_02/truth/rig.yml")));

  writeFile(folder.file("taken"), "a file");
  const ProgramRun unwritable = rigTool(folder.path(), {"views", "taken", "--camera", "8x6"});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_THAT(unwritable.output, HasSubstr("Error: the views could not be written: taken is a "
                                           "file, not a folder"));
  EXPECT_EQ(readFile(folder.file("taken")), "a file");
}

TEST(RigTool, EvaluateRefusesAFolderWithoutTruth) {
  TempFolder folder;
  // The folder exists but is empty, so the refusal rests on the absent truth and not on a path
  // that cannot be found.
  makeFolders(folder.file("plain"));
  const ProgramRun run = rigTool(folder.path(), {"evaluate", "plain"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("plain is not a work folder made by slscan-rig make"),
            std::string::npos)
      << run.output;
  EXPECT_THAT(run.output, HasSubstr("slscan-rig make plain"));
}

TEST(RigTool, MakeReportsAFolderThatCannotBeWritten) {
  TempFolder folder;
  writeFile(folder.file("taken"), "a file");
  const ProgramRun run = rigTool(folder.path(), {"make", "taken", "--camera", "8x6"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("Error: the work folder could not be written: taken is a file, not a "
                            "folder\nCheck that the folder can be written and try again.\n"),
            std::string::npos)
      << run.output;
  // The failed run must leave the file in its way untouched, neither replaced by a folder nor
  // emptied.
  EXPECT_EQ(readFile(folder.file("taken")), "a file");
}

}  // namespace

}  // namespace slscan
