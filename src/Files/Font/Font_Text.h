// Text layout and drawing with the current font: the text state (current
// font, horizontal and vertical alignment), the built-in default fonts used
// when no font is set, splitting text into lines (line feeds, carriage
// returns, the legacy "#" of older games, word wrapping), string width and
// height, and the four drawing entry points behind draw_text and its
// siblings. Main thread only.
#pragma once

#include "Platform/Platform_Array.h"

#include <cstdint>

class CFontTX;
struct FontGlyph;
struct TexturePageEntry;

// The lines of a text: each points at zero-terminated code points inside the
// one buffer the list owns.
class TStringList
{
public:
    TStringList() = default;
    ~TStringList() { Clear(); }
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;

    int32_t Count() const { return m_lines.Count(); }
    const uint32_t* Line(int32_t i) const { return m_buffer + m_lines[i]; }
    void Clear();

    // Used by the splitter: the buffer for `codePoints` code points of lines
    // and their terminators, and a line appended (copied in, terminated).
    bool Reserve(int32_t codePoints);
    void Append(const uint32_t* text, int32_t length);

private:
    TArray<int32_t> m_lines; // start of each line in the buffer
    uint32_t* m_buffer = nullptr;
    int32_t m_used = 0;
    int32_t m_capacity = 0;
};

enum TextAlign : int32_t
{
    TEXT_ALIGN_LEFT = 0, // also top
    TEXT_ALIGN_CENTRE = 1,
    TEXT_ALIGN_RIGHT = 2, // also bottom
};

// draw_set_font: an index that names no font selects the default font (-1),
// creating it when needed.
void Text_SetFont(int32_t index);
int32_t Text_GetFont();
// 0, 1 or 2; anything else stores 0. Returns the stored value.
int32_t Text_SetHAlign(int32_t value);
int32_t Text_GetHAlign();
int32_t Text_SetVAlign(int32_t value);
int32_t Text_GetVAlign();

// The font that layout uses (the current font, else the default font),
// recorded as the selected font.
CFontTX* Text_SelectCurrentFont();
CFontTX* Text_SelectedFont();
// Builds the default font once: the built-in font in version-2 games, the
// debug overlay's font otherwise.
void Text_CreateDefaultFont();
CFontTX* Text_DefaultFont();
// A new default font for the game loaded: the built-in font in version-2
// games, else the debug font (Font_Default.cpp).
CFontTX* Text_MakeDefaultFont();
CFontTX* Text_MakeBuiltinFont();
// What text uses of the debug overlay (Font_Overlay.cpp): the debug font cut
// from the overlay's font image, and the "Text" marker of the timing bars.
CFontTX* Text_MakeDebugFont();
// The texture table forgets the overlay's font texture (the overlay keeps
// the texture).
void Text_ForgetDebugFontTexture();
void Text_BeginMarker();
void Text_EndMarker();
// For the default fonts: a texture-page entry over a whole texture, owned by
// the font and registered while it lives; glyph records for `count` glyphs
// in one block.
TexturePageEntry* Font_WholeTextureEntry(int32_t texture, int32_t width, int32_t height);
FontGlyph** Font_GlyphBlock(int32_t count);

// 0, 9-13, 32, 133, 5760, 6158, 8192-8198, 8200-8205, 8232, 8233, 8287,
// 12288.
bool Text_IsWhiteSpace(uint32_t codePoint);

// Splits UTF-8 text (edited in place: callers pass a copy) into lines with
// the selected font's shifts: a width below 0 means no wrapping. A null text
// leaves the list as it is.
void Text_SplitLines(char* text, int32_t width, TStringList& lines);

// The widest line's width; 0 for no lines. The separation is not used.
int32_t Text_StringWidth(const char* text, int32_t separation, int32_t width);
// Line height + separation x (lines - 1) (a negative separation is the line
// height); 0 for no lines.
int32_t Text_StringHeight(const char* text, int32_t separation, int32_t width);

// draw_text (separation -1, width -1) and draw_text_ext: in the draw colour
// and alpha.
void Text_Draw(const char* text, int32_t separation, int32_t width, float x, float y);
void Text_DrawTransformed(const char* text, int32_t separation, int32_t width, float x, float y, float xScale,
                          float yScale, float angle);
// Corner colours top-left, top-right, bottom-right, bottom-left (0xBBGGRR).
void Text_DrawColour(const char* text, int32_t separation, int32_t width, uint32_t c1, uint32_t c2, uint32_t c3,
                     uint32_t c4, float x, float y, float alpha);
void Text_DrawTransformedColour(const char* text, int32_t separation, int32_t width, uint32_t c1, uint32_t c2,
                                uint32_t c3, uint32_t c4, float x, float y, float xScale, float yScale, float angle,
                                float alpha);

// Game end: current font -1, alignments 0, draw colour back to the options
// chunk's default draw colour and alpha to 1.
void Text_Reset();
// Runner shutdown: the default font deleted, then Text_Reset.
void Text_Shutdown();
