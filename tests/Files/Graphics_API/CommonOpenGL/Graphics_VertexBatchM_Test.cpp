// The vertex batch on the recording device: where batches begin and end,
// which vertex bytes each draw sends, how strips are joined, how the store
// grows, and how vertex layouts are bound to program attributes.
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"

#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_ProgramsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchQuadM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestMemoryShortage.h"
#include "gamebuilder/TextureImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{

constexpr GLuint kPosition = GLRecorder::kPositionLocation;

class VertexBatch : public RecordedGraphics
{
protected:
    // n vertices of layout 16 whose x are first, first + 1, ...
    static void Vertices(int32_t kind, int32_t n, float first, GLTexture* texture = nullptr)
    {
        auto* v = static_cast<VertexPositionColour*>(
            Graphics_AllocVertices(kind, texture, LAYOUT_POSITION_COLOUR, n));
        ASSERT_NE(v, nullptr);
        for (int32_t i = 0; i < n; ++i)
            v[i] = {first + float(i), 2.0f, 3.0f, 0xFF000000u | uint32_t(i)};
    }

    // The x of every vertex of a draw.
    static std::vector<float> Xs(const GLRecordedDraw& draw)
    {
        std::vector<float> xs;
        for (int i = 0; i < draw.count; ++i)
            xs.push_back(draw.Floats(kPosition, i).at(0));
        return xs;
    }

    const std::vector<GLRecordedDraw>& Draws() { return Gl().Draws(); }

    // n vertices of a layout, zero-filled.
    static void Raw(int32_t layout, int32_t n)
    {
        void* v = Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, nullptr, layout, n);
        ASSERT_NE(v, nullptr);
        memset(v, 0, size_t(n) * size_t(VertexFormat_Find(layout)->stride));
    }

    // A user format of 256 bytes a vertex: position, colour and 14
    // texture coordinates, four floats each.
    static int32_t WideFormat()
    {
        auto* format = new VertexFormat;
        for (int32_t e = 0; e < 16; ++e)
            VertexFormat_AddElement(format, 4, e == 0 ? 1 : e == 1 ? 2 : 4, 1 << e);
        VertexFormat_Register(format);
        Graphics_PrepareVertexFormat(format);
        return format->id;
    }

    // A user format of (type, usage) elements, registered and prepared.
    static int32_t Format(std::initializer_list<std::pair<int32_t, int32_t>> elements)
    {
        auto* format = new VertexFormat;
        int32_t bit = 1;
        for (auto [type, usage] : elements)
        {
            VertexFormat_AddElement(format, type, usage, bit);
            bit <<= 1;
        }
        VertexFormat_Register(format);
        Graphics_PrepareVertexFormat(format);
        return format->id;
    }
};

constexpr const char* kGameVertex = "attribute vec2 in_Position; attribute vec2 in_TextureCoord;\n"
                                    "attribute vec2 in_TextureCoord1; attribute vec3 in_Normal;\n"
                                    "uniform mat4 tx_Matrices[5]; void main() {}\n";
constexpr const char* kGameFragment = "void main() {}\n";

} // namespace

TEST_F(VertexBatch, StripsShareOneDrawJoinedByDegenerateVertices)
{
    Vertices(PRIMITIVE_TRIANGLE_STRIP, 4, 1);
    Vertices(PRIMITIVE_TRIANGLE_STRIP, 4, 11);
    Graphics_FlushBatch();
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].mode, GLenum(GL_TRIANGLE_STRIP));
    EXPECT_EQ(Xs(Draws()[0]), (std::vector<float>{1, 2, 3, 4, 4, 11, 11, 12, 13, 14}));

    // After an odd strip the new one starts one further on, at an even index.
    Gl().Clear();
    Vertices(PRIMITIVE_TRIANGLE_STRIP, 5, 1);
    Vertices(PRIMITIVE_TRIANGLE_STRIP, 4, 11);
    Vertices(PRIMITIVE_TRIANGLE_STRIP, 3, 21);
    Graphics_FlushBatch();
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Xs(Draws()[0]),
              (std::vector<float>{1, 2, 3, 4, 5, 5, 11, 11, 11, 12, 13, 14, 14, 21, 21, 22, 23}));
}

