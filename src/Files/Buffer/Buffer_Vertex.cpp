/*
 * Keeps vertex buffers in a table and takes them from creation to drawing. A record begins with a
 * store in main memory that is filled up to position; freezing uploads those bytes to a GL object
 * and frees the store. Submitting draws a frozen buffer from its GL object, copies small content
 * into the shared batch in one go, and cuts larger content into pieces the batch can hold.
 * Freezing has to follow the finished content, since it uses contentFormat, vertexCount and
 * position as they stand.
 */
#include "Files/Buffer/Buffer_Vertex.h"

#include "Files/Buffer/Buffer_Graphics.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <algorithm>
#include <cstring>

namespace
{

// A null entry is a free slot. Slots are not removed one by one, so a handle stays good until its
// record is deleted.
TArray<VertexBuffer*> g_Table;

// Leaves the frozen flag alone; VertexBuffer_Submit copes with a frozen buffer that has no object
// by freezing it again.
void ReleaseGLObject(VertexBuffer* buffer)
{
    if (buffer->glObject == nullptr)
        return;
    Graphics_DeleteVertexBufferObject(buffer->glObject);
    delete buffer->glObject;
    buffer->glObject = nullptr;
}

GLTexture* TextureOf(int32_t texture)
{
    return texture >= 0 ? GR_Texture_GetGLTexture(texture) : nullptr;
}

// Copies count vertices starting at vertex first into the batch; false when
// the batch gave no room.
bool CopyRun(const VertexBuffer* buffer, int32_t kind, GLTexture* texture, int32_t stride, int32_t first,
             int32_t count)
{
    void* out = Graphics_AllocVertices(kind, texture, buffer->contentFormat, count);
    if (out == nullptr)
        return false;
    // first and count are in vertices: with a stride of 24, first 100 and count 50 copy 1200 bytes
    // from offset 2400.
    std::memcpy(out, buffer->data + size_t(first) * size_t(stride), size_t(count) * size_t(stride));
    return true;
}

// A fan's piece: the centre vertex, then count - 1 vertices from first.
bool CopyFanPiece(const VertexBuffer* buffer, GLTexture* texture, int32_t stride, int32_t first, int32_t count)
{
    uint8_t* out = static_cast<uint8_t*>(Graphics_AllocVertices(6, texture, buffer->contentFormat, count));
    if (out == nullptr)
        return false;
    std::memcpy(out, buffer->data, size_t(stride));
    std::memcpy(out + stride, buffer->data + size_t(first) * size_t(stride), size_t(count - 1) * size_t(stride));
    return true;
}

void SubmitInPieces(const VertexBuffer* buffer, int32_t kind, GLTexture* texture, int32_t stride)
{
    const int32_t maxVertices = Graphics_GetMaxBatchVertices();
    const int32_t maxBytes = Graphics_GetMaxBatchBytes();
    // The largest vertex count within both limits: 1000 vertices and 16000 bytes at stride 24 give
    // min(1000, 666) = 666. The caller has made sure that stride is above 0.
    int32_t piece = std::min(maxVertices, maxBytes / stride);
    const int32_t total = buffer->vertexCount;
    switch (kind)
    {
    case 1:
    case 2:
    case 4:
    {
        // Lists: pieces of whole primitives.
        const int32_t per = kind == 1 ? 1 : kind == 2 ? 2 : 3;
        // Triangles turn a piece of 1000 into 999. A piece too small for one primitive becomes 0,
        // and the loop must not start then, as first would not advance.
        piece -= piece % per;
        for (int32_t first = 0; first < total && piece > 0; first += piece)
            if (!CopyRun(buffer, kind, texture, stride, first, std::min(piece, total - first)))
                return;
        return;
    }
    case 3:
    case 5:
    {
        // Strips: each piece starts with the vertices the last one ended
        // with (one for lines, two for triangles); a triangle strip's pieces
        // start at even vertices so that every triangle keeps its winding.
        const int32_t overlap = kind == 3 ? 1 : 2;
        if (kind == 5)
            piece -= piece % 2;
        // The step below is piece - overlap; at 0 or less the loop would not end.
        if (piece <= overlap)
            return;
        // Ten vertices of a triangle strip with a piece of 6 go out as 0 to 5 and 4 to 9. At first
        // 8 only the two shared vertices remain, which make no new triangle, so the loop stops.
        for (int32_t first = 0; first + overlap < total; first += piece - overlap)
            if (!CopyRun(buffer, kind, texture, stride, first, std::min(piece, total - first)))
                return;
        return;
    }
    case 6:
    {
        // A fan: each piece repeats the centre and the last edge vertex.
        if (piece < 3)
            return;
        // With 8 vertices and a piece of 5, the first piece is the centre with 1 to 4 and the
        // second the centre with 4 to 7. The step is piece - 2 because the centre and one edge
        // vertex are repeated.
        for (int32_t first = 1; first + 1 < total; first += piece - 2)
            if (!CopyFanPiece(buffer, texture, stride, first, 1 + std::min(piece - 1, total - first)))
                return;
        return;
    }
    default:
        return;
    }
}

bool ViewOf(int32_t index, BufferVertexBufferView* out)
{
    const VertexBuffer* buffer = VertexBuffer_Get(index);
    if (buffer == nullptr)
        return false;
    // The pointer is borrowed: growing, freezing or deleting the buffer ends its use. It is null
    // for a frozen buffer.
    out->data = buffer->data;
    out->vertexCount = buffer->vertexCount;
    out->frozen = buffer->frozen;
    out->formatId = buffer->contentFormat;
    return true;
}

int32_t FormatSize(int32_t id)
{
    const VertexFormat* format = VertexFormat_Find(id);
    return format != nullptr ? format->stride : -1;
}

} // namespace

