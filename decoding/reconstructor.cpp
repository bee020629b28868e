#include "decoding/reconstructor.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <iostream>

#include "output/size_text.h"
#include "patterns/gray_codes.h"
#include "platform/check.h"
#include "patterns/pattern_layout.h"
#include "platform/image_file.h"
#include "platform/input_failure.h"
#include "platform/worker_threads.h"
#include "scan_check/scan_photos.h"
#include "triangulation/projector_planes.h"

namespace slscan {

namespace {

// Hands the memory of freed photos back to the system. The decoding threads
// keep freed blocks in their own heaps, which would otherwise count towards
// the peak for the rest of the run.
void releaseFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace

Point3D Reconstructor::getProjPlaneNormal(float index, int length, bool isRow) const {
  return projectorPlaneNormal(*proj, index, length, isRow);
}

void Reconstructor::setPatternCounts() {
  const PatternLayout layout = PatternLayout::of(proj->width, proj->height);
  numOfColBits = layout.numOfColBits;
  numOfRowBits = layout.numOfRowBits;
  numberOfImgs = layout.numberOfImgs();
}

DecodingInput Reconstructor::decodingInput() const {
  DecodingInput input;
  input.photos = camImgs;  // shares the pixels
  input.layout = {numOfColBits, numOfRowBits};
  input.projWidth = proj->width;
  input.projHeight = proj->height;
  input.blackThreshold = blackThreshold;
  input.whiteThreshold = whiteThreshold;
  return input;
}

void Reconstructor::setImgPath() {
  imgPath += "reconstruction/dataSet/";
  imgSuffix += ".";
  imgType += "png";
  pathSet = true;
}

std::optional<InputFailure> Reconstructor::loadCamImgs() {
  SLSCAN_CHECK(numberOfImgs > 0 && cam);
  camImgs.assign(numberOfImgs, cv::Mat());
  std::cout << "Loading Camera Images..." << std::flush;
  // Each photo decodes and converts on its own; the checks then go in photo
  // order, so the first missing or odd photo is the one reported.
  // Only the first photo is kept in colour; the others go to gray row by row.
  std::vector<cv::Size> sizes(numberOfImgs);
  std::vector<std::string> problems(numberOfImgs);
  cv::Mat firstColor;
  // A PNG photo whose header gives another size than photo 1's is refused
  // before memory is taken for its pixels.
  const cv::Size expected = pngImageSize(photoPath(0));
  runBlocks(numberOfImgs, workerThreadCount(), [&](int i) {
    cv::Mat gray;
    if (!readGrayImage(photoPath(i), gray, i == 0 ? &firstColor : nullptr, &problems[i],
                       expected)) {
      return;
    }
    sizes[i] = gray.size();
    camImgs[i] = gray;
  });
  for (int i = 0; i < numberOfImgs; ++i) {
    const cv::Size header =
        camImgs[i].empty() && !expected.empty() ? pngImageSize(photoPath(i)) : cv::Size();
    if (!header.empty() && header != expected) sizes[i] = header;  // refused for its size
    std::string message;
    if (camImgs[i].empty() && sizes[i].empty()) {
      message = "\nError loading cam image " + std::to_string(i + 1) +
                (problems[i].empty() ? "" : " (" + problems[i] + ")") + ".";
    } else if (sizes[i] != sizes[0]) {
      message = "\nError: cam image " + photoPath(i) + " is " + sizeText(sizes[i]) +
                " pixels, but image 1 is " + sizeText(sizes[0]) +
                "; all photos of a scan must have the same size.";
    } else {
      continue;
    }
    unloadCamImgs();  // the shell may go on: hand the photos' memory back
    InputFailure failure{message, photoPath(i)};
    // A scan of a smaller projector: say so after the prompt of the specified text.
    if (sizes[i].empty() && proj) {
      failure.afterPrompt = missingPhotosText({proj->width, proj->height}, numberOfImgs, imgPath);
    }
    return failure;
  }
  colorImg = firstColor;
  releaseFreedMemory();
  if (cam->width == 0) {
    cam->height = camImgs[0].rows;
    cam->width = camImgs[0].cols;
  }
  std::cout << "done!\n";
  return std::nullopt;
}

std::string Reconstructor::photoPath(int slot) const {
  return imgPath + std::to_string(slot + 1) + imgSuffix + imgType;
}

void Reconstructor::unloadCamImgs() {
  if (camImgs.empty()) return;
  camImgs.clear();
  releaseFreedMemory();
}

}  // namespace slscan
