#pragma once

// Calibration captures of the virtual rig: the calibration board at seeded
// poses, each pose scanned with the Gray code sequence and photographed with
// the projector showing white and showing scan/cal.png; and the true
// calibration beside them.
//
// Folder layout (DIR):
//   zebConfig.xml                settings with the rig's projector and camera size
//   pose_01/ ... pose_NN/        photo k (1.png ...) of each pose, taken under
//                                Gray code pattern k - 1
//   scan/cal.png                 the chessboard the projector shows
//   scan/camCalib/K.png          pose K, the projector showing white
//   scan/projCalib/K.png         pose K, the projector showing scan/cal.png
//   reconstruction/input/        empty: where a calibration of the set goes
//   truth/rig.yml                the rig, with the default scene (as make writes it)
//   truth/*.txt                  the true calibration in the files task 2 reads
//   truth/boards.yml             the board, its poses (scanPoses for pose_KK and
//                                camCalib, projectorPoses for projCalib), the corners
//                                of cal.png when the rig made it
//
// Camera frame, mm; board frame and pose as in scene.h.

#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "simulation/calibration_board.h"
#include "simulation/scene.h"
#include "simulation/virtual_rig.h"

namespace slscan {

inline const char* const kBoardsFile = "truth/boards.yml";

// The pose folder of pose number pose (from 1): "pose_01" ...
std::string poseFolderName(int pose);

struct CalibrationSetOptions {
  int poses = 12;
  double maxTiltDeg = 35;  // 0: every pose faces the camera (a weak set)
  std::uint64_t seed = 1;
  bool pairs = false;  // the projected chessboard fills the projector image and may overlap
  cv::Mat calImage;    // 8-bit, the projector's size; empty: the rig's own chessboard
};

// What a pose must show. scan: the printed chessboard (with half a square
// round it) inside the camera's and the projector's image. besideProjected:
// also the region calRegion of the projector image (the projected chessboard
// with a margin) lands on the blank part of the board beside the printed
// chessboard, inside the camera's image. overProjected: calRegion lands
// anywhere on the board, inside the camera's image.
enum class CalibrationPoseKind { scan, besideProjected, overProjected };

// Poses of the calibration board a careful user would take with this rig:
// depths over the default scene's (about 600 to 950 mm, farther where the
// views demand it), tilted up to 35 degrees in every direction, the near ones
// with the chessboard towards the image corners; options.poses of them, no
// more tilted than options.maxTiltDeg, from options.seed. Returns an empty
// text, or why a pose could not be found.
std::string calibrationPoses(const VirtualRig& rig, const PrintedBoard& layout,
                             CalibrationPoseKind kind, cv::Rect calRegion,
                             const CalibrationSetOptions& options,
                             std::vector<PrintedBoard>* poses);

// What a set shows: the projected image and the board's poses.
struct CalibrationSetPlan {
  ProjectedChessboard projected;  // corners known only when the rig made the image
  PrintedBoard layout;
  std::vector<PrintedBoard> scanPoses;       // pose_KK and scan/camCalib/K.png
  std::vector<PrintedBoard> projectorPoses;  // scan/projCalib/K.png
};

// Chooses the projected image and the poses; writes nothing. Returns an empty
// text, or why the set cannot be made.
std::string planCalibrationSet(const VirtualRig& rig, const CalibrationSetOptions& options,
                               CalibrationSetPlan* plan);

// Called after each pose is written: pose number (from 1), number of poses,
// the board's pose.
using PoseProgress = std::function<void(int pose, int total, const PrintedBoard& board)>;

// Writes the set of a plan into folder (made when missing); files of the same
// names are replaced. rig is the rig with its default scene; its noise and
// blur apply. Returns an empty text on success, otherwise what could not be
// written and why.
std::string writeCalibrationSet(const std::string& folder, const VirtualRig& rig,
                                const CalibrationSetOptions& options,
                                const CalibrationSetPlan& plan, const PoseProgress& progress = {});

}  // namespace slscan
