/*
 * Checks the binary PLY export by reading its bytes back with a separate parser. cloudOf fills a
 * PlyCloud, fileBytes or writeFile yields the file, and readBinaryPly turns it into vertices to
 * compare with the input. On the way coordinates narrow from double to float, and colours become
 * whole numbers from 0 to 255. The last test makes writes fail and checks the reason given and
 * what remains in the folder.
 */
#include "output/ply_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "tests/support/test_support.h"

namespace slscan {

using ::testing::HasSubstr;

namespace {

// Input as the writer receives it: colours are doubles, so they can be fractional, out of range or
// NaN.
struct Vertex {
  double x, y, z;
  double red, green, blue;
};

// Coordinates stay float so that they can be compared exactly with what the file stores.
struct ReadVertex {
  float x, y, z;
  int red, green, blue;
};

// A reader that knows only the PLY format, not the writer: checks the header
// line by line and reads exactly the announced number of records.
std::vector<ReadVertex> readBinaryPly(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "ply");
  std::getline(in, line);
  EXPECT_EQ(line, "format binary_little_endian 1.0");
  // The loop ends with the first line that is not a comment already in line, and that line is
  // parsed next as the element line.
  while (std::getline(in, line) && line.rfind("comment ", 0) == 0) {
  }
  std::istringstream element(line);
  std::string word, name;
  // Stays -1 if the line ends before the number, which the checks below then report.
  long long count = -1;
  element >> word >> name >> count;
  EXPECT_EQ(word, "element");
  EXPECT_EQ(name, "vertex");
  EXPECT_GE(count, 0);
  // This order also fixes the record layout used below: floats at bytes 0, 4 and 8, colours at
  // bytes 12, 13 and 14, 15 bytes in all.
  const char* properties[] = {"property float x",   "property float y",     "property float z",
                              "property uchar red", "property uchar green", "property uchar blue",
                              "end_header"};
  for (const char* expected : properties) {
    std::getline(in, line);
    EXPECT_EQ(line, expected);
  }
  const std::size_t dataStart = static_cast<std::size_t>(in.tellg());
  std::vector<ReadVertex> vertices;
  // Records have no padding, so two vertices take exactly 30 bytes. The size is checked before the
  // loop because the loop indexes the raw bytes without further bounds checks.
  if (count < 0 || bytes.size() - dataStart != static_cast<std::size_t>(count) * 15) {
    ADD_FAILURE() << "data of " << bytes.size() - dataStart << " bytes for " << count
                  << " vertices";
    return vertices;
  }
  for (long long i = 0; i < count; ++i) {
    // Plain char may be signed, and a byte of 128 or more would then spread its sign over the
    // higher bits in the shifts.
    const unsigned char* record =
        reinterpret_cast<const unsigned char*>(bytes.data()) + dataStart + i * 15;
    float xyz[3];
    for (int k = 0; k < 3; ++k) {
      // Assemble the little-endian bytes by hand instead of trusting memory order.
      const std::uint32_t bits = record[4 * k] | record[4 * k + 1] << 8 | record[4 * k + 2] << 16 |
                                 static_cast<std::uint32_t>(record[4 * k + 3]) << 24;
      std::memcpy(&xyz[k], &bits, 4);
    }
    vertices.push_back({xyz[0], xyz[1], xyz[2], record[12], record[13], record[14]});
  }
  return vertices;
}

PlyCloud cloudOf(const std::vector<Vertex>& vertices, std::size_t expected) {
  // The expected count is only a size hint: the tests pass values below, equal to and above the
  // real number of vertices.
  PlyCloud cloud(expected);
  for (const Vertex& v : vertices) cloud.addVertex(v.x, v.y, v.z, v.red, v.green, v.blue);
  return cloud;
}

}  // namespace

TEST(PlyCloud, ReadsBackEveryValueInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Among the colours, -3 and NaN must come back as 0, 300 as 255, 254.4 as 254, 0.49 as 0 and 0.5
  // as 1.
  const std::vector<Vertex> vertices = {
      {1.5, -2, 300.25, 30, 20, 10},
      {0.1, -1234.56789, 1e-7, 0, 255, 127.5},  // 127.5 rounds up
      {612.3456789, 887.1, -0.0, -3, 300, 254.4},
      {1e30, -1e-30, 123456789.123, nan, 0.49, 0.5},
  };
  const std::vector<ReadVertex> expected = {
      {1.5f, -2.0f, 300.25f, 30, 20, 10},
      {0.1f, -1234.56789f, 1e-7f, 0, 255, 128},
      {612.3456789f, 887.1f, -0.0f, 0, 255, 254},
      {1e30f, -1e-30f, 123456789.123f, 0, 0, 1},
  };
  // Too small, exact and too large buffer sizes all give the same file.
  for (std::size_t reserved : {0, 4, 1000}) {
    SCOPED_TRACE(reserved);
    PlyCloud cloud = cloudOf(vertices, reserved);
    EXPECT_EQ(cloud.getNumOfVertices(), vertices.size());
    const std::vector<ReadVertex> read = readBinaryPly(cloud.fileBytes());
    ASSERT_EQ(read.size(), expected.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
      SCOPED_TRACE(i);
      // Exact equality is right here: both sides are the float nearest to the same value, so no
      // tolerance is needed.
      EXPECT_EQ(read[i].x, expected[i].x);
      EXPECT_EQ(read[i].y, expected[i].y);
      EXPECT_EQ(read[i].z, expected[i].z);
      EXPECT_EQ(read[i].red, expected[i].red);
      EXPECT_EQ(read[i].green, expected[i].green);
      EXPECT_EQ(read[i].blue, expected[i].blue);
    }
  }
}

