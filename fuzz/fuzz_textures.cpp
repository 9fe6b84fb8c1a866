// Fuzz target for the texture readers of the game data file: the TPAG
// entry table, the TXTR pages (each decoded from its own bytes), the TGIN
// texture groups and the EMBI embedded images, then every entry drawn into
// the vertex batch and every group and image looked up. Any input must end
// in a load error or loaded tables, never in a crash or a read outside the
// input.
//
//     make fuzz && build-fuzz/fuzz_textures -max_total_time=300 build-fuzz/corpus-textures
#include "fuzz_gamefile_shape.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/MemoryManager.h"
#include "fuzz_program.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

void UseTables()
{
    for (int32_t page = 0; page < TexturePage_Count(); ++page)
    {
        bool png = false, compressed = false;
        const uint8_t* pixels =
            GetTexturePixels(GR_Texture_GetGLTexture(TexturePage_TextureId(page)), &png, &compressed);
        ReleaseTexturePixels(pixels, png, compressed);
    }
    for (uint32_t i = 0; i < g_GameFile.tpagCount; ++i)
    {
        TexturePageEntry* entry = TexturePage_TableEntry(i);
        if (entry == nullptr || !TexturePage_IsEntry(entry))
            continue;
        GR_Texture_DrawTPE(entry, 1, 2);
        GR_Texture_DrawTPEPartExt(entry, 0xFFFFFF, 1, 1, 5, 5, 0, 0, 2, 2, 0.5f, 1);
        GR_Texture_DrawTPEGeneral(entry, 1, 2, 3, 4, 0, 0, 3, 3, 0, 0, 1, 1, 0, 1);
        GR_Texture_DrawTPETiled(entry, true, true, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1);
        Graphics_FlushBatch();
    }
    for (int32_t g = 0; g < TextureGroup_Count(); ++g)
    {
        const TextureGroup* group = TextureGroup_Get(g);
        if (group->textureCount > 0)
            TextureGroup_FindByTexture(group->textureIds[group->textureCount - 1]);
        TextureGroup_Find(group->name);
        for (int32_t s = 0; s < group->spriteCount; ++s)
            TextureGroup_ListValue(group->sprites, s);
    }
    for (int32_t i = 0; i < EMBI_Count(); ++i)
        EMBI_Find(EMBI_Get(i)->name, true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20 || size < 8)
        return 0;
    // The file outlives the input's reset, which forgets the tables that
    // point into it.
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
            else if (chunk.tag == GameFile_Tag("TGIN"))
                TGIN_Load(chunk.payload, chunk.length);
            else if (chunk.tag == GameFile_Tag("EMBI"))
                EMBI_Load(chunk.payload, chunk.length);
        }
        UseTables();
    }
    catch (const ZrTXSException&)
    {
    }
    return 0;
}
