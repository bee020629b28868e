#pragma once

// The projector: a second display that the system drives through one
// full-screen image window. Whatever the window shows lands on the object.

#include <opencv2/core.hpp>

namespace slscan {

// The one projector window of the process, shared by every Projector.
inline const char* const kProjectorWindowName = "Projector Window";

// False, after saying why, when the projector window cannot be opened.
bool projectorWindowUsable();

class Projector {
 public:
  // Opens "Projector Window" with its top-left corner at screen position
  // (windowX, windowY), sized width x height (projector pixels), and switches
  // it to full screen.
  Projector(int width, int height, int windowX, int windowY);

  // Shows img (owned by the caller) from the next key poll on.
  void showImg(const cv::Mat& img);

  int height;  // projector pixels
  int width;
};

}  // namespace slscan
