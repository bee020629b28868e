/*
 * Checks the scan work folder made for a virtual rig: its layout and photos, the calibration
 * numbers, the configuration, and the rig and ground truth files read back. The fixture makes one
 * folder for its whole suite, and those tests compare its files with the rig in memory or with
 * photos and truth computed again from it. The plain tests make folders of their own, for
 * projector lenses, broken inputs, capture faults and copied calibration files. Functions under
 * test report by a returned text, empty on success, so most calls are compared with "".
 */
#include "simulation/work_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "config/settings.h"
#include "patterns/gray_codes.h"
#include "simulation/capture_faults.h"
#include "simulation/ground_truth.h"
#include "simulation/photo_renderer.h"
#include "tests/support/test_settings.h"
#include "tests/support/test_support.h"

namespace slscan {

using ::testing::HasSubstr;

namespace {

// A tiny reader of the calibration text format: whitespace-separated numbers,
// row-major, each read as a float.
std::vector<float> readNumbers(const std::string& path) {
  // Reading stops at the first failed extraction. After the last number that is the end of the
  // file; at a stray word, or when the file did not open, eof() stays false and the check below
  // fails.
  std::ifstream file(path);
  std::vector<float> numbers;
  float value = 0;
  while (file >> value) numbers.push_back(value);
  EXPECT_TRUE(file.eof()) << path << " holds something that is not a number";
  return numbers;
}

// The folder is rendered once and shared, so a test that wrote into it would change what later
// tests of the suite see.
class WorkFolderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempFolder();
    rig = new VirtualRig(makeRig("oblique", {96, 72}, {40, 24}));
    // Set before the folder is made: the photos' noise comes from this seed, and the tests below
    // count on 5, both for photoNoiseSeed and in the rig file.
    rig->seed = 5;
    std::ostringstream calls;
    const std::string error =
        makeWorkFolder(folder->path() + "/work", *rig, [&](int photo, int done, int total) {
          // One entry per call, ended by a space, so that counting the spaces counts the calls.
          calls << photo << "/" << done << "/" << total << " ";
        });
    ASSERT_EQ(error, "");
    progress = new std::string(calls.str());
  }
  static void TearDownTestSuite() {
    delete folder;
    delete rig;
    delete progress;
  }
  static std::string path(const std::string& relative) {
    return folder->path() + "/work/" + relative;
  }

  static TempFolder* folder;
  static VirtualRig* rig;
  static std::string* progress;
};

TempFolder* WorkFolderTest::folder = nullptr;
VirtualRig* WorkFolderTest::rig = nullptr;
std::string* WorkFolderTest::progress = nullptr;

TEST_F(WorkFolderTest, HoldsEveryFolderAndOnePhotoPerPattern) {
  GrayCodes patterns(40, 24);
  // 40 columns need 6 bits (32 < 40 <= 64) and 24 rows need 5 (16 < 24 <= 32).
  const int total = patterns.getNumOfImgs();  // 2 + 2 * (6 + 5)
  ASSERT_EQ(total, 24);
  std::vector<std::string> photos;
  for (int k = 1; k <= total; ++k) photos.push_back(std::to_string(k) + ".png");
  // Text order, not number order, to match the listing: 1.png, 10.png, 11.png, ..., 19.png, 2.png.
  std::sort(photos.begin(), photos.end());
  EXPECT_EQ(listFolder(path("reconstruction/dataSet")), photos);
  // The list is exact, so it also shows that no proj_distortion.txt is written for this rig, whose
  // camera and projector share one lens.
  EXPECT_EQ(listFolder(path("reconstruction/input")),
            (std::vector<std::string>{"cam_distortion.txt", "cam_matrix.txt", "proj_matrix.txt",
                                      "proj_rotation_matrix.txt", "proj_trans_vectror.txt"}));
  for (const char* empty :
       {"reconstruction/output", "gray", "scan/camCalib", "scan/projCalib", "scan/dataSet"}) {
    EXPECT_TRUE(fileExists(path(empty))) << empty;
    EXPECT_TRUE(listFolder(path(empty)).empty()) << empty;
  }
  // Read unchanged, since imread's default would turn any image into 8-bit colour and the type
  // check would prove nothing. This image has the projector's size, the photos the camera's.
  const cv::Mat cal = cv::imread(path("scan/cal.png"), cv::IMREAD_UNCHANGED);
  EXPECT_EQ(cal.size(), cv::Size(40, 24));
  EXPECT_EQ(cal.type(), CV_8UC3);
  const cv::Mat photo = cv::imread(path("reconstruction/dataSet/24.png"), cv::IMREAD_UNCHANGED);
  EXPECT_EQ(photo.size(), cv::Size(96, 72));
  EXPECT_EQ(photo.type(), CV_8UC3);
  // Each photo reported once, with a running count up to the total.
  EXPECT_NE(progress->find("/24/24 "), std::string::npos) << *progress;
  EXPECT_EQ(std::count(progress->begin(), progress->end(), ' '), 24);
}

