// slscan-calibrate photos and target on the built program: a whole
// calibration from rendered photos of the synthetic rig (synthetic_board_photo.h)
// side by side and in pairs against the rig's truth, and the rows of
// docs/errors.md for both commands.
//
// Truth bounds: this set is small on purpose (6 poses, a printed board of
// 160 x 100 mm covering a sixth of the camera image), so the camera is weakly
// determined: the report's standard deviations are 0.7 % for its focal
// lengths and 4-6 px for its principal point; the projector, measured over
// many corners, 0.15 % and 1 px, but it inherits the camera's error through
// the board's plane. Bounds of about three of the camera's standard
// deviations: 2 % and 15 px for both devices, and for T 8 mm (6 px of
// principal point at f 1000 px turn the camera by 0.35 degrees, 4 mm at
// 650 mm). A wrong corner order, a mirrored board or a plane in the wrong
// place is off by far more: a square of 20 mm, tens of percent.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration/calibration_files_writer.h"
#include "calibration/calibration_target.h"
#include "config/settings.h"
#include "reconstruction/calibration_files.h"
#include "tests/calibration/synthetic_board_photo.h"
#include "tests/support/crafted_png.h"
#include "tests/support/test_settings.h"
#include "tests/support/test_support.h"

namespace slscan {

namespace {

namespace fs = std::filesystem;

struct Tilt {
  double distance, x, y;  // mm, degrees
};
const Tilt kBesideTilts[] = {{650, 0, 0},   {700, -12, 0}, {700, 0, 25},
                             {720, 10, 15}, {680, 12, 8},  {660, -10, 20}};
const Tilt kPairTilts[] = {{600, 0, 0},   {650, -12, 0},  {650, 0, 25},
                           {680, 10, 15}, {620, 12, -10}, {640, -10, 20}};
const cv::Point2d kPairAim{110, 50};
const char* const kEarlierMatrix = "1 0 0 0 1 0 0 0 1\n";

void writeGray(const std::string& path, const cv::Mat& image) {
  ASSERT_TRUE(cv::imwrite(path, image)) << path;
}

std::string configFor(cv::Size projector) {
  resetSettings(testSettings);
  testSettings.projWidth = projector.width;
  testSettings.projHeight = projector.height;
  return configDocument(testSettings);
}

// A work folder of task 1 with its calibration photos: camCalib under white,
// projCalib under cal.png, photo k of both at pose k.
void writePhotoSet(const std::string& folder, bool pairs) {
  const SyntheticPhotoRig rig = syntheticPhotoRig();
  CalibrationTarget target;
  ASSERT_EQ(
      placeTarget(rig.projector.size, pairs ? TargetLayout::kFullImage : TargetLayout::kRightHalf,
                  pairs ? kDefaultPairTargetCorners : kDefaultTargetCorners, 0, {-1, -1}, &target),
      "");
  const cv::Mat cal = renderTarget(target, rig.projector.size);
  const cv::Mat white(rig.projector.size, CV_8UC1, cv::Scalar(255));
  makeFolders(folder + "/scan/camCalib");
  makeFolders(folder + "/scan/projCalib");
  writeGray(folder + "/scan/cal.png", cal);
  writeFile(folder + "/zebConfig.xml", configFor(rig.projector.size));
  const Tilt* tilts = pairs ? kPairTilts : kBesideTilts;
  for (int k = 0; k < 6; ++k) {
    cv::Matx33d r;
    cv::Vec3d t;
    syntheticBoardPose(tilts[k].distance, tilts[k].x, tilts[k].y, &r, &t,
                       pairs ? kPairAim : cv::Point2d(185, 70));
    const std::string name = std::to_string(k + 1) + ".png";
    const std::vector<cv::Mat> photos = renderBoardPhotos(rig, r, t, {white, cal});
    writeGray(folder + "/scan/camCalib/" + name, photos[0]);
    writeGray(folder + "/scan/projCalib/" + name, photos[1]);
  }
}

// Both sets are rendered once per build; each case works on a copy.
class PhotosProgram : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    sets_ = new SharedFolder("photos-program-sets", {thisProgram()}, [](const std::string& f) {
      writePhotoSet(f + "/beside", false);
      writePhotoSet(f + "/pairs", true);
      return !HasFailure();
    });
  }
  static void TearDownTestSuite() {
    delete sets_;
    sets_ = nullptr;
  }

