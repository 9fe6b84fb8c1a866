// What buffers need of the graphics layer: surfaces (their size and RGBA
// pixels) and vertex buffers (their bytes, vertex count, frozen flag and
// format). Buffer_InstallGraphicsServices fills the surface entries from the
// graphics layer when graphics start, VertexBuffer_InstallBufferServices the
// vertex-buffer entries with the data services; while a hook is null no
// surface or vertex buffer exists for buffers, and the builtins report them
// as missing.
#pragma once

#include <cstdint>

struct BufferVertexBufferView
{
    const uint8_t* data; // the vertex bytes
    int32_t vertexCount;
    bool frozen;
    int32_t formatId; // -1 for none
};

struct BufferGraphicsServices
{
    // Surface_Exists and its size (width and height, -1 when none).
    bool (*surfaceExists)(int32_t surface) = nullptr;
    void (*surfaceSize)(int32_t surface, int32_t* width, int32_t* height) = nullptr;
    // A new MemAlloc block of width * height RGBA pixels of the surface's
    // texture (the caller frees it), or null.
    uint8_t* (*readSurfacePixels)(int32_t surface, int32_t x, int32_t y, int32_t width,
                                  int32_t height) = nullptr;
    // Writes RGBA pixels into that rectangle of the surface's texture.
    void (*writeSurfacePixels)(const uint8_t* pixels, int32_t surface, int32_t x, int32_t y, int32_t width,
                               int32_t height) = nullptr;
    // VertexBuffer_Get: false when no vertex buffer has the index.
    bool (*vertexBuffer)(int32_t index, BufferVertexBufferView* out) = nullptr;
    // VertexFormat_Find: the byte size of one vertex, or -1 when no format
    // has the id.
    int32_t (*vertexFormatSize)(int32_t formatId) = nullptr;
};

extern BufferGraphicsServices g_BufferGraphics;

// The surface entries from the graphics layer's surface table.
void Buffer_InstallGraphicsServices();
