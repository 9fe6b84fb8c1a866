// The surfaces that buffer_get_surface and buffer_set_surface copy from and
// into: the graphics layer's surface table, reached from here because
// buffers come after graphics in the layers; and the typed reads and writes
// through which the camera block of a game save goes into a buffer.
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Graphics.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Surface.h"

namespace
{

void SurfaceSize(int32_t surface, int32_t* width, int32_t* height)
{
    *width = Surface_GetWidth(surface);
    *height = Surface_GetHeight(surface);
}

void WriteSurfacePixels(const uint8_t* pixels, int32_t surface, int32_t x, int32_t y, int32_t width,
                        int32_t height)
{
    Surface_WritePixels(surface, pixels, x, y, width, height);
}

void Write(void* buffer, int32_t type, double value)
{
    IBuffer* b = static_cast<IBuffer*>(buffer);
    RValue_SetReal(&b->m_Value, value);
    b->Write(type, &b->m_Value);
}

bool Read(void* buffer, int32_t type, double* value)
{
    IBuffer* b = static_cast<IBuffer*>(buffer);
    const bool read = b->Read(type, &b->m_Value) == 0;
    *value = read ? GetArgReal(&b->m_Value, 0) : 0.0;
    RValue_Free(&b->m_Value);
    return read;
}

} // namespace

CameraBufferIO Buffer_CameraIO(IBuffer* buffer)
{
    return CameraBufferIO{
        buffer,
        [](void* b, int32_t value) { Write(b, eBuffer_S32, value); },
        [](void* b, float value) { Write(b, eBuffer_F32, value); },
        [](void* b, double* value) { return Read(b, eBuffer_S32, value); },
        [](void* b, double* value) { return Read(b, eBuffer_F32, value); },
    };
}

void Buffer_InstallGraphicsServices()
{
    g_BufferGraphics.surfaceExists = Surface_Exists;
    g_BufferGraphics.surfaceSize = SurfaceSize;
    g_BufferGraphics.readSurfacePixels = Surface_ReadPixels;
    g_BufferGraphics.writeSurfacePixels = WriteSurfacePixels;
    // PENDING(vertex buffers): the vertex-buffer entries come with vertex
    // buffers.
}
