// The surfaces that buffer_get_surface and buffer_set_surface copy from and
// into: the graphics layer's surface table, reached from here because
// buffers come after graphics in the layers. The vertex-buffer entries are
// the vertex buffers' own (VertexBuffer_InstallBufferServices).
#include "Files/Buffer/Buffer_Graphics.h"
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

} // namespace

void Buffer_InstallGraphicsServices()
{
    g_BufferGraphics.surfaceExists = Surface_Exists;
    g_BufferGraphics.surfaceSize = SurfaceSize;
    g_BufferGraphics.readSurfacePixels = Surface_ReadPixels;
    g_BufferGraphics.writeSurfacePixels = WriteSurfacePixels;
}
