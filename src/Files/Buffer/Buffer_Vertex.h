// Vertex buffers: scripts build geometry of a user vertex format element by
// element (vertex_begin, the vertex_* writers, vertex_end), may freeze it
// into a GL buffer object and draw it with a primitive kind and a texture.
// The table of buffers (a handle is a slot index, the lowest free slot is
// reused), the byte store of each, freezing and submitting live here; the
// builtins in Function_Buffer_Vertex. Main thread only.
#pragma once

#include <cstdint>

struct GLVertexBuffer;
struct VertexFormat;

struct VertexBuffer
{
    uint8_t* data = nullptr;      // the store; null once frozen
    uint32_t capacity = 0;        // bytes of the store
    uint32_t position = 0;        // end of the finished vertices (and of the one being written)
    uint32_t elementCounter = 0;  // elements of the current vertex (unchecked writers)
    int32_t elementCount = 0;     // elements of the format opened by vertex_begin
    uint32_t writtenMask = 0;     // element bits of the current vertex (checked writers)
    int32_t vertexCount = 0;      // finished vertices
    bool frozen = false;
    int32_t buildingFormat = -1;  // while a vertex_begin is open
    int32_t contentFormat = -1;   // of the finished content
    VertexFormat* format = nullptr; // opened by vertex_begin (not owned)
    GLVertexBuffer* glObject = nullptr; // owned; made by freezing
};

// The record of a handle, or null (outside the table, empty slot).
VertexBuffer* VertexBuffer_Get(int32_t index);
// A new record with a store of exactly size bytes; its handle (-1 when no
// memory could be had).
int32_t VertexBuffer_Create(uint32_t size);
// Frees the store, the GL object and the record; false for a bad handle.
bool VertexBuffer_Delete(int32_t index);
// The number of slots (free ones included).
int32_t VertexBuffer_TableSize();

// Opens the builder (the caller checked the record and the format).
void VertexBuffer_Begin(VertexBuffer* buffer, VertexFormat* format);
// Grows the store when capacity < position + stride: to capacity +
// capacity / 2 + stride. False when no memory could be had.
bool VertexBuffer_Reserve(VertexBuffer* buffer, uint32_t stride);
// Freezes a closed buffer into a GL buffer object: 0, or -1 when the GL
// object cannot be made (the buffer stays unfrozen).
int32_t VertexBuffer_Freeze(VertexBuffer* buffer);
// Draws the buffer's content with the primitive kind and the texture (a
// texture id, or -1, already resolved by the caller). Content too big for
// the batch is drawn in pieces: lists of whole primitives, strips and fans
// with the vertices they share repeated at the start of each piece.
void VertexBuffer_Submit(VertexBuffer* buffer, int32_t kind, int32_t texture);
// Deletes the GL object of every buffer that has one (graphics shutdown);
// the frozen flags stay set.
void VertexBuffer_ReleaseGLBuffers();
// Everything freed, the table empty (the next game, tests).
void VertexBuffer_FreeAll();

// The view the binary buffers read through (Buffer_Graphics.h).
void VertexBuffer_InstallBufferServices();