TEST_F(VertexBatch, LineStripsAndFansNeverShareABatchOtherKindsDo)
{
    struct Case
    {
        int32_t kind;
        size_t draws;
        GLenum mode;
    };
    const Case cases[] = {
        {PRIMITIVE_POINT_LIST, 1, GL_POINTS},
        {PRIMITIVE_LINE_LIST, 1, GL_LINES},
        {PRIMITIVE_LINE_STRIP, 2, GL_LINE_STRIP},
        {PRIMITIVE_TRIANGLE_LIST, 1, GL_TRIANGLES},
        {PRIMITIVE_TRIANGLE_FAN, 2, GL_TRIANGLE_FAN},
        {0, 1, GL_TRIANGLES},
        {9, 1, GL_TRIANGLES},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        Gl().Clear();
        Vertices(c.kind, 6, 0);
        Vertices(c.kind, 6, 10);
        Graphics_FlushBatch();
        ASSERT_EQ(Draws().size(), c.draws);
        for (const GLRecordedDraw& draw : Draws())
        {
            EXPECT_EQ(draw.mode, c.mode);
            EXPECT_EQ(draw.count, GLsizei(12 / c.draws));
        }
    }
}

TEST_F(VertexBatch, ANewKindTextureOrLayoutDrawsTheOpenBatchFirst)
{
    GLTexture* white = g_GraphicsState.whiteTexture;
    const uint32_t pixel = 0xFF0000FF;
    GLTexture* red = GR_Texture_GetGLTexture(GR_Texture_CreateFromRGBA(1, 1, &pixel, 4));
    Gl().Clear();
    Vertices(PRIMITIVE_TRIANGLE_LIST, 3, 0, white);
    Vertices(PRIMITIVE_TRIANGLE_LIST, 3, 10, red);
    Vertices(PRIMITIVE_LINE_LIST, 2, 20, red);
    auto* textured =
        static_cast<VertexTextured*>(Graphics_AllocVertices(PRIMITIVE_LINE_LIST, red, LAYOUT_TEXTURED, 2));
    textured[0] = {0, 0, 0xFFFFFFFF, 30, 0, 0};
    textured[1] = {1, 1, 0xFFFFFFFF, 31, 0, 0};
    Graphics_FlushBatch();
    ASSERT_EQ(Draws().size(), 4u);
    EXPECT_EQ(Draws()[0].textures[0], GLuint(white->glTexture));
    EXPECT_EQ(Draws()[1].textures[0], GLuint(red->glTexture));
    EXPECT_EQ(Xs(Draws()[1]), (std::vector<float>{10, 11, 12}));
    EXPECT_EQ(Draws()[2].mode, GLenum(GL_LINES));
    EXPECT_EQ(Draws()[3].stride, 24);
    EXPECT_EQ(Draws()[3].Floats(kPosition, 1), (std::vector<float>{31, 0, 0}));
    EXPECT_EQ(Draws()[3].Floats(GLRecorder::kTextureCoordLocation, 1), (std::vector<float>{1, 1}));
    EXPECT_EQ(Draws()[3].Word(GLRecorder::kColourLocation, 0), 0xFFFFFFFFu);
}

TEST_F(VertexBatch, FlushesWhenFewerThanThreeSpareVerticesWouldRemain)
{
    // The store starts at 1 MiB: 4096 vertices of a 256-byte format.
    const int32_t wide = WideFormat();
    Raw(wide, 4000);
    ASSERT_EQ(Graphics_GetBatchInfo().capacityBytes, 1 << 20);
    ASSERT_EQ(Graphics_GetBatchInfo().capacityVertices, 4096);
    Raw(wide, 93); // 4093 = 4096 - 3: still fits
    EXPECT_TRUE(Draws().empty());
    EXPECT_EQ(Graphics_GetBatchInfo().count, 4093);
    Raw(wide, 1); // 4094 = 4096 - 2: flushes first
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].count, 4093);
    EXPECT_EQ(Graphics_GetBatchInfo().count, 1);
    EXPECT_EQ(Graphics_GetBatchInfo().capacityBytes, 1 << 20);
}

