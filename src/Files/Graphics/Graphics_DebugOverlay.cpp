/*
 * Collects section timings for each frame and draws the debug overlay with them. Timed code
 * brackets its sections with TimingBar_Begin and TimingBar_End, and the first section begun starts
 * the frame. DebugOverlay_Draw closes the frame, works out the frame rate, handles clicks and
 * draws the parts whose bits are set in g_DebugOverlayFlags. Drawing happens between
 * DebugOverlay_BeginDraw and DebugOverlay_EndDraw, which switch to pixel coordinates and back.
 * What they save sits in a single slot of g_Overlay, so these pairs must not nest.
 */
#include "Files/Graphics/Graphics_DebugOverlay.h"

#include "Files/Graphics/Graphics_BuiltinImage.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Platform/Clock/Clock.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

TimingBars g_TimingBars;
// Hooks for the audio displays; DebugOverlay_Draw tests each for null and calls it with the
// overlay's matrices and states in force.
OverlayAudioViews g_OverlayAudioViews;

namespace
{

// Microseconds shown across the client width. This is four sixtieths of a second, so each quarter
// between the tick lines is 1/60 s.
constexpr float kFullScale = 66666.664f;
constexpr int32_t kFormatCapacity = 2048;
constexpr int32_t kFirstCode = 32;
constexpr int32_t kLastCode = 136;
constexpr float kTextDepth = 0.7f;
constexpr int32_t kBannerFlag = 1;
constexpr int32_t kBarsFlag = 2;
constexpr int32_t kPanelFlag = 8;
constexpr int32_t kAudioFlag = 0x10;
constexpr int32_t kOggFlag = 0x20;

struct OverlayState
{
    GLTexture* font = nullptr;
    // Stands until DebugOverlay_Init takes the height from the font.
    float lineHeight = 15.0f;
    // What overlay drawing changed and puts back.
    uint32_t savedZEnable = 0, savedCull = 0, savedLighting = 0, savedFog = 0;
    Matrix4x4 savedView, savedProjection;
    // The hidden tap sequence: how far it has come.
    int32_t tapStep = 0;
};
OverlayState g_Overlay;

// The hidden tap sequences on a 10 x 10 grid over the client area: cell
// column, row and tolerance of each step. The corners clockwise from the
// top-left open the banner; with the banner open the diagonals open the
// toggle panel.
struct Tap
{
    // A tolerance of 1 widens a corner to two by two cells: {9, 0, 1} accepts columns 8 and 9 in
    // rows 0 and 1.
    int32_t column, row, tolerance;
};
constexpr Tap kBannerTaps[] = {{0, 0, 1}, {9, 0, 1}, {9, 9, 1}, {0, 9, 1}, {0, 0, 1}, {9, 9, 1}, {0, 0, 1}};
constexpr Tap kPanelTaps[] = {{0, 0, 1}, {9, 9, 1}, {9, 0, 1}, {0, 9, 1},
                              {0, 0, 1}, {9, 9, 1}, {9, 0, 1}, {0, 9, 1}};

// The four bytes of a glyph serve as left, top, width and height in the font picture. Codes
// outside 32 to 136 give null, so callers with arbitrary text must test the result.
const uint8_t* Glyph(int32_t code)
{
    return code >= kFirstCode && code <= kLastCode ? g_OverlayFontMetrics[code - kFirstCode] : nullptr;
}

// Writes two triangles sharing the diagonal from the first corner to the third and returns the
// place for the next quad. The caller must have reserved six vertices.
VertexTextured* Quad(VertexTextured* v, float x0, float y0, float x1, float y1, float z, uint32_t colour,
                     float u0 = 0.0f, float v0 = 0.0f, float u1 = 0.0f, float v1 = 0.0f)
{
    v[0] = {u0, v0, colour, x0, y0, z};
    v[1] = {u1, v0, colour, x1, y0, z};
    v[2] = {u1, v1, colour, x1, y1, z};
    v[3] = v[2];
    v[4] = {u0, v1, colour, x0, y1, z};
    v[5] = v[0];
    return v + 6;
}

void DrawTimingBars()
{
    if (g_bPausedByDebugger)
        return;
    const float width = float(Window_GetClientWidth());
    TimingBars& t = g_TimingBars;
    if (t.used > 0)
    {
        auto* v = static_cast<VertexTextured*>(
            Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, nullptr, LAYOUT_TEXTURED, 6 * t.used));
        // Markers lie in the order they were begun and the depth test is off, so a nested section
        // paints over the one around it.
        for (int32_t i = 0; v != nullptr && i < t.used; ++i)
        {
            const TimingMarker& m = t.markers[i];
            // The difference is taken before the conversion to float, which could not hold a large
            // clock value exactly. At a width of 1280 a section from 0 to 16667 microseconds
            // reaches from 0 to about 320.
            const float x0 = float(m.start - t.frameStart) / kFullScale * width;
            const float x1 = float(m.end - t.frameStart) / kFullScale * width;
            v = Quad(v, x0, 10.0f, x1, 20.0f, 0.5f, m.colour);
        }
    }
    // Whole pixels per quarter: a width of 1282 gives 320, so the last tick stands at 1280.
    const int32_t quarter = int32_t(width) / 4;
    if (auto* v = static_cast<VertexTextured*>(
            Graphics_AllocVertices(PRIMITIVE_LINE_LIST, nullptr, LAYOUT_TEXTURED, 10)))
    {
        for (int32_t i = 0; i < 5; ++i)
        {
            const float x = float(i * quarter);
            v[2 * i] = {0.0f, 0.0f, 0xFFFFFFFFu, x, 8.0f, 0.4f};
            v[2 * i + 1] = {0.0f, 0.0f, 0xFFFFFFFFu, x, 20.0f, 0.4f};
        }
    }
}

