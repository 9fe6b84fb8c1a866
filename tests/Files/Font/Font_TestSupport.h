// Fonts for the font and text tests: fonts made in memory from a glyph
// table (with an own texture, or none), a sprite table stand-in for sprite
// fonts, and the vertices a draw wrote.
#pragma once

#include "Files/Code/VM_TestSupport.h"
#include "Files/Font/Font_Class.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_Vertex.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class GLRecorder;

namespace gamebuilder
{
struct GameFile;
}

namespace fonttest
{

// The fixtures of the font and background tests (tests/Files/Font/fixtures).
extern const std::string kFixtures;

// The recording device with the texture, font and background readers
// installed; a game loaded from builder source (image files read from the
// fixtures), and every table emptied afterwards.
class AssetGame : public RecordedGraphics
{
protected:
    void SetUp() override;
    void TearDown() override;
    void Load(const std::string& source);
    void Load(const gamebuilder::GameFile& model);
    // The load error a source raises; "" when it loads.
    std::string LoadError(const std::string& source);

    std::unique_ptr<vmtest::Game> m_game;
};

struct GlyphSpec
{
    uint32_t codePoint;
    int16_t x, y, w, h, shift, offset;
    std::vector<std::pair<int16_t, int16_t>> kerning = {};
};

// A font whose records lie in one block, each with its pairs behind it; its
// picture is a 64 x 64 texture of its own (texture = true) or none.
CFontTX* MakeFont(const std::vector<GlyphSpec>& glyphs, bool texture = true);
// Glyphs of every code point from first to last with the same metrics.
std::vector<GlyphSpec> UniformGlyphs(uint32_t first, uint32_t last, int16_t shift, int16_t h = 10);

// The vertices of every draw since the recorder was cleared, the batch
// flushed first; the recorder is cleared after.
std::vector<VertexTextured> DrawnVertices(GLRecorder& gl);
// A line of code points, zero-terminated.
std::vector<uint32_t> Line(const char* ascii);

// A sprite table stand-in: sprites by index with a frame count, a size and
// per-frame opaque extents; draws are recorded. Installed while it lives.
struct FakeSprites
{
    struct Sprite
    {
        const char* name;
        int32_t frames; // -1: no frame table
        int32_t width, height;
        std::vector<std::pair<float, float>> extents; // left, right per frame
    };
    struct Draw
    {
        int32_t sprite, frame;
        float x, y, xScale, yScale, angle;
        uint32_t colours[4];
        float alpha;
    };
    std::vector<Sprite> sprites;
    std::vector<Draw> draws;

    FakeSprites();
    ~FakeSprites();
    FakeSprites(const FakeSprites&) = delete;
    FakeSprites& operator=(const FakeSprites&) = delete;
};

} // namespace fonttest
