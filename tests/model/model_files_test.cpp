// The model's files as other programs read them (Open3D's readers, which
// share nothing with the writers), and writing them all or none.

#include "model/model_files.h"

#include <gtest/gtest.h>
#include <open3d/io/PointCloudIO.h>
#include <open3d/io/TriangleMeshIO.h>

#include <cstring>

#include "tests/support/test_support.h"

namespace slscan {
namespace {

// A tetrahedron, counter-clockwise seen from outside, with colours and normals.
open3d::geometry::TriangleMesh tetrahedron() {
  open3d::geometry::TriangleMesh mesh;
  // Every coordinate, 10.25 included, is exact in single precision, so a trip through a file's
  // floats loses nothing and the STL test can compare corners almost exactly.
  mesh.vertices_ = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10.25}};
  // The order of corners carries the outside: for {0, 2, 1} the cross product (0, 10, 0) x (10, 0,
  // 0) is (0, 0, -100), pointing down and away from the fourth vertex.
  mesh.triangles_ = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  mesh.vertex_colors_ = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5, 0.5, 0.5}};
  mesh.ComputeVertexNormals();
  return mesh;
}

TEST(ModelFiles, MeshPlyReadsBackWithColoursNormalsAndFaces) {
  TempFolder folder;
  const open3d::geometry::TriangleMesh mesh = tetrahedron();
  writeFile(folder.file("m.ply"), meshPlyBytes(mesh));
  open3d::geometry::TriangleMesh read;
  // The ASSERTs stop the test here, because the loops below index the arrays read and would run
  // past the end of shorter ones.
  ASSERT_TRUE(open3d::io::ReadTriangleMesh(folder.file("m.ply"), read));
  ASSERT_EQ(read.vertices_.size(), 4u);
  ASSERT_EQ(read.triangles_.size(), 4u);
  for (int v = 0; v < 4; ++v) {
    // isApprox is relative to the vectors' length, so vertex 0, the origin, has to come back as
    // exact zeros.
    EXPECT_TRUE(read.vertices_[v].isApprox(mesh.vertices_[v], 1e-7)) << v;
    EXPECT_TRUE(read.vertex_normals_[v].isApprox(mesh.vertex_normals_[v], 1e-6)) << v;
    // Colours are whole bytes: 0.5 is 128 / 255.
    EXPECT_NEAR((read.vertex_colors_[v] - mesh.vertex_colors_[v]).cwiseAbs().maxCoeff(), 0,
                0.5 / 255 + 1e-9);
  }
  // Indices are compared in order, so a face that is flipped, or merely starts at another corner,
  // fails too.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(read.triangles_[t], mesh.triangles_[t]) << t;
}

TEST(ModelFiles, CloudPlyReadsBackWithColoursAndNormals) {
  TempFolder folder;
  open3d::geometry::PointCloud cloud;
  cloud.points_ = {{1, 2, 3}, {-4.5, 5, 600.125}};
  // 0.6 and 0.8 make a unit normal but have no exact binary form, hence a tolerance instead of
  // equality.
  cloud.normals_ = {{0, 0, -1}, {0.6, 0, -0.8}};
  // 0.2 is a whole byte, 51 / 255; the bound below allows half a byte step.
  cloud.colors_ = {{1, 1, 1}, {0, 0.2, 1}};
  writeFile(folder.file("c.ply"), cloudPlyBytes(cloud));
  open3d::geometry::PointCloud read;
  ASSERT_TRUE(open3d::io::ReadPointCloud(folder.file("c.ply"), read));
  ASSERT_EQ(read.points_.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(read.points_[i].isApprox(cloud.points_[i], 1e-7));
    EXPECT_TRUE(read.normals_[i].isApprox(cloud.normals_[i], 1e-7));
    EXPECT_NEAR((read.colors_[i] - cloud.colors_[i]).cwiseAbs().maxCoeff(), 0, 0.5 / 255);
  }
}

TEST(ModelFiles, StlHasEachTriangleWithItsOutwardNormal) {
  const open3d::geometry::TriangleMesh mesh = tetrahedron();
  const std::string bytes = meshStlBytes(mesh);
  // Binary STL is an 80-byte header, a 4-byte count and 50 bytes per triangle (12 floats and 2
  // attribute bytes): 284 bytes for four.
  ASSERT_EQ(bytes.size(), 80u + 4 + 4 * 50);
  std::uint32_t count = 0;
  std::memcpy(&count, bytes.data() + 80, 4);
  EXPECT_EQ(count, 4u);
  // The mean of the four vertices: 10 / 4 = 2.5 and 10.25 / 4 = 2.5625. It lies inside, so each
  // face's outward side points away from it.
  const Eigen::Vector3d centre(2.5, 2.5, 2.5625);
  for (int t = 0; t < 4; ++t) {
    float values[12];
    // Copies 48 of the record's 50 bytes: the normal, then three corners. Triangle 1 starts at 84
    // + 50 = 134, which is not a multiple of 4, so the floats are copied out, not read through a
    // pointer.
    std::memcpy(values, bytes.data() + 84 + 50 * t, sizeof values);
    const Eigen::Vector3d normal(values[0], values[1], values[2]);
    const Eigen::Vector3d a(values[3], values[4], values[5]), b(values[6], values[7], values[8]),
        c(values[9], values[10], values[11]);
    EXPECT_TRUE(a.isApprox(mesh.vertices_[mesh.triangles_[t][0]]));
    EXPECT_NEAR(normal.norm(), 1, 1e-6);
    // Outward: away from the centre, and the corners' order agrees with it.
    EXPECT_GT(normal.dot(a - centre), 0) << t;
    EXPECT_GT(normal.dot((b - a).cross(c - a)), 0) << t;
  }
  TempFolder folder;
  writeFile(folder.file("m.stl"), bytes);
  open3d::geometry::TriangleMesh read;
  ASSERT_TRUE(open3d::io::ReadTriangleMesh(folder.file("m.stl"), read));
  EXPECT_EQ(read.triangles_.size(), 4u);
}

