// The image files of image_file.h against OpenCV's own codecs, which are the
// reference: every PNG variant a camera or a user may hand over reads to the
// same pixels as cv::imread, every image encodes to the same bytes as
// cv::imencode, and files the codecs refuse are refused.

#include "platform/image_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/crafted_png.h"
#include "tests/support/test_support.h"

namespace slscan {

namespace {

using slscan::pngChunk;
using slscan::pngFile;
using slscan::pngHeaderChunk;
using slscan::pngSignature;
using slscan::zlibStream;

cv::Mat noise(int rows, int cols, int type, int seed) {
  cv::Mat image(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(image, cv::RNG::UNIFORM, 0, image.depth() == CV_16U ? 65536 : 256);
  return image;
}

// A PNG written with libpng's own options, for the variants cv::imwrite does
// not make: palettes (with transparency), 2-bit gray, gray with alpha,
// interlacing. samples holds width * channels values per row at bitDepth.
void writeRawPng(const std::string& path, int width, int height, int colorType, int bitDepth,
                 int interlace, const std::vector<unsigned char>& samples, bool palette = false,
                 int filters = PNG_ALL_FILTERS) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_set_IHDR(png, info, width, height, bitDepth, colorType, interlace,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> colours(16);
  std::vector<png_byte> alphas(16);
  for (int i = 0; i < 16; ++i) {
    colours[i] = {static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 9),
                  static_cast<png_byte>(i * i)};
    alphas[i] = static_cast<png_byte>(i * 17);
  }
  if (palette) {
    png_set_PLTE(png, info, colours.data(), 16);
    png_set_tRNS(png, info, alphas.data(), 16, nullptr);
  }
  png_write_info(png, info);
  const std::size_t rowBytes = samples.size() / height;
  std::vector<png_bytep> rows(height);
  for (int y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(&samples[y * rowBytes]);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

std::vector<unsigned char> randomBytes(std::size_t n, int seed, int below = 256) {
  cv::RNG rng(seed);
  std::vector<unsigned char> bytes(n);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng.uniform(0, below));
  return bytes;
}

bool samePixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Checks path with every read operation against the codecs.
void expectReadsLikeTheCodecs(const std::string& path) {
  const cv::Mat expected = cv::imread(path, cv::IMREAD_COLOR);
  ASSERT_FALSE(expected.empty());
  cv::Mat expectedGray;
  cv::cvtColor(expected, expectedGray, cv::COLOR_BGR2GRAY);
  std::string problem = "stale";
  EXPECT_TRUE(samePixels(readColorImage(path, &problem), expected));
  EXPECT_EQ(problem, "");
  cv::Mat gray, color;
  ASSERT_TRUE(readGrayImage(path, gray));
  EXPECT_TRUE(samePixels(gray, expectedGray));
  ASSERT_TRUE(readGrayImage(path, gray, &color));
  EXPECT_TRUE(samePixels(gray, expectedGray));
  EXPECT_TRUE(samePixels(color, expected));
}

TEST(ReadImage, EveryPngVariantReadsAsTheCodecsReadIt) {
  TempFolder folder;
  struct Written {
    const char* name;
    cv::Mat image;
    std::vector<int> parameters;
  };
  const Written written[] = {
      {"gray", noise(37, 53, CV_8UC1, 1), {}},
      {"colour", noise(37, 53, CV_8UC3, 2), {}},
      {"colour with alpha", noise(37, 53, CV_8UC4, 3), {}},
      {"16-bit gray", noise(37, 53, CV_16UC1, 4), {}},
      {"16-bit colour", noise(37, 53, CV_16UC3, 5), {}},
      {"16-bit colour with alpha", noise(37, 53, CV_16UC4, 6), {}},
      {"one bit per pixel", noise(37, 53, CV_8UC1, 7) > 128, {cv::IMWRITE_PNG_BILEVEL, 1}},
      {"best compression", noise(37, 53, CV_8UC3, 8), {cv::IMWRITE_PNG_COMPRESSION, 9}},
      {"one pixel", noise(1, 1, CV_8UC3, 9), {}},
  };
  for (const Written& w : written) {
    SCOPED_TRACE(w.name);
    const std::string path = folder.file(std::string(w.name) + ".png");
    ASSERT_TRUE(cv::imwrite(path, w.image, w.parameters));
    expectReadsLikeTheCodecs(path);
  }
  struct Raw {
    const char* name;
    int colorType, bitDepth, channels;
    bool palette;
  };
  const Raw raws[] = {
      {"palette with transparency", PNG_COLOR_TYPE_PALETTE, 4, 1, true},
      {"2-bit gray", PNG_COLOR_TYPE_GRAY, 2, 1, false},
      {"gray with alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, false},
      {"16-bit gray with alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 16, 2, false},
  };
  const int width = 40, height = 23;
  for (const Raw& r : raws) {
    for (int interlace : {PNG_INTERLACE_NONE, PNG_INTERLACE_ADAM7}) {
      SCOPED_TRACE(std::string(r.name) + (interlace ? ", interlaced" : ""));
      const std::string path = folder.file("raw.png");
      const int rowBytes = (width * r.channels * r.bitDepth + 7) / 8;
      writeRawPng(path, width, height, r.colorType, r.bitDepth, interlace,
                  randomBytes(static_cast<std::size_t>(rowBytes) * height, r.bitDepth), r.palette);
      expectReadsLikeTheCodecs(path);
    }
  }
}

// An eXIf chunk's data in big-endian TIFF layout: one entry, the orientation
// (0x0112): 3 a half turn, 6 a quarter turn.
std::string exifOrientation(char orientation) {
  return std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 19) + orientation +
         std::string(6, '\0');
}

// Smooth gradients with a little noise, so that every filter has work.
std::vector<unsigned char> gradient(int width, int height, int channels, int seed) {
  cv::RNG rng(seed);
  std::vector<unsigned char> samples;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        samples.push_back(static_cast<unsigned char>(x * (3 + c) + y * 5 + rng.uniform(0, 9)));
      }
    }
  }
  return samples;
}

TEST(ReadImage, EveryRowFilterOfEightBitPngsReadsAsTheCodecsReadIt) {
  TempFolder folder;
  struct Filter {
    const char* name;
    int flag;
  };
  const Filter filters[] = {{"none", PNG_FILTER_NONE},   {"sub", PNG_FILTER_SUB},
                            {"up", PNG_FILTER_UP},       {"average", PNG_FILTER_AVG},
                            {"paeth", PNG_FILTER_PAETH}, {"mixed", PNG_ALL_FILTERS}};
  struct Type {
    const char* name;
    int colorType, channels;
  };
  const Type types[] = {{"gray", PNG_COLOR_TYPE_GRAY, 1},
                        {"colour", PNG_COLOR_TYPE_RGB, 3},
                        {"colour with alpha", PNG_COLOR_TYPE_RGBA, 4}};
  // Noise enough that the pixels span several IDAT chunks of 8 KB.
  const int width = 400, height = 150;
  for (const Filter& f : filters) {
    for (const Type& t : types) {
      SCOPED_TRACE(std::string(t.name) + ", filter " + f.name);
      const std::string path = folder.file("filtered.png");
      writeRawPng(path, width, height, t.colorType, 8, PNG_INTERLACE_NONE,
                  gradient(width, height, t.channels, f.flag), false, f.flag);
      expectReadsLikeTheCodecs(path);
    }
  }
}

TEST(ReadImage, PngWithAnOrientationTagIsTurnedAsTheCodecsTurnIt) {
  TempFolder folder;
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".png", noise(5, 8, CV_8UC3, 21), bytes));
  const std::string png(bytes.begin(), bytes.end());
  const std::string exif = exifOrientation(3);
  const std::size_t afterHeader = 8 + 25;  // signature, IHDR chunk
  const std::string path = folder.file("turned.png");
  writeFile(path, png.substr(0, afterHeader) + pngChunk("eXIf", exif) + png.substr(afterHeader));
  cv::Mat plain = cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION), turned;
  cv::rotate(plain, turned, cv::ROTATE_180);
  ASSERT_TRUE(samePixels(cv::imread(path, cv::IMREAD_COLOR), turned));  // what the codecs do
  expectReadsLikeTheCodecs(path);
}

