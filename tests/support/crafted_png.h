#pragma once

// PNG files put together byte by byte, for the files no writer makes:
// headers that claim what the data does not hold, chunks out of place, odd
// zlib streams. Built with zlib, apart from the code under test.

#include <cstdint>
#include <string>

namespace slscan {

// The 8-byte PNG signature.
std::string pngSignature();

// A chunk: its length, type, data and CRC.
std::string pngChunk(const std::string& type, const std::string& data);

// The IHDR chunk of an image (compression and filter method 0).
std::string pngHeaderChunk(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType,
                           int interlace = 0);

// data as one zlib stream with a window of 2^windowBits bytes (9-15).
std::string zlibStream(const std::string& data, int windowBits = 15);

// A whole file: signature, header, the pixel data (rows with their filter
// bytes) in one IDAT chunk, and the end chunk.
std::string pngFile(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType,
                    const std::string& rows, int interlace = 0);

}  // namespace slscan
