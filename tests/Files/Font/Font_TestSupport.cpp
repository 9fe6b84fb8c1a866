#include "Files/Font/Font_TestSupport.h"

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_TestSupport.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_SpriteService.h"
#include "Files/Font/Font_Text.h"
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "gamebuilder/Source.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Recorder.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Platform/MemoryManager.h"

#include <cstring>

namespace fonttest
{

// The header's extern declaration gives this const external linkage, so other test files can link
// to it.
const std::string kFixtures = std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Font/fixtures";

void AssetGame::SetUp()
{
    RecordedGraphics::SetUp();
    Graphics_InstallChunkReaders();
    Font_InstallChunkReaders();
    Background_InstallChunkReaders();
}

void AssetGame::TearDown()
{
    Text_Shutdown();
    Font_FreeAll();
    Background_Free();
    m_game.reset();
    vmtest::ResetProgramState();
    // Put back by hand, so a test that changed the flag cannot affect the next one.
    g_bNewerFormatGame = true;
    Draw_ResetColour();
    RecordedGraphics::TearDown();
}

void AssetGame::Load(const std::string& source)
{
    Load(gamebuilder::ParseSource(source, kFixtures));
}

void AssetGame::Load(const gamebuilder::GameFile& model)
{
    // Released first, because the assignment alone would build the new game while the old one
    // still existed.
    m_game.reset();
    m_game = std::make_unique<vmtest::Game>(model);
}

// If parsing raises, an earlier game is still held; if building the game raises, m_game is left
// empty.
std::string AssetGame::LoadError(const std::string& source)
{
    return testsupport::ErrorOf([&] { Load(source); });
}

CFontTX* MakeFont(const std::vector<GlyphSpec>& glyphs, bool texture)
{
    CFontTX* font = new CFontTX();
    // First pass: sum the sizes, so that one allocation holds all records. Two glyphs, one of them
    // with a single pair, need two FontGlyph and one KerningPair.
    size_t bytes = 0;
    for (const GlyphSpec& g : glyphs)
        bytes += sizeof(FontGlyph) + g.kerning.size() * sizeof(KerningPair);
    uint8_t* block = static_cast<uint8_t*>(MemAlloc(bytes > 0 ? bytes : 1));
    font->glyphs = static_cast<FontGlyph**>(MemAlloc((glyphs.size() + 1) * sizeof(FontGlyph*)));
    font->storage = CFontTX::Storage::OneBlock;
    uint8_t* at = block;
    for (const GlyphSpec& g : glyphs)
    {
        FontGlyph* record = reinterpret_cast<FontGlyph*>(at);
        *record = FontGlyph{uint16_t(g.codePoint), g.x, g.y, g.w, g.h, g.shift, g.offset,
                            int16_t(g.kerning.size())};
        // The pairs go directly behind their record, in the space counted above, in the order
        // given.
        for (size_t k = 0; k < g.kerning.size(); ++k)
            record->Pairs()[k] = KerningPair{g.kerning[k].first, g.kerning[k].second};
        font->glyphs[font->glyphCount++] = record;
        if (g.h > font->maxHeight)
            font->maxHeight = g.h;
        // Must advance by the same amount the first pass counted, or later records would overlap
        // or leave the block.
        at += sizeof(FontGlyph) + g.kerning.size() * sizeof(KerningPair);
    }
    // With no glyphs, no record points at the block, so it is released here.
    if (glyphs.empty())
        MemFree(block);
    if (texture)
        font->textureId = GR_Texture_Create(64, 64, false, 0, 6);
    return font;
}

// The x positions repeat every eight code points: 'A' (65) leaves remainder 1 and gets x = 9.
// Shift 10 gives width 8. A first above last gives an empty table.
std::vector<GlyphSpec> UniformGlyphs(uint32_t first, uint32_t last, int16_t shift, int16_t h)
{
    std::vector<GlyphSpec> glyphs;
    for (uint32_t c = first; c <= last; ++c)
        glyphs.push_back(GlyphSpec{c, int16_t(1 + (c % 8) * 8), 1, int16_t(shift - 2), h, shift, 1});
    return glyphs;
}

std::vector<VertexTextured> DrawnVertices(GLRecorder& gl)
{
    // Batched quads reach the recorder only once flushed.
    Graphics_FlushBatch();
    std::vector<VertexTextured> out;
    for (const GLRecordedDraw& draw : gl.Draws())
    {
        // A draw with another stride holds a different vertex format and cannot be read as
        // VertexTextured.
        if (draw.stride != int32_t(sizeof(VertexTextured)))
            continue;
        for (GLsizei i = 0; i < draw.count; ++i)
        {
            VertexTextured v;
            memcpy(&v, draw.bytes.data() + size_t(i) * sizeof(VertexTextured), sizeof v);
            out.push_back(v);
        }
    }
    gl.Clear();
    return out;
}

std::vector<uint32_t> Line(const char* ascii)
{
    std::vector<uint32_t> line;
    // Each byte becomes one code point, with no UTF-8 decoding. The cast keeps bytes above 127
    // positive where char is signed: 0xE9 becomes 233.
    for (const char* p = ascii; *p != 0; ++p)
        line.push_back(uint8_t(*p));
    line.push_back(0);
    return line;
}

namespace
{

FakeSprites* g_Fake = nullptr;

// The pointer leads into the sprites vector, so it lasts only until that vector changes.
const FakeSprites::Sprite* Find(int32_t sprite)
{
    if (g_Fake == nullptr || sprite < 0 || size_t(sprite) >= g_Fake->sprites.size())
        return nullptr;
    return &g_Fake->sprites[size_t(sprite)];
}

void Record(int32_t sprite, int32_t frame, float x, float y, float xs, float ys, float angle, uint32_t c1,
            uint32_t c2, uint32_t c3, uint32_t c4, float alpha)
{
    g_Fake->draws.push_back(FakeSprites::Draw{sprite, frame, x, y, xs, ys, angle, {c1, c2, c3, c4}, alpha});
}

} // namespace

FakeSprites::FakeSprites()
{
    g_Fake = this;
    FontSpriteServices s;
    s.exists = [](int32_t sprite) { return Find(sprite) != nullptr; };
    // This and the other lookups below dereference the result directly, so the sprite must exist.
    s.name = [](int32_t sprite) { return Find(sprite)->name; };
    s.frameCount = [](int32_t sprite) { return Find(sprite)->frames; };
    s.width = [](int32_t sprite) { return Find(sprite)->width; };
    s.height = [](int32_t sprite) { return Find(sprite)->height; };
    s.frameExtent = [](int32_t sprite, int32_t frame, float* left, float* right) {
        const Sprite* sp = Find(sprite);
        // A frame without an extent returns false and leaves both outputs untouched.
        if (frame < 0 || size_t(frame) >= sp->extents.size())
            return false;
        *left = sp->extents[size_t(frame)].first;
        *right = sp->extents[size_t(frame)].second;
        return true;
    };
    // The single colour is stored for all four corners, so both draw forms can be compared alike.
    s.draw = [](int32_t sprite, int32_t frame, float x, float y, float xs, float ys, float angle, uint32_t colour,
                float alpha) { Record(sprite, frame, x, y, xs, ys, angle, colour, colour, colour, colour, alpha); };
    // The four unnamed floats are dropped, so tests cannot see them in the record.
    s.drawGeneral = [](int32_t sprite, int32_t frame, float, float, float, float, float x, float y, float xs, float ys,
                       float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                       float alpha) { Record(sprite, frame, x, y, xs, ys, angle, c1, c2, c3, c4, alpha); };
    g_FontSpriteServices = s;
}

FakeSprites::~FakeSprites()
{
    g_FontSpriteServices = FontSpriteServices{};
    g_Fake = nullptr;
}

} // namespace fonttest
