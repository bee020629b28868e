// The rows of docs/errors.md that no module test covers, checked on the built
// program: each bad input is put into a copy of a small virtual scan, task 2
// (or the start-up) runs, and the test looks at the message, the exit status
// and what is left on disk. Every failing run must leave the cloud of an
// earlier run as it was.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "tests/support/crafted_png.h"
#include "tests/support/test_support.h"

namespace slscan {

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

namespace fs = std::filesystem;

const char* const kCloud = "reconstruction/output/3DPointCloud.xyzrgb";
const char* const kEarlierCloud = "1 2 3 4 5 6\n";  // the result of an earlier run
const char* const kPressAnyKey = "Press Any Key to Exit";
constexpr int kPhotos = 24;  // 2 + 2 * (6 + 5) for the 64 x 32 projector

std::string taskOutput(const ProgramRun& run) { return after(run.output, "Pleace select task! "); }

// The x y z of every line of a cloud, without the colours.
std::string coordinates(const std::string& cloud) {
  std::istringstream lines(cloud);
  std::string line, result;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string x, y, z;
    fields >> x >> y >> z;
    result += x + " " + y + " " + z + "\n";
  }
  return result;
}

constexpr int kSixteenBits = -1;

// Rewrites every photo of the scan with the colour conversion code, or as
// 16-bit photos (v * 257 reads back as v).
void convertPhotos(const std::string& scan, int code) {
  for (int i = 1; i <= kPhotos; ++i) {
    const std::string path = scan + "/reconstruction/dataSet/" + std::to_string(i) + ".png";
    const cv::Mat photo = cv::imread(path, cv::IMREAD_UNCHANGED);
    cv::Mat converted;
    if (code == kSixteenBits) {
      photo.convertTo(converted, CV_16U, 257);
    } else {
      cv::cvtColor(photo, converted, code);
    }
    ASSERT_TRUE(cv::imwrite(path, converted)) << path;
  }
}

// Makes the small virtual scan in folder/scan and its cloud in folder/good_cloud.
void makeScan(const std::string& folder) {
  const ProgramRun made =
      runProgram(SLSCAN_RIG_BINARY, folder, "",
                 {"make", "scan", "--camera", "160x120", "--projector", "64x32", "--seed", "5"});
  ASSERT_EQ(made.status, 0) << made.errors;
  const std::string scan = folder + "/scan";
  ASSERT_TRUE(fileExists(scan + "/reconstruction/dataSet/" + std::to_string(kPhotos) + ".png"));
  const ProgramRun run = runProgram(SLSCAN_BINARY, scan, "2\n");
  ASSERT_EQ(run.status, 0) << run.output;
  fs::rename(scan + "/" + kCloud, folder + "/good_cloud");
  for (const std::string& name : listFolder(scan + "/reconstruction/output")) {
    fs::remove(scan + "/reconstruction/output/" + name);
  }
}

// One small virtual scan, made once per build; every test works on a copy.
class ErrorTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    made_ = std::make_unique<SharedFolder>(
        "error-table-scan", std::vector<std::string>{SLSCAN_RIG_BINARY, SLSCAN_BINARY},
        [](const std::string& folder) {
          makeScan(folder);
          return !HasFailure();
        });
    if (!made_->made()) {
      made_.reset();
      return;
    }
    goodCloud_ = readFile(made_->file("good_cloud"));
    ASSERT_GT(goodCloud_.size(), 10000u);
  }
  static void TearDownTestSuite() { made_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(made_) << "the virtual scan could not be made";
    fs::copy(made_->file("scan"), scan(), fs::copy_options::recursive);
    writeFile(path(kCloud), kEarlierCloud);
  }

  std::string scan() const { return folder.file("scan"); }
  std::string path(const std::string& relative) const { return scan() + "/" + relative; }
  std::string photo(int number) const {
    return path("reconstruction/dataSet/" + std::to_string(number) + ".png");
  }
  ProgramRun task2() const { return runProgram(SLSCAN_BINARY, scan(), "2\n"); }
  // The photo as JPEG, which only the codec module reads.
  std::string jpegOf(int number) const {
    std::vector<std::uint8_t> jpeg;
    EXPECT_TRUE(cv::imencode(".jpg", cv::imread(photo(number)), jpeg));
    return std::string(jpeg.begin(), jpeg.end());
  }

  // Nothing but the earlier cloud in the output folder, unchanged.
  void expectEarlierCloudKept() const {
    EXPECT_EQ(listFolder(path("reconstruction/output")),
              std::vector<std::string>{"3DPointCloud.xyzrgb"});
    EXPECT_EQ(readFile(path(kCloud)), kEarlierCloud);
  }

  // Sets the first entry <key>...</key> of the configuration file to value.
  void setConfigValue(const std::string& key, const std::string& value) {
    std::string config = readFile(path("zebConfig.xml"));
    const std::size_t open = config.find("<" + key + ">");
    const std::size_t close = config.find("</" + key + ">", open);
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << key;
    const std::size_t from = open + key.size() + 2;
    config.replace(from, close - from, value);
    writeFile(path("zebConfig.xml"), config);
  }

  static std::unique_ptr<SharedFolder> made_;
  static std::string goodCloud_;
  TempFolder folder;
};

