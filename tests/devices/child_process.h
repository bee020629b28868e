#pragma once

// A program started in the background, with standard input from a pipe and
// its output kept in files, so that a test can act on it while it runs and
// never waits for it without a limit.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace slscan {

class ChildProcess {
 public:
  // Runs argv[0] (a path, or a name looked up in PATH) in folder, with the
  // environment plus extraEnv ("NAME=value").
  ChildProcess(const std::vector<std::string>& argv, const std::string& folder,
               const std::vector<std::string>& extraEnv = {});
  // Kills the program when it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void writeInput(const std::string& text);
  void closeInput();

  bool running();
  // The exit status (0-255), -1 when it did not end normally; kills the
  // program and returns -2 when it has not ended within timeout.
  int waitForExit(std::chrono::milliseconds timeout);

  std::string output() const { return readFile(io.file("out")); }
  std::string errors() const { return readFile(io.file("err")); }

  TempFolder io;
  pid_t pid = -1;
  int inputFd = -1;
  int status = -1;  // once ended
};

// Polls condition every 20 ms until it holds or timeout has passed.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

struct ToolRun {
  int status = -1;
  std::string output;
};

// Runs a command-line tool to its end (at most timeout) and returns its output.
ToolRun runTool(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                std::chrono::milliseconds timeout);

}  // namespace slscan
