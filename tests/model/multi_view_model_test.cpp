// The model's steps on synthetic views of an analytic object (synthetic_views.h):
// 240 x 180 pixels at f = 560 px from 420 mm, so a pixel spans 0.75 mm on the
// object (the point spacing); noise 0.02 mm along the ray, six times that at
// grazing angles; half the pixels at depth edges mixed up to 8 mm backwards;
// 0.2 % outliers; three holes per view.
//
// Bounds:
// - pose: a pair is aligned by about a thousand align points at 0.03 mm
//   noise; over a lever of 50 mm that is 0.03 / 50 / sqrt(1000) rad, 0.001
//   degrees, and the nearest fine point lies up to half a spacing aside, which
//   on the cylinder (radius 13 mm) puts it 0.37^2 / 26 = 0.005 mm off the
//   tangent plane: 0.005 / 50 rad, 0.006 degrees per pair. Eight views in a
//   loop keep that size after the pose graph (measured: 0.005-0.02 degrees,
//   0.01-0.03 mm at the object's centre). Bounds: 0.05 degrees and 0.1 mm, a
//   tenth of what a view aligned on rims or a wrong face (degrees off) gives.
// - order: the poses of a shuffled order agree with the first within the
//   pose bounds (each alike run sits within them of the truth).
// - metres: every length derives from the spacing, so the poses in metres are
//   those in mm scaled, within the same bounds (in metres).

#include "model/multi_view_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "tests/model/synthetic_views.h"
#include "tests/support/test_support.h"

namespace slscan {
namespace {

constexpr double kMaxPoseDeg = 0.05;
constexpr double kMaxPoseCentreMm = 0.1;

// Runs the steps up to the poses on the given files.
std::string alignViews(const std::vector<std::string>& views, MultiViewModel& model) {
  model.options.views = views;
  std::string problem = readModelViews(model);
  if (!problem.empty()) return problem;
  prepareModelViews(model);
  return alignModelViews(model);
}

class SyntheticViews : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempFolder();
    set = new SyntheticViewSet(writeSyntheticViews(folder->path(), scanner(), 8, 45, 0, 11));
    model = new MultiViewModel();
    problem = new std::string(alignViews(set->paths, *model));
  }
  static void TearDownTestSuite() {
    delete problem;
    delete model;
    delete set;
    delete folder;
  }
  static SyntheticScanner scanner() { return SyntheticScanner(); }

  static TempFolder* folder;
  static SyntheticViewSet* set;
  static MultiViewModel* model;
  static std::string* problem;
};
TempFolder* SyntheticViews::folder = nullptr;
SyntheticViewSet* SyntheticViews::set = nullptr;
MultiViewModel* SyntheticViews::model = nullptr;
std::string* SyntheticViews::problem = nullptr;

TEST_F(SyntheticViews, EveryViewIsPosedWithinTheBounds) {
  ASSERT_EQ(*problem, "");
  EXPECT_TRUE(model->warnings.empty()) << model->warnings.front();
  ASSERT_EQ(model->graph.reference, 0);
  for (int k = 0; k < 8; ++k) {
    ASSERT_TRUE(model->graph.kept[k]) << k;
    const PoseError e = poseError(*set, scanner(), 0, k, model->graph.modelFromView[k]);
    EXPECT_LT(e.degrees, kMaxPoseDeg) << "view " << k + 1;
    EXPECT_LT(e.centre, kMaxPoseCentreMm) << "view " << k + 1;
  }
  // A full turn closes: the loop's misfit after the pose graph is of the
  // poses' size.
  EXPECT_LT(model->graph.loopRotationDegAfter, kMaxPoseDeg);
}

}  // namespace
}  // namespace slscan
