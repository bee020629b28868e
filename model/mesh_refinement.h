#pragma once

// Moving a mesh's vertices onto the surface its points describe. Screened
// Poisson rounds a sharp edge over about a cell of its octree; the points
// themselves keep it. Each vertex goes to the point that minimises the sum of
// squared distances to its neighbours' tangent planes (the quadric error
// function of Kobbelt et al. 2001 and Ju et al. 2002, solved in the
// eigenvectors of the normals' matrix with the weak directions left where the
// vertex is): on a face that is the plane, near an edge the edge, at a
// corner the corner. The triangles stay as they
// are, so the mesh stays closed. Frame and unit of the points.

#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>

#include <cstddef>

namespace slscan {

struct MeshRefinement {
  // Neighbours of a vertex within this distance say whether it is near an
  // edge and where the edge runs; the scanner's own points round an edge
  // too, so the planes are taken from points farther out.
  double edgeReach = 0;
  double planeReach = 0;  // on a smooth surface, the plane's neighbours
  double maxMove = 0;     // a vertex moves at most this far; farther ones stay
  // An edge or a corner counts where the median distance from it to the
  // neighbours' planes is at most this: a curved surface's planes meet nowhere.
  double maxResidual = 0;
};

// Moves the vertices of mesh (with vertex normals) onto the tangent planes of
// points (with normals) near them, as above; vertices with too few
// neighbours facing their way stay. Returns how many moved. The vertex
// normals are computed again.
std::size_t refineMeshVertices(open3d::geometry::TriangleMesh& mesh,
                               const open3d::geometry::PointCloud& points,
                               const MeshRefinement& refinement);

}  // namespace slscan