  // A copy of one set as the working folder, with an earlier calibration.
  std::string work(const char* set) {
    EXPECT_TRUE(sets_->made()) << "the sets could not be rendered";
    fs::copy(sets_->file(set), work_.path(), fs::copy_options::recursive);
    makeFolders(work_.file("reconstruction/input"));
    writeFile(work_.file("reconstruction/input/cam_matrix.txt"), kEarlierMatrix);
    return work_.path();
  }
  ProgramRun calibrate(std::vector<std::string> args) const {
    args.insert(args.begin(), {"photos", "--board", "9x6", "--square", "20"});
    return runProgram(SLSCAN_CALIBRATE_BINARY, work_.path(), "", args);
  }
  void expectNothingWritten(const ProgramRun& run) const {
    EXPECT_EQ(readFile(work_.file("reconstruction/input/cam_matrix.txt")), kEarlierMatrix)
        << run.output;
    EXPECT_EQ(listFolder(work_.file("reconstruction/input")),
              std::vector<std::string>{"cam_matrix.txt"});
  }

  static SharedFolder* sets_;
  TempFolder work_;
};

SharedFolder* PhotosProgram::sets_ = nullptr;

cv::Mat readMatrix(const std::string& path, int rows, int cols) {
  cv::Mat m;
  EXPECT_EQ(loadMatrix(rows, cols, m, path), 1) << path;
  return m.empty() ? cv::Mat::zeros(rows, cols, CV_32F) : m;
}

void expectNearTruth(const std::string& input) {
  const SyntheticPhotoRig rig = syntheticPhotoRig();
  const cv::Mat cam = readMatrix(input + "cam_matrix.txt", 3, 3);
  const cv::Mat proj = readMatrix(input + "proj_matrix.txt", 3, 3);
  for (int i : {0, 1}) {
    EXPECT_NEAR(cam.at<float>(i, i), rig.camera.matrix(i, i), 0.02 * rig.camera.matrix(i, i));
    EXPECT_NEAR(cam.at<float>(i, 2), rig.camera.matrix(i, 2), 15);
    EXPECT_NEAR(proj.at<float>(i, i), rig.projector.matrix(i, i),
                0.02 * rig.projector.matrix(i, i));
    EXPECT_NEAR(proj.at<float>(i, 2), rig.projector.matrix(i, 2), 15);
  }
  const cv::Mat t = readMatrix(input + "proj_trans_vectror.txt", 3, 1);
  EXPECT_LT(
      cv::norm(cv::Vec3d(t.at<float>(0), t.at<float>(1), t.at<float>(2)) - rig.projTranslation),
      8.0);
}

TEST_F(PhotosProgram, SideBySidePhotosCalibrateTheRig) {
  work("beside");
  const ProgramRun run = calibrate({});
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  EXPECT_NE(run.output.find("scan/cal.png: a chessboard of 7 x 12 inner corners."),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("scan/projCalib/6.png: 84 projected corners."), std::string::npos)
      << run.output;
  const std::string input = work_.file("reconstruction/input/");
  const CalibrationFilePaths files = calibrationFilePaths(input);
  for (const std::string& path :
       {files.camMatrix, files.camDistortion, files.projMatrix, files.projRotation,
        files.projTranslation, files.projDistortion, input + "calibration_report.txt"}) {
    EXPECT_TRUE(fileExists(path)) << path;
  }
  expectNearTruth(input);
  EXPECT_EQ(cv::imread(work_.file("calibration/photo_1.png")).rows, 600);
}

TEST_F(PhotosProgram, PairsCalibrateTheRigWithTheBoardsOverlapping) {
  work("pairs");
  const ProgramRun run = calibrate({"--pairs"});
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  EXPECT_NE(run.output.find("scan/projCalib/6.png: 130 projected corners."), std::string::npos)
      << run.output;
  expectNearTruth(work_.file("reconstruction/input/"));
}

}  // namespace

