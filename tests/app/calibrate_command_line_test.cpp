// slscan-calibrate's command line, parsed without running anything: the
// numbers it takes, the poses and the report's place. The usage errors as
// the program prints them are in tests/calibration/calibrate_program_test.cpp.

#include "app/calibrate_command_line.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace slscan {

namespace {

using Command = CalibrateCommandLine::Command;

// Puts the word "scans" in front, so a test lists only what follows the method name. rest is taken
// by value, so the insertion changes this function's own copy.
CalibrateCommandLine scans(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "scans");
  return parseCalibrateCommandLine(rest);
}

TEST(CalibrateCommandLine, SquaresArePlainDecimalsFromOneToAThousandMm) {
  // Both ends of the range are accepted, and so are leading zeros and a point with nothing after
  // it: "0025.50" reads as 25.5 and "25." as 25.
  const std::pair<const char*, double> accepted[] = {
      {"25", 25}, {"7.5", 7.5}, {"1", 1}, {"1000", 1000}, {"0025.50", 25.5}, {"25.", 25}};
  for (const auto& [text, mm] : accepted) {
    SCOPED_TRACE(text);
    const CalibrateCommandLine line = scans({"--board", "9x6", "--square", text, "pose"});
    ASSERT_EQ(line.command, Command::kScans) << line.problem;
    EXPECT_EQ(line.scans.squareMm, mm);
  }
  // 0.5 and 1000.5 lie outside the range, but others are refused for their form alone: strtod
  // would read "0x10" as 16 and " 25" or "+25" as 25, all within 1 to 1000.
  for (const char* text : {"0", "0.5", "1000.5", "1e15", "1e300", "1e-300", "0x10", " 25", "25 ",
                           "+25", "-5", "inf", "nan", "25mm", ".", "1.2.3", "", "2,5"}) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    const CalibrateCommandLine line = scans({"--board", "9x6", "--square", text, "pose"});
    EXPECT_EQ(line.command, Command::kUsageError);
    EXPECT_EQ(line.problem, std::string("the square \"") + text +
                                "\" is not a length in mm from 1 to 1000, written as a plain "
                                "decimal number (e.g. 25 or 7.5).");
  }
  // photos reads --square in the same loop.
  EXPECT_EQ(parseCalibrateCommandLine({"photos", "--board", "9x6", "--square", "0x10"}).command,
            Command::kUsageError);
}

TEST(CalibrateCommandLine, WindowsAreWholeNumbersFromThreeTo500) {
  EXPECT_EQ(scans({"--board", "9x6", "--square", "25", "--window", "40", "p"}).scans.windowPx, 40);
  // 2 and 501 are the nearest whole numbers outside the range. "0x10" (16), " 25" and "1e2" (100)
  // would fall inside it if read loosely, so they check the spelling.
  for (const char* text : {"2", "501", "0x10", " 25", "2.5", "1e2"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(
        scans({"--board", "9x6", "--square", "25", "--window", text, "p"}).problem,
        std::string("the window \"") + text + "\" is not a whole number of pixels, 3 to 500.");
  }
}

TEST(CalibrateCommandLine, APoseGivenTwiceIsAUsageError) {
  TempFolder folder;
  makeFolders(folder.file("poses/pose_01"));
  makeFolders(folder.file("poses/pose_02"));
  std::filesystem::create_directory_symlink(folder.file("poses/pose_01"), folder.file("link"));
  // The relative pose names below are resolved against the working folder, so it must be the one
  // that holds poses/ and the link.
  ScopedWorkingFolder working(folder.path());
  // One folder is named twice in four ways: by the same text, by another spelling of the path,
  // through a symbolic link, and as a folder that does not exist. The message gives the earlier
  // name first, as typed. In the link case the pair is found although poses/pose_02 stands between
  // the two.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"poses/pose_01", "poses/pose_01", "poses/pose_02"},
       "the pose folder poses/pose_01 is given twice (as poses/pose_01 and poses/pose_01)"},
      {{"poses/pose_01", "poses/pose_02", "./poses//pose_02/"},
       "the pose folder poses/pose_02 is given twice (as poses/pose_02 and ./poses//pose_02/)"},
      {{"link", "poses/pose_02", "poses/pose_01"},
       "the pose folder link is given twice (as link and poses/pose_01)"},
      {{"absent", "poses/../absent"}, "the pose folder absent is given twice"},
  };
  for (const auto& [poses, problem] : cases) {
    SCOPED_TRACE(::testing::PrintToString(poses));
    std::vector<std::string> args = {"--board", "9x6", "--square", "25"};
    args.insert(args.end(), poses.begin(), poses.end());
    const CalibrateCommandLine line = scans(args);
    EXPECT_EQ(line.command, Command::kUsageError);
    // rfind from position 0 can match only at the start, so this is a prefix test: it gives 0 when
    // the message begins with problem and npos otherwise. The message may go on after it.
    EXPECT_EQ(line.problem.rfind(problem, 0), 0u) << line.problem;
  }
  EXPECT_EQ(scans({"--board", "9x6", "--square", "25", "poses/pose_01", "poses/pose_02"}).command,
            Command::kScans);
}

