/*
 * Replaces a set of files so that an interrupted run can later be completed or undone as a whole.
 * replaceFileSet stages the new files beside their targets, writes a journal, renames the earlier
 * files aside and the new ones into place, then deletes the set-aside copies and the journal. A
 * failure before the journal leaves the earlier files alone; one during the swap is rolled back.
 * recoverFileSet replays a journal that was left behind and sweeps up temporary files, so it
 * belongs before the next replacement in that folder, which would overwrite the journal. Changes
 * to disk go through FileSetOperations, whose functions return an empty text on success.
 */
#include "calibration/file_set.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/file_writer.h"

namespace fs = std::filesystem;

namespace slscan {

namespace {

// First line of every journal. parseJournal demands it exactly, so changing it makes journals left
// by earlier runs unreadable.
const char* const kJournalTitle = "slscan file set";

std::string reasonOf(int error) { return std::strerror(error); }

// Looks at the path itself without following a symbolic link, so a dangling link counts as
// existing and is set aside like a file. A path that cannot be examined counts as absent.
bool exists(const std::string& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// Journal entries have to be absolute: parseJournal accepts only paths that start with a slash,
// and the recovering run may start in another working folder. If the path cannot be resolved, it
// comes back as given.
std::string absolute(const std::string& path) {
  std::error_code error;
  const fs::path full = fs::absolute(path, error);
  return error ? path : full.lexically_normal().string();
}

std::string folderOf(const std::string& path) { return fs::path(path).parent_path().string(); }

// Holds the interrupting signals while the files are swapped: each one that
// arrives is noted and raised again once the swap is over, with the earlier
// handling back in place. A handler, not a signal mask, because the mask is
// per thread and the library's worker threads could take the signal.
volatile std::sig_atomic_t heldSignal = 0;
// Assigning a volatile sig_atomic_t is among the few things a signal handler may do. There is room
// for one number, so of several signals the last is the one raised again.
extern "C" void noteSignal(int signal) { heldSignal = signal; }

// Works through the one global heldSignal, so only one instance may exist at a time.
class SignalsHeld {
 public:
  SignalsHeld() {
    heldSignal = 0;
    struct sigaction hold = {};
    hold.sa_handler = noteSignal;
    sigemptyset(&hold.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      sigaction(kSignals[i], nullptr, &saved_[i]);
      // A signal the process ignores, as SIGHUP under nohup, stays ignored; holding it would serve
      // no purpose.
      if (saved_[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &hold, nullptr);
    }
  }
  ~SignalsHeld() {
    // The earlier handlers must be back before the raise, or noteSignal would merely note the
    // signal once more.
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &saved_[i], nullptr);
    if (heldSignal != 0) std::raise(heldSignal);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  static constexpr std::array<int, 4> kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  std::array<struct sigaction, 4> saved_{};
};

// One file of a replacement and how far it got.
struct Entry {
  std::string path;
  // Whether something stood at path before the replacement. Undoing depends on it: without an
  // earlier file, the placed one has to be removed instead of overwritten.
  bool hadOld = false;
  bool staged = false;    // path + kStagedSuffix written
  bool setAside = false;  // the earlier file moved to path + kAsideSuffix
  bool placed = false;    // the new file renamed to path
  bool removal = false;   // a file to remove, not to replace
};

// Title, direction, then one line per entry, such as "file 1 /data/a" for a file that replaces an
// earlier one or "removal /data/b". The path runs to the end of its line, so spaces in it need no
// escaping.
std::string journalText(const std::vector<Entry>& entries, bool forward) {
  std::string text = std::string(kJournalTitle) + "\n" + (forward ? "forward" : "back") + "\n";
  for (const Entry& e : entries) {
    text += e.removal ? std::string("removal ") : std::string("file ") + (e.hadOld ? "1 " : "0 ");
    text += e.path + "\n";
  }
  return text;
}

// The journal's direction and entries; false when it is not one.
bool parseJournal(const std::string& text, bool* forward, std::vector<Entry>* entries) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kJournalTitle) return false;
  if (!std::getline(lines, line) || (line != "forward" && line != "back")) return false;
  *forward = line == "forward";
  // An unknown line rejects the whole journal, but entries may already hold the lines before it,
  // so the caller must not use them after false.
  while (std::getline(lines, line)) {
    Entry e;
    // The pattern includes the path's slash, the cut does not: "removal " is 8 characters and
    // "file 1 " is 7, with the digit at index 5. A removal line carries no digit, so hadOld stays
    // false for it.
    if (line.rfind("removal /", 0) == 0) {
      e.removal = true;
      e.path = line.substr(8);
    } else if (line.rfind("file 0 /", 0) == 0 || line.rfind("file 1 /", 0) == 0) {
      e.hadOld = line[5] == '1';
      e.path = line.substr(7);
    } else {
      return false;
    }
    entries->push_back(e);
  }
  return true;
}

// Joins names for a message: a, b and c become "a, b and c".
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

std::string fileName(const std::string& path) { return fs::path(path).filename().string(); }

// One replacement, used for a single run(). It keeps references to the change and the operations,
// so both must outlive it. The flags in entries_ record each step as it succeeds, and undo() and
// finish() act on those flags alone.
class Replacement {
 public:
  Replacement(const FileSetChange& change, const FileSetOperations& ops)
      : change_(change), ops_(ops), journal_(absolute(change.folder) + "/" + kCommitJournalName) {
    // Files come first and in the order of change.files, because run() pairs entries_[k] with
    // change_.files[k].
    for (const FileSetChange::File& file : change.files) {
      Entry e;
      e.path = absolute(file.path);
      e.hadOld = exists(e.path);
      entries_.push_back(e);
    }
    for (const std::string& path : change.removals) {
      Entry e;
      e.path = absolute(path);
      e.removal = true;
      e.hadOld = exists(e.path);
      // A file that is already gone needs no removal, so each removal entry kept here has an
      // earlier file to set aside.
      if (e.hadOld) entries_.push_back(e);
    }
  }

