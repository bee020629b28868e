/*
 * Counts and loads the numbered photos of a scan, and words the complaint when their number does
 * not fit the projector size. One helper builds the paths by plain joining, so folder must be
 * empty or end in "/". missingPhotosText combines the count and the wording; loadNumberedPhotos
 * works alone, from the count it is given.
 */
#include "scan_check/scan_photos.h"

#include <filesystem>

#include "platform/image_file.h"

namespace slscan {
namespace {

std::string photoPath(const std::string& folder, int number) {
  return folder + std::to_string(number) + ".png";
}

}  // namespace

// Stops at the first number without a regular file: 1.png, 2.png and 4.png count as 2.
int countNumberedPhotos(const std::string& folder) {
  int count = 0;
  std::error_code error;
  while (std::filesystem::is_regular_file(photoPath(folder, count + 1), error)) ++count;
  return count;
}

std::string photoCountText(cv::Size projectorSize, int needed, int inFolder,
                           const std::string& folder) {
  if (inFolder == needed) return "";
  const std::string size =
      std::to_string(projectorSize.width) + " x " + std::to_string(projectorSize.height);
  const std::string held =
      inFolder == 0 ? "none (no 1.png)"
                    : std::to_string(inFolder) + " (1.png to " + std::to_string(inFolder) + ".png)";
  return "The projector size in zebConfig.xml, " + size + ", needs " + std::to_string(needed) +
         " photos, but " + folder + " holds " + held +
         ": set the size of the projector that took them there, or scan again.";
}

std::string missingPhotosText(cv::Size projectorSize, int needed, const std::string& folder) {
  const int held = countNumberedPhotos(folder);
  if (held >= needed) return "";
  std::error_code error;
  // The count ended at held + 1, so the search starts after it. With 44 needed and 42 held, only
  // 44.png is looked for; if it exists, 43.png is a gap and not the end of a shorter scan.
  for (int number = held + 2; number <= needed; ++number) {
    if (std::filesystem::exists(photoPath(folder, number), error)) return "";
  }
  return photoCountText(projectorSize, needed, held, folder);
}

std::string loadNumberedPhotos(const std::string& folder, int count, std::vector<cv::Mat>* photos) {
  // All elements exist before the threads start, so each thread fills its own ones and the vector
  // never grows under them.
  photos->assign(count, cv::Mat());
  // Decoding the PNG files is the work: side by side.
  cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      readGrayImage(photoPath(folder, i + 1), (*photos)[i]);
    }
  });
  // Checked in order after loading, so the photo named is the lowest-numbered bad one, whichever
  // thread finished first.
  for (int i = 0; i < count; ++i) {
    if ((*photos)[i].empty()) return photoPath(folder, i + 1) + " cannot be read as an image";
    if ((*photos)[i].size() != (*photos)[0].size()) {
      return photoPath(folder, i + 1) + " is not of the size of " + photoPath(folder, 1);
    }
  }
  return "";
}

}  // namespace slscan
