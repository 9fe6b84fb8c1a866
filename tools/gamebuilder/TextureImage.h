// Writing texture pages in the engine's compressed texture format: "fioq"
// (an operation stream over RGBA pixels) and "2zoq" (a "fioq" image wrapped
// in a bzip2 stream). The runner only reads these; the builder and
// tvximage write them, so that test fixtures come from readable sources.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gamebuilder
{

// width x height RGBA pixels (red first, rows top to bottom) as a "fioq"
// image. Throws Error when a side is 0 or above 65535.
std::vector<uint8_t> EncodeQOIF(const uint8_t* rgba, int width, int height);
// The same image as "2zoq": the "fioq" image compressed with bzip2.
std::vector<uint8_t> EncodeQOIFBzip2(const uint8_t* rgba, int width, int height);
// A PNG file's pixels as 8-bit RGBA rows (libpng's own reader); throws
// Error naming `what` when it is not a readable PNG.
std::vector<uint8_t> DecodePNG(const std::vector<uint8_t>& png, int* width, int* height, const std::string& what);

// width x height RGBA pixels as a PNG file (8-bit RGBA, libpng's own
// writer).
std::vector<uint8_t> EncodePNG(const uint8_t* rgba, int width, int height);

} // namespace gamebuilder
