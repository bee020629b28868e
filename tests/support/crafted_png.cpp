/*
 * Builds PNG bytes in memory from the inside out: numbers become four-byte fields, fields become
 * chunks with a CRC, and chunks follow the signature. Sizes and pixel data are not compared, so a
 * header can contradict its rows while each chunk stays well formed. A zlib failure is thrown as
 * std::runtime_error.
 */
#include "tests/support/crafted_png.h"

#include <zlib.h>

#include <stdexcept>

namespace slscan {

namespace {

// Each cast keeps the low 8 bits, so 258 gives the bytes 0, 0, 1, 2.
std::string bigEndian(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
}

}  // namespace

std::string pngSignature() { return std::string("\x89PNG\r\n\x1a\n", 8); }

std::string pngChunk(const std::string& type, const std::string& data) {
  // The CRC covers type and data but not the length, which counts data alone: an empty chunk has
  // length 0 and a CRC over its type.
  const std::string body = type + data;
  return bigEndian(static_cast<std::uint32_t>(data.size())) + body +
         bigEndian(static_cast<std::uint32_t>(
             crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

std::string pngHeaderChunk(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType,
                           int interlace) {
  return pngChunk("IHDR", bigEndian(width) + bigEndian(height) +
                              std::string{static_cast<char>(bitDepth), static_cast<char>(colorType),
                                          0, 0, static_cast<char>(interlace)});
}

std::string zlibStream(const std::string& data, int windowBits) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // The bound depends on the deflateInit2 settings and leaves room for a single Z_FINISH call to
  // write the whole stream.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  // total_out is read before deflateEnd releases the state, and the result is checked after that
  // so a throw leaks nothing.
  out.resize(z.total_out);
  deflateEnd(&z);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

std::string pngFile(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType,
                    const std::string& rows, int interlace) {
  return pngSignature() + pngHeaderChunk(width, height, bitDepth, colorType, interlace) +
         pngChunk("IDAT", zlibStream(rows)) + pngChunk("IEND", "");
}

}  // namespace slscan
