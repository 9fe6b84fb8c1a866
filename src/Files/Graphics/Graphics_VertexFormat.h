// User vertex formats: a format id is 0x1000000 | n, and wherever the
// renderer takes a vertex layout id, bit 0x1000000 marks one of these. A
// format lists its elements (byte offset, type, usage) packed without gaps.
// Scripts build formats with vertex_format_begin, the vertex_format_add_*
// builtins and vertex_format_end; ids are never reused in a run. Also here:
// the per-type size tables and a byte-order conversion over vertex data.
// Main thread only.
#pragma once

#include "Platform/Platform_Array.h"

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
    TArray<VertexElement> elements;
    VertexFormatGLElement* glElements = nullptr; // owned by the back end
    int32_t elementMask = 0;
    int32_t stride = 0;
    int32_t usageMask = 0;

    VertexFormat() = default;
    VertexFormat(const VertexFormat&) = delete;
    VertexFormat& operator=(const VertexFormat&) = delete;
};

// Bytes of an element type, and its 4-byte units (0 outside 1-6).
int32_t VertexFormat_TypeSize(int32_t type);
int32_t VertexFormat_TypeUnits(int32_t type);
// The size of one unit: 4 bytes for every valid type.
int32_t VertexFormat_UnitSize(int32_t type);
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
// VertexFormat_FreeAll, then the builder is closed (no open format).
void VertexFormat_Reset();

// Reverses the byte order of every 4-byte unit of every element of count
// vertices starting at byte offset of data (size bytes; negative: no
// limit). With wrap, positions are taken modulo size, so a vertex may run
// over the end into the start. The counts are cut to what fits the size.
void VertexFormat_SwapBytes(const VertexFormat* format, void* data, int32_t count, int32_t offset, int32_t size,
                            bool wrap);

// ---- The format builder behind the vertex_format_* builtins -----------------
// Each reports its failure as a runtime error naming the builtin and then
// leaves the builder as it was.

// vertex_format_begin: opens a new format; an error while one is open.
void VertexFormat_Begin(const char* builtin);
// The fixed adds (vertex_format_add_position ...): an element of the type
// and usage with the next bit; errors without an open format or after 32
// elements.
void VertexFormat_AddFixed(const char* builtin, int32_t type, int32_t usage);
// vertex_format_add_custom: type 1-6, usage 1-14 (5 and 6 stored as 4).
void VertexFormat_AddCustom(int32_t type, int32_t usage);
// vertex_format_end: registers the open format, builds its back-end table
// and closes the builder; the new id, or -1 after the error.
int32_t VertexFormat_End();
// vertex_format_delete: flushes the batch, releases and deletes the format
// of the id; unknown ids are ignored.
void VertexFormat_DeleteById(uint32_t id);
// Whether a format is being built (tests and the builtins).
bool VertexFormat_IsOpen();