// PNG files off the usual path that the codecs may still read: whatever they
// make of each, the reader makes the same.
TEST(ReadImage, OddPngFilesEndAsTheCodecsEndThem) {
  TempFolder folder;
  const int width = 24, height = 10;
  const std::vector<unsigned char> samples = gradient(width, height, 3, 22);
  std::string raw;
  for (int y = 0; y < height; ++y) {
    raw += '\1';  // Sub
    raw.append(reinterpret_cast<const char*>(&samples[y * width * 3]), width * 3);
  }
  const std::string signature("\x89PNG\r\n\x1a\n", 8);
  const std::string header =
      pngChunk("IHDR", std::string("\0\0\0\x18\0\0\0\x0a\x08\x02\0\0\0", 13));  // 24 x 10, RGB 8
  const std::string pixels = zlibStream(raw);
  std::string badCrc = pngChunk("tEXt", std::string("Comment\0hello", 13));
  badCrc.back() ^= 1;
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"the usual", signature + header + pngChunk("IDAT", pixels) + pngChunk("IEND", "")},
      {"pixel data in parts, one empty",
       signature + header + pngChunk("IDAT", pixels.substr(0, 7)) + pngChunk("IDAT", "") +
           pngChunk("IDAT", pixels.substr(7)) + pngChunk("IEND", "")},
      {"more pixel data than the image holds",
       signature + header + pngChunk("IDAT", zlibStream(raw + std::string(50, '\7'))) +
           pngChunk("IEND", "")},
      {"more pixel data than the image holds, in parts",
       signature + header + pngChunk("IDAT", zlibStream(raw + std::string(50, '\7')).substr(0, 9)) +
           pngChunk("IDAT", zlibStream(raw + std::string(50, '\7')).substr(9)) +
           pngChunk("IEND", "")},
      {"less pixel data than the image holds",
       signature + header + pngChunk("IDAT", zlibStream(raw.substr(0, raw.size() - 30))) +
           pngChunk("IEND", "")},
      {"a text chunk with a wrong CRC",
       signature + header + badCrc + pngChunk("IDAT", pixels) + pngChunk("IEND", "")},
      {"bytes after the end chunk",
       signature + header + pngChunk("IDAT", pixels) + pngChunk("IEND", "") + "trailing"},
      {"an unknown filter", signature + header +
                                pngChunk("IDAT", zlibStream(std::string(1, '\7') + raw.substr(1))) +
                                pngChunk("IEND", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.file("odd.png");
    writeFile(path, c.file);
    const cv::Mat expected = cv::imread(path, cv::IMREAD_COLOR);
    if (expected.empty()) {
      EXPECT_TRUE(readColorImage(path).empty());
      cv::Mat gray;
      EXPECT_FALSE(readGrayImage(path, gray));
    } else {
      expectReadsLikeTheCodecs(path);
    }
  }
}

