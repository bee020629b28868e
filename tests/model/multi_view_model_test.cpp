// The model's steps on synthetic views of an analytic object (synthetic_views.h):
// 240 x 180 pixels at f = 560 px from 420 mm, so a pixel spans 0.75 mm on the
// object (the point spacing); noise 0.02 mm along the ray, up to six times
// that at grazing angles; half the pixels at depth edges mixed up to 8 mm
// backwards; 0.2 % outliers; three holes per view. Eight views, 45 degrees
// apart on the turntable.
//
// Bounds:
// - pose: a pair is aligned by about a thousand align points at 0.03 mm
//   noise; over a lever of 50 mm that is 0.03 / 50 / sqrt(1000) rad, 0.001
//   degrees; the nearest fine point lies up to half a spacing aside, which on
//   the cylinder (radius 13 mm) puts it 0.37^2 / 26 = 0.005 mm off the tangent
//   plane: 0.005 / 50 rad, 0.006 degrees per pair, and the loop of eight keeps
//   that size after the pose graph (measured: 0.005-0.02 degrees, 0.01-0.03
//   mm at the object's centre). Bounds: 0.05 degrees and 0.1 mm, a tenth of
//   what one view aligned on its rims or on a wrong face (degrees) gives.
// - order: another order poses each view within the same bounds of the first
//   order's pose (both lie within them of the truth).
// - metres: every length derives from the spacing, so views in metres are
//   posed as in mm, within the same bounds scaled to metres.
// - mesh: the fused points average 3-4 views' points at 0.02-0.05 mm noise,
//   and Poisson's cells (depth 8 here, 1.1 mm) round the box's edges and the
//   creases over about a cell; the vertices of the open mesh lie within a
//   median of 0.02 mm and a 95th percentile of 0.1 mm of the object (measured
//   0.01 and 0.05). Bounds: 0.04 and 0.2 mm. A mesh of misaligned views is
//   off by 0.5 mm and more.

#include "model/multi_view_model.h"

#include <gtest/gtest.h>
#include <open3d/io/PointCloudIO.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>

#include "tests/model/synthetic_views.h"
#include "tests/support/test_support.h"

namespace slscan {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMaxPoseDeg = 0.05;
constexpr double kMaxPoseCentreMm = 0.1;
constexpr double kMaxMeshMedianMm = 0.04;
constexpr double kMaxMeshP95Mm = 0.2;

// Runs the steps up to the poses on the given files.
std::string alignViews(const std::vector<std::string>& views, MultiViewModel& model) {
  useTheProcessCores();  // as slscan-model does
  model.options.views = views;
  std::string problem = readModelViews(model);
  if (!problem.empty()) return problem;
  prepareModelViews(model);
  return alignModelViews(model);
}

// Every view kept and posed within the bounds of the truth, in the frame of
// the first view given; unit is the views' length unit in mm.
void expectPosedWithinBounds(const MultiViewModel& model, const SyntheticViewSet& set,
                             const SyntheticScanner& scanner, const std::vector<int>& order) {
  const double unit = scanner.unitScale;
  ASSERT_EQ(model.graph.reference, 0);
  for (std::size_t i = 0; i < order.size(); ++i) {
    ASSERT_TRUE(model.graph.kept[i]) << model.views[i].name;
    const PoseError e = poseError(set, scanner, order[0], order[i], model.graph.modelFromView[i]);
    EXPECT_LT(e.degrees, kMaxPoseDeg) << model.views[i].name;
    EXPECT_LT(e.centre, kMaxPoseCentreMm * unit) << model.views[i].name;
  }
}

// A view of another object (a ball) written beside the synthetic views.
std::string writeOtherObject(const TempFolder& folder, double turnDeg) {
  const SyntheticScanner scanner;
  const std::string path = folder.file("other.ply");
  open3d::io::WritePointCloud(
      path, renderOtherObject(scanner, syntheticCameraFromObject(scanner, turnDeg), 5));
  return path;
}

std::vector<int> identityOrder(int n) {
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  return order;
}

class SyntheticViews : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempFolder();
    set =
        new SyntheticViewSet(writeSyntheticViews(folder->path(), SyntheticScanner(), 8, 45, 0, 11));
    model = new MultiViewModel();
    problem = new std::string(alignViews(set->paths, *model));
  }
  static void TearDownTestSuite() {
    delete problem;
    delete model;
    delete set;
    delete folder;
  }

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
  expectPosedWithinBounds(*model, *set, SyntheticScanner(), identityOrder(8));
  // A full turn closes: what the loop's edges still disagree by after the
  // pose graph is of the poses' size.
  EXPECT_LT(model->graph.loopRotationDegAfter, kMaxPoseDeg);
  for (const ViewFit& fit : model->fits) {
    EXPECT_GT(fit.overlap, 0.45);
    EXPECT_LT(fit.rms, 0.1);
  }
}

