/*
 * Runs a model from the options to the written files, one stage after the other: check the output
 * places, read, filter, align, fuse, mesh, write. The stages share one MultiViewModel, which each
 * fills for the next, so their order is fixed. A stage that can fail returns its problem as text,
 * empty for success, and the first problem ends the run with an error status. Files are built in
 * memory from the finished model and handed over together.
 */
#include "model/model_task.h"

#include <open3d/utility/Logging.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "model/mesh_picture.h"
#include "model/model_report.h"
#include "platform/file_writer.h"
#include "platform/image_file.h"

namespace slscan {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string inFolder(const ModelOptions& options, const char* name) {
  return (fs::path(options.outFolder) / name).string();
}

// Starts with a space because it is appended to an open progress line: 1234 ms gives " (1.2 s)".
std::string seconds(Clock::time_point start) {
  char text[32];
  std::snprintf(text, sizeof text, " (%.1f s)",
                std::chrono::duration<double>(Clock::now() - start).count());
  return text;
}

// The pattern must take exactly one double; "%.4g" turns 0.123456 into "0.1235".
std::string number(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// Its second line holds only where no output has been written yet, or where writeAllOrNothing has
// reported a problem.
int fail(std::ostream& out, const std::string& message) {
  out << "Error: " << message << "\nNothing was written." << std::endl;
  return kModelFailed;
}

// Left-out views get no entry, so a position in the result is not a view index; the name tells
// which view a pose belongs to.
std::vector<NamedMatrix> keptPoses(const MultiViewModel& model) {
  std::vector<NamedMatrix> poses;
  for (std::size_t v = 0; v < model.views.size(); ++v) {
    if (model.graph.kept[v]) poses.push_back({model.views[v].name, model.graph.modelFromView[v]});
  }
  return poses;
}

// Why the outputs cannot be written where the options put them; empty when
// they can.
std::string outputPlaceProblem(const ModelOptions& options) {
  const std::string folderProblem = writableFolderProblem(options.outFolder);
  if (!folderProblem.empty()) {
    return "the output folder " + options.outFolder + " cannot be written: " + folderProblem +
           "; choose another with --out.";
  }
  // Without a path of its own the report goes into the output folder, which has just been checked.
  if (options.reportPath.empty()) return "";
  // Only the output folder is made; the report's own folder must be there.
  const std::string reportFolder = fs::path(options.reportPath).parent_path().string();
  std::error_code ec;
  // A bare "report.txt" has an empty parent path, so the current folder "." is checked instead.
  const std::string reportProblem =
      !reportFolder.empty() && !fs::exists(reportFolder, ec)
          ? "the folder " + reportFolder + " does not exist"
          : writableFolderProblem(reportFolder.empty() ? "." : reportFolder);
  if (reportProblem.empty()) return "";
  return "the report " + options.reportPath + " cannot be written: " + reportProblem +
         "; choose another with --report.";
}

// Aligns the read views, again at the kept views' spacing when views were left
// out; the problem when they cannot be aligned.
std::string alignWithProgress(MultiViewModel& model, std::ostream& out) {
  auto start = Clock::now();
  const std::size_t n = model.views.size();
  // Each unordered pair counts once: 12 views give 12 * 11 / 2 = 66.
  out << "Aligning " << n * (n - 1) / 2 << " pairs of views and posing them..." << std::flush;
  const std::string alignProblem = alignModelViews(model);
  // Returns with the progress line still open; makeModel ends it before printing the error.
  if (!alignProblem.empty()) return alignProblem;
  out << " " << model.graph.edges.size() << " pairs overlap, loop closure "
      << number("%.3g", model.graph.loopRotationDegAfter) << " degrees" << seconds(start)
      << std::endl;
  // alignAgainAtKeptViewsScales makes the same test itself; it is made here too so that the second
  // progress line appears only when there is work.
  if (!leftOutViewsMovedTheScales(model)) return "";
  start = Clock::now();
  out << "Views were left out: aligning the views again at the kept views' spacing..."
      << std::flush;
  // Reads and filters the files again, since prepareModelViews has emptied the raw clouds. On
  // success the whole model is replaced, warnings included, so those of the first alignment are
  // not printed twice.
  const std::string againProblem = alignAgainAtKeptViewsScales(model);
  if (!againProblem.empty()) return againProblem;
  out << " spacing " << number("%.4g", model.scales.spacing) << seconds(start) << std::endl;
  return "";
}

}  // namespace

std::vector<OutputFile> modelOutputFiles(const MultiViewModel& model) {
  const ModelOptions& o = model.options;
  std::vector<unsigned char> png;
  encodePng(renderMeshPicture(model.mesh.closed), png);
  // The closed mesh supplies model.ply, the STL and the picture; the open one only its own file. A
  // report path given in the options may lie outside the output folder.
  return {
      {inFolder(o, kModelMeshFile), meshPlyBytes(model.mesh.closed)},
      {inFolder(o, kModelStlFile), meshStlBytes(model.mesh.closed)},
      {inFolder(o, kModelOpenFile), meshPlyBytes(model.mesh.open)},
      {inFolder(o, kModelMergedFile), cloudPlyBytes(model.merged)},
      {inFolder(o, kModelPosesFile), posesFileText(keptPoses(model))},
      {o.reportPath.empty() ? inFolder(o, kModelReportFile) : o.reportPath,
       formatModelReport(model)},
      {inFolder(o, kModelPictureFile), std::string(png.begin(), png.end())},
  };
}

int makeModel(const ModelOptions& options, std::ostream& out) {
  // Open3D's own messages would repeat ours in its words.
  open3d::utility::SetVerbosityLevel(open3d::utility::VerbosityLevel::Error);
  useTheProcessCores();
  // Checked before the long steps, so that a bad path does not cost a whole run.
  const std::string placeProblem = outputPlaceProblem(options);
  if (!placeProblem.empty()) return fail(out, placeProblem);
  MultiViewModel model;
  model.options = options;

  auto start = Clock::now();
  out << "Reading " << options.views.size() << " views..." << std::flush;
  // Also derives model.scales, which filtering, alignment, fusion and meshing all work by.
  const std::string readProblem = readModelViews(model);
  if (!readProblem.empty()) {
    out << "\n";
    return fail(out, readProblem);
  }
  std::size_t points = 0;
  for (const ViewCloud& view : model.views) points += view.pointsRead;
  out << " " << points << " points, spacing " << number("%.4g", model.scales.spacing)
      << seconds(start) << std::endl;

  start = Clock::now();
  out << "Filtering outliers, rims and grazing points..." << std::flush;
  prepareModelViews(model);
  out << seconds(start) << std::endl;

  const std::string alignProblem = alignWithProgress(model, out);
  if (!alignProblem.empty()) {
    out << "\n";
    return fail(out, alignProblem);
  }

  start = Clock::now();
  out << "Fusing the points..." << std::flush;
  // Uses the kept flags and poses of the graph, so it must follow the alignment.
  fuseModelViews(model);
  out << " " << model.merged.points_.size() << " points" << seconds(start) << std::endl;

  start = Clock::now();
  out << "Meshing..." << std::flush;
  // A mesh that is not watertight does not fail the run; it is only reported and still written.
  meshModel(model);
  out << " depth " << model.mesh.depth << ", " << model.mesh.closed.triangles_.size()
      << " triangles, " << (model.mesh.closedEdges.watertight() ? "watertight" : "NOT watertight")
      << seconds(start) << std::endl;

  start = Clock::now();
  out << "Writing " << options.outFolder << "..." << std::flush;
  const std::string writeProblem = writeAllOrNothing(options.outFolder, modelOutputFiles(model));
  if (!writeProblem.empty()) {
    out << "\n";
    return fail(out, "the model could not be written: " + writeProblem + ".");
  }
  out << seconds(start) << std::endl;
  for (const std::string& warning : model.warnings) out << "Warning: " << warning << "\n";
  out << "Model made in " << options.outFolder << "." << std::endl;
  return kModelMade;
}

}  // namespace slscan
