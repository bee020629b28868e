/*
 * Carries out the chores the tests share: scratch folders, renders cached between processes, child
 * program runs and readable text comparisons. A cached run goes from sharedProgramRun through the
 * SharedFolder constructor to sharedFolder, which calls back into runProgram when the cache holds
 * no matching result. runProgram in turn puts the child's three standard streams in a TempFolder
 * of its own and reads them back after the exit. Processes meet in the folders under
 * SLSCAN_TEST_CACHE, where a file lock puts them in turn.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace slscan {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  // mkdtemp overwrites the six X's in place, so it needs a writable buffer, and pattern holds the
  // real name afterwards.
  std::string pattern = (fs::temp_directory_path() / "slscan-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Read-only folders made by a test must not keep their contents.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  // The iterator enters a folder at the increment, after the loop body has opened up its
  // permissions. The error_code overloads keep filesystem errors from throwing out of the
  // destructor.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

std::string TempFolder::file(const std::string& relative) const { return path_ + "/" + relative; }

// previous_ is read in the initializer list, before the body changes the folder. If the change
// throws, the destructor never runs, and the working folder is still the old one.
ScopedWorkingFolder::ScopedWorkingFolder(const std::string& folder)
    : previous_(fs::current_path().string()) {
  fs::current_path(folder);
}

ScopedWorkingFolder::~ScopedWorkingFolder() { fs::current_path(previous_); }

namespace {

// What changes when one of the files is rebuilt: path, size and time.
std::string identityOf(const std::vector<std::string>& inputs) {
  // The files' contents are not read. The nanoseconds tell apart two builds of equal size within
  // one second.
  std::ostringstream text;
  for (const std::string& input : inputs) {
    struct stat status {};
    if (stat(input.c_str(), &status) != 0) throw std::runtime_error("no such input: " + input);
    text << input << ' ' << status.st_size << ' ' << status.st_mtim.tv_sec << '.'
         << status.st_mtim.tv_nsec << '\n';
  }
  return text.str();
}

// Holds an exclusive lock on the file until the object goes.
class FileLock {
 public:
  explicit FileLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT, 0644)) {
    // flock blocks here until the current holder lets go.
    if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path);
  }
  ~FileLock() { close(fd_); }
  // A copy would close the same descriptor a second time and end the lock early.
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace

namespace {

// Returns the folder of a finished make, or "" when make fails. The identity file marks
// completion: it is removed first and written last, so a process that dies anywhere in between
// leaves a folder the next caller makes again.
std::string sharedFolder(const std::string& name, const std::vector<std::string>& inputs,
                         const std::function<bool(const std::string& folder)>& make) {
  const fs::path root = fs::path(SLSCAN_TEST_CACHE) / name;
  fs::create_directories(root);
  // Taken before make runs: an input rebuilt meanwhile no longer matches the stored identity, so
  // the next call renders again.
  const std::string identity = identityOf(inputs);
  const FileLock lock((root / "lock").string());
  const fs::path made = root / "made";
  if (readFile((root / "identity").string()) == identity && fs::exists(made)) return made.string();
  // Made anew: under a temporary name, so an interrupted make leaves nothing
  // that looks complete.
  fs::remove(root / "identity");
  fs::remove_all(made);
  const fs::path making = root / "making";
  // Clears what an interrupted make left behind.
  fs::remove_all(making);
  fs::create_directories(making);
  if (!make(making.string())) {
    fs::remove_all(making);
    return "";
  }
  // Both names lie in root, so this is a plain rename, and made appears with its full content at
  // once.
  fs::rename(making, made);
  writeFile((root / "identity").string(), identity);
  return made.string();
}

}  // namespace

SharedFolder::SharedFolder(const std::string& name, const std::vector<std::string>& inputs,
                           const std::function<bool(const std::string& folder)>& make)
    : path_(sharedFolder(name, inputs, make)) {}

std::string SharedFolder::file(const std::string& relative) const { return path_ + "/" + relative; }

SharedFolder sharedProgramRun(const std::string& binary, const std::vector<std::string>& args,
                              ProgramRun* failed) {
  // The name becomes one path component, so a '/' in an argument must go: slscan-rig with "--out"
  // and "a/b" gives "slscan-rig_--out_a_b". When the cached folder is reused, nothing runs and
  // *failed keeps its old value.
  std::string name = fs::path(binary).filename().string();
  for (const std::string& arg : args) name += "_" + arg;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') c = '_';
  }
  return SharedFolder(name, {binary}, [&](const std::string& folder) {
    *failed = runProgram(binary, folder, "", args);
    return failed->status == 0;
  });
}

std::string thisProgram() { return fs::read_symlink("/proc/self/exe").string(); }

// A file that cannot be opened reads as "", which sharedFolder relies on when there is no identity
// file yet.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

bool fileExists(const std::string& path) { return fs::exists(path); }

void makeFolders(const std::string& path) { fs::create_directories(path); }

std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename());
  // Directory iteration has no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> readFolder(const std::string& path) {
  std::map<std::string, std::string> files;
  for (const std::string& name : listFolder(path)) files[name] = readFile(path + "/" + name);
  return files;
}

namespace {

// Makes one shell word of the text. A single quote cannot stand inside single quotes, so the word
// is closed, an escaped quote added and the word reopened: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) {
    if (c == '\'') {
      result += "'\\''";
    } else {
      result += c;
    }
  }
  return result + "'";
}

}  // namespace

ProgramRun runProgram(const std::string& binary, const std::string& folder,
                      const std::string& input, const std::vector<std::string>& args) {
  TempFolder io;
  writeFile(io.file("in"), input);
  // The cd happens in the shell, so the test's own working folder stays put, but a relative path
  // to binary is resolved from folder.
  std::string command = "cd " + quoted(folder) + " && " + quoted(binary);
  for (const std::string& arg : args) command += " " + quoted(arg);
  command += " < " + quoted(io.file("in")) + " > " + quoted(io.file("out")) + " 2> " +
             quoted(io.file("err"));
  const int raw = std::system(command.c_str());
  ProgramRun run;
  // system returns a wait status, not the exit code: on Linux, exit 2 arrives as 512.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.output = readFile(io.file("out"));
  run.errors = readFile(io.file("err"));
  return run;
}

std::string testNameOf(const std::string& text) {
  std::string name = text;
  for (char& c : name) {
    // isalnum is undefined for negative values, which a plain char can hold for non-ASCII bytes.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

std::string after(const std::string& text, const std::string& marker) {
  const std::size_t at = text.find(marker);
  return at == std::string::npos ? text : text.substr(at + marker.size());
}

// The first ": " splits a line, and text after the number is ignored: "depth: 12.5 mm" gives depth
// = 12.5. Lines without a number are skipped, and a repeated name keeps its last figure.
std::map<std::string, double> namedFigures(const std::string& text) {
  std::map<std::string, double> figures;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::istringstream value(line.substr(colon + 2));
    double number = 0;
    if (value >> number) figures[line.substr(0, colon)] = number;
  }
  return figures;
}

std::string firstDifference(const std::string& actual, const std::string& expected) {
  if (actual == expected) return {};
  const auto mismatch =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  const std::size_t at = static_cast<std::size_t>(mismatch.first - actual.begin());
  const std::size_t lineStart = at == 0 ? 0 : actual.rfind('\n', at - 1) + 1;
  const auto lineOf = [lineStart](const std::string& text) {
    // One text stopped where the other has a further line: "a\n" against "a\nb" reports (end) !=
    // "b".
    if (lineStart >= text.size()) return std::string("(end)");
    return "\"" + text.substr(lineStart, text.find('\n', lineStart) - lineStart) + "\"";
  };
  const auto number = std::count(actual.begin(), actual.begin() + lineStart, '\n') + 1;
  return "line " + std::to_string(number) + ": " + lineOf(actual) + " != " + lineOf(expected);
}

std::string usageErrorMismatch(const ProgramRun& run, const std::string& problem) {
  const std::size_t said = run.errors.find(problem);
  std::string mismatch;
  if (run.status != 2) mismatch += "exit status " + std::to_string(run.status) + ", not 2; ";
  if (!run.output.empty()) mismatch += "output \"" + run.output + "\"; ";
  if (said == std::string::npos) {
    // The search starts at the problem, so a usage text printed ahead of it does not count.
    mismatch += "no \"" + problem + "\" on the error stream; ";
  } else if (run.errors.find("Usage:", said) == std::string::npos) {
    mismatch += "no usage after the problem; ";
  }
  return mismatch.empty() ? mismatch : mismatch + "errors: " + run.errors;
}

}  // namespace slscan