TEST(ReadImage, OtherFormatsGoThroughTheCodecs) {
  TempFolder folder;
  for (const char* name : {"photo.jpg", "photo.bmp", "jpeg-named.png"}) {
    SCOPED_TRACE(name);
    const std::string path = folder.file(name);
    const std::string ext = std::string(name) == "photo.bmp" ? ".bmp" : ".jpg";
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(cv::imencode(ext, noise(30, 20, CV_8UC3, 11), bytes));
    writeFile(path, std::string(bytes.begin(), bytes.end()));
    expectReadsLikeTheCodecs(path);
  }
}

TEST(ReadImage, FilesTheCodecsRefuseAreRefused) {
  TempFolder folder;
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".png", noise(64, 64, CV_8UC3, 12), bytes));
  const std::string png(bytes.begin(), bytes.end());
  std::string badPixelCrc = png;
  badPixelCrc[png.find("IDAT") + 20] ^= 0x55;  // inside the compressed pixels
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"zero bytes", ""},
      {"text", "holiday photos\n"},
      {"PNG signature alone", png.substr(0, 8)},
      {"cut off in the middle", png.substr(0, png.size() / 2)},
      {"without its end chunk", png.substr(0, png.size() - 12)},
      {"pixels damaged", badPixelCrc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.file("bad.png");
    writeFile(path, c.content);
    ASSERT_TRUE(cv::imread(path, cv::IMREAD_COLOR).empty());
    std::string problem;
    EXPECT_TRUE(readColorImage(path, &problem).empty());
    EXPECT_EQ(problem, "");  // the codecs were there and refused it too
    cv::Mat gray, color;
    EXPECT_FALSE(readGrayImage(path, gray));
    EXPECT_FALSE(readGrayImage(path, gray, &color));
  }
  EXPECT_TRUE(readColorImage(folder.file("missing.png")).empty());
  EXPECT_TRUE(readColorImage(folder.path()).empty());  // a folder
}