// Photo k is the photo under pattern k - 1, with the noise of frame k - 1.
TEST_F(WorkFolderTest, PhotoKIsTakenUnderPatternKMinusOne) {
  GrayCodes patterns(40, 24);
  patterns.generateGrays();
  for (int k : {1, 2, 7, 24}) {
    // The same rig, pattern and seed must give the same pixels, and PNG loses nothing, so the
    // largest difference over all channels has to be exactly 0.
    const cv::Mat expected = renderPhoto(*rig, patterns.getImg(k - 1), photoNoiseSeed(5, k - 1));
    const cv::Mat written =
        cv::imread(path("reconstruction/dataSet/" + std::to_string(k) + ".png"), cv::IMREAD_COLOR);
    EXPECT_EQ(cv::norm(expected, written, cv::NORM_INF), 0) << "photo " << k;
  }
}

TEST_F(WorkFolderTest, CalibrationFilesReadBackToTheRig) {
  const std::string input = path("reconstruction/input/");
  // An ASSERT in here leaves only this lambda; the test goes on with the next file.
  const auto same = [](const std::vector<float>& read, const std::vector<double>& rigValues) {
    ASSERT_EQ(read.size(), rigValues.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
      // The rig holds float-rounded values, so they come back exactly.
      EXPECT_EQ(read[i], static_cast<float>(rigValues[i])) << "number " << i;
      // Stricter than the check above, which would pass for any double rounded on writing. A rig
      // value of 0.1 would fail here, as its float reads back as 0.10000000149.
      EXPECT_EQ(static_cast<double>(read[i]), rigValues[i]) << "number " << i;
    }
  };
  const PinholeLens& c = rig->camera;
  const PinholeLens& p = rig->projector;
  same(readNumbers(input + "cam_matrix.txt"), {c.fx, 0, c.cx, 0, c.fy, c.cy, 0, 0, 1});
  same(readNumbers(input + "proj_matrix.txt"), {p.fx, 0, p.cx, 0, p.fy, p.cy, 0, 0, 1});
  // The fifth number is k3, which has to be 0 for this rig; the test with own lenses covers
  // another value.
  same(readNumbers(input + "cam_distortion.txt"), {c.k1, c.k2, c.p1, c.p2, 0});
  EXPECT_FALSE(fileExists(input + "proj_distortion.txt")) << "a shared lens has one file";
  // One file is enough only because the two lenses have equal coefficients.
  EXPECT_EQ(std::vector<double>({p.k1, p.k2, p.p1, p.p2}),
            std::vector<double>({c.k1, c.k2, c.p1, c.p2}));
  const cv::Matx33d& r = rig->rotation;
  same(readNumbers(input + "proj_rotation_matrix.txt"), std::vector<double>(r.val, r.val + 9));
  same(readNumbers(input + "proj_trans_vectror.txt"),
       {rig->translation[0], rig->translation[1], rig->translation[2]});
  // The pose is a rotation (up to float rounding) looking at the scene.
  EXPECT_LT(cv::norm(r * r.t() - cv::Matx33d::eye()), 1e-6);
  EXPECT_GT(rig->toProjector(rig->scene.sphere.centre)[2], 500);
}

