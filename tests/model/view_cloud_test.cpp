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
  };
  for (const auto& c : cases) {
    // A fresh view for each case, so that points found in it can only come from that refused read.
    ViewCloud view;
    const std::string problem = readViewCloud(c.argument, view);
    // rfind with position 0 matches only at the very start, giving 0 there and npos otherwise, so
    // text after the reason may vary.
    EXPECT_EQ(problem.rfind(c.reason, 0), 0u) << c.argument << ": " << problem;
    EXPECT_TRUE(view.cloud.points_.empty()) << c.argument;
  }
}

}  // namespace
}  // namespace slscan