// The library's reading of a file's bytes, the reference: cv::imdecode, an
// exception counting as a refusal.
cv::Mat libraryReading(const std::string& bytes) {
  try {
    return cv::imdecode(std::vector<unsigned char>(bytes.begin(), bytes.end()), cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    return cv::Mat();
  }
}

// Every read operation on the file at path against the library's reading of
// its bytes; the gray readings against the library's colours turned gray.
void expectReadsAsTheLibraryReads(const std::string& path, const std::string& bytes) {
  const cv::Mat expected = libraryReading(bytes);
  cv::Mat gray, color;
  std::string problem;
  const bool read = readGrayImage(path, gray, &color, &problem);
  cv::Mat grayOnly;
  const bool readGrayOnly = readGrayImage(path, grayOnly);
  const cv::Mat colorOnly = readColorImage(path);
  if (expected.empty()) {
    EXPECT_FALSE(read);
    EXPECT_FALSE(readGrayOnly);
    EXPECT_TRUE(colorOnly.empty());
    return;
  }
  ASSERT_TRUE(read) << problem;
  cv::Mat expectedGray;
  cv::cvtColor(expected, expectedGray, cv::COLOR_BGR2GRAY);
  EXPECT_TRUE(samePixels(color, expected));
  EXPECT_TRUE(samePixels(gray, expectedGray));
  EXPECT_TRUE(readGrayOnly);
  EXPECT_TRUE(samePixels(grayOnly, expectedGray));
  EXPECT_TRUE(samePixels(colorOnly, expected));
}

// Rows of noise, each with filter byte 0 (None); every period-th row repeats
// the one period rows up, so that deflate's matches reach that far back.
std::string noiseRows(int width, int height, int channels, int period, int seed) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * channels;
  const std::vector<unsigned char> noise = randomBytes(rowBytes * period, seed);
  std::string rows;
  for (int y = 0; y < height; ++y) {
    rows += '\0';
    rows.append(reinterpret_cast<const char*>(&noise[(y % period) * rowBytes]), rowBytes);
  }
  return rows;
}

// stream with its header changed to declare a window of 2^windowBits bytes.
std::string withDeclaredWindow(std::string stream, int windowBits) {
  const int cmf = (windowBits - 8) << 4 | 8;
  int flg = static_cast<unsigned char>(stream[1]) & 0xE0;
  flg += (31 - (cmf * 256 + flg) % 31) % 31;
  stream[0] = static_cast<char>(cmf);
  stream[1] = static_cast<char>(flg);
  return stream;
}

