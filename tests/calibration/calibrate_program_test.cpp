// slscan-calibrate scans on the built program: the rows of docs/errors.md for
// the calibration, and a whole calibration of synthetic board scans (no lens
// distortion) against their truth.
//
// Truth bounds: the synthetic photos put each corner within 0.05 px (see
// FindPoseCorners); over 35 corners and 5 poses tilted by 25 degrees that
// leaves standard deviations near 0.1 % for the focal lengths and 1 px for the
// principal points (the report's own figures); bounds of 5 of them: 0.5 % and
// 5 px. T: the principal points' 1 px at f 900-1300 px turns the devices by
// 0.06 degrees, which moves the projector, 500 mm from the boards, by 0.5 mm:
// bound 2 mm.

#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "reconstruction/calibration_files.h"
#include "tests/calibration/synthetic_board_scan.h"
#include "tests/support/test_support.h"

namespace slscan {

namespace {

namespace fs = std::filesystem;

// Several expected strings below spell this count out, such as "Pose 5 of 5" and "Only 5 poses",
// so a different value needs those edited too.
constexpr int kPoses = kCachedPoses;
const char* const kEarlierMatrix = "1 0 0 0 1 0 0 0 1\n";  // an earlier calibration's file

// The poses are rendered once per build; each case copies them.
class CalibrateProgram : public ::testing::Test {
 protected:
  // Runs before each case. A fatal failure here makes GoogleTest skip the test body, so no case
  // runs on an empty work folder.
  void SetUp() override {
    const std::string poses = sharedSyntheticPoses();
    ASSERT_NE(poses, "") << "the poses could not be rendered";
    // Copies the contents, not the folder itself, so pose_0, pose_1 and so on sit directly in the
    // work folder. The cases delete and overwrite photos, which must not reach the shared renders.
    fs::copy(poses, work_.path(), fs::copy_options::recursive);
    makeFolders(work_.file("reconstruction/input"));
    // The earlier matrix acts as a sentinel: expectNothingWritten compares it byte for byte, so a
    // failed run that touches it is noticed.
    writeFile(work_.file("reconstruction/input/cam_matrix.txt"), kEarlierMatrix);
  }

  // The name is relative to the work folder, and the expected messages quote it in that form.
  // Folders count from 0 while the program's progress lines count from 1: pose_1 is "Pose 2 of 5".
  std::string pose(int i) const { return "pose_" + std::to_string(i); }
  std::string photo(int i, int k) const {
    return work_.file(pose(i) + "/" + std::to_string(k) + ".png");
  }

  // Takes args by value because it puts the command and the valid 7x5, 30 mm options in front:
  // {pose_0} becomes scans --board 7x5 --square 30 pose_0. A case that needs another board has to
  // call runProgram itself.
  ProgramRun calibrate(std::vector<std::string> args) const {
    args.insert(args.begin(), {"scans", "--board", "7x5", "--square", "30"});
    return runProgram(SLSCAN_CALIBRATE_BINARY, work_.path(), "", args);
  }
  std::vector<std::string> allPoses() const {
    std::vector<std::string> all;
    for (int i = 0; i < kPoses; ++i) all.push_back(pose(i));
    return all;
  }
  // Relies on the state SetUp leaves: one file in the input folder and no calibration folder. The
  // exact listing also catches stray reports. A case that creates the calibration folder itself
  // can't use this check.
  void expectNothingWritten(const ProgramRun& run) const {
    EXPECT_EQ(readFile(work_.file("reconstruction/input/cam_matrix.txt")), kEarlierMatrix);
    EXPECT_EQ(listFolder(work_.file("reconstruction/input")),
              std::vector<std::string>{"cam_matrix.txt"});
    EXPECT_FALSE(fileExists(work_.file("calibration"))) << run.output;
  }

