#include "platform/image_file.h"

#include <libdeflate.h>
#include <png.h>
#include <sys/stat.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <string_view>

#include "platform/runtime_module.h"

namespace slscan {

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

// libpng reads the file from memory.
struct MemoryReader {
  const unsigned char* data;
  std::size_t size;
  std::size_t position;
  static void read(png_structp png, png_bytep out, png_size_t length) {
    MemoryReader& reader = *static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > reader.size - reader.position) png_error(png, "Read Error");
    std::memcpy(out, reader.data + reader.position, length);
    reader.position += length;
  }
};

// Decodes a non-interlaced PNG file with the transformations the codecs apply
// for cv::IMREAD_COLOR (16 bits cut to 8, alpha dropped, palettes and low bit
// depths expanded, gray spread to three channels), rows in BGR order. The
// codecs use the same libpng with the same checks, so a file refused here is
// refused there; interlaced and oversized images are left to them. libpng
// reports errors with longjmp, so no object with a destructor lives in this
// frame.
Decoded decodePng(const std::vector<unsigned char>& file, const RowSink& sink) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
  if (png == nullptr) return Decoded::kRefused;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Decoded::kRefused;
  }
  MemoryReader reader{file.data(), file.size(), 0};
  png_set_read_fn(png, &reader, &MemoryReader::read);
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

bool startsAsPng(const std::vector<unsigned char>& file) {
  return file.size() >= 8 && png_sig_cmp(file.data(), 0, 8) == 0;
}

std::uint32_t bigEndian32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// True when the PNG file holds an eXIf chunk. The codecs turn the image as
// its orientation tag says, so such files are theirs to read.
bool hasExif(const std::vector<unsigned char>& file) {
  for (std::size_t position = 8; file.size() - position >= 12;) {
    const std::uint32_t length = bigEndian32(&file[position]);
    if (std::memcmp(&file[position + 4], "eXIf", 4) == 0) return true;
    if (length > file.size() - position - 12) return false;
    position += 12 + std::size_t{length};
  }
  return false;
}

int paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Sub, the filter the codecs write: each byte plus the one Bpp bytes to its
// left, a chain through the whole row. The pixel to the left stays in a
// register and is added byte by byte in one step, as libpng does. Reads one
// byte beyond the row.
template <int Bpp>
void unfilterSub(unsigned char* row, int n) {
#ifdef __SSE2__
  if constexpr (Bpp > 1) {
    __m128i left = _mm_setzero_si128();
    for (int i = 0; i < n; i += Bpp) {
      std::uint32_t pixel = 0;
      std::memcpy(&pixel, row + i, 4);
      left = _mm_add_epi8(left, _mm_cvtsi32_si128(static_cast<int>(pixel)));
      pixel = static_cast<std::uint32_t>(_mm_cvtsi128_si32(left));
      std::memcpy(row + i, &pixel, Bpp);
    }
    return;
  }
#endif
  for (int i = Bpp; i < n; ++i) row[i] += row[i - Bpp];
}

// Undoes the PNG row filters (None, Sub, Up, Average, Paeth) in place. Each
// row of filtered is its filter byte, then the row's samples, Bpp bytes per
// pixel. False for an unknown filter.
template <int Bpp>
bool unfilterRows(cv::Mat& filtered) {
  const int n = filtered.cols - 1;
  const std::vector<unsigned char> zeros(n, 0);
  for (int y = 0; y < filtered.rows; ++y) {
    unsigned char* row = filtered.ptr(y) + 1;
    const unsigned char* up = y == 0 ? zeros.data() : filtered.ptr(y - 1) + 1;
    unsigned char left[Bpp] = {};
    switch (row[-1]) {
      case 0:
        break;
      case 1:
        unfilterSub<Bpp>(row, n);
        break;
      case 2:
        for (int i = 0; i < n; ++i) row[i] += up[i];
        break;
      case 3:
        for (int i = 0; i < n; i += Bpp) {
          for (int k = 0; k < Bpp; ++k) left[k] = row[i + k] += (left[k] + up[i + k]) / 2;
        }
        break;
      case 4:
        for (int k = 0; k < Bpp; ++k) row[k] += up[k];  // no left neighbours
        for (int i = Bpp; i < n; ++i) row[i] += paeth(row[i - Bpp], up[i], up[i - Bpp]);
        break;
      default:
        return false;
    }
  }
  return true;
}

