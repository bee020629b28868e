/*
 * Measures how well the model stages recover known camera poses, and how long each stage takes.
 * Synthetic views are rendered from poses kept in truth; their clouds give the common scales, are
 * prepared, aligned pair by pair and joined in a view graph, which is then optimized. Each stage
 * needs the results of the one before it. The pair alignments and the final poses are printed with
 * their errors against truth.
 */
#include <open3d/utility/Logging.h>
#include <open3d/geometry/BoundingVolume.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "model/model_scales.h"
#include "model/pair_alignment.h"
#include "model/view_graph.h"
#include "model/view_preparation.h"
#include "tests/model/synthetic_views.h"

using namespace slscan;
using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

int main(int argc, char** argv) {
  // Line buffering shows each result as soon as it is printed, even through a pipe; it has to be
  // set before the first output.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  open3d::utility::SetVerbosityLevel(open3d::utility::VerbosityLevel::Error);
  SyntheticScanner scanner;
  int views = 12;
  double step = 30, wobble = 0;
  if (argc > 1) scanner.width = std::atoi(argv[1]);
  if (argc > 2) scanner.height = std::atoi(argv[2]);
  if (argc > 3) scanner.focalPx = std::atof(argv[3]);
  if (argc > 4) scanner.unitScale = std::atof(argv[4]);
  if (argc > 5) views = std::atoi(argv[5]);
  if (argc > 6) step = std::atof(argv[6]);
  if (argc > 7) wobble = std::atof(argv[7]);
  // A variable that is set replaces the default even when its value is 0.
  if (getenv("RIM")) scanner.rimShare = atof(getenv("RIM"));
  if (getenv("NOISE")) scanner.noiseMm = atof(getenv("NOISE"));
  if (getenv("OUT")) scanner.outlierShare = atof(getenv("OUT"));
  if (getenv("HOLES")) scanner.holes = atoi(getenv("HOLES"));
  auto t0 = Clock::now();
  std::vector<ViewCloud> clouds(views);
  std::vector<Eigen::Matrix4d> truth(views);
  for (int k = 0; k < views; ++k) {
    // The wobble takes the views off a perfect turntable circle in a repeatable way. With wobble
    // 1, view 0 has tilt 0 and the shift (2, -1, 2); with wobble 0 only the rotation by step is
    // left.
    double tilt = wobble * std::sin(k * 1.7), shift = wobble * 2 * std::cos(k * 2.3);
    truth[k] = syntheticCameraFromObject(scanner, k * step, tilt, Eigen::Vector3d(shift, -shift / 2, shift));
    clouds[k].cloud = renderSyntheticView(scanner, truth[k], 100 + k);
    clouds[k].name = "view" + std::to_string(k);
    // Done after the rendering, which takes the unscaled pose. From here on truth is in the same
    // units as the recovered poses.
    for (int r = 0; r < 3; ++r) truth[k](r, 3) *= scanner.unitScale;
  }
  std::printf("render %.2f s, points/view %zu\n", since(t0), clouds[0].cloud.points_.size());
  t0 = Clock::now();
  std::vector<double> spacings, diagonals;
  for (auto& c : clouds) {
    spacings.push_back(pointSpacing(c.cloud));
    auto bb = c.cloud.GetAxisAlignedBoundingBox();
    diagonals.push_back((bb.max_bound_ - bb.min_bound_).norm());
  }
  // The scales come from all the views together, so this has to wait until every cloud has been
  // measured.
  ModelScales scales = deriveModelScales(spacings, diagonals, 0);
  std::printf("spacing %.4g fine %.4g align %.4g coarse %.4g extent %.4g (%.2f s)\n", scales.spacing,
              scales.fine, scales.align, scales.coarse, scales.extent, since(t0));
  t0 = Clock::now();
  std::vector<PreparedView> prepared(views);
  for (int k = 0; k < views; ++k) prepared[k] = prepareView(clouds[k], scales);
  std::printf("noise %.4g prepare %.2f s: fine %zu align %zu coarse %zu, outliers %zu grazing %zu rims %zu\n",
              prepared[0].noise, since(t0), prepared[0].fine.points_.size(), prepared[0].align.points_.size(),
              prepared[0].coarse.points_.size(), prepared[0].outliers, prepared[0].grazing,
              prepared[0].rims);
  t0 = Clock::now();
  std::vector<PairAlignment> pairs;
  for (int i = 0; i < views; ++i) {
    // Each unordered pair is tried once: 12 views give 66 pairs.
    for (int j = i + 1; j < views; ++j) {
      Eigen::Matrix4d guess = guessAlignment(prepared[i], prepared[j], scales);
      PairAlignment p = refineAlignment(prepared[i], prepared[j], guess, scales);
      p.source = i;
      p.target = j;
      // Goes from camera i to the object and on to camera j. A perfect sourceToTarget cancels
      // against its inverse, leaving an error of 0 degrees.
      Eigen::Matrix4d trueRel = truth[j] * truth[i].inverse();
      std::printf("pair %d-%d tol %.3g overlap %.3f rms %.4g  err %.4f deg %s\n", i, j, p.tolerance, p.overlap, p.rms,
                  rotationDegrees(p.sourceToTarget * trueRel.inverse()),
                  isOverlapping(p, scales) ? "EDGE" : "");
      // Pairs without the EDGE mark are passed on too; the mark is only printed here.
      pairs.push_back(p);
    }
  }
  std::printf("pairs %.2f s\n", since(t0));
  t0 = Clock::now();
  ViewGraph graph = buildViewGraph(views, pairs, scales);
  std::vector<Eigen::Vector3d> centres;
  for (auto& p : prepared) centres.push_back(p.fine.GetCenter());
  optimizeViewGraph(graph, scales, centres);
  std::printf("graph %.2f s, edges %zu, loop before %.4f deg %.4g, after %.4f deg %.4g\n", since(t0),
              graph.edges.size(), graph.loopRotationDegBefore, graph.loopTranslationBefore,
              graph.loopRotationDegAfter, graph.loopTranslationAfter);
  const Eigen::Vector3d centreObj = syntheticObjectCentre() * scanner.unitScale;
  double worstR = 0, worstT = 0;
  for (int k = 0; k < views; ++k) {
    // The recovered poses are relative to the reference view, so truth is expressed in that view's
    // frame before the two are compared.
    Eigen::Matrix4d trueModel = truth[graph.reference] * truth[k].inverse();
    Eigen::Vector3d c = (truth[k] * centreObj.homogeneous()).head<3>();
    double r = rotationDegrees(graph.modelFromView[k].inverse() * trueModel);
    // The shift is measured at the object's centre as camera k sees it, since a rotation error
    // moves distant points more: 0.1 degrees at a distance of 500 is about 0.87.
    double t = ((graph.modelFromView[k] * c.homogeneous()) - (trueModel * c.homogeneous())).norm();
    std::printf("view %d kept %d err %.5f deg %.5g\n", k, (int)graph.kept[k], r, t);
    // Views that were not kept count towards the worst errors as well.
    worstR = std::max(worstR, r);
    worstT = std::max(worstT, t);
  }
  std::printf("worst %.5f deg %.5g\n", worstR, worstT);
}
