// The audio debug views drawn by the graphics layer's debug overlay: the AL
// view (overlay flag 0x10) and the compressed-audio view (0x20), on a canvas
// of the overlay's own text and box drawing.
#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Audio_State.h"

#include <climits>

namespace
{

// The views' colours are 0xAARRGGBB; the overlay's vertex colours
// 0xAABBGGRR.
uint32_t VertexColour(uint32_t argb)
{
    return (argb & 0xFF00FF00u) | (argb & 0xFFu) << 16 | (argb >> 16 & 0xFFu);
}

AudioDebugCanvas Canvas()
{
    AudioDebugCanvas canvas;
    canvas.lineHeight = DebugOverlay_LineHeight();
    canvas.textWidth = [](const char* text) { return float(DebugFont_TextWidth(text, INT_MAX)); };
    canvas.printOutlined = [](float x, float y, const char* text, uint32_t colour, uint32_t outline)
    { DebugOverlay_PrintOutlined(VertexColour(outline), VertexColour(colour), x, y, "%s", text); };
    canvas.fillRect = [](float x, float y, float w, float h, uint32_t colour)
    { DebugOverlay_FillRect(VertexColour(colour), x, y, w, h); };
    return canvas;
}

// Voice n owns source n + 1: its current buffer shows while it is bound.
bool VoiceActive(int32_t voice)
{
    return voice >= 0 && voice < g_Audio.voices.Count() && g_Audio.voices[voice]->active;
}

} // namespace

void Audio_InstallOverlayViews()
{
    g_OverlayAudioViews.draw = [] { Audio_DrawDebug(Canvas(), VoiceActive); };
    g_OverlayAudioViews.drawOgg = [] { g_OggAudio.DrawSyncDebug(Canvas()); };
}