TEST_F(SyntheticViews, AnotherOrderGivesTheSamePoses) {
  ASSERT_EQ(*problem, "");
  const std::vector<int> order = {5, 2, 7, 0, 3, 6, 1, 4};
  std::vector<std::string> shuffled;
  for (int k : order) shuffled.push_back(set->paths[k]);
  MultiViewModel again;
  ASSERT_EQ(alignViews(shuffled, again), "");
  expectPosedWithinBounds(again, *set, SyntheticScanner(), order);
  // Against the first order's poses, taken into the frame of view 6.
  const Eigen::Matrix4d toSix = model->graph.modelFromView[5].inverse();
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Eigen::Matrix4d first = toSix * model->graph.modelFromView[order[i]];
    const Eigen::Matrix4d misfit = again.graph.modelFromView[i].inverse() * first;
    EXPECT_LT(rotationDegrees(misfit), kMaxPoseDeg) << shuffled[i];
  }
}

TEST_F(SyntheticViews, FusedPointsMeshToAClosedSurfaceNearTheObject) {
  ASSERT_EQ(*problem, "");
  MultiViewModel meshed = *model;
  fuseModelViews(meshed);
  meshModel(meshed);
  EXPECT_TRUE(meshed.mesh.closedEdges.watertight())
      << meshed.mesh.closedEdges.boundary << " boundary, " << meshed.mesh.closedEdges.nonManifold
      << " non-manifold edges";
  ASSERT_GT(meshed.mesh.open.vertices_.size(), 1000u);
  EXPECT_LT(meshed.mesh.open.vertices_.size(), meshed.mesh.closed.vertices_.size());
  // The model frame is view 1's: take the vertices into the object's frame.
  const Eigen::Matrix4d objectFromModel = set->cameraFromObject[0].inverse();
  std::vector<double> distances;
  for (const Eigen::Vector3d& v : meshed.mesh.open.vertices_) {
    distances.push_back(
        std::abs(syntheticObjectDistance((objectFromModel * v.homogeneous()).head<3>())));
  }
  std::sort(distances.begin(), distances.end());
  EXPECT_LT(distances[distances.size() / 2], kMaxMeshMedianMm);
  EXPECT_LT(distances[distances.size() * 95 / 100], kMaxMeshP95Mm);
}

TEST(MultiViewModel, ViewsInMetresArePosedAsInMillimetres) {
  SyntheticScanner metres;
  metres.unitScale = 0.001;
  TempFolder folder;
  const SyntheticViewSet set = writeSyntheticViews(folder.path(), metres, 8, 45, 0, 11);
  MultiViewModel model;
  ASSERT_EQ(alignViews(set.paths, model), "");
  EXPECT_NEAR(model.scales.spacing, 0.00075, 0.0001);
  expectPosedWithinBounds(model, set, metres, identityOrder(8));
}

TEST(MultiViewModel, ViewOfAnotherObjectIsLeftOutAndNamed) {
  TempFolder folder;
  SyntheticViewSet set = writeSyntheticViews(folder.path(), SyntheticScanner(), 6, 60, 0, 21);
  const std::string other = writeOtherObject(folder, 30);
  std::vector<std::string> views = set.paths;
  views.insert(views.begin() + 3, other);
  MultiViewModel model;
  ASSERT_EQ(alignViews(views, model), "");
  EXPECT_FALSE(model.graph.kept[3]);
  ASSERT_FALSE(model.warnings.empty());
  EXPECT_NE(model.warnings.front().find("the view " + other + " was left out"), std::string::npos)
      << model.warnings.front();
  for (int i : {0, 1, 2, 4, 5, 6}) EXPECT_TRUE(model.graph.kept[i]) << views[i];
}

std::string joined(const std::vector<std::string>& warnings) {
  std::string text;
  for (const std::string& warning : warnings) text += warning + "\n";
  return text;
}

// A weak pair: three views 45 degrees apart (strong) and, in beyond[1], one
// 80 degrees beyond the last of them (it shares some 42 % with it, the
// others' best pairs about 70 %, and nothing with the first two). Its first
// guess is RANSAC's: this pair is found on 1 to 15 threads in every run tried
// (the seed of its noise chosen so; others miss it now and then, and the view
// is then left out as unaligned).
struct WeakPairViews {
  SyntheticViewSet strong;
  SyntheticViewSet beyond;
};