// The inline quad takes room exactly while a six-vertex request would not
// draw the batch first: the same batch, the same limit, also after the store
// grew; anything else is left to the call.
TEST_F(VertexBatch, TheInlineQuadTakesRoomExactlyWhereTheCallWouldNotFlush)
{
    const uint32_t pixel = 0xFF0000FFu;
    GLTexture* texture = GR_Texture_GetGLTexture(GR_Texture_CreateFromRGBA(1, 1, &pixel, 4));
    GLTexture* other = g_GraphicsState.whiteTexture;
    EXPECT_EQ(Graphics_TryTexturedQuad(texture), nullptr); // no batch open
    struct Case
    {
        int32_t first; // vertices of the batch's first request
        int32_t capacity;
    };
    // 1 MiB holds 43690 textured vertices; a first request of 50000 grows
    // the store to 2 MiB, 87381 of them.
    for (const Case& c : {Case{1, 43690}, Case{50000, 87381}})
    {
        SCOPED_TRACE(c.first);
        Graphics_FlushBatch();
        Gl().Clear();
        ASSERT_NE(Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, texture, LAYOUT_TEXTURED, c.first),
                  nullptr);
        ASSERT_EQ(Graphics_GetBatchInfo().capacityVertices, c.capacity);
        EXPECT_EQ(Graphics_TryTexturedQuad(other), nullptr);
        // Up to three vertices short of the capacity.
        const int32_t last = c.capacity - kBatchJoinReserve - 6;
        ASSERT_NE(Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, texture, LAYOUT_TEXTURED, last - c.first),
                  nullptr);
        VertexTextured* room = Graphics_TryTexturedQuad(texture);
        ASSERT_NE(room, nullptr);
        EXPECT_EQ(Graphics_GetBatchInfo().count, last + 6);
        EXPECT_EQ(Graphics_TryTexturedQuad(texture), nullptr);
        EXPECT_EQ(Graphics_GetBatchInfo().count, last + 6);
        EXPECT_TRUE(Draws().empty());
        // The call draws the batch there.
        ASSERT_NE(Graphics_AllocTexturedQuad(texture), nullptr);
        ASSERT_EQ(Draws().size(), 1u);
        EXPECT_EQ(Draws()[0].count, last + 6);
    }
    // Another kind or layout of the same texture, a pending state or
    // program: the call.
    Graphics_FlushBatch();
    Graphics_AllocVertices(PRIMITIVE_TRIANGLE_STRIP, texture, LAYOUT_TEXTURED, 4);
    EXPECT_EQ(Graphics_TryTexturedQuad(texture), nullptr);
    Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, texture, LAYOUT_POSITION_COLOUR, 6);
    EXPECT_EQ(Graphics_TryTexturedQuad(texture), nullptr);
    Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, texture, LAYOUT_TEXTURED, 6);
    EXPECT_NE(Graphics_TryTexturedQuad(texture), nullptr);
    g_RenderStateManager.SetRenderState(RS_ZTESTENABLE, 1);
    EXPECT_EQ(Graphics_TryTexturedQuad(texture), nullptr);
    g_RenderStateManager.SetRenderState(RS_ZTESTENABLE, 0);
    Graphics_FlushBatch();
    Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, texture, LAYOUT_TEXTURED, 6);
    EXPECT_NE(Graphics_TryTexturedQuad(texture), nullptr);
    Graphics_ResetBatch();
    EXPECT_EQ(Graphics_TryTexturedQuad(texture), nullptr);
    // A texture being deleted, and a batch without a texture (whose quads a
    // slot out of use, which has none, must not join).
    Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, texture, LAYOUT_TEXTURED, 6);
    Graphics_ForgetBatchTexture(texture);
    EXPECT_EQ(Graphics_TryTexturedQuad(texture), nullptr);
    EXPECT_EQ(Graphics_TryTexturedQuad(nullptr), nullptr);
    Graphics_FlushBatch();
    Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, nullptr, LAYOUT_TEXTURED, 6);
    EXPECT_EQ(Graphics_TryTexturedQuad(nullptr), nullptr);
}

TEST_F(VertexBatch, TheStoreGrowsForTheWholeBatchUpToTheBatchLimitElseForTheNewVertices)
{
    const int32_t wide = WideFormat();
    Raw(wide, 2000);
    // 2000 + 6500 = 8500 vertices, within the limit: the store is sized for
    // all of them (2176000 bytes, rounded up to a power of two), so the next
    // batch of that size fits without another flush.
    Raw(wide, 6500);
    EXPECT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Graphics_GetBatchInfo().capacityBytes, 1 << 22);

    // 16000 + 4000 is above the limit: sized for the 4000 only, which fit.
    Graphics_FlushBatch();
    Raw(wide, 16000);
    ASSERT_EQ(Graphics_GetBatchInfo().capacityVertices, 16384);
    Raw(wide, 4000);
    EXPECT_EQ(Graphics_GetBatchInfo().capacityBytes, 1 << 22);
    EXPECT_EQ(Graphics_GetBatchInfo().count, 4000);

    // Between capacity - 2 and the capacity: flushed, sized for the new ones.
    Graphics_FlushBatch();
    Raw(wide, 16000);
    Raw(wide, 383); // 16383
    EXPECT_EQ(Graphics_GetBatchInfo().count, 383);
    EXPECT_EQ(Graphics_GetBatchInfo().capacityBytes, 1 << 22);
}

