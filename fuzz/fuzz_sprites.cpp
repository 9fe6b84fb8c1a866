// Fuzz target for the sprite reader of the game data file: the SPRT chunk
// with its entries of both layouts and every kind, read over whatever TPAG
// and TXTR chunks the input holds; then every sprite's masks unpacked and
// tested, its frames drawn and its bitmaps rebuilt from the pages, and the
// sprite table's lookups. Any input must end in a load error or a loaded
// table, never in a crash or a read outside the input.
//
//     make fuzz && build-fuzz/fuzz_sprites -max_total_time=300 build-fuzz/corpus-sprites
#include "Files/Code/Code_Exception.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "fuzz_gamefile_shape.h"
#include "fuzz_program.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

void UseSprites()
{
    for (int32_t i = 0; i < Sprite_TableSize(); ++i)
    {
        CSprite* sprite = Sprite_Get(i);
        if (sprite == nullptr)
            continue;
        Sprite_Find(Sprite_GetName(i));
        const float box[4] = {-4, -4, 20, 20};
        const float rect[4] = {0, 0, 6, 6};
        sprite->CollidePoint(1, 0, 0, 2, 3, 1, 1, 0);
        sprite->CollideRectangle(-1, box, 0, 0, rect, 2, 2, 30);
        sprite->CollideEllipse(0, box, 0, 0, rect, 1, 1, 0);
        sprite->CollideLine(0, box, 0, 0, -3, -2, 9, 14, 1, 1, 45);
        sprite->CollideSprite(0, box, sprite, 1, box, 0, 0, 1, 1, 0, 2, 2, -1, 1, 0);
        sprite->CollideSpriteAlt(0, box, sprite, 1, box, 0, 0, 1, 1, 10, 2, 2, 2, 1, 0);
        float bounds[4];
        sprite->GetFrameBounds(0, bounds);
        sprite->GetNineSliceBBox(-1.5f, 2.0f, bounds);
        sprite->Draw(-1, 0.5f, 10, 10, 1, 1, 0, 1);
        sprite->Draw(-1, 2.0f, 10, 10, 2, -1, 45, 0.5f);
        sprite->DrawPart(0, -1, 1, 1, 5, 5, 0, 0, 1, 1, 1);
        sprite->DrawTiled(0, true, false, -1, 0, 0, -1, 1, 0, 0, 0, 0, 1);
        Graphics_FlushBatch();
    }
    // Copies rebuild bitmaps from the pages the frames name, and masks of
    // the sprite's size for every frame. A file may declare any size; the
    // memory that takes is the game's (beyond it the allocator reports
    // the failure), so only sprites of a sensible size are copied here.
    const int32_t count = Sprite_TableSize();
    const float box[4] = {-1, 2, 500, 3};
    for (int32_t i = 0; i < count; ++i)
    {
        const CSprite* sprite = Sprite_Get(i);
        if (sprite == nullptr)
            continue;
        // A skeleton sprite counts 2147483647 frames: the product is checked
        // for overflow, not only compared.
        int64_t pixels = 0;
        if (__builtin_mul_overflow(int64_t(sprite->m_width) * sprite->m_height,
                                   int64_t(sprite->m_frameCount) + 1, &pixels) ||
            pixels > (int64_t(1) << 24))
            continue;
        if (CSprite* copy = Sprite_Get(Sprite_Duplicate(i)))
            copy->GenerateMasks(false, SPRITE_BBOX_MANUAL, box, SPRITE_MASK_ELLIPSE, 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20 || size < 8)
        return 0;
    // The file outlives the input's reset, which forgets the sprites and
    // texture pages that point into it.
    std::vector<uint8_t> image(data, data + size);
    FuzzInput input;
    g_GameFile.base = image.data();
    g_GameFile.size = uint32_t(image.size());
    try
    {
        FuzzGameFile_ReadShape(image.data(), uint32_t(image.size()));
        GameFileChunk chunk;
        GameFileChunkWalker walker(image.data(), uint32_t(image.size()));
        while (walker.Next(&chunk))
        {
            if (chunk.tag == GameFile_Tag("TXTR"))
                TXTR_Load(chunk.payload, chunk.length);
            else if (chunk.tag == GameFile_Tag("SPRT"))
                Sprite_Load(chunk.payload, chunk.length);
        }
        UseSprites();
    }
    catch (const ZrTXSException&)
    {
    }
    return 0;
}
