#include "platform/file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace slscan {

namespace fs = std::filesystem;

namespace {

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

std::string reasonOf(int error) { return std::strerror(error); }

// Why nothing can be written at path, before any file is made; empty when the
// folder is there.
std::string placeProblem(const std::string& path, const std::string& folder) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return "a folder stands in its place";
  // Without its trailing slash a file in the folder's place is told apart from
  // a missing folder.
  const std::string bare =
      folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
  const fs::file_status status = fs::status(bare, ec);
  if (fs::exists(status) && !fs::is_directory(status)) return bare + " is a file, not a folder";
  if (!fs::exists(status)) return "the folder " + folder + " does not exist";
  return {};
}

// Creates a fresh temporary file beside path with the mode every new file gets
// (0666 less the umask); never touches the process umask, which other threads
// share. Returns the descriptor, or -1 with errno set.
int createTemporary(const std::string& path, std::string* tempPath) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *tempPath = path + ".partial-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const int fd = open(tempPath->c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool writeAll(int fd, const char* data, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Makes the folder's entries durable, so the rename survives a power loss.
// Best effort, as databases do it: the file itself is complete and in place,
// and some file systems cannot sync a folder at all.
void syncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

std::string writableFolderProblem(const std::string& folder) {
  std::error_code ec;
  fs::path existing = fs::absolute(folder, ec);
  while (!existing.empty() && !fs::exists(existing, ec)) {
    if (existing == existing.parent_path()) break;
    existing = existing.parent_path();
  }
  if (!fs::is_directory(existing, ec)) return existing.string() + " is a file, not a folder";
  // Entering the folder is needed to make files in it, as well as writing it.
  if (access(existing.c_str(), W_OK | X_OK) != 0) {
    return existing.string() + " is not writable: " + reasonOf(errno);
  }
  return {};
}

std::string writeFileAtomically(const std::string& path, const char* data, std::size_t size) {
  const std::string folder = folderOf(path);
  const std::string problem = placeProblem(path, folder);
  if (!problem.empty()) return problem;

  std::string tempPath;
  const int fd = createTemporary(path, &tempPath);
  if (fd < 0) return reasonOf(errno);
  // The bytes reach the disk before the name points at them: a power loss
  // after success cannot leave an empty or half file under the final name.
  if (!writeAll(fd, data, size) || fsync(fd) != 0) {
    const int error = errno;
    close(fd);
    unlink(tempPath.c_str());
    return reasonOf(error);
  }
  if (close(fd) != 0) {
    const int error = errno;
    unlink(tempPath.c_str());
    return reasonOf(error);
  }
  if (rename(tempPath.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(tempPath.c_str());
    return reasonOf(error);
  }
  syncFolder(folder);
  return {};
}

}  // namespace slscan