void DrawBanner()
{
    const float width = float(Window_GetClientWidth());
    if (auto* v = static_cast<VertexTextured*>(
            Graphics_AllocVertices(PRIMITIVE_TRIANGLE_STRIP, nullptr, LAYOUT_TEXTURED, 4)))
    {
        // Black at about three quarters opacity. With the depth test off, the backdrop has to go
        // in before the text.
        v[0] = {0.0f, 0.0f, 0xc0000000u, 0.0f, 100.0f, 0.0f};
        v[1] = {0.0f, 0.0f, 0xc0000000u, 0.0f, 0.0f, 0.0f};
        v[2] = {0.0f, 0.0f, 0xc0000000u, width, 100.0f, 0.0f};
        v[3] = {0.0f, 0.0f, 0xc0000000u, width, 0.0f, 0.0f};
    }
    DebugOverlay_PrintCentred(0xffffffffu, 40.0f, width, "Vesk Games Runner v%d.%d(%d)[%s]%c", 1, 0, 999,
                              "r32908", g_bObjectSpriteMarker ? '*' : ' ');
    if (g_pHeaderGameName != nullptr)
        DebugOverlay_PrintCentred(0xffffffffu, 54.0f, width, "Game : %s v%d.%d", g_pHeaderGameName,
                                  g_GameVersionMajor, g_GameVersionMinor);
    // HandleClicks tests fixed rectangles that match this label and the two below, so text
    // positions and rectangles must change together.
    DebugOverlay_Print(0xffffffffu, width - 80.0f, 80.0f, "CLOSE");
    if ((g_DebugOverlayFlags & kPanelFlag) != 0)
    {
        DebugOverlay_Print(0xffffffffu, 10.0f, 10.0f, "FPS : %s",
                           (g_DebugOverlayFlags & kBarsFlag) ? "ON" : "OFF");
        DebugOverlay_Print(0xffffffffu, 10.0f, 30.0f, "AUDIO : %s",
                           (g_DebugOverlayFlags & kAudioFlag) ? "ON" : "OFF");
    }
}

bool TapMatches(const Tap& tap, int32_t column, int32_t row)
{
    return std::abs(column - tap.column) <= tap.tolerance && std::abs(row - tap.row) <= tap.tolerance;
}

// A tap on the 10 x 10 grid: the next step of the sequence that the overlay
// state listens for, or a restart.
void AdvanceTapSequence(int32_t column, int32_t row)
{
    const bool bannerShown = (g_DebugOverlayFlags & kBannerFlag) != 0;
    const Tap* taps = bannerShown ? kPanelTaps : kBannerTaps;
    const int32_t count = bannerShown ? int32_t(std::size(kPanelTaps)) : int32_t(std::size(kBannerTaps));
    // The counter is shared by both lists and closing the banner does not reset it: 7 steps into
    // the panel list would index past the 7 banner steps without the first test. A wrong tap may
    // itself be a first step, so it restarts at 1 if it hits the first cell.
    if (g_Overlay.tapStep >= count || !TapMatches(taps[g_Overlay.tapStep], column, row))
        g_Overlay.tapStep = TapMatches(taps[0], column, row) ? 1 : 0;
    else
        ++g_Overlay.tapStep;
    if (g_Overlay.tapStep == count)
    {
        g_DebugOverlayFlags |= bannerShown ? kPanelFlag : kBannerFlag;
        g_Overlay.tapStep = 0;
    }
}

