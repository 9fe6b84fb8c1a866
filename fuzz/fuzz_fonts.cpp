// Fuzz target for the font and background readers of the game data file:
// the FONT entries with their glyph records and kerning pairs, and the BGND
// entries with their tileset fields and tile ids; then every font measures,
// splits and draws text into the vertex batch, and every tileset's tiles are
// looked up and drawn through every animation frame. Any input must end in a
// load error or loaded tables, never in a crash or a read outside the input.
//
//     make fuzz && build-fuzz/fuzz_fonts -max_total_time=300 build-fuzz/corpus-fonts
#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "fuzz_gamefile_shape.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Text.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Platform/MemoryManager.h"
#include "fuzz_program.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

void UseFonts()
{
    // Code points around every edge: the box glyph, U+8000 and above, beyond
    // U+FFFF, line breaks and spaces.
    static const uint32_t kLine[] = {'A', 'V', 0x25AF, 0x8001, 0xFFFF, 0x10000, ' ', 'W', 0x7F, 0};
    for (int32_t i = 0; i < Font_Number(); ++i)
    {
        CFontTX* font = Font_Get(i);
        if (font == nullptr)
            continue;
        font->StringWidth(kLine);
        font->DrawString(kLine, 0xFFFFFF, 1, 2, 1);
        font->DrawStringExt(kLine, 0xFFFFFF, 1, 2, 2, 3, 30, 0.5f);
        font->DrawStringColour(kLine, 1, 2, 3, 4, 0, 0, 1);
        font->DrawStringColourExt(kLine, 1, 2, 3, 4, 0, 0, 1, 1, 45, 1);
        Text_SetFont(i);
        Text_StringWidth("ab cd\r\n\nef#gh\\#", -1, 12);
        Text_Draw("wrapped text that cannot fit\nand more", -1, 0, 10, 10);
        Graphics_FlushBatch();
    }
}

void UseBackgrounds()
{
    for (int32_t i = 0; i < Background_Number(); ++i)
    {
        const CBackground* b = Background_Get(i);
        if (b == nullptr)
            continue;
        b->DrawPart(0, 0, 4, 4, 0, 0, 1, 1, 0xFFFFFF, 1);
        const int32_t tiles = b->tileCount < 64 ? b->tileCount : 64;
        const int32_t frames = b->framesPerTile < 16 ? b->framesPerTile : 16;
        float position = 0.0f;
        for (int32_t f = 0; f <= frames; ++f)
        {
            for (int32_t t = -1; t <= tiles; ++t)
                b->DrawTile(t, position, float(t), 0, 1, 1, 0xFFFFFF, 1);
            position = b->AdvanceAnimation(position, 60.0f);
        }
        Graphics_FlushBatch();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20 || size < 8)
        return 0;
    // The file outlives the input's reset, which forgets the tables that
    // point into it: fonts, text, backgrounds, the texture table and the
    // game file go back to their start.
    std::vector<uint8_t> image(data, data + size);
    FuzzInput input;
    g_GameFile.base = image.data();
    g_GameFile.size = uint32_t(image.size());
    // Load errors end the read without making a script exception each time
    // (those objects would only be reclaimed by a collector this harness
    // does not run).
    ErrorSuppressScope quietErrors;
    try
    {
        FuzzGameFile_ReadShape(image.data(), uint32_t(image.size()));
        GameFileChunk chunk;
        GameFileChunkWalker walker(image.data(), uint32_t(image.size()));
        while (walker.Next(&chunk))
        {
            if (chunk.tag == GameFile_Tag("FONT"))
                Font_Load(chunk.payload, chunk.length);
            else if (chunk.tag == GameFile_Tag("BGND"))
                Background_Load(chunk.payload, chunk.length);
        }
        UseFonts();
        UseBackgrounds();
    }
    catch (const ZrTXSException&)
    {
    }
    return 0;
}