  FileSetOutcome run() {
    for (std::size_t k = 0; k < change_.files.size(); ++k) {
      Entry& e = entries_[k];
      // Staging comes before any rename, so a full disk or a failed write shows up while the
      // earlier files are still in place.
      const std::string reason = ops_.write(e.path + kStagedSuffix, change_.files[k].bytes);
      if (!reason.empty()) return unchanged(e.path + ": " + reason);
      e.staged = true;
    }
    // Written only after every new file is staged: a forward journal promises that the whole set
    // can be completed from the disk.
    const std::string reason = ops_.write(journal_, journalText(entries_, true));
    if (!reason.empty()) return unchanged(journal_ + ": " + reason);
    // The new set stands from here on; the swap itself is not interrupted.
    SignalsHeld held;
    // The signals stay held until run() returns, so undo() and finish() are covered as well.
    for (Entry& e : entries_) {
      const std::string failure = swapIn(e);
      if (!failure.empty()) return undo(failure);
    }
    // The renames must reach the disk before finish() deletes the set-aside copies; otherwise a
    // power cut could lose both the earlier and the new file.
    for (const std::string& folder : folders()) {
      const std::string failure = ops_.syncFolder(folder);
      if (!failure.empty()) return undo(folder + ": " + failure);
    }
    return finish();
  }

 private:
  // Moves the earlier file aside, then the staged one into its place. Each flag is set right after
  // its rename, so after a failure between the two the entry has setAside without placed, which
  // tells undo() that nothing stands at path.
  std::string swapIn(Entry& e) {
    if (e.hadOld) {
      const std::string reason = ops_.rename(e.path, e.path + kAsideSuffix);
      if (!reason.empty()) return e.path + ": " + reason;
      e.setAside = true;
    }
    // Setting a file aside is all a removal does here; finish() deletes the copy, and until then
    // undo() can still bring it back.
    if (e.removal) return "";
    const std::string reason = ops_.rename(e.path + kStagedSuffix, e.path);
    if (!reason.empty()) return e.path + ": " + reason;
    e.staged = false;
    e.placed = true;
    return "";
  }

  std::set<std::string> folders() const {
    std::set<std::string> all;
    for (const Entry& e : entries_) all.insert(folderOf(e.path));
    return all;
  }

  void removeStaged() {
    for (Entry& e : entries_) {
      if (e.staged && ops_.remove(e.path + kStagedSuffix).empty()) e.staged = false;
    }
  }

  // For failures before the first rename, when dropping the staged copies is all the clean-up
  // needed.
  FileSetOutcome unchanged(const std::string& failure) {
    removeStaged();
    FileSetOutcome outcome;
    outcome.failure = failure;
    outcome.onDisk = "The earlier files in " + change_.folder + " are as they were.";
    return outcome;
  }