TEST_F(VertexBatch, AStreamOfQuadsFromAFreshStoreFillsLargeBatches)
{
    for (int quad = 0; quad < 10000; ++quad)
        Vertices(PRIMITIVE_TRIANGLE_LIST, 6, float(quad));
    Graphics_FlushBatch();
    // 60000 vertices of 16 bytes in a store of 65536 vertices: one draw.
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].count, 60000);
}

TEST_F(VertexBatch, ASoftwareRasteriserGetsLongListsInPiecesOfWholePrimitivesAndStripsWhole)
{
    Gl().renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
    Graphics_ProbeCapabilities();
    ASSERT_EQ(g_GraphicsCaps.drawPieceVertices, kSoftwareDrawPieceVertices);
    struct Case
    {
        int32_t kind;
        GLenum mode;
        int32_t perPrimitive; // 0: the kind goes whole
    };
    const Case cases[] = {{PRIMITIVE_TRIANGLE_LIST, GL_TRIANGLES, 3},
                          {PRIMITIVE_LINE_LIST, GL_LINES, 2},
                          {PRIMITIVE_POINT_LIST, GL_POINTS, 1},
                          {PRIMITIVE_TRIANGLE_STRIP, GL_TRIANGLE_STRIP, 0}};
    constexpr int32_t kCount = 1800;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        Gl().Clear();
        Vertices(c.kind, kCount, 0.0f);
        Graphics_FlushBatch();
        ASSERT_FALSE(Draws().empty());
        // The pieces follow each other through the one batch, each of whole
        // primitives, and together draw every vertex once, in order.
        int32_t next = 0;
        for (const GLRecordedDraw& draw : Draws())
        {
            EXPECT_EQ(draw.mode, c.mode);
            EXPECT_EQ(draw.first, next);
            if (c.perPrimitive > 0)
            {
                EXPECT_LE(draw.count, kSoftwareDrawPieceVertices);
                EXPECT_EQ(draw.count % c.perPrimitive, 0);
            }
            EXPECT_EQ(Xs(draw).front(), float(next));
            EXPECT_EQ(Xs(draw).back(), float(next + draw.count - 1));
            next += draw.count;
        }
        EXPECT_EQ(next, kCount);
        EXPECT_EQ(Draws().size(), c.perPrimitive > 0 ? size_t(4) : size_t(1));
    }

    // Any other renderer gets the batch in one draw.
    Gl().renderer = "Mesa Intel(R) UHD Graphics 620";
    Graphics_ProbeCapabilities();
    Gl().Clear();
    Vertices(PRIMITIVE_TRIANGLE_LIST, kCount, 0.0f);
    Graphics_FlushBatch();
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].count, kCount);
}

// A software rasteriser holds memory for each draw with another texture
// until it has rasterised it: it is made to finish after every
// kSoftwareFinishTextureChanges of them, and draws of one texture never
// make it finish; any other renderer is never made to.
TEST_F(VertexBatch, ASoftwareRasteriserFinishesAfterEachRunOfTextureChanges)
{
    std::vector<GLTexture*> textures;
    for (uint32_t i = 0; i < 4; ++i)
    {
        const uint32_t pixel = 0xFF000000u | i;
        textures.push_back(GR_Texture_GetGLTexture(GR_Texture_CreateFromRGBA(1, 1, &pixel, 4)));
    }
    const auto finishes = [&]
    {
        return std::count_if(Gl().Calls().begin(), Gl().Calls().end(),
                             [](const GLRecordedCall& call) { return call.entry == GL_ENTRY_Finish; });
    };
    struct Case
    {
        const char* renderer;
        int32_t textures; // drawn in turn, one draw each
        int32_t draws;
        long finishes;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 4, 3 * kSoftwareFinishTextureChanges + 5, 3},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 2, kSoftwareFinishTextureChanges - 1, 0},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 1, 3 * kSoftwareFinishTextureChanges, 0},
        {"Mesa Intel(R) UHD Graphics 620", 4, 3 * kSoftwareFinishTextureChanges + 5, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.renderer) + ", " + std::to_string(c.textures) + " textures");
        Gl().renderer = c.renderer;
        Graphics_ProbeCapabilities();
        // Draws with other textures until the first finish, so that the
        // case starts where nothing is counted.
        Gl().Clear();
        for (int32_t i = 0; g_GraphicsCaps.drawFinishTextureChanges > 0 && finishes() == 0; ++i)
        {
            ASSERT_LE(i, kSoftwareFinishTextureChanges);
            Vertices(PRIMITIVE_TRIANGLE_LIST, 3, 0, textures[size_t(i % 2)]);
            Graphics_FlushBatch();
        }
        Gl().Clear();
        for (int32_t i = 0; i < c.draws; ++i)
        {
            Vertices(PRIMITIVE_TRIANGLE_LIST, 3, float(i), textures[size_t((i + 1) % c.textures)]);
            Graphics_FlushBatch();
        }
        EXPECT_EQ(Draws().size(), size_t(c.draws));
        EXPECT_EQ(finishes(), c.finishes);
    }
}