// Read with OpenCV's own camera model, the calibration files of a work folder
// map every true point to its camera pixel and to the projector pixel that
// lights it; the projector's distortion from proj_distortion.txt when there is
// one, else from the camera's file.
void expectFilesDescribeThePhotos(const std::string& work) {
  const std::string input = work + "/reconstruction/input/";
  const auto matrix = [&](const std::string& name, int rows, int cols) {
    const std::vector<float> numbers = readNumbers(input + name);
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(rows * cols)) << name;
    // This header only points into numbers, which dies when the lambda returns. The conversion to
    // double below makes a copy, and that is what is returned.
    cv::Mat m(rows, cols, CV_32F, const_cast<float*>(numbers.data()));
    cv::Mat wide;
    m.convertTo(wide, CV_64F);
    return wide;
  };
  const cv::Mat camMatrix = matrix("cam_matrix.txt", 3, 3);
  const cv::Mat projMatrix = matrix("proj_matrix.txt", 3, 3);
  const cv::Mat distortion = matrix("cam_distortion.txt", 5, 1);
  const cv::Mat projDistortion = matrix(
      fileExists(input + "proj_distortion.txt") ? "proj_distortion.txt" : "cam_distortion.txt", 5,
      1);
  const cv::Mat rotation = matrix("proj_rotation_matrix.txt", 3, 3);
  const cv::Mat translation = matrix("proj_trans_vectror.txt", 3, 1);

  GroundTruth truth;
  ASSERT_EQ(readGroundTruth(work + "/" + kGroundTruthFile, &truth), "");
  std::vector<cv::Point3d> points, litPoints;
  std::vector<cv::Point2d> pixels, projectorPixels;
  for (int y = 0; y < truth.height; ++y) {
    for (int x = 0; x < truth.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * truth.width + x;
      const cv::Vec3f p = truth.points[i];
      // Every pixel's point is checked against the camera, lit or not, so the scene must fill the
      // view: a NaN point, as the view sets' truth has beside their object, would fail the
      // comparison below.
      points.emplace_back(p[0], p[1], p[2]);
      pixels.emplace_back(x, y);
      // Only lit pixels have their projector pixel compared; the two lists grow together, so the
      // same index means the same point.
      if (truth.lit[i]) {
        litPoints.emplace_back(p[0], p[1], p[2]);
        projectorPixels.emplace_back(truth.projectorPixels[i][0], truth.projectorPixels[i][1]);
      }
    }
  }
  // Keeps the projector check from passing on a mere handful of points.
  ASSERT_GT(litPoints.size(), points.size() / 3);
  std::vector<cv::Point2d> seen;
  // No rotation or shift: the true points are already in the camera's frame.
  cv::projectPoints(points, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), camMatrix, distortion, seen);
  // The truth is stored in single precision: about 1e-4 mm at 900 mm.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // ASSERT, not EXPECT: a wrong matrix would otherwise report thousands of pixels, one by one.
    ASSERT_LT(cv::norm(seen[i] - pixels[i]), 2e-3) << "camera pixel " << pixels[i];
  }
  cv::Mat rvec;
  // projectPoints is given the rotation as a vector, while the file holds the matrix.
  cv::Rodrigues(rotation, rvec);
  cv::projectPoints(litPoints, rvec, translation, projMatrix, projDistortion, seen);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    ASSERT_LT(cv::norm(seen[i] - projectorPixels[i]), 2e-3) << "projector pixel " << i;
  }
}

TEST_F(WorkFolderTest, CalibrationFilesDescribeThePhotosInOpenCvsModel) {
  // This rig has no proj_distortion.txt, so the projector is checked with the camera's
  // coefficients; the next test takes the other branch.
  expectFilesDescribeThePhotos(path(""));
}