std::unique_ptr<SharedFolder> ErrorTable::made_;
std::string ErrorTable::goodCloud_;

}  // namespace

TEST_F(ErrorTable, ConfigurationFolderInPlaceOfTheFileStopsBeforeTheMenu) {
  fs::remove(path("zebConfig.xml"));
  makeFolders(path("zebConfig.xml/inside"));
  const ProgramRun run = task2();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("Error: the configuration file \"zebConfig.xml\" could not be read: a "
                            "folder stands in its place.\nFix or remove it and start again; it "
                            "was left as it is.\n"),
            std::string::npos)
      << run.output;
  EXPECT_THAT(run.output, Not(HasSubstr("Task List")));
  EXPECT_EQ(run.errors, "");
  EXPECT_TRUE(fileExists(path("zebConfig.xml/inside")));
  expectEarlierCloudKept();
}

TEST_F(ErrorTable, ProjectorSizeNoPatternSetHasStopsTask2BeforeThePhotos) {
  struct Case {
    const char* width;
    const char* height;
    const char* shown;
    const char* why;
  };
  const Case cases[] = {
      {"0", "32", "0 x 32", "the projector size must be positive"},
      {"64", "-5", "64 x -5", "the projector size must be positive"},
      {"wide", "32", "2147483647 x 32", "MB allowed"},  // text reads as 2147483647
      {"64", "2147483647", "64 x 2147483647", "MB allowed"},
      // The byte count of the set wraps in 64 bits.
      {"134217728", "1164736894", "134217728 x 1164736894", "MB allowed"},
  };
  const std::string config = readFile(path("zebConfig.xml"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    writeFile(path("zebConfig.xml"), config);
    setConfigValue("Width", c.width);  // the projector's entries come first
    setConfigValue("Height", c.height);
    const ProgramRun run = task2();
    EXPECT_EQ(run.status, 255);
    const std::string text = taskOutput(run);
    EXPECT_EQ(text.find("\n\nError: cannot make the patterns for a projector of " +
                        std::string(c.shown) + " pixels"),
              0u)
        << text;
    EXPECT_THAT(text, HasSubstr(c.why)) << text;
    EXPECT_THAT(text, Not(HasSubstr("Loading Camera Images")));
    EXPECT_EQ(text.substr(text.size() - std::string(kPressAnyKey).size()), kPressAnyKey);
    expectEarlierCloudKept();
  }
}

TEST_F(ErrorTable, RealProjectorSizeIsRoundedAndExtremeThresholdsAreValues) {
  setConfigValue("Width", "63.5");  // halves to even: 64
  ProgramRun run = task2();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(readFile(path(kCloud)), goodCloud_);

  // No pixel is lit: an empty cloud, as the threshold asks.
  setConfigValue("blackThreshold", "2147483647");
  run = task2();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(readFile(path(kCloud)), "");
}

// The program's wiring of a refused calibration: the message, the key
// prompt, status 255, the earlier cloud kept. Every refusal and every
// accepted calibration: LoadCalibration.RefusesWhatNoRealDeviceHasAndTakes...
TEST_F(ErrorTable, UnusableCalibrationFileStopsTask2AndKeepsTheEarlierCloud) {
  fs::remove(path("reconstruction/input/cam_matrix.txt"));
  const ProgramRun run = task2();
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(taskOutput(run),
            "\nError loading file reconstruction/input/cam_matrix.txt\n"
            "\nThe calibration in reconstruction/input/ cannot be used:\n"
            "  reconstruction/input/cam_matrix.txt: the file cannot be opened\n"
            "slscan-calibrate makes these files from scans or photos of a printed chessboard "
            "(slscan-calibrate --help).\n"
            "Put the calibration results of this camera and projector there and run the "
            "reconstruction again. Press Any Key to Exit");
  EXPECT_EQ(run.errors, "");
  expectEarlierCloudKept();
}

TEST_F(ErrorTable, PhotoThatCannotBeReadStopsTask2WithItsNumber) {
  std::vector<std::uint8_t> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", cv::imread(photo(3)), jpeg));
  const std::string png = readFile(photo(3));
  // A few bytes whose header claims 100000 x 100000 colour pixels: the
  // library throws on it.
  const std::string huge = slscan::pngFile(100000, 100000, 8, 2, std::string(1, '\0'));
  struct Case {
    const char* name;
    std::string content;  // written over photo 3
    enum Kind { kFile, kFolder, kNamedPipe } kind = kFile;
    const char* why = "";  // the reason in the message, if any
  };
  const Case cases[] = {
      {"zero bytes", ""},
      {"not an image", "holiday photos\n"},
      {"PNG cut off in the middle", png.substr(0, png.size() / 2)},
      {"PNG without its end chunk", png.substr(0, png.size() - 12)},
      // The library would decode this into a partly gray photo without a word.
      {"JPEG cut off", std::string(jpeg.begin(), jpeg.begin() + jpeg.size() * 3 / 4)},
      {"folder in place of the file", "", Case::kFolder, " (it is a folder, not a regular file)"},
      // Read, it would wait for a writer for ever.
      {"named pipe in place of the file", "", Case::kNamedPipe,
       " (it is a named pipe, not a regular file)"},
      {"a header claiming 100000 x 100000 pixels", huge, Case::kFile,
       " (its header says 100000 x 100000 pixels, more than the 200 megapixels an image may "
       "have)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(photo(3));
    if (c.kind == Case::kFolder) {
      makeFolders(photo(3));
    } else if (c.kind == Case::kNamedPipe) {
      ASSERT_EQ(mkfifo(photo(3).c_str(), 0600), 0);
    } else {
      writeFile(photo(3), c.content);
    }
    const ProgramRun run = task2();
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(taskOutput(run),
              std::string("\nLoading Camera Images...\nError loading cam image 3") + c.why +
                  ". Press Any Key to Exit");
    expectEarlierCloudKept();
  }
}

TEST_F(ErrorTable, SixteenBitFourChannelGrayAndJpegPhotosLoad) {
  struct Case {
    const char* name;
    int code;
    bool sameColours;
  };
  const Case cases[] = {{"16-bit", kSixteenBits, true},
                        {"four channels", cv::COLOR_BGR2BGRA, true},
                        {"gray", cv::COLOR_BGR2GRAY, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path("reconstruction/dataSet"));
    fs::copy(made_->file("scan/reconstruction/dataSet"), path("reconstruction/dataSet"));
    convertPhotos(scan(), c.code);
    const ProgramRun run = task2();
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string cloud = readFile(path(kCloud));
    if (c.sameColours) {
      EXPECT_EQ(firstDifference(cloud, goodCloud_), "");
    } else {
      EXPECT_EQ(firstDifference(coordinates(cloud), coordinates(goodCloud_)), "");
    }
  }
  // A whole JPEG under the photo's name loads too (the library goes by content).
  writeFile(photo(1), jpegOf(1));
  EXPECT_EQ(task2().status, 0);
}

TEST_F(ErrorTable, CloudThatCannotBeWrittenIsNamedAndTheEarlierOneKept) {
  const std::string advice =
      ". Make sure the folder reconstruction/output/ exists and is writable, then run the "
      "reconstruction again.\n";
  const std::string failed =
      "Export reconstruction/output/3DPointCloud.xyzrgb...failed!\nThe point cloud could not be "
      "written to reconstruction/output/3DPointCloud.xyzrgb: ";
  {
    // A full disk: every write beyond 64 KB fails, as it does for the cloud.
    ScopedFileSizeLimit limit(64 * 1024);
    const ProgramRun run = task2();
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.output, HasSubstr(failed + "File too large" + advice)) << run.output;
  }
  EXPECT_EQ(readFile(path(kCloud)), kEarlierCloud);
  for (const std::string& name : listFolder(path("reconstruction/output"))) {
    EXPECT_THAT(name, Not(HasSubstr("partial"))) << name << " left behind";
  }

  fs::remove(path(kCloud));
  makeFolders(path(kCloud));
  ProgramRun run = task2();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.output, HasSubstr(failed + "a folder stands in its place" + advice))
      << run.output;
  EXPECT_TRUE(fs::is_directory(path(kCloud)));

  fs::remove_all(path("reconstruction/output"));
  writeFile(path("reconstruction/output"), "a file\n");
  run = task2();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find(failed + "reconstruction/output is a file, not a folder" + advice),
            std::string::npos)
      << run.output;
  EXPECT_EQ(readFile(path("reconstruction/output")), "a file\n");
}

