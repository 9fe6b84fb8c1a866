/*
 * Splits UTF-8 text into lines, measures them and draws them with the current font. A measuring or
 * drawing call first selects the font, then splits a private copy of the text into a TStringList,
 * then walks its lines. Font, alignments and default font are shared through g_Text: setters store
 * them, and drawing reads them later. Text_SplitLines is the core, so measured and drawn text
 * break at the same places when given the same width. Text_Shutdown must run to release the
 * default font, which Text_Reset keeps.
 */
#include "Files/Font/Font_Text.h"

#include "Files/Code/Code_Error.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Option/Option_Main.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_UTF8.h"
#include "Files/Support/Support_Util.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>

namespace
{

// The current font is kept as an index and looked up again at each selection, so a font deleted
// meanwhile is noticed. The default font is owned here; selectedFont is just a note of the last
// selection.
struct TextState
{
    int32_t currentFont = -1;
    int32_t hAlign = TEXT_ALIGN_LEFT;
    int32_t vAlign = TEXT_ALIGN_LEFT;
    CFontTX* defaultFont = nullptr;
    CFontTX* selectedFont = nullptr;
};
TextState g_Text;

// No wrapping.
constexpr int32_t kNoWrap = 10000000;

// Both codes count as a break; PairsWith then keeps a CR and LF side by side from making two
// lines.
bool IsLineBreak(uint32_t c)
{
    return c == 13 || c == 10;
}

// A CR directly after an LF-ended line, or an LF after a CR-ended one,
// belongs to the break before it.
bool PairsWith(uint32_t lineEnd, uint32_t c)
{
    return (lineEnd == 13 && c == 10) || (lineEnd == 10 && c == 13);
}

// The text split with the selected font, from a copy of the text.
void SplitCopy(const char* text, int32_t width, TStringList& lines)
{
    // A null text leaves the list empty, so it measures as 0 and draws nothing.
    if (text == nullptr)
        return;
    // Text_SplitLines rewrites its argument while converting newlines, so the caller's string must
    // not be passed directly.
    char* copy = MemCopyText(text);
    Text_SplitLines(copy, width, lines);
    MemFree(copy);
}

// Keeps the low 24 bits, 0xBBGGRR, and drops whatever the top byte holds; alpha is passed to the
// font separately.
uint32_t DrawColour()
{
    return Draw_GetColour() & 0xFFFFFFu;
}

// The x offset of a line for the horizontal alignment; left-aligned lines
// are not measured.
int32_t AlignOffset(CFontTX& font, const uint32_t* line)
{
    switch (g_Text.hAlign)
    {
    case TEXT_ALIGN_CENTRE:
        return -(font.StringWidth(line) / 2);
    case TEXT_ALIGN_RIGHT:
        return -font.StringWidth(line);
    default:
        return 0;
    }
}

// Works in floats because the scale can give fractions: 7 wide at scale 1 moves by 3.5, where
// AlignOffset gives 3. The result is a distance along the text's direction, which the caller still
// has to rotate.
float AlignOffsetScaled(CFontTX& font, const uint32_t* line, float xScale)
{
    switch (g_Text.hAlign)
    {
    case TEXT_ALIGN_CENTRE:
        return float(font.StringWidth(line)) * xScale * -0.5f;
    case TEXT_ALIGN_RIGHT:
        return -(float(font.StringWidth(line)) * xScale);
    default:
        return 0.0f;
    }
}

// Marks the text drawing in the timing bars.
struct TextMarker
{
    // Tied to a scope, so the marker is also ended when drawing returns early for lack of a font.
    TextMarker() { Text_BeginMarker(); }
    ~TextMarker() { Text_EndMarker(); }
};

// The lines of a text laid out for drawing: the font, the lines, the
// separation (a negative one is the line height).
struct Layout
{
    CFontTX* font;
    TStringList lines;
    int32_t separation;

