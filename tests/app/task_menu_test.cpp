// The built program, run in a scratch folder with piped standard input.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace slscan {

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Compared byte for byte with the program's output, so the double blanks and the spelling are part
// of the expected text.
const char* const kMenu =
    "Task List\n1. Scan with Web Cam\n2. Reconstruct\n3. GrayCodes Projection\n4. Generate and "
    "Save gray codes\n5. Create Confiquration xml file with default settings  \n\n Pleace select "
    "task! ";

// What follows the menu: the console clear (a line end in a log), then the task.
std::string afterMenu(const ProgramRun& run) { return after(run.output, kMenu); }

// The program runs with the scratch folder as its working folder, so relative names such as
// zebConfig.xml and ./gray/ land there and no test sees another's files.
ProgramRun runSlscan(const TempFolder& folder, const std::string& input) {
  return runProgram(SLSCAN_BINARY, folder.path(), input);
}

}  // namespace

TEST(TaskMenu, FirstRunShowsBannerMessagesAndMenu) {
  TempFolder folder;
  const ProgramRun run = runSlscan(folder, "0\n");
  EXPECT_EQ(run.status, 0);
  const std::string rule(69, '-');
  // rfind with position 0 can match only at the start, so this is a "starts with" test. It is an
  // ASSERT because the offsets below count on this first rule.
  ASSERT_EQ(run.output.rfind("\n" + rule + "\n", 0), 0u) << run.output;
  // Nine framed lines of 69 characters, the sixth blank, then the closing rule.
  std::size_t at = 1 + rule.size() + 1;
  // The first framed line starts at 1 + 69 + 1 = 71, and each line moves on by 70 (69 characters
  // and the line end), so after nine lines the closing rule is expected at 701.
  for (int line = 1; line <= 9; ++line) {
    const std::size_t end = run.output.find('\n', at);
    const std::string framed = run.output.substr(at, end - at);
    EXPECT_EQ(framed.size(), 69u) << framed;
    EXPECT_EQ(framed.substr(0, 2), "* ");
    EXPECT_EQ(framed.substr(67), " *");
    EXPECT_EQ(framed.find_first_not_of(' ', 2) == 68, line == 6) << "line " << line;
    at = end + 1;
  }
  // The whole rest of the output is compared, so an extra message after the menu fails too.
  EXPECT_EQ(run.output.substr(at), rule +
                                       "\n\nFailed to open Configuration File. \n"
                                       "A new one with default settings has been created.\n\n" +
                                       kMenu + "\n");
  EXPECT_TRUE(fileExists(folder.file("zebConfig.xml")));
  EXPECT_EQ(run.errors, "");

  // The same folder is used again, so this run finds the zebConfig.xml the first one created and
  // has no reason to report it.
  const ProgramRun second = runSlscan(folder, "0\n");
  EXPECT_THAT(second.output, Not(HasSubstr("Failed to open")));
}

TEST(TaskMenu, ChoicesThatRunNoTaskEndWithStatusZero) {
  // Besides numbers without a task, this covers text that is no number, an input that ends at
  // once, and 99999999999, which is too large for a 32-bit int.
  for (const std::string input : {"0\n", "6\n", "-1\n", "abc\n", "", "99999999999\n"}) {
    TempFolder folder;
    const ProgramRun run = runSlscan(folder, input);
    EXPECT_EQ(run.status, 0) << input;
    EXPECT_EQ(afterMenu(run), "\n") << "input '" << input << "'";
  }
}

TEST(TaskMenu, ChoiceFourWritesPatternsWithBlanksOrLettersAround) {
  // Leading blanks are skipped and reading stops at the first character that is no digit, so all
  // three inputs choose task 4.
  for (const std::string input : {"4\n", " 4\n", "4abc\n"}) {
    TempFolder folder;
    makeFolders(folder.file("gray"));
    const ProgramRun run = runSlscan(folder, input);
    EXPECT_EQ(run.status, 0) << input;
    EXPECT_EQ(afterMenu(run), "\nGenerating Gray Codes...done!\nSaving...done!\n") << input;
    // One file per pattern image, the same 42 that the failure message below counts.
    EXPECT_EQ(listFolder(folder.file("gray")).size(), 42u) << input;
  }
}

TEST(TaskMenu, ChoiceFourWithoutGrayFolderFails) {
  TempFolder folder;
  // No gray folder is made here. The program does not create it, and the 42 failures (00 to 41)
  // are reported as one range, not one by one.
  const ProgramRun run = runSlscan(folder, "4\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(afterMenu(run),
            "\nGenerating Gray Codes...done!\nSaving...failed!\n"
            "42 of 42 pattern images were not written:\n"
            "  ./gray/frame_00.png to ./gray/frame_41.png: the folder ./gray/ does not exist\n");
}

