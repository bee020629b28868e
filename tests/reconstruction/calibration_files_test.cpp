/*
 * Feeds small text files to the calibration loader and checks three results of each load: the
 * values stored, the exact console text and the list of problems. The first tests call the matrix
 * readers directly; the later ones go through a Reconstructor, which loads the whole set from
 * relative paths and is then asked what is wrong with it. A table pairs a function that writes a
 * set with the problems and text expected, and one loop runs the rows in the same folder, clearing
 * it in between. The projector's size travels through the shared testSettings, so it must be set
 * before each load.
 */
#include "reconstruction/calibration_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>

#include "config/settings.h"
#include "decoding/reconstructor.h"
#include "fixtures/synthetic_scan.h"
#include "reconstruction/precise_reconstruction.h"
#include "simulation/virtual_rig.h"
#include "simulation/work_folder.h"
#include "tests/support/capture.h"
#include "tests/support/test_settings.h"
#include "tests/support/test_support.h"

namespace slscan {

namespace {

// Gives each test an empty working folder, since the loader's paths are relative. The member order
// matters: in takes its path from folder, so folder must be built first, and reverse destruction
// ends in before folder goes.
class CalibrationFolder : public ::testing::Test {
 protected:
  TempFolder folder;
  ScopedWorkingFolder in{folder.path()};
  // Tests overwrite the projector size in this global, so without the reset a value would leak
  // into the next test of the process.
  void SetUp() override { resetSettings(testSettings); }
};

using LoadMatrix = CalibrationFolder;
using LoadCamMatrix = CalibrationFolder;
using LoadCalibration = CalibrationFolder;

}  // namespace

// Reading is by whitespace-separated number, so tabs, line breaks and blank lines are equal, and
// it stops once rows x cols numbers are found.
TEST_F(LoadMatrix, LayoutOfTheNumbersDoesNotMatter) {
  writeFile("one_line.txt", "1 2 3 4 5 6 7 8 9\n");
  // The tenth number and the word after it lie past the nine that are needed, so they cause no
  // error.
  writeFile("three_lines.txt", "1\t2 3\n4 5 6\n\n7 8 9 10 junk");
  cv::Mat a, b;
  EXPECT_EQ(loadMatrix(3, 3, a, "one_line.txt"), 1);
  EXPECT_EQ(loadMatrix(3, 3, b, "three_lines.txt"), 1);
  ASSERT_EQ(a.type(), CV_32FC1);
  EXPECT_EQ(a.rows, 3);
  // Row 1, column 2 is element 1 * 3 + 2 = 5 counted from 0, hence the sixth number of the file.
  EXPECT_EQ(a.at<float>(1, 2), 6);  // row-major
  // The largest absolute difference being 0 means all nine elements match; cv::norm also requires
  // both matrices to have the same size and type.
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
}

TEST_F(LoadMatrix, NumbersAreSinglePrecision) {
  // Covers an exponent, a leading plus and a point with no digits after it, all of which must
  // parse.
  writeFile("m.txt", "0.1 -1.5e-3 +2.\n");
  cv::Mat m;
  ASSERT_EQ(loadMatrix(3, 1, m, "m.txt"), 1);
  // The long literal is the exact value of the float nearest to 0.1. Widening a float to double
  // adds no error, so plain equality works here, while comparing with the double 0.1 would fail.
  EXPECT_EQ(static_cast<double>(m.at<float>(0)), 0.100000001490116119384765625);
  EXPECT_EQ(m.at<float>(1), -1.5e-3f);
  EXPECT_EQ(m.at<float>(2), 2.0f);
}

// The message gives the position counted from 1 and quotes the whole token, so "5,0" is refused
// instead of being taken as 5 with a rest.
TEST_F(LoadMatrix, RejectsFilesItCannotUse) {
  struct Case {
    const char* content;
    const char* message;
  };
  // The last two rows overflow differently: 1e39 fits a double but exceeds the float maximum of
  // about 3.4e38, while -1e400 exceeds even a double. Both must give the same reason.
  const Case cases[] = {
      {"1 2 3 4 5 6 7", ": it holds only 7 of the 9 numbers needed\n"},
      {"", ": it holds only 0 of the 9 numbers needed\n"},
      {"1 2 3 4 x 6 7 8 9", ": number 5 of 9, \"x\" is not a number\n"},
      {"1 2 3 4 5,0 6 7 8 9", ": number 5 of 9, \"5,0\" is not a number\n"},
      {"1 2 nan 4 5 6 7 8 9", ": number 3 of 9, \"nan\" is not a finite number\n"},
      {"1 2 3 -inf 5 6 7 8 9", ": number 4 of 9, \"-inf\" is not a finite number\n"},
      {"1 2 3 4 5 6 7 8 1e39", ": number 9 of 9, \"1e39\" is too large for single precision\n"},
      {"1 2 3 4 5 6 7 8 -1e400", ": number 9 of 9, \"-1e400\" is too large for single precision\n"},
  };
  for (const Case& c : cases) {
    writeFile("m.txt", c.content);
    // Starts with a 1 x 1 matrix holding 42, so that a failed load which resized or partly filled
    // the caller's matrix would show.
    cv::Mat m = (cv::Mat_<float>(1, 1) << 42);
    // Built anew in each pass, so the text compared below belongs to one load.
    CapturedOutput out;
    std::string problem;
    EXPECT_EQ(loadMatrix(3, 3, m, "m.txt", &problem), -1) << c.content;
    EXPECT_EQ(out.text(), std::string("Error loading file m.txt") + c.message);
    // The problem string is the bare reason; the console line wraps it in the file name, a colon
    // and a line break.
    EXPECT_EQ(": " + problem + "\n", c.message);
    EXPECT_EQ(m.total(), 1u);  // left as it was
    EXPECT_EQ(m.at<float>(0), 42);
  }
}

// For a file that cannot be opened the console line ends after the name, without the colon and
// reason that unusable content gets.
TEST_F(LoadMatrix, MissingFileLeavesTheSlot) {
  cv::Mat m;
  CapturedOutput out;
  EXPECT_EQ(loadMatrix(5, 1, m, "reconstruction/input/none.txt"), -1);
  EXPECT_EQ(out.text(), "Error loading file reconstruction/input/none.txt\n");
  EXPECT_TRUE(m.empty());
}

// The skew is read and left out, and the console says so; a matrix whose last
// two rows are not 0 fy cy and 0 0 1 is refused (LoadCalibration's table).
TEST_F(LoadCamMatrix, TakesFocalLengthsAndPrincipalPointOnly) {
  writeFile("k.txt", "1000 0 640\n0 1100 480\n0 0 1\n");
  // The same matrix apart from the skew, on one line and with the final 1 written as 1.000000,
  // which must still count as 1.
  writeFile("skewed.txt", "1000 7.5 640 0 1100 480 0 0 1.000000");
  VirtualCamera a, b;
  // One capture spans both loads. It is checked to be empty after the first, so the later text
  // comes from the skewed file alone.
  CapturedOutput out;
  EXPECT_EQ(loadCamMatrix(a, "k.txt"), 1);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(loadCamMatrix(b, "skewed.txt"), 1);
  EXPECT_EQ(out.text(),
            "Note: skewed.txt holds a skew of 7.5 pixels, which task 2 ignores (both methods take "
            "the pixel axes as perpendicular).\n");
  // Both files must give identical values, which shows that the skew of 7.5 does not shift a focal
  // length or the principal point.
  for (const VirtualCamera* r : {&a, &b}) {
    EXPECT_EQ(r->fc.x, 1000);
    EXPECT_EQ(r->fc.y, 1100);
    EXPECT_EQ(r->cc.x, 640);
    EXPECT_EQ(r->cc.y, 480);
  }
}

TEST_F(LoadCalibration, FillsBothRecords) {
  // Matches the projector of the oblique rig, whose files are written next; the loader takes this
  // size from its arguments and not from a file.
  testSettings.projWidth = 256;
  testSettings.projHeight = 128;
  writeCalibrationFiles(obliqueRig(), ".");
  // Five different coefficients, so a swapped or dropped one would change the values checked
  // below.
  writeFile(kCamDistortionPath, "0.1 -0.2 0.003 0.004 5\n");
  Reconstructor r;
  CapturedOutput out;
  r.loadCalibration(testSettings.projWidth, testSettings.projHeight);
  EXPECT_EQ(out.text(), "");
  EXPECT_TRUE(r.calibrationProblems().empty());
  // The calibration files do not tell the photo size, so the camera's stays 0 after loading, while
  // the projector's is already set.
  EXPECT_EQ(r.cam->width, 0);
  EXPECT_EQ(r.cam->height, 0);
  EXPECT_EQ(r.proj->width, 256);
  EXPECT_EQ(r.proj->height, 128);
  EXPECT_EQ(r.cam->fc.x, 200);
  EXPECT_EQ(r.proj->cc.y, 64);
  // Only the camera's distortion file exists; the projector shares it.
  EXPECT_EQ(cv::norm(r.cam->distortion, r.proj->distortion, cv::NORM_INF), 0);
  EXPECT_EQ(r.proj->distortion.at<float>(4), 5);
  // The camera gets no pose of its own; rotation and translation are loaded into the projector's
  // record alone.
  EXPECT_TRUE(r.cam->rotationMatrix.empty());
  EXPECT_TRUE(r.cam->translationVector.empty());
  EXPECT_EQ(r.proj->rotationMatrix.size(), cv::Size(3, 3));
  // cv::Size is width then height, so this is a column of 3 rows.
  EXPECT_EQ(r.proj->translationVector.size(), cv::Size(1, 3));
}

TEST_F(LoadCalibration, OnlyTheMissingFileReports) {
  writeCalibrationFiles(obliqueRig(), ".");
  // Removed after the complete set is written, so the other files are valid and any further
  // message would be a fault of the load.
  std::remove(kProjRotationPath);
  Reconstructor r;
  CapturedOutput out;
  r.loadCalibration(testSettings.projWidth, testSettings.projHeight);
  EXPECT_EQ(out.text(), "Error loading file reconstruction/input/proj_rotation_matrix.txt\n");
  EXPECT_TRUE(r.proj->rotationMatrix.empty());
  // The translation is read after the rotation, so its presence shows that a failed file does not
  // stop the rest from loading.
  EXPECT_FALSE(r.proj->translationVector.empty());
  // The list holds a reason even where the console line gave none.
  EXPECT_EQ(r.calibrationProblems(),
            (std::vector<CalibrationProblem>{
                {"reconstruction/input/proj_rotation_matrix.txt", "the file cannot be opened"}}));
}

// Both devices share cam_distortion.txt: it is read, and reported, once.
TEST_F(LoadCalibration, NoCalibrationNamesEachMissingFileOnce) {
  Reconstructor r;
  CapturedOutput out;
  r.loadCalibration(testSettings.projWidth, testSettings.projHeight);
  // Fixes the reading order too: camera matrix, shared distortion, projector matrix, rotation,
  // translation. Each failure is passed over, so one run names every file the user must supply.
  EXPECT_EQ(out.text(),
            "Error loading file reconstruction/input/cam_matrix.txt\n"
            "Error loading file reconstruction/input/cam_distortion.txt\n"
            "Error loading file reconstruction/input/proj_matrix.txt\n"
            "Error loading file reconstruction/input/proj_rotation_matrix.txt\n"
            "Error loading file reconstruction/input/proj_trans_vectror.txt\n");
  EXPECT_EQ(r.calibrationProblems().size(), 5u);
}

namespace {

namespace fs = std::filesystem;

// A calibration set in reconstruction/input/ of the working folder, and what
// task 2 must make of it.
struct CalibrationRow {
  std::string name;
  // Writes the set; returns why it could not (the row is then skipped).
  std::function<std::string()> write;
  // Compared as a whole vector, so order and count matter as well as the text.
  std::vector<CalibrationProblem> problems;  // empty: accepted
  // Leave out the note about a projector without its own lens file; the loop adds it for precise
  // rows.
  std::string printed;                       // on the console while loading
  // This and the two sizes below have defaults, so rows for the small synthetic rig can stop after
  // printed.
  bool precise = false;          // the precise method, which also reads proj_distortion.txt
  // Handed to calibrationProblems, where it sets the limits for the camera's focal lengths and
  // principal point.
  cv::Size camera{160, 120};     // the photos' size
  cv::Size projector{256, 128};  // the settings' projector size
};

const SyntheticRig kRig = obliqueRig();  // camera 160 x 120, projector 256 x 128

// The oblique rig's set with one file replaced (nullptr: removed).
std::function<std::string()> rigWith(const std::string& path, const char* content) {
  // The path is copied but content remains a bare pointer, and the function runs later, from the
  // loop. Pass text that lives that long, such as a string literal.
  return [path, content] {
    writeCalibrationFiles(kRig, ".");
    if (content == nullptr) {
      std::remove(path.c_str());
    } else {
      writeFile(path, content);
    }
    // An empty string means the set was written and the row must run.
    return std::string();
  };
}

// A file whose values no real device has: named only in the list of problems.
CalibrationRow refused(const std::string& name, const char* path, const char* content,
                       const std::string& problem) {
  // The last field is empty because these files load without complaint; their values are judged
  // when calibrationProblems is called.
  return {name, rigWith(path, content), {{path, problem}}, ""};
}

// A file that cannot be read as what it should hold: also named as it loads.
CalibrationRow unreadable(const std::string& name, const char* path, const char* content,
                          const std::string& problem) {
  // nullptr stands for a removed file, whose console line has no reason, while "" is an existing
  // empty file, which does get one.
  const std::string why = content == nullptr ? "" : ": " + problem;
  return {name,
          rigWith(path, content),
          {{path, problem}},
          "Error loading file " + std::string(path) + why + "\n"};
}

// The virtual rig's set as slscan-rig make writes it.
std::function<std::string()> virtualRig(const char* preset, bool ownLens) {
  return [=] {
    VirtualRig rig = makeRig(preset);
    // Must come before the files are written, or the set would still hold the shared lens.
    if (ownLens) giveOwnLenses(&rig);
    // The loop deletes the whole reconstruction folder before each row, so the target has to be
    // made again.
    makeFolders("reconstruction/input");
    return writeCalibrationFiles("reconstruction/input", rig);
  };
}

// Every number of the set rewritten with 6 decimals.
std::function<std::string()> withSixDecimals(std::function<std::string()> write) {
  // Wraps another writer, shown by the use below to be any of the rig's sets, and edits the files
  // it leaves behind.
  return [write] {
    // The inner writer's reason is kept and returned at the end, so a set that could not be
    // written still skips its row.
    const std::string skipped = write();
    for (const auto& [name, content] : readFolder("reconstruction/input")) {
      std::istringstream numbers(content);
      std::string rounded;
      double value = 0;
      char text[64];
      while (numbers >> value) {
        // One number per line loses the matrix layout, which the loader does not need. For example
        // 0.70710678 becomes 0.707107, and anything smaller than half a millionth becomes 0.
        std::snprintf(text, sizeof text, "%.6f\n", value);
        rounded += text;
      }
      writeFile("reconstruction/input/" + name, rounded);
    }
    return skipped;
  };
}

// The real calibration of ../shared/realdata/kamino410-board (read-only: copied).
std::string realBoardCalibration() {
  const fs::path input = fs::path(SLSCAN_SOURCE_DIR) / ".." / "shared" / "realdata" /
                         "kamino410-board" / "pose_0" / "reconstruction" / "input";
  // With an error_code the check returns false instead of throwing when the folder cannot be
  // examined, so the row is skipped and the test goes on.
  std::error_code error;
  if (!fs::is_directory(input, error)) {
    return "no real data at " + input.string() + " (../shared beside the project)";
  }
  makeFolders("reconstruction/input");
  for (const auto& [name, content] : readFolder(input.string())) {
    writeFile("reconstruction/input/" + name, content);
  }
  return "";
}

}  // namespace

// One table for every calibration task 2 must refuse, and for those it must
// take: the rig's, the real board's and 6-decimal text. Each refusal names
// the file and the reason; the file-level ones (cannot be opened or read as
// numbers, not a camera matrix) print "Error loading file" as they load.
// (The program's wiring of a refusal: ErrorTable.UnusableCalibrationFile...)
TEST_F(LoadCalibration, RefusesWhatNoRealDeviceHasAndTakesRealCalibrations) {
  const char* const cam = kCamMatrixPath;
  const char* const proj = kProjMatrixPath;
  const char* const rot = kProjRotationPath;
  const char* const trans = kProjTranslationPath;
  const char* const dist = kCamDistortionPath;
  // The refusals imply the limits. A focal length may run from 1/20 to 100 times the image width,
  // so 8 to 16000 for 160 pixels, and fy is measured against the width too. The principal point
  // may lie one image size outside: x from -160 to 320 and y from -120 to 240 for 160 x 120, which
  // makes the accepted point (-160, 240) a corner of the range. For the sheared matrix R^T R has
  // 0.1 off the diagonal and 1.01 on it, so the largest difference is 0.1 although the determinant
  // is 1.
  std::vector<CalibrationRow> rows = {
      // Files that cannot be read.
      unreadable("missing", cam, nullptr, "the file cannot be opened"),
      unreadable("missing distortion", dist, nullptr, "the file cannot be opened"),
      unreadable("empty", cam, "", "it holds only 0 of the 9 numbers needed"),
      unreadable("short", trans, "10 20\n", "it holds only 2 of the 3 numbers needed"),
      unreadable("not a number", proj, "320 0 32 0 320 16 0 0 one",
                 "number 9 of 9, \"one\" is not a number"),
      unreadable("not a number in the distortion", dist, "0 0 0 0 zero",
                 "number 5 of 5, \"zero\" is not a number"),
      unreadable("nan", cam, "200 0 80 0 nan 60 0 0 1",
                 "number 5 of 9, \"nan\" is not a finite number"),
      unreadable("inf", rot, "1 0 0 0 1 0 0 0 inf",
                 "number 9 of 9, \"inf\" is not a finite number"),
      // Matrices that are no camera matrix.
      unreadable("last row not 0 0 1", cam, "200 0 80 0 200 60 3 4 5",
                 "it is not a camera matrix: its last two rows must be 0 fy cy and 0 0 1, not 0 "
                 "200 60 and 3 4 5 (a transposed matrix ends in cx cy 1)"),
      unreadable("transposed", proj, "320 0 0\n0 320 0\n128 64 1\n",
                 "it is not a camera matrix: its last two rows must be 0 fy cy and 0 0 1, not 0 "
                 "320 0 and 128 64 1 (a transposed matrix ends in cx cy 1)"),
      // Focal lengths and principal points no lens gives this image.
      refused("fx 0", cam, "0 0 80 0 200 60 0 0 1", "the focal length fx is 0"),
      refused("fy 0", proj, "320 0 128 0 0 64 0 0 1", "the focal length fy is 0"),
      refused("fx negative", cam, "-200 0 80 0 200 60 0 0 1",
              "the focal length fx is -200, not positive"),
      refused("fx 1e30", proj, "1e30 0 128 0 320 64 0 0 1",
              "the focal length fx is 1e+30 pixels, impossible for an image 256 pixels wide (a "
              "real lens gives 12.8 to 25600)"),
      refused("fy tiny", cam, "200 0 80 0 5 60 0 0 1",
              "the focal length fy is 5 pixels, impossible for an image 160 pixels wide (a real "
              "lens gives 8 to 16000)"),
      refused("principal point far outside", cam, "200 0 5000 0 200 60 0 0 1",
              "the principal point (5000, 60) lies far outside the image of 160 x 120 pixels "
              "(more than one image size beyond its edge)"),
      // Poses no rig has.
      refused("singular rotation", rot, "1 0 0 0 1 0 1 0 0",
              "the rotation matrix is singular (determinant 0)"),
      refused("singular rotation, a zero row", rot, "1 0 0\n0 1 0\n0 0 0\n",
              "the rotation matrix is singular (determinant 0)"),
      refused("reflection", rot, "1 0 0 0 1 0 0 0 -1",
              "the matrix is a reflection, not a rotation (determinant -1; a rotation's is +1)"),
      refused("rotation scaled by 2", rot, "2 0 0 0 2 0 0 0 2",
              "the matrix is not a rotation (determinant 8, not 1)"),
      refused("sheared, determinant 1", rot, "1 0.1 0 0 1 0 0 0 1",
              "the matrix is not a rotation: R^T R differs from the identity by 0.1 (at most "
              "0.001)"),
      refused("no baseline", trans, "0 0 0",
              "the translation is 0: the projector would sit at the camera's centre, with no "
              "baseline to triangulate across"),
      // Lenses no real one is.
      refused("k1 1e38", dist, "1e38 0 0 0 0",
              "the coefficient k1 is 1e+38, outside -1000 to 1000 (no real lens needs it)"),
      // Accepted.
      {"the synthetic rig",
       [] {
         // The unaltered set is the control: if it were refused, the refusals above would prove
         // nothing about the one file they replace.
         writeCalibrationFiles(kRig, ".");
         return std::string();
       },
       {},
       ""},
      {"a projector's principal point below its image",
       rigWith(proj, "320 0 128 0 320 180 0 0 1"),
       {},
       ""},
      {"a principal point at the edge of the allowed range",
       rigWith(cam, "200 0 -160 0 200 240 0 0 1"),
       {},
       ""},
      {"a skew, left out with a note",
       rigWith(cam, "200 0.25 80 0 200 60 0 0 1"),
       {},
       std::string("Note: ") + cam +
           " holds a skew of 0.25 pixels, which task 2 ignores (both methods take the pixel axes "
           "as perpendicular).\n"},
  };
  // Two presets, two lens choices and two number formats give eight rows.
  for (const char* preset : {"oblique", "horizontal"}) {
    for (const bool own : {false, true}) {
      const std::string name = std::string("slscan-rig make --preset ") + preset +
                               (own ? " --lens own" : " --lens shared");
      // own is also passed as precise, because a separate projector lens is read by the precise
      // method alone. The sizes are spelled out since the defaults suit the smaller rig.
      rows.push_back({name, virtualRig(preset, own), {}, "", own, {1600, 1200}, {1024, 768}});
      // Rounding moves each rotation entry by at most 0.0000005, so R^T R drifts by a few
      // millionths, far inside the 0.001 allowed.
      rows.push_back({name + ", 6 decimals",
                      withSixDecimals(virtualRig(preset, own)),
                      {},
                      "",
                      own,
                      {1600, 1200},
                      {1024, 768}});
    }
  }
  // The same files are loaded with and without the extra projector lens step, and neither way may
  // report a problem.
  for (const bool precise : {false, true}) {
    rows.push_back({precise ? "the real board's, precise" : "the real board's",
                    realBoardCalibration,
                    {},
                    "",
                    precise,
                    {1280, 1024},
                    {1024, 768}});
  }
  // The precise method's own file for the projector's lens.
  const char* const projDist = kProjDistortionPath;
  // Writes the full valid set first, so the projector's lens file is the one thing that can be
  // refused.
  auto withProjectorLens = [&](const char* content) {
    return [content] {
      writeCalibrationFiles(kRig, ".");
      writeFile(kProjDistortionPath, content);
      return std::string();
    };
  };
  // k3 is the fifth number in the file, after k1, k2 and two others. The path named must be the
  // projector's, as the camera's own distortion is valid.
  rows.push_back({"projector k3 1e30",
                  withProjectorLens("0 0 0 0 1e30"),
                  {{projDist,
                    "the coefficient k3 is 1e+30, outside -1000 to 1000 (no real lens "
                    "needs it)"}},
                  "",
                  true});
  // A file that exists but is too short is an error, not a reason to fall back on the camera's
  // lens, so no such note is expected.
  rows.push_back({"projector lens short",
                  withProjectorLens("0.1 0.2 0.0"),
                  {{projDist, "it holds only 3 of the 5 numbers needed"}},
                  std::string("Error loading file ") + projDist +
                      ": it holds only 3 of the 5 numbers needed\n",
                  true});
  rows.push_back(
      {"projector lens of its own", withProjectorLens("-0.1 0.2 0.001 0 -0.05"), {}, "", true});

  for (const CalibrationRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the files of the row before. A leftover proj_distortion.txt, for instance, would be
    // read by the next precise row and hide the missing-file note.
    fs::remove_all("reconstruction");
    const std::string skipped = row.write();
    // A set that cannot be written, such as absent real data, is announced and passed over without
    // failing the test.
    if (!skipped.empty()) {
      std::cout << "[ skipped  ] " << row.name << ": " << skipped << "\n";
      continue;
    }
    // Set for every row, since the value of the previous row would otherwise remain and shift the
    // projector's limits.
    testSettings.projWidth = row.projector.width;
    testSettings.projHeight = row.projector.height;
    Reconstructor r;
    std::string printed;
    {
      // The block limits the capture to the loading; the text is copied out before it ends, and
      // the checks follow outside.
      CapturedOutput out;
      r.loadCalibration(testSettings.projWidth, testSettings.projHeight);
      // Runs after the main load, so its messages come last, which is the order the expected text
      // is joined in below.
      if (row.precise) loadProjectorDistortion(r);
      printed = out.text();
    }
    // The precise method says when the projector has no lens file of its own.
    const std::string noLensFile = std::string(kProjDistortionPath) +
                                   " not found: the projector uses the camera's lens "
                                   "distortion.\n";
    if (row.precise && !fileExists(kProjDistortionPath)) {
      EXPECT_EQ(printed, row.printed + noLensFile);
    } else {
      EXPECT_EQ(printed, row.printed);
    }
    // With the photo size given, the camera's ranges are checked as well as the signs; an accepted
    // row must return an empty list.
    EXPECT_EQ(r.calibrationProblems(row.camera), row.problems);
  }
}

// Focal lengths and principal points need the image: without the camera's
// size (a photo 1 that is no PNG) only the signs are checked before the
// photos; task 2 checks the rest once they are loaded
// (RunReconstruction.UnusableInputIsReturnedWithoutAnyOutput).
TEST_F(LoadCalibration, CameraIntrinsicsWithoutAnImageSizeAreCheckedForTheirSignOnly) {
  writeCalibrationFiles(kRig, ".");
  // Holds three faults: fx is far too large, fy is negative and the principal point's x of 5000 is
  // far outside. The sign of fy is the one that can be judged without a width.
  writeFile(kCamMatrixPath, "1e30 0 5000 0 -200 60 0 0 1");
  // The projector size must fit the rig's files, so that the projector adds no problem to the
  // counts below.
  testSettings.projWidth = kRig.projWidth;
  testSettings.projHeight = kRig.projHeight;
  Reconstructor r;
  CapturedOutput out;
  r.loadCalibration(testSettings.projWidth, testSettings.projHeight);
  EXPECT_EQ(r.calibrationProblems(),
            (std::vector<CalibrationProblem>{
                {kCamMatrixPath, "the focal length fy is -200, not positive"}}));
  // The same loaded values are judged again, now with a size, so fx and the principal point join
  // fy without a second load.
  EXPECT_EQ(r.calibrationProblems({160, 120}).size(), 3u);
}

}  // namespace slscan
