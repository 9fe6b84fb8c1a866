// The vertex batch: every picture the engine draws goes through it. Drawing
// code asks for room for n vertices of a primitive kind, a texture and a
// vertex layout, writes them in place, and returns. The batch is drawn as one
// glDrawArrays only when something that changes the draw changes: the kind,
// the texture, the layout, a pending render state or program, or a full
// store; and before every operation that changes GL state outside the batch
// (matrices, viewport, clears, render targets, uploads, uniforms, readbacks)
// and at the end of the frame. Triangle strips that share a batch are joined
// with degenerate triangles; line strips and fans never share one.
//
// Also here: the immediate draw of a block of vertices (attribute binding for
// the built-in layouts and user formats) and the GL buffer objects of frozen
// vertex buffers. Main thread only.
#pragma once

#include <cstdint>

struct GLTexture;
struct VertexFormat;

// Callers split long draws at this many vertices.
constexpr int32_t kMaxBatchVertices = 16384;
// A user vertex buffer up to this many bytes is copied into the batch whole.
constexpr int32_t kMaxBatchBytes = 0x90000;

// The quadTexture of a batch that takes no inline quads: no texture lies at
// an odd address.
constexpr uintptr_t kNoQuadTexture = 1;

// The open batch: kind -1 when none is open; count vertices of vertexSize
// bytes written into store. Read by the inline quad path
// (Graphics_VertexBatchQuadM.h); changed only here.
struct VertexBatchState
{
    int32_t kind = -1;
    GLTexture* texture = nullptr;
    int32_t layout = 0;
    int32_t vertexSize = 0;
    int32_t count = 0;
    int32_t joinIndex = 0;
    uint8_t* store = nullptr;
    int32_t capacityBytes = 0;
    int32_t capacityVertices = 0;
    // The largest count that still takes a six-vertex quad:
    // capacityVertices - kBatchJoinReserve - 6, kept with capacityVertices.
    int32_t quadCountLimit = -9;
    // The texture's address while the batch is a triangle list of textured
    // vertices with a texture (the batch inline quads join), else
    // kNoQuadTexture; kept with kind, texture and layout.
    uintptr_t quadTexture = kNoQuadTexture;
};
extern VertexBatchState g_VertexBatch;
// Vertices kept free at the end of the store for the joins of strips.
constexpr int32_t kBatchJoinReserve = 3;

// Room for count vertices of the layout, to be written before any other
// batch call; it may draw the open batch first. Null, with nothing reserved,
// for a user format id that names no format ("Invalid vertex format: 0x%x\n"
// is logged): the caller cannot know how many bytes a vertex of it takes.
void* Graphics_AllocVertices(int32_t kind, GLTexture* texture, int32_t layout, int32_t count);
// Gives back the last count vertices of the open batch.
void Graphics_UnallocVertices(int32_t count);
// Draws the open batch and closes it, then sends the pending render states
// and makes the pending program current.
void Graphics_FlushBatch();
// Closes the batch without drawing.
void Graphics_ResetBatch();
int32_t Graphics_GetMaxBatchVertices();
int32_t Graphics_GetMaxBatchBytes();
bool Graphics_SupportsVertexBuffers();

// Draws count vertices at data now, outside the batch (with a GL buffer
// object bound, data is an offset into it).
void Graphics_DrawPrimitives(int32_t kind, int32_t count, const void* data, int32_t layout);

// The GL element table of a finished user format (vertex_format_end), and
// its release (vertex_format_delete, format teardown).
void Graphics_PrepareVertexFormat(VertexFormat* format);
void Graphics_ReleaseVertexFormat(VertexFormat* format);

// The GL side of a frozen vertex buffer.
struct GLVertexBuffer
{
    int32_t flags = 0;         // 2: contents that change often
    int32_t bufferObject = -1; // GL name; -1 until created
    int32_t layout = 0;
    int32_t vertexSize = 0;
    int32_t vertexCount = 0;
    int64_t reserved = 0;
};
// Fills the record and makes its GL buffer object; false when buffer
// objects are not supported.
bool Graphics_CreateVertexBufferObject(GLVertexBuffer* record, int32_t layout, int32_t vertexCount,
                                       int32_t flags);
void Graphics_UploadVertexBufferObject(GLVertexBuffer* record, const void* data, int32_t bytes);
bool Graphics_HasVertexBufferObject(const GLVertexBuffer* record);
void Graphics_DeleteVertexBufferObject(GLVertexBuffer* record);
void Graphics_DrawVertexBuffer(int32_t kind, int32_t count, int32_t layout, GLTexture* texture,
                               GLVertexBuffer* record);

// The attribute locations enabled for the current draw, and their release.
void Graphics_RecordEnabledAttribute(int32_t location);
void Graphics_DisableVertexAttributes();

// The texture stage the batch texture is bound to (0 unless the current game
// shader chose another).
extern int32_t g_BatchTextureStage;

// What the batch holds, for tests and the overlay's statistics.
struct BatchInfo
{
    int32_t kind; // -1: no batch open
    GLTexture* texture;
    int32_t layout;
    int32_t vertexSize;
    int32_t count;
    int32_t joinIndex;
    int32_t capacityBytes;
    int32_t capacityVertices;
};
BatchInfo Graphics_GetBatchInfo();
// Batches drawn since the last reset of the count (the overlay's frame
// statistics).
int32_t Graphics_BatchCount();
void Graphics_ResetBatchCount();
// A texture being deleted stops being the batch's texture.
void Graphics_ForgetBatchTexture(const GLTexture* texture);
// Frees the store and forgets the open batch (no GL calls).
void Graphics_ResetBatchState();
