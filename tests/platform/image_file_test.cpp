// The image files of image_file.h against OpenCV's own codecs, which are the
// reference: every PNG variant a camera or a user may hand over reads to the
// same pixels as cv::imread, every image encodes to the same bytes as
// cv::imencode, and files the codecs refuse are refused.

#include "platform/image_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace slscan {

namespace {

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

// A PNG chunk with its length and CRC.
std::string pngChunk(const std::string& type, const std::string& data) {
  auto bigEndian = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  const std::string body = type + data;
  return bigEndian(static_cast<std::uint32_t>(data.size())) + body +
         bigEndian(static_cast<std::uint32_t>(
             crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

TEST(ReadImage, PngWithAnOrientationTagIsTurnedAsTheCodecsTurnIt) {
  TempFolder folder;
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".png", noise(5, 8, CV_8UC3, 21), bytes));
  const std::string png(bytes.begin(), bytes.end());
  // Exif in big-endian TIFF layout: one entry, orientation (0x0112) = 3, a
  // half turn.
  const std::string exif("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x03\0\0\0\0\0\0", 26);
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
  auto zlibStream = [](const std::string& data) {
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(data.data()),
             data.size());
    out.resize(size);
    return out;
  };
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