VertexBuffer* VertexBuffer_Get(int32_t index)
{
    if (index < 0 || index >= g_Table.Count())
        return nullptr;
    return g_Table[index];
}

int32_t VertexBuffer_TableSize()
{
    return g_Table.Count();
}

int32_t VertexBuffer_Create(uint32_t size)
{
    int32_t slot = -1;
    for (int32_t i = 0; i < g_Table.Count(); ++i)
        if (g_Table[i] == nullptr)
        {
            slot = i;
            break;
        }
    if (slot < 0)
    {
        // Grown to 32 slots at first, then doubled; the record goes into the
        // first new slot.
        slot = g_Table.Count();
        const int32_t grown = slot == 0 ? 32 : slot * 2;
        // If an Add fails partway, the slots already added stay as free ones and serve later
        // calls.
        while (g_Table.Count() < grown)
            if (g_Table.Add(nullptr) == nullptr)
                return -1;
    }
    VertexBuffer* buffer = new VertexBuffer();
    buffer->data = static_cast<uint8_t*>(MemAlloc(size));
    if (buffer->data == nullptr && size > 0)
    {
        delete buffer;
        return -1;
    }
    buffer->capacity = size;
    // The slot is filled last, so a failed allocation leaves it free.
    g_Table[slot] = buffer;
    return slot;
}

bool VertexBuffer_Delete(int32_t index)
{
    VertexBuffer* buffer = VertexBuffer_Get(index);
    if (buffer == nullptr)
        return false;
    MemFree(buffer->data);
    ReleaseGLObject(buffer);
    delete buffer;
    g_Table[index] = nullptr;
    return true;
}

void VertexBuffer_Begin(VertexBuffer* buffer, VertexFormat* format)
{
    buffer->buildingFormat = format->id;
    buffer->format = format;
    buffer->elementCount = format->elements.Count();
    // Building restarts at the front of the store, whose memory and capacity are kept for reuse.
    buffer->position = 0;
    buffer->vertexCount = 0;
    buffer->elementCounter = 0;
    buffer->writtenMask = 0;
}

bool VertexBuffer_Reserve(VertexBuffer* buffer, uint32_t stride)
{
    if (buffer->capacity >= buffer->position + stride)
        return true;
    // Capacity 100, position 90 and stride 24 need 114 bytes, so the store grows to 100 + 50 + 24
    // = 174. Pointers into the old store must not be used afterwards.
    const uint32_t capacity = buffer->capacity + buffer->capacity / 2 + stride;
    uint8_t* data = static_cast<uint8_t*>(MemRealloc(buffer->data, capacity));
    if (data == nullptr)
        return false;
    buffer->data = data;
    buffer->capacity = capacity;
    return true;
}

int32_t VertexBuffer_Freeze(VertexBuffer* buffer)
{
    ReleaseGLObject(buffer);
    buffer->glObject = new GLVertexBuffer();
    if (!Graphics_CreateVertexBufferObject(buffer->glObject, buffer->contentFormat, buffer->vertexCount, 0))
    {
        ReleaseGLObject(buffer);
        buffer->frozen = false;
        return -1;
    }
    // A buffer frozen again after its GL object was released has no store
    // left: its new object is made empty.
    if (buffer->data != nullptr)
        Graphics_UploadVertexBufferObject(buffer->glObject, buffer->data, int32_t(buffer->position));
    // Only the bytes go; position, vertexCount and contentFormat stay, because drawing and
    // freezing again still need them.
    buffer->frozen = true;
    MemFree(buffer->data);
    buffer->data = nullptr;
    return 0;
}

void VertexBuffer_Submit(VertexBuffer* buffer, int32_t kind, int32_t texture)
{
    GLTexture* glTexture = TextureOf(texture);
    if (buffer->frozen)
    {
        if (buffer->glObject == nullptr || !Graphics_HasVertexBufferObject(buffer->glObject))
        {
            if (VertexBuffer_Freeze(buffer) != 0)
                return;
        }
        // Vertices waiting in the batch go out first, so that what was submitted earlier is also
        // drawn earlier.
        Graphics_FlushBatch();
        Graphics_DrawVertexBuffer(kind, buffer->vertexCount, buffer->contentFormat, glTexture, buffer->glObject);
        return;
    }
    const VertexFormat* format = VertexFormat_Find(buffer->contentFormat);
    if (format == nullptr || format->stride <= 0 || buffer->vertexCount <= 0)
        return;
    const int32_t stride = format->stride;
    // In 64 bits, since 50 million vertices of 64 bytes are 3.2 billion bytes, more than an
    // int32_t holds.
    const int64_t bytes = int64_t(buffer->vertexCount) * stride;
    if (buffer->vertexCount < Graphics_GetMaxBatchVertices() && bytes < Graphics_GetMaxBatchBytes())
    {
        CopyRun(buffer, kind, glTexture, stride, 0, buffer->vertexCount);
        return;
    }
    SubmitInPieces(buffer, kind, glTexture, stride);
}

void VertexBuffer_ReleaseGLBuffers()
{
    for (int32_t i = 0; i < g_Table.Count(); ++i)
        if (g_Table[i] != nullptr)
            ReleaseGLObject(g_Table[i]);
}

void VertexBuffer_FreeAll()
{
    for (int32_t i = 0; i < g_Table.Count(); ++i)
        VertexBuffer_Delete(i);
    g_Table.Clear();
}

void VertexBuffer_InstallBufferServices()
{
    g_BufferGraphics.vertexBuffer = ViewOf;
    g_BufferGraphics.vertexFormatSize = FormatSize;
}
