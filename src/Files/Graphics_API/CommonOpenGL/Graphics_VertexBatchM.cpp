#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Support/Support_Profiler.h"

#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Table.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_ProgramsM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_Util.h"
#include "Platform/MemoryManager.h"

#include <cstring>

VertexBatchState g_VertexBatch;

int32_t g_BatchTextureStage = 0;

namespace
{
// Vertices of the store always kept free for strip joins.
constexpr int32_t kJoinReserve = kBatchJoinReserve;
// The store's first size: a batch of the limit in the largest built-in
// layout (16384 x 36 bytes), rounded up to a power of two. The store grows
// only while a batch of at most 16384 vertices would overflow it, and a
// batch is drawn once fewer than three vertices of room would remain; from
// a small first size a steady stream of equal requests can therefore stop
// the growth early (six-vertex quads stay at 42 vertices a draw). Starting
// at this size every built-in layout holds a whole batch of the limit.
constexpr uint32_t kFirstStoreBytes = 0x100000;

int32_t g_BatchCount = 0;

int32_t g_Attributes[16];
int32_t g_AttributeCount = 0;

int32_t QuadCountLimit(int32_t capacityVertices)
{
    return capacityVertices - kJoinReserve - 6;
}

// After kind, texture or layout changed.
void NoteQuadTexture(VertexBatchState& b)
{
    b.quadTexture = b.kind == PRIMITIVE_TRIANGLE_LIST && b.layout == LAYOUT_TEXTURED && b.texture != nullptr
                        ? reinterpret_cast<uintptr_t>(b.texture)
                        : kNoQuadTexture;
}

// A software rasteriser keeps the state of every draw whose textures differ
// from the last one's (tens of kilobytes each: it copies its whole texture
// table) until the frame is rasterised. A frame that draws thousands of
// distinct textures (a game's kept sprites) would have it allocate hundreds
// of megabytes at once, past what an address-space limit leaves it, and it
// faults where an allocation fails. After every drawFinishTextureChanges
// changes the driver finishes what it was given, which it then frees.
const GLTexture* g_LastDrawnTexture = nullptr;
int32_t g_DrawnTextureChanges = 0;

void NoteDrawnTexture(const GLTexture* texture)
{
    const int32_t limit = g_GraphicsCaps.drawFinishTextureChanges;
    if (limit <= 0 || texture == g_LastDrawnTexture)
        return;
    g_LastDrawnTexture = texture;
    if (++g_DrawnTextureChanges < limit)
        return;
    g_DrawnTextureChanges = 0;
    g_GL.Finish();
}

bool IsUserLayout(int32_t layout)
{
    return (layout & kVertexFormatIdBit) != 0;
}

// The vertex size of a layout: the id itself for a built-in one, the stride
// of a user format; 0 for a user format id that names none (or a format
// without elements).
int32_t VertexSizeOf(int32_t layout)
{
    if (!IsUserLayout(layout))
        return layout;
    const VertexFormat* format = VertexFormat_Find(layout);
    return format != nullptr && format->stride > 0 ? format->stride : 0;
}

void CopyVertex(int32_t to, int32_t from)
{
    const size_t size = size_t(g_VertexBatch.vertexSize);
    memcpy(g_VertexBatch.store + size_t(to) * size, g_VertexBatch.store + size_t(from) * size, size);
}

// The degenerate vertices between two strips: a copy of the last vertex of
// the earlier strip, then copies of the first vertex of the new one, which
// starts at an even index so the winding is unchanged.
void FillJoin()
{
    const int32_t j = g_VertexBatch.joinIndex;
    if (j == 0)
        return;
    CopyVertex(j, j - 1);
    if ((j & 1) == 0)
    {
        CopyVertex(j + 1, j + 2);
    }
    else
    {
        CopyVertex(j + 1, j + 3);
        CopyVertex(j + 2, j + 3);
    }
    g_VertexBatch.joinIndex = 0;
}

GLenum ModeOf(int32_t kind)
{
    switch (kind)
    {
    case PRIMITIVE_POINT_LIST:
        return GL_POINTS;
    case PRIMITIVE_LINE_LIST:
        return GL_LINES;
    case PRIMITIVE_LINE_STRIP:
        return GL_LINE_STRIP;
    case PRIMITIVE_TRIANGLE_STRIP:
        return GL_TRIANGLE_STRIP;
    case PRIMITIVE_TRIANGLE_FAN:
        return GL_TRIANGLE_FAN;
    default:
        return GL_TRIANGLES;
    }
}

// The vertices of one primitive of a list kind; 0 for the kinds whose
// primitives share vertices.
int32_t VerticesPerPrimitive(GLenum mode)
{
    switch (mode)
    {
    case GL_POINTS:
        return 1;
    case GL_LINES:
        return 2;
    case GL_TRIANGLES:
        return 3;
    default:
        return 0;
    }
}

void Pointer(int32_t location, GLint size, GLenum type, bool normalised, int32_t stride, const void* data,
             int32_t offset)
{
    if (location < 0)
        return;
    g_GL.VertexAttribPointer(GLuint(location), size, type, normalised ? GL_TRUE : GL_FALSE, stride,
                             static_cast<const uint8_t*>(data) + offset);
}

void BindBuiltinLayout(const GLShader& shader, int32_t layout, const void* data)
{
    switch (layout)
    {
    case LAYOUT_POSITION_COLOUR:
        Pointer(shader.inPosition, 3, GL_FLOAT, false, 16, data, 0);
        Pointer(shader.inColour, 4, GL_UNSIGNED_BYTE, true, 16, data, 12);
        break;
    case LAYOUT_TEXTURED:
        Pointer(shader.inTextureCoord, 2, GL_FLOAT, false, 24, data, 0);
        Pointer(shader.inColour, 4, GL_UNSIGNED_BYTE, true, 24, data, 8);
        Pointer(shader.inPosition, 3, GL_FLOAT, false, 24, data, 12);
        break;
    default:
        // 36, and any other id without the user-format bit.
        Pointer(shader.inPosition, 3, GL_FLOAT, false, 36, data, 0);
        Pointer(shader.inNormal, 3, GL_FLOAT, false, 36, data, 12);
        Pointer(shader.inColour, 4, GL_UNSIGNED_BYTE, true, 36, data, 24);
        Pointer(shader.inTextureCoord, 2, GL_FLOAT, false, 36, data, 28);
        break;
    }
}

void BindElement(int32_t location, const VertexFormat& format, int32_t element, const void* data)
{
    const VertexFormatGLElement& gl = format.glElements[element];
    Pointer(location, gl.components, gl.glType, gl.normalised != 0, format.stride, data,
            format.elements[element].offset);
}

void BindUserFormat(const GLShader& shader, int32_t layout, const void* data)
{
    const VertexFormat* format = VertexFormat_Find(layout);
    if (format == nullptr || format->glElements == nullptr)
        return;
    if (shader.userAttributeCount > 0 && shader.userAttributeUsages != nullptr)
    {
        // Declared attributes with usages: the first element of the same
        // usage and usage index feeds each.
        for (int32_t a = 0; a < shader.userAttributeCount; ++a)
        {
            if (shader.userAttributeLocations[a] < 0)
                continue;
            for (int32_t e = 0; e < format->elements.Count(); ++e)
            {
                if (format->elements[e].usage == shader.userAttributeUsages[a] &&
                    format->glElements[e].usageIndex == shader.userAttributeUsageIndices[a])
                {
                    BindElement(shader.userAttributeLocations[a], *format, e, data);
                    break;
                }
            }
        }
    }
    else if (shader.userAttributeCount > 0)
    {
        // Declared attributes without usages: attribute i takes element i.
        const int32_t n = shader.userAttributeCount < format->elements.Count() ? shader.userAttributeCount
                                                                           : format->elements.Count();
        for (int32_t i = 0; i < n; ++i)
            BindElement(shader.userAttributeLocations[i], *format, i, data);
    }
    else
    {
        // No attribute list: by usage onto the built-in names, last element
        // first, so the first element of a usage wins.
        for (int32_t e = format->elements.Count() - 1; e >= 0; --e)
        {
            int32_t location = -1;
            switch (format->elements[e].usage)
            {
            case 1:
                location = shader.inPosition;
                break;
            case 2:
                location = shader.inColour;
                break;
            case 3:
                location = shader.inNormal;
                break;
            case 4:
                location = shader.inTextureCoord;
                break;
            default:
                break;
            }
            BindElement(location, *format, e, data);
        }
    }
}
} // namespace

