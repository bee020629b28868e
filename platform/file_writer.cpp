#include "platform/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

std::string reasonOf(int error) { return std::strerror(error); }

}  // namespace

std::string writeFileAtomically(const std::string& path, const char* data, std::size_t size) {
  struct stat target {};
  if (stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
    return "a folder stands in its place";
  }
  const std::string folder = folderOf(path);
  struct stat folderStat {};
  // With its trailing slash a file in the folder's place fails like a missing folder.
  const std::string bare =
      folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
  if (stat(bare.c_str(), &folderStat) == 0 && !S_ISDIR(folderStat.st_mode)) {
    return bare + " is a file, not a folder";
  }
  if (stat(folder.c_str(), &folderStat) != 0) {
    return "the folder " + folder + " does not exist";
  }
  std::string tempPath = path + ".partial-XXXXXX";
  const int fd = mkstemp(tempPath.data());
  if (fd < 0) return reasonOf(errno);
  // mkstemp creates the file for the owner only; give it the usual mode.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);

  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd);
      unlink(tempPath.c_str());
      return reasonOf(error);
    }
    written += static_cast<std::size_t>(n);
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
  return {};
}
