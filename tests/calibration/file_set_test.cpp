// The calibration's files replaced all or nothing (calibration/file_set.h):
// a table of every step of a replacement, each failing, each hit by an
// interrupting signal and each hit by SIGKILL, in three situations (the
// report beside the files, the report elsewhere with an earlier report beside
// the files, no earlier files at all). After a failure the earlier files must
// be exactly as they were, with no temporary file left; after a signal or a
// kill, once the next run has recovered the folder, either the earlier set or
// the new one must be there, whole, and nothing else.

#include "calibration/file_set.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "calibration/calibration_files_writer.h"
#include "tests/support/test_support.h"

namespace slscan {

namespace {

namespace fs = std::filesystem;
using slscan::FileSetOperations;
using slscan::FileSetOutcome;
using slscan::recoverFileSet;

StereoCalibration someCalibration() {
  StereoCalibration c;
  c.camera.cameraMatrix = (cv::Mat_<double>(3, 3) << 1900, 0, 800, 0, 1901, 600, 0, 0, 1);
  c.camera.distortion = (cv::Mat_<double>(1, 5) << -0.02, 0.001, 0, 0, 0);
  c.projector.cameraMatrix = (cv::Mat_<double>(3, 3) << 1400, 0, 512, 0, 1401, 400, 0, 0, 1);
  c.projector.distortion = (cv::Mat_<double>(1, 5) << 0.03, -0.002, 0, 0, 0);
  c.rotation = cv::Mat::eye(3, 3, CV_64F);
  c.translation = (cv::Mat_<double>(3, 1) << -225, 146, 80);
  return c;
}

// The system's renames and removals, and writes and folder syncs without
// the disk syncs (which would only make the table slow), counted; chosen
// calls fail with EIO or raise a signal before they run.
struct ScriptedOperations {
  int failFrom = -1;  // calls failFrom ... failTo fail
  int failTo = -1;
  int signalAt = -1;
  int signal = 0;
  int calls = 0;
  std::vector<std::string> steps;  // what each call was, for the messages

  // Whether call n runs; records it.
  bool proceed(const std::string& what) {
    const int n = calls++;
    steps.push_back(what);
    if (n == signalAt) std::raise(signal);
    return !(failFrom >= 0 && n >= failFrom && n <= failTo);
  }

  static std::string writeWhole(const std::string& path, const std::string& bytes) {
    writeFile(path + ".partial-test", bytes);
    return slscan::systemFileOperations().rename(path + ".partial-test", path);
  }

  FileSetOperations operations() {
    const FileSetOperations system = slscan::systemFileOperations();
    FileSetOperations ops;
    ops.write = [this](const std::string& path, const std::string& bytes) {
      return proceed("write " + path) ? writeWhole(path, bytes) : "Input/output error";
    };
    ops.rename = [this, system](const std::string& from, const std::string& to) {
      return proceed("rename " + from + " " + to) ? system.rename(from, to) : "Input/output error";
    };
    ops.remove = [this, system](const std::string& path) {
      return proceed("remove " + path) ? system.remove(path) : "Input/output error";
    };
    ops.syncFolder = [this](const std::string& folder) {
      return proceed("sync " + folder) ? "" : "Input/output error";
    };
    return ops;
  }
};

enum class Layout { kReportBeside, kReportElsewhere, kNoEarlierFiles };

// A folder with an earlier calibration (or none), and the new one to write.
class Situation {
 public:
  explicit Situation(Layout layout) : layout_(layout) {
    makeFolders(input());
    makeFolders(other());
    if (layout != Layout::kNoEarlierFiles) {
      for (const std::string& path : calibrationFileList(input())) {
        writeFile(path, "earlier " + fs::path(path).filename().string() + "\n");
      }
      writeFile(input() + "/calibration_report.txt", "earlier report\n");
      writeFile(other() + "/report.txt", "earlier report elsewhere\n");
    }
    before_ = state();
  }

  std::string input() const { return folder_.file("input"); }
  std::string other() const { return folder_.file("other"); }
  CalibrationReportFile report() const {
    return {layout_ == Layout::kReportElsewhere ? other() + "/report.txt"
                                                : input() + "/calibration_report.txt",
            "the new report\n"};
  }
  FileSetOutcome write(const FileSetOperations& ops) const {
    return writeCalibrationFiles(input(), someCalibration(), report(), ops);
  }
  // What the next run does first.
  std::string recover() const {
    const slscan::FileSetRecovery r =
        recoverFileSet(input(), calibrationSetNames(input(), report().path));
    return r.problem;
  }

