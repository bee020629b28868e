// Reading views: a scan work folder, a PLY point cloud or mesh of any
// scanner, and every file that cannot be used, each refused with its reason.

#include "model/view_cloud.h"

#include <gtest/gtest.h>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/io/PointCloudIO.h>
#include <open3d/io/TriangleMeshIO.h>

#include "tests/support/test_support.h"

namespace slscan {
namespace {

// Each test builds its input in a TempFolder of its own, passes the path to readViewCloud and
// checks the returned string first: empty means success, otherwise it starts with the reason. Only
// then does it look into the ViewCloud that the call filled. The cloud made here has a different
// pure colour at each point, so a colour that moved to another point or channel would show.
open3d::geometry::PointCloud threePoints() {
  open3d::geometry::PointCloud cloud;
  cloud.points_ = {{0, 0, 500}, {1, 0, 500}, {0, 1, 501}};
  cloud.colors_ = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  return cloud;
}

// The header of a PLY file up to the vertex element's x, y and z as floats.
std::string xyzHeader(const std::string& format, const std::string& vertices) {
  return "ply\nformat " + format + " 1.0\nelement vertex " + vertices +
         "\nproperty float x\nproperty float y\nproperty float z\n";
}

TEST(ReadViewCloud, ScanWorkFolderGivesItsCloudWithColours) {
  TempFolder folder;
  // The folders have to exist first, because Open3D's writer opens the file but does not create
  // its directories.
  makeFolders(folder.file("scan/reconstruction/output"));
  ASSERT_TRUE(
      open3d::io::WritePointCloud(folder.file("scan/") + kViewCloudInFolder, threePoints()));
  ViewCloud view;
  ASSERT_EQ(readViewCloud(folder.file("scan"), view), "");
  EXPECT_EQ(view.name, folder.file("scan"));
  EXPECT_EQ(view.pointsRead, 3u);
  // This must stop the test on failure, since the next line indexes into the colours.
  ASSERT_TRUE(view.cloud.HasColors());
  EXPECT_NEAR(view.cloud.colors_[1].y(), 1, 1e-9);
  EXPECT_FALSE(view.normalsFromFile);
}

TEST(ReadViewCloud, MeshGivesItsVerticesWithNormalsFromItsFaces) {
  TempFolder folder;
  // A square facing -z (towards a camera at the origin): counter-clockwise seen from it.
  open3d::geometry::TriangleMesh mesh;
  mesh.vertices_ = {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};
  // Both triangles wind the same way: for the first, the edges (0, 1, 0) and (1, 1, 0) have the
  // cross product (0, 0, -1), which is the normal expected below.
  mesh.triangles_ = {{0, 1, 2}, {0, 2, 3}};
  // The mesh is written without normals, so those read back can only come from the faces. The
  // capital extension also checks that .PLY is accepted like .ply.
  ASSERT_TRUE(open3d::io::WriteTriangleMesh(folder.file("square.PLY"), mesh));
  ViewCloud view;
  ASSERT_EQ(readViewCloud(folder.file("square.PLY"), view), "");
  ASSERT_EQ(view.cloud.points_.size(), 4u);
  ASSERT_TRUE(view.normalsFromFile);
  for (const Eigen::Vector3d& n : view.cloud.normals_) EXPECT_NEAR(n.z(), -1, 1e-9);
}

TEST(ReadViewCloud, NonFinitePointsAreDropped) {
  TempFolder folder;
  open3d::geometry::PointCloud cloud = threePoints();
  // One bad coordinate costs the whole point, and pointsRead counts what is left: 2 of 3.
  cloud.points_[1].x() = std::numeric_limits<double>::quiet_NaN();
  ASSERT_TRUE(open3d::io::WritePointCloud(folder.file("nan.ply"), cloud));
  ViewCloud view;
  ASSERT_EQ(readViewCloud(folder.file("nan.ply"), view), "");
  EXPECT_EQ(view.pointsRead, 2u);
}

// The model leaves a point of zero normal out as one seen at a grazing
// angle; a normal not finite would pass that test and reach the mesh.
TEST(ReadViewCloud, NormalsAreUnitOrZeroWhereThereIsNone) {
  TempFolder folder;
  // The square facing -z, and a face on a vertex at NaN: that one's normal is
  // undefined and must not spoil those of vertices 0 and 3.
  writeFile(folder.file("mesh.ply"),
            xyzHeader("ascii", "5") +
                "element face 3\nproperty list uchar int vertex_indices\nend_header\n"
                "0 0 1\n0 1 1\n1 1 1\n1 0 1\nnan 0 1\n3 0 1 2\n3 0 2 3\n3 0 3 4\n");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float cloud[2][6] = {{0, 0, 1, 0, 0, -4}, {1, 0, 1, nan, 0, 1}};
  writeFile(folder.file("cloud.ply"),
            xyzHeader("binary_little_endian", "2") +
                "property float nx\nproperty float ny\nproperty float nz\nend_header\n" +
                std::string(reinterpret_cast<const char*>(cloud), sizeof cloud));
  ViewCloud mesh;
  ASSERT_EQ(readViewCloud(folder.file("mesh.ply"), mesh), "");
  ASSERT_EQ(mesh.cloud.normals_.size(), 4u);
  for (const Eigen::Vector3d& n : mesh.cloud.normals_) EXPECT_NEAR(n.z(), -1, 1e-9);
  ViewCloud points;
  ASSERT_EQ(readViewCloud(folder.file("cloud.ply"), points), "");
  ASSERT_EQ(points.cloud.normals_.size(), 2u);
  EXPECT_EQ(points.cloud.normals_[0], Eigen::Vector3d(0, 0, -1));
  EXPECT_EQ(points.cloud.normals_[1], Eigen::Vector3d::Zero());
}

// Open3D divides every colour by 255, whatever its type; PLY files of
// floating-point colours hold 0-1, of 16 bits 0-65535.
TEST(ReadViewCloud, ColoursAreZeroToOneWhateverTheirType) {
  TempFolder folder;
  const struct {
    std::string type;
    std::string values;  // red green blue of the one point
    Eigen::Vector3d colour;
  } cases[] = {
      {"uchar", "255 51 0", {1, 0.2, 0}},
      {"ushort", "65535 13107 0", {1, 0.2, 0}},
      {"float", "1 0.2 0", {1, 0.2, 0}},
      {"double", "nan 1e30 -1", {0, 1, 0}},
  };
  for (const auto& c : cases) {
    writeFile(folder.file("colour.ply"),
              xyzHeader("ascii", "1") + "property " + c.type + " red\nproperty " + c.type +
                  " green\nproperty " + c.type + " blue\nend_header\n1 2 3 " + c.values + "\n");
    ViewCloud view;
    ASSERT_EQ(readViewCloud(folder.file("colour.ply"), view), "") << c.type;
    ASSERT_EQ(view.cloud.colors_.size(), 1u);
    EXPECT_LT((view.cloud.colors_[0] - c.colour).norm(), 1e-6)
        << c.type << ": " << view.cloud.colors_[0].transpose();
  }
}

TEST(ReadViewCloud, UnusableViewsAreRefusedWithTheirReason) {
  TempFolder folder;
  makeFolders(folder.file("unreconstructed"));
  writeFile(folder.file("text.ply"), "x y z\n1 2 3\n");
  writeFile(folder.file("cloud.xyz"), "1 2 3\n");
  writeFile(folder.file("no_end.ply"),
            "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n");
  writeFile(folder.file("empty.ply"),
            "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nproperty float y\n"
            "property float z\nend_header\n");
  // Two points with one coordinate each: no cloud, though every line parses.
  writeFile(folder.file("flat.ply"),
            "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nend_header\n1\n2\n");
  // The header promises 1000 binary vertices, the body holds one.
  writeFile(folder.file("cut.ply"),
            "ply\nformat binary_little_endian 1.0\nelement vertex 1000\nproperty float x\n"
            "property float y\nproperty float z\nend_header\n" +
                std::string(12, '\0'));
  // Files that would make Open3D's reader, or the normals taken from the
  // faces, read or write outside their arrays, or leave coordinates unset.
  const std::string square = xyzHeader("ascii", "4") +
                             "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
                             "0 0 1\n0 1 1\n1 1 1\n1 0 1\n";
  writeFile(folder.file("negative_index.ply"), square + "3 0 1 2\n3 0 2 -1\n");
  writeFile(folder.file("two_corners.ply"), square + "3 0 1 2\n2 0 1\n");
  writeFile(folder.file("faces_cut.ply"), square + "3 0 1 2\n");
  std::string manyCorners = "3 0 1 2\n1001";
  for (int k = 0; k < 1001; ++k) manyCorners += " " + std::to_string(k % 4);
  writeFile(folder.file("many_corners.ply"),
            std::string(square).replace(square.find("uchar"), 5, "short") + manyCorners + "\n");
  std::string binarySquare =
      xyzHeader("binary_little_endian", "4") +
      "element face 1\nproperty list uchar int vertex_indices\nend_header\n" +
      std::string(48, '\0') + '\3';
  for (const int index : {0, 1, 4})
    binarySquare += std::string(reinterpret_cast<const char*>(&index), 4);
  writeFile(folder.file("index_past_last.ply"), binarySquare);
  writeFile(folder.file("x_twice.ply"),
            "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float x\n"
            "property float y\nend_header\n1 2 3\n");
  writeFile(
      folder.file("nx_ny.ply"),
      xyzHeader("ascii", "1") + "property float nx\nproperty float ny\nend_header\n1 2 3 0 1\n");
  // A count whose records' bytes are past a long long.
  writeFile(folder.file("huge_count.ply"),
            xyzHeader("binary_little_endian", "9223372036854775807") + "end_header\n" +
                std::string(12, '\0'));
  writeFile(folder.file("text_cut.ply"), xyzHeader("ascii", "1000000000") + "end_header\n1 2 3\n");
  // Open3D would take the space for the body's first byte.
  writeFile(folder.file("space.ply"),
            xyzHeader("binary_little_endian", "1") + "end_header \n" + std::string(12, '\0'));
  const struct {
    std::string argument;
    std::string reason;  // the start of the problem
  } cases[] = {
      {folder.file("missing"), "does not exist"},
      {folder.file("unreconstructed"),
       "is a folder without reconstruction/output/3DPointCloud.ply: reconstruct the scan first"},
      {folder.file("cloud.xyz"), "is neither a scan work folder nor a .ply file"},
      {folder.file("text.ply"), "is not a PLY file"},
      {folder.file("no_end.ply"), "has a broken PLY header"},
      {folder.file("empty.ply"), "holds no points"},
      {folder.file("flat.ply"), "has no x, y and z for its points"},
      {folder.file("cut.ply"), "is cut short: its header announces more points than it holds"},
      {folder.file("negative_index.ply"),
       "has a face naming a point it does not hold: face 1 names point -1, the points are 0 to 3"},
      {folder.file("index_past_last.ply"),
       "has a face naming a point it does not hold: face 0 names point 4, the points are 0 to 3"},
      {folder.file("two_corners.ply"), "has a face of fewer than 3 vertices: face 1 has 2"},
      {folder.file("faces_cut.ply"), "is cut short: its header announces more faces than it holds"},
      {folder.file("many_corners.ply"), "has a face of more than 1000 vertices: face 1 has 1001"},
      {folder.file("x_twice.ply"), "has a broken PLY header: line 5 repeats a property's name"},
      {folder.file("nx_ny.ply"), "has a broken PLY header: its points have some of nx, ny and nz"},
      {folder.file("huge_count.ply"),
       "is cut short: its header announces more points than it holds"},
      {folder.file("text_cut.ply"), "is cut short: its header announces more points than it holds"},
      {folder.file("space.ply"),
       "has a broken PLY header: line 7 holds more than end_header before a binary body"},
  };
  for (const auto& c : cases) {
    ViewCloud view;
    const std::string problem = readViewCloud(c.argument, view);
    EXPECT_EQ(problem.rfind(c.reason, 0), 0u) << c.argument << ": " << problem;
    if (c.argument.size() > 4 && c.argument.compare(c.argument.size() - 4, 4, ".ply") == 0) {
      EXPECT_NE(problem.find("(" + c.argument + ")"), std::string::npos) << problem;
    }
    EXPECT_TRUE(view.cloud.points_.empty()) << c.argument;
  }
}

}  // namespace
}  // namespace slscan
