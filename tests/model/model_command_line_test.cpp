// slscan-model's command line: every option, the usage errors, and one run of
// the program itself on views that cannot be read.

#include "app/model_command_line.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace slscan {
namespace {

// Options and views are mixed on purpose: a and b.ply come after the options, and --odd counts as
// a view because it follows the bare "--". The views must keep the order they were given in.
TEST(ModelCommandLine, TakesEveryOption) {
  const ModelCommandLine line = parseModelCommandLine(
      {"--out", "m", "--voxel", "0.25", "--detail", "9", "--crop", "-10,-20.5,300,10,20,1e3",
       "--no-color", "--report", "r.txt", "a", "b.ply", "--", "--odd"});
  ASSERT_EQ(line.command, ModelCommandLine::Command::kMake) << line.problem;
  const ModelOptions& o = line.options;
  EXPECT_EQ(o.views, (std::vector<std::string>{"a", "b.ply", "--odd"}));
  EXPECT_EQ(o.outFolder, "m");
  EXPECT_EQ(o.voxel, 0.25);
  EXPECT_EQ(o.detail, 9);
  EXPECT_TRUE(o.crop);
  // The first three numbers are the lower corner and the last three the upper one. The value
  // starts with a minus sign yet is still taken as the value of --crop, and 1e3 reads as 1000.
  EXPECT_EQ(o.cropMin, Eigen::Vector3d(-10, -20.5, 300));
  EXPECT_EQ(o.cropMax, Eigen::Vector3d(10, 20, 1000));
  EXPECT_FALSE(o.colors);
  EXPECT_EQ(o.reportPath, "r.txt");
}

TEST(ModelCommandLine, DefaultsAndHelp) {
  const ModelCommandLine line = parseModelCommandLine({"a", "b"});
  ASSERT_EQ(line.command, ModelCommandLine::Command::kMake);
  EXPECT_EQ(line.options.outFolder, "model");
  EXPECT_EQ(line.options.voxel, 0);
  // Zero means the option was not given. It cannot be confused with a user's choice, since
  // --detail 0 is a usage error in the next test.
  EXPECT_EQ(line.options.detail, 0);
  EXPECT_FALSE(line.options.crop);
  EXPECT_TRUE(line.options.colors);
  // Help is answered before the views are counted: one view alone would otherwise be a usage
  // error. It works after a view as well as before one.
  EXPECT_EQ(parseModelCommandLine({"a", "--help"}).command, ModelCommandLine::Command::kHelp);
  EXPECT_EQ(parseModelCommandLine({"-h", "a"}).command, ModelCommandLine::Command::kHelp);
  // After "--" every argument is a view, even one named -h.
  const ModelCommandLine dashes = parseModelCommandLine({"a", "--", "-h"});
  ASSERT_EQ(dashes.command, ModelCommandLine::Command::kMake);
  EXPECT_EQ(dashes.options.views, (std::vector<std::string>{"a", "-h"}));
}

TEST(ModelCommandLine, UsageErrorsSayWhatIsWrong) {
  // Near misses, one fault per row. A detail of 4, 0 or 9.5 gives three different messages. A
  // trailing comma spoils a crop box that has six numbers, and in the last row X and Z are in
  // order while Y runs from 0 to -1.
  const struct {
    std::vector<std::string> args;
    std::string problem;
  } cases[] = {
      {{}, "no VIEW given: a model needs at least 2 views."},
      {{"a"}, "only 1 VIEW given: a model needs at least 2 views."},
      {{"--fast", "a", "b"}, "unknown option \"--fast\"."},
      {{"a", "b", "--out"}, "the option --out needs a value."},
      {{"--out", "", "a", "b"}, "the option --out needs a path."},
      {{"--voxel", "-1", "a", "b"}, "the voxel size \"-1\" is not a positive length."},
      {{"--voxel", "1mm", "a", "b"}, "the voxel size \"1mm\" is not a positive length."},
      {{"--detail", "4", "a", "b"}, "the detail must be a whole number from 5 to 13."},
      {{"--detail", "0", "a", "b"}, "the detail \"0\" is not a whole number from 5 to 13."},
      {{"--detail", "9.5", "a", "b"}, "the detail \"9.5\" is not a whole number."},
      {{"--crop", "1,2,3,4,5", "a", "b"},
       "the crop box \"1,2,3,4,5\" is not six numbers X0,Y0,Z0,X1,Y1,Z1."},
      {{"--crop", "1,2,3,4,5,6,", "a", "b"},
       "the crop box \"1,2,3,4,5,6,\" is not six numbers X0,Y0,Z0,X1,Y1,Z1."},
      {{"--crop", "0,0,0,1,-1,1", "a", "b"},
       "the crop box must have X0 < X1, Y0 < Y1 and Z0 < Z1."},
  };
  for (const auto& c : cases) {
    const ModelCommandLine line = parseModelCommandLine(c.args);
    EXPECT_EQ(line.command, ModelCommandLine::Command::kUsageError) << c.problem;
    // The whole text is compared, so a reworded message has to change in the table too.
    EXPECT_EQ(line.problem, c.problem);
  }
}

TEST(ModelProgram, UsageAndUnreadableViewEndWithTheirStatusAndWriteNothing) {
  TempFolder folder;
  const ProgramRun usage = runProgram(SLSCAN_MODEL_BINARY, folder.path(), "", {"only_one"});
  EXPECT_EQ(usageErrorMismatch(usage, "slscan-model: only 1 VIEW given"), "");
  EXPECT_NE(usage.errors.find("Usage: slscan-model"), std::string::npos);

  writeFile(folder.file("a.ply"), "not a cloud");
  // A face on a point before the first made Open3D's reader write outside its arrays.
  writeFile(folder.file("m.ply"),
            "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
            "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
            "end_header\n0 0 1\n1 0 1\n0 1 1\n3 0 1 -1\n");
  // An empty folder as second view gets each run past the minimum of two views, so the error
  // expected is the one about the first view.
  makeFolders(folder.file("scan_b"));
  const struct {
    std::string view;
    std::string error;
  } cases[] = {
      {"a.ply", "Error: the view a.ply is not a PLY file (a.ply).\nNothing was written."},
      {"m.ply",
       "Error: the view m.ply has a face naming a point it does not hold: face 0 names point -1, "
       "the points are 0 to 2 (m.ply).\nNothing was written."},
  };
  for (const auto& c : cases) {
    const ProgramRun run = runProgram(SLSCAN_MODEL_BINARY, folder.path(), "", {c.view, "scan_b"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find(c.error), std::string::npos) << run.output;
    // Both runs share the folder, so anything the program left behind, such as its default output
    // folder model, would show up here.
    EXPECT_EQ(listFolder(folder.path()), (std::vector<std::string>{"a.ply", "m.ply", "scan_b"}));
  }

  const ProgramRun help = runProgram(SLSCAN_MODEL_BINARY, folder.path(), "", {"--help"});
  EXPECT_EQ(help.status, 0);
  // Searching backwards from position 0 can match only at the very start, so the help text must
  // begin with the usage line. It is looked for in the output, whereas after a usage error it is
  // in the errors.
  EXPECT_EQ(help.output.rfind("Usage: slscan-model", 0), 0u);
}

}  // namespace
}  // namespace slscan