WeakPairViews writeWeakPairViews(const TempFolder& folder, const TempFolder& far) {
  return {writeSyntheticViews(folder.path(), SyntheticScanner(), 3, 45, 0, 51),
          writeSyntheticViews(far.path(), SyntheticScanner(), 2, 90 + 80, 0, 63)};
}

// The pose of the view beyond the weak pair is kept, posed within the bounds,
// and named as uncertain; the views of the loop-free chain with strong pairs
// are not.
TEST(MultiViewModel, ViewOnOneWeakPairIsKeptAndNamedUncertain) {
  TempFolder folder, far;
  const WeakPairViews made = writeWeakPairViews(folder, far);
  std::vector<std::string> views = made.strong.paths;
  views.push_back(made.beyond.paths[1]);
  MultiViewModel model;
  ASSERT_EQ(alignViews(views, model), "");
  const std::string warnings = joined(model.warnings);
  SCOPED_TRACE(warnings);
  for (std::size_t i = 0; i < views.size(); ++i) ASSERT_TRUE(model.graph.kept[i]) << views[i];
  EXPECT_NE(warnings.find("the pose of the view " + views[3] + " is uncertain: it rests on one " +
                          "alignment, with " + views[2]),
            std::string::npos);
  EXPECT_NE(warnings.find("The model may be wrong: check it in model.png"), std::string::npos);
  for (int i : {0, 1, 2}) {
    EXPECT_EQ(warnings.find("the pose of the view " + views[i]), std::string::npos) << views[i];
  }
  // The warning is not from a wrong pose: view 4 is where it was turned to.
  const Eigen::Matrix4d truth =
      made.strong.cameraFromObject[0] * made.beyond.cameraFromObject[1].inverse();
  EXPECT_LT(rotationDegrees(model.graph.modelFromView[3].inverse() * truth), kMaxPoseDeg);
}

// The weak pair alone: the view beyond is uncertain (warned of as above),
// and the first view, whose frame is the model's, shares less than 45 % with
// its best neighbour: it is told to take the views closer together, with the
// share the fit measured at the final poses.
TEST(MultiViewModel, ViewSharingLittleWithItsBestNeighbourIsNamed) {
  TempFolder folder, far;
  const WeakPairViews made = writeWeakPairViews(folder, far);
  const std::vector<std::string> views = {made.strong.paths[2], made.beyond.paths[1]};
  MultiViewModel model;
  ASSERT_EQ(alignViews(views, model), "");
  const std::string warnings = joined(model.warnings);
  SCOPED_TRACE(warnings);
  ASSERT_TRUE(model.graph.kept[0] && model.graph.kept[1]);
  const Eigen::Matrix4d truth =
      made.strong.cameraFromObject[2] * made.beyond.cameraFromObject[1].inverse();
  EXPECT_LT(rotationDegrees(model.graph.modelFromView[1].inverse() * truth), kMaxPoseDeg);
  const double share = model.fits[0].overlap;
  EXPECT_GT(share, kMinOverlap);
  EXPECT_LT(share, 0.45);
  char percent[16];
  std::snprintf(percent, sizeof percent, "%.0f %%", 100 * share);
  EXPECT_NE(warnings.find("the view " + views[0] + " shares only " + percent +
                          " of its points with its best neighbour: take the views closer "
                          "together"),
            std::string::npos);
  EXPECT_NE(warnings.find("the pose of the view " + views[1] + " is uncertain"), std::string::npos);
  // An uncertain view is warned of once, as uncertain.
  EXPECT_EQ(warnings.find("the view " + views[1] + " shares only"), std::string::npos);
}