TEST(ErrorTableInput, ClosedStandardInputRunsNoTask) {
  TempFolder folder;
  const std::string command =
      "cd '" + folder.path() + "' && '" + SLSCAN_BINARY + "' <&- > out.txt 2> errors.txt";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
  const std::string output = readFile(folder.file("out.txt"));
  EXPECT_EQ(after(output, "Pleace select task! "), "\n") << output;
  EXPECT_EQ(readFile(folder.file("errors.txt")), "");
  EXPECT_EQ(listFolder(folder.path()),
            (std::vector<std::string>{"errors.txt", "out.txt", "zebConfig.xml"}));
}

// Task 1 returns the failure; the shell prints the key prompt, waits and ends
// with 255 (the values: ScannerTest.UnreadableCalibrationImageIsReturned...).
TEST(ErrorTableInput, ScanWithoutItsCalibrationImageStopsAfterAKey) {
  TempFolder folder;
  const ProgramRun run = runProgram("env", folder.path(), "1\n", {"DISPLAY=:79", SLSCAN_BINARY});
  EXPECT_EQ(run.status, 255) << run.output;
  EXPECT_EQ(taskOutput(run),
            "\nStarting Scanner...\n\n\n\t-Generate Gray Codes...done!\n\n\t-Load Projector "
            "Calibration Image...\nError: Projector Calibration Image not found. Press Any Key to "
            "Exit.");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(listFolder(folder.path()), std::vector<std::string>{"zebConfig.xml"});
}