    Layout(const char* text, int32_t separationIn, int32_t width)
    {
        // The font comes first because a negative separation needs its line height. Without a font
        // the separation stays as given, and both drawing functions return before using it.
        font = Text_SelectCurrentFont();
        SplitCopy(text, width, lines);
        separation = separationIn < 0 && font != nullptr ? font->LineHeight() : separationIn;
    }
};

// Null colours mean the draw colour and the draw alpha, in which case the alpha argument is
// ignored.
void DrawLines(const char* text, int32_t separation, int32_t width, float x, float y, const uint32_t* colours,
               float alpha)
{
    Layout layout(text, separation, width);
    if (layout.font == nullptr)
        return;
    const int32_t n = layout.lines.Count();
    if (g_Text.vAlign == TEXT_ALIGN_CENTRE)
        y -= float((n * layout.separation) / 2);
    else if (g_Text.vAlign == TEXT_ALIGN_RIGHT)
        y -= float(n * layout.separation);
    for (int32_t i = 0; i < n; ++i)
    {
        const uint32_t* line = layout.lines.Line(i);
        if (line[0] != 0)
        {
            const float at = x + float(AlignOffset(*layout.font, line));
            if (colours == nullptr)
                layout.font->DrawString(line, DrawColour(), at, y, Draw_GetAlpha());
            else
                layout.font->DrawStringColour(line, colours[0], colours[1], colours[2], colours[3], at, y, alpha);
        }
        // Stands outside the test for an empty line, so blank lines still take up their space.
        y += float(layout.separation);
    }
}

void DrawLinesTransformed(const char* text, int32_t separation, int32_t width, float x, float y, float xScale,
                          float yScale, float angle, const uint32_t* colours, float alpha)
{
    Layout layout(text, separation, width);
    if (layout.font == nullptr)
        return;
    const float a = float(M_PI) * angle / 180.0f;
    const float s = std::sin(a);
    const float c = std::cos(a);
    // The step from one line to the next, at right angles to the text. At angle 0 with separation
    // 20 and scale 1 it is (0, 20); at 90 degrees it is (20, 0), so later lines lie to the right.
    const float stepX = s * yScale * float(layout.separation);
    const float stepY = c * yScale * float(layout.separation);
    const int32_t n = layout.lines.Count();
    // Vertical alignment moves the start back along the same step, so the block stays aligned to
    // (x, y) at any angle.
    if (g_Text.vAlign == TEXT_ALIGN_CENTRE)
    {
        x -= float(n) * stepX * 0.5f;
        y -= float(n) * stepY * 0.5f;
    }
    else if (g_Text.vAlign == TEXT_ALIGN_RIGHT)
    {
        x -= float(n) * stepX;
        y -= float(n) * stepY;
    }
    CFontTX& font = *layout.font;
    for (int32_t i = 0; i < n; ++i)
    {
        const uint32_t* line = layout.lines.Line(i);
        if (line[0] != 0)
        {
            // The alignment offset runs along the text, whose direction is (c, -s). At 90 degrees
            // an offset of -10 becomes y + 10.
            const float o = AlignOffsetScaled(font, line, xScale);
            const float xs = xScale * font.xScale;
            const float ys = yScale * font.yScale;
            if (colours == nullptr)
                font.DrawStringExt(line, DrawColour(), x + c * o, y - s * o, xs, ys, angle, Draw_GetAlpha());
            else
                font.DrawStringColourExt(line, colours[0], colours[1], colours[2], colours[3], x + c * o, y - s * o,
                                         xs, ys, angle, alpha);
        }
        x += stepX;
        y += stepY;
    }
}

} // namespace

// ---- The line list ----------------------------------------------------------------

void TStringList::Clear()
{
    // The pointer and counts are reset because Clear runs repeatedly on one list: from the
    // splitter, from Reserve and from the destructor.
    m_lines.Free();
    MemFree(m_buffer);
    m_buffer = nullptr;
    m_used = m_capacity = 0;
}

