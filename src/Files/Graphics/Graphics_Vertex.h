// The vertex layouts and primitive kinds that every drawing routine writes
// into the vertex batch. A layout id is the vertex size in bytes of a built-in
// layout (16, 24 or 36) or a user vertex format id (bit 0x1000000). Floats
// are IEEE 32-bit; a colour is one word 0xAABBGGRR (in memory red, green,
// blue, alpha), which GL reads as four normalised unsigned bytes.
#pragma once

#include <cstdint>

enum PrimitiveKind : int32_t
{
    PRIMITIVE_POINT_LIST = 1,
    PRIMITIVE_LINE_LIST = 2,
    PRIMITIVE_LINE_STRIP = 3,
    PRIMITIVE_TRIANGLE_LIST = 4,
    PRIMITIVE_TRIANGLE_STRIP = 5,
    PRIMITIVE_TRIANGLE_FAN = 6,
};

enum VertexLayoutId : int32_t
{
    LAYOUT_POSITION_COLOUR = 16,
    LAYOUT_TEXTURED = 24,
    LAYOUT_NORMAL = 36,
};

// Layout 16: position, colour.
struct VertexPositionColour
{
    float x, y, z;
    uint32_t colour;
};
// Layout 24: texture coordinate, colour, position.
struct VertexTextured
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};
// Layout 36: position, normal, colour, texture coordinate.
struct VertexNormal
{
    float x, y, z;
    float nx, ny, nz;
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(VertexPositionColour) == 16 && sizeof(VertexTextured) == 24 &&
              sizeof(VertexNormal) == 36);