// A cube without colours seen over half a turn, 30 degrees apart: each view
// looks like the others turned by quarter turns, and RANSAC's first guess of
// a pair picks one of these at random. Where the chosen fits do not close
// their loops, the graph drops those that disagree, and the model warns that
// the object looks alike from different sides, naming a pair of at least
// half its points on the other's surface and the turn between its fit and
// the poses. That turn maps the cube onto itself: 90 or 180 degrees (about
// the axes through its faces' centres), 120 (through its corners) or 180
// (through its edges' middles), within the fits' own error (the pairs agree
// within a degree, kMaxLoopDeg; rounded to whole degrees: 2). Of 72 runs of
// these views on 1 and 2 threads (other noise seeds) every one warned; of 144
// runs of five views, three did not (their fits all closed).
TEST(MultiViewModel, CubeThatLooksAlikeFromItsSidesIsWarnedOf) {
  TempFolder folder;
  SyntheticScanner scanner;
  scanner.colors = false;
  std::vector<std::string> views;
  for (int k = 0; k < 6; ++k) {
    views.push_back(folder.file("cube_" + std::to_string(k) + ".ply"));
    open3d::io::WritePointCloud(
        views.back(), renderCube(scanner, syntheticCameraFromObject(scanner, 10 + 30 * k), 1 + k));
  }
  MultiViewModel model;
  ASSERT_EQ(alignViews(views, model), "");
  const std::string warnings = joined(model.warnings);
  SCOPED_TRACE(warnings);
  const std::string start = "the object looks alike from different sides (";
  const std::size_t at = warnings.find(start);
  ASSERT_NE(at, std::string::npos);
  const std::string warning = warnings.substr(at, warnings.find('\n', at) - at);
  int named = 0;
  for (const std::string& view : views) named += warning.find(view) != std::string::npos;
  EXPECT_EQ(named, 2);
  const std::size_t turned = warning.find(" turned by ");
  ASSERT_NE(turned, std::string::npos);
  const int degrees = std::stoi(warning.substr(turned + 11));
  EXPECT_TRUE(std::abs(degrees - 90) <= 2 || std::abs(degrees - 120) <= 2 ||
              std::abs(degrees - 180) <= 2)
      << degrees;
  EXPECT_NE(warning.find("put a textured marker beside the object"), std::string::npos);
}

TEST(MultiViewModel, ViewsThatDoNotOverlapAreRefused) {
  TempFolder folder;
  SyntheticViewSet set = writeSyntheticViews(folder.path(), SyntheticScanner(), 1, 0, 0, 31);
  MultiViewModel model;
  const std::string problem = alignViews({set.paths[0], writeOtherObject(folder, 0)}, model);
  EXPECT_EQ(problem.rfind("the views do not overlap: no two of them share enough surface", 0), 0u)
      << problem;
}

TEST(MultiViewModel, UnreadableViewIsNamed) {
  TempFolder folder;
  SyntheticViewSet set = writeSyntheticViews(folder.path(), SyntheticScanner(), 1, 0, 0, 41);
  writeFile(folder.file("broken.ply"), "ply\nformat ascii 1.0\n");
  // Too few points to take normals from: the steps after would stop on it.
  std::string few =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
      "property float y\nproperty float z\nend_header\n0 0 1\n1 0 1\n0 1 1\n";
  writeFile(folder.file("few.ply"), few);
  const struct {
    std::string view;
    std::string problem;
  } cases[] = {
      {folder.file("broken.ply"),
       "has a broken PLY header: no end_header line (" + folder.file("broken.ply") + ")."},
      {folder.file("few.ply"), "holds only 3 points; a view needs at least 100."},
  };
  for (const auto& c : cases) {
    MultiViewModel model;
    model.options.views = {set.paths[0], c.view};
    EXPECT_EQ(readModelViews(model), "the view " + c.view + " " + c.problem);
  }
}

// The information of point-to-plane alignment (as pair_alignment.cpp makes
// it) on count points spread over a sphere of this radius around centre.
Eigen::Matrix<double, 6, 6> informationOfSphere(const Eigen::Vector3d& centre, double radius,
                                                int count) {
  Eigen::Matrix<double, 6, 6> information = Eigen::Matrix<double, 6, 6>::Zero();
  for (int i = 0; i < count; ++i) {
    const double z = 1 - 2.0 * (i + 0.5) / count, r = std::sqrt(1 - z * z), a = i * 2.399963;
    const Eigen::Vector3d t =
        centre + radius * Eigen::Vector3d(r * std::cos(a), r * std::sin(a), z);
    Eigen::Matrix<double, 6, 3> g;
    g << 0, -t.z(), t.y(), t.z(), 0, -t.x(), -t.y(), t.x(), 0, 1, 0, 0, 0, 1, 0, 0, 0, 1;
    information += g * g.transpose();
  }
  return information;
}

// Six views around a turntable, 60 degrees apart: the object at centre in
// each camera's frame.
constexpr int kRingViews = 6;
const Eigen::Vector3d kRingCentre(0, 0, 500);

std::vector<Eigen::Matrix4d> ringTruth() {
  std::vector<Eigen::Matrix4d> truth(kRingViews);
  for (int v = 0; v < kRingViews; ++v) {
    Eigen::Affine3d turn = Eigen::Translation3d(kRingCentre) *
                           Eigen::AngleAxisd(v * kPi / 3, Eigen::Vector3d::UnitY()) *
                           Eigen::Translation3d(-kRingCentre);
    truth[v] = turn.matrix();
  }
  return truth;
}