  // Puts every earlier file back, after turning the journal round so that an
  // interruption meanwhile is undone too.
  FileSetOutcome undo(const std::string& failure) {
    FileSetOutcome outcome;
    outcome.failure = failure;
    // The direction is changed before any file moves back. With the journal still saying forward,
    // a run interrupted halfway would later be completed instead of undone.
    if (!ops_.write(journal_, journalText(entries_, false)).empty()) {
      // Undone without its journal, an interruption would mix the sets: the
      // journal still says forward, so the next run completes the new set.
      outcome.onDisk = "The new files are only partly in place in " + change_.folder +
                       "; the next slscan-calibrate run into this folder completes them.";
      return outcome;
    }
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
      // With no earlier file to rename over it, the new file has to be deleted. Where there is
      // one, the rename below replaces the new file in a single step, which is why it clears both
      // flags.
      if (e->placed && !e->hadOld && ops_.remove(e->path).empty()) e->placed = false;
      if (e->setAside && ops_.rename(e->path + kAsideSuffix, e->path).empty()) {
        e->setAside = false;
        e->placed = false;
      }
    }
    removeStaged();
    for (const std::string& folder : folders()) ops_.syncFolder(folder);
    std::vector<std::string> fresh, missing;
    for (const Entry& e : entries_) {
      // Still placed means the new file could not be taken away; set aside but not placed means
      // nothing stands at path now.
      if (e.placed) fresh.push_back(fileName(e.path));
      if (e.setAside && !e.placed) missing.push_back(fileName(e.path));
    }
    // The journal goes only when every file is back. Otherwise it stays, saying back, and
    // recoverFileSet retries from the copies set aside.
    if (fresh.empty() && missing.empty()) {
      ops_.remove(journal_);
      outcome.onDisk = "The earlier files in " + change_.folder + " were put back as they were.";
      return outcome;
    }
    outcome.onDisk = "The earlier files could not all be put back: in " + change_.folder;
    if (!fresh.empty()) outcome.onDisk += " " + listed(fresh) + " are new";
    if (!fresh.empty() && !missing.empty()) outcome.onDisk += ", and";
    if (!missing.empty()) outcome.onDisk += " " + listed(missing) + " are missing";
    outcome.onDisk += "; the earlier ones are beside them as <file>" + std::string(kAsideSuffix) +
                      ", and the next slscan-calibrate run into this folder puts them back.";
    return outcome;
  }

  // The new set is in place by now, so a file that cannot be deleted is reported as a leftover and
  // not as a failure. The journal goes last: if the run stops among the deletions, it still leads
  // the next run to finish them.
  FileSetOutcome finish() {
    std::vector<std::string> left;
    for (const Entry& e : entries_) {
      if (e.setAside && !ops_.remove(e.path + kAsideSuffix).empty()) {
        left.push_back(e.path + kAsideSuffix);
      }
    }
    if (!ops_.remove(journal_).empty()) left.push_back(journal_);
    FileSetOutcome outcome;
    outcome.replaced = true;
    outcome.onDisk = "The new files are in " + change_.folder + ".";
    if (!left.empty()) {
      outcome.leftovers = "The temporary files " + listed(left) +
                          " could not be removed; the next slscan-calibrate run into this folder "
                          "removes them.";
    }
    return outcome;
  }

  const FileSetChange& change_;
  const FileSetOperations& ops_;
  std::string journal_;
  std::vector<Entry> entries_;
};

std::string systemRename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? "" : reasonOf(errno);
}

// A file that is already gone counts as removed, which lets replay() repeat steps that an
// interrupted run had done.
std::string systemRemove(const std::string& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT ? "" : reasonOf(errno);
}

std::string systemSyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return reasonOf(errno);
  const int result = fsync(fd);
  // Saved at once because close() may change errno.
  const int error = errno;
  close(fd);
  // Some file systems cannot sync a folder at all: that is no failure.
  if (result != 0 && error != EINVAL && error != ENOTSUP) return reasonOf(error);
  return "";
}

// Completes (forward) or undoes (back) the journal's replacement.
std::string replay(bool forward, const std::vector<Entry>& entries, const FileSetOperations& ops) {
  // Each step first looks at what is on disk, so a replay that was itself interrupted can be run
  // again. The first failure ends it, and the caller then keeps the journal.
  for (const Entry& e : entries) {
    const std::string staged = e.path + kStagedSuffix;
    const std::string aside = e.path + kAsideSuffix;
    std::string reason;
    if (forward) {
      // No staged copy means the new file was already renamed into place.
      if (!e.removal && exists(staged)) reason = ops.rename(staged, e.path);
      // The interruption may have come before this file was set aside, so it can still stand under
      // its own name.
      if (e.removal && reason.empty()) reason = ops.remove(e.path);
      if (reason.empty()) reason = ops.remove(aside);
    } else {
      // A set-aside copy is the earlier file and goes back over whatever stands at path. Without
      // one, an entry with hadOld was never moved or is already back, and stays as it is.
      if (exists(aside)) {
        reason = ops.rename(aside, e.path);
      } else if (!e.hadOld && !e.removal && !exists(staged)) {
        reason = ops.remove(e.path);  // placed, with nothing earlier to put back
      }
      if (reason.empty()) reason = ops.remove(staged);
    }
    if (!reason.empty()) return e.path + ": " + reason;
  }
  return "";
}