  std::map<std::string, std::string> state() const {
    std::map<std::string, std::string> all;
    for (const auto& [name, bytes] : readFolder(input())) all["input/" + name] = bytes;
    for (const auto& [name, bytes] : readFolder(other())) all["other/" + name] = bytes;
    return all;
  }
  const std::map<std::string, std::string>& before() const { return before_; }
  // The new set as it must stand: written whole into a fresh situation of
  // the same layout.
  std::map<std::string, std::string> expectedNew() const {
    if (expectedNew_.empty()) {
      const Situation fresh(layout_);
      ScriptedOperations script;
      EXPECT_TRUE(fresh.write(script.operations()).replaced);
      expectedNew_ = fresh.state();
    }
    return expectedNew_;
  }

 private:
  TempFolder folder_;
  Layout layout_;
  std::map<std::string, std::string> before_;
  mutable std::map<std::string, std::string> expectedNew_;
};

const Layout kLayouts[] = {Layout::kReportBeside, Layout::kReportElsewhere,
                           Layout::kNoEarlierFiles};

std::string layoutName(Layout layout) {
  return layout == Layout::kReportBeside      ? "report beside the files"
         : layout == Layout::kReportElsewhere ? "report elsewhere"
                                              : "no earlier files";
}

// The steps of one replacement, counted without any failure.
std::vector<std::string> stepsOf(Layout layout) {
  const Situation situation(layout);
  ScriptedOperations script;
  EXPECT_TRUE(situation.write(script.operations()).replaced);
  return script.steps;
}

// Runs a replacement in a child process hit by signal before step n; returns
// how the child ended.
int statusOfInterruptedRun(const Situation& situation, int n, int signal) {
  const pid_t child = fork();
  if (child == 0) {
    ScriptedOperations script;
    script.signalAt = n;
    script.signal = signal;
    situation.write(script.operations());
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// What each layout's new set is, spelled out: the reference of the tables
// below, which compare with a replacement run without failures.
TEST(ReplaceFileSet, TheNewSetIsTheSixFilesWithTheReportAndNothingElse) {
  const std::map<std::string, std::string> six = {
      {"input/cam_matrix.txt", "1900 0 800\n0 1901 600\n0 0 1\n"},
      {"input/cam_distortion.txt", "-0.02\n0.001\n0\n0\n0\n"},
      {"input/proj_matrix.txt", "1400 0 512\n0 1401 400\n0 0 1\n"},
      {"input/proj_rotation_matrix.txt", "1 0 0\n0 1 0\n0 0 1\n"},
      {"input/proj_trans_vectror.txt", "-225\n146\n80\n"},
      {"input/proj_distortion.txt", "0.03\n-0.002\n0\n0\n0\n"}};
  for (const Layout layout : kLayouts) {
    SCOPED_TRACE(layoutName(layout));
    std::map<std::string, std::string> expected = six;
    if (layout == Layout::kReportElsewhere) {
      // The earlier report beside the files went with the earlier set.
      expected["other/report.txt"] = "the new report\n";
    } else {
      expected["input/calibration_report.txt"] = "the new report\n";
      if (layout == Layout::kReportBeside)
        expected["other/report.txt"] = "earlier report elsewhere\n";
    }
    EXPECT_EQ(Situation(layout).expectedNew(), expected);
  }
}

TEST(ReplaceFileSet, EveryFailingStepLeavesTheEarlierFilesAsTheyWere) {
  for (const Layout layout : kLayouts) {
    const std::vector<std::string> steps = stepsOf(layout);
    ASSERT_GE(steps.size(), 17u);
    for (int n = 0; n < static_cast<int>(steps.size()); ++n) {
      SCOPED_TRACE(layoutName(layout) + ", failing step " + std::to_string(n) + ": " + steps[n]);
      const Situation situation(layout);
      ScriptedOperations script;
      script.failFrom = script.failTo = n;
      const FileSetOutcome outcome = situation.write(script.operations());
      // The journal's removal ends the replacement: failing steps after the
      // swap only leave a temporary file, which the next run removes.
      const bool afterTheSwap = steps[n].rfind("remove ", 0) == 0 && outcome.replaced;
      if (afterTheSwap) {
        EXPECT_NE(outcome.leftovers, "") << outcome.onDisk;
        EXPECT_EQ(situation.recover(), "");
        EXPECT_EQ(situation.state(), situation.expectedNew());
        continue;
      }
      EXPECT_FALSE(outcome.replaced);
      EXPECT_NE(outcome.failure.find("Input/output error"), std::string::npos) << outcome.failure;
      EXPECT_NE(outcome.onDisk.find("as they were"), std::string::npos) << outcome.onDisk;
      EXPECT_EQ(situation.state(), situation.before()) << "no temporary file, nothing new";
    }
  }
}

TEST(ReplaceFileSet, AnUndoThatFailsTooSaysWhatIsOnDiskAndTheNextRunPutsTheEarlierFilesBack) {
  const std::vector<std::string> steps = stepsOf(Layout::kReportBeside);
  for (int n = 0; n < static_cast<int>(steps.size()); ++n) {
    if (steps[n].rfind("rename ", 0) != 0) continue;
    SCOPED_TRACE("failing from step " + std::to_string(n) + ": " + steps[n]);
    const Situation situation(Layout::kReportBeside);
    ScriptedOperations script;
    script.failFrom = n;
    script.failTo = 1000;  // the writes, renames and removals of the undo as well
    const FileSetOutcome outcome = situation.write(script.operations());
    EXPECT_FALSE(outcome.replaced);
    EXPECT_NE(outcome.onDisk, "");
    EXPECT_EQ(situation.recover(), "");
    const auto now = situation.state();
    EXPECT_TRUE(now == situation.before() || now == situation.expectedNew())
        << outcome.onDisk << "\n"
        << ::testing::PrintToString(now);
  }
}

TEST(ReplaceFileSet, AnInterruptingSignalDuringTheSwapWaitsUntilTheNewSetStands) {
  for (const Layout layout : kLayouts) {
    const std::vector<std::string> steps = stepsOf(layout);
    bool journalWritten = false;
    for (int n = 0; n < static_cast<int>(steps.size()); ++n) {
      SCOPED_TRACE(layoutName(layout) + ", SIGTERM before step " + std::to_string(n) + ": " +
                   steps[n]);
      const Situation situation(layout);
      const int status = statusOfInterruptedRun(situation, n, SIGTERM);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
      if (!journalWritten) {
        // Still writing the new files: the earlier set stands, beside
        // temporary files the next run removes.
        EXPECT_EQ(situation.recover(), "");
        EXPECT_EQ(situation.state(), situation.before());
      } else {
        EXPECT_EQ(situation.state(), situation.expectedNew()) << "whole, with nothing beside it";
      }
      journalWritten =
          journalWritten || steps[n].find(slscan::kCommitJournalName) != std::string::npos;
    }
  }
}

TEST(ReplaceFileSet, AKillAtAnyStepLeavesOneWholeSetOnceTheNextRunHasRecovered) {
  for (const Layout layout : kLayouts) {
    const std::vector<std::string> steps = stepsOf(layout);
    bool journalWritten = false;
    for (int n = 0; n < static_cast<int>(steps.size()); ++n) {
      SCOPED_TRACE(layoutName(layout) + ", SIGKILL before step " + std::to_string(n) + ": " +
                   steps[n]);
      const Situation situation(layout);
      const int status = statusOfInterruptedRun(situation, n, SIGKILL);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      EXPECT_EQ(situation.recover(), "");
      EXPECT_EQ(situation.state(), journalWritten ? situation.expectedNew() : situation.before());
      journalWritten =
          journalWritten || steps[n].find(slscan::kCommitJournalName) != std::string::npos;
    }
  }
}

TEST(RecoverFileSet, AJournalItCannotReadLeavesTheFolderAlone) {
  const Situation situation(Layout::kReportBeside);
  writeFile(situation.input() + "/" + slscan::kCommitJournalName, "not a journal\n");
  writeFile(situation.input() + "/cam_matrix.txt.slscan-new", "new\n");
  const auto before = situation.state();
  EXPECT_NE(situation.recover().find("is not the journal of an interrupted calibration"),
            std::string::npos);
  EXPECT_EQ(situation.state(), before);
}

}  // namespace

}  // namespace slscan