TEST_F(VertexBatch, ADirtyStateOrAPendingProgramDrawsTheOpenBatchFirstAndAppliesToTheNext)
{
    Vertices(PRIMITIVE_TRIANGLE_LIST, 3, 0);
    g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, 0);
    Vertices(PRIMITIVE_TRIANGLE_LIST, 3, 10);
    // The draw of the first batch, then the state, then the second batch.
    Graphics_FlushBatch();
    EXPECT_EQ(
        Gl().Texts({GL_ENTRY_DrawArrays, GL_ENTRY_Disable}),
        (std::vector<std::string>{"glDrawArrays(4, 0, 3)", "glDisable(3042)", "glDrawArrays(4, 0, 3)"}));

    // A state requested and taken back before the next vertices changes
    // nothing.
    Gl().Clear();
    Vertices(PRIMITIVE_TRIANGLE_LIST, 3, 0);
    g_RenderStateManager.SetRenderState(RS_ZTESTENABLE, 1);
    g_RenderStateManager.SetRenderState(RS_ZTESTENABLE, 0);
    Vertices(PRIMITIVE_TRIANGLE_LIST, 3, 10);
    Graphics_FlushBatch();
    EXPECT_EQ(Draws().size(), 1u);

    // A program selected between two draws applies to the second.
    const int32_t program = ShaderManager_Add(kGameVertex, kGameFragment);
    ASSERT_GE(program, 0);
    Gl().Clear();
    Vertices(PRIMITIVE_TRIANGLE_LIST, 3, 0);
    const GLuint builtin = GLuint(ShaderManager_GetByIndex(Graphics_BuiltinPrograms().untextured[0])->program);
    ShaderManager_SelectPending(program);
    Vertices(PRIMITIVE_TRIANGLE_LIST, 3, 10);
    Graphics_FlushBatch();
    ASSERT_EQ(Draws().size(), 2u);
    EXPECT_EQ(Draws()[0].program, builtin);
    EXPECT_EQ(Draws()[1].program, GLuint(ShaderManager_GetByIndex(program)->program));
    // Selecting it and going back before a flush leaves nothing pending.
    ShaderManager_SelectPending(-1);
    ShaderManager_SelectPending(program);
    EXPECT_FALSE(ShaderManager_IsChangePending());
    ShaderManager_SelectPending(-1);
    Graphics_FlushBatch();
}

TEST_F(VertexBatch, AnEmptyBatchStillBindsItsTextureAndUnallocGivesVerticesBack)
{
    const uint32_t pixel = 0xFF00FF00;
    GLTexture* green = GR_Texture_GetGLTexture(GR_Texture_CreateFromRGBA(1, 1, &pixel, 4));
    Gl().Clear();
    Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, green, LAYOUT_POSITION_COLOUR, 0);
    Graphics_FlushBatch();
    EXPECT_TRUE(Draws().empty());
    EXPECT_EQ(Gl().BoundTexture(0), GLuint(green->glTexture));

    Vertices(PRIMITIVE_TRIANGLE_LIST, 9, 0);
    Graphics_UnallocVertices(3);
    Graphics_FlushBatch();
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Xs(Draws()[0]), (std::vector<float>{0, 1, 2, 3, 4, 5}));
}

