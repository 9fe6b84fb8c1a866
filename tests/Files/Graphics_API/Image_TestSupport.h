// Helpers of the image decoder tests: fixture files, decoded blocks that
// free themselves, and pixel comparison.
#pragma once

#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace imagetest
{

using Bytes = std::vector<uint8_t>;

// A file of tests/Files/Graphics_API/fixtures (made by make_fixtures.py).
inline Bytes Fixture(const std::string& name)
{
    std::ifstream in(std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Graphics_API/fixtures/" + name,
                     std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file of the PNG test suite copied into tests/Files/Graphics_API/pngsuite.
inline Bytes PngSuite(const std::string& name)
{
    std::ifstream in(std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Graphics_API/pngsuite/" + name,
                     std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing suite image " << name;
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A decoded block (from any decoder: they all hand out memory-manager
// blocks) with its size.
struct Decoded
{
    uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;

    Decoded() = default;
    Decoded(uint8_t* p, int w, int h) : pixels(p), width(w), height(h) {}
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;
    ~Decoded() { MemFree(pixels); }

    explicit operator bool() const { return pixels != nullptr; }
    Bytes Rgba() const
    {
        return pixels ? Bytes(pixels, pixels + size_t(width) * size_t(height) * 4) : Bytes();
    }
    uint32_t At(int x, int y) const
    {
        const uint8_t* p = pixels + (size_t(y) * size_t(width) + size_t(x)) * 4;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
};

// Runs decode(data, length, &width, &height) into a Decoded.
template <typename F> void Decode(Decoded& out, const Bytes& data, F&& decode)
{
    int w = 0, h = 0;
    uint8_t* p = decode(data.data(), data.size(), &w, &h);
    out.pixels = p;
    out.width = w;
    out.height = h;
}

// The largest difference of any byte of two equally long pixel arrays.
inline int MaxDifference(const Bytes& a, const Bytes& b)
{
    int worst = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// The tracked-block count of the memory manager: equal before and after a
// failing decode when the decoder kept nothing.
inline int32_t Blocks()
{
    return MemoryManager::TrackedBlockCount();
}

// Every cut of the file shorter than upTo bytes (each an exact copy, so
// that a read past its end shows under AddressSanitizer) must fail and keep
// nothing.
template <typename F> void ExpectCutsFail(const Bytes& file, size_t upTo, F&& decode)
{
    for (size_t n = 0; n < upTo && n <= file.size(); ++n)
    {
        const Bytes cut(file.begin(), file.begin() + long(n));
        const int32_t before = Blocks();
        int w = 0, h = 0;
        ASSERT_EQ(decode(cut.data(), cut.size(), &w, &h), nullptr) << "cut at " << n;
        ASSERT_EQ(Blocks(), before) << "cut at " << n;
    }
}

} // namespace imagetest
