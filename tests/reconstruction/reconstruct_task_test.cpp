/*
 * Runs task 2 from photos and calibration files to the written point cloud, both by calling the
 * reconstruction in this process and by running the whole program with menu choice 2 as its input.
 * ScanFolder renders a synthetic scan and writes it as a working folder, so expected counts and
 * depths come from the renderer's own maps. The in-process tests enter that folder first, because
 * the paths they use are relative, then reset the shared testSettings and give them the rig's
 * projector size before the run. A failure comes back there as a value in the result; the program
 * turns it into console text and an exit status.
 */
#include "reconstruction/reconstruct_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "config/settings.h"
#include "decoding/reconstructor.h"
#include "fixtures/synthetic_scan.h"
#include "patterns/gray_codes.h"
#include "platform/worker_threads.h"
#include "reconstruction/calibration_files.h"
#include "reconstruction/cloud_computation.h"
#include "reconstruction/precise_reconstruction.h"
#include "tests/support/capture.h"
#include "tests/support/test_settings.h"
#include "tests/support/test_support.h"

namespace slscan {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The console text of task 2 after the menu's prompt, when run by the program.
ProgramRun runTask2(const std::string& folder) { return runProgram(SLSCAN_BINARY, folder, "2\n"); }

// The marker has to match the program's prompt letter for letter, odd spelling included. The 2
// that was sent is not echoed, so the expected texts below start with a newline right after the
// prompt.
std::string taskOutput(const ProgramRun& run) { return after(run.output, "Pleace select task! "); }

// Counts line ends, so a last line without one is not counted: "a\nb" gives 1. A cloud file
// therefore has as many lines as points only if its last point ends with a newline too.
std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// User and system time of the whole process so far.
double processorSeconds() {
  // RUSAGE_SELF sums the time of all threads of the process, so two threads busy for one second
  // add two seconds. That is what lets the thread test compare it with wall time.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The renderer sets column and row to -1 together, so testing the column alone is enough. This
// count is the expected number of decoded pixels and of cloud points.
int litPixels(const SyntheticScan& scan) { return cv::countNonZero(scan.projCol >= 0); }

// Gives each test a fresh folder with a complete scan, calibration and empty output folder, so a
// test may delete or overwrite files freely. The two aliases below share this fixture and only
// separate the in-process tests from those that start the program.
class ScanFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    rig = obliqueRig();
    scan = renderScan(rig);
    writeScanFolder(rig, scan, folder.path());
  }
  // For tests that stay outside the folder: the program's relative paths have to be resolved
  // against it before this process can open the files.
  std::string path(const std::string& relative) const { return folder.file(relative); }

  TempFolder folder;
  SyntheticRig rig;
  SyntheticScan scan;
};

using Reconstruct = ScanFolder;
using ReconstructProgram = ScanFolder;

}  // namespace

// Without loadCalibration there is no camera or projector, and the run has to stop at its first
// guard with a message instead of using them.
TEST(RunReconstruction, GuardsOnAFreshObject) {
  Reconstructor r;
  CapturedOutput out;
  EXPECT_FALSE(r.runReconstruction());
  EXPECT_EQ(out.text(), "camera or projector not initialized");
  EXPECT_TRUE(r.camImgs.empty());
}

// The folder is empty, so there are no calibration files to read, yet loadCalibration gets the
// object past the first guard and the second one, the missing photo path, answers.
TEST(RunReconstruction, GuardsWithoutPath) {
  TempFolder folder;
  ScopedWorkingFolder in(folder.path());
  Reconstructor r;
  {
    // The messages of loading go into a capture of their own that ends with this block; otherwise
    // they would stand before the guard's text in the exact comparison below.
    CapturedOutput loading;
    r.loadCalibration(testSettings.projWidth, testSettings.projHeight);
  }
  CapturedOutput out;
  EXPECT_FALSE(r.runReconstruction());
  EXPECT_EQ(out.text(), "imgs path not set");
}

