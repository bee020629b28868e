/*
 * Decodes an X window dump held in memory into an 8-bit BGR image. decodeXwd reads the header
 * through field(), checks it against the size of the data, then builds each pixel's value from its
 * bytes and splits it with the colour masks, which shiftOf() helps to bring down to bit 0. Dumps
 * that do not pass the checks give an empty image.
 */
#include "tests/devices/xwd_image.h"

#include <cstdint>

namespace slscan {

namespace {

// The header is 25 big-endian 32-bit fields.
enum Field {
  kHeaderSize = 0,
  kFileVersion = 1,
  kPixmapFormat = 2,
  kWidth = 4,
  kHeight = 5,
  kByteOrder = 7,
  kBitsPerPixel = 11,
  kBytesPerLine = 12,
  kRedMask = 14,
  kGreenMask = 15,
  kBlueMask = 16,
  kColourCount = 19,
};

std::uint32_t field(const std::string& bytes, int index) {
  std::uint32_t value = 0;
  // The cast keeps bytes from 0x80 up from being sign-extended over the higher bits. The caller
  // must have checked that the header is complete.
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[index * 4 + i]);
  return value;
}

int shiftOf(std::uint32_t mask) {
  int shift = 0;
  // The test for 0 ends the loop for an empty mask, which gives shift 0; 0xff0000 gives 16.
  while (mask != 0 && (mask & 1u) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

cv::Mat decodeXwd(const std::string& bytes) {
  // The size comes first because field() does not check bounds: 25 fields of 4 bytes are 100.
  if (bytes.size() < 100 || field(bytes, kFileVersion) != 7 || field(bytes, kPixmapFormat) != 2) {
    return {};
  }
  const std::uint32_t width = field(bytes, kWidth);
  const std::uint32_t height = field(bytes, kHeight);
  const std::uint32_t pixelBytes = field(bytes, kBitsPerPixel) / 8;
  const std::uint32_t lineBytes = field(bytes, kBytesPerLine);
  const bool lsbFirst = field(bytes, kByteOrder) == 0;
  // Blue, green, red is the channel order of the BGR output, so masks[c] belongs to out[c].
  const std::uint32_t masks[3] = {field(bytes, kBlueMask), field(bytes, kGreenMask),
                                  field(bytes, kRedMask)};
  // Each colour-map entry is 12 bytes.
  const std::size_t start = field(bytes, kHeaderSize) + 12u * field(bytes, kColourCount);
  if ((pixelBytes != 3 && pixelBytes != 4) || lineBytes < width * pixelBytes ||
      bytes.size() < start + static_cast<std::size_t>(lineBytes) * height) {
    return {};
  }
  cv::Mat image(static_cast<int>(height), static_cast<int>(width), CV_8UC3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + start +
                      static_cast<std::size_t>(y) * lineBytes + x * pixelBytes;
      std::uint32_t value = 0;
      for (std::uint32_t i = 0; i < pixelBytes; ++i) {
        const std::uint32_t byte = p[i];
        // The bytes 11 22 33 (hex) become 0x332211 with the least significant byte first, else
        // 0x112233.
        value |= lsbFirst ? byte << (8 * i) : byte << (8 * (pixelBytes - 1 - i));
      }
      cv::Vec3b& out = image.at<cv::Vec3b>(static_cast<int>(y), static_cast<int>(x));
      for (int c = 0; c < 3; ++c)
        out[c] = static_cast<unsigned char>((value & masks[c]) >> shiftOf(masks[c]));
    }
  }
  return image;
}

}  // namespace slscan
