// The model end to end on the virtual rig's views, judged by the rig: a small
// set of 8 views of "blocks" at 45 degree turns (a full turn, so the pose
// graph closes a loop), each reconstructed with the precise method, made into
// a model by makeModel and measured by the rig's evaluateModel (what
// slscan-rig evaluate-model prints). The same views shuffled, with a view of
// another object among them, must give the same poses and leave that view out.
//
// Bounds, from this render's figures (camera 800 x 600, f 950 px; projector
// 640 x 480, f 875 px; own lenses, noise 1; the object's centre 556 mm from the
// camera and 600 mm from the projector, whose rays meet there at about 28
// degrees, sin 0.47):
// - footprint: a camera pixel covers 556 / 950 = 0.59 mm of the object, a
//   projector pixel 600 / 875 = 0.69 mm. The views' point spacing, and so the
//   model's voxel, is about 0.6 mm (checked: 0.5 to 1.0 mm). At full size
//   (1600 x 1200) the camera pixel covers 0.29 mm: 2.0 times less.
// - point noise of a precise view: the decoder finds the projector position to
//   a median of about 0.03 projector pixels (subpixel_decoding_test, the same
//   ratio of projector to camera pixels), 0.021 mm across the projector's ray,
//   0.044 mm along the camera's (/ 0.47), of which a surface seen obliquely
//   takes about half: a median near 0.022 mm. Checked as a premise, each
//   view's median <= 0.045 mm (twice, end_to_end_test's rule) and each view
//   reconstructing >= 90 % of its lit pixels (the views of this render: 94-96
//   %, 95.4 % on average; 97.5 % at full size: outline and crease pixels,
//   where points are dropped, are a larger share at this size).
// - poses: every source of alignment error is a fixed fraction of a pixel
//   (the decoder's error of a projector pixel, the rim and grazing bands a
//   camera pixel wide, the voxel the spacing), while the chance part,
//   0.03 mm / sqrt(10 000 overlapping points), is negligible. So the full-size
//   targets (0.02 degrees, 0.05 mm at the object's centre) scale by 2.0:
//   0.04 degrees and 0.10 mm, for every view, also in the shuffled order.
//   (At 480 x 360, 3.3 times the full-size pixel, the poses were off by up to
//   0.18 mm, more than the pixel explains: too few points per view for the
//   alignment's voxels; that render is not used.)
// - open mesh, median: fused points average about two views (overlap 60-70 %)
//   of 0.022 mm noise; the Poisson cells of a voxel bend the cylinder
//   (radius 15 mm) by h^2 / 8R = 0.003 mm; neighbouring views misposed by up
//   to the pose bound put the fused surface off by up to half of it. The
//   full-size target scaled, 0.03 * 2.0 = 0.06 mm, holds that.
// - open mesh, p95: this does not scale with the pixel. The mesh rounds each
//   crease (box edges, where sphere and cylinder meet the box: about 1400 mm
//   of them) over about a voxel, up to 0.41 voxel (0.26 mm) from the true
//   corner; a band a voxel wide on either side is 1800 mm^2 of the 59 000
//   mm^2 seen, 3 %, so the p95 falls at most at the band's edge: 0.26 mm plus
//   twice the noise, 0.30 mm.
// - completeness within 0.5 mm (about a pixel here; the full-size target is
//   97 % within 0.1 mm, a third of a pixel): 0.5 mm exceeds the crease
//   rounding, so what is lost is what no view reconstructed; the views leave
//   out 4.6 % of their lit pixels on average here against 2.5 % at full
//   size, 2.1 points more than the target allows: 94.9 %. Within 0.1 mm is
//   printed, not judged.
// - the closed mesh is watertight: no boundary, no non-manifold edge.
//
// Time: the render (8 + 1 views, about 45 s of processor time) is made once
// per build of the rig and slscan; each test then runs the model once.

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "model/model_task.h"
#include "model/multi_view_model.h"
#include "simulation/model_evaluation.h"
#include "simulation/ply_mesh.h"
#include "simulation/pose_file.h"
#include "simulation/view_set.h"
#include "tests/support/test_support.h"