// Pins the moment at which the callback runs: once, with the maps filled for the whole image and
// the cloud still unset. Code that uses the maps between decoding and triangulation depends on
// that order.
TEST_F(Reconstruct, AfterDecodingSeesTheCompleteMapsBeforeTheCloud) {
  ScopedWorkingFolder in(folder.path());
  resetSettings(testSettings);
  testSettings.projWidth = rig.projWidth;
  testSettings.projHeight = rig.projHeight;
  std::unique_ptr<Reconstructor> r = prepareReconstruction(testSettings);
  int calls = 0;
  std::size_t decodedCells = 0;
  CapturedOutput out;
  // The result tests false after this full run as well as at the guards above, so it does not tell
  // a finished run from one that stopped early. The cloud checked after it does.
  EXPECT_FALSE(r->runReconstruction([&] {
    ++calls;
    EXPECT_FALSE(r->camPointCloud) << "the cloud is not computed yet";
    const DecodedMaps& maps = r->decoded;
    EXPECT_EQ(maps.decodedCols.size(), static_cast<std::size_t>(rig.camWidth) * rig.camHeight);
    // Decoded cells are marked 1 in this map, while the exported mask.png holds 255 for them.
    decodedCells = static_cast<std::size_t>(std::count(maps.mask.begin(), maps.mask.end(), 1));
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(decodedCells, static_cast<std::size_t>(litPixels(scan)));
  ASSERT_TRUE(r->camPointCloud);
  EXPECT_TRUE(r->camImgs.empty()) << "the photos are released after decoding";
}

TEST_F(Reconstruct, WritesTheCloudAndReportsInOrder) {
  ScopedWorkingFolder in(folder.path());
  resetSettings(testSettings);
  testSettings.projWidth = rig.projWidth;
  testSettings.projHeight = rig.projHeight;
  // The number pairs in brackets are compared as fixed text, so the random state has to be set
  // before the run; earlier tests in this process may have moved it on.
  randomState = 7564231;
  CapturedOutput out;
  EXPECT_EQ(reconstruct(testSettings).status, 0);
  const std::string text = out.text();
  // The beginning, the export and the end are compared separately, because the progress lines
  // between them are not spelled out here.
  const std::string start =
      "Loading Camera Images...done!\nEstimating Shadows...done!\nDecoding paterns...done!\n"
      "[0.161161, 0.165411] [0.197484, 0.328394]";
  EXPECT_EQ(text.substr(0, start.size()), start);
  // The export, then the summary of the run as its last line.
  const std::size_t export_ = text.find(
      "\nComputing 3D Cloud  100%\nExport reconstruction/output/3DPointCloud.xyzrgb...done\n"
      "Summary: " +
      std::to_string(rig.camWidth * rig.camHeight) + " camera pixels, ");
  // Stops here when the export is not found, since text.substr(export_) below would throw for
  // npos.
  ASSERT_NE(export_, std::string::npos) << text;
  const std::string end = " decoded, " + std::to_string(litPixels(scan)) +
                          " points written to reconstruction/output/\n";
  // Guards the subtraction below: the sizes are unsigned, so a text shorter than the expected end
  // would wrap to a huge position.
  ASSERT_GE(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
  EXPECT_EQ(lineCount(after(text.substr(export_), "...done\n")), 1u) << "the summary ends it";
  EXPECT_THAT(text, HasSubstr("\nComputing 3D Cloud 1%"));
  const std::string cloud = readFile(kPointCloudPath);
  EXPECT_EQ(lineCount(cloud), static_cast<std::size_t>(litPixels(scan)));
  // Every line: three coordinates and three whole colour values.
  std::istringstream lines(cloud);
  std::string line;
  while (std::getline(lines, line)) {
    double x, y, z;
    // Reading the colours as int rejects fractions. A red of 3.7 reads as 3 and leaves ".7", which
    // fails as the green; a blue of 3.7 leaves ".7" behind and fails the end-of-line check.
    int red, green, blue;
    std::istringstream fields(line);
    ASSERT_TRUE(fields >> x >> y >> z >> red >> green >> blue) << line;
    // The projector pixel is only known to a whole column, so the depth cannot be exact;
    // depthTolerance works out how much that costs for this rig.
    EXPECT_NEAR(z, rig.planeDepth, depthTolerance(rig));
    EXPECT_TRUE((fields >> std::ws).eof());
  }
}

TEST_F(Reconstruct, WritesViewerOutputsBesideTheCloud) {
  ScopedWorkingFolder in(folder.path());
  resetSettings(testSettings);
  testSettings.projWidth = rig.projWidth;
  testSettings.projHeight = rig.projHeight;
  CapturedOutput out;
  ASSERT_EQ(reconstruct(testSettings).status, 0);
  // The PLY holds as many vertices as the text cloud has lines.
  const std::string ply = readFile("reconstruction/output/3DPointCloud.ply");
  // The line end belongs to the search text: without it a count of 1200 would also match a header
  // that says 12005.
  const std::string vertices = "element vertex " + std::to_string(litPixels(scan)) + "\n";
  EXPECT_THAT(ply, HasSubstr(vertices)) << ply.substr(0, 200);
  for (const char* image : {"mask.png", "columns.png", "rows.png", "depth.png"}) {
    const cv::Mat read = cv::imread(std::string("reconstruction/output/") + image);
    ASSERT_FALSE(read.empty()) << image;
    EXPECT_EQ(read.size(), cv::Size(rig.camWidth, rig.camHeight)) << image;
  }
  // Decoded pixels are white in the mask, exactly as many as points.
  const cv::Mat mask = cv::imread("reconstruction/output/mask.png", cv::IMREAD_GRAYSCALE);
  // The comparison with 255 also catches a mask written with 1 for decoded pixels, which would
  // look black in a viewer.
  EXPECT_EQ(cv::countNonZero(mask == 255), litPixels(scan));
}

// Both methods check the photos once they are loaded: the warnings come
// before the shadows, and scan_check.txt beside the outputs holds them.
TEST_F(Reconstruct, TheScanCheckWarnsBeforeDecodingAndWritesItsReport) {
  ScopedWorkingFolder in(folder.path());
  resetSettings(testSettings);
  testSettings.projWidth = rig.projWidth;
  testSettings.projHeight = rig.projHeight;
  const std::string warning =
      "Warning: photo 10 looks like photo 9: the camera returned the previous pattern's frame.";
  // The clean pass has to come first: the stale one overwrites 10.png in the folder, and nothing
  // puts the good photo back.
  for (const bool stale : {false, true}) {
    // The camera's frame of pattern 8 again in photo 10.
    if (stale) writeFile("reconstruction/dataSet/10.png", readFile("reconstruction/dataSet/9.png"));
    for (const auto method : {ReconstructionMethod::standard, ReconstructionMethod::precise}) {
      SCOPED_TRACE(std::string(stale ? "stale, " : "clean, ") +
                   (method == ReconstructionMethod::precise ? "precise" : "default"));
      CapturedOutput out;
      // The status stays 0 in the stale passes too: the check warns but does not stop the
      // reconstruction.
      EXPECT_EQ(reconstruct(testSettings, method).status, 0);
      const std::string text = out.text();
      const std::string report = readFile("reconstruction/output/scan_check.txt");
      // Searching backwards from position 0 can only match at the very start, so this tests for a
      // prefix. The 32 photos follow from the projector size: 256 columns need 8 bits and 128 rows
      // need 7, each bit takes two photos, and two more are added: 2 * 15 + 2.
      EXPECT_EQ(report.rfind("Scan check of reconstruction/dataSet/: 32 photos for a projector "
                             "of 256 x 128 (zebConfig.xml)\n",
                             0),
                0u)
          << report;
      if (!stale) {
        EXPECT_THAT(text, Not(HasSubstr("Warning")));
        EXPECT_THAT(report, EndsWith("\nNo warnings.\n"));
        continue;
      }
      // If the warning is missing, find gives npos, the largest value, and the comparison fails as
      // it should.
      EXPECT_LT(text.find("Loading Camera Images...done!\n" + warning), text.find("Estimating"))
          << text;
      // The report holds the console's warning word for word and goes on with advice that is not
      // expected on the console.
      EXPECT_THAT(report, HasSubstr("%)\n" + warning + " Give the camera more time"));
    }
  }
}

TEST_F(Reconstruct, SummaryCountsTheTextCloudWhenThePlyCannotBeWritten) {
  ScopedWorkingFolder in(folder.path());
  resetSettings(testSettings);
  testSettings.projWidth = rig.projWidth;
  testSettings.projHeight = rig.projHeight;
  makeFolders("reconstruction/output/3DPointCloud.ply");  // in the PLY's way
  CapturedOutput out;
  // Status 1 means that the run finished but an output is missing; unusable input gives -1. The
  // text cloud has to be complete all the same.
  EXPECT_EQ(reconstruct(testSettings).status, 1);
  const std::string text = out.text();
  EXPECT_THAT(text, HasSubstr("Not written:\nreconstruction/output/3DPointCloud.ply: a folder "
                              "stands in its place\n"));
  // The count is taken from the file on disk, so the summary is held to what was really written
  // and not just to what was decoded.
  const std::string points = std::to_string(lineCount(readFile(kPointCloudPath)));
  EXPECT_EQ(points, std::to_string(litPixels(scan)));
  EXPECT_THAT(text, EndsWith(" decoded, " + points +
                             " points written to reconstruction/output/; 1 file not written\n"));
}

// Task 2's input failures come back as values, with what, the file and the
// status, before anything is written; the calibration's before the photos
// whenever photo 1's header gives the camera's size. (The program's wiring:
// ReconstructProgram.MissingPhotoStopsWithItsNumber and
// ErrorTable.UnusableCalibrationFileStopsTask2AndKeepsTheEarlierCloud.)
TEST_F(Reconstruct, UnusableInputIsReturnedWithoutAnyOutput) {
  const std::string calibrationEnd =
      "slscan-calibrate makes these files from scans or photos of a printed chessboard "
      "(slscan-calibrate --help).\nPut the calibration results of this camera and projector "
      "there and run the reconstruction again.";
  const std::string cannotBeUsed = "\nThe calibration in reconstruction/input/ cannot be used:\n";
  std::vector<std::uint8_t> jpeg;
  // Encoded once before the table, because the JPEG case captures it by reference and writes it
  // under the name 1.png.
  ASSERT_TRUE(cv::imencode(".jpg", scan.photos[0], jpeg));
  struct Case {
    const char* name;
    // Runs after the folder and the settings have been restored, so it can damage either of them:
    // one case changes testSettings and leaves the files alone.
    std::function<void()> spoil;
    std::string file;
    std::string message;
    std::string printed;  // the console before the failure
  };
  const Case cases[] = {
      {"calibration file missing", [] { std::remove(kCamMatrixPath); }, kCamMatrixPath,
       cannotBeUsed + "  reconstruction/input/cam_matrix.txt: the file cannot be opened\n" +
           calibrationEnd,
       "Error loading file reconstruction/input/cam_matrix.txt\n"},
      {"two unusable files, in file order",
       [] {
         // Written in the opposite order to the one expected in the message, which shows that the
         // list follows the order of the files and not of the damage. The failure names the first
         // of them, the rotation.
         writeFile(kProjTranslationPath, "10 20\n");
         // Nine well-formed numbers, so reading succeeds and no loading error is printed for this
         // file. Only the determinant, 1 * 1 * -1 = -1, gives it away.
         writeFile(kProjRotationPath, "1 0 0 0 1 0 0 0 -1");
       },
       kProjRotationPath,
       cannotBeUsed +
           "  reconstruction/input/proj_rotation_matrix.txt: the matrix is a reflection, not a "
           "rotation (determinant -1; a rotation's is +1)\n"
           "  reconstruction/input/proj_trans_vectror.txt: it holds only 2 of the 3 numbers "
           "needed\n" +
           calibrationEnd,
       "Error loading file reconstruction/input/proj_trans_vectror.txt: it holds only 2 of the 3 "
       "numbers needed\n"},
      {"a focal length the photos' size rules out, known from photo 1's header",
       [] { writeFile(kCamMatrixPath, "1e30 0 80 0 200 60 0 0 1"); }, kCamMatrixPath,
       cannotBeUsed +
           "  reconstruction/input/cam_matrix.txt: the focal length fx is 1e+30 pixels, "
           "impossible for an image 160 pixels wide (a real lens gives 8 to 16000)\n" +
           calibrationEnd,
       ""},
      {"the same with photo 1 a JPEG: checked once the photos are loaded",
       [&] {
         // The image still loads under its .png name, but its size is not taken from the header in
         // advance. The same calibration error is therefore found only after the loading line has
         // been printed, unlike in the case above.
         writeFile(kCamMatrixPath, "1e30 0 80 0 200 60 0 0 1");
         writeFile("reconstruction/dataSet/1.png", std::string(jpeg.begin(), jpeg.end()));
       },
       kCamMatrixPath,
       cannotBeUsed +
           "  reconstruction/input/cam_matrix.txt: the focal length fx is 1e+30 pixels, "
           "impossible for an image 160 pixels wide (a real lens gives 8 to 16000)\n" +
           calibrationEnd,
       "Loading Camera Images...done!\n"},
      {"a projector size no pattern set has", [] { testSettings.projWidth = 0; }, "zebConfig.xml",
       "\n" + projectorSizeMessage(0, 128) +
           "\nSet the projector's resolution there and run the reconstruction again.",
       ""},
      {"a photo missing", [] { std::remove("reconstruction/dataSet/7.png"); },
       "reconstruction/dataSet/7.png", "\nError loading cam image 7.", "Loading Camera Images..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the calibration files and photos again, which undoes the damage of the case before.
    // Without it the cases would add up and the first fault would hide the later ones.
    writeScanFolder(rig, scan, folder.path());
    ScopedWorkingFolder in(folder.path());
    resetSettings(testSettings);
    testSettings.projWidth = rig.projWidth;
    testSettings.projHeight = rig.projHeight;
    c.spoil();
    // Starts after spoil, so it holds the output of the reconstruction alone.
    CapturedOutput out;
    const TaskResult result = reconstruct(testSettings);
    EXPECT_EQ(result.status, -1);
    // The lines below dereference the failure, so the test has to stop here if there is none.
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->status, -1);
    EXPECT_EQ(result.failure->file, c.file);
    EXPECT_EQ(result.failure->message, c.message);
    // The failure's message is returned and not printed at this level; only what the steps print
    // on the way is seen here.
    EXPECT_EQ(out.text(), c.printed);
    // The folder is shared by the cases and not emptied between them, so a file written by one
    // case would also fail those after it.
    EXPECT_EQ(listFolder("reconstruction/output"), std::vector<std::string>{});
  }
}

// After its summary the default method names each part of the calibration
// it leaves out and the precise method uses; the precise method says none.
TEST_F(Reconstruct, DefaultMethodNamesWhatOnlyThePreciseMethodUses) {
  const std::string projectorNote =
      "Note: reconstruction/input/proj_distortion.txt holds the projector's own lens distortion, "
      "which the default method leaves out; the precise method uses it (slscan --precise, "
      "slscan reconstruct --precise).\n";
  // k3 is the fifth number of the distortion file, after k1, k2, p1 and p2, so "0 0 0 0 0.0125" is
  // a lens with k3 alone.
  const std::string k3Note =
      "Note: the default method leaves out k3 = 0.0125 of reconstruction/input/cam_distortion.txt; "
      "the precise method uses it (slscan --precise, slscan reconstruct --precise).\n";
  struct Case {
    const char* name;
    const char* projectorLens;  // proj_distortion.txt; nullptr: none
    const char* cameraLens;     // cam_distortion.txt
    ReconstructionMethod method;
    std::string notes;
  };
  const ReconstructionMethod standard = ReconstructionMethod::standard;
  // The note depends on the values, not on the file being there: zeros or an unreadable file give
  // none, while a single 0.0001 is enough. An unreadable projector lens does not stop the default
  // method either.
  const Case cases[] = {
      {"no projector lens file", nullptr, "0 0 0 0 0", standard, ""},
      {"a projector lens file of zeros", "0 0 0 0 0", "0 0 0 0 0", standard, ""},
      {"a projector lens file that cannot be read", "0 0 x", "0 0 0 0 0", standard, ""},
      {"the projector's own lens", "0 0 0 0.0001 0", "0 0 0 0 0", standard, projectorNote},
      {"a camera k3", nullptr, "0 0 0 0 0.0125", standard, k3Note},
      {"both", "-0.01 0 0 0 0", "0 0 0 0 0.0125", standard, projectorNote + k3Note},
      {"both, by the precise method", "-0.01 0 0 0 0", "0 0 0 0 0.0125",
       ReconstructionMethod::precise, ""},
  };
  ScopedWorkingFolder in(folder.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetSettings(testSettings);
    testSettings.projWidth = rig.projWidth;
    testSettings.projHeight = rig.projHeight;
    // Removes what the previous case wrote, so that nullptr really means no file. On the first
    // pass there is nothing to remove, and the failed call does no harm.
    std::remove(kProjDistortionPath);
    if (c.projectorLens != nullptr) writeFile(kProjDistortionPath, c.projectorLens);
    writeFile(kCamDistortionPath, c.cameraLens);
    CapturedOutput out;
    ASSERT_EQ(reconstruct(testSettings, c.method).status, 0) << out.text();
    const std::string text = out.text();
    const std::size_t summary = text.rfind("Summary: ");
    ASSERT_NE(summary, std::string::npos) << text;
    // Compares everything after the summary line, so an empty string demands that nothing at all
    // follows it, and two notes must come in the given order.
    EXPECT_EQ(after(text.substr(summary), "\n"), c.notes);
  }
}

// SLSCAN_THREADS=N: no more than N threads work at once. Measured from outside
// the code that keeps the bound: the process's processor time over task 2
// cannot exceed N times its wall time (a loaded machine only lowers it). The
// margin covers the kernel's bookkeeping of starting and ending threads.
TEST(ReconstructThreads, SlscanThreadsBoundsTheThreadsWorkingAtOnce) {
  // Size, focal length and image centre are halved together, which keeps the field of view: 800 x
  // 600 pixels, focal length 1000, centre (400, 300). The projector and its pose stay as they are.
  SyntheticRig rig = fullSizeRig();  // at half size: long enough to measure
  rig.camWidth /= 2;
  rig.camHeight /= 2;
  rig.camF /= 2;
  rig.camCx /= 2;
  rig.camCy /= 2;
  const SyntheticScan scan = renderScan(rig);
  TempFolder folder;
  writeScanFolder(rig, scan, folder.path());
  ScopedWorkingFolder in(folder.path());
  for (const int threads : {1, 2}) {
    // Set before the run of each round, replacing the value of the round before.
    setenv("SLSCAN_THREADS", std::to_string(threads).c_str(), 1);
    resetSettings(testSettings);
    testSettings.projWidth = rig.projWidth;
    testSettings.projHeight = rig.projHeight;
    // The peak has to start afresh for each round, or it could still hold the value of earlier
    // work.
    resetPeakPermitsInUse();
    // The processor time is read just outside the two wall clock readings, so work done between
    // them is not missed. The steady clock is not moved by changes of the system time.
    const double cpuBefore = processorSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    {
      CapturedOutput out;
      ASSERT_EQ(reconstruct(testSettings).status, 0);
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = processorSeconds() - cpuBefore;
    // With 2 threads and 3 s of wall time, up to 2 * 3 * 1.05 + 0.01 = 6.31 s of processor time
    // pass; three threads busy throughout would need about 9 s.
    EXPECT_LE(cpu, threads * wall * 1.05 + 0.01)
        << threads << " threads: " << cpu << " s of processor time in " << wall << " s";
    // From inside: the bound was reached, so the work did run in parallel.
    EXPECT_EQ(peakPermitsInUse(), threads);
  }
  // The environment belongs to the whole process, so the bound would otherwise carry over to later
  // tests and the programs they start.
  unsetenv("SLSCAN_THREADS");
}

// The whole path through the menu. Position 0 is demanded for the first lines, so nothing may be
// printed between the prompt and the loading message.
TEST_F(ReconstructProgram, MenuChoiceTwoWritesTheCloud) {
  const ProgramRun run = runTask2(folder.path());
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string text = taskOutput(run);
  EXPECT_EQ(text.find("\nLoading Camera Images...done!\nEstimating Shadows...done!\n"
                      "Decoding paterns...done!\n[0.161161, 0.165411]"),
            0u)
      << text;
  EXPECT_NE(text.find("Export reconstruction/output/3DPointCloud.xyzrgb...done\n"),
            std::string::npos);
  EXPECT_EQ(lineCount(readFile(path(kPointCloudPath))), static_cast<std::size_t>(litPixels(scan)));
}

// Two photos are gone but only the lower number may be reported, as loading stops at the first
// gap. The failure status -1 arrives as 255, because an exit status keeps just its low 8 bits.
TEST_F(ReconstructProgram, MissingPhotoStopsWithItsNumber) {
  std::remove(path("reconstruction/dataSet/7.png").c_str());
  std::remove(path("reconstruction/dataSet/9.png").c_str());
  const ProgramRun run = runTask2(folder.path());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(taskOutput(run),
            "\nLoading Camera Images...\nError loading cam image 7. Press Any Key to Exit");
  EXPECT_EQ(listFolder(path("reconstruction/output")), std::vector<std::string>{});
}

// A scan of a narrower projector than the settings': the photos it lacks are
// counted after the specified text.
TEST_F(ReconstructProgram, MissingPhotosOfANarrowerProjectorAreCounted) {
  std::string config = readFile(path("zebConfig.xml"));
  const std::string width = "<Width>" + std::to_string(rig.projWidth) + "</Width>";
  ASSERT_NE(config.find(width), std::string::npos) << config;
  // With 512 columns and 128 rows the scan needs 2 * (9 + 7) + 2 = 34 photos. The folder holds 32,
  // so number 33 is the first one missing.
  config.replace(config.find(width), width.size(), "<Width>512</Width>");  // 9 column bits, not 8
  writeFile(path("zebConfig.xml"), config);
  const ProgramRun run = runTask2(folder.path());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(taskOutput(run),
            "\nLoading Camera Images...\nError loading cam image 33. Press Any Key to Exit\n"
            "The projector size in zebConfig.xml, 512 x 128, needs 34 photos, but "
            "reconstruction/dataSet/ holds 32 (1.png to 32.png): set the size of the projector "
            "that took them there, or scan again.");
  EXPECT_EQ(listFolder(path("reconstruction/output")), std::vector<std::string>{});
}

// Again two bad photos, of which the first is named. cv::Mat takes rows before columns, so
// Mat(100, 150) is the image reported as 150 x 100.
TEST_F(ReconstructProgram, PhotoOfAnotherSizeStopsBeforeDecoding) {
  cv::imwrite(path("reconstruction/dataSet/5.png"), cv::Mat(100, 150, CV_8UC1, cv::Scalar(9)));
  cv::imwrite(path("reconstruction/dataSet/8.png"), cv::Mat(10, 10, CV_8UC1, cv::Scalar(9)));
  const ProgramRun run = runTask2(folder.path());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(taskOutput(run),
            "\nLoading Camera Images...\nError: cam image reconstruction/dataSet/5.png is 150 x "
            "100 pixels, but image 1 is 160 x 120; all photos of a scan must have the same size. "
            "Press Any Key to Exit");
  EXPECT_EQ(listFolder(path("reconstruction/output")), std::vector<std::string>{});
}

TEST_F(ReconstructProgram, MissingOutputFolderIsReportedNotDone) {
  const std::string output = path("reconstruction/output");
  // rmdir only removes an empty folder, so this also confirms that the fixture left no outputs in
  // it.
  ASSERT_EQ(rmdir(output.c_str()), 0);
  const ProgramRun run = runTask2(folder.path());
  EXPECT_NE(run.status, 0);
  const std::string text = taskOutput(run);
  EXPECT_NE(text.find("Computing 3D Cloud  100%\nExport "
                      "reconstruction/output/3DPointCloud.xyzrgb...failed!\nThe point cloud could "
                      "not be written to reconstruction/output/3DPointCloud.xyzrgb: the folder "
                      "reconstruction/output/ does not exist. Make sure the folder "
                      "reconstruction/output/ exists and is writable, then run the reconstruction "
                      "again.\n"),
            std::string::npos)
      << text;
  // Looks from the export onwards, since the earlier steps rightly print "done" before it.
  EXPECT_EQ(text.find("done\n", text.find("Export ")), std::string::npos);
  // The program must report the missing folder and not create it on its own.
  EXPECT_FALSE(fileExists(output));
}

}  // namespace slscan