// The files the library refuses although a reader of the chunks' layout and
// the pixel data alone would take them, beside near ones it accepts. The
// library's verdict is part of each row, and the reader must reach the same
// one, with the same pixels.
TEST(ReadImage, PngFilesAreAcceptedExactlyWhenTheLibraryAcceptsThem) {
  TempFolder folder;
  const std::string rows = noiseRows(24, 10, 3, 10, 30);
  const std::string signature = pngSignature();
  const std::string header = pngHeaderChunk(24, 10, 8, 2);
  const std::string pixels = pngChunk("IDAT", zlibStream(rows));
  const std::string end = pngChunk("IEND", "");
  const std::string text = pngChunk("tEXt", std::string("Comment\0hi", 10));
  // 256 x 12 colour pixels whose rows repeat every third row, 2307 bytes
  // back: the stream declares a 512-byte window.
  const std::string farRows = noiseRows(256, 12, 3, 3, 31);
  const std::string farHeader = pngHeaderChunk(256, 12, 8, 2);
  const std::string tenByTen = pngHeaderChunk(10, 10, 8, 2);
  const std::string tenByTenPixels = zlibStream(noiseRows(10, 10, 3, 10, 32));
  struct Case {
    const char* name;
    std::string file;
    bool libraryAccepts;
  };
  const Case cases[] = {
      {"the usual", signature + header + pixels + end, true},
      {"a critical chunk after the pixel data",
       signature + header + pixels + pngChunk("ABCD", "x") + end, false},
      {"a critical chunk before the pixel data",
       signature + header + pngChunk("ABCD", "x") + pixels + end, false},
      {"a chunk named with a digit, before the pixel data",
       signature + header + pngChunk("ab1d", "x") + pixels + end, false},
      {"a chunk named with a digit, after the pixel data",
       signature + header + pixels + pngChunk("ab1d", "x") + end, false},
      {"a chunk named with a space", signature + header + pixels + pngChunk("ab d", "x") + end,
       false},
      {"a second header after the pixel data", signature + header + pixels + header + end, false},
      {"a palette in a colour image",
       signature + header + pngChunk("PLTE", std::string(6, '\x40')) + pixels + end, true},
      {"an unknown ancillary chunk before the header",
       signature + pngChunk("abCd", "x") + header + pixels + end, true},
      {"pixel data in two runs with text between",
       signature + header + pngChunk("IDAT", zlibStream(rows).substr(0, 20)) + text +
           pngChunk("IDAT", zlibStream(rows).substr(20)) + end,
       false},
      {"an end chunk with data", signature + header + pixels + pngChunk("IEND", "x"), true},
      {"a chunk claiming more bytes than the file holds",
       signature + header + pixels + std::string("\0\x01\0\0tEXtComment", 15), false},
      {"a 512-byte window, matches within it",
       signature + farHeader + pngChunk("IDAT", zlibStream(farRows, 9)) + end, true},
      {"a 512-byte window, matches reaching 2307 bytes back",
       signature + farHeader + pngChunk("IDAT", withDeclaredWindow(zlibStream(farRows), 9)) + end,
       false},
      {"1000000 pixels wide",
       pngFile(1000000, 1, 8, 2, std::string(1, '\0') + std::string(3000000, '\x55')), true},
      {"1000001 pixels wide",
       pngFile(1000001, 1, 8, 2, std::string(1, '\0') + std::string(3000003, '\x55')), false},
      {"1048576 pixels wide",
       pngFile(1048576, 1, 8, 2, std::string(1, '\0') + std::string(3145728, '\x55')), false},
      {"1000001 pixels high", pngFile(1, 1000001, 8, 0, std::string(2000002, '\0')), false},
      // libpng only warns of a chunk longer than 8,000,000 bytes.
      {"8000000 bytes of an unknown chunk",
       signature + tenByTen + pngChunk("prVt", std::string(8000000, 'x')) +
           pngChunk("IDAT", tenByTenPixels) + end,
       true},
      {"8000001 bytes of an unknown chunk",
       signature + tenByTen + pngChunk("prVt", std::string(8000001, 'x')) +
           pngChunk("IDAT", tenByTenPixels) + end,
       true},
      {"pixel data of 8000001 bytes for 10 x 10 pixels",
       signature + tenByTen +
           pngChunk("IDAT", tenByTenPixels + std::string(8000001 - tenByTenPixels.size(), '\0')) +
           end,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(!libraryReading(c.file).empty(), c.libraryAccepts);
    const std::string path = folder.file("case.png");
    writeFile(path, c.file);
    expectReadsAsTheLibraryReads(path, c.file);
  }
}

// A header claiming more than the limits, or more than the file's bytes can
// inflate to (deflate turns one byte into at most 1032), is refused at once,
// with the reason. The library refuses each file too (throwing on some).
TEST(ReadImage, HeadersClaimingTooMuchAreRefusedBeforeTheirPixelsWithTheReason) {
  TempFolder folder;
  const std::string zero(1, '\0');
  const std::string bomb = pngFile(14000, 14000, 8, 6, zero);  // 784 MB of filtered rows
  const std::string afterAChunk = pngSignature() + pngChunk("abCd", "") +
                                  pngHeaderChunk(14000, 14000, 8, 6) +
                                  pngChunk("IDAT", zlibStream(zero)) + pngChunk("IEND", "");
  const std::string interlaced = pngFile(10000, 10000, 16, 2, zero, 1);
  // The codecs read a file with an orientation tag, and take what its header
  // claims: it is judged before they see it.
  const std::string turned = afterAChunk.substr(0, afterAChunk.size() - 12) +
                             pngChunk("eXIf", exifOrientation(6)) + pngChunk("IEND", "");
  struct Case {
    const char* name;
    std::string file;
    std::string problem;
  };
  const Case cases[] = {
      {"100000 x 100000", pngFile(100000, 100000, 8, 2, zero),
       "its header says 100000 x 100000 pixels, more than the 200 megapixels an image may have"},
      {"32768 x 32768 with alpha", pngFile(32768, 32768, 8, 6, zero),
       "its header says 32768 x 32768 pixels, more than the 200 megapixels an image may have"},
      {"1048576 x 1", pngFile(1048576, 1, 8, 2, zero),
       "its header says 1048576 x 1 pixels, more than the 1000000 pixels a side PNG files may "
       "have"},
      {"14000 x 14000 with alpha in a few bytes", bomb,
       "its header says 14000 x 14000 pixels, more than its " + std::to_string(bomb.size()) +
           " bytes can hold"},
      {"the same after an unknown chunk", afterAChunk,
       "its header says 14000 x 14000 pixels, more than its " + std::to_string(afterAChunk.size()) +
           " bytes can hold"},
      {"the same with an orientation tag", turned,
       "its header says 14000 x 14000 pixels, more than its " + std::to_string(turned.size()) +
           " bytes can hold"},
      {"10000 x 10000 interlaced, 16 bits", interlaced,
       "its header says 10000 x 10000 pixels, more than its " + std::to_string(interlaced.size()) +
           " bytes can hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(libraryReading(c.file).empty());
    const std::string path = folder.file("claim.png");
    writeFile(path, c.file);
    cv::Mat gray, color;
    std::string problem;
    EXPECT_FALSE(readGrayImage(path, gray, &color, &problem));
    EXPECT_EQ(problem, c.problem);
    EXPECT_TRUE(readColorImage(path, &problem).empty());
    EXPECT_EQ(problem, c.problem);
    EXPECT_EQ(pngImageSize(path), cv::Size());
  }
}

// Every photo of a scan has photo 1's size: a PNG header that differs is
// refused before its pixels, and pngImageSize tells the size without them.
// An orientation tag may turn the image, so such files are judged once read.
TEST(ReadImage, APngOfAnotherSizeThanExpectedIsRefused) {
  TempFolder folder;
  const std::string path = folder.file("photo.png");
  ASSERT_TRUE(cv::imwrite(path, noise(30, 40, CV_8UC3, 33)));
  EXPECT_EQ(pngImageSize(path), cv::Size(40, 30));
  cv::Mat gray;
  std::string problem;
  EXPECT_TRUE(readGrayImage(path, gray, nullptr, &problem, cv::Size(40, 30)));
  EXPECT_FALSE(readGrayImage(path, gray, nullptr, &problem, cv::Size(30, 40)));
  EXPECT_EQ(problem, "it is 40 x 30 pixels, not 30 x 40 as expected");

  // A quarter turn: 40 x 30 reads as 30 x 40.
  const std::string png = readFile(path);
  const std::string turned = folder.file("turned.png");
  writeFile(turned, png.substr(0, 33) + pngChunk("eXIf", exifOrientation(6)) + png.substr(33));
  EXPECT_EQ(pngImageSize(turned), cv::Size());
  ASSERT_TRUE(readGrayImage(turned, gray, nullptr, &problem, cv::Size(40, 30))) << problem;
  EXPECT_EQ(gray.size(), cv::Size(30, 40));

  std::vector<unsigned char> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", noise(30, 40, CV_8UC3, 34), jpeg));
  writeFile(folder.file("photo.jpg"), std::string(jpeg.begin(), jpeg.end()));
  EXPECT_EQ(pngImageSize(folder.file("photo.jpg")), cv::Size());
  EXPECT_EQ(pngImageSize(folder.file("missing.png")), cv::Size());
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// A number from the child's /proc/self/status, in kB.
long statusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

// What check makes of a file, run in a child process with room for at most
// roomBytes more address space than the child holds at its start (0: no
// limit; an allocation beyond the room throws std::bad_alloc). ok: check
// returned true (not when it threw or the child died, or took more than a
// minute); growthMb: how far the child's address space grew at its peak.
struct ChildRun {
  bool ok = false;
  long growthMb = -1;
};

ChildRun runInChild(std::size_t roomBytes, const std::function<bool()>& check) {
  int report[2];
  if (pipe(report) != 0) return ChildRun();
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    // Large blocks from fresh mappings, which the limit and the peak count,
    // not from free memory the parent's heap holds. (A block of up to 64 MB
    // may still come from the arena of a thread that has ended.)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    const long heldKb = statusKb("VmSize:");
    const rlimit limit{heldKb * 1024 + roomBytes, heldKb * 1024 + roomBytes};
    if (roomBytes > 0 && setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    alarm(60);
    // Nothing may leave the child: the test framework would go on with the
    // next tests in it.
    bool ok = false;
    try {
      ok = check();
    } catch (...) {
    }
    const std::string text =
        std::to_string(ok) + " " + std::to_string((statusKb("VmPeak:") - heldKb) / 1024);
    _exit(write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 2);
  }
  close(report[1]);
  char text[64] = {};
  const ssize_t got = read(report[0], text, sizeof text - 1);
  close(report[0]);
  waitpid(child, nullptr, 0);
  ChildRun run;
  if (got > 0) std::istringstream(text) >> run.ok >> run.growthMb;
  return run;
}

// Memory follows the bytes a file holds, not what its header or a chunk
// claims: each of these files is refused without the address space growing
// by 64 MB, although it claims hundreds of megabytes (a 1.5 GB file that is
// no PNG is judged by its first bytes, not read whole). A file whose pixels
// are all there but need more than the room left is refused for the memory,
// not a crash.
TEST(ReadImage, FilesClaimingMuchMemoryAreRefusedWithoutTakingIt) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit";
  }
  TempFolder folder;
  const std::string zero(1, '\0');
  // The codec module, loaded here, before the children.
  std::vector<unsigned char> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", noise(8, 8, CV_8UC3, 35), jpeg));
  writeFile(folder.file("loads.jpg"), std::string(jpeg.begin(), jpeg.end()));
  ASSERT_FALSE(readColorImage(folder.file("loads.jpg")).empty());

  writeFile(folder.file("rgba.png"), pngFile(14000, 14000, 8, 6, zero));
  writeFile(folder.file("interlaced.png"), pngFile(10000, 10000, 16, 2, zero, 1));
  writeFile(folder.file("after-a-chunk.png"),
            pngSignature() + pngChunk("abCd", "") + pngHeaderChunk(14000, 14000, 8, 6) +
                pngChunk("IDAT", zlibStream(zero)) + pngChunk("IEND", ""));
  // A text chunk whose length says 1.9 GB, in a file of a few bytes.
  writeFile(folder.file("long-text.png"), pngSignature() + pngHeaderChunk(24, 10, 8, 2) +
                                              std::string("\x70\0\0\0tEXtComment", 15));
  writeFile(folder.file("large.png"), "holiday photos\n");
  ASSERT_EQ(truncate(folder.file("large.png").c_str(), 1536LL << 20), 0);  // sparse
  // 9000 x 9000 gray pixels, all there in 79 KB of zlib data. Its blocks of
  // 81 MB are larger than the 64 MB a thread's arena may lend.
  const std::string real = folder.file("real.png");
  writeFile(real, pngFile(9000, 9000, 8, 0, std::string(9000 * 9001, '\0')));
  const std::size_t room = 64 << 20;
  struct Case {
    const char* name;
    std::size_t roomBytes;
    std::function<bool()> refused;
  };
  const auto refused = [&](const char* name) {
    return [&folder, name] {
      cv::Mat gray, color;
      return !readGrayImage(folder.file(name), gray, &color);
    };
  };
  const Case cases[] = {
      {"a header claiming 784 MB in a few bytes", room, refused("rgba.png")},
      {"the same, interlaced with 16 bits", room, refused("interlaced.png")},
      {"the same, after an unknown chunk", room, refused("after-a-chunk.png")},
      {"a chunk claiming 1.9 GB in a few bytes", 0, refused("long-text.png")},
      {"1.5 GB of text", room, refused("large.png")},
      {"a real image of another size than expected", 0,
       [&] {
         cv::Mat gray;
         std::string problem;
         return !readGrayImage(real, gray, nullptr, &problem, cv::Size(40, 30)) &&
                problem == "it is 9000 x 9000 pixels, not 40 x 30 as expected";
       }},
      {"a real image larger than the room", room,
       [&] {
         cv::Mat gray;
         std::string problem;
         return !readGrayImage(real, gray, nullptr, &problem) &&
                problem == "there is not enough memory to read it";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun run = runInChild(c.roomBytes, c.refused);
    EXPECT_TRUE(run.ok);
    EXPECT_GE(run.growthMb, 0);
    EXPECT_LT(run.growthMb, 64);
  }
  // With room for its pixels, the real image reads.
  cv::Mat gray;
  EXPECT_TRUE(readGrayImage(real, gray));
  EXPECT_EQ(gray.size(), cv::Size(9000, 9000));
}

// A named pipe would wait for a writer, a device may never end, a folder
// holds no image: each is refused at once with what it is. A cut-off JPEG,
// which the codecs would decode into a partly gray image, is refused too.
TEST(ReadImage, OnlyWholeRegularFilesAreRead) {
  TempFolder folder;
  const std::string pipe = folder.file("pipe.png");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string device = folder.file("zero.png");
  std::filesystem::create_symlink("/dev/zero", device);
  struct Case {
    std::string path;
    std::string problem;
  };
  const Case cases[] = {
      {pipe, "it is a named pipe, not a regular file"},
      {device, "it is a device, not a regular file"},
      {"/dev/null", "it is a device, not a regular file"},
      {folder.path(), "it is a folder, not a regular file"},
      {folder.file("missing.png"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Both readers' answers: "read", or the problem.
    auto reading = std::async(std::launch::async, [&] {
      cv::Mat gray;
      std::string grayProblem, colorProblem;
      const bool grayRead = readGrayImage(c.path, gray, nullptr, &grayProblem);
      const bool colorRead = !readColorImage(c.path, &colorProblem).empty();
      return std::make_pair(grayRead ? "read" : grayProblem, colorRead ? "read" : colorProblem);
    });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the reader waited";
      // A writer that comes and goes lets a waiting reader through, as often
      // as it opens the pipe again.
      while (reading.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        close(open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
      }
    }
    const auto [grayProblem, colorProblem] = reading.get();
    EXPECT_EQ(grayProblem, c.problem);
    EXPECT_EQ(colorProblem, c.problem);
  }
  std::vector<unsigned char> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", noise(40, 60, CV_8UC3, 36), jpeg));
  const std::string cut = folder.file("cut.jpg");
  writeFile(cut, std::string(jpeg.begin(), jpeg.begin() + jpeg.size() * 3 / 4));
  ASSERT_FALSE(cv::imread(cut).empty());  // what the codecs make of it
  EXPECT_TRUE(readColorImage(cut).empty());
}

TEST(EncodePng, SameBytesAsTheCodecs) {
  const cv::Mat wide = noise(40, 90, CV_8UC3, 13);
  struct Case {
    const char* name;
    cv::Mat image;
  };
  const Case cases[] = {
      {"gray", noise(31, 47, CV_8UC1, 14)},
      {"colour", noise(31, 47, CV_8UC3, 15)},
      {"colour with alpha", noise(31, 47, CV_8UC4, 16)},
      {"16-bit gray", noise(31, 47, CV_16UC1, 17)},
      {"16-bit colour", noise(31, 47, CV_16UC3, 18)},
      {"flat", cv::Mat(300, 400, CV_8UC1, cv::Scalar(7))},
      {"large noise (several deflate blocks)", noise(600, 800, CV_8UC3, 19)},
      {"part of a wider image", wide(cv::Rect(5, 3, 60, 30))},
      {"float, saturated to 8 bits", noise(31, 47, CV_32FC1, 20) * 1.5 - 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> expected, bytes;
    ASSERT_TRUE(cv::imencode(".png", c.image, expected));
    ASSERT_TRUE(encodePng(c.image, bytes));
    EXPECT_TRUE(bytes == expected);
  }
  std::vector<unsigned char> bytes{1, 2, 3};
  EXPECT_FALSE(encodePng(cv::Mat(), bytes));
  EXPECT_THAT(bytes, ::testing::IsEmpty());
  EXPECT_FALSE(encodePng(cv::Mat(4, 4, CV_8UC2, cv::Scalar::all(1)), bytes));
  EXPECT_THAT(bytes, ::testing::IsEmpty());
}

}  // namespace

}  // namespace slscan