// Tries the close label, then the toggles, then the tap sequence. A click that hits a label
// returns at once and so never counts as a tap.
void HandleClicks()
{
    if (g_WindowInput.mouseReleased == nullptr || !g_WindowInput.mouseReleased(1, 0))
        return;
    int32_t screenWidth, screenHeight;
    Window_GetScreenSize(&screenWidth, &screenHeight);
    int32_t areaWidth = screenWidth, areaHeight = screenHeight;
    if (Run_Room != nullptr)
    {
        const RoomView& view0 = Run_Room->m_views[0];
        const bool port = Run_Room->m_bViewsEnabled && view0.visible;
        areaWidth = port ? view0.portWidth : Run_Room->m_width;
        areaHeight = port ? view0.portHeight : Run_Room->m_height;
    }
    int32_t pointerX = 0, pointerY = 0;
    if (g_WindowInput.devicePosition != nullptr)
        g_WindowInput.devicePosition(0, &pointerX, &pointerY);
    // Scales the pointer from the screen to the first view's port or the room, in 64 bits so the
    // product cannot overflow. With a screen 1920 wide and a room 960 wide, 1000 becomes 500.
    const int64_t px = int64_t(areaWidth) * pointerX / screenWidth;
    const int64_t py = int64_t(areaHeight) * pointerY / screenHeight;
    const int64_t width = Window_GetClientWidth();
    if ((g_DebugOverlayFlags & kBannerFlag) != 0 && width - 80 < px && px < width - 16 && py >= 81 &&
        py <= 95)
    {
        // The bits for bars and audio stay as they are, so those displays go on without the
        // banner.
        g_DebugOverlayFlags &= ~(kBannerFlag | kPanelFlag);
        return;
    }
    if ((g_DebugOverlayFlags & kPanelFlag) != 0 && px >= 11 && px <= 73)
    {
        if (py >= 11 && py <= 25)
        {
            g_DebugOverlayFlags ^= kBarsFlag;
            return;
        }
        if (py >= 31 && py <= 45)
        {
            g_DebugOverlayFlags ^= kAudioFlag;
            return;
        }
    }
    const int32_t clientWidth = Window_GetClientWidth(), clientHeight = Window_GetClientHeight();
    // The grid computation below divides by both sizes.
    if (clientWidth <= 0 || clientHeight <= 0)
        return;
    const int64_t column = px * 10 / clientWidth, row = py * 10 / clientHeight;
    if (column < 0 || column > 9 || row < 0 || row > 9)
        return;
    AdvanceTapSequence(int32_t(column), int32_t(row));
}

// The text of a format into a bounded buffer: text beyond its 2047
// characters is cut, never written past the buffer.
int32_t FormatInto(char (&text)[kFormatCapacity], const char* format, va_list args)
{
    const int written = vsnprintf(text, sizeof text, format, args);
    if (written < 0)
    {
        text[0] = '\0';
        return 0;
    }
    // vsnprintf reports the length of the uncut text, so 3000 has to become 2047, the characters
    // really in the buffer.
    return written < kFormatCapacity ? written : kFormatCapacity - 1;
}

} // namespace

// --- Timing bars ---

void TimingBars_BeginFrame()
{
    TimingBars& t = g_TimingBars;
    t.depth = 0;
    t.frameBegun = true;
    t.frameStart = Timing_Time();
    t.used = 0;
    g_TextureBindCount = 0;
    Graphics_ResetBatchCount();
    // Needs used at 0, because DebugOverlay_Draw reads the frame time from marker 0, and
    // frameBegun already set, or TimingBar_Begin would call back here without end.
    TimingBar_Begin(kMarkerTotal, "Total");
}

void TimingBar_Begin(uint32_t colour, const char* name)
{
    TimingBars& t = g_TimingBars;
    if (!t.frameBegun)
        TimingBars_BeginFrame();
    if (t.used >= kTimingMarkerCapacity)
        return;
    TimingMarker& m = t.markers[t.used];
    // Start and end are equal until the section is closed, so one left open has zero width.
    m.start = m.end = Timing_Time();
    m.colour = colour;
    m.name = name;
    // open is a stack of marker indices; TimingBar_End pops it and so closes the section begun
    // last.
    t.open[t.depth++] = t.used++;
}

