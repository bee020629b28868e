/*
 * Keeps points and colours in a chunked grid and turns the filled cells into text lines. Storing,
 * reading and formatting share one cell numbering, split into chunk and offset, and values are
 * divided by the cell's count when read. For the export, filledCells first bounds the text,
 * formatInOrder then formats pieces on worker threads and appends them in cell order, and the
 * finished buffer goes out in a single write. The cloud must not change while this runs.
 */
#include "output/point_cloud.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <new>

#include "output/number_format.h"
#include "platform/check.h"
#include "platform/file_writer.h"
#include "platform/worker_threads.h"

namespace slscan {

namespace {

// 6 * 25 = 150 characters. The line buffer in formatCells and the capacity of the export's
// TextBuffer both rest on this bound.
constexpr int kMaxLineChars = 6 * (kMaxNumberChars + 1);  // six numbers, each with a separator

// Sets text to the lines of cells first ... last - 1 (filled cells only), in
// cell order, reusing its memory.
void formatCells(const PointCloud& cloud, std::int64_t first, std::int64_t last,
                 std::string& text) {
  text.clear();
  char line[kMaxLineChars];
  for (std::int64_t cell = first; cell < last; ++cell) {
    const std::int64_t k = cell / kPointCloudChunkCells;
    const std::int64_t i = cell % kPointCloudChunkCells;
    const int count = cloud.pointCounts[k][i];
    // Must come before the point is read: an empty cell has no stored values, and its count of 0
    // would be the divisor below.
    if (count <= 0) continue;
    const Point3D& p = cloud.points[k][i];
    char* end = line;
    auto put = [&end](double value, char after) {
      end = formatNumber(end, value);
      *end++ = after;
    };
    if (cloud.withColors) {
      // The text wants red first although Color stores blue first, so the fields are written by
      // name and not in memory order.
      const Color& c = cloud.colors[k][i];
      put(p.x / count, ' ');
      put(p.y / count, ' ');
      put(p.z / count, ' ');
      put(c.red / count, ' ');
      put(c.green / count, ' ');
      put(c.blue / count, '\n');
    } else {
      put(p.x / count, ' ');
      put(p.y / count, ' ');
      put(p.z / count, '\n');
    }
    text.append(line, end);
  }
}

// Formats the cloud in pieces of consecutive cells on the worker threads and
// hands each piece, in cell order, to sink on the calling thread. A window of
// reused buffers bounds the text held besides the sink's.
void formatInOrder(const PointCloud& cloud, const std::function<void(const std::string&)>& sink) {
  // Widened before the multiplication, since the product of two ints can exceed int.
  const std::int64_t cells = static_cast<std::int64_t>(cloud.width) * cloud.height;
  const int threads = workerThreadCount();
  // Aims at 2048 cells or a little more per piece, within 1 to 1024 pieces: 1600 x 1200 cells give
  // 937 pieces, 1000 cells give 1, and 12,000,000 cells stop at 1024.
  const int pieces =
      static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(1024, cells / 2048)));
  const int window = std::min(pieces, 4 * threads);
  std::vector<std::string> texts(window);
  int handed = 0;
  runBlocks(
      pieces, threads,
      [&](int b) {
        // Neighbouring pieces compute their common bound by the same formula, so no cell is
        // skipped or formatted twice. Pieces b and b + window share a buffer; the second may start
        // only after the first was handed to sink, which is why window is also passed to
        // runBlocks.
        formatCells(cloud, cells * b / pieces, cells * (b + 1) / pieces, texts[b % window]);
      },
      [&](int finished) {
        // Here finished means that all pieces below it are done. handed survives between calls, so
        // one call can pass on several pieces and none goes out twice.
        for (; handed < finished; ++handed) sink(texts[handed % window]);
      },
      window);
}