TEST(CalibrateCommandLine, AReportInThePlaceOfACalibrationFileIsAUsageError) {
  TempFolder folder;
  ScopedWorkingFolder working(folder.path());
  // The first two cases give no --out and so are held against the default folder,
  // reconstruction/input/; the third shows that the check follows --out. The second also needs the
  // path brought to one form, because of its "./" and "//".
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"--report", "reconstruction/input/cam_matrix.txt"}, "cam_matrix.txt"},
      {{"--report", "./reconstruction//input/proj_distortion.txt"}, "proj_distortion.txt"},
      {{"--out", "cal", "--report", "cal/proj_trans_vectror.txt"}, "proj_trans_vectror.txt"},
  };
  for (const auto& [options, file] : refused) {
    SCOPED_TRACE(::testing::PrintToString(options));
    for (const char* method : {"scans", "photos"}) {
      std::vector<std::string> args = {method, "--board", "9x6", "--square", "25"};
      args.insert(args.end(), options.begin(), options.end());
      if (std::string(method) == "scans") args.push_back("pose");
      const CalibrateCommandLine line = parseCalibrateCommandLine(args);
      EXPECT_EQ(line.command, Command::kUsageError) << method;
      EXPECT_NE(line.problem.find("would replace the calibration file"), std::string::npos);
      EXPECT_NE(line.problem.find(file), std::string::npos) << line.problem;
    }
  }
  // The output folder is the default one here and report.txt is no calibration file's name, so the
  // report is accepted and its path kept as typed.
  const CalibrateCommandLine elsewhere =
      scans({"--board", "9x6", "--square", "25", "--report", "cal/report.txt", "pose"});
  EXPECT_EQ(elsewhere.command, Command::kScans) << elsewhere.problem;
  EXPECT_EQ(elsewhere.scans.reportPath, "cal/report.txt");
}

TEST(CalibrateCommandLine, EachMethodTakesItsOwnOptions) {
  // --k3 is a switch without a value. If it took one, it would swallow --window, and 30 would be
  // left over as a pose folder.
  const CalibrateCommandLine line = scans({"--board", "9x7", "--square", "25", "--out", "o", "--k3",
                                           "--window", "30", "--report", "r.txt", "a", "b"});
  ASSERT_EQ(line.command, Command::kScans) << line.problem;
  EXPECT_EQ(line.scans.boardSize, cv::Size(9, 7));
  EXPECT_EQ(line.scans.outFolder, "o");
  EXPECT_TRUE(line.scans.estimateK3);
  EXPECT_EQ(line.scans.reportPath, "r.txt");
  EXPECT_EQ(line.scans.poseDirs, (std::vector<std::string>{"a", "b"}));
  const CalibrateCommandLine photos =
      parseCalibrateCommandLine({"photos", "--board", "9x6", "--square", "20", "--pairs"});
  ASSERT_EQ(photos.command, Command::kPhotos) << photos.problem;
  EXPECT_TRUE(photos.photos.pairs);
  EXPECT_EQ(photos.photos.outFolder, "reconstruction/input/");
  EXPECT_EQ(scans({"--board", "9x6", "--square", "20", "--pairs", "p"}).problem,
            "unknown option \"--pairs\" of scans.");
  EXPECT_EQ(
      parseCalibrateCommandLine({"photos", "--board", "9x6", "--square", "20", "--window", "30"})
          .problem,
      "unknown option \"--window\" of photos.");
}

TEST(CalibrateCommandLine, HelpAfterACommandIsHelp) {
  // The scans case lacks both --square and a pose folder, so help has to win over the errors for
  // missing arguments.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"},
                                             {"help"},
                                             {"photos", "--help"},
                                             {"scans", "--board", "9x6", "-h"},
                                             {"target", "--help"}}) {
    SCOPED_TRACE(args.back());
    EXPECT_EQ(parseCalibrateCommandLine(args).command, Command::kHelp);
  }
}

}  // namespace

}  // namespace slscan