TEST_F(VertexBatch, BuiltinLayoutsFeedTheProgramsAttributes)
{
    // Layout 36 (and any other id without the user-format bit) binds the
    // normal layout; lighting off draws it with the textured program.
    VertexNormal vertices[3] = {};
    for (int i = 0; i < 3; ++i)
        vertices[i] = {float(i), 1, 2, 0, 0, 1, 0xFF112233u, 0.5f, 0.25f};
    for (int32_t layout : {int32_t(LAYOUT_NORMAL), 20})
    {
        Gl().Clear();
        Graphics_DrawPrimitives(PRIMITIVE_TRIANGLE_LIST, 3, vertices, layout);
        ASSERT_EQ(Draws().size(), 1u);
        const GLRecordedDraw& draw = Draws()[0];
        EXPECT_EQ(draw.stride, 36);
        EXPECT_EQ(draw.Floats(kPosition, 2), (std::vector<float>{2, 1, 2}));
        EXPECT_EQ(draw.Word(GLRecorder::kColourLocation, 1), 0xFF112233u);
        EXPECT_EQ(draw.Floats(GLRecorder::kTextureCoordLocation, 0), (std::vector<float>{0.5f, 0.25f}));
        // Every attribute is disabled again after the draw.
        EXPECT_EQ(Gl().Count(GL_ENTRY_EnableVertexAttribArray),
                  Gl().Count(GL_ENTRY_DisableVertexAttribArray));
    }
}

TEST_F(VertexBatch, AFormatThatDoesNotExistReservesNothingAndWritesNothing)
{
    // A vertex of no known size: the caller could not know how many bytes to
    // write, so nothing is reserved and the open batch stays as it was.
    Vertices(PRIMITIVE_TRIANGLE_LIST, 3, 0);
    EXPECT_EQ(Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, nullptr, 0x1000123, 1000), nullptr);
    EXPECT_EQ(Log(), "Invalid vertex format: 0x1000123\n");
    EXPECT_EQ(Graphics_GetBatchInfo().count, 3);
    EXPECT_EQ(Graphics_GetBatchInfo().layout, LAYOUT_POSITION_COLOUR);

    // A format deleted after use: its id names nothing any more.
    const int32_t id = Format({{3, 1}, {5, 2}});
    auto* v = static_cast<uint8_t*>(Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, nullptr, id, 3));
    ASSERT_NE(v, nullptr);
    memset(v, 0, 3 * 16);
    Graphics_FlushBatch();
    VertexFormat* format = VertexFormat_Find(id);
    Graphics_ReleaseVertexFormat(format);
    VertexFormat_Delete(format);
    ClearLog();
    EXPECT_EQ(Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, nullptr, id, 100000), nullptr);
    EXPECT_EQ(
        Log(), "Invalid vertex format: 0x" +
                   [&]
                   {
                       char hex[16];
                       snprintf(hex, sizeof hex, "%x", id);
                       return std::string(hex);
                   }() +
                   "\n");
    EXPECT_EQ(Graphics_GetBatchInfo().count, 0);
    EXPECT_EQ(Graphics_GetBatchInfo().kind, -1);
}

TEST_F(VertexBatch, UserFormatsFeedTheBuiltinNamesByUsageTheFirstElementOfAUsageWinning)
{
    // position (2 floats), colour, texture coordinate, texture coordinate.
    const int32_t id = Format({{2, 1}, {5, 2}, {2, 4}, {2, 4}});
    const VertexFormat* format = VertexFormat_Find(id);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->stride, 28);
    EXPECT_EQ(format->elementMask, 15);
    EXPECT_EQ(format->usageMask, 0x16);
    const VertexFormatGLElement* gl = format->glElements;
    EXPECT_EQ(gl[0].glType, GLenum(GL_FLOAT));
    EXPECT_EQ(gl[1].glType, GLenum(GL_UNSIGNED_BYTE));
    EXPECT_EQ(gl[1].components, 4);
    EXPECT_EQ(gl[1].normalised, 1);
    EXPECT_EQ(gl[2].usageIndex, 0);
    EXPECT_EQ(gl[3].usageIndex, 1);

    auto* v = static_cast<float*>(Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, nullptr, id, 3));
    ASSERT_NE(v, nullptr);
    for (int i = 0; i < 3; ++i)
    {
        float* vertex = v + i * 7;
        vertex[0] = float(i);
        vertex[1] = 9;
        const uint32_t colour = 0xFF0000FF;
        memcpy(&vertex[2], &colour, 4);
        vertex[3] = 0.1f, vertex[4] = 0.2f, vertex[5] = 0.7f, vertex[6] = 0.8f;
    }
    Graphics_FlushBatch();
    ASSERT_EQ(Draws().size(), 1u);
    const GLRecordedDraw& draw = Draws()[0];
    EXPECT_EQ(draw.stride, 28);
    EXPECT_EQ(draw.Floats(kPosition, 2), (std::vector<float>{2, 9}));
    EXPECT_EQ(draw.Word(GLRecorder::kColourLocation, 0), 0xFF0000FFu);
    EXPECT_EQ(draw.Floats(GLRecorder::kTextureCoordLocation, 1), (std::vector<float>{0.1f, 0.2f}));

    // Without colour there is no built-in program for the attribute set:
    // nothing is drawn.
    Gl().Clear();
    const int32_t noColour = Format({{2, 1}, {2, 4}});
    ASSERT_NE(Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, nullptr, noColour, 3), nullptr);
    Graphics_FlushBatch();
    EXPECT_TRUE(Draws().empty());
}

