#include "decoding/reconstructor.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "tests/support/capture.h"
#include "tests/support/test_support.h"

namespace slscan {

namespace {

// A reconstructor about to load photos from the working folder.
Reconstructor loaderFor(int photos) {
  Reconstructor r;
  r.cam = std::make_unique<VirtualCamera>();
  r.setImgPath();
  r.numberOfImgs = photos;
  return r;
}

}  // namespace

TEST(Reconstructor, SetImgPath) {
  Reconstructor r;
  EXPECT_FALSE(r.pathSet);
  r.setImgPath();
  EXPECT_TRUE(r.pathSet);
  EXPECT_EQ(r.imgPath + "7" + r.imgSuffix + r.imgType, "reconstruction/dataSet/7.png");
}

TEST(LoadCamImgs, GrayAndColourPhotosInSlotOrder) {
  TempFolder folder;
  ScopedWorkingFolder in(folder.path());
  makeFolders("reconstruction/dataSet");
  cv::Mat colour(3, 4, CV_8UC3, cv::Scalar(10, 100, 200));  // blue, green, red
  colour.at<cv::Vec3b>(2, 3) = cv::Vec3b(255, 0, 0);
  cv::imwrite("reconstruction/dataSet/1.png", colour);
  cv::Mat gray = (cv::Mat_<std::uint8_t>(3, 4) << 0, 1, 2, 3, 50, 60, 70, 80, 253, 254, 255, 9);
  cv::imwrite("reconstruction/dataSet/2.png", gray);
  cv::imwrite("reconstruction/dataSet/3.png", gray * 0 + 77);
  cv::imwrite("reconstruction/dataSet/4.png", gray);  // never opened with three photos
  Reconstructor r = loaderFor(3);
  CapturedOutput out;
  EXPECT_FALSE(r.loadCamImgs());
  EXPECT_EQ(out.text(), "Loading Camera Images...done!\n");
  ASSERT_EQ(r.camImgs.size(), 3u);
  // 0.299 red + 0.587 green + 0.114 blue, rounded.
  EXPECT_EQ(r.camImgs[0].at<std::uint8_t>(0, 0), 120);  // 119.64
  EXPECT_EQ(r.camImgs[0].at<std::uint8_t>(2, 3), 29);
  EXPECT_EQ(cv::norm(r.camImgs[1], gray, cv::NORM_INF), 0);  // a gray file comes back as it was
  EXPECT_EQ(r.camImgs[2].at<std::uint8_t>(1, 1), 77);
  EXPECT_EQ(r.colorImg.type(), CV_8UC3);
  EXPECT_EQ(cv::norm(r.colorImg, colour, cv::NORM_INF), 0);
  EXPECT_EQ(r.cam->width, 4);
  EXPECT_EQ(r.cam->height, 3);

  r.unloadCamImgs();
  EXPECT_TRUE(r.camImgs.empty());
  r.unloadCamImgs();
  EXPECT_TRUE(r.camImgs.empty());
  EXPECT_FALSE(r.colorImg.empty());  // kept for the cloud's colours
}

// Returned as a value for the shell to report (its wording with the key
// prompt: ReconstructProgram.MissingPhotoStopsWithItsNumber); the photos
// loaded are released.
TEST(LoadCamImgs, MissingOrOddPhotoIsReturnedWithTheLowestNumber) {
  TempFolder folder;
  ScopedWorkingFolder in(folder.path());
  makeFolders("reconstruction/dataSet");
  const cv::Mat small(2, 2, CV_8UC1, cv::Scalar(5));
  for (int i : {1, 2, 3})
    cv::imwrite("reconstruction/dataSet/" + std::to_string(i) + ".png", small);
  cv::imwrite("reconstruction/dataSet/04.png", small);  // a leading zero is another name
  struct Case {
    const char* name;
    const char* photo4;  // written as 4.png: "large" 3 x 3, nullptr none
    std::string message;
  };
  const Case cases[] = {
      {"missing", nullptr, "\nError loading cam image 4."},
      {"another size", "large",
       "\nError: cam image reconstruction/dataSet/4.png is 3 x 3 pixels, but image 1 is 2 x 2; "
       "all photos of a scan must have the same size."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.photo4 != nullptr) {
      cv::imwrite("reconstruction/dataSet/4.png", cv::Mat(3, 3, CV_8UC1, cv::Scalar(5)));
    }
    Reconstructor r = loaderFor(5);  // 5.png is missing too: 4 is named
    CapturedOutput out;
    const std::optional<InputFailure> failure = r.loadCamImgs();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, c.message);
    EXPECT_EQ(failure->file, "reconstruction/dataSet/4.png");
    EXPECT_EQ(failure->status, -1);
    EXPECT_EQ(out.text(), "Loading Camera Images...");
    EXPECT_TRUE(r.camImgs.empty());
  }
}

}  // namespace slscan
