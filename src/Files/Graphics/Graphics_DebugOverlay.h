// The debug overlay drawn over the picture at the end of every frame: the
// timing bars (how the frame's time was spent, from markers that the frame
// loop, the game step and some drawing open and close around their work),
// a frames-per-second line with the frame's texture binds and batches, an
// optional banner with a toggle panel, and the audio debug views. It draws
// its text with its own bitmap font (built-in image 15). The overlay flags
// are the host's (g_DebugOverlayFlags): 1 banner, 2 timing bars and fps line,
// 8 toggle panel, 0x10 audio view, 0x20 compressed-audio view.
//
// Also here: the image reduction that averages 2 x 2 pixel blocks. Main
// thread only.
#pragma once

#include <cstdint>

struct GLTexture;

constexpr int32_t kTimingMarkerCapacity = 1024;

struct TimingMarker
{
    int64_t start; // microseconds (Timing_Time)
    int64_t end;
    uint32_t colour;  // vertex colour 0xAABBGGRR
    const char* name; // not owned
};

// The markers of the frame so far and the frame's statistics.
struct TimingBars
{
    TimingMarker markers[kTimingMarkerCapacity];
    int32_t used;
    // The open markers, innermost last.
    int32_t open[kTimingMarkerCapacity];
    int32_t depth;
    bool frameBegun;
    int64_t frameStart;
    // The last measured frames per second and the frames counted.
    float fps;
    int32_t frameCount;
};
extern TimingBars g_TimingBars;

// Starts a frame with the root marker "Total" (the back end's frame begin).
void TimingBars_BeginFrame();
// Opens a marker (a frame is begun first when none has); ignored when 1024
// markers are used.
void TimingBar_Begin(uint32_t colour, const char* name);
// Closes the innermost open marker; nothing when none is open.
void TimingBar_End();

// The marker colours of the frame loop and the game step.
constexpr uint32_t kMarkerTotal = 0xff000080u;
constexpr uint32_t kMarkerTimingWait = 0xff804040u;
constexpr uint32_t kMarkerGarbageCollector = 0xffff0000u;
constexpr uint32_t kMarkerInput = 0xff00ff00u;
constexpr uint32_t kMarkerUpdate = 0xff0000ffu;
constexpr uint32_t kMarkerDraw = 0xff00ffffu;
constexpr uint32_t kMarkerScroll = 0xff008080u;
constexpr uint32_t kMarkerClear = 0xff808080u;
constexpr uint32_t kMarkerText = 0x00ffff00u;

// Graphics start: the font texture (once) and the line height.
void DebugOverlay_Init();
// Once per frame before the last batch flush: closes the frame's timing,
// handles clicks on the overlay and draws what the flags ask for.
void DebugOverlay_Draw();
// The drawing state of overlay drawing (window pixels, top-left origin, the
// font texture bound) and its restoration; also the virtual keys'.
void DebugOverlay_BeginDraw();
void DebugOverlay_EndDraw();
// Formatted text (at most 2047 characters), drawn once; returns its width.
int32_t DebugOverlay_Print(uint32_t colour, float x, float y, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Drawn four times one pixel off diagonally in the outline colour, then in
// the text colour; returns the width plus 2.
int32_t DebugOverlay_PrintOutlined(uint32_t outline, uint32_t colour, float x, float y, const char* format,
                                   ...) __attribute__((format(printf, 5, 6)));
// Centred over the span width.
int32_t DebugOverlay_PrintCentred(uint32_t colour, float y, float spanWidth, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void DebugOverlay_FillRect(uint32_t colour, float x, float y, float width, float height);
// At most maxCharacters of the text from (x, y); returns the width drawn.
int32_t DebugFont_DrawText(uint32_t colour, const char* text, int32_t maxCharacters, float x, float y,
                           float xScale, float yScale);
int32_t DebugFont_TextWidth(const char* text, int32_t maxCharacters);
// The height of the at sign plus 2.
float DebugOverlay_LineHeight();
// The overlay font's texture (256 x 128, the overlay's own); null until
// graphics start loads it.
GLTexture* DebugOverlay_FontTexture();

// What the audio layer puts in: its debug views (flags 0x10 and 0x20).
struct OverlayAudioViews
{
    void (*draw)() = nullptr;
    void (*drawOgg)() = nullptr;
};
extern OverlayAudioViews g_OverlayAudioViews;

// Writes a reduced copy of a 32-bit image (each destination pixel the
// average of a 2 x 2 block); destination and source may be one buffer.
void Image_HalveRGBA(int32_t destinationWidth, int32_t destinationHeight, uint32_t* destination,
                     int32_t sourceWidth, int32_t sourceHeight, const uint32_t* source);

// The overlay's state back to the start, its texture forgotten (the next
// game, tests).
void DebugOverlay_Reset();
