// Where a calibration's files, report and pictures go, what is checked
// before the work, and what publishing leaves on disk: a calibration made by
// hand, no scans.

#include "calibration/calibration_outputs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "calibration/calibration_files_writer.h"
#include "calibration/file_set.h"
#include "tests/support/test_support.h"

namespace slscan {

namespace {

namespace fs = std::filesystem;

// Builds new matrices on every call, so a test can spoil one field without touching another test's
// calibration. The stereo RMS of 0.03 px is far below the 1 px above which a calibration counts as
// unusable.
StereoCalibration goodCalibration() {
  StereoCalibration c;
  c.camera.cameraMatrix = (cv::Mat_<double>(3, 3) << 1900, 0, 800, 0, 1901, 600, 0, 0, 1);
  c.camera.distortion = cv::Mat::zeros(1, 5, CV_64F);
  c.camera.imageSize = {1600, 1200};
  c.projector.cameraMatrix = (cv::Mat_<double>(3, 3) << 1400, 0, 512, 0, 1401, 400, 0, 0, 1);
  c.projector.distortion = cv::Mat::zeros(1, 5, CV_64F);
  c.projector.imageSize = {1024, 768};
  c.rotation = cv::Mat::eye(3, 3, CV_64F);
  c.translation = (cv::Mat_<double>(3, 1) << -225, 146, 80);
  c.stereoRms = 0.03;
  return c;
}

// Runs publishCalibration in folder; returns its status and what it printed.
std::pair<int, std::string> publish(const std::string& folder, const StereoCalibration& c,
                                    const std::string& reportPath) {
  // The output folder is passed as a relative path, so the working folder must change first. It
  // also keeps the temporary folder's name out of the printed messages, which lets the tests
  // compare them word for word.
  ScopedWorkingFolder working(folder);
  ::testing::internal::CaptureStdout();
  const int status = publishCalibration({}, c, {}, "reconstruction/input/", reportPath);
  // Fetching the text also ends the capture, which has to happen before another one starts, since
  // gtest allows one stdout capture at a time.
  return {status, ::testing::internal::GetCapturedStdout()};
}

// An output folder ending in reconstruction/input gives a calibration folder beside
// reconstruction, with or without a final slash or a leading dot. Any other folder gets the
// pictures inside itself: rig/input/ ends in input, but its parent is not reconstruction.
TEST(CalibrationPictureFolder, FollowsTheOutputFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"reconstruction/input/", "calibration"},
      {"reconstruction/input", "calibration"},
      {"./reconstruction/input/", "calibration"},
      {"work/reconstruction/input/", "work/calibration"},
      {"/abs/work/reconstruction/input", "/abs/work/calibration"},
      {"mycal", "mycal/calibration"},
      {"mycal/", "mycal/calibration"},
      {"rig/input/", "rig/input/calibration"},
  };
  for (const auto& [out, pictures] : cases) {
    EXPECT_EQ(calibrationPictureFolder(out), pictures) << out;
  }
}

TEST(CalibrationStartProblem, AReportThatCannotBeWrittenIsFoundBeforeTheWork) {
  TempFolder folder;
  ScopedWorkingFolder working(folder.path());
  writeFile("a_file", "a file");
  makeFolders("a_folder");
  // Each report path is paired with the problem it must give; an empty text means the work may
  // start. An empty report path is accepted as well.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"report.txt", ""},
      {"reconstruction/input/mine.txt", ""},  // in the output folder, which is made
      {"absent/report.txt",
       "the report cannot be written to absent/report.txt: the folder absent "
       "does not exist; choose another with --report."},
      {"a_file/report.txt",
       "the report cannot be written to a_file/report.txt: a_file is a file, "
       "not a folder; choose another with --report."},
      {"a_folder",
       "the report cannot be written to a_folder: a folder stands in its place; "
       "choose another with --report."},
  };
  for (const auto& [report, problem] : cases) {
    SCOPED_TRACE(report);
    // Notes and settings are new for each case, so nothing one call leaves in them reaches the
    // next.
    std::vector<std::string> notes;
    Settings settings;
    EXPECT_EQ(calibrationStartProblem("reconstruction/input/", report, settings, notes), problem);
  }
  // The check only looks: even the accepted report paths have created neither a report nor the
  // output folder.
  EXPECT_EQ(listFolder("."), (std::vector<std::string>{"a_file", "a_folder"}));
}

TEST(CalibrationStartProblem, CompletesWhatAnInterruptedRunLeft) {
  TempFolder folder;
  ScopedWorkingFolder working(folder.path());
  // An earlier run killed after its journal: the new cam_matrix.txt still staged.
  makeFolders("reconstruction/input");
  // The journal below names its target by absolute path. The path is taken from the current
  // folder, so this must come after the working folder has changed.
  const std::string input = fs::absolute("reconstruction/input").string();
  writeFile(input + "/cam_matrix.txt", "earlier\n");
  writeFile(input + "/cam_matrix.txt.slscan-new", "new\n");
  // With forward in the journal, the start check finishes the replacement instead of undoing it,
  // and the staged text ends up in cam_matrix.txt.
  writeFile(input + "/" + slscan::kCommitJournalName,
            "slscan file set\nforward\nfile 1 " + input + "/cam_matrix.txt\n");
  // A half-written file that the journal does not list: it must be deleted and never become
  // proj_matrix.txt.
  writeFile(input + "/proj_matrix.txt.slscan-new.partial-12-0", "half");
  std::vector<std::string> notes;
  Settings settings;
  ::testing::internal::CaptureStdout();
  // The result is empty because a completed recovery does not stop the new run; it is told on
  // stdout instead.
  EXPECT_EQ(calibrationStartProblem("reconstruction/input/", "", settings, notes), "");
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("An earlier run was interrupted while it replaced the files in "
                        "reconstruction/input/; its new files were put in place."),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("Removed the temporary files of an interrupted run from "
                        "reconstruction/input/: proj_matrix.txt.slscan-new.partial-12-0."),
            std::string::npos)
      << output;
  // Comparing names together with contents shows that the journal, the staged file and the partial
  // file are all gone and that the new text took the old one's place.
  EXPECT_EQ(readFolder(input), (std::map<std::string, std::string>{{"cam_matrix.txt", "new\n"}}));
}

