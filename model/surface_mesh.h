#pragma once

// The surface of the fused points: screened Poisson reconstruction (Kazhdan
// and Hoppe 2013, Open3D's build of Kazhdan's code), an implicit function
// whose zero set is closed by construction, meshed by marching cubes. Small
// pieces away from the object (fewer than a hundredth of the triangles of the
// largest) are dropped, and the vertices go onto the fused points' planes,
// which brings back the edges Poisson rounds (mesh_refinement.h). The closed
// mesh also covers what no view saw (a turntable's underside) with a smooth
// guess; the open mesh keeps only the triangles near the fused points, where
// the views saw the surface. Frame and unit of the fused points.

#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>

#include "model/model_scales.h"

namespace slscan {

struct MeshEdges {
  std::size_t edges = 0;
  std::size_t boundary = 0;     // edges of one triangle
  std::size_t nonManifold = 0;  // edges of three or more triangles
  bool watertight() const { return boundary == 0 && nonManifold == 0; }
};

// Counts the edges of a triangle mesh by the number of triangles at each.
MeshEdges countMeshEdges(const open3d::geometry::TriangleMesh& mesh);

struct SurfaceMesh {
  open3d::geometry::TriangleMesh closed;  // vertex colours and normals
  open3d::geometry::TriangleMesh open;    // closed, trimmed to where the views saw it
  int depth = 0;                          // octree depth used
  MeshEdges closedEdges;
  MeshEdges openEdges;
};

// The octree depth whose finest cells are at most 2 fused-point spacings
// across the points' bounding cube enlarged by cubeScale.
int poissonDepth(const open3d::geometry::PointCloud& points, const ModelScales& scales,
                 double cubeScale);

// Meshes points with normals (and colours, when there are). detail: the
// octree depth, 0 for poissonDepth. Without colours the mesh is a plain grey.
SurfaceMesh makeSurfaceMesh(const open3d::geometry::PointCloud& points, const ModelScales& scales,
                            int detail);

}  // namespace slscan
