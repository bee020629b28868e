#pragma once

// Replacing a set of files all or nothing: the calibration files and their
// report must never be a mix of two runs, since task 2 reads them as one.
//
// Beside each file F of the set lie, only while a replacement runs or after
// one was interrupted, F.slscan-new (the new file, complete) and F.slscan-old
// (the earlier file, set aside). The journal .slscan-commit in the set's
// folder decides which set stands: it is written once every new file is
// complete; while it says "forward", the new set stands (a kill from then on
// is finished by the next run); a replacement that fails rewrites it to
// "back" and puts the earlier files back. Without a journal the earlier set
// stands and the temporary files are only removed.

#include <functional>
#include <string>
#include <vector>

namespace slscan {

inline const char* const kStagedSuffix = ".slscan-new";
inline const char* const kAsideSuffix = ".slscan-old";
inline const char* const kCommitJournalName = ".slscan-commit";

// The file operations of a replacement: the system's, or a test's that fails
// or stops at a chosen step. Each returns an empty text or the reason.
struct FileSetOperations {
  std::function<std::string(const std::string& path, const std::string& bytes)> write;
  std::function<std::string(const std::string& from, const std::string& to)> rename;
  std::function<std::string(const std::string& path)> remove;
  std::function<std::string(const std::string& folder)> syncFolder;
};
FileSetOperations systemFileOperations();

struct FileSetChange {
  std::string folder;  // where the journal goes: the folder of the set
  struct File {
    std::string path;
    std::string bytes;
  };
  std::vector<File> files;
  // Files that must not stay beside the new set (an earlier run's report
  // when this one goes elsewhere): removed with it, kept when it fails.
  std::vector<std::string> removals;
};

struct FileSetOutcome {
  bool replaced = false;
  std::string failure;  // what failed: a path and the reason; empty on success
  std::string onDisk;   // what is on disk now, one or two sentences
  // After a replacement: the temporary files that could not be removed and
  // that the next run removes, as a sentence; empty when none.
  std::string leftovers;
};

// Replaces the files of change (creating those that are new) and removes its
// removals, all or none. Interrupting signals (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) that arrive while the files are being swapped take effect once the
// swap is complete.
FileSetOutcome replaceFileSet(const FileSetChange& change,
                              const FileSetOperations& operations = systemFileOperations());

// Completes or undoes what an interrupted replacement left in folder, as its
// journal says, and removes the temporary files beside the files named in
// names (paths); without a journal they are only removed. Returns what it
// did, for the console (empty when there was nothing to do), or, when the
// journal cannot be read or a step fails, why the folder was left as it is.
struct FileSetRecovery {
  std::string note;
  std::string problem;
};
FileSetRecovery recoverFileSet(const std::string& folder, const std::vector<std::string>& names,
                               const FileSetOperations& operations = systemFileOperations());

}  // namespace slscan