  TempFolder work_;
};

// Reads column k of the first row by loading just 1 x (k + 1) values: k = 0 gives the focal length
// fx, k = 2 the principal point cx.
double entry(const std::string& path, int k) {
  cv::Mat m;
  EXPECT_EQ(loadMatrix(1, k + 1, m, path), 1) << path;
  // The expectation above doesn't stop the function, so an empty matrix has to be caught before
  // the element access. The 0 then fails the caller's bounds as well.
  return m.empty() ? 0 : m.at<float>(0, k);
}

TEST_F(CalibrateProgram, CalibratesSyntheticScansAndWritesFilesReportAndPictures) {
  // Pictures and an unusable calibration's report of an earlier run.
  makeFolders(work_.file("calibration"));
  // Pictures are numbered from 1 to the pose count, so a run of five never overwrites pose_9.png;
  // it disappears only if the program clears old pictures.
  writeFile(work_.file("calibration/pose_9.png"), "an earlier run's picture");
  writeFile(work_.file("reconstruction/input/calibration_report_unusable.txt"), "earlier");
  const ProgramRun run = calibrate(allPoses());
  // Fatal, because the checks below read files that a failed run need not have written.
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  EXPECT_NE(run.output.find("Pose 5 of 5 (pose_4): 35 corners, 35 kept, 0 dropped"),
            std::string::npos)
      << run.output;
  const std::string input = work_.file("reconstruction/input/");
  for (const char* name :
       {"cam_matrix.txt", "cam_distortion.txt", "proj_matrix.txt", "proj_rotation_matrix.txt",
        "proj_trans_vectror.txt", "proj_distortion.txt", "calibration_report.txt"}) {
    EXPECT_TRUE(fileExists(input + name)) << name;
  }
  const std::string report = readFile(input + "calibration_report.txt");
  // An empty report would be found in any output; the searches for report text further down rule
  // that out.
  EXPECT_NE(run.output.find(report), std::string::npos) << "the console shows the report";
  // Each pose's photos were checked, and found sound.
  const std::string scanCheck = readFile(input + "scan_check.txt");
  // The lower-case "pose_" matters: it matches photo warnings, which start with the folder name,
  // but not "Warning: Pose pose_1 left out" or the expected "Warning: Only 5 poses".
  EXPECT_EQ(run.output.find("Warning: pose_"), std::string::npos) << run.output;
  for (int i = 0; i < kPoses; ++i) {
    EXPECT_NE(scanCheck.find("Scan check of " + pose(i) + "/: 42 photos"), std::string::npos)
        << scanCheck;
  }
  int sound = 0;
  // The increment steps past the start of the last match, without which find would return the same
  // place forever. The loop ends when find returns npos.
  for (std::size_t at = 0; (at = scanCheck.find("No warnings.", at)) != std::string::npos; ++at) {
    ++sound;
  }
  EXPECT_EQ(sound, kPoses) << scanCheck;
  EXPECT_NE(report.find("Warning: Only 5 poses"), std::string::npos) << report;
  // The warning about few poses is enough to keep the verdict from being plain "good", even on
  // clean synthetic photos.
  EXPECT_NE(report.find("Verdict: usable, but mind the"), std::string::npos) << report;
  // Spans count the gaps between corners: 7 columns give 6 x 30 = 180 mm, 5 rows give 4 x 30 = 120
  // mm.
  EXPECT_NE(report.find("Board: squares of 30 mm; its inner corners span 180.0 x 120.0 mm"),
            std::string::npos);
  EXPECT_FALSE(fileExists(input + "calibration_report_unusable.txt"));
  std::vector<std::string> pictures;
  for (int i = 1; i <= kPoses; ++i) {
    pictures.push_back("pose_" + std::to_string(i) + ".png");
    // imread returns an empty image with 0 rows on failure, so comparing the height checks that
    // the picture is readable too.
    EXPECT_EQ(cv::imread(work_.file("calibration/" + pictures.back())).rows, 600) << i;
  }
  EXPECT_EQ(listFolder(work_.file("calibration")), pictures) << "the earlier pose_9.png is gone";

  const SyntheticBoardRig rig;
  const double fx = entry(input + "cam_matrix.txt", 0);
  const double cx = entry(input + "cam_matrix.txt", 2);
  const double projFx = entry(input + "proj_matrix.txt", 0);
  const double projCx = entry(input + "proj_matrix.txt", 2);
  // The focal bound is relative, 0.5 % of the truth: 5 px at f 1000 px. The principal point bound
  // below is a fixed 5 px.
  EXPECT_NEAR(fx, rig.camMatrix(0, 0), 0.005 * rig.camMatrix(0, 0));
  EXPECT_NEAR(cx, rig.camMatrix(0, 2), 5);
  EXPECT_NEAR(projFx, rig.projMatrix(0, 0), 0.005 * rig.projMatrix(0, 0));
  EXPECT_NEAR(projCx, rig.projMatrix(0, 2), 5);
  cv::Mat t;
  ASSERT_EQ(loadMatrix(3, 1, t, input + "proj_trans_vectror.txt"), 1);
  // The bound applies to the length of the difference vector, not to each axis separately.
  EXPECT_LT(
      cv::norm(cv::Vec3d(t.at<float>(0), t.at<float>(1), t.at<float>(2)) - rig.projTranslation),
      2.0);
}

// Usage errors: status 2, the problem and the usage on standard error.
TEST(CalibrateProgramUsage, BadCommandLinesExitWithTwo) {
  // Uses no fixture, so no photos are needed. The pose folder exists but is empty, which leaves
  // the command line as the thing to complain about.
  TempFolder folder;
  makeFolders(folder.file("pose"));
  // Each entry pairs arguments with a fragment of the expected message. The later entries keep the
  // rest of the line valid so that one problem shows. --out stands last in its entry because a
  // following word would be taken as its value.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "a command is needed"},
      {{"calibrate"}, "unknown command \"calibrate\""},
      {{"scans", "--square", "30", "pose"}, "scans needs --board"},
      {{"scans", "--board", "9x6", "pose"}, "scans needs --square"},
      {{"scans", "--board", "9x6", "--square", "30"}, "at least one POSE_DIR"},
      {{"scans", "--board", "9", "--square", "30", "pose"}, "the board \"9\""},
      {{"scans", "--board", "1x6", "--square", "30", "pose"}, "the board \"1x6\""},
      {{"scans", "--board", "9x6", "--square", "0", "pose"}, "the square \"0\""},
      {{"scans", "--board", "9x6", "--square", "-5", "pose"}, "the square \"-5\""},
      {{"scans", "--board", "9x6", "--square", "3mm", "pose"}, "the square \"3mm\""},
      {{"scans", "--board", "9x6", "--square", "30", "--window", "2.5", "pose"}, "the window"},
      {{"scans", "--board", "9x6", "--square", "30", "--fast", "pose"},
       "unknown option \"--fast\""},
      {{"scans", "--board", "9x6", "--square", "30", "pose", "--out"}, "--out needs a value"},
  };
  for (const auto& [args, problem] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ProgramRun run = runProgram(SLSCAN_CALIBRATE_BINARY, folder.path(), "", args);
    EXPECT_EQ(usageErrorMismatch(run, problem), "");
  }
  // A rejected command line must not create any output folder either.
  EXPECT_EQ(listFolder(folder.path()), std::vector<std::string>{"pose"});
}

TEST(CalibrateProgramUsage, HelpPrintsEveryCommand) {
  TempFolder folder;
  // Help that was asked for is a success: status 0 and text on standard output, unlike the usage
  // errors above.
  const ProgramRun run = runProgram(SLSCAN_CALIBRATE_BINARY, folder.path(), "", {"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.find("slscan-calibrate scans --board COLSxROWS --square MM"),
            std::string::npos)
      << run.output;
}

// Pose folders that cannot serve stop the run before any pose is decoded.
TEST_F(CalibrateProgram, BadPoseFoldersStopBeforeTheWork) {
  writeFile(work_.file("a_file"), "not a folder");
  const std::pair<const char*, const char*> cases[] = {
      {"pose_9", "the pose folder pose_9 does not exist"},
      {"a_file", "a_file is a file, not a folder"},
  };
  for (const auto& [folder, message] : cases) {
    SCOPED_TRACE(folder);
    std::vector<std::string> args = allPoses();
    // The bad folder comes after five good ones, so a program that checked folders one by one
    // while decoding would already have printed "Pose 1 of".
    args.push_back(folder);
    const ProgramRun run = calibrate(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Pose 1 of"), std::string::npos) << "no pose was decoded";
    EXPECT_NE(run.output.find("Nothing was written."), std::string::npos);
    expectNothingWritten(run);
  }
}

// A pose with a missing photo, and one of another camera size, are left out
// with their reasons; three poses remain and calibrate.
TEST_F(CalibrateProgram, PosesThatCannotServeAreLeftOutWhileThreeRemain) {
  fs::remove(photo(1, 17));
  // Every photo of the pose is shrunk, so the pose agrees with itself and differs just from
  // pose_0, whose 800 x 600 sets the expected size.
  for (const fs::directory_entry& file : fs::directory_iterator(work_.file(pose(3)))) {
    cv::Mat small;
    cv::resize(cv::imread(file.path().string()), small, cv::Size(400, 300));
    cv::imwrite(file.path().string(), small);
  }
  const ProgramRun run = calibrate(allPoses());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Pose 2 of 5 (pose_1): a photo cannot be used, left out."),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(
                "Warning: Pose pose_1 left out: pose_1/17.png is missing: a pose needs the 42 "
                "photos"),
            std::string::npos)
      << run.output;
  const std::string report = readFile(work_.file("reconstruction/input/calibration_report.txt"));
  EXPECT_NE(report.find("Pose pose_3 left out: its photos are 400 x 300 pixels, those of the first "
                        "pose 800 x 600; every pose must come from the same camera"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("Poses used: 3;"), std::string::npos) << report;
}

TEST_F(CalibrateProgram, APoseWithoutTheBoardIsLeftOutAndTheRestGoOn) {
  // A white photo that shows no board, still brighter than the black one.
  cv::imwrite(photo(2, 1), cv::Mat(600, 800, CV_8U, cv::Scalar(200)));
  const ProgramRun run = calibrate(allPoses());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Pose 3 of 5 (pose_2): board not found, left out."), std::string::npos)
      << run.output;
  const std::string report = readFile(work_.file("reconstruction/input/calibration_report.txt"));
  EXPECT_NE(report.find("Pose pose_2 left out: the 7 x 5 board was not found in its white photo"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("Only 4 poses"), std::string::npos);
}

// A stale frame in a pose is named with the pose (whose corners it costs);
// the calibration goes on with the others.
TEST_F(CalibrateProgram, APoseWithAStaleFrameIsWarnedAbout) {
  // Without overwrite_existing, copy_file reports an error because photo 12 already exists.
  fs::copy_file(photo(1, 11), photo(1, 12), fs::copy_options::overwrite_existing);
  const ProgramRun run = calibrate({pose(0), pose(1), pose(2), pose(3)});
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string warning = "Warning: pose_1: photo 12 looks like photo 11: the camera returned";
  const std::string secondPose = after(run.output, "Pose 2 of 4 (pose_1): ");
  // The warning must stand between the lines of poses 2 and 3. If it is missing, find returns
  // npos, the largest value, and the comparison fails.
  EXPECT_LT(secondPose.find("\n" + warning), secondPose.find("Pose 3 of 4")) << run.output;
  const std::string scanCheck = readFile(work_.file("reconstruction/input/scan_check.txt"));
  // In the file the heading names the pose, so the warning line itself lacks the "pose_1:" prefix
  // that the console shows.
  EXPECT_NE(after(scanCheck, "Scan check of pose_1/").find("\nWarning: photo 12 looks like"),
            std::string::npos)
      << scanCheck;
}

TEST_F(CalibrateProgram, FewerThanThreeUsablePosesWriteNothing) {
  cv::imwrite(photo(2, 1), cv::Mat(600, 800, CV_8U, cv::Scalar(200)));
  // The file exists but is no image, a different reason from the missing photo tested above. With
  // pose_2 lost as well, one of three poses remains.
  writeFile(photo(4, 7), "not a picture");
  const ProgramRun run = calibrate({pose(0), pose(2), pose(4)});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("only 1 usable poses; at least 3 are needed"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("Pose pose_2 left out"), std::string::npos);
  EXPECT_NE(run.output.find("Pose pose_4 left out: pose_4/7.png cannot be read as an image"),
            std::string::npos);
  expectNothingWritten(run);
}

// A wrong --board: no pose shows it, and the first white photo shows the
// board of a neighbouring count.
TEST_F(CalibrateProgram, ABoardNoPoseShowsNamesTheOneTheFirstPhotoShows) {
  // Bypasses calibrate(), which would insert the correct 7x5. The requested 7x6 is one row off the
  // real board.
  const ProgramRun run = runProgram(SLSCAN_CALIBRATE_BINARY, work_.path(), "",
                                    {"scans", "--board", "7x6", "--square", "30", pose(0)});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("Error: no pose shows a 7x6 board of inner corners"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("A board of 7x5 inner corners was found in pose_0/1.png: give "
                            "--board 7x5."),
            std::string::npos)
      << run.output;
  expectNothingWritten(run);
}

TEST_F(CalibrateProgram, AnOutputFolderThatCannotBeWrittenStopsBeforeTheWork) {
  // A regular file in the place of the parent folder blocks the creation of blocked/input whatever
  // the user's permissions are.
  writeFile(work_.file("blocked"), "a file");
  std::vector<std::string> args = {"--out", "blocked/input"};
  for (const std::string& p : allPoses()) args.push_back(p);
  const ProgramRun run = calibrate(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("the output folder blocked/input cannot be written"), std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("Pose 1 of"), std::string::npos) << "no pose was decoded";
  EXPECT_EQ(readFile(work_.file("blocked")), "a file");
  // The default output folder must stay untouched too: the program may not fall back to it when
  // --out fails.
  expectNothingWritten(run);
}

}  // namespace

}  // namespace slscan
