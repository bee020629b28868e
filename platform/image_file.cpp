#include "platform/image_file.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <opencv2/imgproc.hpp>

#include "platform/runtime_module.h"

namespace {

// cv::IMREAD_COLOR; the codecs' header is not included here.
constexpr int kReadColor = 1;
// The largest image the codecs read (their CV_IO_MAX_IMAGE_* limits).
constexpr png_uint_32 kMaxSide = 1u << 20;
constexpr double kMaxPixels = 1u << 30;

// Where the rows of a decoded PNG go: row(y) is the memory for BGR row y
// (width * 3 bytes), done(y) is called once row y is in it.
struct RowSink {
  unsigned char* (*start)(void* user, int width, int height);
  unsigned char* (*row)(void* user, int y);
  void (*done)(void* user, int y);
  void* user;
};

void onPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onPngWarning(png_structp, png_const_charp) {}

enum class Decoded { kYes, kRefused, kLeftToCodecs };

// Decodes a non-interlaced PNG file with the transformations the codecs apply
// for cv::IMREAD_COLOR (16 bits cut to 8, alpha dropped, palettes and low bit
// depths expanded, gray spread to three channels), rows in BGR order. The
// codecs use the same libpng with the same checks, so a file refused here is
// refused there; interlaced and oversized images are left to them. libpng
// reports errors with longjmp, so no object with a destructor lives in this
// frame.
Decoded decodePng(std::FILE* file, const RowSink& sink) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
  if (png == nullptr) return Decoded::kRefused;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Decoded::kRefused;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
  if (interlace != PNG_INTERLACE_NONE || width > kMaxSide || height > kMaxSide ||
      static_cast<double>(width) * height > kMaxPixels) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Decoded::kLeftToCodecs;
  }
  if (bitDepth == 16) png_set_strip_16(png);
  png_set_strip_alpha(png);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((colorType & PNG_COLOR_MASK_COLOR) == 0 && bitDepth < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  if ((colorType & PNG_COLOR_MASK_COLOR) != 0) {
    png_set_bgr(png);
  } else {
    png_set_gray_to_rgb(png);
  }
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != width * 3 ||
      sink.start(sink.user, static_cast<int>(width), static_cast<int>(height)) == nullptr) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Decoded::kLeftToCodecs;
  }
  for (png_uint_32 y = 0; y < height; ++y) {
    png_read_row(png, sink.row(sink.user, static_cast<int>(y)), nullptr);
    sink.done(sink.user, static_cast<int>(y));
  }
  // The codecs read on to the end chunk, so a file cut off after the pixels
  // is refused as they refuse it.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return Decoded::kYes;
}

bool startsAsPng(std::FILE* file) {
  png_byte signature[8] = {};
  const bool png = std::fread(signature, 1, 8, file) == 8 && png_sig_cmp(signature, 0, 8) == 0;
  std::rewind(file);
  return png;
}

// Decodes into a whole BGR image.
struct ColorSink {
  cv::Mat color;
  static unsigned char* start(void* user, int width, int height) {
    cv::Mat& color = static_cast<ColorSink*>(user)->color;
    color.create(height, width, CV_8UC3);
    return color.data;
  }
  static unsigned char* row(void* user, int y) {
    return static_cast<ColorSink*>(user)->color.ptr(y);
  }
  static void done(void*, int) {}
};

// Decodes each row into one BGR row and converts it to gray at once.
struct GraySink {
  cv::Mat gray;
  cv::Mat bgrRow;
  static unsigned char* start(void* user, int width, int height) {
    GraySink& sink = *static_cast<GraySink*>(user);
    sink.gray.create(height, width, CV_8UC1);
    sink.bgrRow.create(1, width, CV_8UC3);
    return sink.gray.data;
  }
  static unsigned char* row(void* user, int) { return static_cast<GraySink*>(user)->bgrRow.data; }
  static void done(void* user, int y) {
    GraySink& sink = *static_cast<GraySink*>(user);
    cv::Mat grayRow = sink.gray.row(y);
    cv::cvtColor(sink.bgrRow, grayRow, cv::COLOR_BGR2GRAY);
  }
};

