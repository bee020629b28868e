#include "platform/image_file.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <opencv2/imgproc.hpp>
#include <string_view>
#include <system_error>

#include "platform/runtime_module.h"

namespace slscan {

namespace {

// cv::IMREAD_COLOR; the codecs' header is not included here.
constexpr int kReadColor = 1;
// libpng's limits on a side (pnglibconf.h), which the codecs keep.
constexpr std::uint32_t kMaxPngWidth = PNG_USER_WIDTH_MAX;
constexpr std::uint32_t kMaxPngHeight = PNG_USER_HEIGHT_MAX;
// The most one byte of deflate data inflates to: a match of 258 bytes coded
// in two bits, a one-bit length and a one-bit distance code (RFC 1951).
constexpr std::uint64_t kMaxInflation = 1032;
// The signature and the IHDR chunk, which a PNG file starts with.
constexpr std::size_t kHeaderBytes = 33;

std::uint32_t bigEndian32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The image a PNG file's IHDR chunk describes.
struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
};

// The header in the 13 bytes of an IHDR chunk's data.
PngHeader headerOfChunk(const unsigned char* data) {
  PngHeader header;
  header.width = bigEndian32(data);
  header.height = bigEndian32(data + 4);
  header.bitDepth = data[8];
  header.colorType = data[9];
  header.interlace = data[12];
  return header;
}

// The header of a PNG file from its first kHeaderBytes bytes; false when they
// do not start with the signature and an IHDR chunk (libpng then judges the
// file whole).
bool parsePngHeader(const unsigned char* start, PngHeader& header) {
  if (png_sig_cmp(start, 0, 8) != 0 || bigEndian32(start + 8) != 13 ||
      std::memcmp(start + 12, "IHDR", 4) != 0) {
    return false;
  }
  header = headerOfChunk(start + 16);
  return true;
}

// The first IHDR chunk of a whole PNG file, which libpng takes wherever it
// is (unknown chunks before it are skipped); false without one.
bool findPngHeader(const std::vector<unsigned char>& file, PngHeader& header) {
  for (std::size_t position = 8; position + 12 <= file.size();) {
    const std::uint32_t length = bigEndian32(&file[position]);
    if (length > file.size() - position - 12) return false;
    if (length == 13 && std::memcmp(&file[position + 4], "IHDR", 4) == 0) {
      header = headerOfChunk(&file[position + 8]);
      return true;
    }
    position += 12 + std::size_t{length};
  }
  return false;
}

int samplesPerPixel(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;  // gray, palette; libpng refuses other types
  }
}

// The fewest bytes the pixel data of an image of header's sides (at most
// 1,000,000 each) inflates to: each row's filter byte and samples; for an
// interlaced image, whose passes have rows of their own, its samples.
std::uint64_t leastInflatedBytes(const PngHeader& header) {
  const std::uint64_t rowBits = std::uint64_t{header.width} * samplesPerPixel(header.colorType) *
                                static_cast<std::uint64_t>(std::clamp(header.bitDepth, 1, 16));
  return header.interlace == PNG_INTERLACE_NONE ? header.height * (1 + (rowBits + 7) / 8)
                                                : header.height * rowBits / 8;
}

enum class SizeVerdict { kFits, kTooLarge, kTooShort, kUnexpected };

// Whether the image a header describes may be read from a file of fileSize
// bytes, where expected (when not empty) is the size the caller needs.
// Judged on the header alone, before memory is taken for the pixels.
SizeVerdict judgeSize(const PngHeader& header, std::uint64_t fileSize, cv::Size expected) {
  if (header.width > kMaxPngWidth || header.height > kMaxPngHeight ||
      std::uint64_t{header.width} * header.height > kMaxImagePixels) {
    return SizeVerdict::kTooLarge;
  }
  // Too few bytes for the pixels: the codecs would find the data short.
  if (leastInflatedBytes(header) > kMaxInflation * fileSize) return SizeVerdict::kTooShort;
  if (!expected.empty() && (header.width != static_cast<std::uint32_t>(expected.width) ||
                            header.height != static_cast<std::uint32_t>(expected.height))) {
    return SizeVerdict::kUnexpected;
  }
  return SizeVerdict::kFits;
}

