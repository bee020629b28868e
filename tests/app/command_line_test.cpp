// slscan's command line, which slscan-virtual shares: the usage, usage errors, task 2 without the
// menu in a given folder by either method, and the precise method's outputs for any thread count.
// Small virtual scans keep it fast.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace slscan {

namespace {

const char* const kOutput = "reconstruction/output";
// The text and PLY clouds, mask, columns, rows and depth images, scan_check.txt.
constexpr std::size_t kOutputFiles = 7;

// The map pairs each file's name with its content, so comparing two of these maps checks the set
// of files and their bytes at once.
std::map<std::string, std::string> outputFiles(const std::string& scan) {
  return readFolder(scan + "/" + kOutput);
}

// A small oblique scan in folder/name; lens "own" writes proj_distortion.txt.
std::string makeScan(const TempFolder& folder, const std::string& name, const std::string& lens) {
  // The returned path is what the tests hand to reconstruct. A failed make is recorded with EXPECT
  // because the ASSERT macros need a function that returns void; the calling test therefore goes
  // on and fails at its own checks.
  const std::string scan = folder.file(name);
  const ProgramRun made =
      runProgram(SLSCAN_RIG_BINARY, folder.path(), "",
                 {"make", scan, "--camera", "320x240", "--projector", "256x192", "--lens", lens});
  EXPECT_EQ(made.status, 0) << made.errors;
  return scan;
}

// binary reconstruct --precise scan, run in folder.
ProgramRun reconstructPrecisely(const char* binary, const TempFolder& folder,
                                const std::string& scan) {
  return runProgram(binary, folder.path(), "", {"reconstruct", "--precise", scan});
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// Pairs the program to run with the name its messages must carry, so that one loop can check both
// programs against the same expected text.
struct Program {
  const char* binary;
  const char* name;
};
// slscan-virtual has slscan's command line; the usage names the program run.
const Program kPrograms[] = {{SLSCAN_BINARY, "slscan"}, {SLSCAN_VIRTUAL_BINARY, "slscan-virtual"}};

TEST(CommandLine, HelpPrintsTheUsage) {
  const std::vector<std::vector<std::string>> helps = {
      {"--help"}, {"reconstruct", "--help"}, {"reconstruct", "--precise", "-h"}};
  for (const Program& program : kPrograms) {
    for (const std::vector<std::string>& help : helps) {
      SCOPED_TRACE(std::string(program.name) + " " + help[0] + " " + help.back());
      TempFolder folder;
      const ProgramRun run = runProgram(program.binary, folder.path(), "", help);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.errors, "");
      const std::string name = program.name;
      // The two blanks before the name and the blank after it matter: "slscan" is also the start
      // of "slscan-virtual", and without the blank after it a usage naming the wrong program could
      // match.
      EXPECT_TRUE(contains(run.output, "  " + name + " reconstruct [--precise] [FOLDER]\n"))
          << run.output;
      EXPECT_TRUE(contains(run.output, "  " + name + " [--precise]\n"));
      EXPECT_TRUE(contains(run.output, "  " + name + " --help\n"));
      // Each run gets a fresh folder, so an empty listing proves that this very run created
      // nothing.
      EXPECT_EQ(listFolder(folder.path()), std::vector<std::string>{});
    }
  }
}

TEST(CommandLine, UnknownOptionsAreUsageErrors) {
  // Besides the unknown option before and after the command, this covers one folder too many for
  // reconstruct, and a folder given without the word reconstruct.
  const std::vector<std::vector<std::string>> cases = {
      {"--fast"}, {"reconstruct", "--fast"}, {"reconstruct", "a", "b"}, {"--precise", "x"}};
  for (const Program& program : kPrograms) {
    for (const std::vector<std::string>& args : cases) {
      SCOPED_TRACE(std::string(program.name) + " " + args[0] +
                   (args.size() > 1 ? " " + args[1] : ""));
      TempFolder folder;
      const ProgramRun run = runProgram(program.binary, folder.path(), "", args);
      // The helper's result is the description of what differs, empty when the run fits, so a
      // failure prints the reason.
      EXPECT_EQ(usageErrorMismatch(run, std::string(program.name) + ": "), "");
      EXPECT_EQ(listFolder(folder.path()), std::vector<std::string>{});  // no settings file made
    }
  }
}

TEST(CommandLine, ReconstructRefusesAFolderThatIsNoScan) {
  TempFolder folder;
  makeFolders(folder.file("empty"));
  writeFile(folder.file("scan.zip"), "a file\n");
  struct Case {
    std::string folder;
    std::string message;
  };
  // The first two messages are checked from "Error:" to the line end. The third is only a fragment
  // without the path, which is why the loop also looks for the folder's name in the output.
  const Case cases[] = {
      {folder.file("missing"), "Error: the work folder \"" + folder.file("missing") +
                                   "\" does not exist. Give the folder of a scan, the one that "
                                   "holds reconstruction/.\n"},
      {folder.file("scan.zip"), "Error: the work folder \"" + folder.file("scan.zip") +
                                    "\" is not a folder. Give the folder of a scan, the one that "
                                    "holds reconstruction/.\n"},
      {folder.file("empty"), "holds no reconstruction/ folder"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    for (const bool precise : {false, true}) {
      std::vector<std::string> args{"reconstruct"};
      if (precise) args.push_back("--precise");
      args.push_back(c.folder);
      const ProgramRun run = runProgram(SLSCAN_BINARY, folder.path(), "", args);
      // A folder refused up front ends with status 1, whereas a reconstruction that fails on its
      // input files ends with 255 in the tests below.
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(contains(run.output, c.message)) << run.output;
      EXPECT_TRUE(contains(run.output, c.folder));
    }
  }
  // Checked after all six runs: the missing folder was not created, the empty one stayed empty and
  // the plain file kept its content.
  EXPECT_EQ(listFolder(folder.path()), (std::vector<std::string>{"empty", "scan.zip"}));
  EXPECT_EQ(listFolder(folder.file("empty")), std::vector<std::string>{});
  EXPECT_EQ(readFile(folder.file("scan.zip")), "a file\n");
}

// A script leaves the scan as it found it: without zebConfig.xml the run
// says that it uses the defaults, and makes no settings file.
TEST(CommandLine, ReconstructWithoutSettingsUsesTheDefaultsAndWritesNone) {
  TempFolder folder;
  const std::string scan = makeScan(folder, "scan", "shared");
  const ProgramRun withSettings =
      runProgram(SLSCAN_BINARY, folder.path(), "", {"reconstruct", scan});
  ASSERT_EQ(withSettings.status, 0) << withSettings.output;
  // Kept from the good run, so that the failing run below can be shown to leave earlier results
  // untouched.
  const std::map<std::string, std::string> outputs = outputFiles(scan);
  // The rig's scan has a 256 x 192 projector: the defaults' 1024 x 768 asks for
  // 42 photos where it has 34.
  std::remove((scan + "/zebConfig.xml").c_str());
  const ProgramRun run = runProgram(SLSCAN_BINARY, folder.path(), "", {"reconstruct", scan});
  // rfind from position 0 returns 0 only when the output begins with this text, so the notice must
  // come before anything else is printed.
  EXPECT_EQ(run.output.rfind("No zebConfig.xml in this folder: task 2 uses the default settings "
                             "(projector 1024 x 768, blackThreshold 40, whiteThreshold 5) and "
                             "writes no settings file here.\n",
                             0),
            0u)
      << run.output;
  EXPECT_EQ(run.status, 255) << run.output;
  // The scan holds photos 1 to 34, so 35 is the first one that cannot be loaded.
  EXPECT_TRUE(contains(run.output, "Error loading cam image 35.")) << run.output;
  EXPECT_FALSE(fileExists(scan + "/zebConfig.xml"));
  EXPECT_EQ(outputFiles(scan), outputs);
}

// The same run as choosing task 2 in the menu: the same files and, from the
// loading of the photos on, the same console.
TEST(CommandLine, ReconstructInAFolderDoesWhatTheMenuDoes) {
  TempFolder folder;
  // Both scans are made with the same options, so their results can be compared byte for byte, and
  // each way of running writes into its own folder.
  const std::string viaMenu = makeScan(folder, "menu", "own");
  const std::string viaCommand = makeScan(folder, "command", "own");
  for (const bool precise : {false, true}) {
    SCOPED_TRACE(precise ? "precise" : "default");
    // The menu run works inside the scan folder and gets its choice, "2", as input; the command
    // run below starts in the parent folder and gets the scan as an argument.
    const ProgramRun menu =
        runProgram(SLSCAN_BINARY, viaMenu, "2\n",
                   precise ? std::vector<std::string>{"--precise"} : std::vector<std::string>{});
    std::vector<std::string> args{"reconstruct"};
    if (precise) args.push_back("--precise");
    args.push_back(viaCommand);
    const ProgramRun command = runProgram(SLSCAN_BINARY, folder.path(), "", args);
    ASSERT_EQ(menu.status, 0) << menu.output;
    ASSERT_EQ(command.status, 0) << command.output;
    EXPECT_EQ(after(command.output, "Loading Camera Images"),
              after(menu.output, "Loading Camera Images"));
    EXPECT_EQ(outputFiles(viaCommand), outputFiles(viaMenu));
    // Without this count, two empty output folders would also compare equal.
    EXPECT_EQ(outputFiles(viaCommand).size(), kOutputFiles);
    // Comparing with precise checks both directions: the line must appear for the precise method
    // and must be absent for the default one.
    EXPECT_EQ(contains(command.output, "Reconstructing with the precise method"), precise);
    EXPECT_EQ(contains(command.output,
                       "points written to reconstruction/output/ by the precise "
                       "method\n"),
              precise);
  }
}

TEST(CommandLine, VirtualProgramReconstructsAsSlscanDoes) {
  TempFolder folder;
  const std::string scan = makeScan(folder, "scan", "own");
  const ProgramRun real = reconstructPrecisely(SLSCAN_BINARY, folder, scan);
  ASSERT_EQ(real.status, 0) << real.output;
  // Read before the second program runs, because that run writes to the same output folder.
  // Sharing one scan also keeps the paths alike, so the whole console output can be compared.
  const std::map<std::string, std::string> files = outputFiles(scan);
  const ProgramRun virtualRun = reconstructPrecisely(SLSCAN_VIRTUAL_BINARY, folder, scan);
  ASSERT_EQ(virtualRun.status, 0) << virtualRun.output << virtualRun.errors;
  EXPECT_EQ(virtualRun.output, real.output);
  EXPECT_EQ(outputFiles(scan), files);
  EXPECT_EQ(files.size(), kOutputFiles);
}

TEST(CommandLine, PreciseOutputsAreTheSameForAnyThreadCount) {
  TempFolder folder;
  const std::string scan = makeScan(folder, "scan", "own");
  std::map<std::string, std::string> first;
  for (const char* threads : {"1", "3", "8"}) {
    SCOPED_TRACE(threads);
    // env sets SLSCAN_THREADS for the started program alone, so the environment of the test
    // process stays as it is.
    const ProgramRun run = runProgram("/usr/bin/env", folder.path(), "",
                                      {std::string("SLSCAN_THREADS=") + threads, SLSCAN_BINARY,
                                       "reconstruct", "--precise", scan});
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    const std::map<std::string, std::string> files = outputFiles(scan);
    ASSERT_EQ(files.size(), kOutputFiles);
    // An empty map marks the first round. This works because the size check above has already
    // stopped the test if a run wrote no files.
    if (first.empty()) {
      first = files;
    } else {
      // Both maps hold seven files, so finding each name in first proves that the two sets of
      // names are equal.
      for (const auto& [name, content] : files) {
        ASSERT_EQ(first.count(name), 1u) << name;
        // The comparison is made inside EXPECT_TRUE so that a failure names the file instead of
        // printing the full contents of both.
        EXPECT_TRUE(content == first.at(name)) << name;
      }
    }
  }
}

TEST(CommandLine, PreciseMethodSaysWhenTheProjectorHasNoLensFile) {
  TempFolder folder;
  // A "shared" scan comes without proj_distortion.txt. Its absence is only reported and the run
  // succeeds, unlike a file that is present but unusable, as in the next test.
  const std::string scan = makeScan(folder, "scan", "shared");
  const ProgramRun run = reconstructPrecisely(SLSCAN_BINARY, folder, scan);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(contains(run.output,
                       "reconstruction/input/proj_distortion.txt not found: the projector uses the "
                       "camera's lens distortion."))
      << run.output;
}

// Refused like the other calibration files: named with the reason, before the
// photos are loaded, nothing written. The default method does not use it.
TEST(CommandLine, PreciseMethodRefusesABadProjectorLensFile) {
  struct Case {
    const char* content;
    const char* reason;
  };
  // The reasons count the numbers from 1: "a" is the third entry and "nan" the fourth. "nan" has a
  // reason of its own, since it is refused for not being finite.
  const Case cases[] = {{"0.1 0.2 0.0", "it holds only 3 of the 5 numbers needed"},
                        {"0.1 0.2 a 0 0", "number 3 of 5, \"a\" is not a number"},
                        {"0.1 0.2 0 nan 0", "number 4 of 5, \"nan\" is not a finite number"}};
  TempFolder folder;
  const std::string scan = makeScan(folder, "scan", "own");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    writeFile(scan + "/reconstruction/input/proj_distortion.txt", c.content);
    const ProgramRun run = reconstructPrecisely(SLSCAN_BINARY, folder, scan);
    EXPECT_EQ(run.status, 255);
    EXPECT_TRUE(
        contains(run.output, "reconstruction/input/proj_distortion.txt: " + std::string(c.reason)))
        << run.output;
    EXPECT_FALSE(contains(run.output, "Loading Camera Images"));
    // The output folder starts empty and the scan is used for all the cases, so any file here
    // would come from a refused run. The successful default run therefore has to wait until after
    // the loop.
    EXPECT_EQ(listFolder(scan + "/" + kOutput), std::vector<std::string>{});
  }
  // The file with "nan" from the last case is still in place, so success here shows that the
  // default method is not stopped by it.
  const ProgramRun standard = runProgram(SLSCAN_BINARY, folder.path(), "", {"reconstruct", scan});
  EXPECT_EQ(standard.status, 0) << standard.output;
}

}  // namespace slscan