void TimingBar_End()
{
    TimingBars& t = g_TimingBars;
    if (t.depth <= 0)
        return;
    t.markers[t.open[--t.depth]].end = Timing_Time();
}

// --- Overlay ---

void DebugOverlay_Init()
{
    g_TimingBars.depth = 0;
    g_TimingBars.frameBegun = false;
    // A repeated call keeps the font that is already loaded.
    if (g_Overlay.font == nullptr)
        g_Overlay.font = BuiltinImage_Load(kBuiltinImageOverlayFont);
    g_Overlay.lineHeight = float(Glyph('@')[3]) + 2.0f;
}

float DebugOverlay_LineHeight()
{
    return g_Overlay.lineHeight;
}

GLTexture* DebugOverlay_FontTexture()
{
    return g_Overlay.font;
}

void DebugOverlay_Draw()
{
    TimingBars& t = g_TimingBars;
    if (!t.frameBegun)
        TimingBars_BeginFrame();
    // Closes the innermost open section, which must be Total by now. With another one still open,
    // marker 0 would keep an end equal to its start and the rate would come out as 0.
    TimingBar_End();
    t.depth = 0;
    const int64_t frameTime = t.markers[0].end - t.markers[0].start;
    // Kept for the text below, which shows the rate of the frame before. A frame of 20000
    // microseconds gives 50.
    const float previousFps = t.fps;
    t.fps = frameTime > 0 ? 1000000.0f / float(frameTime) : 0.0f;
    ++t.frameCount;
    // Done before any drawing, so a flag changed by a click already shows in this frame.
    HandleClicks();
    DebugOverlay_BeginDraw();
    if ((g_DebugOverlayFlags & kBarsFlag) != 0)
    {
        DrawTimingBars();
        DebugOverlay_PrintOutlined(0xff000000u, 0xffffffffu, 0.0f, 0.0f, "%dfps\t\t(%d)(%d)",
                                   int32_t(previousFps), g_TextureBindCount, Graphics_BatchCount());
    }
    if ((g_DebugOverlayFlags & kBannerFlag) != 0)
        DrawBanner();
    if ((g_DebugOverlayFlags & kAudioFlag) != 0 && g_OverlayAudioViews.draw != nullptr)
        g_OverlayAudioViews.draw();
    if ((g_DebugOverlayFlags & kOggFlag) != 0 && g_OverlayAudioViews.drawOgg != nullptr)
        g_OverlayAudioViews.drawOgg();
    DebugOverlay_EndDraw();
    // Makes the next TimingBar_Begin start a new frame.
    t.frameBegun = false;
}

void DebugOverlay_BeginDraw()
{
    CRenderStateManager& states = g_RenderStateManager;
    states.Push();
    g_Overlay.savedZEnable = states.GetRenderState(RS_ZTESTENABLE);
    g_Overlay.savedCull = states.GetRenderState(RS_CULLMODE);
    g_Overlay.savedLighting = states.GetRenderState(RS_LIGHTING);
    g_Overlay.savedFog = states.GetRenderState(RS_FOGENABLE);
    Graphics_GetMatrix(MATRIX_VIEW, g_Overlay.savedView);
    Graphics_GetMatrix(MATRIX_PROJECTION, g_Overlay.savedProjection);
    int32_t w, h;
    Window_GetScreenSize(&w, &h);
    Matrix4x4 world, view, projection;
    world.SetIdentity();
    view.SetIdentity();
    // Moves the origin from the centre to the top left corner, and the negative height in the
    // projection makes y grow downwards, so vertices are given in pixels. The 16000 puts the small
    // overlay depths well between the planes at 1 and 32000.
    view.m[12] = -float(w / 2) - 1.0f / float(w);
    view.m[13] = -float(h / 2) + 1.0f / float(h);
    view.m[14] = 16000.0f;
    projection.SetOrthographic(float(w), -float(h), 1.0f, 32000.0f);
    Graphics_SetMatrices(&world, &view, &projection);
    GraphicsState& g = g_GraphicsState;
    // Kept in step with the projection set above; the near and far values repeat its arguments.
    g.projection2D = true;
    g.projectionNear = 1.0f;
    g.projectionFar = 32000.0f;
    states.SetRenderState(RS_CULLMODE, 0);
    states.SetRenderState(RS_ZTESTENABLE, 0);
    states.SetRenderState(RS_LIGHTING, 0);
    states.SetRenderState(RS_FOGENABLE, 0);
    states.SetRenderState(RS_ALPHABLENDENABLE, 1);
    SetTexture(g_BatchTextureStage, g_Overlay.font);
}