// A sliver that turns one way in double precision and the other way in the
// file's single precision (exact orientations: -0.0008 with its doubles,
// +0.0020 with its floats). Readers see only the floats, so its normal must
// follow them: +z. A normal taken from the doubles points to -z.
TEST(ModelFiles, StlNormalOfASliverFollowsTheCornersAsWritten) {
  open3d::geometry::TriangleMesh mesh;
  mesh.vertices_ = {{100.9, 100, 0}, {300.6, 300.33, 0}, {280.63, 280.296996, 0}};
  mesh.triangles_ = {{0, 1, 2}};
  // The premise: in doubles the sliver must turn towards -z. With vertices that turn the same way
  // in both precisions, the test could not tell which of them the normal came from.
  ASSERT_LT(
      (mesh.vertices_[1] - mesh.vertices_[0]).cross(mesh.vertices_[2] - mesh.vertices_[0]).z(), 0);
  const std::string bytes = meshStlBytes(mesh);
  ASSERT_EQ(bytes.size(), 80u + 4 + 50);
  float values[12];
  std::memcpy(values, bytes.data() + 84, sizeof values);
  const Eigen::Vector3d normal(values[0], values[1], values[2]);
  const Eigen::Vector3d a(values[3], values[4], values[5]), b(values[6], values[7], values[8]),
      c(values[9], values[10], values[11]);
  // The floats are widened to doubles before the cross product, so this is the turn of the corners
  // as stored, without further single-precision rounding.
  EXPECT_GT((b - a).cross(c - a).z(), 0);
  // Exact equality can be asked because all corners have z = 0: the cross product has only a z
  // part, which normalises to 1. A zero normal for the thin triangle would fail.
  EXPECT_EQ(normal, Eigen::Vector3d(0, 0, 1));
}

TEST(ModelFiles, PosesHaveTheNameThenFourRowsOfNineDigits) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  // An entry off the diagonal shows whether rows are written as rows; a transposed matrix would
  // put it in the second line.
  m(0, 1) = 1.0 / 3;
  m(1, 3) = -123.456789012;
  // Nine digits are significant digits, not decimals: 1e-12 must stay in exponent form, where nine
  // decimals would give 0.
  m(2, 3) = 1e-12;
  EXPECT_EQ(posesFileText({{"view_01", Eigen::Matrix4d::Identity()}, {"scans/b c.ply", m}}),
            "view_01\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"
            "scans/b c.ply\n1 0.333333333 0 0\n0 1 0 -123.456789\n0 0 1 1e-12\n0 0 0 1\n");
}

TEST(WriteAllOrNothing, WritesEveryFileIntoAFolderItMakes) {
  TempFolder folder;
  const std::string out = folder.file("out/model");
  // Neither out nor out/model is made beforehand, so both levels have to be created. An empty
  // result means success.
  ASSERT_EQ(writeAllOrNothing(out, {{out + "/a.txt", "a"}, {out + "/b.txt", "bb"}}), "");
  EXPECT_EQ(readFolder(out), (std::map<std::string, std::string>{{"a.txt", "a"}, {"b.txt", "bb"}}));
}

TEST(WriteAllOrNothing, OneFileThatCannotBeWrittenLeavesEveryFileAsItWas) {
  TempFolder folder;
  const std::string out = folder.file("model");
  makeFolders(out + "/b.txt");  // a folder where a file goes
  writeFile(out + "/a.txt", "old a");
  // The blocked file stands between two writable ones, so this catches both an a.txt replaced
  // before the failure and a c.txt written after it.
  const std::string problem = writeAllOrNothing(
      out, {{out + "/a.txt", "new a"}, {out + "/b.txt", "b"}, {out + "/c.txt", "c"}});
  EXPECT_EQ(problem, out + "/b.txt: a folder stands in its place");
  EXPECT_EQ(readFile(out + "/a.txt"), "old a");
  EXPECT_EQ(listFolder(out), (std::vector<std::string>{"a.txt", "b.txt"}));  // nothing staged left
}

TEST(WriteAllOrNothing, AFileStandingInTheFoldersPlaceIsNamed) {
  TempFolder folder;
  writeFile(folder.file("model"), "a file");
  // Only a non-empty problem is required here, not its wording; the next check is that the file in
  // the way keeps its content.
  EXPECT_NE(writeAllOrNothing(folder.file("model"), {{folder.file("model/a.txt"), "a"}}), "");
  EXPECT_EQ(readFile(folder.file("model")), "a file");
}

}  // namespace
}  // namespace slscan