TEST_F(VertexBatch, AGameProgramsAttributeListTakesElementsByUsageAndUsageIndex)
{
    const char* names[] = {"in_Position", "in_TextureCoord1", "in_TextureCoord", "in_Normal"};
    const int32_t program = ShaderManager_Add(kGameVertex, kGameFragment, nullptr, nullptr, 4, names);
    ASSERT_GE(program, 0);
    const GLShader* shader = ShaderManager_GetByIndex(program);
    EXPECT_EQ(std::vector<int32_t>(shader->userAttributeUsages, shader->userAttributeUsages + 4),
              (std::vector<int32_t>{1, 4, 4, 3}));
    EXPECT_EQ(std::vector<int32_t>(shader->userAttributeUsageIndices, shader->userAttributeUsageIndices + 4),
              (std::vector<int32_t>{0, 0, 1, 0}));
    ShaderManager_SelectPending(program);
    Graphics_FlushBatch();

    // position, texture coordinate 0, texture coordinate 1; no normal.
    const int32_t id = Format({{2, 1}, {2, 4}, {2, 4}});
    Gl().Clear();
    auto* v = static_cast<float*>(Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, nullptr, id, 3));
    for (int i = 0; i < 18; ++i)
        v[i] = float(i);
    Graphics_FlushBatch();
    ASSERT_EQ(Draws().size(), 1u);
    const GLRecordedDraw& draw = Draws()[0];
    const GLint first = shader->userAttributeLocations[1];  // in_TextureCoord1: usage index 0
    const GLint second = shader->userAttributeLocations[2]; // in_TextureCoord: usage index 1
    EXPECT_EQ(draw.Floats(kPosition, 0), (std::vector<float>{0, 1}));
    EXPECT_EQ(draw.Floats(GLuint(first), 0), (std::vector<float>{2, 3}));
    EXPECT_EQ(draw.Floats(GLuint(second), 1), (std::vector<float>{10, 11}));
    // The normal has no element: it is neither enabled nor fed, and the draw
    // happens.
    EXPECT_EQ(draw.Attribute(GLuint(shader->userAttributeLocations[3])), nullptr);
    EXPECT_EQ(draw.attributes.size(), 3u);

    ShaderManager_SelectPending(-1);
    Graphics_FlushBatch();
}

