// User vertex formats: a format id is 0x1000000 | n, and wherever the
// renderer takes a vertex layout id, bit 0x1000000 marks one of these. A
// format lists its elements (byte offset, type, usage) packed without gaps.
//
// PENDING(vertex formats): the format records and their map are built here
// for the renderer; the format builder with its vertex_format_* builtins and
// the byte-order conversion come with the vertex-format layer.
#pragma once

#include <cstdint>

constexpr int32_t kVertexFormatIdBit = 0x1000000;

// Element types: 1-4 floats (1-4 components), 5 colour (four unsigned bytes,
// normalised), 6 four unsigned bytes. Usages: 1 position, 2 colour, 3
// normal, 4 texture coordinate (7-14 are kept as given).
struct VertexElement
{
    int32_t offset;
    int32_t type;
    int32_t usage;
    int32_t bit;
};

// The back end's element table entry (built by Graphics_PrepareVertexFormat).
struct VertexFormatGLElement
{
    uint32_t glType;
    int32_t components;
    uint8_t normalised;
    int32_t usageIndex;
};

struct VertexFormat
{
    int32_t id = 0;
    int32_t elementCount = 0;
    VertexElement* elements = nullptr;           // owned
    VertexFormatGLElement* glElements = nullptr; // owned by the back end
    int32_t elementMask = 0;
    int32_t stride = 0;
    int32_t usageMask = 0;

    VertexFormat() = default;
    ~VertexFormat();
    VertexFormat(const VertexFormat&) = delete;
    VertexFormat& operator=(const VertexFormat&) = delete;
};

// Bytes of an element type (0 outside 1-6).
int32_t VertexFormat_TypeSize(int32_t type);
// Appends an element at the end of the vertex.
void VertexFormat_AddElement(VertexFormat* format, int32_t type, int32_t usage, int32_t bit);
// Gives the format the next id (0x1000000 | counter) and adds it to the map;
// the map owns it from then on.
void VertexFormat_Register(VertexFormat* format);
// The format of an id, or null (a one-entry cache before the map).
VertexFormat* VertexFormat_Find(int32_t id);
bool VertexFormat_Exists(int32_t id);
// Removes the format from the map and deletes it (its back-end table must
// have been released first).
void VertexFormat_Delete(VertexFormat* format);
// Flushes the batch, releases every back-end table and deletes every
// format. The id counter keeps counting: ids are never reused in a run.
void VertexFormat_FreeAll();