std::string sizeText(std::uint64_t width, std::uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

std::string megapixelLimit() {
  return std::to_string(kMaxImagePixels / 1'000'000) + " megapixels an image may have";
}

std::string sizeProblem(SizeVerdict verdict, const PngHeader& header, std::uint64_t fileSize,
                        cv::Size expected) {
  switch (verdict) {
    case SizeVerdict::kTooLarge:
      return "its header says " + sizeText(header.width, header.height) +
             " pixels, more than the " +
             (header.width > kMaxPngWidth || header.height > kMaxPngHeight
                  ? std::to_string(kMaxPngWidth) + " pixels a side PNG files may have"
                  : megapixelLimit());
    case SizeVerdict::kTooShort:
      return "its header says " + sizeText(header.width, header.height) +
             " pixels, more than its " + std::to_string(fileSize) + " bytes can hold";
    case SizeVerdict::kUnexpected:
      return "it is " + sizeText(header.width, header.height) + " pixels, not " +
             sizeText(expected.width, expected.height) + " as expected";
    case SizeVerdict::kFits:
      break;
  }
  return "";
}

// judgeSize, with problem saying why when the size does not fit.
bool sizeFits(const PngHeader& header, std::uint64_t fileSize, cv::Size expected,
              std::string& problem) {
  const SizeVerdict verdict = judgeSize(header, fileSize, expected);
  if (verdict == SizeVerdict::kFits) return true;
  problem = sizeProblem(verdict, header, fileSize, expected);
  return false;
}

// Where the rows of a decoded PNG go: row(y) is the memory for BGR row y
// (width * 3 bytes), done(y) is called once row y is in it. start() may
// throw when memory runs out.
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

// libpng's state while it reads one file, freed when it goes.
struct PngReading {
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_infop endInfo = nullptr;
  MemoryReader reader{nullptr, 0, 0};
  PngReading() = default;
  PngReading(const PngReading&) = delete;
  PngReading& operator=(const PngReading&) = delete;
  ~PngReading() { png_destroy_read_struct(&png, &info, &endInfo); }
};

// libpng reports errors with longjmp, so no object with a destructor lives in
// the frames of readPngInfo and readPngRows, which call it.

// Reads the file's chunks up to the pixels, as the codecs do; false when
// libpng refuses them.
bool readPngInfo(const std::vector<unsigned char>& file, PngReading& r, PngHeader& header) {
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
  if (r.png == nullptr) return false;
  r.info = png_create_info_struct(r.png);
  r.endInfo = png_create_info_struct(r.png);
  if (r.info == nullptr || r.endInfo == nullptr || setjmp(png_jmpbuf(r.png)) != 0) return false;
  r.reader = MemoryReader{file.data(), file.size(), 0};
  png_set_read_fn(r.png, &r.reader, &MemoryReader::read);
  png_read_info(r.png, r.info);
  png_get_IHDR(r.png, r.info, &header.width, &header.height, &header.bitDepth, &header.colorType,
               &header.interlace, nullptr, nullptr);
  return true;
}

// Decodes the pixels with the transformations and the calls of the codecs
// for cv::IMREAD_COLOR (16 bits cut to 8, alpha dropped, palettes and low
// bit depths expanded, gray spread to three channels, rows in BGR order) and
// reads on to the end chunk, so the same libpng refuses what the codecs
// refuse. An interlaced image comes in passes over the whole image: its rows
// are done once the last pass is in. kLeftToCodecs should libpng's rows not
// have the expected size.
Decoded readPngRows(PngReading& r, const PngHeader& header, const RowSink& sink) {
  if (setjmp(png_jmpbuf(r.png)) != 0) return Decoded::kRefused;
  if (header.bitDepth == 16) png_set_strip_16(r.png);
  png_set_strip_alpha(r.png);
  if (header.colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r.png);
  if ((header.colorType & PNG_COLOR_MASK_COLOR) == 0 && header.bitDepth < 8) {
    png_set_expand_gray_1_2_4_to_8(r.png);
  }
  if ((header.colorType & PNG_COLOR_MASK_COLOR) != 0) {
    png_set_bgr(r.png);
  } else {
    png_set_gray_to_rgb(r.png);
  }
  const int passes = png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  const int width = static_cast<int>(header.width), height = static_cast<int>(header.height);
  if (png_get_rowbytes(r.png, r.info) != header.width * 3) return Decoded::kLeftToCodecs;
  if (sink.start(sink.user, width, height) == nullptr) return Decoded::kLeftToCodecs;
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < height; ++y) {
      png_read_row(r.png, sink.row(sink.user, y), nullptr);
      if (pass == passes - 1) sink.done(sink.user, y);
    }
  }
  png_read_end(r.png, r.endInfo);
  return Decoded::kYes;
}

// What libpng meets reading a PNG file chunk after chunk up to its end
// chunk. cutOff: the file ends first, or a chunk claims more bytes than are
// left; libpng then fails there, and only after taking the memory the chunk
// claims. exif: an eXIf chunk comes first; the codecs turn the image as its
// orientation tag says, so such files are theirs to read.
struct ChunkLayout {
  bool cutOff = false;
  bool exif = false;
};

