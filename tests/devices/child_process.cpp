/*
 * Starts a program with fork and exec, feeds it through a pipe and collects its output in files.
 * The pid field carries the state: it is positive while the child has not been reaped, and
 * running() sets it to -1 after storing the exit status. Waiting is done by polling running(), so
 * a time limit can be applied. runTool joins the steps for a tool that needs no input.
 */
#include "tests/devices/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace slscan {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& folder,
                           const std::vector<std::string>& extraEnv) {
  int input[2];
  if (pipe(input) != 0) throw std::runtime_error("pipe failed");
  const std::string outPath = io.file("out");
  const std::string errPath = io.file("err");
  // The pointers refer to the caller's strings, which outlive the exec. execvp needs the closing
  // null pointer.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls until exec. The program ends with the
    // test, even when the test is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(input[0], STDIN_FILENO);
    close(input[0]);
    // If the child kept its copy of the write end, its standard input would never reach end of
    // file.
    close(input[1]);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || chdir(folder.c_str()) != 0) _exit(127);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    for (const std::string& entry : extraEnv) putenv(const_cast<char*>(entry.c_str()));
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and buffered output copied
    // from the test process.
    _exit(127);
  }
  close(input[0]);
  inputFd = input[1];
  // Keeps programs started later from inheriting the write end, which would hold this child's
  // input open after closeInput().
  fcntl(inputFd, F_SETFD, FD_CLOEXEC);
}

ChildProcess::~ChildProcess() {
  closeInput();
  if (running()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

void ChildProcess::writeInput(const std::string& text) {
  if (inputFd >= 0 && write(inputFd, text.data(), text.size()) < 0) {
    throw std::runtime_error("could not write to the program's input");
  }
}

void ChildProcess::closeInput() {
  if (inputFd >= 0) close(inputFd);
  inputFd = -1;
}

bool ChildProcess::running() {
  if (pid <= 0) return false;
  int raw = 0;
  const pid_t ended = waitpid(pid, &raw, WNOHANG);
  if (ended == 0) return true;
  if (ended == pid) status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  // Once reaped, the process id may be reused, so it must not be signalled again.
  pid = -1;
  return false;
}

int ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  // On a timeout the status field stays at -1; only the return value is -2.
  if (!waitUntil([this] { return !running(); }, timeout)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
    return -2;
  }
  return status;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tested before the clock, so the condition runs at least once even with a timeout of zero.
    // With 50 ms and a quick condition, the checks come at about 0, 20, 40 and 60 ms.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ToolRun runTool(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                std::chrono::milliseconds timeout) {
  TempFolder folder;
  ChildProcess tool(argv, folder.path(), extraEnv);
  // A tool that reads standard input gets end of file at once instead of waiting until the
  // timeout.
  tool.closeInput();
  ToolRun run;
  run.status = tool.waitForExit(timeout);
  run.output = tool.output();
  return run;
}

}  // namespace slscan