TEST(TaskMenu, ChoiceFiveWritesDefaultsAndLeavesConfigAlone) {
  TempFolder folder;
  // 1280 x 800 differs from the default width of 1024 checked below, so a mix-up of the two files
  // would show in either one.
  const std::string custom =
      "<?xml version=\"1.0\"?>\n<opencv_storage>\n<Projector><Width>1280</Width>"
      "<Height>800</Height></Projector>\n</opencv_storage>\n";
  writeFile(folder.file("zebConfig.xml"), custom);
  // The old content shows that an existing defaults file is replaced, not kept.
  writeFile(folder.file("zebConfigDefault.xml"), "old");
  const ProgramRun run = runSlscan(folder, "5\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(afterMenu(run), "\n");
  EXPECT_EQ(readFile(folder.file("zebConfig.xml")), custom);
  EXPECT_NE(readFile(folder.file("zebConfigDefault.xml")).find("<Width>1024</Width>"),
            std::string::npos);
}

TEST(TaskMenu, ChoiceFiveReportsUnwritableFile) {
  TempFolder folder;
  // A folder with the file's name makes the write fail without relying on file permissions.
  makeFolders(folder.file("zebConfigDefault.xml"));
  const std::string config =
      "<?xml version=\"1.0\"?>\n<opencv_storage>\n<Projector><Width>800</Width>"
      "<Height>600</Height></Projector>\n</opencv_storage>\n";
  writeFile(folder.file("zebConfig.xml"), config);
  const ProgramRun run = runSlscan(folder, "5\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(afterMenu(run),
            "\nError: could not write \"zebConfigDefault.xml\": a folder stands in its place.\n");
  EXPECT_EQ(readFile(folder.file("zebConfig.xml")), config);
  // The folder in the way is neither replaced nor filled.
  EXPECT_TRUE(listFolder(folder.file("zebConfigDefault.xml")).empty());
}

TEST(TaskMenu, BadProjectorSizeStopsPatternTaskWithoutWriting) {
  struct Case {
    std::string projector;
    std::string shown;
  };
  // A width that is text comes out as 2147483647, the largest 32-bit int, so a check for zero or
  // negative sizes alone would let it through. In the last case each side fits an int, but the
  // product, about 1.56e17 pixels, does not.
  const Case cases[] = {
      {"", "0 x 0"},  // no Projector map
      {"<Projector><Width>-5</Width><Height>768</Height></Projector>", "-5 x 768"},
      {"<Projector><Width>wide</Width><Height>768</Height></Projector>", "2147483647 x 768"},
      {"<Projector><Width>134217728</Width><Height>1164736894</Height></Projector>",
       "134217728 x 1164736894"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    // The gray folder exists, so its being empty at the end shows that the size stopped the task,
    // not a missing folder.
    makeFolders(folder.file("gray"));
    writeFile(folder.file("zebConfig.xml"), "<?xml version=\"1.0\"?>\n<opencv_storage>\n" +
                                                c.projector + "\n</opencv_storage>\n");
    const ProgramRun run = runSlscan(folder, "4\n");
    EXPECT_EQ(run.status, 1) << c.projector;
    EXPECT_THAT(afterMenu(run), HasSubstr("projector of " + c.shown + " pixels")) << afterMenu(run);
    EXPECT_TRUE(listFolder(folder.file("gray")).empty());
  }
}

TEST(TaskMenu, UnparsableConfigStopsBeforeTheMenu) {
  TempFolder folder;
  const std::string broken = "<opencv_storage><Projector>";
  writeFile(folder.file("zebConfig.xml"), broken);
  // Choice 5 would write zebConfigDefault.xml if the menu were reached, so the absence of that
  // file below confirms the early stop. The broken file must also stay as it was, not be replaced
  // with defaults.
  const ProgramRun run = runSlscan(folder, "5\n");
  EXPECT_NE(run.status, 0);
  EXPECT_THAT(run.output, Not(HasSubstr("Task List")));
  EXPECT_THAT(run.output, HasSubstr("Error: the configuration file \"zebConfig.xml\""));
  EXPECT_EQ(readFile(folder.file("zebConfig.xml")), broken);
  EXPECT_FALSE(fileExists(folder.file("zebConfigDefault.xml")));
}

}  // namespace slscan
