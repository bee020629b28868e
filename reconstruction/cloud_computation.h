#pragma once

// Triangulation helpers: the repeatable jitter of the rays within one camera
// pixel, and the combination of the column-plane and row-plane points.

#include <array>
#include <cstdint>

#include "triangulation/points.h"

namespace slscan {

inline constexpr int kJitterSamples = 25;  // a 5 x 5 division of one pixel

// State of the multiplicative generator, process-wide; 7564231 at start and
// never reseeded, so a run is repeatable.
extern std::uint64_t randomState;

// Advances randomState (times 62089911, wrapping modulo 2^64) and returns
// (state mod 4294967295) / 2^32, in [0, 1).
double nextRandom();

// Sample i * 5 + j = ((i + u) / 5, (j + w) / 5) with u, w two fresh draws:
// one point in each cell of a 5 x 5 division of the unit square.
void generateJitterSamples(std::array<Point2D, kJitterSamples>& samples);

// The progress shown for the pixel (x, y) of a width x height camera, pixels
// visited column by column: the integer part of (x * height + y) / (height *
// width) * 100, in double precision.
int cloudProgressPercent(int x, int y, int width, int height);

// Inverse-variance combination of pc (on the column plane, normal nc) and pr
// (on the row plane, normal nr) for a ray of direction ray: a plane that meets
// the ray at a grazing angle locates the point poorly, so each point is
// weighted by (n . ray / |ray|)^2. Falls back to the mean when both weights
// vanish.
Point3D combinePlanePoints(Point3D pc, Point3D nc, Point3D pr, Point3D nr, Point3D ray);

}  // namespace slscan
