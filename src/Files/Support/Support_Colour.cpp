#include "Files/Support/Support_Colour.h"

#include <cmath>

namespace
{
inline float Clamp(float x, float lo, float hi)
{
    return x < lo ? lo : (x > hi ? hi : x);
}

// A channel in 0..1 to a byte: the integer part of x * 255 + 0.5, limited to
// 0..255. The limits are applied before converting, so out-of-range and NaN
// inputs never reach an undefined float-to-integer conversion.
inline uint32_t ChannelToByte(float x)
{
    const float y = x * 255.0f + 0.5f;
    if (!(y >= 0.0f)) // negative or NaN
        return 0;
    if (y >= 255.0f)
        return 255;
    return static_cast<uint32_t>(y);
}

// Rounds half to even and keeps the low 8 bits, as a two's-complement
// integer would; NaN and infinities give 0.
inline uint32_t WrapToByte(float x)
{
    if (!std::isfinite(x))
        return 0;
    float r = std::fmod(std::nearbyint(x), 256.0f);
    if (r < 0.0f)
        r += 256.0f;
    return static_cast<uint32_t>(r);
}
} // namespace

ColourHSV Colour_ToHSV(uint32_t colour)
{
    const float r = static_cast<float>(colour & 255) / 255.0f;
    const float g = static_cast<float>((colour >> 8) & 255) / 255.0f;
    const float b = static_cast<float>((colour >> 16) & 255) / 255.0f;
    const float max = std::fmax(r, std::fmax(g, b));
    const float min = std::fmin(r, std::fmin(g, b));
    const float delta = max - min;

    float h = 0.0f;
    float s = 0.0f;
    if (max != 0.0f)
    {
        s = delta / max;
        if (s != 0.0f)
        {
            if (r == max)
                h = (g - b) * 60.0f / delta;
            else if (g == max)
                h = (b - r) * 60.0f / delta + 120.0f;
            else
                h = (r - g) * 60.0f / delta + 240.0f;
        }
    }
    if (h < 0.0f)
        h += 360.0f;

    ColourHSV out;
    out.hue = Clamp(h * 255.0f / 360.0f, 0.0f, 255.0f);
    out.saturation = Clamp(s * 255.0f, 0.0f, 255.0f);
    out.value = std::fmin(max * 255.0f, 255.0f);
    return out;
}

uint32_t Colour_FromHSV(ColourHSV hsv)
{
    const float s = hsv.saturation / 255.0f;
    const float v = hsv.value / 255.0f;
    float red = v, green = v, blue = v;
    if (s != 0.0f)
    {
        const float h = hsv.hue * 360.0f / 255.0f;
        const float e = h == 360.0f ? 0.0f : h / 60.0f;
        // The sector is chosen on the truncated float, never through an int
        // conversion, so a hue of any size (or NaN) picks the last sector.
        const float sector = std::trunc(e);
        const float f = e - sector;
        const float p = v * (1.0f - s);
        const float q = v * (1.0f - s * f);
        const float t = v * (1.0f - s * (1.0f - f));
        if (sector == 0.0f)
            red = v, green = t, blue = p;
        else if (sector == 1.0f)
            red = q, green = v, blue = p;
        else if (sector == 2.0f)
            red = p, green = v, blue = t;
        else if (sector == 3.0f)
            red = p, green = q, blue = v;
        else if (sector == 4.0f)
            red = t, green = p, blue = v;
        else
            red = v, green = p, blue = q;
    }
    return ChannelToByte(red) | ChannelToByte(green) << 8 | ChannelToByte(blue) << 16;
}

void Colour_Clamp255(float& a, float& b, float& c)
{
    a = Clamp(a, 0.0f, 255.0f);
    b = Clamp(b, 0.0f, 255.0f);
    c = Clamp(c, 0.0f, 255.0f);
}

uint32_t Colour_Merge(uint32_t colour1, uint32_t colour2, float amount)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8)
    {
        const float c1 = static_cast<float>((colour1 >> shift) & 255);
        const float c2 = static_cast<float>((colour2 >> shift) & 255);
        out |= WrapToByte(c2 * amount + c1 * (1.0f - amount)) << shift;
    }
    return out;
}

uint32_t Colour_PackRGB(int32_t a, int32_t b, int32_t c)
{
    return static_cast<uint32_t>(a) << 16 | (static_cast<uint32_t>(b) & 255) << 8 |
           (static_cast<uint32_t>(c) & 255);
}

uint32_t Colour_FromBytes(uint8_t p0, uint8_t p1, uint8_t p2)
{
    return static_cast<uint32_t>(p0) << 16 | static_cast<uint32_t>(p1) << 8 | p2;
}
