/*
 * Draws a mesh as three square panels in one image by software rasterising. renderMeshPicture
 * derives one scale for the three views from the mesh's bounding box, then calls rasterise once
 * per panel. That projects every vertex first, walks the pixels around each triangle, and asks
 * shade for a colour only where the pixel lies inside and nearer than what the panel's own depth
 * buffer holds. The panels share the picture's memory but no depth, so their order does not
 * matter.
 */
#include "model/mesh_picture.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace slscan {
namespace {

const cv::Vec3b kBackground(48, 40, 36);
constexpr double kAmbient = 0.4;
constexpr double kMargin = 0.06;  // of the panel, on each side

struct Camera {
  Eigen::Matrix3d axes;  // rows: right, down, forward (into the picture)
  Eigen::Vector3d centre;
  double pixelsPerUnit = 1;
  int size = 0;
};

// Pixel coordinates (x, y) and depth of a point.
Eigen::Vector3d project(const Camera& camera, const Eigen::Vector3d& point) {
  // Depth stays in mesh units, measured from the centre, so it is negative for points on the
  // viewer's side; only its order matters.
  const Eigen::Vector3d p = camera.axes * (point - camera.centre);
  return Eigen::Vector3d(camera.size / 2.0 + p.x() * camera.pixelsPerUnit,
                         camera.size / 2.0 + p.y() * camera.pixelsPerUnit, p.z());
}

cv::Vec3b shade(const open3d::geometry::TriangleMesh& mesh, const Eigen::Vector3i& t,
                const Eigen::Vector3d& weights, const Eigen::Vector3d& light) {
  Eigen::Vector3d normal = Eigen::Vector3d::Zero(), color(0.75, 0.75, 0.75);
  if (mesh.HasVertexColors()) color.setZero();
  for (int k = 0; k < 3; ++k) {
    if (mesh.HasVertexNormals()) normal += weights[k] * mesh.vertex_normals_[t[k]];
    if (mesh.HasVertexColors()) color += weights[k] * mesh.vertex_colors_[t[k]];
  }
  if (!mesh.HasVertexNormals()) {
    normal = (mesh.vertices_[t[1]] - mesh.vertices_[t[0]])
                 .cross(mesh.vertices_[t[2]] - mesh.vertices_[t[0]]);
  }
  const double length = normal.norm();
  // light is the direction the light travels, so a lit normal points against it and the dot
  // product needs the minus sign. A face turned away, or one without a normal, keeps the ambient
  // share alone: grey 0.75 gives 0.75 * 0.4 * 255 = 76.5, stored as 76.
  const double lambert = length > 0 ? std::max(0.0, -normal.dot(light) / length) : 0;
  const double brightness = kAmbient + (1 - kAmbient) * lambert;
  auto channel = [&](double c) {
    return static_cast<unsigned char>(std::clamp(c * brightness * 255, 0.0, 255.0));
  };
  return cv::Vec3b(channel(color.z()), channel(color.y()), channel(color.x()));
}

void rasterise(const open3d::geometry::TriangleMesh& mesh, const Camera& camera, cv::Mat& panel) {
  cv::Mat depth(panel.size(), CV_64F, cv::Scalar(std::numeric_limits<double>::infinity()));
  // The light comes from the viewer's upper left, into the picture.
  const Eigen::Vector3d light =
      camera.axes.transpose() * Eigen::Vector3d(0.45, 0.55, 0.7).normalized();
  std::vector<Eigen::Vector3d> screen(mesh.vertices_.size());
  for (std::size_t v = 0; v < screen.size(); ++v) screen[v] = project(camera, mesh.vertices_[v]);
  for (const Eigen::Vector3i& t : mesh.triangles_) {
    const Eigen::Vector3d &a = screen[t[0]], &b = screen[t[1]], &c = screen[t[2]];
    const double area = (b.x() - a.x()) * (c.y() - a.y()) - (b.y() - a.y()) * (c.x() - a.x());
    // Seen edge-on, a triangle has no area to divide by. Otherwise the sign of area is kept:
    // dividing by it makes the weights positive inside for either winding, so back faces are drawn
    // too.
    if (std::abs(area) < 1e-12) continue;
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.x(), b.x(), c.x()}))));
    const int x1 =
        std::min(panel.cols - 1, static_cast<int>(std::ceil(std::max({a.x(), b.x(), c.x()}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.y(), b.y(), c.y()}))));
    const int y1 =
        std::min(panel.rows - 1, static_cast<int>(std::ceil(std::max({a.y(), b.y(), c.y()}))));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        // Barycentric weights of the pixel centre.
        const double px = x + 0.5, py = y + 0.5;
        const double wa = ((b.x() - px) * (c.y() - py) - (b.y() - py) * (c.x() - px)) / area;
        const double wb = ((c.x() - px) * (a.y() - py) - (c.y() - py) * (a.x() - px)) / area;
        const double wc = 1 - wa - wb;
        if (wa < 0 || wb < 0 || wc < 0) continue;
        const double z = wa * a.z() + wb * b.z() + wc * c.z();
        double& nearest = depth.at<double>(y, x);
        if (z >= nearest) continue;
        nearest = z;
        panel.at<cv::Vec3b>(y, x) = shade(mesh, t, Eigen::Vector3d(wa, wb, wc), light);
      }
    }
  }
}

}  // namespace

cv::Mat renderMeshPicture(const open3d::geometry::TriangleMesh& mesh, int panelSize) {
  cv::Mat picture(panelSize, 3 * panelSize, CV_8UC3, kBackground);
  if (mesh.triangles_.empty()) return picture;
  const Eigen::Vector3d low = mesh.GetMinBound(), high = mesh.GetMaxBound();
  const Eigen::Vector3d centre = (low + high) / 2;
  // Half the box's diagonal, so the mesh fits whichever way it is turned; the lower limit keeps a
  // mesh shrunk to one point from dividing by zero.
  const double radius = std::max((high - low).norm() / 2, 1e-12);
  Eigen::Matrix3d front = Eigen::Matrix3d::Identity();
  // Rows right, down, forward, with right x down = forward as in a camera.
  Eigen::Matrix3d right;  // looking along -x: right is +z, down is +y
  right << 0, 0, 1, 0, 1, 0, -1, 0, 0;
  Eigen::Matrix3d above;  // looking along +y: right is +x, down is -z
  above << 1, 0, 0, 0, 0, -1, 0, 1, 0;
  const Eigen::Matrix3d views[3] = {front, right, above};
  for (int k = 0; k < 3; ++k) {
    // At 480 pixels the diagonal spans 480 * 0.88 = 422.4, which leaves 28.8 on each side.
    const Camera camera{views[k], centre, panelSize * (1 - 2 * kMargin) / (2 * radius), panelSize};
    // panel is a window onto picture's own pixels, not a copy, so drawing in it fills the picture.
    cv::Mat panel = picture(cv::Rect(k * panelSize, 0, panelSize, panelSize));
    rasterise(mesh, camera, panel);
  }
  return picture;
}

}  // namespace slscan