// With its own lens the projector's coefficients go to proj_distortion.txt,
// the camera's five (k3 too) stay in cam_distortion.txt, and the files still
// describe the photos; read as one shared set they would not.
TEST(MakeWorkFolder, OwnLensesGoToTheirOwnFiles) {
  TempFolder folder;
  VirtualRig rig = makeRig("oblique", {96, 72}, {40, 24});
  giveOwnLenses(&rig);
  ASSERT_TRUE(hasOwnProjectorLens(rig));
  ASSERT_EQ(makeWorkFolder(folder.path(), rig), "");
  const std::string input = folder.file("reconstruction/input/");
  const PinholeLens& c = rig.camera;
  const PinholeLens& p = rig.projector;
  // These two make the comparisons below tell something: a dropped k3 or swapped lens files would
  // go unnoticed if k3 were 0 or the lenses were equal.
  EXPECT_NE(c.k3, 0);
  EXPECT_NE(p.k1, c.k1);
  const auto asFloats = [](std::vector<double> values) {
    return std::vector<float>(values.begin(), values.end());
  };
  EXPECT_EQ(readNumbers(input + "cam_distortion.txt"), asFloats({c.k1, c.k2, c.p1, c.p2, c.k3}));
  EXPECT_EQ(readNumbers(input + "proj_distortion.txt"), asFloats({p.k1, p.k2, p.p1, p.p2, p.k3}));
  expectFilesDescribeThePhotos(folder.path());
  VirtualRig read;
  ASSERT_EQ(readRig(folder.file(kRigFile), &read), "");
  // The rig file has to keep both lenses apart as well, each value to the last bit.
  EXPECT_EQ(read.camera.k3, c.k3);
  EXPECT_EQ(read.projector.k3, p.k3);
  EXPECT_EQ(read.projector.k1, p.k1);
}

TEST_F(WorkFolderTest, ConfigurationHasTheRigsSizes) {
  // loadConfigFile is given no path, so the work folder has to be the current one while it runs.
  ScopedWorkingFolder inside(path(""));
  // testSettings outlives this test; the copy is put back on the last line so that later tests
  // find the old values.
  const Settings saved = testSettings;
  ASSERT_TRUE(loadConfigFile(testSettings));
  EXPECT_EQ(testSettings.projWidth, 40);
  EXPECT_EQ(testSettings.projHeight, 24);
  EXPECT_EQ(testSettings.camWidth, 96);
  EXPECT_EQ(testSettings.camHeight, 72);
  EXPECT_EQ(testSettings.blackThreshold, 40);
  EXPECT_EQ(testSettings.whiteThreshold, 5);
  EXPECT_EQ(testSettings.projWinX, 1324);
  testSettings = saved;
}

TEST_F(WorkFolderTest, RigAndGroundTruthReadBack) {
  VirtualRig read;
  ASSERT_EQ(readRig(path(kRigFile), &read), "");
  EXPECT_EQ(read.preset, "oblique");
  EXPECT_EQ(read.seed, 5u);
  EXPECT_EQ(read.camera.fx, rig->camera.fx);
  EXPECT_EQ(read.projector.cy, rig->projector.cy);
  EXPECT_EQ(read.rotation, rig->rotation);
  EXPECT_EQ(read.translation, rig->translation);
  EXPECT_EQ(read.scene.box.rotation, rig->scene.box.rotation);
  EXPECT_EQ(read.scene.sphere.radius, rig->scene.sphere.radius);
  EXPECT_EQ(read.noiseSigma, rig->noiseSigma);

  GroundTruth truth;
  ASSERT_EQ(readGroundTruth(path(kGroundTruthFile), &truth), "");
  // Computed again from the rig in memory, so this checks the stored file and also that the
  // computation repeats exactly.
  const GroundTruth expected = computeGroundTruth(*rig);
  EXPECT_EQ(truth.width, 96);
  EXPECT_EQ(truth.height, 72);
  EXPECT_EQ(truth.lit, expected.lit);
  EXPECT_EQ(truth.surfaces, expected.surfaces);
  EXPECT_GT(truth.numOfLitPixels(), 96u * 72 / 3);
  // Bytes are compared rather than floats, so the points must agree to the last bit; a NaN, which
  // never equals itself, would match too.
  EXPECT_EQ(0, std::memcmp(truth.points.data(), expected.points.data(),
                           truth.points.size() * sizeof(cv::Vec3f)));
  const cv::Mat litImage = cv::imread(path("truth/lit.png"), cv::IMREAD_UNCHANGED);
  // countNonZero takes one channel only, hence the unchanged read: the default would give three.
  EXPECT_EQ(static_cast<std::size_t>(cv::countNonZero(litImage)), truth.numOfLitPixels());
}

