/*
 * Exercises a grid of points kept in fixed-size chunks, and its export as text. setPoint fills a
 * cell, getPoint reads it back, and both report through their result whether everything asked for
 * was possible. formatXYZRGB lists the filled cells, and exportXYZRGB puts the same lines into a
 * file. The export path is relative, so those tests first change into a temporary folder.
 */
#include "output/point_cloud.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/capture.h"
#include "tests/support/test_support.h"

namespace slscan {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(PointCloud, ChunkBoundaries) {
  struct Case {
    int width;
    int height;
    int chunks;
  };
  // A chunk holds 1600 x 1200 = 1920000 cells. One cell more opens a second chunk, 3840000 cells
  // fill exactly two, and a zero side needs none.
  for (const Case& c : {Case{1600, 1200, 1}, Case{1920001, 1, 2}, Case{1600, 2400, 2},
                        Case{0, 5, 0}, Case{5, 0, 0}, Case{3, 4, 1}}) {
    const PointCloud cloud(c.width, c.height, false);
    EXPECT_EQ(cloud.numOfChunks, c.chunks) << c.width << " x " << c.height;
    EXPECT_EQ(cloud.points.size(), static_cast<std::size_t>(c.chunks));
    EXPECT_EQ(cloud.pointCounts.size(), static_cast<std::size_t>(c.chunks));
    EXPECT_TRUE(cloud.colors.empty());
  }
}

TEST(PointCloud, CellPastTheFirstChunkIsOffsetZeroOfChunkOne) {
  PointCloud cloud(1920001, 1, true);
  // With height 1 the flat index is 1920000, the first one past chunk 0.
  EXPECT_TRUE(cloud.setPoint(1920000, 0, {1, 2, 3}, {4, 5, 6}));
  EXPECT_EQ(cloud.pointCounts[1][0], 1);
  EXPECT_EQ(cloud.points[1][0].z, 3);
  // Color is initialised as blue, green, red, so the 6 is red.
  EXPECT_EQ(cloud.colors[1][0].red, 6);
  EXPECT_EQ(cloud.pointCounts[0][1919999], 0);
}

TEST(PointCloud, SetAndGetInsideAndOutsideTheGrid) {
  PointCloud cloud(4, 3, true);
  Point3D p{9, 9, 9};
  Color c{9, 9, 9};
  EXPECT_FALSE(cloud.getPoint(1, 1, &p, &c));  // never set
  // A failed read leaves the caller's values alone.
  EXPECT_EQ(p.x, 9);
  // Each coordinate needs its own check: with height 3, (0,3) would give flat index 3, which
  // belongs to the valid cell (1,0).
  for (const auto& [a, b] :
       {std::pair{4, 0}, std::pair{0, 3}, std::pair{-1, 0}, std::pair{0, -1}}) {
    EXPECT_FALSE(cloud.setPoint(a, b, {1, 1, 1}, {1, 1, 1}));
    EXPECT_FALSE(cloud.getPoint(a, b, &p, &c));
  }
  EXPECT_TRUE(cloud.setPoint(1, 2, {1, 2, 3}, {10, 20, 30}));
  EXPECT_TRUE(cloud.setPoint(1, 2, {4, 5, 6}, {40, 50, 60}));  // replaces, count stays 1
  // Cells are stored column by column, at y + x * height, which is 5 here.
  EXPECT_EQ(cloud.pointCounts[0][2 + 1 * 3], 1);
  EXPECT_TRUE(cloud.getPoint(1, 2, &p, &c));
  EXPECT_EQ(p.y, 5);
  EXPECT_EQ(c.blue, 40);
  // Null outputs are allowed and only ask whether the cell is filled.
  EXPECT_TRUE(cloud.getPoint(1, 2, nullptr, nullptr));
}

TEST(PointCloud, WithoutColoursThePointIsStoredAndExportedAlone) {
  PointCloud cloud(2, 2, false);
  // False means that the colour could not be kept; the point itself is stored, as the reads below
  // show.
  EXPECT_FALSE(cloud.setPoint(1, 0, {1.5, -2, 300.25}, {10, 20, 30}));
  Point3D p{};
  Color c{};
  EXPECT_FALSE(cloud.getPoint(1, 0, &p, &c));  // a colour was asked for
  // The point is delivered even though the call as a whole returned false.
  EXPECT_EQ(p.z, 300.25);
  EXPECT_TRUE(cloud.getPoint(1, 0, &p, nullptr));
  EXPECT_EQ(cloud.formatXYZRGB(), "1.5 -2 300.25\n");
}

TEST(PointCloud, ExportLineFormatAndCellOrder) {
  PointCloud cloud(3, 2, true);
  // The points are set out of order on purpose: with height 2 their flat indices are 4, 1 and 2,
  // and the export must follow the indices.
  cloud.setPoint(2, 0, {0.0123456789, 1e6, -1e-5}, {0, 128, 255});
  cloud.setPoint(0, 1, {1.5, -2, 300.25}, {10, 20, 30});
  cloud.setPoint(1, 0, {123456.7, -0.5, 1234567}, {1, 2, 3});
  // Cells (0,1), (1,0), (2,0) in this order; colours as red, green, blue.
  EXPECT_EQ(cloud.formatXYZRGB(),
            "1.5 -2 300.25 30 20 10\n"
            "123457 -0.5 1.23457e+06 3 2 1\n"
            "0.0123457 1e+06 -1e-05 255 128 0\n");
}

TEST(PointCloud, ExportWritesTheFile) {
  TempFolder folder;
  // Declared after the folder, so it is destroyed before the folder is.
  ScopedWorkingFolder in(folder.path());
  makeFolders("reconstruction/output");
  PointCloud cloud(2, 1, true);
  cloud.setPoint(0, 0, {1.5, -2, 300.25}, {10, 20, 30});
  CapturedOutput out;
  EXPECT_TRUE(cloud.exportXYZRGB());
  EXPECT_EQ(out.text(), "Export reconstruction/output/3DPointCloud.xyzrgb...done\n");
  EXPECT_EQ(readFile(kPointCloudPath), "1.5 -2 300.25 30 20 10\n");
}

TEST(PointCloud, EmptyCloudExportsAnEmptyFile) {
  TempFolder folder;
  ScopedWorkingFolder in(folder.path());
  makeFolders("reconstruction/output");
  // Older content must disappear even when there is nothing to write in its place.
  writeFile(kPointCloudPath, "old cloud\n");
  CapturedOutput out;
  EXPECT_TRUE(PointCloud(0, 0, true).exportXYZRGB());
  EXPECT_EQ(out.text(), "Export reconstruction/output/3DPointCloud.xyzrgb...done\n");
  EXPECT_TRUE(fileExists(kPointCloudPath));
  EXPECT_EQ(readFile(kPointCloudPath), "");
}

TEST(PointCloud, ExportWithoutOutputFolderSaysWhyAndFails) {
  TempFolder folder;
  ScopedWorkingFolder in(folder.path());
  // Only the parent exists, and the last check shows that the export does not create the output
  // folder.
  makeFolders("reconstruction");
  PointCloud cloud(1, 1, true);
  cloud.setPoint(0, 0, {1, 2, 3}, {1, 2, 3});
  CapturedOutput out;
  EXPECT_FALSE(cloud.exportXYZRGB());
  EXPECT_THAT(out.text(), Not(HasSubstr("done")));
  EXPECT_NE(out.text().find("The point cloud could not be written to "
                            "reconstruction/output/3DPointCloud.xyzrgb: the folder "
                            "reconstruction/output/ does not exist"),
            std::string::npos)
      << out.text();
  EXPECT_EQ(listFolder("reconstruction"), std::vector<std::string>{});
}

}  // namespace slscan