void* Graphics_AllocVertices(int32_t kind, GLTexture* texture, int32_t layout, int32_t count)
{
    if (VertexSizeOf(layout) <= 0)
    {
        // A vertex of a format that does not exist has no known size, so no
        // room is reserved and nothing may be written.
        g_pMainLog->Output("Invalid vertex format: 0x%x\n", layout);
        return nullptr;
    }
    if (count < 0)
        return nullptr;
    VertexBatchState& b = g_VertexBatch;
    const bool flush = kind != b.kind || texture != b.texture || layout != b.layout ||
                       kind == PRIMITIVE_LINE_STRIP || kind == PRIMITIVE_TRIANGLE_FAN ||
                       b.count + count > b.capacityVertices - kJoinReserve ||
                       g_RenderStateManager.AnyDirty() != 0 || ShaderManager_IsChangePending();
    int32_t hint = b.count;
    if (flush)
    {
        const int32_t oldCount = b.count;
        Graphics_FlushBatch();
        // The texture is made here, for the code that asks for the draw,
        // before it joins the batch: a failure is that code's, and leaves
        // nothing behind for a later flush.
        if (texture != nullptr)
            Textures_PrepareForDraw(g_BatchTextureStage, texture);
        b.kind = kind;
        b.texture = texture;
        b.layout = layout;
        NoteQuadTexture(b);
        b.vertexSize = VertexSizeOf(layout);
        b.capacityVertices = b.capacityBytes / b.vertexSize;
        b.quadCountLimit = QuadCountLimit(b.capacityVertices);
        hint = oldCount + count > b.capacityVertices && oldCount + count <= kMaxBatchVertices ? oldCount : 0;
    }
    if (b.kind == PRIMITIVE_TRIANGLE_STRIP && b.joinIndex != 0)
        FillJoin();
    int32_t join = 0;
    if (kind == PRIMITIVE_TRIANGLE_STRIP && b.count > 0)
    {
        b.joinIndex = b.count;
        join = (b.count & 1) == 0 ? 2 : 3;
        b.count += join;
    }
    const int64_t needed = (int64_t(hint) + join + count) * b.vertexSize;
    if (needed > b.capacityBytes)
    {
        uint32_t bytes = NextPowerOfTwo(uint32_t(needed));
        if (b.store == nullptr && bytes < kFirstStoreBytes)
            bytes = kFirstStoreBytes;
        // The batch is the renderer's own, whoever draws: it may take the
        // room the game's blocks leave, so that the frame is still drawn
        // for a game that filled its memory.
        const MemoryShareScope runner(MemoryShare::kRunner);
        b.store = static_cast<uint8_t*>(MemRealloc(b.store, bytes));
        b.capacityBytes = int32_t(bytes);
        b.capacityVertices = b.capacityBytes / b.vertexSize;
        b.quadCountLimit = QuadCountLimit(b.capacityVertices);
    }
    void* room = b.store + size_t(b.count) * size_t(b.vertexSize);
    b.count += count;
    return room;
}