TEST(ReadGroundTruth, RejectsBrokenFiles) {
  TempFolder folder;
  GroundTruth truth;
  truth.width = 2, truth.height = 1;
  truth.points.assign(2, cv::Vec3f(1, 2, 3));
  truth.projectorPixels.assign(2, cv::Vec2f(4, 5));
  truth.surfaces = {1, 2};
  truth.lit = {1, 0};
  ASSERT_EQ(writeGroundTruth(folder.file("t.bin"), truth), "");
  const std::string good = readFile(folder.file("t.bin"));
  GroundTruth read;
  // The whole file must read well first, or the refusals below could have some other cause.
  EXPECT_EQ(readGroundTruth(folder.file("t.bin"), &read), "");
  EXPECT_EQ(read.lit, truth.lit);
  EXPECT_EQ(read.projectorPixels[1], cv::Vec2f(4, 5));

  // Content and a part of the expected message: one byte short, one byte too many, a 0 among the
  // header's numbers, a foreign first line, and an empty file. "header" also matches "header
  // line", so only the last case demands the longer wording.
  const std::pair<std::string, std::string> broken[] = {
      {good.substr(0, good.size() - 1), "size"},
      {good + "x", "size"},
      {"slscan-rig ground truth 1 0 5\n", "header"},
      {"something else\n", "header"},
      {"", "header line"},
  };
  for (const auto& [content, reason] : broken) {
    writeFile(folder.file("b.bin"), content);
    // A mark that no file here holds (the good one has width 2), set anew each round to show
    // whether a failed read touched its output.
    read.width = 77;
    const std::string error = readGroundTruth(folder.file("b.bin"), &read);
    EXPECT_THAT(error, HasSubstr(reason)) << error;
    EXPECT_EQ(read.width, 77) << "a failed read changes nothing";
  }
  EXPECT_EQ(readGroundTruth(folder.file("missing.bin"), &read), "it cannot be opened");
}

TEST(MakeWorkFolder, RemovesTheCloudOfAnEarlierScan) {
  TempFolder folder;
  makeFolders(folder.file("reconstruction/output"));
  writeFile(folder.file(kCloudFile), "1 2 3\n");
  // A file of the user's beside the cloud, which has to survive: only the cloud may go.
  writeFile(folder.file("reconstruction/output/notes.txt"), "mine");
  ASSERT_EQ(makeWorkFolder(folder.path(), makeRig("horizontal", {16, 12}, {8, 8})), "");
  EXPECT_EQ(listFolder(folder.file("reconstruction/output")),
            std::vector<std::string>{"notes.txt"});
}

TEST(MakeWorkFolder, ReportsAFolderThatCannotBeMade) {
  TempFolder folder;
  // A plain file stands where the path below needs a folder, so making the work folder must fail
  // with a message.
  writeFile(folder.file("file"), "x");
  const std::string error =
      makeWorkFolder(folder.file("file/work"), makeRig("horizontal", {16, 12}, {8, 8}));
  EXPECT_NE(error.find("is a file, not a folder"), std::string::npos) << error;
}