// The layout of a PNG file of size bytes; chunkHeader(position, bytes) reads
// the 8 bytes of a chunk's length and type.
template <typename ReadChunkHeader>
ChunkLayout chunkLayout(std::uint64_t size, ReadChunkHeader chunkHeader) {
  ChunkLayout layout;
  unsigned char head[8];
  for (std::uint64_t position = 8;;) {
    const std::uint64_t left = size - position;  // position <= size
    if (left < 12 || !chunkHeader(position, head) || bigEndian32(head) > left - 12) {
      layout.cutOff = true;
      return layout;
    }
    if (std::memcmp(head + 4, "eXIf", 4) == 0) layout.exif = true;
    if (std::memcmp(head + 4, "IEND", 4) == 0) return layout;
    position += 12 + std::uint64_t{bigEndian32(head)};
  }
}

ChunkLayout chunkLayout(const std::vector<unsigned char>& file) {
  return chunkLayout(file.size(), [&](std::uint64_t position, unsigned char* head) {
    std::memcpy(head, &file[position], 8);
    return true;
  });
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

bool isAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Memory for inflated rows, kept by a thread for its next photo. Not
// cleared: the system gives pages only as the rows are written into them.
struct PixelBuffer {
  std::unique_ptr<unsigned char[]> data;
  std::size_t size = 0;
  unsigned char* reserve(std::size_t bytes) {
    if (bytes > size) {
      data.reset();
      data.reset(new unsigned char[bytes]);
      size = bytes;
    }
    return data.get();
  }
};

// The pixels of a plain PNG file (8 bits per sample; gray, RGB or RGBA; not
// interlaced; no palette or other critical chunk; every chunk's CRC right
// and its name letters; the pixel data one whole zlib stream with a 32 KB
// window) as an image in the file's channel order, a view into the rows of
// buffer. libdeflate inflates about twice as fast as zlib, which is most of
// the time a photo takes. False for any other file, which libpng then
// decodes or refuses as the codecs do: a plain file has one correct
// decoding, so both ways give the same pixels. The caller has judged the
// header's size. Pixel data in several parts is gathered inside file, which
// then no longer holds the PNG: gathered says so.
bool decodePlainPng(std::vector<unsigned char>& file, PixelBuffer& buffer, cv::Mat& pixels,
                    bool& gathered) {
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
    if (!std::all_of(type, type + 4, isAsciiLetter)) return false;
    if (libdeflate_crc32(0, type, length + 4) != bigEndian32(body + length)) return false;
    const std::string_view name(reinterpret_cast<const char*>(type), 4);
    if (position == 8) {
      if (name != "IHDR" || length != 13) return false;
      width = bigEndian32(body);
      height = bigEndian32(body + 4);
      const int colorType = body[9];
      channels = colorType == 0 ? 1 : colorType == 2 ? 3 : colorType == 6 ? 4 : 0;
      if (body[8] != 8 || channels == 0 || body[10] != 0 || body[11] != 0 || body[12] != 0 ||
          width == 0 || height == 0 || width > kMaxPngWidth || height > kMaxPngHeight) {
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
  if (!ended || idat.empty()) return false;
  // The parts moved together in place, each to the end of the one before.
  unsigned char* stream = data + (idat[0].data() - reinterpret_cast<const char*>(data));
  std::size_t streamSize = 0;
  gathered = idat.size() > 1;
  for (std::string_view part : idat) {
    std::memmove(stream + streamSize, part.data(), part.size());
    streamSize += part.size();
  }
  // zlib keeps to the window the stream declares, libdeflate always allows
  // 32 KB: only with that window do both accept the same streams.
  if (streamSize == 0 || stream[0] != 0x78) return false;
  const int rowBytes = static_cast<int>(width) * channels + 1;  // with the filter byte
  const std::size_t expected = std::size_t{height} * rowBytes;
  // unfilterSub reads past the last row.
  cv::Mat filtered(static_cast<int>(height), rowBytes, CV_8UC1, buffer.reserve(expected + 4));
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

// Closes a file descriptor when it goes.
struct OpenFile {
  int fd = -1;
  explicit OpenFile(int opened) : fd(opened) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) close(fd);
  }
};

std::string kindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

// The file at path opened for reading, or -1. Anything but a regular file
// is refused unopened, with problem saying what it is; it is opened without
// waiting (a named pipe put in its place meanwhile would wait for a writer)
// and checked again once open. problem also says why a file that exists
// cannot be opened.
int openRegularFile(const std::string& path, std::uint64_t& size, std::string& problem) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) {
      problem = "it cannot be opened: " + std::error_code(errno, std::generic_category()).message();
    }
    return -1;
  }
  if (S_ISREG(status.st_mode)) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      problem = "it cannot be opened: " + std::error_code(errno, std::generic_category()).message();
      return -1;
    }
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
      size = static_cast<std::uint64_t>(status.st_size);
      return fd;
    }
    close(fd);
  }
  problem = "it is " + kindOfFile(status.st_mode) + ", not a regular file";
  return -1;
}