// Drops the old lines first, so pointers obtained from Line are no longer valid. If the allocation
// fails the capacity stays 0, which makes Append refuse each line.
bool TStringList::Reserve(int32_t codePoints)
{
    Clear();
    m_buffer = static_cast<uint32_t*>(MemAllocNoClear(size_t(codePoints) * sizeof(uint32_t)));
    m_capacity = m_buffer != nullptr ? codePoints : 0;
    return m_buffer != nullptr;
}

void TStringList::Append(const uint32_t* text, int32_t length)
{
    // A line needs room for its code points and a terminator; one that does not fit is left out
    // whole. Length 0 is valid and stores a blank line.
    if (length < 0 || m_used + length + 1 > m_capacity)
        return;
    // Stores the offset, not a pointer, and must come before m_used moves past the line.
    m_lines.Add(m_used);
    memcpy(m_buffer + m_used, text, size_t(length) * sizeof(uint32_t));
    m_buffer[m_used + length] = 0;
    m_used += length + 1;
}

// ---- Text state ---------------------------------------------------------------

void Text_SetFont(int32_t index)
{
    if (!Font_Exists(index))
    {
        // Builds the default font now, so Text_DefaultFont can return it before any text is
        // measured or drawn.
        Text_CreateDefaultFont();
        index = -1;
    }
    g_Text.currentFont = index;
}

int32_t Text_GetFont()
{
    return g_Text.currentFont;
}

int32_t Text_SetHAlign(int32_t value)
{
    // The alignment takes effect when text is drawn; splitting and measuring do not look at it.
    g_Text.hAlign = value >= 0 && value <= 2 ? value : 0;
    return g_Text.hAlign;
}

int32_t Text_GetHAlign()
{
    return g_Text.hAlign;
}

int32_t Text_SetVAlign(int32_t value)
{
    g_Text.vAlign = value >= 0 && value <= 2 ? value : 0;
    return g_Text.vAlign;
}

int32_t Text_GetVAlign()
{
    return g_Text.vAlign;
}

CFontTX* Text_SelectCurrentFont()
{
    // Relies on a null result for -1 and for an emptied slot. The fallback leaves currentFont
    // alone, so Text_GetFont still reports the index that was set.
    CFontTX* font = Font_Get(g_Text.currentFont);
    if (font == nullptr)
    {
        Text_CreateDefaultFont();
        font = g_Text.defaultFont;
    }
    g_Text.selectedFont = font;
    return font;
}

CFontTX* Text_SelectedFont()
{
    // Null before the first selection and after Text_Reset; it is not looked up again here.
    return g_Text.selectedFont;
}

CFontTX* Text_DefaultFont()
{
    return g_Text.defaultFont;
}

void Text_CreateDefaultFont()
{
    // An existing default font is kept, so the choice between built-in and debug font is made
    // again only after Text_Shutdown.
    if (g_Text.defaultFont == nullptr)
        g_Text.defaultFont = Text_MakeDefaultFont();
}

bool Text_IsWhiteSpace(uint32_t c)
{
    // Zero is included so that scans stop at the terminator. The no-break spaces 160 and 8199 are
    // not, so a line is never wrapped at them.
    return c == 0 || (c >= 9 && c <= 13) || c == 32 || c == 133 || c == 5760 || c == 6158 ||
           (c >= 8192 && c <= 8198) || (c >= 8200 && c <= 8205) || c == 8232 || c == 8233 || c == 8287 ||
           c == 12288;
}

// ---- Splitting ------------------------------------------------------------------