// Noise-free photos: a faulty capture's photo k is the clean capture's photo
// of the pattern it shows, exposed as the fault says, to the gray level.
TEST(MakeWorkFolder, PutsTheCaptureFaultsIntoThePhotos) {
  TempFolder folder;
  VirtualRig rig = makeRig("oblique", {80, 60}, {32, 16});  // 20 photos
  // Noise differs from frame to frame, so with it a stale photo would not equal the clean photo of
  // the same pattern.
  rig.noiseSigma = 0;
  slscan::CaptureFaults faults;
  faults.stalePhoto = 5;
  faults.driftGray = 8;
  faults.saturate = true;
  ASSERT_EQ(makeWorkFolder(folder.file("clean"), rig), "");
  ASSERT_EQ(makeWorkFolder(folder.file("faulty"), rig, {}, faults), "");
  auto photo = [&](const char* scan, int k) {
    return cv::imread(
        folder.file(std::string(scan) + "/reconstruction/dataSet/" + std::to_string(k) + ".png"));
  };
  for (int k = 1; k <= 20; ++k) {
    SCOPED_TRACE(k);
    // Patterns count from 0, photos from 1. Photo 5 repeats pattern 3, that of photo 4, instead of
    // showing its own pattern 4.
    const int shown = k == 5 ? 3 : k - 1;
    cv::Mat expected;
    // Saturation is a gain of 2.5; the drift grows evenly from 0 at photo 1 to 8 at photo 20, so
    // photo 5 gets 8 * 4 / 19 = 1.68. convertTo rounds and clips to 8 bits: gray 100 becomes 252,
    // and 110 becomes 255.
    photo("clean", shown + 1).convertTo(expected, -1, 2.5, 8.0 * (k - 1) / 19);
    EXPECT_EQ(cv::norm(photo("faulty", k), expected, cv::NORM_INF), 0);
  }
  EXPECT_EQ(readFile(folder.file("faulty/truth/rig.yml")),
            readFile(folder.file("clean/truth/rig.yml")))
      << "the truth is the scene's";
}

TEST(CopyCalibrationFiles, ReplacesTheFilesAndRefusesBrokenOnes) {
  TempFolder folder;
  VirtualRig own = makeRig("oblique", {80, 60}, {32, 16});
  giveOwnLenses(&own);
  // Another preset and a shared lens, so the two folders differ in content and in whether
  // proj_distortion.txt exists.
  const VirtualRig shared = makeRig("horizontal", {80, 60}, {32, 16});
  makeFolders(folder.file("set"));
  makeFolders(folder.file("work"));
  ASSERT_EQ(writeCalibrationFiles(folder.file("set"), own), "");
  ASSERT_EQ(writeCalibrationFiles(folder.file("work"), shared), "");
  ASSERT_EQ(copyCalibrationFiles(folder.file("set"), folder.file("work")), "");
  EXPECT_EQ(readFolder(folder.file("work")), readFolder(folder.file("set")));

  // Without a projector lens in the set, the work folder's goes too; so it
  // does when the rig's own files are written for a shared lens.
  std::remove(folder.file("set/proj_distortion.txt").c_str());
  ASSERT_EQ(copyCalibrationFiles(folder.file("set"), folder.file("work")), "");
  EXPECT_EQ(readFolder(folder.file("work")), readFolder(folder.file("set")));
  // Puts a projector lens file back, so that the shared rig written next has one to remove.
  ASSERT_EQ(writeCalibrationFiles(folder.file("work"), own), "");
  ASSERT_EQ(writeCalibrationFiles(folder.file("work"), shared), "");
  EXPECT_FALSE(fileExists(folder.file("work/proj_distortion.txt")));

  const auto before = readFolder(folder.file("work"));
  // The other files in the set are still good and, being another rig's, differ from those in the
  // work folder. Copying some of them before finding this one broken would therefore show in the
  // last comparison.
  writeFile(folder.file("set/proj_matrix.txt"), "1 0 2\n");
  EXPECT_EQ(copyCalibrationFiles(folder.file("set"), folder.file("work")),
            folder.file("set") + "/proj_matrix.txt: it holds 3 numbers, not 9");
  EXPECT_EQ(readFolder(folder.file("work")), before) << "nothing is copied";
}

}  // namespace

}  // namespace slscan
