#pragma once

// Helpers shared by the test programs: scratch folders, files, running the
// built programs with piped standard input.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace slscan {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string file(const std::string& relative) const;

 private:
  std::string path_;
};

// Makes the given folder the working folder until the object goes.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::string& folder);
  ~ScopedWorkingFolder();
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  std::string previous_;
};

struct ProgramRun {
  int status = -1;     // exit status 0-255, or -1 when the program did not exit normally
  std::string output;  // standard output
  std::string errors;  // standard error
};

// A folder of the build tree that make(folder) filled once per build: test
// programs run each test in a process of its own (CTest), so renders shared by
// several tests are kept here instead of in memory. The first process to ask
// for a name makes it under a file lock (the others wait), later ones reuse it
// while the files of `inputs` (the programs or the test program that render
// it) are unchanged. make returns false on failure: then nothing is kept and
// made() is false. Read-only by agreement: copy it to work in it.
class SharedFolder {
 public:
  SharedFolder(const std::string& name, const std::vector<std::string>& inputs,
               const std::function<bool(const std::string& folder)>& make);

  bool made() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string file(const std::string& relative) const;

 private:
  std::string path_;
};

// The SharedFolder of what `binary args` writes in its working folder, keyed
// by both; not made when the run fails, with its texts in *failed.
SharedFolder sharedProgramRun(const std::string& binary, const std::vector<std::string>& args,
                              ProgramRun* failed);
// The running test program, as an input of a SharedFolder.
std::string thisProgram();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
void makeFolders(const std::string& path);                     // like mkdir -p
std::vector<std::string> listFolder(const std::string& path);  // sorted names
// The content of every file in the folder, by name.
std::map<std::string, std::string> readFolder(const std::string& path);

// Runs binary with args in folder, standard input from the given text.
ProgramRun runProgram(const std::string& binary, const std::string& folder,
                      const std::string& input, const std::vector<std::string>& args = {});

// Empty when the two texts are equal, otherwise their first differing line
// with its number, e.g. "line 7: \"1 2 3\" != \"1 2 4\"": a failure shows where two
// clouds part without printing megabytes.
std::string firstDifference(const std::string& actual, const std::string& expected);

// Everything after the first occurrence of marker, or the whole text when absent.
std::string after(const std::string& text, const std::string& marker);

// text with every character but letters and digits as '_': a test name.
std::string testNameOf(const std::string& text);

// The numbers of "name: number" lines (the figures slscan-rig prints), by name.
std::map<std::string, double> namedFigures(const std::string& text);

// What keeps run from being the programs' usage error that says problem:
// exit status 2, nothing on the output, problem and after it the usage on
// the error stream. Empty when it is one.
std::string usageErrorMismatch(const ProgramRun& run, const std::string& problem);

}  // namespace slscan