TEST_F(VertexBatch, FrozenBuffersUploadOnceAndDrawFromTheirBufferObject)
{
    VertexTextured vertices[3];
    for (int i = 0; i < 3; ++i)
        vertices[i] = {0.5f, 0.5f, 0xFFFFFFFFu, float(i), float(2 * i), 0.0f};
    GLVertexBuffer record;
    ASSERT_TRUE(Graphics_CreateVertexBufferObject(&record, LAYOUT_TEXTURED, 3, 0));
    EXPECT_EQ(record.vertexSize, 24);
    EXPECT_TRUE(Graphics_HasVertexBufferObject(&record));
    Graphics_UploadVertexBufferObject(&record, vertices, sizeof vertices);
    EXPECT_EQ(
        Gl().Texts({GL_ENTRY_BufferData}),
        (std::vector<std::string>{"glBufferData(34962, 72, ptr, " + std::to_string(GL_STATIC_DRAW) + ")"}));

    Vertices(PRIMITIVE_TRIANGLE_LIST, 3, 100); // an open batch goes first
    Gl().Clear();
    Graphics_DrawVertexBuffer(PRIMITIVE_TRIANGLE_LIST, 3, LAYOUT_TEXTURED, nullptr, &record);
    ASSERT_EQ(Draws().size(), 2u);
    EXPECT_EQ(Xs(Draws()[0]), (std::vector<float>{100, 101, 102}));
    EXPECT_EQ(Draws()[1].Floats(kPosition, 2), (std::vector<float>{2, 4, 0}));
    EXPECT_EQ(Gl().Texts({GL_ENTRY_BindBuffer}),
              (std::vector<std::string>{"glBindBuffer(34962, " + std::to_string(record.bufferObject) + ")",
                                        "glBindBuffer(34962, 0)"}));

    // Nothing for no vertices; nothing without a buffer object.
    Gl().Clear();
    Graphics_DrawVertexBuffer(PRIMITIVE_TRIANGLE_LIST, 0, LAYOUT_TEXTURED, nullptr, &record);
    Graphics_DeleteVertexBufferObject(&record);
    EXPECT_FALSE(Graphics_HasVertexBufferObject(&record));
    Graphics_DrawVertexBuffer(PRIMITIVE_TRIANGLE_LIST, 3, LAYOUT_TEXTURED, nullptr, &record);
    EXPECT_TRUE(Draws().empty());
    EXPECT_EQ(Gl().Count(GL_ENTRY_DeleteBuffers), 1u);

    // Contents that change often stream; an unknown format takes size 1;
    // without buffer objects nothing is made.
    GLVertexBuffer often;
    ASSERT_TRUE(Graphics_CreateVertexBufferObject(&often, 0x1000777, 3, 2));
    EXPECT_EQ(often.vertexSize, 1);
    EXPECT_NE(Log().find("Invalid vertex format: 0x1000777\n"), std::string::npos);
    Graphics_UploadVertexBufferObject(&often, vertices, 8);
    EXPECT_EQ(Gl().Calls().back().entry, GL_ENTRY_BindBuffer);
    EXPECT_EQ(Gl().Texts({GL_ENTRY_BufferData}).back(),
              "glBufferData(34962, 8, ptr, " + std::to_string(GL_STREAM_DRAW) + ")");
    Graphics_DeleteVertexBufferObject(&often);
    g_GraphicsCaps.bufferObjects = false;
    GLVertexBuffer none;
    EXPECT_FALSE(Graphics_CreateVertexBufferObject(&none, LAYOUT_TEXTURED, 3, 0));
    EXPECT_FALSE(Graphics_HasVertexBufferObject(&none));
}

// A page of the game file is made while the draw that uses it is asked for:
// game code (the game's share) gets a page memory cannot take as its
// catchable error, and the batch holds nothing of it, so no later flush
// fails on it again; what was batched before is drawn. The runner's own
// drawing passes over such a page this time, and draws it once there is
// room.
TEST_F(VertexBatch, APageThatCannotBeMadeFailsTheDrawThatAskedForIt)
{
    constexpr int64_t kKB = 1024;
    DriverRoomScope room;
    GameMemoryErrors errors;
    const std::vector<uint8_t> rgba(4096 * 4096 * 4, 0x80);
    const std::vector<uint8_t> png = gamebuilder::EncodePNG(rgba.data(), 4096, 4096);
    GLTexture* page = CreateTextureFromData(png.data(), int32_t(png.size()), nullptr, 6, false);
    // Neither the game's memory nor the runner's takes the page of 64 MB.
    auto shortOfMemory = [] { DriverRoomScope::Leave(128 * kKB, 64 * 1024 * kKB); };
    shortOfMemory();
    Vertices(PRIMITIVE_TRIANGLE_LIST, 3, 0.0f);
    Gl().Clear();
    bool raised = false;
    try
    {
        Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, page, LAYOUT_POSITION_COLOUR, 3);
    }
    catch (const ZrTXSException&)
    {
        raised = true;
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Graphics_GetBatchInfo().kind, -1);
    EXPECT_EQ(Graphics_GetBatchInfo().count, 0);
    Gl().Clear();
    Graphics_FlushBatch();
    EXPECT_TRUE(Draws().empty());
    // (The error's report took the reserve, whose room the driver may have.)
    shortOfMemory();
    Gl().Clear();
    {
        const MemoryShareScope runner(MemoryShare::kRunner);
        Vertices(PRIMITIVE_TRIANGLE_LIST, 3, 0.0f, page);
        Graphics_FlushBatch();
        EXPECT_TRUE(Draws().empty());
        EXPECT_EQ(Gl().Count(GL_ENTRY_TexImage2D), 0u);

        DriverRoomScope::Plenty();
        Vertices(PRIMITIVE_TRIANGLE_LIST, 3, 0.0f, page);
        Graphics_FlushBatch();
        ASSERT_EQ(Draws().size(), 1u);
        EXPECT_EQ(Draws()[0].textures[0], GLuint(page->glTexture));
    }
    DeleteTexture(page);
}