// Reads up to size bytes from offset; the number read.
std::size_t readAt(int fd, unsigned char* data, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// The file's first size bytes, all of them, in bytes.
bool readWhole(int fd, std::uint64_t size, std::vector<unsigned char>& bytes) {
  bytes.resize(size);
  return readAt(fd, bytes.data(), bytes.size(), 0) == bytes.size();
}

// A JPEG file (its first bytes in start) without its end marker. The codecs
// decode a cut-off JPEG into a partly gray image without saying so.
bool cutOffJpeg(int fd, const unsigned char* start, std::size_t got, std::uint64_t size) {
  if (got < 2 || start[0] != 0xFF || start[1] != 0xD8) return false;
  unsigned char end[2] = {};
  return readAt(fd, end, 2, size - 2) != 2 || end[0] != 0xFF || end[1] != 0xD9;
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

// The whole PNG file decoded by libpng into gray, color or both (either may
// be null). A header that does not pass judgeSize is refused before memory
// is taken for the pixels, with problem saying why. An interlaced image
// comes in passes over the whole image, so it goes to gray by way of colour.
Decoded decodePng(const std::vector<unsigned char>& file, cv::Size expected, cv::Mat* gray,
                  cv::Mat* color, std::string& problem) {
  PngReading reading;
  PngHeader header;
  if (!readPngInfo(file, reading, header) || !sizeFits(header, file.size(), expected, problem)) {
    return Decoded::kRefused;
  }
  if (color != nullptr || header.interlace != PNG_INTERLACE_NONE) {
    ColorSink sink;
    const Decoded decoded = readPngRows(
        reading, header, RowSink{&ColorSink::start, &ColorSink::row, &ColorSink::done, &sink});
    if (decoded == Decoded::kYes) {
      if (gray != nullptr) cv::cvtColor(sink.color, *gray, cv::COLOR_BGR2GRAY);
      if (color != nullptr) *color = sink.color;
    }
    return decoded;
  }
  GraySink sink;
  const Decoded decoded = readPngRows(
      reading, header, RowSink{&GraySink::start, &GraySink::row, &GraySink::done, &sink});
  if (decoded == Decoded::kYes) *gray = sink.gray;
  return decoded;
}

// The plain file's pixels (in its channel order) as gray, color or both.
void convertPlainPixels(const cv::Mat& pixels, cv::Mat* gray, cv::Mat* color) {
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
}

// A PNG file decoded into gray, color or both (either may be null);
// kLeftToCodecs when the file is not PNG or holds an orientation tag. Its
// header is judged after its first kHeaderBytes bytes, before the rest is
// read; the expected size once its chunks show it has no orientation tag.
// A file cut off is refused before libpng takes what its chunks claim.
Decoded readPng(const std::string& path, cv::Size expected, cv::Mat* gray, cv::Mat* color,
                std::string& problem) {
  // Kept by each thread for its next photo (and freed when it ends): fresh
  // memory would cost page faults, and handing it back to the system stalls
  // the page faults of the other threads.
  thread_local std::vector<unsigned char> file;
  thread_local PixelBuffer buffer;
  std::uint64_t size = 0;
  const OpenFile opened(openRegularFile(path, size, problem));
  if (opened.fd < 0) return Decoded::kRefused;
  unsigned char start[kHeaderBytes];
  const std::size_t got = readAt(opened.fd, start, kHeaderBytes, 0);
  if (got < 8 || png_sig_cmp(start, 0, 8) != 0) {
    return cutOffJpeg(opened.fd, start, got, size) ? Decoded::kRefused : Decoded::kLeftToCodecs;
  }
  PngHeader header;
  const bool headerFirst = got == kHeaderBytes && parsePngHeader(start, header);
  if (headerFirst && !sizeFits(header, size, cv::Size(), problem)) return Decoded::kRefused;
  if (!readWhole(opened.fd, size, file)) return Decoded::kRefused;
  const ChunkLayout layout = chunkLayout(file);
  if (layout.cutOff) return Decoded::kRefused;
  if (layout.exif) {
    // The codecs take the memory a header claims: it is judged here first.
    PngHeader found;
    if (!headerFirst && findPngHeader(file, found) && !sizeFits(found, size, cv::Size(), problem)) {
      return Decoded::kRefused;
    }
    return Decoded::kLeftToCodecs;
  }
  if (headerFirst) {
    if (!sizeFits(header, size, expected, problem)) return Decoded::kRefused;
    cv::Mat pixels;
    bool gathered = false;
    if (decodePlainPng(file, buffer, pixels, gathered)) {
      convertPlainPixels(pixels, gray, color);
      return Decoded::kYes;
    }
    // libpng needs the file as it was.
    if (gathered && !readWhole(opened.fd, size, file)) return Decoded::kRefused;
  }
  return decodePng(file, expected, gray, color, problem);
}

cv::Mat readWithCodecs(const std::string& path, std::string& problem) {
  static std::once_flag loaded;
  static ReadImageFunction codecsRead = nullptr;
  static std::string loadProblem;
  std::call_once(loaded, [] {
    codecsRead = reinterpret_cast<ReadImageFunction>(
        moduleEntry(kImageCodecsModule, kImageCodecsEntry, loadProblem));
  });
  cv::Mat image;
  if (codecsRead == nullptr) {
    problem = "images other than PNG cannot be read: " + loadProblem;
    return image;
  }
  codecsRead(path, kReadColor, image);
  return image;
}

// The image in the file in gray, color or both (either may be null); false,
// with problem saying why when it can, when it cannot be read. Memory running
// out or the codecs failing refuse the file: the photos are read on worker
// threads, where an exception would end the program.
bool readImage(const std::string& path, cv::Size expected, cv::Mat* gray, cv::Mat* color,
               std::string& problem) {
  problem.clear();
  try {
    switch (readPng(path, expected, gray, color, problem)) {
      case Decoded::kYes:
        return true;
      case Decoded::kRefused:
        return false;
      case Decoded::kLeftToCodecs:
        break;
    }
    const cv::Mat image = readWithCodecs(path, problem);
    if (image.empty()) return false;
    if (static_cast<long long>(image.total()) > kMaxImagePixels) {
      problem = "it is " + sizeText(image.cols, image.rows) + " pixels, more than the " +
                megapixelLimit();
      return false;
    }
    if (gray != nullptr) cv::cvtColor(image, *gray, cv::COLOR_BGR2GRAY);
    if (color != nullptr) *color = image;
    return true;
  } catch (const std::bad_alloc&) {
    problem = "there is not enough memory to read it";
  } catch (const cv::Exception& e) {
    problem = e.code == cv::Error::StsNoMem ? "there is not enough memory to read it"
                                            : "it could not be read: " + e.err;
  } catch (const std::exception& e) {
    problem = std::string("it could not be read: ") + e.what();
  }
  if (gray != nullptr) gray->release();
  if (color != nullptr) color->release();
  return false;
}

struct PngWriteTarget {
  std::vector<unsigned char>* bytes;
  static void write(png_structp png, png_bytep data, png_size_t size) {
    std::vector<unsigned char>& bytes = *static_cast<PngWriteTarget*>(png_get_io_ptr(png))->bytes;
    bytes.insert(bytes.end(), data, data + size);
  }
  static void flush(png_structp) {}
};

// As readPngInfo: no object with a destructor in this frame.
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
  cv::Mat color;
  std::string why;
  if (!readImage(path, cv::Size(), nullptr, &color, why)) color.release();
  if (problem != nullptr) *problem = why;
  return color;
}

bool readGrayImage(const std::string& path, cv::Mat& gray, cv::Mat* color, std::string* problem,
                   cv::Size expectedSize) {
  std::string why;
  const bool read = readImage(path, expectedSize, &gray, color, why);
  if (problem != nullptr) *problem = why;
  return read;
}

cv::Size pngImageSize(const std::string& path) {
  std::uint64_t size = 0;
  std::string problem;
  const OpenFile opened(openRegularFile(path, size, problem));
  unsigned char start[kHeaderBytes];
  PngHeader header;
  if (opened.fd < 0 || readAt(opened.fd, start, kHeaderBytes, 0) != kHeaderBytes ||
      !parsePngHeader(start, header) || !sizeFits(header, size, cv::Size(), problem)) {
    return cv::Size();
  }
  // The chunks' headers alone, not their data.
  const ChunkLayout layout = chunkLayout(size, [&](std::uint64_t position, unsigned char* head) {
    return readAt(opened.fd, head, 8, position) == 8;
  });
  return layout.cutOff || layout.exif
             ? cv::Size()
             : cv::Size(static_cast<int>(header.width), static_cast<int>(header.height));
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
