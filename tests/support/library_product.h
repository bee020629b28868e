#pragma once

// References built on the matrix library's own single-precision product, so a
// test of the projector geometry cannot pass by sharing its rounding.
// World frame = camera frame; X_proj = R * X_cam + T.

#include <opencv2/core.hpp>

#include "triangulation/points.h"
#include "triangulation/virtual_camera.h"

namespace slscan {

// R^T * (p - T) as b + a with a = -(R^T * T) and b = R^T * p, each by cv::gemm
// on CV_32F matrices, the sum in float.
inline Point3D projToWorldByGemm(const VirtualCamera& proj, const Point3D& point) {
  const cv::Mat p = (cv::Mat_<float>(3, 1) << static_cast<float>(point.x),
                     static_cast<float>(point.y), static_cast<float>(point.z));
  cv::Mat a;
  cv::Mat b;
  cv::gemm(proj.rotationMatrix, proj.translationVector, 1, cv::noArray(), 0, a, cv::GEMM_1_T);
  cv::gemm(proj.rotationMatrix, p, 1, cv::noArray(), 0, b, cv::GEMM_1_T);
  const cv::Mat sum = b - a;
  return {sum.at<float>(0), sum.at<float>(1), sum.at<float>(2)};
}

}  // namespace slscan
