#pragma once

// A complete work folder of a virtual scan, ready for the reconstruction:
//   zebConfig.xml                  settings with the rig's projector and camera size
//   reconstruction/input/          the five calibration files
//   reconstruction/dataSet/        photo k (1.png ...) taken under pattern k - 1
//   reconstruction/output/         without a cloud file (an earlier one is removed)
//   gray/, scan/cal.png, scan/camCalib/, scan/projCalib/, scan/dataSet/
//   truth/rig.yml                  the rig itself (cv::FileStorage YAML)
//   truth/ground_truth.bin         per-pixel truth (format in ground_truth.h)
//   truth/lit.png                  255 where the projector lights the pixel's point

#include <opencv2/core.hpp>
#include <string>

#include "simulation/capture_faults.h"
#include "simulation/rig_files.h"
#include "simulation/virtual_rig.h"

namespace slscan {

inline const char* const kRigFile = "truth/rig.yml";
inline const char* const kGroundTruthFile = "truth/ground_truth.bin";
inline const char* const kCloudFile = "reconstruction/output/3DPointCloud.xyzrgb";

// Writes the work folder into folder, making it and its subfolders when
// missing; files of the same names are replaced, and a cloud file of an
// earlier scan is removed. Returns an empty text on
// success, otherwise what could not be written and why.
// faults go into the photos (the truth stays that of the scene).
std::string makeWorkFolder(const std::string& folder, const VirtualRig& rig,
                           const PhotoProgress& progress = {},
                           const slscan::CaptureFaults& faults = {});

// The five calibration files into folder (which must exist): cam_matrix.txt,
// cam_distortion.txt (the camera's k1 k2 p1 p2 k3), proj_matrix.txt,
// proj_rotation_matrix.txt, proj_trans_vectror.txt; and, when the projector
// has its own lens, proj_distortion.txt (its k1 k2 p1 p2 k3; without it the
// camera's file is read for both, and an earlier proj_distortion.txt is
// removed). Numbers row-major, with enough digits to give back the rig's
// single-precision values.
std::string writeCalibrationFiles(const std::string& folder, const VirtualRig& rig);

// The calibration files of from (the five, and proj_distortion.txt when it is
// there) in place of those in to, such as a calibration that slscan-calibrate
// made from a calibration set of the same rig; a proj_distortion.txt in to
// goes when from has none. Every file is read first: nothing is copied when
// one cannot be used. Returns an empty text, or which file and why.
std::string copyCalibrationFiles(const std::string& from, const std::string& to);

// A checkerboard of the projector's size, 8-bit blue-green-red.
cv::Mat projectorCalibrationImage(int width, int height);

}  // namespace slscan