void Text_SplitLines(char* text, int32_t width, TStringList& lines)
{
    if (text == nullptr)
        return;
    lines.Clear();
    // A width of 0 still wraps. A caller passing exactly kNoWrap gets the unwrapped path as well.
    const int32_t wrapWidth = width >= 0 ? width : kNoWrap;
    // The result is used as the number of code points to decode from the converted text.
    const int32_t n = ConvertLegacyNewlines(text);
    if (n <= 0)
        return;
    TArray<uint32_t> codes;
    if (!codes.Resize(n + 1))
        return;
    const uint8_t* cursor = reinterpret_cast<const uint8_t*>(text);
    for (int32_t i = 0; i < n; ++i)
        codes[i] = UTF8_DecodeNext(&cursor);
    // Lets buf be read at index n, and ends the forward search for the end of a long word.
    codes[n] = 0;
    const uint32_t* buf = codes.Data();
    // Every line and its terminator fit in twice the code points.
    if (!lines.Reserve(2 * n + 2))
        return;

    CFontTX* font = Text_SelectCurrentFont();
    int32_t s = 0;
    // Starting with the first code point is enough, as no code pairs with itself: a leading LF
    // still gives an empty line.
    uint32_t lineEnd = buf[0]; // the break that ended the line before
    bool reportedUnfit = false;
    while (s < n)
    {
        if (wrapWidth == kNoWrap)
        {
            // In "A", CR, LF, "B" the CR ends the first line, and the LF is skipped here instead
            // of adding a blank line.
            if (IsLineBreak(buf[s]) && PairsWith(lineEnd, buf[s]))
            {
                ++s;
                continue;
            }
            int32_t p = s;
            while (p < n && !IsLineBreak(buf[p]))
                ++p;
            lines.Append(buf + s, p - s);
            lineEnd = buf[p];
            // Steps over the break. A break at the very end of the text therefore adds no empty
            // last line.
            s = p + 1;
            continue;
        }

        // Leading spaces are skipped for measuring only.
        int32_t p = s;
        while (p < n && buf[p] == 32)
            ++p;
        // k becomes the index of the code point that ends the line. It stays here, unmeasured,
        // when only spaces are left or the width is 0.
        int32_t k = p;
        int64_t sum = 0;
        bool measured = false;
        if (p < n && wrapWidth > 0)
        {
            measured = true;
            int32_t i = p;
            for (;;)
            {
                if (i == n || IsLineBreak(buf[i]))
                {
                    k = i;
                    break;
                }
                // Without a font each shift counts as 0, so the text then splits at its line
                // breaks alone.
                sum += font != nullptr ? font->GetShift(buf[i]) : 0;
                ++i;
                if (sum >= wrapWidth)
                {
                    k = i;
                    break;
                }
            }
        }
        if (k == s && IsLineBreak(buf[k]) && PairsWith(lineEnd, buf[k]))
        {
            ++s;
            continue;
        }
        // Steps back over the code point that went past the width. With shifts of 8 and width 20
        // the sums are 8, 16, 24, so k goes from 3 to 2; with width 16 the sum is met exactly and
        // k is already 2.
        if (sum > wrapWidth)
            --k;
        const uint32_t c = buf[k];
        if (measured)
            lineEnd = c;
        // A real break inside the width ends the line as it stands, trailing spaces included.
        if (IsLineBreak(c))
        {
            lines.Append(buf + s, k - s);
            s = k + 1;
            continue;
        }
        if (k == s)
        {
            // Not even the first code point fits: it goes on a line of its
            // own, so the text still shows.
            if (!reportedUnfit)
            {
                char* stack = VM_GetCallStackText();
                g_pMainLog->Output("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", text, wrapWidth,
                                   stack != nullptr ? stack : "");
                // The call stack text belongs to the caller. The flag limits the message to one
                // per split, however many code points fail to fit.
                MemFree(stack);
                reportedUnfit = true;
            }
            lineEnd = buf[s];
            lines.Append(buf + s, 1);
            s = s + 1;
            continue;
        }
        // b is where the line is cut. White space at k is itself the cut; otherwise the line goes
        // back to the last space, so the word that did not fit starts the next line.
        int32_t b;
        if (k == n)
            b = n;
        else if (Text_IsWhiteSpace(c))
            b = k;
        else
        {
            b = -1;
            for (int32_t j = k - 1; j >= s + 1; --j)
            {
                if (buf[j] == 32)
                {
                    b = j;
                    break;
                }
            }
            if (b < 0)
            {
                // No space to go back to: the word is kept whole up to the next white space, and
                // the line ends up wider than asked.
                b = k;
                while (!Text_IsWhiteSpace(buf[b]))
                    ++b;
            }
        }
        // White space before the cut is trimmed, and the code point at the cut is dropped by
        // restarting at b + 1. Leading spaces of the line are kept.
        int32_t end = b;
        while (end > s && Text_IsWhiteSpace(buf[end - 1]))
            --end;
        lines.Append(buf + s, end - s);
        s = b + 1;
    }
}