void Graphics_UnallocVertices(int32_t count)
{
    g_VertexBatch.count = count < g_VertexBatch.count ? g_VertexBatch.count - count : 0;
}

void Graphics_FlushBatch()
{
    const ProfileScope profile(PROFILE_GraphicsFlush);
    VertexBatchState& b = g_VertexBatch;
    if (!Graphics_IsUp())
    {
        Graphics_ResetBatch();
        return;
    }
    if (b.kind != -1)
    {
        if (b.joinIndex != 0)
            FillJoin();
        // The batch is emptied before its texture is bound: an upload that
        // fails leaves nothing for the next flush to fail on again. A
        // texture memory could not take this time is passed over.
        const int32_t kind = b.kind, count = b.count;
        GLTexture* texture = b.texture;
        b.kind = -1;
        NoteQuadTexture(b);
        b.count = 0;
        b.joinIndex = 0;
        ++g_BatchCount;
        SetTexture(g_BatchTextureStage, texture);
        if (count != 0 && Textures_Drawable(texture))
            Graphics_DrawPrimitives(kind, count, b.store, b.layout);
    }
    g_RenderStateManager.Flush();
    ShaderManager_ApplyPending();
}

void Graphics_ResetBatch()
{
    g_VertexBatch.kind = -1;
    NoteQuadTexture(g_VertexBatch);
    g_VertexBatch.count = 0;
    g_VertexBatch.joinIndex = 0;
}

