#include "simulation/view_set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <opencv2/calib3d.hpp>
#include <sstream>

#include "patterns/gray_codes.h"
#include "simulation/ground_truth.h"
#include "simulation/work_folder.h"
#include "tests/support/test_support.h"

namespace slscan {

namespace {

// The pose file, read by the test itself: name, then four rows.
std::map<std::string, cv::Matx44d> readPoses(const std::string& path) {
  std::ifstream file(path);
  std::map<std::string, cv::Matx44d> poses;
  std::string name;
  while (file >> name) {
    cv::Matx44d m;
    for (double& value : m.val) file >> value;
    poses[name] = m;
  }
  return poses;
}

cv::Vec3d vectorFigure(const std::string& text, const std::string& name) {
  std::istringstream line(after(text, name + ": "));
  cv::Vec3d v(NAN, NAN, NAN);
  line >> v[0] >> v[1] >> v[2];
  return v;
}

cv::Vec3d apply(const cv::Matx44d& m, const cv::Vec3d& p) {
  const cv::Vec4d q = m * cv::Vec4d(p[0], p[1], p[2], 1);
  return {q[0], q[1], q[2]};
}

// Two sets rendered once: three views on the turntable at the size the brief
// tests render (320 x 240), three placed by hand at 160 x 120.
class ViewSetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempFolder();
    VirtualRig rig = makeRig("oblique", {320, 240}, {256, 192});
    giveOwnLenses(&rig);
    slscan::ViewSetOptions turntable;
    turntable.views = 3;
    ASSERT_EQ(slscan::writeViewSet(folder->file("turned"), rig, turntable), "");
    slscan::ViewSetOptions byHand;
    byHand.views = 3;
    byHand.stepDeg = 45;
    byHand.wobbleDeg = 10;
    byHand.seed = 4;
    VirtualRig small = makeRig("oblique", {160, 120}, {128, 96});
    giveOwnLenses(&small);
    ASSERT_EQ(slscan::writeViewSet(folder->file("hand"), small, byHand), "");
  }
  static void TearDownTestSuite() { delete folder; }

  static TempFolder* folder;
};
TempFolder* ViewSetTest::folder = nullptr;

void expectWorkFoldersWithTheObjectAloneInView(const std::string& set, int views,
                                               cv::Size projector) {
  const int photos = GrayCodes(projector.width, projector.height).getNumOfImgs();
  for (int view = 1; view <= views; ++view) {
    const std::string dir = set + "/" + slscan::viewFolderName(view) + "/";
    for (const char* file : {"zebConfig.xml", "reconstruction/input/cam_matrix.txt",
                             "reconstruction/input/proj_distortion.txt", "scan/cal.png",
                             "truth/rig.yml", "truth/lit.png"}) {
      EXPECT_TRUE(fileExists(dir + file)) << dir << file;
    }
    EXPECT_EQ(listFolder(dir + "reconstruction/dataSet").size(), static_cast<std::size_t>(photos));
    GroundTruth truth;
    ASSERT_EQ(readGroundTruth(dir + "truth/ground_truth.bin", &truth), "");
    // Nothing but the object, and never at the image's edge: no crop needed.
    std::size_t onObject = 0, onEdge = 0;
    for (int y = 0; y < truth.height; ++y) {
      for (int x = 0; x < truth.width; ++x) {
        const int surface = truth.surfaces[y * truth.width + x];
        ASSERT_TRUE(surface == 0 || surface == static_cast<int>(Surface::solid)) << surface;
        onObject += surface ? 1 : 0;
        const bool edge = x == 0 || y == 0 || x == truth.width - 1 || y == truth.height - 1;
        onEdge += edge && surface ? 1 : 0;
      }
    }
    EXPECT_EQ(onEdge, 0u) << dir;
    EXPECT_GT(onObject, truth.points.size() / 20) << dir;
    EXPECT_GT(truth.numOfLitPixels(), onObject / 2) << dir;
  }
}

TEST_F(ViewSetTest, EachViewIsAWorkFolderWithTheObjectAloneInView) {
  expectWorkFoldersWithTheObjectAloneInView(folder->file("turned"), 3, {256, 192});
  expectWorkFoldersWithTheObjectAloneInView(folder->file("hand"), 3, {128, 96});
}

