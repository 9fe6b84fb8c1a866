// What text uses of the debug overlay: the debug font (the default font of
// games older than version 2) cut from the overlay's font image, and the
// "Text" marker of the timing bars.
//
// PENDING(overlay): the debug overlay with its font image, glyph table and
// timing bars comes with the overlay; until then the debug font has no
// picture (it draws nothing) and text drawing sets no marker.
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Text.h"

#include "Platform/MemoryManager.h"

CFontTX* Text_MakeDebugFont()
{
    CFontTX* font = new CFontTX();
    font->name = MemCopyText("debug");
    font->size = 10.0f;
    font->first = 32;
    font->last = 136;
    font->antialias = 3;
    font->texelInset = 0.5f;
    return font;
}

void Text_BeginMarker() {}

void Text_EndMarker() {}
