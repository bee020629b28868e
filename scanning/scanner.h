#pragma once

// Task 1: camera and projector calibration photos in the live view, then the
// automatic scan. Photo k of "scan/dataSet/" is taken under pattern k - 1.

#include <array>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>

#include "config/settings.h"
#include "devices/camera_controller.h"
#include "devices/projector.h"
#include "patterns/gray_codes.h"
#include "platform/input_failure.h"

namespace slscan {

class Scanner {
 public:
  static constexpr int kMaxCameras = 5;
  using CameraSlots = std::array<std::unique_ptr<CameraController>, kMaxCameras>;

  // settings: the projector's size and window position, the camera's index
  // and frame size.
  Scanner(std::uint8_t cameraKind, const Settings& settings)
      : cameraKind(cameraKind), settings(settings) {}

  // The whole scanning run. Returns the task's exit status: 0, or 1 when the
  // projector size, a photo folder or the camera failed; or, before any
  // window opens, the failure of a missing or unreadable "scan/cal.png"
  // (status -1), which the shell reports with its key prompt.
  TaskResult run();

  // Projects every pattern in turn and saves one photo per pattern from each
  // of the first numOfCams cameras. Escape after a pattern change stops it.
  void automaticScan(CameraSlots& cams, int numOfCams);

  // After a whole scan: its photos in scan/dataSet/ checked (scan_check.h),
  // the warnings printed and the report written to scan/scan_check.txt.
  void checkScanPhotos() const;

  // Both calibration series of each camera in its live view. False when one
  // ended with Escape or its camera failed.
  bool takeCalibrationPhotos(int numOfCams);

  std::uint8_t cameraKind;  // 1: web camera
  Settings settings;        // of the run
  cv::Mat projCalibImg;     // "scan/cal.png", 8-bit BGR
  CameraSlots cameras;      // slot 0 is used
  std::unique_ptr<GrayCodes> grayCodes;
  std::unique_ptr<Projector> projector;
};

}  // namespace slscan