// On the turntable, view k is the first turned by k * 30 degrees about the
// turntable's axis: its pose turns back by as much about that axis, and keeps
// the axis in place.
TEST_F(ViewSetTest, PosesAreTheTurntablesTurns) {
  const std::map<std::string, cv::Matx44d> poses =
      readPoses(folder->file("turned/truth/poses.txt"));
  ASSERT_EQ(poses.size(), 3u);
  const std::string object = readFile(folder->file("turned/truth/object.txt"));
  const cv::Vec3d axis = vectorFigure(object, "turntable_axis");
  const cv::Vec3d centre = vectorFigure(object, "turntable_centre_mm");
  EXPECT_NEAR(cv::norm(axis), 1, 1e-8);
  EXPECT_EQ(poses.at("view_01"), cv::Matx44d::eye());
  for (int k = 1; k < 3; ++k) {
    const cv::Matx44d& pose = poses.at(slscan::viewFolderName(k + 1));
    cv::Vec3d turn;
    cv::Rodrigues(cv::Matx33d(pose.get_minor<3, 3>(0, 0)), turn);
    EXPECT_LT(cv::norm(turn - axis * (-k * 30 * CV_PI / 180)), 1e-8) << k;
    EXPECT_LT(cv::norm(apply(pose, centre) - centre), 1e-5) << k;
    EXPECT_LT(cv::norm(apply(pose, centre + 100 * axis) - (centre + 100 * axis)), 1e-5) << k;
  }
}

// The ground truth of each view, taken by its true pose into the first view,
// lies on the object's surface there (the first view's rig file): to the float
// rounding of the points, 600 mm * 2^-24 = 4e-5 mm per coordinate.
void expectPointsMapOntoTheFirstView(const std::string& set, int views) {
  const std::map<std::string, cv::Matx44d> poses = readPoses(set + "/truth/poses.txt");
  VirtualRig first;
  ASSERT_EQ(readRig(set + "/view_01/truth/rig.yml", &first), "");
  for (int view = 1; view <= views; ++view) {
    const std::string name = slscan::viewFolderName(view);
    GroundTruth truth;
    ASSERT_EQ(readGroundTruth(set + "/" + name + "/truth/ground_truth.bin", &truth), "");
    std::size_t checked = 0;
    double worst = 0;
    for (const cv::Vec3f& point : truth.points) {
      if (std::isnan(point[0])) continue;
      worst = std::max(worst, first.scene.distanceToSurface(apply(poses.at(name), point)));
      ++checked;
    }
    EXPECT_GT(checked, 1000u) << name;
    EXPECT_LT(worst, 1e-4) << name;
  }
}

TEST_F(ViewSetTest, PointsOfEveryViewMapOntoTheObjectByTheTruePose) {
  expectPointsMapOntoTheFirstView(folder->file("turned"), 3);
  expectPointsMapOntoTheFirstView(folder->file("hand"), 3);
}

// By hand each view tilts by up to 10 degrees, so two views' up directions
// part by up to 20; and they do tilt.
TEST_F(ViewSetTest, HandPlacedViewsTilt) {
  const std::map<std::string, cv::Matx44d> poses = readPoses(folder->file("hand/truth/poses.txt"));
  const std::string object = readFile(folder->file("hand/truth/object.txt"));
  const cv::Vec3d up = vectorFigure(object, "turntable_axis");
  double largestTilt = 0;
  for (int view = 2; view <= 3; ++view) {
    const cv::Matx33d r = poses.at(slscan::viewFolderName(view)).get_minor<3, 3>(0, 0);
    const double tilt = std::acos(std::clamp((r * up).dot(up), -1.0, 1.0)) * 180 / CV_PI;
    EXPECT_LE(tilt, 20 + 1e-9);
    largestTilt = std::max(largestTilt, tilt);
  }
  EXPECT_GT(largestTilt, 0.5);
  EXPECT_THAT(object, ::testing::HasSubstr("wobble_deg: 10\n"));
}

TEST(ObjectPlacements, ComeFromTheSeedAlone) {
  slscan::ViewSetOptions options;
  options.views = 5;
  options.wobbleDeg = 8;
  const UnionSolid object = slscan::viewObject("tower");
  const auto a = slscan::objectPlacements(options, object);
  const auto b = slscan::objectPlacements(options, object);
  options.seed = 2;
  const auto c = slscan::objectPlacements(options, object);
  ASSERT_EQ(a.size(), 5u);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(a[k].matrix, b[k].matrix);
    EXPECT_GT(cv::norm(a[k].matrix - c[k].matrix), 1e-3);
  }
}

}  // namespace

}  // namespace slscan
