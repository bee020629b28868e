/*
 * Loads the numbered photos of a scan into a Reconstructor and releases them again. setImgPath has
 * to run before loadCamImgs, which also needs the photo count and the camera to be set. Gray
 * copies of the photos are kept for decoding, and the first photo also in colour.
 */
#include "reconstruction/reconstructor.h"

#include <cassert>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "reconstruction/input_failure.h"

namespace {

std::string sizeText(const cv::Mat& image) {
  return std::to_string(image.cols) + " x " + std::to_string(image.rows);
}

}  // namespace

void Reconstructor::setImgPath() {
  // Appended to, so a second call on the same object would double the path.
  imgPath += "reconstruction/dataSet/";
  imgSuffix += ".";
  imgType += "png";
  pathSet = true;
}

void Reconstructor::loadCamImgs() {
  assert(numberOfImgs > 0 && cam);
  camImgs.assign(numberOfImgs, cv::Mat());
  std::cout << "Loading Camera Images..." << std::flush;
  for (int i = 0; i < numberOfImgs; ++i) {
    // Files are numbered from 1: i = 0 reads reconstruction/dataSet/1.png.
    const std::string path = imgPath + std::to_string(i + 1) + imgSuffix + imgType;
    cv::Mat color = cv::imread(path, cv::IMREAD_COLOR);
    if (color.empty()) {
      stopOnInputFailure("\nError loading cam image " + std::to_string(i + 1) +
                         ". Press Any Key to Exit");
    }
    if (i == 0) {
      colorImg = color;
    } else if (color.size() != colorImg.size()) {
      stopOnInputFailure("\nError: cam image " + path + " is " + sizeText(color) +
                         " pixels, but image 1 is " + sizeText(colorImg) +
                         "; all photos of a scan must have the same size. Press Any Key to Exit");
    }
    cv::cvtColor(color, camImgs[i], cv::COLOR_BGR2GRAY);
  }
  // A width of 0 means the size is not known yet; one set earlier is kept.
  if (cam->width == 0) {
    cam->height = camImgs[0].rows;
    cam->width = camImgs[0].cols;
  }
  std::cout << "done!\n";
}

// colorImg is kept, so the cloud can still be coloured afterwards.
void Reconstructor::unloadCamImgs() { camImgs.clear(); }
