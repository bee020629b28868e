/*
 * Exercises the settings' round trip through an XML configuration file: writing the default
 * document, turning a settings value into text, loading a file back, and the startup path that
 * joins creating and loading. The tests share testSettings, which the fixture resets before each
 * test, and run inside a temporary folder, so bare names such as zebConfig.xml resolve there. A
 * typical test writes a file, calls the loader and compares the fields. Loading tolerates missing
 * keys and odd values, while startup refuses a file that does not parse.
 */
#include "config/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/core/utils/logger.hpp>

#include "tests/support/test_settings.h"
#include "tests/support/test_support.h"

namespace slscan {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The configuration document with the default settings, as users find it.
const char* const kDefaultDocument =
    "<?xml version=\"1.0\"?>\n"
    "<opencv_storage>\n"
    "<Projector><Width>1024</Width>\n"
    "  <Height>768</Height></Projector>\n"
    "<Camera><ID>0</ID>\n"
    "  <Width>1600</Width>\n"
    "  <Height>1200</Height></Camera>\n"
    "<ProjectorWindow><Position><x>1324</x>\n"
    "    <y>-20</y></Position></ProjectorWindow>\n"
    "<Reconstruction><blackThreshold>40</blackThreshold>\n"
    "  <whiteThreshold>5</whiteThreshold></Reconstruction>\n"
    "</opencv_storage>\n";

// Adds the XML declaration and the root element, so a case spells out just the maps it is about.
// The body goes in unescaped and has to be well-formed markup itself.
std::string document(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<opencv_storage>\n" + body + "</opencv_storage>\n";
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps OpenCV's own messages about bad files out of the test output.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // testSettings outlives a single test, so values loaded by one would otherwise leak into the
    // next.
    testSettings = Settings{};
  }
  // The order of these two members matters: inFolder takes folder.path() in its initializer, so
  // folder must be constructed first. Destruction runs in reverse, so inFolder goes before the
  // folder it refers to.
  TempFolder folder;
  ScopedWorkingFolder inFolder{folder.path()};
};

}  // namespace

TEST_F(SettingsTest, CreateConfigFileWritesDefaultDocumentAndResetsSettings) {
  // 7 is not the default, so the 1024 expected below can only come from createConfigFile resetting
  // its argument.
  testSettings.projWidth = 7;
  EXPECT_EQ(createConfigFile("zebConfigDefault.xml", testSettings), "");
  EXPECT_EQ(readFile("zebConfigDefault.xml"), kDefaultDocument);
  EXPECT_EQ(testSettings.projWidth, 1024);
  EXPECT_EQ(testSettings.projWinY, -20);
}

TEST_F(SettingsTest, ConfigDocumentOfAValueLeavesTheSettingsAlone) {
  EXPECT_EQ(configDocument(defaultSettings()), kDefaultDocument);
  testSettings.projWidth = 7;
  // Nine different values in the order of the fields, so that two swapped fields would show in the
  // comparison below.
  Settings values{1280, 800, 2, 640, 480, 1920, 5, 33, 12};
  writeFile("zebConfig.xml", configDocument(values));
  EXPECT_EQ(testSettings.projWidth, 7) << "making the document changes nothing";
  ASSERT_TRUE(loadConfigFile(testSettings));
  const int read[] = {
      testSettings.projWidth, testSettings.projHeight,     testSettings.camId,
      testSettings.camWidth,  testSettings.camHeight,      testSettings.projWinX,
      testSettings.projWinY,  testSettings.blackThreshold, testSettings.whiteThreshold};
  EXPECT_THAT(read, ElementsAre(1280, 800, 2, 640, 480, 1920, 5, 33, 12));
}

// The failure comes back as text, and the reset does not depend on the write succeeding. A folder
// of the same name makes the write fail whatever the user's permissions are.
TEST_F(SettingsTest, CreateConfigFileReportsUnwritablePathAndStillResets) {
  makeFolders("zebConfigDefault.xml");  // a folder in place of the file
  EXPECT_EQ(createConfigFile("zebConfigDefault.xml", testSettings), "a folder stands in its place");
  EXPECT_EQ(testSettings.blackThreshold, 40);
}

// Width occurs under Camera, Projector and the unrelated Other. A search by key name alone could
// pick up the 1 or the 640, but projWidth has to be the 1280 at Projector/Width.
TEST_F(SettingsTest, LoadReadsEveryKeyByPath) {
  // Reordered maps and entries and extra entries load the same.
  writeFile("zebConfig.xml",
            document("<Reconstruction><whiteThreshold>9</whiteThreshold><extra>1</extra>"
                     "<blackThreshold>30</blackThreshold></Reconstruction>\n"
                     "<ProjectorWindow><Position><y>5</y><x>-7</x></Position></ProjectorWindow>\n"
                     "<Camera><Height>480</Height><Width>640</Width><ID>2</ID></Camera>\n"
                     "<Other><Width>1</Width></Other>\n"
                     "<Projector><Height>800</Height><Width>1280</Width></Projector>\n"));
  ASSERT_TRUE(loadConfigFile(testSettings));
  EXPECT_EQ(testSettings.projWidth, 1280);
  EXPECT_EQ(testSettings.projHeight, 800);
  EXPECT_EQ(testSettings.camId, 2);
  EXPECT_EQ(testSettings.camWidth, 640);
  EXPECT_EQ(testSettings.camHeight, 480);
  EXPECT_EQ(testSettings.projWinX, -7);
  EXPECT_EQ(testSettings.projWinY, 5);
  EXPECT_EQ(testSettings.blackThreshold, 30);
  EXPECT_EQ(testSettings.whiteThreshold, 9);
}