namespace slscan {
namespace {

constexpr int kViews = 8;
// Both sets share the cameras; the other object's view has its own noise.
const std::vector<std::string> kCameras = {"--camera", "800x600", "--projector", "640x480"};

constexpr double kMaxViewMedianMm = 0.045;
constexpr double kMinViewCompletenessPercent = 90;
constexpr double kMinSpacingMm = 0.5;
constexpr double kMaxSpacingMm = 1.0;
constexpr double kMaxRotationDeg = 0.04;
constexpr double kMaxTranslationMm = 0.10;
constexpr double kMaxOpenMedianMm = 0.06;
constexpr double kMaxOpenP95Mm = 0.30;
constexpr double kMinCompleteness05Percent = 94.9;

// set/ (the 8 views), other/view_01 (the tower), each reconstructed, and
// evaluations/NAME.txt (slscan-rig evaluate of each view of set/).
std::string renderProblem;

bool run(const std::string& binary, const std::string& folder, const std::vector<std::string>& args,
         std::string* output = nullptr) {
  const ProgramRun ran = runProgram(binary, folder, "", args);
  if (ran.status != 0) renderProblem += binary + " failed: " + ran.output + ran.errors;
  if (output != nullptr) *output = ran.output;
  return ran.status == 0;
}

bool renderViews(const std::string& folder) {
  std::vector<std::string> set = {"views",  "set", "--views", std::to_string(kViews),
                                  "--step", "45",  "--seed",  "1"};
  std::vector<std::string> other = {"views",    "other", "--views", "1",
                                    "--object", "tower", "--seed",  "2"};
  set.insert(set.end(), kCameras.begin(), kCameras.end());
  other.insert(other.end(), kCameras.begin(), kCameras.end());
  if (!run(SLSCAN_RIG_BINARY, folder, set) || !run(SLSCAN_RIG_BINARY, folder, other)) return false;
  makeFolders(folder + "/evaluations");
  for (int v = 1; v <= kViews + 1; ++v) {
    const std::string name = v <= kViews ? viewFolderName(v) : "other";
    const std::string view = v <= kViews ? folder + "/set/" + name : folder + "/other/view_01";
    std::string evaluation;
    if (!run(SLSCAN_BINARY, folder, {"reconstruct", "--precise", view}) ||
        !run(SLSCAN_RIG_BINARY, folder, {"evaluate", view}, &evaluation)) {
      return false;
    }
    writeFile(folder + "/evaluations/" + name + ".txt", evaluation);
  }
  return true;
}

// Rendered once per build of the programs that make it (the name holds what
// it is made with).
const SharedFolder& views() {
  static const SharedFolder shared("model-rig-views-8x45-800x600-tower",
                                   {SLSCAN_RIG_BINARY, SLSCAN_BINARY}, renderViews);
  return shared;
}

std::string setView(int v) { return views().file("set/" + viewFolderName(v)); }

ViewSetTruth setTruth() {
  ViewSetTruth truth;
  const std::string problem = readViewSetTruth(views().file("set"), &truth);
  EXPECT_EQ(problem, "");
  return truth;
}

// Every view posed within the pose bounds, and none of another set.
void expectPosesWithinBounds(const ModelEvaluation& e) {
  EXPECT_EQ(e.otherPoses, 0u);
  ASSERT_EQ(e.views.size(), static_cast<std::size_t>(kViews));
  for (const ViewPoseError& view : e.views) {
    EXPECT_TRUE(view.posed) << view.view;
    EXPECT_LE(view.rotationDeg, kMaxRotationDeg) << view.view;
    EXPECT_LE(view.translationMm, kMaxTranslationMm) << view.view;
  }
}

class ModelOfRigViews : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(views().made()) << renderProblem;
    for (int v = 1; v <= kViews; ++v) {
      const std::string evaluation =
          readFile(views().file("evaluations/" + viewFolderName(v) + ".txt"));
      const std::map<std::string, double> f = namedFigures(evaluation);
      ASSERT_EQ(f.count("median_mm"), 1u) << evaluation;
      EXPECT_LE(f.at("median_mm"), kMaxViewMedianMm) << evaluation;
      EXPECT_GE(f.at("completeness_percent"), kMinViewCompletenessPercent) << evaluation;
    }
  }
};