// The temporary files of an interrupted run beside path: its staged and set
// aside copies and the writer's partial files of either.
std::vector<std::string> temporariesBeside(const std::string& path, const std::string& suffix) {
  std::vector<std::string> found;
  const std::string prefix = fileName(path) + suffix;
  std::error_code error;
  const fs::path folder = fs::path(path).parent_path().empty() ? "." : fs::path(path).parent_path();
  // A folder that cannot be opened yields no entries, so the list is simply empty.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

}  // namespace

FileSetOperations systemFileOperations() {
  FileSetOperations ops;
  ops.write = [](const std::string& path, const std::string& bytes) {
    return writeFileAtomically(path, bytes);
  };
  ops.rename = systemRename;
  ops.remove = systemRemove;
  ops.syncFolder = systemSyncFolder;
  return ops;
}

FileSetOutcome replaceFileSet(const FileSetChange& change, const FileSetOperations& operations) {
  // The journal holds one path per line, so a line break would split an entry and make the journal
  // unreadable. Checked before anything is written.
  for (const FileSetChange::File& file : change.files) {
    if (file.path.find('\n') != std::string::npos) {
      FileSetOutcome outcome;
      outcome.failure = file.path + ": a file name with a line break cannot be written here";
      outcome.onDisk = "The earlier files in " + change.folder + " are as they were.";
      return outcome;
    }
  }
  return Replacement(change, operations).run();
}

// names are paths, not bare file names: each one's own folder is searched, and a name without a
// folder is looked up in the working folder. A non-empty problem means recovery stopped early.
FileSetRecovery recoverFileSet(const std::string& folder, const std::vector<std::string>& names,
                               const FileSetOperations& operations) {
  FileSetRecovery recovery;
  const std::string journal = absolute(folder) + "/" + kCommitJournalName;
  if (exists(journal)) {
    std::ifstream in(journal, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    bool forward = false;
    std::vector<Entry> entries;
    // Nothing is touched when the journal cannot be read or understood, since the direction to
    // take is unknown.
    if (!in || !parseJournal(text.str(), &forward, &entries)) {
      recovery.problem = journal +
                         " is not the journal of an interrupted calibration; look at the files "
                         "in " +
                         folder + ", then remove it";
      return recovery;
    }
    const std::string failure = replay(forward, entries, operations);
    if (!failure.empty()) {
      recovery.problem = "an interrupted earlier run's files cannot be " +
                         std::string(forward ? "completed" : "put back") + ": " + failure;
      return recovery;
    }
    // Removed only once every entry is replayed, so a failure or interruption before this leaves
    // the journal for another try.
    const std::string reason = operations.remove(journal);
    if (!reason.empty()) {
      recovery.problem = journal + ": " + reason;
      return recovery;
    }
    recovery.note = forward ? "An earlier run was interrupted while it replaced the files in " +
                                  folder + "; its new files were put in place."
                            : "An earlier run was interrupted while it put the earlier files in " +
                                  folder + " back; they are back.";
  }
  // The journal's own partial files, and those beside every file of the set.
  std::vector<std::string> leftovers = temporariesBeside(journal, ".partial-");
  // Sweeping has to wait until the journal is replayed: a forward replay still needs the staged
  // copies, a backward one those set aside.
  for (const std::string& name : names) {
    for (const std::string& path : temporariesBeside(name, ".slscan-")) leftovers.push_back(path);
  }
  std::vector<std::string> removed;
  for (const std::string& path : leftovers) {
    const std::string reason = operations.remove(path);
    if (!reason.empty()) {
      recovery.problem =
          path + ", a temporary file of an interrupted run, cannot be removed: " + reason;
      return recovery;
    }
    removed.push_back(fileName(path));
  }
  if (!removed.empty()) {
    if (!recovery.note.empty()) recovery.note += " ";
    recovery.note += "Removed the temporary files of an interrupted run from " + folder + ": " +
                     listed(removed) + ".";
  }
  return recovery;
}

}  // namespace slscan
