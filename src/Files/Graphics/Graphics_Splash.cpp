/*
 * The first draw loads the image, and one state record keeps the file data and the texture until a
 * negative frame or Splash_Reset releases both. Each draw clears the window and queues one
 * textured quad over it; presenting the frame is left to the caller.
 */
#include "Files/Graphics/Graphics_Splash.h"

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstdlib>

namespace
{

struct SplashState
{
    // Doubles as the loaded mark: while it is null, the next draw reads the file.
    uint8_t* data = nullptr;
    GLTexture* texture = nullptr;
};
SplashState g_Splash;

void Load()
{
    int64_t size = 0;
    g_Splash.data = LoadSave_ReadBundleFile("splash.png", &size);
    if (g_Splash.data == nullptr)
    {
        std::fputs("Unable to load the splash file\n", stderr);
        std::exit(1);
    }
    int width = 0, height = 0;
    uint8_t* pixels = PNG_DecodeRGBA(g_Splash.data, size_t(size), &width, &height, false);
    // When decoding fails the texture stays null but the data is kept, so later draws do not load
    // again.
    if (pixels != nullptr)
    {
        g_Splash.texture = CreateTextureFromPixels(pixels, width, height);
        PNG_Release(pixels);
    }
}

} // namespace

void Splash_Draw(int32_t frame)
{
    if (frame < 0)
    {
        // Queued vertices may still use the splash texture, so they are drawn before it is
        // deleted.
        Graphics_FlushBatch();
        DeleteTexture(g_Splash.texture);
        MemFree(g_Splash.data);
        g_Splash = SplashState{};
        return;
    }
    if (g_Splash.data == nullptr)
        Load();
    int32_t width, height;
    Window_GetScreenSize(&width, &height);
    Graphics_Clear(0xFF000000u, 0, 7, 1.0f);
    GR_SetViewport(0, 0, width, height);
    GR_SetViewArea(0.0f, 0.0f, float(width), float(height), 0.0f);
    auto* v = static_cast<VertexTextured*>(
        Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, g_Splash.texture, LAYOUT_TEXTURED, 6));
    if (v == nullptr)
        return;
    const float w = float(width), h = float(height);
    constexpr uint32_t kWhite = 0xFFFFFFFFu;
    // Two triangles stretch the whole image over the window without keeping its aspect. Each
    // vertex gives the texture corner, the colour, then the window position.
    v[0] = {0.0f, 0.0f, kWhite, 0.0f, 0.0f, 1.0f};
    v[1] = {1.0f, 0.0f, kWhite, w, 0.0f, 1.0f};
    v[2] = {1.0f, 1.0f, kWhite, w, h, 1.0f};
    v[3] = {1.0f, 1.0f, kWhite, w, h, 1.0f};
    v[4] = {0.0f, 1.0f, kWhite, 0.0f, h, 1.0f};
    v[5] = {0.0f, 0.0f, kWhite, 0.0f, 0.0f, 1.0f};
}

void Splash_Reset()
{
    if (g_Splash.data != nullptr || g_Splash.texture != nullptr)
        Splash_Draw(-1);
}