void DebugOverlay_EndDraw()
{
    CRenderStateManager& states = g_RenderStateManager;
    // Must come first: the batched overlay vertices still need the overlay's texture, states and
    // matrices.
    Graphics_FlushBatch();
    SetTexture(g_BatchTextureStage, nullptr);
    states.SetRenderState(RS_CULLMODE, g_Overlay.savedCull);
    states.SetRenderState(RS_ZTESTENABLE, g_Overlay.savedZEnable);
    states.SetRenderState(RS_LIGHTING, g_Overlay.savedLighting);
    states.SetRenderState(RS_FOGENABLE, g_Overlay.savedFog);
    states.SetRenderState(RS_ALPHABLENDENABLE, 1);
    Graphics_SetMatrix(MATRIX_VIEW, g_Overlay.savedView);
    Graphics_SetMatrix(MATRIX_PROJECTION, g_Overlay.savedProjection);
    states.Pop();
}

// Unscaled width in pixels. A tab counts as nothing here, whereas DebugFont_DrawText moves to a
// tab stop, so the two differ for text with tabs.
int32_t DebugFont_TextWidth(const char* text, int32_t maxCharacters)
{
    int32_t width = 0;
    for (int32_t i = 0; text != nullptr && text[i] != '\0' && i < maxCharacters; ++i)
    {
        // Through uint8_t, since char may be signed and codes from 128 up would turn negative.
        const uint8_t code = uint8_t(text[i]);
        if (const uint8_t* glyph = Glyph(code > kLastCode ? ' ' : code))
            width += glyph[2];
    }
    return width;
}

int32_t DebugFont_DrawText(uint32_t colour, const char* text, int32_t maxCharacters, float x, float y,
                           float xScale, float yScale)
{
    if (text == nullptr || maxCharacters <= 0)
        return 0;
    const int32_t length = int32_t(strnlen(text, size_t(maxCharacters)));
    if (length == 0)
        return 0;
    // Reserves the worst case of one quad per character; what spaces, tabs and control codes leave
    // over is handed back after the loop.
    VertexTextured* const reserved = static_cast<VertexTextured*>(
        Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, g_Overlay.font, LAYOUT_TEXTURED, 6 * length));
    VertexTextured* v = reserved;
    float penX = std::trunc(x);
    const float penY = std::trunc(y);
    int32_t written = 0;
    for (int32_t i = 0; i < length; ++i)
    {
        const uint8_t code = uint8_t(text[i]);
        if (code == '\t')
        {
            // Tab stops lie at multiples of 64 from the left edge, not from x: 70 moves to 128,
            // while a pen exactly at 64 stays there.
            penX = std::ceil(penX / 64.0f) * 64.0f;
            continue;
        }
        // Codes above the font advance as a space does.
        const uint8_t* glyph = Glyph(code > kLastCode ? ' ' : code);
        if (glyph == nullptr)
            continue;
        const float width = float(glyph[2]) * xScale;
        if (code != ' ' && code <= kLastCode && v != nullptr)
        {
            const float u0 = float(glyph[0]) / 256.0f, v0 = float(glyph[1]) / 128.0f;
            const float u1 = float(glyph[0] + glyph[2]) / 256.0f, v1 = float(glyph[1] + glyph[3]) / 128.0f;
            v = Quad(v, penX, penY, penX + width, penY + float(glyph[3]) * yScale, kTextDepth, colour, u0, v0,
                     u1, v1);
            ++written;
        }
        // Advances even if no vertices were to be had, so the returned width does not depend on
        // the allocation.
        penX += width;
    }
    // The quads written fill the front of the block, so only its tail is returned: "a b" uses two
    // of three quads and gives back 6 vertices.
    if (reserved != nullptr && written < length)
        Graphics_UnallocVertices(6 * (length - written));
    return int32_t(std::trunc(penX - x));
}

int32_t DebugOverlay_Print(uint32_t colour, float x, float y, const char* format, ...)
{
    char text[kFormatCapacity];
    va_list args;
    va_start(args, format);
    const int32_t length = FormatInto(text, format, args);
    va_end(args);
    return DebugFont_DrawText(colour, text, length, x, y, 1.0f, 1.0f);
}

