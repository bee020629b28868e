#include "simulation/model_evaluation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/core/affine.hpp>

#include "simulation/mesh_measures.h"
#include "simulation/ply_mesh.h"
#include "simulation/union_solid.h"
#include "simulation/view_set.h"
#include "tests/simulation/test_meshes.h"
#include "tests/support/test_support.h"

namespace slscan {

// Bounds. The meshes the tests write hold float coordinates, as the model's
// do: about 600 mm from the camera a coordinate rounds by up to 600 * 2^-24 =
// 3.6e-5 mm, a point by up to 6.2e-5 mm, so a perfect mesh lies within 1e-4 mm
// of the truth. The true poses, read back from 9 digits, are orthonormal to
// about 1e-9, and so good are the angles between rotations: 1e-6 degrees
// covers them. A box mesh shifted
// by s along each of the box's axes lies s from the box on every face (each
// face moves by s along its normal), except in strips s wide along the edges,
// under 1 % of the area: its median and 95th percentile are s, its maximum at
// most s * sqrt(3) (a corner moved out along all three axes). A truth point
// is s from it too, but for strips along the edges where a moved side face
// passes within 0.1 mm: 0.2 mm wide along two edges of each face, 0.2 * 1240
// of 62 000 mm² = 0.4 % of the box; and only at the corners more than 0.5 mm.

namespace {

using slscan::ModelEvaluation;
using slscan::NamedPose;
using slscan::PlyMesh;

PlyMesh plyMesh(const TestMesh& mesh) {
  PlyMesh ply;
  ply.vertices = mesh.vertices;
  ply.triangles = mesh.triangles;
  return ply;
}

// Three views of the plain box, 40 degrees apart, rendered small: the
// evaluation needs their truth, not their photos.
class ModelEvaluationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempFolder();
    slscan::ViewSetOptions options;
    options.views = 3;
    options.stepDeg = 40;
    options.object = "box";
    ASSERT_EQ(
        slscan::writeViewSet(folder->file("set"), makeRig("oblique", {64, 48}, {32, 16}), options),
        "");
    truth = new slscan::ViewSetTruth();
    ASSERT_EQ(slscan::readViewSetTruth(folder->file("set"), truth), "");
  }
  static void TearDownTestSuite() {
    delete folder;
    delete truth;
  }

  static const Box& box() { return truth->rig.scene.solid.box; }
  static std::vector<NamedPose> truePoses() { return truth->poses; }
  static ModelEvaluation evaluate(const std::vector<NamedPose>& poses, const TestMesh& open,
                                  const TestMesh& closed) {
    ModelEvaluation e;
    EXPECT_EQ(slscan::evaluateModel(*truth, poses, plyMesh(open), plyMesh(closed), &e), "");
    return e;
  }

  static TempFolder* folder;
  static slscan::ViewSetTruth* truth;
};
TempFolder* ModelEvaluationTest::folder = nullptr;
slscan::ViewSetTruth* ModelEvaluationTest::truth = nullptr;

TEST_F(ModelEvaluationTest, ThePerfectModelHasNoError) {
  TestMesh mesh = boxMesh(box());
  for (cv::Vec3d& v : mesh.vertices) v = asFloats(v);
  const ModelEvaluation e = evaluate(truePoses(), mesh, mesh);
  ASSERT_EQ(e.views.size(), 3u);
  for (const slscan::ViewPoseError& view : e.views) {
    EXPECT_TRUE(view.posed);
    EXPECT_LT(view.rotationDeg, 1e-6);
    EXPECT_LT(view.translationMm, 1e-9);
  }
  EXPECT_GT(e.openSamples, 4 * 60000u);  // four per mm² on the box's 62 000 mm²
  EXPECT_LT(e.openMaxMm, 1e-4);
  EXPECT_GT(e.seenSamples, e.openSamples / 4);
  EXPECT_LT(e.seenSamples, e.openSamples);  // the bottom is never seen
  EXPECT_EQ(e.within01MmPercent, 100);
  EXPECT_EQ(e.within05MmPercent, 100);
  EXPECT_EQ(e.closedEdges.boundary, 0u);
  EXPECT_EQ(e.closedEdges.nonManifold, 0u);
  EXPECT_THAT(slscan::formatModelEvaluation(e), ::testing::HasSubstr("watertight: yes\n"));
}