TEST(PlyCloud, EmptyCloudIsHeaderOnly) {
  PlyCloud cloud;
  const std::string bytes = cloud.fileBytes();
  EXPECT_THAT(bytes, HasSubstr("element vertex 0\n"));
  // The 11 is the length of "end_header" plus its newline, so nothing may follow the header.
  EXPECT_EQ(bytes.size(), bytes.find("end_header\n") + 11);
  EXPECT_TRUE(readBinaryPly(bytes).empty());
}

// The text cloud prints six significant digits; the PLY must hold the same
// points in the same order, each coordinate within that rounding plus float's.
TEST(PlyCloud, MatchesTextCloudLineByLine) {
  // A fixed seed repeats the same points on each run.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> lateral(-400, 400), depth(500, 1500);
  std::uniform_int_distribution<int> channel(0, 255);
  std::vector<Vertex> vertices;
  std::ostringstream text;
  for (int i = 0; i < 500; ++i) {
    const Vertex v{lateral(random),         lateral(random),         depth(random),
                   double(channel(random)), double(channel(random)), double(channel(random))};
    vertices.push_back(v);
    // The default stream format writes whole doubles without a decimal point, so the colours can
    // be read back as int.
    text << v.x << " " << v.y << " " << v.z << " " << v.red << " " << v.green << " " << v.blue
         << "\n";
  }
  TempFolder folder;
  PlyCloud cloud = cloudOf(vertices, 0);
  ASSERT_EQ(cloud.writeFile(folder.file("cloud.ply")), "");
  const std::vector<ReadVertex> read = readBinaryPly(readFile(folder.file("cloud.ply")));
  ASSERT_EQ(read.size(), vertices.size());

  std::istringstream lines(text.str());
  std::string line;
  for (std::size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream fields(line);
    double x, y, z;
    int red, green, blue;
    ASSERT_TRUE(fields >> x >> y >> z >> red >> green >> blue);
    const float plyXyz[3] = {read[i].x, read[i].y, read[i].z};
    const double textXyz[3] = {x, y, z};
    for (int k = 0; k < 3; ++k) {
      // Six significant digits are off by at most 5e-6 of the value, and narrowing to float by
      // about 6e-8 of it. For a coordinate of 400 that allows about 0.002.
      const double tolerance = std::abs(textXyz[k]) * (5e-6 + 6e-8);
      EXPECT_NEAR(plyXyz[k], textXyz[k], tolerance);
    }
    EXPECT_EQ(read[i].red, red);
    EXPECT_EQ(read[i].green, green);
    EXPECT_EQ(read[i].blue, blue);
  }
  // The text must be used up as well, so neither side has extra points.
  EXPECT_FALSE(std::getline(lines, line));
}

TEST(PlyCloud, FailedWriteSaysWhyAndKeepsEarlierFile) {
  TempFolder folder;
  PlyCloud cloud = cloudOf({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}, 2);

  // The missing folder is reported and, as the next check shows, not created.
  EXPECT_NE(cloud.writeFile(folder.file("missing/cloud.ply")).find("does not exist"),
            std::string::npos);
  EXPECT_FALSE(fileExists(folder.file("missing")));

  // A folder with the target's own name is a second kind of failure, with its own message.
  makeFolders(folder.file("taken.ply"));
  EXPECT_EQ(cloud.writeFile(folder.file("taken.ply")), "a folder stands in its place");

  // This text only has to be recognisable afterwards; it is compared as bytes and not parsed.
  const std::string earlier = "ply\nformat binary_little_endian 1.0\nelement vertex 0\n";
  writeFile(folder.file("cloud.ply"), earlier);
  {
    // The header alone is longer than 16 bytes, so the write fails partway. The braces end the
    // limit's lifetime before the folder is examined.
    ScopedFileSizeLimit diskFull(16);
    EXPECT_EQ(cloud.writeFile(folder.file("cloud.ply")), "File too large");
  }
  EXPECT_EQ(readFile(folder.file("cloud.ply")), earlier);
  // Only the earlier file and the folder: no partial file left behind.
  EXPECT_EQ(listFolder(folder.path()), (std::vector<std::string>{"cloud.ply", "taken.ply"}));
}

}  // namespace slscan