// The pair of two ring views as ICP would leave it, offDeg off the truth
// about an axis through the object.
PairAlignment ringPair(const std::vector<Eigen::Matrix4d>& truth, int source, int target,
                       double overlap, double offDeg) {
  PairAlignment p;
  p.source = source;
  p.target = target;
  p.overlap = overlap;
  p.information = informationOfSphere(kRingCentre, 50, overlap > 0.5 ? 4000 : 1200);
  const Eigen::Affine3d off = Eigen::Translation3d(kRingCentre) *
                              Eigen::AngleAxisd(offDeg * kPi / 180, Eigen::Vector3d::UnitX()) *
                              Eigen::Translation3d(-kRingCentre);
  p.sourceToTarget = off.matrix() * truth[target].inverse() * truth[source];
  return p;
}

void expectRingPosesExact(const ViewGraph& graph, const std::vector<Eigen::Matrix4d>& truth) {
  for (int v = 0; v < kRingViews; ++v) {
    const Eigen::Matrix4d misfit = truth[v].inverse() * graph.modelFromView[v];
    EXPECT_LT(rotationDegrees(misfit), 1e-6) << v;
    EXPECT_LT(Eigen::Vector3d(misfit.topRightCorner(3, 1)).norm(), 1e-4) << v;  // mm
  }
}

// The ring's pairwise poses are exact but for one pair of little overlap that
// converged 0.4 degrees off (as pairs of 25-35 % overlap did on the rig's
// large views). Exact edges agree with one set of poses, so without that pair
// the optimised poses are the truth to the solver's precision (1e-6 degrees
// and 1e-4 mm here); kept (Open3D's line process does not prune it at such
// information), it leaves the loop 0.29 degrees off.
TEST(ViewGraph, PairThatConvergedOffIsDroppedAndThePosesOptimisedWithoutIt) {
  const std::vector<Eigen::Matrix4d> truth = ringTruth();
  std::vector<PairAlignment> pairs;
  for (int v = 0; v < kRingViews; ++v) {
    pairs.push_back(ringPair(truth, v, (v + 1) % kRingViews, 0.7, 0));
  }
  pairs.push_back(ringPair(truth, 0, 2, 0.3, 0.4));  // converged off
  ViewGraph graph = buildViewGraph(kRingViews, pairs);
  ModelScales scales;
  scales.align = 0.9;
  optimizeViewGraph(graph, scales, std::vector<Eigen::Vector3d>(kRingViews, kRingCentre));
  EXPECT_EQ(graph.edges.size(), static_cast<std::size_t>(kRingViews));
  expectRingPosesExact(graph, truth);
  EXPECT_LT(graph.loopRotationDegAfter, 1e-6);
}

// A chance fit (a box face matched to the opposite face, 175 degrees off, no
// point in front of the other view) may overlap more than any right pair: on
// the rig's hand-placed views 47 % against 28-41 %, once in some 20 runs of
// RANSAC. Taken first into the tree, it turned views 171 degrees and the two
// right pairs across it were dropped as disagreeing. Both right pairs agree
// with each other and overlap more together: they win, the chance fit goes,
// and the poses are the truth.
TEST(ViewGraph, ChanceFitOfMostOverlapLosesToThePairsThatAgreeAcrossIt) {
  const std::vector<Eigen::Matrix4d> truth = ringTruth();
  std::vector<PairAlignment> pairs;
  for (int v = 0; v < kRingViews; ++v) {
    pairs.push_back(ringPair(truth, v, (v + 1) % kRingViews, 0.4, 0));
  }
  pairs.push_back(ringPair(truth, 0, 3, 0.5, 175));  // the chance fit
  ViewGraph graph = buildViewGraph(kRingViews, pairs);
  ASSERT_TRUE(graph.treeEdge.back()) << "the fixture puts the chance fit into the tree";
  ModelScales scales;
  scales.align = 0.9;
  optimizeViewGraph(graph, scales, std::vector<Eigen::Vector3d>(kRingViews, kRingCentre));
  EXPECT_EQ(graph.edges.size(), static_cast<std::size_t>(kRingViews)) << "the ring, no more";
  for (const PairAlignment& e : graph.edges) EXPECT_NE(e.overlap, 0.5);
  expectRingPosesExact(graph, truth);
}

}  // namespace
}  // namespace slscan