TEST_F(ModelEvaluationTest, AShiftedMeshIsAsFarAsItsShift) {
  const double s = 0.3;
  const ModelEvaluation e = evaluate(truePoses(), boxMesh(box(), {s, s, s}), boxMesh(box()));
  EXPECT_NEAR(e.openMedianMm, s, 1e-9);
  EXPECT_NEAR(e.openP95Mm, s, 1e-9);
  EXPECT_GT(e.openMaxMm, s);
  EXPECT_LE(e.openMaxMm, s * std::sqrt(3.0) + 1e-9);
  EXPECT_LT(e.within01MmPercent, 1);
  EXPECT_GT(e.within01MmPercent, 0.1);
  EXPECT_GT(e.within05MmPercent, 99.99);  // all but the corners' s * sqrt(3)
}

cv::Matx44d matrixOf(const cv::Affine3d& a) { return a.matrix; }

// Errors put into the model's poses come back as themselves: a turn about the
// object's centre is all rotation, a shift all translation; and the model's
// frame may be any frame, as long as its meshes are in it too.
TEST_F(ModelEvaluationTest, PoseErrorsAreMeasuredAtTheObjectsCentre) {
  const cv::Vec3d centre = slscan::solidCentre(truth->rig.scene.solid);
  const cv::Affine3d aboutCentre = cv::Affine3d(cv::Matx33d::eye(), centre) *
                                   cv::Affine3d(cv::Vec3d(0, 0.5 * CV_PI / 180, 0)) *
                                   cv::Affine3d(cv::Matx33d::eye(), -centre);
  const cv::Affine3d shift(cv::Matx33d::eye(), cv::Vec3d(0.12, -0.16, 0));
  std::vector<NamedPose> poses = truePoses();
  poses[1].pose = matrixOf(aboutCentre * cv::Affine3d(poses[1].pose));
  poses[2].pose = matrixOf(shift * cv::Affine3d(poses[2].pose));
  const TestMesh mesh = boxMesh(box());
  const ModelEvaluation e = evaluate(poses, mesh, mesh);
  EXPECT_LT(e.views[0].rotationDeg, 1e-6);
  EXPECT_NEAR(e.views[1].rotationDeg, 0.5, 1e-6);
  EXPECT_LT(e.views[1].translationMm, 1e-9);
  EXPECT_LT(e.views[2].rotationDeg, 1e-6);
  EXPECT_NEAR(e.views[2].translationMm, 0.2, 1e-9);
  EXPECT_NEAR(e.maxRotationDeg, 0.5, 1e-6);
  EXPECT_NEAR(e.maxTranslationMm, 0.2, 1e-9);

  // The same model in another frame, its views listed from the last.
  const cv::Affine3d other(cv::Vec3d(0.4, -1.1, 0.2), cv::Vec3d(-300, 25, 80));
  std::vector<NamedPose> elsewhere;
  for (int k = 2; k >= 0; --k) {
    elsewhere.push_back({poses[k].name, matrixOf(other * cv::Affine3d(poses[k].pose))});
  }
  TestMesh moved = mesh;
  for (cv::Vec3d& v : moved.vertices) v = other * v;
  const ModelEvaluation f = evaluate(elsewhere, moved, moved);
  // Now through view 3 (its error 0): view 2 is off by its own turn, view 1 by
  // the shift the other way.
  EXPECT_LT(f.views[2].rotationDeg, 1e-6);
  EXPECT_LT(f.views[2].translationMm, 1e-9);
  EXPECT_NEAR(f.views[1].rotationDeg, 0.5, 1e-6);
  EXPECT_NEAR(f.views[1].translationMm, 0.2, 1e-6);
  EXPECT_NEAR(f.views[0].translationMm, 0.2, 1e-9);
  EXPECT_NEAR(f.openMaxMm, 0.2, 1e-4) << "the mesh, taken in through view 3, is shifted too";
}

