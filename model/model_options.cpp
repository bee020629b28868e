/*
 * Tests the options in a fixed order and returns the message of the first failure, so a user sees
 * one problem at a time.
 */
#include "model/model_options.h"

#include <cmath>

namespace slscan {

std::string ModelOptions::check() const {
  if (views.size() < 2) {
    return views.empty() ? "no VIEW given: a model needs at least 2 views."
                         : "only 1 VIEW given: a model needs at least 2 views.";
  }
  if (outFolder.empty()) return "the output folder is empty.";
  // isfinite is needed because NaN < 0 is false; 0 passes, as it asks for a derived size.
  if (!std::isfinite(voxel) || voxel < 0) return "the voxel size must be a positive length.";
  if (detail != 0 && (detail < kMinDetail || detail > kMaxDetail)) {
    return "the detail must be a whole number from " + std::to_string(kMinDetail) + " to " +
           std::to_string(kMaxDetail) + ".";
  }
  if (crop && !(cropMin.array() < cropMax.array()).all()) {
    return "the crop box must have X0 < X1, Y0 < Y1 and Z0 < Z1.";
  }
  return "";
}

}  // namespace slscan