namespace {

void copyPhoto(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Photos that cannot serve are named and left out; the rest calibrate.
TEST_F(PhotosProgram, UnusableProjectorPhotosAreNamedAndLeftOut) {
  work("beside");
  // 1: the printed board painted over; 2: taken under white, no projected
  // board; 3: the projected board over the printed one (a photo of the pairs).
  cv::Mat painted = cv::imread(work_.file("scan/projCalib/1.png"), cv::IMREAD_GRAYSCALE);
  painted(cv::Rect(0, 0, 400, 600)).setTo(200);
  writeGray(work_.file("scan/projCalib/1.png"), painted);
  copyPhoto(work_.file("scan/camCalib/2.png"), work_.file("scan/projCalib/2.png"));
  copyPhoto(sets_->file("pairs") + "/scan/projCalib/2.png", work_.file("scan/projCalib/3.png"));
  const ProgramRun run = calibrate({});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("scan/projCalib/1.png left out: the 9 x 6 printed board was not found"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("scan/projCalib/2.png left out: the 7 x 12 chessboard of scan/cal.png "
                            "was not found on the board"),
            std::string::npos);
  const std::string third = after(run.output, "scan/projCalib/3.png left out: ");
  EXPECT_NE(third.find("--pairs"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Calibrating from 10 photos, 3 with the projected board"),
            std::string::npos);
}

TEST_F(PhotosProgram, PairsWithoutPartnerOrOfAnotherSizeAreNamedAndLeftOut) {
  work("pairs");
  fs::remove(work_.file("scan/camCalib/5.png"));
  cv::Mat small;
  cv::resize(cv::imread(work_.file("scan/projCalib/6.png")), small, cv::Size(640, 480));
  writeGray(work_.file("scan/projCalib/6.png"), small);
  const ProgramRun run = calibrate({"--pairs"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("scan/projCalib/5.png left out: with --pairs it needs its partner "
                            "scan/camCalib/5.png"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("scan/projCalib/6.png left out: it is 640 x 480 pixels, the other "
                            "photos 800 x 600"),
            std::string::npos);
  EXPECT_NE(run.output.find("Calibrating from 5 photos, 4 with the projected board"),
            std::string::npos);
}

// Calibrations that cannot be made: status 1, the reason, nothing written.
TEST_F(PhotosProgram, ImpossibleCalibrationsEndWithOneAndWriteNothing) {
  struct Case {
    const char* what;
    std::function<void(PhotosProgram&)> spoil;
    const char* message;
  };
  const Case cases[] = {
      {"no cal.png", [](PhotosProgram& p) { fs::remove(p.work_.file("scan/cal.png")); },
       "scan/cal.png is missing or not an image"},
      // The library throws on it.
      {"a cal.png whose header claims 100000 x 100000 pixels",
       [](PhotosProgram& p) {
         writeFile(p.work_.file("scan/cal.png"),
                   slscan::pngFile(100000, 100000, 8, 0, std::string(1, '\0')));
       },
       "scan/cal.png is missing or not an image"},
      {"a blank cal.png",
       [](PhotosProgram& p) {
         writeGray(p.work_.file("scan/cal.png"), cv::Mat(480, 640, CV_8UC1, cv::Scalar(255)));
       },
       "no chessboard was found in scan/cal.png"},
      {"cal.png of another size",
       [](PhotosProgram& p) {
         writeGray(p.work_.file("scan/cal.png"), cv::Mat(768, 1024, CV_8UC1, cv::Scalar(255)));
       },
       "scan/cal.png is 1024 x 768 pixels, but the projector is 640 x 480"},
      {"no projCalib folder",
       [](PhotosProgram& p) { fs::remove_all(p.work_.file("scan/projCalib")); },
       "the photo folder scan/projCalib/ does not exist"},
      {"too few projector photos",
       [](PhotosProgram& p) {
         for (int k = 3; k <= 6; ++k) {
           copyPhoto(p.work_.file("scan/camCalib/1.png"),
                     p.work_.file("scan/projCalib/" + std::to_string(k) + ".png"));
         }
       },
       "both boards were found in only 2 projector-calibration photos; at least 3"},
      {"too few photos of the printed board",
       [](PhotosProgram& p) {
         fs::remove_all(p.work_.file("scan/camCalib"));
         makeFolders(p.work_.file("scan/camCalib"));
         for (int k = 3; k <= 6; ++k) {
           fs::remove(p.work_.file("scan/projCalib/" + std::to_string(k) + ".png"));
         }
       },
       "the printed board was found in only 2 photos; at least 3 are needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work_.path());
    makeFolders(work_.path());
    work("beside");
    c.spoil(*this);
    const ProgramRun run = calibrate({});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    expectNothingWritten(run);
  }
}

TEST(PhotosProgramUsage, BadCommandLinesExitWithTwo) {
  TempFolder folder;
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"photos", "--square", "20"}, "photos needs --board"},
      {{"photos", "--board", "9x6"}, "photos needs --square"},
      {{"photos", "--board", "9x6", "--square", "0"}, "the square \"0\""},
      {{"photos", "--board", "9x6", "--square", "20", "scan"}, "photos takes no folders"},
      {{"photos", "--board", "9x6", "--square", "20", "--pair"}, "unknown option \"--pair\""},
      {{"photos", "--board", "9x6", "--square", "20", "--out"}, "--out needs a value"},
      {{"photos", "--board", "9x6", "--square", "20", "--report", ""}, "--report needs a path"},
      {{"photos", "--board", "9x1", "--square", "20"}, "the board \"9x1\""},
      {{"target", "--corners", "7"}, "the corners \"7\""},
      {{"target", "--square", "3"}, "the square \"3\""},
      {{"target", "--square", "2.5"}, "the square \"2.5\""},
      {{"target", "--at", "10"}, "the place \"10\""},
      {{"target", "--at", "-1,5"}, "the place \"-1,5\""},
      {{"target", "--big"}, "unknown option \"--big\""},
      {{"target", "--corners"}, "--corners needs a value"},
      {{"bogus"}, "unknown command \"bogus\""},
      {{}, "a command is needed"},
  };
  for (const auto& [args, problem] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ProgramRun run = runProgram(SLSCAN_CALIBRATE_BINARY, folder.path(), "", args);
    EXPECT_EQ(usageErrorMismatch(run, problem), "");
  }
  EXPECT_TRUE(listFolder(folder.path()).empty());
}

// target writes cal.png for the projector of zebConfig.xml, replaces it only
// with --force, and refuses a board that does not fit.
TEST(TargetProgram, WritesReplacesOnlyWithForceAndRefusesWhatDoesNotFit) {
  TempFolder folder;
  writeFile(folder.file("zebConfig.xml"), configFor({800, 600}));
  ProgramRun run = runProgram(SLSCAN_CALIBRATE_BINARY, folder.path(), "", {"target"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("the folder scan/ does not exist"), std::string::npos) << run.output;

  makeFolders(folder.file("scan"));
  run = runProgram(SLSCAN_CALIBRATE_BINARY, folder.path(), "", {"target"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Chessboard of 7 x 12 inner corners"), std::string::npos) << run.output;
  const cv::Mat written = cv::imread(folder.file("scan/cal.png"), cv::IMREAD_GRAYSCALE);
  ASSERT_EQ(written.size(), cv::Size(800, 600));
  cv::Size corners;
  std::vector<cv::Point2f> found;
  ASSERT_TRUE(findTargetCorners(written, &corners, &found));
  EXPECT_EQ(corners, cv::Size(7, 12));
  EXPECT_GT(found.front().x, 400) << "in the right half";

  const std::string before = readFile(folder.file("scan/cal.png"));
  run = runProgram(SLSCAN_CALIBRATE_BINARY, folder.path(), "", {"target", "--pairs"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("scan/cal.png exists already; add --force"), std::string::npos);
  EXPECT_TRUE(readFile(folder.file("scan/cal.png")) == before) << "cal.png unchanged";

  run = runProgram(SLSCAN_CALIBRATE_BINARY, folder.path(), "",
                   {"target", "--corners", "200x150", "--force"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.output.find("does not fit"), std::string::npos) << run.output;
  EXPECT_TRUE(readFile(folder.file("scan/cal.png")) == before) << "cal.png unchanged";

  run = runProgram(SLSCAN_CALIBRATE_BINARY, folder.path(), "", {"target", "--pairs", "--force"});
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_TRUE(findTargetCorners(cv::imread(folder.file("scan/cal.png"), cv::IMREAD_GRAYSCALE),
                                &corners, &found));
  EXPECT_EQ(corners, kDefaultPairTargetCorners);
  EXPECT_EQ(listFolder(folder.file("scan")), std::vector<std::string>{"cal.png"});

  // A cal.png that cannot be replaced (here a folder in its place, which
  // stops root too): named, and nothing left behind.
  fs::remove(folder.file("scan/cal.png"));
  makeFolders(folder.file("scan/cal.png/kept"));
  run = runProgram(SLSCAN_CALIBRATE_BINARY, folder.path(), "", {"target", "--force"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("Error: scan/cal.png cannot be written: "), std::string::npos)
      << run.output;
  EXPECT_EQ(listFolder(folder.file("scan")), std::vector<std::string>{"cal.png"});
  EXPECT_EQ(listFolder(folder.file("scan/cal.png")), std::vector<std::string>{"kept"});
}

}  // namespace

}  // namespace slscan