// A PNG file decoded by libpng into sink; kLeftToCodecs when the file is not
// PNG.
template <typename Sink>
Decoded readPng(const std::string& path, Sink& sink) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return Decoded::kRefused;
  const Decoded decoded =
      startsAsPng(file) ? decodePng(file, RowSink{&Sink::start, &Sink::row, &Sink::done, &sink})
                        : Decoded::kLeftToCodecs;
  std::fclose(file);
  return decoded;
}

cv::Mat readWithCodecs(const std::string& path, std::string* problem) {
  static std::once_flag loaded;
  static ReadImageFunction readImage = nullptr;
  static std::string loadProblem;
  std::call_once(loaded, [] {
    readImage = reinterpret_cast<ReadImageFunction>(
        moduleEntry(kImageCodecsModule, kImageCodecsEntry, loadProblem));
  });
  cv::Mat image;
  if (readImage == nullptr) {
    if (problem != nullptr) *problem = "images other than PNG cannot be read: " + loadProblem;
    return image;
  }
  readImage(path, kReadColor, image);
  return image;
}

struct PngWriteTarget {
  std::vector<unsigned char>* bytes;
  static void write(png_structp png, png_bytep data, png_size_t size) {
    std::vector<unsigned char>& bytes = *static_cast<PngWriteTarget*>(png_get_io_ptr(png))->bytes;
    bytes.insert(bytes.end(), data, data + size);
  }
  static void flush(png_structp) {}
};

// As decodePng: no object with a destructor in this frame.
bool encodePngRows(const cv::Mat& image, png_bytep* rows, std::vector<unsigned char>& bytes) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  PngWriteTarget target{&bytes};
  png_set_write_fn(png, &target, &PngWriteTarget::write, &PngWriteTarget::flush);
  // The codecs' defaults, tuned for speed.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, 3);  // Z_RLE
  const int channels = image.channels();
  png_set_IHDR(png, info, image.cols, image.rows, image.depth() == CV_8U ? 8 : 16,
               channels == 1   ? PNG_COLOR_TYPE_GRAY
               : channels == 3 ? PNG_COLOR_TYPE_RGB
                               : PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  png_set_swap(png);  // 16-bit samples are little-endian in memory, big-endian in PNG
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

cv::Mat readColorImage(const std::string& path, std::string* problem) {
  if (problem != nullptr) problem->clear();
  ColorSink sink;
  switch (readPng(path, sink)) {
    case Decoded::kYes:
      return sink.color;
    case Decoded::kRefused:
      return cv::Mat();
    case Decoded::kLeftToCodecs:
      break;
  }
  return readWithCodecs(path, problem);
}

bool readGrayImage(const std::string& path, cv::Mat& gray, cv::Mat* color, std::string* problem) {
  if (problem != nullptr) problem->clear();
  cv::Mat image;
  if (color == nullptr) {
    GraySink sink;
    switch (readPng(path, sink)) {
      case Decoded::kYes:
        gray = sink.gray;
        return true;
      case Decoded::kRefused:
        return false;
      case Decoded::kLeftToCodecs:
        image = readWithCodecs(path, problem);
        break;
    }
  } else {
    image = readColorImage(path, problem);
  }
  if (image.empty()) return false;
  cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
  if (color != nullptr) *color = image;
  return true;
}

bool encodePng(const cv::Mat& image, std::vector<unsigned char>& bytes) {
  bytes.clear();
  const int channels = image.channels();
  if (image.empty() || image.dims != 2 || (channels != 1 && channels != 3 && channels != 4)) {
    return false;
  }
  // Other depths are saturated to 8 bits, as the codecs do.
  cv::Mat samples = image;
  if (image.depth() != CV_8U && image.depth() != CV_16U) image.convertTo(samples, CV_8U);
  std::vector<png_bytep> rows(samples.rows);
  for (int y = 0; y < samples.rows; ++y) rows[y] = const_cast<png_bytep>(samples.ptr(y));
  if (!encodePngRows(samples, rows.data(), bytes)) {
    bytes.clear();
    return false;
  }
  return true;
}