int32_t DebugOverlay_PrintOutlined(uint32_t outline, uint32_t colour, float x, float y, const char* format,
                                   ...)
{
    char text[kFormatCapacity];
    va_list args;
    va_start(args, format);
    const int32_t length = FormatInto(text, format, args);
    va_end(args);
    // Four copies shifted diagonally by one pixel form the outline. They go first so that the text
    // covers them, and the 2 added to the result allows for a pixel on either side.
    DebugFont_DrawText(outline, text, length, x - 1.0f, y - 1.0f, 1.0f, 1.0f);
    DebugFont_DrawText(outline, text, length, x + 1.0f, y - 1.0f, 1.0f, 1.0f);
    DebugFont_DrawText(outline, text, length, x - 1.0f, y + 1.0f, 1.0f, 1.0f);
    DebugFont_DrawText(outline, text, length, x + 1.0f, y + 1.0f, 1.0f, 1.0f);
    return DebugFont_DrawText(colour, text, length, x, y, 1.0f, 1.0f) + 2;
}

int32_t DebugOverlay_PrintCentred(uint32_t colour, float y, float spanWidth, const char* format, ...)
{
    char text[kFormatCapacity];
    va_list args;
    va_start(args, format);
    const int32_t length = FormatInto(text, format, args);
    va_end(args);
    // A span of 1280 and a text 81 wide give x = 600. A text wider than the span by more than a
    // pixel starts left of 0.
    const float x = (spanWidth + 1.0f - float(DebugFont_TextWidth(text, length))) * 0.5f;
    return DebugFont_DrawText(colour, text, length, x, y, 1.0f, 1.0f);
}

// Plain colour without a texture, in pixels between BeginDraw and EndDraw; draws nothing when no
// vertices are to be had.
void DebugOverlay_FillRect(uint32_t colour, float x, float y, float width, float height)
{
    if (auto* v = static_cast<VertexTextured*>(
            Graphics_AllocVertices(PRIMITIVE_TRIANGLE_STRIP, nullptr, LAYOUT_TEXTURED, 4)))
    {
        v[0] = {0.0f, 0.0f, colour, x, y + height, 0.0f};
        v[1] = {0.0f, 0.0f, colour, x, y, 0.0f};
        v[2] = {0.0f, 0.0f, colour, x + width, y + height, 0.0f};
        v[3] = {0.0f, 0.0f, colour, x + width, y, 0.0f};
    }
}

// --- Image reduction ---

void Image_HalveRGBA(int32_t destinationWidth, int32_t destinationHeight, uint32_t* destination,
                     int32_t sourceWidth, int32_t sourceHeight, const uint32_t* source)
{
    if (destinationWidth < 1 || destinationHeight < 1)
        return;
    // Steps in source pixels with 16 fraction bits: 8 to 4 columns gives 131072, so x runs 0, 2,
    // 4, 6.
    const int64_t stepX = int64_t(sourceWidth) * 65536 / destinationWidth;
    const int64_t stepY = int64_t(int16_t(sourceHeight)) * 65536 / destinationHeight;
    int64_t fy = 0;
    for (int32_t j = 0; j < destinationHeight; ++j, fy += stepY)
    {
        const uint32_t* row = source + size_t(fy >> 16) * size_t(sourceWidth);
        int64_t fx = 0;
        for (int32_t i = 0; i < destinationWidth; ++i, fx += stepX)
        {
            const int64_t x = fx >> 16;
            // Reads one pixel to the right and one row down, so the source must be at least twice
            // the destination each way. At exactly half size the last block ends on the source's
            // edge; stronger reductions skip the pixels between blocks.
            const uint32_t a = row[x], b = row[x + 1], c = row[x + sourceWidth], d = row[x + sourceWidth + 1];
            uint32_t pixel = 0;
            for (int shift = 0; shift < 32; shift += 8)
            {
                // Summed byte by byte so no channel carries into the next; the average is cut
                // down, so 255, 255, 0, 0 gives 127.
                const uint32_t sum = ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) + ((c >> shift) & 0xFF) +
                                     ((d >> shift) & 0xFF);
                pixel |= (sum / 4) << shift;
            }
            destination[size_t(j) * size_t(destinationWidth) + size_t(i)] = pixel;
        }
    }
}

void DebugOverlay_Reset()
{
    // Also drops the font pointer and the audio hooks: DebugOverlay_Init has to run again before
    // text is drawn, and the hooks must be set anew. g_DebugOverlayFlags is left alone.
    g_TimingBars = TimingBars{};
    g_Overlay = OverlayState{};
    g_OverlayAudioViews = OverlayAudioViews{};
}
