// Colour words and their hue, saturation and value form. A colour word holds
// red in bits 0-7, green in 8-15 and blue in 16-23 (0x00BBGGRR); bits 24-31
// are ignored on input and 0 on output. All functions are pure.
#pragma once

#include <cstdint>

// Hue, saturation and value, each on a scale of 0 to 255 (hue 255 is 360
// degrees).
struct ColourHSV
{
    float hue;
    float saturation;
    float value;
};

ColourHSV Colour_ToHSV(uint32_t colour);
uint32_t Colour_FromHSV(ColourHSV hsv);
// Clamps each of the three to 0..255 in place.
void Colour_Clamp255(float& a, float& b, float& c);
// Per channel colour2 * amount + colour1 * (1 - amount), rounded half to
// even; an amount outside 0..1 wraps a channel modulo 256.
uint32_t Colour_Merge(uint32_t colour1, uint32_t colour2, float amount);
// a << 16 | (b & 255) << 8 | (c & 255); a is not masked.
uint32_t Colour_PackRGB(int32_t a, int32_t b, int32_t c);
// p0 << 16 | p1 << 8 | p2.
uint32_t Colour_FromBytes(uint8_t p0, uint8_t p1, uint8_t p2);