TEST(PublishCalibration, WritesTheFilesWithTheirReportAndNoOtherReport) {
  TempFolder folder;
  makeFolders(folder.file("reconstruction/input"));
  // calibrationStartProblem turns down a report whose folder is missing, so the test begins in a
  // state that check lets through.
  makeFolders(folder.file("reports"));
  writeFile(folder.file("reconstruction/input/calibration_report.txt"), "the earlier report\n");
  const auto [status, output] = publish(folder.path(), goodCalibration(), "reports/r.txt");
  EXPECT_EQ(status, kCalibrationMade) << output;
  EXPECT_NE(output.find("The report is in reports/r.txt."), std::string::npos) << output;
  // rfind with position 0 can match only at the very start, so this tests how the report begins,
  // whatever follows.
  EXPECT_EQ(readFile(folder.file("reports/r.txt")).rfind("Calibration report\nVerdict: usable", 0),
            0u);
  // The earlier report described the earlier files: it went with them.
  EXPECT_EQ(listFolder(folder.file("reconstruction/input")),
            (std::vector<std::string>{"cam_distortion.txt", "cam_matrix.txt", "proj_distortion.txt",
                                      "proj_matrix.txt", "proj_rotation_matrix.txt",
                                      "proj_trans_vectror.txt"}));
}

TEST(PublishCalibration, AnUnusableCalibrationWritesOnlyItsReportAndSaysWhy) {
  TempFolder folder;
  makeFolders(folder.file("reconstruction/input"));
  writeFile(folder.file("reconstruction/input/cam_matrix.txt"), "earlier\n");
  writeFile(folder.file("reconstruction/input/calibration_report.txt"), "earlier report\n");
  StereoCalibration c = goodCalibration();
  // Only the stereo RMS is changed, so it alone turns the calibration from usable to unusable.
  c.stereoRms = 1.6e6;
  // With no report path given, the report goes into the output folder, here under a name of its
  // own so that it does not replace the earlier report.
  const auto [status, output] = publish(folder.path(), c, "");
  EXPECT_EQ(status, kCalibrationFailed);
  EXPECT_NE(output.find("Error: the calibration is unusable: camera and projector do not agree on "
                        "the board's poses (stereo RMS 1.6e+06 px, above 1 px); to get a usable "
                        "one, keep the board still during each scan, check that --board gives "
                        "its inner corners and --square the side of one square in mm"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("It was not written; the files in reconstruction/input/ were left as "
                        "they were.\nIts report is in "
                        "reconstruction/input/calibration_report_unusable.txt."),
            std::string::npos)
      << output;
  // The earlier matrix and the earlier report must stay together, since that report describes the
  // files still on disk.
  EXPECT_EQ(readFile(folder.file("reconstruction/input/cam_matrix.txt")), "earlier\n");
  EXPECT_EQ(readFile(folder.file("reconstruction/input/calibration_report.txt")),
            "earlier report\n");
  const std::string report =
      readFile(folder.file("reconstruction/input/calibration_report_unusable.txt"));
  EXPECT_EQ(report.rfind("Calibration report\nVerdict: unusable", 0), 0u) << report;
}

TEST(PublishCalibration, FilesThatCannotBeWrittenSayWhatIsOnDisk) {
  TempFolder folder;
  // A folder with the name of one output file makes the write fail. This call also makes the
  // parent folder that the next line writes into.
  makeFolders(folder.file("reconstruction/input/proj_distortion.txt"));
  writeFile(folder.file("reconstruction/input/cam_matrix.txt"), "earlier\n");
  const auto [status, output] = publish(folder.path(), goodCalibration(), "");
  EXPECT_EQ(status, kCalibrationFailed);
  EXPECT_NE(output.find("Error: the calibration files cannot be written: "
                        "reconstruction/input/proj_distortion.txt: a folder stands in its "
                        "place.\nThe earlier files in reconstruction/input/ are as they were. "
                        "Choose another folder with --out."),
            std::string::npos)
      << output;
  // The failed write leaves no report, no staged copy and none of the other five files.
  EXPECT_EQ(listFolder(folder.file("reconstruction/input")),
            (std::vector<std::string>{"cam_matrix.txt", "proj_distortion.txt"}));
}

TEST(RemoveStalePictures, RemovesOnlyThePicturesOfTheMethodNotWrittenNow) {
  TempFolder folder;
  // pose_12.png alone has the prefix, ends in .png and is missing from the list of pictures
  // written now. The others each break one condition: photo_1.png and notes.png the prefix,
  // pose_1.txt the ending, pose_1.png and pose_2.png the list.
  for (const char* name :
       {"pose_1.png", "pose_2.png", "pose_12.png", "photo_1.png", "pose_1.txt", "notes.png"}) {
    writeFile(folder.file(name), "x");
  }
  removeStalePictures(folder.path(), "pose_", {"pose_1.png", "pose_2.png"});
  EXPECT_EQ(listFolder(folder.path()),
            (std::vector<std::string>{"notes.png", "photo_1.png", "pose_1.png", "pose_1.txt",
                                      "pose_2.png"}));
}

}  // namespace

}  // namespace slscan
