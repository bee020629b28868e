// The picture of a mesh: each panel shows the mesh from its direction, shaded
// by a light from the upper left, on the background elsewhere.

#include "model/mesh_picture.h"

#include <gtest/gtest.h>

namespace slscan {
namespace {

cv::Vec3b backgroundOf(const cv::Mat& picture) { return picture.at<cv::Vec3b>(0, 0); }

// Columns of a panel's middle row that are not background.
int widthInPanel(const cv::Mat& picture, int panel, int size) {
  int width = 0;
  for (int x = 0; x < size; ++x) {
    width += picture.at<cv::Vec3b>(size / 2, panel * size + x) != backgroundOf(picture);
  }
  return width;
}

TEST(MeshPicture, ShowsALitSphereInEachPanel) {
  auto sphere = open3d::geometry::TriangleMesh::CreateSphere(30, 40);
  sphere->ComputeVertexNormals();
  sphere->PaintUniformColor(Eigen::Vector3d(1, 0, 0));
  const int size = 200;
  const cv::Mat picture = renderMeshPicture(*sphere, size);
  ASSERT_EQ(picture.size(), cv::Size(3 * size, size));
  for (int panel = 0; panel < 3; ++panel) {
    const cv::Vec3b centre = picture.at<cv::Vec3b>(size / 2, panel * size + size / 2);
    EXPECT_GT(centre[2], 100) << panel;  // red (BGR)
    EXPECT_LT(centre[1], 10) << panel;
    const cv::Vec3b upperLeft = picture.at<cv::Vec3b>(size / 3, panel * size + size / 3);
    const cv::Vec3b lowerRight = picture.at<cv::Vec3b>(2 * size / 3, panel * size + 2 * size / 3);
    EXPECT_GT(upperLeft[2], lowerRight[2] + 40) << panel;
    EXPECT_EQ(picture.at<cv::Vec3b>(2, panel * size + 2), backgroundOf(picture)) << panel;
  }
}

TEST(MeshPicture, PanelsLookAlongTheirOwnAxes) {
  // A box long along x and thin along z: wide from the front and from above,
  // narrow from the side.
  auto box = open3d::geometry::TriangleMesh::CreateBox(100, 30, 10);
  const int size = 300;
  const cv::Mat picture = renderMeshPicture(*box, size);
  const int front = widthInPanel(picture, 0, size), side = widthInPanel(picture, 1, size),
            above = widthInPanel(picture, 2, size);
  EXPECT_GT(front, 5 * side);
  EXPECT_NEAR(front, above, 2);
}

TEST(MeshPicture, MeshWithoutTrianglesGivesTheBackground) {
  const cv::Mat picture = renderMeshPicture(open3d::geometry::TriangleMesh(), 50);
  EXPECT_EQ(picture.size(), cv::Size(150, 50));
  const cv::Vec3b background = backgroundOf(picture);
  cv::Mat differs;
  cv::absdiff(picture, cv::Scalar(background[0], background[1], background[2]), differs);
  EXPECT_EQ(cv::countNonZero(differs.reshape(1)), 0);
}

}  // namespace
}  // namespace slscan
