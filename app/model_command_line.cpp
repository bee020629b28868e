/*
 * Reads the arguments of slscan-model into ModelOptions in a single pass. Words that are not
 * options become views in the order given, and parseValue stores the value of each option that
 * takes one. ModelOptions::check() judges the result once the loop is over. Any refusal returns a
 * new line that holds only the problem, so options are worth reading only when the command is
 * kMake.
 */
#include "app/model_command_line.h"

#include <sstream>

#include "app/help_option.h"
#include "app/number_text.h"

namespace slscan {
namespace {

// Six numbers separated by commas.
bool parseBox(const std::string& text, ModelOptions& o) {
  // The numbers are collected here first, so a refused box leaves the options as they were.
  std::vector<double> numbers;
  std::stringstream parts(text);
  std::string part;
  while (std::getline(parts, part, ',')) {
    double value = 0;
    if (!parseReal(part, value)) return false;
    numbers.push_back(value);
  }
  // std::getline gives no empty last part, so "1,2,3,4,5,6," also yields six numbers and only the
  // test of the last character refuses it. The count must be tested first: an empty text has no
  // last character, and it stops at the count.
  if (numbers.size() != 6 || text.back() == ',') return false;
  o.cropMin = Eigen::Vector3d(numbers[0], numbers[1], numbers[2]);
  o.cropMax = Eigen::Vector3d(numbers[3], numbers[4], numbers[5]);
  o.crop = true;
  return true;
}

// The command is not set because kUsageError is its default.
ModelCommandLine usageError(const std::string& problem) {
  ModelCommandLine line;
  line.problem = problem;
  return line;
}

// Takes the value of an option; empty text, or the usage problem.
std::string parseValue(const std::string& option, const std::string& value, ModelOptions& o) {
  if (option == "--voxel") {
    // Written as "not greater than zero", which refuses zero and negative sizes and would refuse
    // NaN as well.
    if (!parseReal(value, o.voxel) || !(o.voxel > 0)) {
      return "the voxel size \"" + value + "\" is not a positive length.";
    }
  } else if (option == "--detail") {
    // Held in 64 bits until it has been compared with kMaxDetail. Narrowed to int at once,
    // 4294967303 would typically turn into 7 and pass.
    std::uint64_t detail = 0;
    if (!parseWhole(value, detail)) return "the detail \"" + value + "\" is not a whole number.";
    // Out of range: any value check() refuses.
    o.detail = detail > kMaxDetail ? kMaxDetail + 1 : static_cast<int>(detail);
    // Zero is refused here with its own message and does not wait for check().
    if (o.detail == 0) return "the detail \"" + value + "\" is not a whole number from 5 to 13.";
  } else if (option == "--crop") {
    if (!parseBox(value, o)) {
      return "the crop box \"" + value + "\" is not six numbers X0,Y0,Z0,X1,Y1,Z1.";
    }
  } else if (value.empty()) {
    return "the option " + option + " needs a path.";
  } else if (option == "--out") {
    o.outFolder = value;
  } else {
    // Reached by --report alone, as long as takesValue admits no name without a branch above.
    o.reportPath = value;
  }
  return "";
}

// Must list the same options as parseValue handles. A name added only here would have its value
// stored as the report path.
bool takesValue(const std::string& option) {
  return option == "--out" || option == "--voxel" || option == "--detail" || option == "--crop" ||
         option == "--report";
}

}  // namespace

std::string modelUsage() {
  return "Usage: slscan-model [--out DIR] [--voxel SIZE] [--detail N]\n"
         "                    [--crop X0,Y0,Z0,X1,Y1,Z1] [--no-color] [--report FILE] VIEW...\n"
         "Aligns scans of one object taken from several sides and makes a watertight,\n"
         "coloured mesh of it.\n"
         "  VIEW          a scan work folder (its reconstruction/output/3DPointCloud.ply) or a\n"
         "                .ply point cloud or mesh of any scanner; at least 2, in the order they\n"
         "                were taken (the alignment does not depend on it). The model frame is\n"
         "                the first view's frame.\n"
         "  --out DIR     the output folder, made when missing (default: model)\n"
         "  --voxel SIZE  spacing of the fused points, in the views' unit (default: the\n"
         "                views' own point spacing)\n"
         "  --detail N    octree depth of the surface, 5 to 13; each step halves its cells\n"
         "                (default: cells about the fused points' spacing)\n"
         "  --crop X0,Y0,Z0,X1,Y1,Z1\n"
         "                use only the points inside this box of each view's own frame\n"
         "                (views' unit), e.g. to cut away a table or a wall\n"
         "  --no-color    a plain grey mesh instead of the views' colours\n"
         "  --report FILE where the report goes (default: DIR/model_report.txt)\n"
         "  -h, --help    this text\n"
         "Writes into DIR: model.ply (watertight mesh with colours and normals), model.stl\n"
         "(the same, for slicers), model_open.ply (trimmed to what the views saw),\n"
         "merged.ply (the aligned points), poses.txt, model_report.txt and model.png.\n"
         "Exit status: 0 made; 1 cannot be made (nothing written; the message says which\n"
         "view and why); 2 a usage error.\n";
}

ModelCommandLine parseModelCommandLine(const std::vector<std::string>& args) {
  ModelCommandLine line;
  line.command = ModelCommandLine::Command::kMake;
  ModelOptions& o = line.options;
  // Set by a bare "--". Every later word is then a view, even one named --no-color or -h.
  bool onlyViews = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help is met in reading order, so a mistake before it is reported instead, and in "--out
    // --help" the word is the folder's name.
    if (!onlyViews && isHelpOption(arg)) {
      line.command = ModelCommandLine::Command::kHelp;
      return line;
    } else if (onlyViews || arg.rfind("--", 0) != 0) {
      // A single dash does not make an option: apart from -h, a word such as "-x" is taken as a
      // view.
      o.views.push_back(arg);
    } else if (arg == "--") {
      onlyViews = true;
    } else if (arg == "--no-color") {
      o.colors = false;
    } else if (!takesValue(arg)) {
      return usageError("unknown option \"" + arg + "\".");
    } else if (i + 1 >= args.size()) {
      return usageError("the option " + arg + " needs a value.");
    } else {
      const std::string problem = parseValue(arg, args[++i], o);
      if (!problem.empty()) return usageError(problem);
    }
  }
  // Runs after the loop because it has to see all the options and views together.
  const std::string problem = o.check();
  if (!problem.empty()) return usageError(problem);
  return line;
}

}  // namespace slscan