// An anonymous mapping for the file's text: untouched pages cost no memory,
// so it can be sized for the longest possible text.
class TextBuffer {
 public:
  // mmap rejects a length of 0, which a cloud without filled cells would ask for.
  explicit TextBuffer(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {
    void* p = mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
  }
  ~TextBuffer() { munmap(data_, capacity_); }
  // A copy would unmap the same memory a second time.
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  void append(const std::string& text) {
    // Holds as long as the capacity was computed from the same cells that are formatted; the
    // mapping cannot grow.
    SLSCAN_CHECK(size_ + text.size() <= capacity_);
    std::memcpy(data_ + size_, text.data(), text.size());
    size_ += text.size();
  }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t capacity_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

std::int64_t filledCells(const PointCloud& cloud) {
  const std::int64_t cells = static_cast<std::int64_t>(cloud.width) * cloud.height;
  std::int64_t filled = 0;
  for (int k = 0; k < cloud.numOfChunks; ++k) {
    // The last chunk may be shorter; counting a full chunk there would read past its allocation.
    const std::int64_t size = std::min<std::int64_t>(
        kPointCloudChunkCells, cells - std::int64_t{k} * kPointCloudChunkCells);
    filled += std::count_if(cloud.pointCounts[k].get(), cloud.pointCounts[k].get() + size,
                            [](int count) { return count > 0; });
  }
  return filled;
}

}  // namespace

PointCloud::PointCloud(int width, int height, bool withColors)
    : width(width), height(height), withColors(withColors) {
  const std::int64_t cells = static_cast<std::int64_t>(width) * height;
  // Rounds up: 2,000,000 cells need two chunks, the first of 1,920,000 cells and the second of
  // 80,000.
  numOfChunks = static_cast<int>((cells + kPointCloudChunkCells - 1) / kPointCloudChunkCells);
  for (int k = 0; k < numOfChunks; ++k) {
    const std::int64_t size = std::min<std::int64_t>(
        kPointCloudChunkCells, cells - std::int64_t{k} * kPointCloudChunkCells);
    points.emplace_back(new Point3D[size]);
    if (withColors) colors.emplace_back(new Color[size]);
    // The trailing () zeroes the counts, which marks the cells as empty. Points and colours are
    // not cleared, so a count above 0 is the condition for reading them.
    pointCounts.emplace_back(new int[size]());
  }
}

bool PointCloud::setPoint(int a, int b, Point3D point, Color color) {
  if (!inside(a, b)) return false;
  // With height 1200, (2, 5) is cell 2405. getPoint must use the same formula, and formatCells
  // relies on this order for its lines.
  const std::int64_t cell = b + static_cast<std::int64_t>(a) * height;
  const std::int64_t chunk = cell / kPointCloudChunkCells;
  const std::int64_t offset = cell % kPointCloudChunkCells;
  points[chunk][offset] = point;
  // Storing replaces and does not accumulate: a second point for the same cell overwrites the
  // first and the count stays 1.
  pointCounts[chunk][offset] = 1;
  if (!withColors) return false;
  colors[chunk][offset] = color;
  return true;
}

bool PointCloud::getPoint(int a, int b, Point3D* point, Color* color) const {
  if (!inside(a, b)) return false;
  const std::int64_t cell = b + static_cast<std::int64_t>(a) * height;
  const std::int64_t chunk = cell / kPointCloudChunkCells;
  const std::int64_t offset = cell % kPointCloudChunkCells;
  const int count = pointCounts[chunk][offset];
  if (count <= 0) return false;
  // The point is written before the colour is looked at, so a false return caused by missing
  // colours still leaves a valid point.
  if (point != nullptr) {
    const Point3D& p = points[chunk][offset];
    *point = {p.x / count, p.y / count, p.z / count};
  }
  if (color == nullptr) return true;
  if (!withColors) return false;
  const Color& c = colors[chunk][offset];
  *color = {c.blue / count, c.green / count, c.red / count};
  return true;
}

std::string PointCloud::formatXYZRGB() const {
  std::string text;
  formatInOrder(*this, [&text](const std::string& piece) { text += piece; });
  return text;
}

bool PointCloud::exportXYZRGB() const {
  // Formatted straight into one buffer for the single atomic write.
  TextBuffer text(static_cast<std::size_t>(filledCells(*this)) * kMaxLineChars);
  // Appending cannot outgrow the buffer: 1,000,000 filled cells reserve 150,000,000 bytes, the
  // longest text they could give.
  formatInOrder(*this, [&text](const std::string& piece) { text.append(piece); });
  std::cout << "Export " << kPointCloudPath << "..." << std::flush;
  const std::string error = writeFileAtomically(kPointCloudPath, text.data(), text.size());
  if (!error.empty()) {
    std::cout << "failed!\nThe point cloud could not be written to " << kPointCloudPath << ": "
              << error
              << ". Make sure the folder reconstruction/output/ exists and is writable, then "
                 "run the reconstruction again.\n";
    return false;
  }
  std::cout << "done\n";
  return true;
}

}  // namespace slscan