// Halves round to the nearest even number: 1023.5 gives 1024, but 1022.5 gives 1022. Text that is
// not a number and an empty element both give 2147483647, the largest 32-bit int. The load still
// returns true, so its success does not prove that a value is sensible.
TEST_F(SettingsTest, LoadConvertsValuesLikeTheLibrary) {
  struct Case {
    std::string width;
    int expected;
  };
  const Case cases[] = {{"1023.5", 1024}, {"1022.5", 1022},     {"2.5", 2},      {"3.5", 4},
                        {"-20", -20},     {"wide", 2147483647}, {"", 2147483647}};
  for (const Case& c : cases) {
    writeFile("zebConfig.xml", document("<Projector><Width>" + c.width +
                                        "</Width><Height>768</Height></Projector>\n"));
    ASSERT_TRUE(loadConfigFile(testSettings)) << c.width;
    EXPECT_EQ(testSettings.projWidth, c.expected) << "Width given as '" << c.width << "'";
    EXPECT_EQ(testSettings.projHeight, 768);
  }
}

// A > inside a comment or a quoted attribute value closes nothing, so a check for unfinished tags
// has to step over both.
TEST_F(SettingsTest, CommentsAndQuotedAttributesAreAccepted) {
  writeFile("zebConfig.xml",
            "<?xml version=\"1.0\"?>\n<!-- projector > camera, 'quoted' -->\n<opencv_storage>\n"
            "<Camera note=\"a > b\"><ID>3</ID></Camera>\n</opencv_storage>\n");
  ASSERT_TRUE(loadConfigFile(testSettings));
  EXPECT_EQ(testSettings.camId, 3);
}

// Absent keys are set to 0 instead of falling back to defaults such as 768 for projHeight. This
// holds for a key missing from a map that is there and for a map missing altogether.
TEST_F(SettingsTest, MissingMapReadsAsZero) {
  writeFile("zebConfig.xml", document("<Projector><Width>1024</Width></Projector>\n"));
  ASSERT_TRUE(loadConfigFile(testSettings));
  EXPECT_EQ(testSettings.projWidth, 1024);
  EXPECT_EQ(testSettings.projHeight, 0);
  EXPECT_EQ(testSettings.camId, 0);
  EXPECT_EQ(testSettings.camWidth, 0);
  EXPECT_EQ(testSettings.blackThreshold, 0);
}

TEST_F(SettingsTest, ValueInPlaceOfAMapReadsAsMissing) {
  writeFile("zebConfig.xml",
            document("<Projector>1024</Projector>\n<Camera><ID>3</ID></Camera>\n"));
  ASSERT_TRUE(loadConfigFile(testSettings));
  EXPECT_EQ(testSettings.projWidth, 0);
  EXPECT_EQ(testSettings.camId, 3);
}

TEST_F(SettingsTest, StartupCreatesMissingFileOnceAndLoadsIt) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(startupLoadSettings(testSettings));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Failed to open Configuration File. \n"
            "A new one with default settings has been created.\n\n");
  EXPECT_EQ(readFile("zebConfig.xml"), kDefaultDocument);
  EXPECT_EQ(testSettings.camWidth, 1600);

  // Reading the captured text ended the first capture, so a new one judges the second call alone.
  // The file exists by now, hence no message.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(startupLoadSettings(testSettings));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(SettingsTest, StartupRefusesUnparsableFileAndLeavesItAlone) {
  struct Case {
    // A std::string, since one case holds NUL bytes. Its explicit length of 23 is the 21
    // characters of the declaration plus two NULs; built from the bare literal, the string would
    // end at the first NUL.
    std::string content;
    const char* why;  // the reason after "could not be read: "
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\"?>\n<opencv_storage>\n<Projector><Width>1024</Projector>\n",
       "parseValue"},  // the library's own word for a tag closed out of order
      {"not xml at all\n", "it is not an XML document"},
      {"", "it is empty"},
      {std::string("<?xml version=\"1.0\"?>\0\0", 23),
       "it is not a text file (it holds a NUL byte)"},
      // Truncated inside a tag: the library's reader would crash.
      {"<?xml version=", "it ends inside a tag"},
      {"<?xml version=\"1.0\"?>\n<opencv_storage>\n<a b=", "it ends inside a tag"},
      {"<!-- never closed", "it ends inside a comment"},
      {"%YAML:1.0\nProjector:\n  Width: 1024\n", "it is not an XML document"},
  };
  for (const Case& c : cases) {
    writeFile("zebConfig.xml", c.content);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(startupLoadSettings(testSettings));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_THAT(output, HasSubstr(std::string("Error: the configuration file \"zebConfig.xml\" "
                                              "could not be read: ") +
                                  c.why + ".\n"));
    EXPECT_THAT(output, Not(HasSubstr("A new one")));
    EXPECT_EQ(readFile("zebConfig.xml"), c.content);
  }
}

}  // namespace slscan