TEST(ErrorTableInput, NoDesktopStopsTheWindowTasksBeforeAnyWindow) {
  // The window library would abort the process.
  for (const char* program : {SLSCAN_BINARY, SLSCAN_VIRTUAL_BINARY}) {
    for (const char* choice : {"1\n", "3\n"}) {
      SCOPED_TRACE(program);
      TempFolder folder;
      const ProgramRun run =
          runProgram("env", folder.path(), choice,
                     {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", program});
      EXPECT_EQ(run.status, 1) << choice << run.errors;
      EXPECT_NE(taskOutput(run).find("Error: the projector window cannot be opened: there is no "
                                     "desktop to open it on (DISPLAY is not set). Start slscan on "
                                     "the desktop that the projector extends.\n"),
                std::string::npos)
          << run.output;
      EXPECT_EQ(run.errors, "");
    }
  }
}

// The program copied alone into a folder, without the modules that lie beside
// it in the build: PNG photos need neither; a JPEG photo and the windows are
// refused with the reason.
TEST_F(ErrorTable, ProgramWithoutItsModulesReadsPngAndNamesWhatIsMissing) {
  const std::string alone = folder.file("alone/bin/slscan");
  makeFolders(folder.file("alone/bin"));
  fs::copy_file(SLSCAN_BINARY, alone);
  fs::permissions(alone, fs::perms::owner_exec, fs::perm_options::add);
  ProgramRun run = runProgram(alone, scan(), "2\n");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(firstDifference(readFile(path(kCloud)), goodCloud_), "");

  const std::string bin = folder.file("alone/bin");
  writeFile(photo(1), jpegOf(1));
  fs::remove_all(path("reconstruction/output"));
  makeFolders(path("reconstruction/output"));
  writeFile(path(kCloud), kEarlierCloud);
  run = runProgram(alone, scan(), "2\n");
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(taskOutput(run),
            "\nLoading Camera Images...\nError loading cam image 1 (images other than PNG cannot "
            "be read: the module slscan-imgcodecs.so is not in " +
                bin + "). Press Any Key to Exit");
  expectEarlierCloudKept();

  for (const char* choice : {"1\n", "3\n"}) {
    run = runProgram("env", scan(), choice, {"DISPLAY=:79", alone});
    EXPECT_EQ(run.status, 1) << choice;
    EXPECT_NE(taskOutput(run).find("Error: the projector window cannot be opened: the window "
                                   "library cannot be loaded: the module slscan-highgui.so is not "
                                   "in " +
                                   bin + ". Start slscan on"),
              std::string::npos)
        << run.output;
  }
}

// A copy of the program in /tmp/appdir/bin does not look in /tmp/appdir or
// /tmp, where any user may have put a module; a module beside it of another
// build, or in a folder others can write, is refused with the reason instead
// of being run. The planted modules leave a mark when they are loaded at all,
// and calling their entries would crash.
TEST_F(ErrorTable, PlantedAndForeignModulesAreRefusedNotRun) {
  const std::string bin = folder.file("appdir/bin");
  makeFolders(bin);
  fs::copy_file(SLSCAN_BINARY, bin + "/slscan");
  const char* const modules[] = {"slscan-imgcodecs.so", "slscan-highgui.so"};
  auto plant = [&](const std::string& module, const std::string& where) {
    for (const char* name : modules) {
      fs::copy_file(module, where + "/" + name, fs::copy_options::overwrite_existing);
    }
  };
  plant(SLSCAN_PLANTED_MODULE, folder.file("appdir"));
  plant(SLSCAN_PLANTED_MODULE, folder.path());
  writeFile(photo(1), jpegOf(1));
  const std::string mark = folder.file("mark");
  auto run = [&](const char* choice) {
    return runProgram("env", scan(), choice,
                      {"SLSCAN_PLANTED_MARK=" + mark, "DISPLAY=:79", bin + "/slscan"});
  };
  auto expectTask2Refuses = [&](const std::string& why) {
    const ProgramRun result = run("2\n");
    EXPECT_EQ(result.status, 255) << result.output;
    EXPECT_EQ(taskOutput(result),
              "\nLoading Camera Images...\nError loading cam image 1 (images other than PNG "
              "cannot be read: the module " +
                  why + "). Press Any Key to Exit");
    expectEarlierCloudKept();
  };
  expectTask2Refuses("slscan-imgcodecs.so is not in " + bin);
  EXPECT_FALSE(fileExists(mark));

  plant(SLSCAN_FOREIGN_MODULE, bin);
  const std::string foreign =
      " belongs to another build of slscan (its build stamp differs); use the one built with the "
      "program";
  expectTask2Refuses(bin + "/slscan-imgcodecs.so" + foreign);
  const ProgramRun windows = run("3\n");
  EXPECT_EQ(windows.status, 1);
  EXPECT_THAT(windows.output, HasSubstr("Error: the projector window cannot be opened: the window "
                                        "library cannot be loaded: the module " +
                                        bin + "/slscan-highgui.so" + foreign + "."));

  fs::remove(mark);
  plant(SLSCAN_PLANTED_MODULE, bin);
  // Sticky, as /tmp, and writable by others (not by the group, whose verdict
  // depends on the user running the test).
  fs::permissions(bin, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_all | fs::perms::sticky_bit);
  expectTask2Refuses(bin + "/slscan-imgcodecs.so is refused: its folder " + bin +
                     " is writable by others (mode 1757); modules are loaded only from files and "
                     "folders of root or of the running user that no one else can change");
  EXPECT_FALSE(fileExists(mark));
}

// Installed, the program finds the modules installed beside it: a JPEG photo
// is read through the codec module.
TEST_F(ErrorTable, InstalledProgramFindsItsModulesBesideIt) {
  const std::string prefix = folder.file("installed");
  const ProgramRun install = runProgram(SLSCAN_CMAKE, folder.path(), "",
                                        {"--install", SLSCAN_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(install.status, 0) << install.output << install.errors;
  for (const char* file : {"slscan", "slscan-virtual", "slscan-calibrate", "slscan-rig",
                           "slscan-highgui.so", "slscan-imgcodecs.so"}) {
    EXPECT_TRUE(fileExists(prefix + "/bin/" + file)) << file;
  }
  writeFile(photo(1), jpegOf(1));
  const ProgramRun run = runProgram(prefix + "/bin/slscan", scan(), "2\n");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Loading Camera Images...done!"), std::string::npos) << run.output;
  const std::string installedCloud = readFile(path(kCloud));
  EXPECT_NE(installedCloud, kEarlierCloud);
  // The program of the build reads the same JPEG to the same cloud.
  ASSERT_EQ(task2().status, 0);
  EXPECT_EQ(firstDifference(installedCloud, readFile(path(kCloud))), "");
}

// Read-only files and folders stop root nowhere: as root the program runs as
// the user nobody for these rows.
TEST_F(ErrorTable, ReadOnlyFilesAndFoldersAreNamedAndLoseNothing) {
  std::vector<std::string> asUser;
  std::string program = SLSCAN_BINARY;
  TempFolder copy;
  fs::permissions(folder.path(), fs::perms::all);  // the user must reach the scan
  if (geteuid() == 0) {
    if (!fileExists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is needed to drop root";
    asUser = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    // The build tree may lie where nobody cannot enter (root's home, a folder
    // of mktemp -d): the user runs a copy with its modules, in a folder that
    // passes the module checks (root's, writable by no one else).
    fs::permissions(copy.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    for (const char* file : {"slscan", "slscan-imgcodecs.so", "slscan-highgui.so"}) {
      fs::copy_file(std::string(SLSCAN_BUILD_DIR) + "/" + file, copy.file(file));
    }
    program = copy.file("slscan");
    std::vector<std::string> reach = asUser;
    for (const char* arg : {"sh", "-c", "test -x \"$0\" && test -r zebConfig.xml"}) {
      reach.push_back(arg);
    }
    reach.push_back(program);
    if (runProgram("/usr/bin/setpriv", scan(), "", reach).status != 0) {
      GTEST_SKIP() << "the user nobody cannot reach " << program << " and " << scan()
                   << ": a folder on the way is closed to other users; set TMPDIR to one they "
                      "can enter";
    }
  }
  // A display name is enough for task 1 to reach its folder check.
  auto run = [&](const std::string& input) {
    std::vector<std::string> args = asUser;
    for (const std::string& arg : {std::string("env"), std::string("DISPLAY=:79"), program}) {
      args.push_back(arg);
    }
    return runProgram(
        asUser.empty() ? "env" : "/usr/bin/setpriv", scan(), input,
        asUser.empty() ? std::vector<std::string>(args.begin() + 1, args.end()) : args);
  };
  auto readOnly = [this](const std::string& relative) {
    fs::permissions(path(relative), fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
  };
  const std::string config = readFile(path("zebConfig.xml"));

  readOnly("reconstruction/output");
  ProgramRun result = run("2\n");
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_NE(result.output.find("could not be written to reconstruction/output/3DPointCloud.xyzrgb: "
                               "Permission denied. Make sure the folder"),
            std::string::npos)
      << result.output;
  expectEarlierCloudKept();

  writeFile(path("gray/frame_00.png"), "earlier pattern");
  readOnly("gray");
  result = run("4\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("Saving...failed!\n24 of 24 pattern images were not written:\n  "
                               "./gray/frame_00.png to ./gray/frame_23.png: Permission denied\n"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(listFolder(path("gray")), std::vector<std::string>{"frame_00.png"});
  EXPECT_EQ(readFile(path("gray/frame_00.png")), "earlier pattern");

  for (const char* photos : {"scan/camCalib", "scan/projCalib", "scan/dataSet"}) readOnly(photos);
  result = run("1\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("\nError: the photo folder \"scan/camCalib/\" is not writable.\n"
                               "Error: the photo folder \"scan/projCalib/\" is not writable.\n"
                               "Error: the photo folder \"scan/dataSet/\" is not writable.\n"),
            std::string::npos)
      << result.output;

  // The configuration file cannot be read: the program stops and leaves it.
  fs::permissions(path("zebConfig.xml"), fs::perms::none);
  result = run("2\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("Failed to open Configuration File. \nError: the configuration file "
                               "\"zebConfig.xml\" exists but cannot be opened. Check its "
                               "permissions; it was left as it is.\n"),
            std::string::npos)
      << result.output;
  EXPECT_THAT(result.output, Not(HasSubstr("Task List")));
  fs::permissions(path("zebConfig.xml"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(readFile(path("zebConfig.xml")), config);

  // A missing configuration file cannot be created: the defaults hold.
  fs::remove(path("zebConfig.xml"));
  readOnly(".");
  result = run("0\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find("Failed to open Configuration File. \nA new one with default "
                               "settings has been created.\n\nCould not write \"zebConfig.xml\": "
                               "Permission denied. Going on with the default settings.\nFailed to "
                               "open Configuration File. \n"),
            std::string::npos)
      << result.output;
  EXPECT_THAT(result.output, HasSubstr("Task List"));
  EXPECT_FALSE(fileExists(path("zebConfig.xml")));
}

}  // namespace slscan
