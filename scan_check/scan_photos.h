#pragma once

// The numbered photos of a scan in a folder: 1.png, 2.png, ..., photo k taken
// under pattern k - 1.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace slscan {

// The number of consecutive photos from 1.png in folder (which ends in "/"
// or is empty for the working folder); 0 when 1.png is not there.
int countNumberedPhotos(const std::string& folder);

// Says that the number of photos in folder does not fit the projector size of
// zebConfig.xml, e.g. "The projector size in zebConfig.xml, 1280 x 800, needs
// 44 photos, but reconstruction/dataSet/ holds 42 (1.png to 42.png): ...";
// empty when they fit.
std::string photoCountText(cv::Size projectorSize, int needed, int inFolder,
                           const std::string& folder);

// photoCountText for a folder that holds fewer photos than needed, all from
// 1.png on without a gap (the scan of a smaller projector); empty otherwise,
// also when one photo in the middle is missing.
std::string missingPhotosText(cv::Size projectorSize, int needed, const std::string& folder);

// Photos 1 ... count of folder in gray levels, read in parallel. Returns an
// empty text, or which photo cannot be read.
std::string loadNumberedPhotos(const std::string& folder, int count, std::vector<cv::Mat>* photos);

}  // namespace slscan
