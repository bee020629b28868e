#include "platform/png_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

namespace slscan {

namespace {

std::uint32_t bigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// The first bytes.size() bytes of a regular file. Opened without blocking, so
// that a FIFO or a device under a photo's name is passed by, not waited on.
bool readStart(const std::string& path, std::array<unsigned char, 24>& bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  std::size_t got = 0;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    while (got < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  close(fd);
  return got == bytes.size();
}

}  // namespace

cv::Size pngImageSize(const std::string& path) {
  // Signature (8 bytes), IHDR's length (4) and type (4), width (4), height (4).
  std::array<unsigned char, 24> start{};
  if (!readStart(path, start)) return {};
  const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (std::memcmp(start.data(), signature, 8) != 0 || std::memcmp(&start[12], "IHDR", 4) != 0) {
    return {};
  }
  const std::uint32_t width = bigEndian32(&start[16]);
  const std::uint32_t height = bigEndian32(&start[20]);
  if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) return {};
  return {static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace slscan