int32_t Text_StringWidth(const char* text, int32_t, int32_t width)
{
    CFontTX* font = Text_SelectCurrentFont();
    TStringList lines;
    SplitCopy(text, width, lines);
    int32_t widest = 0;
    for (int32_t i = 0; i < lines.Count(); ++i)
    {
        const int32_t w = font != nullptr ? font->StringWidth(lines.Line(i)) : 0;
        // The first line is taken as it is, so the result comes from a real line rather than from
        // the starting 0.
        if (i == 0 || w > widest)
            widest = w;
    }
    return widest;
}

int32_t Text_StringHeight(const char* text, int32_t separation, int32_t width)
{
    CFontTX* font = Text_SelectCurrentFont();
    TStringList lines;
    SplitCopy(text, width, lines);
    if (lines.Count() == 0 || font == nullptr)
        return 0;
    const int32_t lineHeight = font->LineHeight();
    if (separation < 0)
        separation = lineHeight;
    // The last line counts with its full height, not the separation: height 20, separation 30 and
    // three lines give 20 + 60 = 80.
    return lineHeight + separation * (lines.Count() - 1);
}

// ---- Drawing ------------------------------------------------------------------------

void Text_Draw(const char* text, int32_t separation, int32_t width, float x, float y)
{
    // Declared before drawing so that splitting and layout fall inside the marker too.
    TextMarker marker;
    DrawLines(text, separation, width, x, y, nullptr, 0.0f);
}

void Text_DrawColour(const char* text, int32_t separation, int32_t width, uint32_t c1, uint32_t c2, uint32_t c3,
                     uint32_t c4, float x, float y, float alpha)
{
    // In the order DrawStringColour takes them. Colours and alpha come from the caller, and the
    // draw state is not used.
    const uint32_t colours[4] = {c1, c2, c3, c4};
    DrawLines(text, separation, width, x, y, colours, alpha);
}

void Text_DrawTransformed(const char* text, int32_t separation, int32_t width, float x, float y, float xScale,
                          float yScale, float angle)
{
    TextMarker marker;
    DrawLinesTransformed(text, separation, width, x, y, xScale, yScale, angle, nullptr, 0.0f);
}

void Text_DrawTransformedColour(const char* text, int32_t separation, int32_t width, uint32_t c1, uint32_t c2,
                                uint32_t c3, uint32_t c4, float x, float y, float xScale, float yScale, float angle,
                                float alpha)
{
    const uint32_t colours[4] = {c1, c2, c3, c4};
    DrawLinesTransformed(text, separation, width, x, y, xScale, yScale, angle, colours, alpha);
}

// ---- Life cycle ---------------------------------------------------------------------

void Text_Reset()
{
    // The default font survives this, ready for the next text.
    g_Text.currentFont = -1;
    g_Text.hAlign = TEXT_ALIGN_LEFT;
    g_Text.vAlign = TEXT_ALIGN_LEFT;
    g_Text.selectedFont = nullptr;
    Draw_SetColour(g_OptionDefaultDrawColour);
    Draw_SetAlpha(1.0f);
}

void Text_Shutdown()
{
    // Done while the default font still exists, since a debug font's entry covers this texture.
    Text_ForgetDebugFontTexture();
    delete g_Text.defaultFont;
    g_Text.defaultFont = nullptr;
    // Also clears selectedFont, which may point at the font just deleted.
    Text_Reset();
}