bool unfilterRows(cv::Mat& filtered, int bpp) {
  return bpp == 1   ? unfilterRows<1>(filtered)
         : bpp == 3 ? unfilterRows<3>(filtered)
                    : unfilterRows<4>(filtered);
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The pixels of a plain PNG file (8 bits per sample; gray, RGB or RGBA; not
// interlaced; no palette or other critical chunk; every chunk's CRC right
// and the pixel data one whole zlib stream) as an image in the file's channel
// order, a view into the rows of buffer. libdeflate inflates about twice as
// fast as zlib, which is most of the time a photo takes. False for any other
// file, which libpng then decodes or refuses as the codecs do: a plain file
// has one correct decoding, so both ways give the same pixels. Pixel data
// in several parts is gathered inside file, which then no longer holds the
// PNG: gathered says so.
bool decodePlainPng(std::vector<unsigned char>& file, std::vector<unsigned char>& buffer,
                    cv::Mat& pixels, bool& gathered) {
  gathered = false;
  unsigned char* data = file.data();
  const std::size_t size = file.size();
  std::uint32_t width = 0, height = 0;
  int channels = 0;
  std::vector<std::string_view> idat;  // the pixel data's parts in order
  bool idatEnded = false, ended = false;
  for (std::size_t position = 8; !ended && size - position >= 12;) {
    const std::uint32_t length = bigEndian32(data + position);
    if (length > size - position - 12) return false;
    const unsigned char* type = data + position + 4;
    const unsigned char* body = type + 4;
    if (libdeflate_crc32(0, type, length + 4) != bigEndian32(body + length)) return false;
    const std::string_view name(reinterpret_cast<const char*>(type), 4);
    if (position == 8) {
      if (name != "IHDR" || length != 13) return false;
      width = bigEndian32(body);
      height = bigEndian32(body + 4);
      const int colorType = body[9];
      channels = colorType == 0 ? 1 : colorType == 2 ? 3 : colorType == 6 ? 4 : 0;
      if (body[8] != 8 || channels == 0 || body[10] != 0 || body[11] != 0 || body[12] != 0) {
        return false;
      }
    } else if (name == "IDAT") {
      if (idatEnded) return false;
      idat.emplace_back(reinterpret_cast<const char*>(body), length);
    } else {
      idatEnded = !idat.empty();
      ended = name == "IEND";
      if (!ended && (type[0] & 0x20) == 0) return false;  // critical: PLTE or unknown
    }
    position += 12 + std::size_t{length};
  }
  if (!ended || idat.empty() || width == 0 || height == 0 || width > kMaxSide ||
      height > kMaxSide || static_cast<double>(width) * height > kMaxPixels) {
    return false;
  }
  // The parts moved together in place, each to the end of the one before.
  unsigned char* stream = data + (idat[0].data() - reinterpret_cast<const char*>(data));
  std::size_t streamSize = 0;
  gathered = idat.size() > 1;
  for (std::string_view part : idat) {
    std::memmove(stream + streamSize, part.data(), part.size());
    streamSize += part.size();
  }
  const int rowBytes = static_cast<int>(width) * channels + 1;  // with the filter byte
  const std::size_t expected = std::size_t{height} * rowBytes;
  buffer.resize(expected + 4);  // unfilterSub reads past the last row
  cv::Mat filtered(static_cast<int>(height), rowBytes, CV_8UC1, buffer.data());
  std::size_t inflated = 0;
  const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(
      libdeflate_alloc_decompressor());
  if (!inflater ||
      libdeflate_zlib_decompress(inflater.get(), stream, streamSize, filtered.data, expected,
                                 &inflated) != LIBDEFLATE_SUCCESS ||
      inflated != expected || !unfilterRows(filtered, channels)) {
    return false;
  }
  pixels = cv::Mat(filtered.rows, static_cast<int>(width), CV_8UC(channels), filtered.data + 1,
                   filtered.step);
  return true;
}

// The whole file; false when it cannot be opened or is not a regular file.
bool readWholeFile(const std::string& path, std::vector<unsigned char>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  struct stat status {};
  bool read = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
  if (read) {
    bytes.resize(static_cast<std::size_t>(status.st_size));
    read = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  }
  std::fclose(file);
  return read;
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

// A PNG file decoded into gray, color or both (either may be null);
// kLeftToCodecs when the file is not PNG or not a regular file.
Decoded readPng(const std::string& path, cv::Mat* gray, cv::Mat* color) {
  // Kept by each thread for its next photo (and freed when it ends): fresh
  // memory would cost page faults, and handing it back to the system stalls
  // the page faults of the other threads.
  thread_local std::vector<unsigned char> file;
  thread_local std::vector<unsigned char> buffer;
  if (!readWholeFile(path, file)) {
    std::FILE* opened = std::fopen(path.c_str(), "rb");
    if (opened == nullptr) return Decoded::kRefused;  // missing or not readable
    std::fclose(opened);
    return Decoded::kLeftToCodecs;
  }
  if (!startsAsPng(file) || hasExif(file)) return Decoded::kLeftToCodecs;
  cv::Mat pixels;
  bool gathered = false;
  if (decodePlainPng(file, buffer, pixels, gathered)) {
    const int channels = pixels.channels();
    if (color != nullptr) {
      cv::cvtColor(pixels, *color,
                   channels == 1   ? cv::COLOR_GRAY2BGR
                   : channels == 3 ? cv::COLOR_RGB2BGR
                                   : cv::COLOR_RGBA2BGR);
    }
    if (gray != nullptr) {
      if (channels == 1) {
        pixels.copyTo(*gray);
      } else {
        cv::cvtColor(pixels, *gray, channels == 3 ? cv::COLOR_RGB2GRAY : cv::COLOR_RGBA2GRAY);
      }
    }
    return Decoded::kYes;
  }
  // libpng needs the file as it was.
  if (gathered && !readWholeFile(path, file)) return Decoded::kRefused;
  if (color != nullptr) {
    ColorSink sink;
    const Decoded decoded =
        decodePng(file, RowSink{&ColorSink::start, &ColorSink::row, &ColorSink::done, &sink});
    if (decoded == Decoded::kYes) {
      *color = sink.color;
      if (gray != nullptr) cv::cvtColor(*color, *gray, cv::COLOR_BGR2GRAY);
    }
    return decoded;
  }
  GraySink sink;
  const Decoded decoded =
      decodePng(file, RowSink{&GraySink::start, &GraySink::row, &GraySink::done, &sink});
  if (decoded == Decoded::kYes) *gray = sink.gray;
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
  cv::Mat color;
  switch (readPng(path, nullptr, &color)) {
    case Decoded::kYes:
      return color;
    case Decoded::kRefused:
      return cv::Mat();
    case Decoded::kLeftToCodecs:
      break;
  }
  return readWithCodecs(path, problem);
}

bool readGrayImage(const std::string& path, cv::Mat& gray, cv::Mat* color, std::string* problem) {
  if (problem != nullptr) problem->clear();
  switch (readPng(path, &gray, color)) {
    case Decoded::kYes:
      return true;
    case Decoded::kRefused:
      return false;
    case Decoded::kLeftToCodecs:
      break;
  }
  const cv::Mat image = readWithCodecs(path, problem);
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

}  // namespace slscan