int32_t Graphics_GetMaxBatchVertices()
{
    return kMaxBatchVertices;
}

int32_t Graphics_GetMaxBatchBytes()
{
    return kMaxBatchBytes;
}

bool Graphics_SupportsVertexBuffers()
{
    return true;
}

void Graphics_DrawPrimitives(int32_t kind, int32_t count, const void* data, int32_t layout)
{
    if (!Graphics_IsUp())
        return;
    const GLenum mode = ModeOf(kind);
    const GLShader* shader = Graphics_GetShaderForFormat(layout);
    if (shader == nullptr)
        return;
    if (IsUserLayout(layout))
        BindUserFormat(*shader, layout, data);
    else
        BindBuiltinLayout(*shader, layout, data);
    for (int32_t stage = 0; stage < shader->samplerCount && stage < 8; ++stage)
    {
        if (!g_TextureStageChanged[stage])
            continue;
        g_TextureForceRebind = true;
        SetTexture(stage, Textures_StageBinding(stage));
        g_TextureForceRebind = false;
        g_TextureStageChanged[stage] = 0;
    }
    // Lists go to a software rasteriser in pieces of whole primitives (see
    // drawPieceVertices); strips, fans and line loops share vertices between
    // primitives and go whole.
    const int32_t per = VerticesPerPrimitive(mode);
    const int32_t limit = g_GraphicsCaps.drawPieceVertices;
    int32_t first = 0;
    if (per > 0 && limit >= per)
    {
        const int32_t piece = limit - limit % per;
        while (count - first > piece)
        {
            g_GL.DrawArrays(mode, first, piece);
            first += piece;
        }
    }
    g_GL.DrawArrays(mode, first, count - first);
    Graphics_DisableVertexAttributes();
    NoteDrawnTexture(Textures_StageBinding(0));
}

void Graphics_PrepareVertexFormat(VertexFormat* format)
{
    if (format == nullptr)
        return;
    auto* table = static_cast<VertexFormatGLElement*>(MemAlloc(
        sizeof(VertexFormatGLElement) * size_t(format->elements.Count() > 0 ? format->elements.Count() : 1)));
    int32_t seen[15] = {};
    for (int32_t e = 0; e < format->elements.Count(); ++e)
    {
        const VertexElement& element = format->elements[e];
        VertexFormatGLElement& gl = table[e];
        switch (element.type)
        {
        case 1:
        case 2:
        case 3:
            gl = {GL_FLOAT, element.type, 0, 0};
            break;
        case 5:
            gl = {GL_UNSIGNED_BYTE, 4, 1, 0};
            break;
        case 6:
            gl = {GL_UNSIGNED_BYTE, 4, 0, 0};
            break;
        default:
            gl = {GL_FLOAT, 4, 0, 0};
            break;
        }
        if (element.usage >= 1 && element.usage <= 14)
            gl.usageIndex = seen[element.usage]++;
    }
    MemFree(format->glElements);
    format->glElements = table;
}

