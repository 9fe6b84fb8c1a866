// What text uses of the debug overlay: the debug font (the default font of
// games older than version 2) made from the overlay's font image and glyph
// table, and the "Text" marker of the timing bars.
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Text.h"

#include "Files/Graphics/Graphics_BuiltinImage.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Platform/MemoryManager.h"

namespace
{

constexpr int32_t kFirstCode = 32;
constexpr int32_t kLastCode = 136;
constexpr int32_t kGlyphCount = kLastCode - kFirstCode + 1;
constexpr int32_t kImageWidth = 256;
constexpr int32_t kImageHeight = 128;

// The overlay's font texture as the texture table knows it; the overlay
// owns the texture itself.
int32_t g_DebugFontTexture = -1;

int32_t DebugFontTexture()
{
    GLTexture* texture = DebugOverlay_FontTexture();
    if (texture == nullptr)
        return -1;
    const TextureSlot* slot = GR_Texture_GetEntry(g_DebugFontTexture);
    if (slot == nullptr || slot->texture != texture)
        g_DebugFontTexture = GR_Texture_CreateFromNative(texture, kImageWidth, kImageHeight);
    return g_DebugFontTexture;
}

} // namespace

CFontTX* Text_MakeDebugFont()
{
    CFontTX* font = new CFontTX();
    font->name = MemCopyText("debug");
    font->size = 10.0f;
    font->first = kFirstCode;
    font->last = kLastCode;
    font->charset = 0;
    font->antialias = 3;
    font->texelInset = 0.5f;
    // One glyph per code from the overlay's table: its rectangle on the
    // image, advancing by its width.
    font->glyphs = Font_GlyphBlock(kGlyphCount);
    font->glyphCount = kGlyphCount;
    font->storage = CFontTX::Storage::OneBlock;
    for (int32_t i = 0; i < kGlyphCount; ++i)
    {
        const uint8_t* m = g_OverlayFontMetrics[i];
        *font->glyphs[i] = FontGlyph{uint16_t(kFirstCode + i), int16_t(m[0]), int16_t(m[1]), int16_t(m[2]),
                                     int16_t(m[3]), int16_t(m[2]), 0, 0};
        if (m[3] > font->maxHeight)
            font->maxHeight = m[3];
    }
    // The picture is the overlay's own texture: the font's entry covers it
    // and the font frees no texture of its own.
    const int32_t texture = DebugFontTexture();
    if (texture >= 0)
    {
        font->texturePageEntry = Font_WholeTextureEntry(texture, kImageWidth, kImageHeight);
        font->ownsEntry = true;
        font->textureWidth = kImageWidth;
        font->textureHeight = kImageHeight;
    }
    return font;
}

void Text_ForgetDebugFontTexture()
{
    if (g_DebugFontTexture >= 0)
        GR_Texture_Forget(g_DebugFontTexture);
    g_DebugFontTexture = -1;
}

void Text_BeginMarker()
{
    TimingBar_Begin(kMarkerText, "Text");
}

void Text_EndMarker()
{
    TimingBar_End();
}