TEST_F(ModelOfRigViews, PosesEveryViewAndMeshesNearTheTruth) {
  TempFolder out;
  ModelOptions options;
  for (int v = 1; v <= kViews; ++v) options.views.push_back(setView(v));
  options.outFolder = out.file("model");
  std::ostringstream log;
  ASSERT_EQ(makeModel(options, log), kModelMade) << log.str();
  EXPECT_EQ(log.str().find("Warning"), std::string::npos) << log.str();

  std::vector<NamedPose> poses;
  PlyMesh open, closed;
  ASSERT_EQ(readPoseFile(out.file("model/poses.txt"), &poses), "");
  // The model frame is the first view's: its pose is the identity, exactly,
  // with no rounding left where the zeros are.
  ASSERT_FALSE(poses.empty());
  EXPECT_EQ(cv::norm(poses[0].pose - cv::Matx44d::eye(), cv::NORM_INF), 0.0);
  ASSERT_EQ(readPlyMesh(out.file("model/model_open.ply"), &open), "");
  ASSERT_EQ(readPlyMesh(out.file("model/model.ply"), &closed), "");
  ModelEvaluation e;
  ASSERT_EQ(evaluateModel(setTruth(), poses, open, closed, &e), "");
  SCOPED_TRACE(log.str() + formatModelEvaluation(e));

  const std::map<std::string, double> report =
      namedFigures(readFile(out.file("model/model_report.txt")));
  ASSERT_EQ(report.count("point_spacing"), 1u);
  EXPECT_GE(report.at("point_spacing"), kMinSpacingMm);
  EXPECT_LE(report.at("point_spacing"), kMaxSpacingMm);

  expectPosesWithinBounds(e);
  EXPECT_LE(e.openMedianMm, kMaxOpenMedianMm);
  EXPECT_LE(e.openP95Mm, kMaxOpenP95Mm);
  EXPECT_GE(e.within05MmPercent, kMinCompleteness05Percent);
  EXPECT_GT(e.closedTriangles, 0u);
  EXPECT_EQ(e.closedEdges.boundary, 0u);
  EXPECT_EQ(e.closedEdges.nonManifold, 0u);
}

TEST_F(ModelOfRigViews, ShuffledWithAnotherObjectGivesTheSamePosesAndLeavesItOut) {
  // Not a turn of the loop: neighbours in the list are not neighbours on the table.
  const std::string other = views().file("other/view_01");
  MultiViewModel model;
  model.options.views = {setView(6), setView(3), setView(8), other,     setView(1),
                         setView(4), setView(7), setView(2), setView(5)};
  ASSERT_EQ(readModelViews(model), "");
  prepareModelViews(model);
  ASSERT_EQ(alignModelViews(model), "");
  ASSERT_EQ(alignAgainAtKeptViewsScales(model), "");

  std::vector<NamedPose> poses;
  for (std::size_t v = 0; v < model.views.size(); ++v) {
    if (!model.graph.kept[v]) continue;
    const Eigen::Matrix4d& m = model.graph.modelFromView[v];
    cv::Matx44d pose;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) pose(r, c) = m(r, c);
    }
    poses.push_back({model.views[v].name, pose});
  }
  std::string warnings;
  for (const std::string& warning : model.warnings) warnings += warning + "\n";
  SCOPED_TRACE(warnings);
  EXPECT_FALSE(model.graph.kept[3]);
  EXPECT_NE(warnings.find("the view " + other + " was left out"), std::string::npos);

  // The model frame is view_06's here; the evaluation takes the first pose
  // listed as the frame, so in the set's order each view is judged against
  // view_01, the same errors as those of the model in that order.
  std::sort(poses.begin(), poses.end(),
            [](const NamedPose& a, const NamedPose& b) { return a.name < b.name; });
  ModelEvaluation e;
  ASSERT_EQ(evaluateModel(setTruth(), poses, PlyMesh(), PlyMesh(), &e), "");
  SCOPED_TRACE(formatModelEvaluation(e));
  expectPosesWithinBounds(e);
}

}  // namespace
}  // namespace slscan