void Graphics_ReleaseVertexFormat(VertexFormat* format)
{
    if (format == nullptr)
        return;
    MemFree(format->glElements);
    format->glElements = nullptr;
}

bool Graphics_CreateVertexBufferObject(GLVertexBuffer* record, int32_t layout, int32_t vertexCount,
                                       int32_t flags)
{
    record->layout = layout;
    record->vertexSize = VertexSizeOf(layout);
    if (record->vertexSize == 0)
    {
        g_pMainLog->Output("Invalid vertex format: 0x%x\n", layout);
        record->vertexSize = 1;
    }
    record->vertexCount = vertexCount;
    record->flags = flags;
    record->reserved = 0;
    if (!g_GraphicsCaps.bufferObjects || !Graphics_IsUp())
        return false;
    Graphics_DeleteVertexBufferObject(record);
    GLuint name = 0;
    g_GL.GenBuffers(1, &name);
    record->bufferObject = int32_t(name);
    return true;
}

void Graphics_UploadVertexBufferObject(GLVertexBuffer* record, const void* data, int32_t bytes)
{
    if (record == nullptr || record->bufferObject == -1 || !Graphics_IsUp())
        return;
    g_GL.BindBuffer(GL_ARRAY_BUFFER, GLuint(record->bufferObject));
    g_GL.BufferData(GL_ARRAY_BUFFER, bytes, data, (record->flags & 2) != 0 ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    g_GL.BindBuffer(GL_ARRAY_BUFFER, 0);
}

bool Graphics_HasVertexBufferObject(const GLVertexBuffer* record)
{
    return g_GraphicsCaps.bufferObjects && record != nullptr && record->bufferObject != -1;
}

void Graphics_DeleteVertexBufferObject(GLVertexBuffer* record)
{
    if (record == nullptr || record->bufferObject == -1)
        return;
    // Without graphics the name went with the context.
    const GLuint name = GLuint(record->bufferObject);
    if (Graphics_IsUp())
        g_GL.DeleteBuffers(1, &name);
    record->bufferObject = -1;
}

void Graphics_DrawVertexBuffer(int32_t kind, int32_t count, int32_t layout, GLTexture* texture,
                               GLVertexBuffer* record)
{
    if (count <= 0 || record == nullptr || record->bufferObject == -1 || !Graphics_IsUp())
        return;
    Graphics_FlushBatch();
    SetTexture(g_BatchTextureStage, texture);
    g_GL.BindBuffer(GL_ARRAY_BUFFER, GLuint(record->bufferObject));
    Graphics_DrawPrimitives(kind, count, nullptr, layout);
    g_GL.BindBuffer(GL_ARRAY_BUFFER, 0);
}

void Graphics_RecordEnabledAttribute(int32_t location)
{
    if (g_AttributeCount < 16)
        g_Attributes[g_AttributeCount++] = location;
}

void Graphics_DisableVertexAttributes()
{
    for (int32_t i = 0; i < g_AttributeCount; ++i)
        g_GL.DisableVertexAttribArray(GLuint(g_Attributes[i]));
    g_AttributeCount = 0;
}

BatchInfo Graphics_GetBatchInfo()
{
    const VertexBatchState& b = g_VertexBatch;
    return {b.kind,  b.texture,   b.layout,        b.vertexSize,
            b.count, b.joinIndex, b.capacityBytes, b.capacityVertices};
}

int32_t Graphics_BatchCount()
{
    return g_BatchCount;
}

void Graphics_ResetBatchCount()
{
    g_BatchCount = 0;
}

void Graphics_ForgetBatchTexture(const GLTexture* texture)
{
    if (g_VertexBatch.texture == texture)
    {
        g_VertexBatch.texture = nullptr;
        NoteQuadTexture(g_VertexBatch);
    }
}

void Graphics_ResetBatchState()
{
    MemFree(g_VertexBatch.store);
    g_VertexBatch = VertexBatchState{};
    g_BatchCount = 0;
    g_AttributeCount = 0;
    g_BatchTextureStage = 0;
}
