#include "platform/png_header.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace slscan {

// The size the library reads from the same files is the reference; a FIFO
// under a photo's name must not be waited on (the test would hang).
TEST(PngImageSize, ReadsTheHeaderOfPngFilesAndNothingElse) {
  TempFolder folder;
  std::vector<unsigned char> png;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(7, 13, CV_8UC3, cv::Scalar(1, 2, 3)), png));
  const std::string bytes(png.begin(), png.end());
  std::vector<unsigned char> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(7, 13, CV_8UC3, cv::Scalar(1, 2, 3)), jpeg));
  std::string wide = bytes;
  wide[16] = '\x80';  // a width of 2^31 and more
  ASSERT_EQ(mkfifo(folder.file("fifo.png").c_str(), 0600), 0);
  enum Kind { kFile, kMissing, kFifo };
  struct Case {
    const char* name;
    Kind kind;
    std::string content;  // of a kFile
    cv::Size size;
  };
  const Case cases[] = {
      {"PNG", kFile, bytes, {13, 7}},
      {"PNG cut after its header", kFile, bytes.substr(0, 24), {13, 7}},
      {"PNG cut inside its header", kFile, bytes.substr(0, 23), {}},
      {"JPEG", kFile, std::string(jpeg.begin(), jpeg.end()), {}},
      {"text", kFile, "holiday photos\n", {}},
      {"a width beyond int", kFile, wide, {}},
      {"missing", kMissing, "", {}},
      {"a FIFO", kFifo, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.kind == kFile      ? folder.file("photo.png")
                             : c.kind == kMissing ? folder.file("none.png")
                                                  : folder.file("fifo.png");
    if (c.kind == kFile) writeFile(path, c.content);
    EXPECT_EQ(pngImageSize(path), c.size);
  }
}

}  // namespace slscan