// Poses are matched to the set's views by the view_NN part of their names,
// and where that folder exists it must be the set's own.
TEST_F(ModelEvaluationTest, PosesAreMatchedToTheSetsViews) {
  const std::string set = folder->file("set");
  makeFolders(folder->file("other/view_02"));
  const struct {
    std::string name;
    int view;
  } cases[] = {
      {"view_01", 0},
      {set + "/view_02", 1},
      {set + "/view_03/", 2},
      {set + "/view_03/reconstruction/output/3DPointCloud.ply", 2},
      {"/not/here/view_02", 1},  // not on this machine: the name decides
      {folder->file("other/view_02"), -1},
      {set + "/view_04", -1},
      {"view_1", -1},
      {"scan.ply", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(slscan::viewOfPose(*truth, c.name), c.view) << c.name;

  const TestMesh mesh = boxMesh(box());
  std::vector<NamedPose> poses = truePoses();
  poses[1].name = folder->file("other/view_02");
  const ModelEvaluation e = evaluate(poses, mesh, mesh);
  EXPECT_EQ(e.otherPoses, 1u);
  EXPECT_FALSE(e.views[1].posed);
  const std::string text = slscan::formatModelEvaluation(e);
  EXPECT_THAT(text, ::testing::HasSubstr("view_02_pose: missing\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("views_missing: 1\n"));

  ModelEvaluation ignored;
  std::vector<NamedPose> twice = truePoses();
  twice[2].name = "view_01";
  EXPECT_EQ(slscan::evaluateModel(*truth, twice, plyMesh(mesh), plyMesh(mesh), &ignored),
            "the model's poses name view_01 twice");
  EXPECT_EQ(slscan::evaluateModel(*truth, {{"scan.ply", cv::Matx44d::eye()}}, plyMesh(mesh),
                                  plyMesh(mesh), &ignored),
            "the model's poses name no view of the set");
}

TEST(CountEdges, FindsHolesFinsAndCopiedVertices) {
  Box box;
  box.halfSize = {10, 20, 30};
  const TestMesh closed = boxMesh(box);
  TestMesh hole = closed;
  hole.triangles.pop_back();
  TestMesh fin = closed;
  fin.vertices.emplace_back(0, 0, 100);
  fin.triangles.emplace_back(closed.triangles[0][0], closed.triangles[0][1], 8);
  // Each triangle with its own copies of its corners, as in STL.
  TestMesh copies;
  for (const cv::Vec3i& t : closed.triangles) {
    const int first = static_cast<int>(copies.vertices.size());
    for (int k = 0; k < 3; ++k) copies.vertices.push_back(closed.vertices[t[k]]);
    copies.triangles.emplace_back(first, first + 1, first + 2);
  }
  TestMesh degenerate = closed;
  degenerate.triangles.emplace_back(0, 0, 1);
  const struct {
    const char* what;
    TestMesh mesh;
    std::size_t boundary, nonManifold, degenerate;
  } cases[] = {{"closed", closed, 0, 0, 0},
               {"hole", hole, 3, 0, 0},
               {"fin", fin, 2, 1, 0},
               {"copies", copies, 0, 0, 0},
               {"degenerate", degenerate, 0, 0, 1}};
  for (const auto& c : cases) {
    const slscan::EdgeCounts counts = slscan::countEdges(plyMesh(c.mesh));
    EXPECT_EQ(counts.boundary, c.boundary) << c.what;
    EXPECT_EQ(counts.nonManifold, c.nonManifold) << c.what;
    EXPECT_EQ(counts.degenerate, c.degenerate) << c.what;
  }
}

// Against the least distance to many points spread densely over the triangle
// (a grid of 200 per side: at most 0.5 % of an edge from any point of it).
TEST(DistanceToTriangle, IsTheDistanceToItsNearestPoint) {
  cv::RNG random(2);
  const cv::Vec3d a(0, 0, 0), b(10, 1, 0), c(3, 8, 2);
  const double spacing = 10.0 / 200;
  for (int n = 0; n < 60; ++n) {
    const cv::Vec3d p(random.uniform(-8.0, 18.0), random.uniform(-8.0, 16.0),
                      random.uniform(-6.0, 8.0));
    double nearest = 1e300;
    for (int i = 0; i <= 200; ++i) {
      for (int j = 0; i + j <= 200; ++j) {
        const cv::Vec3d q = a + (b - a) * (i / 200.0) + (c - a) * (j / 200.0);
        nearest = std::min(nearest, cv::norm(p - q));
      }
    }
    const double distance = slscan::distanceToTriangle(p, a, b, c);
    EXPECT_LE(distance, nearest + 1e-12);
    EXPECT_GT(distance, nearest - spacing) << p;
  }
}

// The grid finds what a search of every triangle finds, up to its cell size.
TEST(TriangleGrid, AgreesWithEveryTriangleWithinItsCell) {
  Box box;
  box.centre = {1, 2, 3};
  box.halfSize = {3, 2, 1.5};
  const PlyMesh mesh = plyMesh(boxMesh(box));
  const slscan::TriangleGrid grid(mesh, 0.5);
  cv::RNG random(4);
  int near = 0;
  for (int n = 0; n < 2000; ++n) {
    const cv::Vec3d p(random.uniform(-3.0, 5.0), random.uniform(-1.0, 5.0),
                      random.uniform(0.5, 5.5));
    double nearest = 1e300;
    for (const cv::Vec3i& t : mesh.triangles) {
      nearest =
          std::min(nearest, slscan::distanceToTriangle(p, mesh.vertices[t[0]], mesh.vertices[t[1]],
                                                       mesh.vertices[t[2]]));
    }
    const double found = grid.distanceWithinCell(p);
    if (nearest <= 0.5) {
      EXPECT_EQ(found, nearest);
      ++near;
    } else {
      EXPECT_TRUE(std::isinf(found));
    }
  }
  EXPECT_GT(near, 100);
}

TEST(SampleMesh, SpreadsItsPointsOverTheArea) {
  Box box;
  box.halfSize = {10, 20, 30};
  const PlyMesh mesh = plyMesh(boxMesh(box));
  const std::vector<cv::Vec3d> samples = slscan::sampleMesh(mesh, 2, 1);
  const double area = 8 * (10 * 20 + 20 * 30 + 10 * 30);
  EXPECT_NEAR(static_cast<double>(samples.size()), 2 * area, 12);  // one at most per triangle
  int onTop = 0;
  for (const cv::Vec3d& p : samples) {
    EXPECT_LT(std::abs(boxSignedDistance(box, p)), 1e-9);
    onTop += std::abs(p[2] - 30) < 1e-9 ? 1 : 0;
  }
  // The top's share of the area, 800 of 8800 mm², within four sigma.
  const double expected = 2 * 800;
  EXPECT_NEAR(onTop, expected, 4 * std::sqrt(expected));
}

TEST(ReadPlyMesh, ReadsBinaryAndTextAndSplitsPolygons) {
  TempFolder folder;
  Box box;
  box.halfSize = {1, 2, 3};
  const TestMesh mesh = boxMesh(box);
  writeBinaryPly(folder.file("binary.ply"), mesh);
  writeFile(folder.file("text.ply"),
            "ply\r\nformat ascii 1.0\r\nelement vertex 4\r\nproperty double x\r\nproperty "
            "double y\r\nproperty double z\r\nproperty uchar red\r\nelement face 1\r\n"
            "property list uchar uint vertex_index\r\nelement edge 1\r\nproperty int v1\r\n"
            "end_header\r\n0 0 0 1\r\n1 0 0 2\r\n1 1 0 3\r\n0 1 0.5 4\r\n4 0 1 2 3\r\n7\r\n");
  PlyMesh binary, text;
  ASSERT_EQ(slscan::readPlyMesh(folder.file("binary.ply"), &binary), "");
  ASSERT_EQ(binary.triangles, mesh.triangles);
  ASSERT_EQ(binary.vertices.size(), mesh.vertices.size());
  for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
    EXPECT_EQ(binary.vertices[i], asFloats(mesh.vertices[i]));
  }
  ASSERT_EQ(slscan::readPlyMesh(folder.file("text.ply"), &text), "");
  EXPECT_EQ(text.vertices.back(), cv::Vec3d(0, 1, 0.5));
  EXPECT_EQ(text.triangles, (std::vector<cv::Vec3i>{{0, 1, 2}, {0, 2, 3}}));
}

TEST(ReadPlyMesh, NamesWhatIsWrongAndChangesNothing) {
  TempFolder folder;
  const std::string head =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
      "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
  const struct {
    const char* what;
    std::string content;
    std::string says;
  } cases[] = {
      {"not PLY", "solid x\n", "it is not a PLY file"},
      {"big-endian",
       "ply\nformat binary_big_endian 1.0\nelement vertex 0\nproperty float x\nend_header\n",
       "its format \"binary_big_endian\" is not binary_little_endian or ascii"},
      {"no end", "ply\nformat ascii 1.0\nelement vertex 1\n", "no end_header line"},
      {"no format", "ply\nelement vertex 0\nend_header\n", "no format line"},
      {"unknown type", "ply\nformat ascii 1.0\nelement vertex 1\nproperty half x\nend_header\n",
       "has an unknown type"},
      {"no z",
       "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
       "element face 0\nproperty list uchar int vertex_indices\nend_header\n0 0\n",
       "its vertices have no x, y and z"},
      {"no faces",
       "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
       "property float z\nend_header\n0 0 0\n",
       "it has no vertices followed by faces"},
      {"bad index", head + "0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n", "face 0 names vertex 3 of 3"},
      {"a line", head + "0 0 0\n1 0 0\n0 1 0\n2 0 1\n", "face 0 is not a polygon"},
      {"short", head + "0 0 0\n1 0 0\n0 1 0\n3 0 1\n", "it ends within its faces"},
      {"not finite", head + "0 0 0\nnan 0 0\n0 1 0\n3 0 1 2\n", "vertex 1 is not a finite point"},
      {"too long", head + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n5\n", "it holds more than its header"},
      {"huge count",
       "ply\nformat binary_little_endian 1.0\nelement vertex 4000000000000\nproperty float x\n"
       "property float y\nproperty float z\nend_header\nabc",
       "it ends before its 4000000000000 vertex elements"},
  };
  for (const auto& c : cases) {
    writeFile(folder.file("mesh.ply"), c.content);
    PlyMesh mesh;
    mesh.vertices = {{1, 2, 3}};
    const std::string error = slscan::readPlyMesh(folder.file("mesh.ply"), &mesh);
    EXPECT_THAT(error, ::testing::HasSubstr(c.says)) << c.what;
    EXPECT_THAT(error, ::testing::HasSubstr("mesh.ply")) << c.what;
    EXPECT_EQ(mesh.vertices.size(), 1u) << c.what;
  }
  PlyMesh mesh;
  EXPECT_THAT(slscan::readPlyMesh(folder.file("missing.ply"), &mesh),
              ::testing::HasSubstr("cannot open"));
}

TEST(ReadPoseFile, ReadsWhatPosesTextWritesAndRefusesWhatIsNoPose) {
  TempFolder folder;
  const cv::Affine3d pose(cv::Vec3d(0.1, 0.2, 0.3), cv::Vec3d(1, -2, 3));
  const std::vector<NamedPose> written = {{"a b/view_01", pose.matrix},
                                          {"second", cv::Matx44d::eye()}};
  writeFile(folder.file("poses.txt"), slscan::posesText(written));
  std::vector<NamedPose> read;
  ASSERT_EQ(slscan::readPoseFile(folder.file("poses.txt"), &read), "");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].name, "a b/view_01");
  EXPECT_LT(cv::norm(read[0].pose - pose.matrix), 1e-8);
  EXPECT_EQ(read[1].pose, cv::Matx44d::eye());
  const struct {
    const char* what;
    std::string content;
    std::string says;
  } cases[] = {
      {"empty", "\n", "holds no pose"},
      {"short", "v\n1 0 0 0\n0 1 0 0\n", "the matrix of \"v\" ends early"},
      {"three numbers", "v\n1 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n", "line 2: expected four numbers"},
      {"five numbers", "v\n1 0 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n", "line 2: expected four"},
      {"scaled", "v\n2 0 0 0\n0 2 0 0\n0 0 2 0\n0 0 0 1\n", "its rotation is not a rotation"},
      {"mirrored", "v\n-1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n", "its rotation is not a rotation"},
      {"last row", "v\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 1 1\n", "its last row is not 0 0 0 1"},
  };
  for (const auto& c : cases) {
    writeFile(folder.file("bad.txt"), c.content);
    std::vector<NamedPose> poses = written;
    EXPECT_THAT(slscan::readPoseFile(folder.file("bad.txt"), &poses), ::testing::HasSubstr(c.says))
        << c.what;
    EXPECT_EQ(poses.size(), 2u) << c.what;
  }
}

}  // namespace

}  // namespace slscan
