// OpenGL textures on the recording device: sources of every kind uploaded
// at their first bind (and a source that fails tried once only), the mipmap chains
// and when a texture is uploaded again for a stage's mip setting, stores,
// reading sources back, flushing, region updates and the render-target
// stack.
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"

#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "gamebuilder/TextureImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

Bytes Fixture(const char* name)
{
    std::ifstream in(std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Graphics/fixtures/" + name,
                     std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A "RAW " source: header then the given row bytes.
Bytes Raw(uint32_t width, uint32_t height, uint32_t kind, const Bytes& rows)
{
    Bytes out = {'R', 'A', 'W', ' '};
    for (uint32_t v : {width, height, kind})
        for (int b = 0; b < 4; ++b)
            out.push_back(uint8_t(v >> (8 * b)));
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

class GLTextures : public RecordedGraphics
{
protected:
    std::vector<const GLRecordedCall*> Images()
    {
        std::vector<const GLRecordedCall*> out;
        for (const GLRecordedCall& call : Gl().Calls())
            if (call.entry == GL_ENTRY_TexImage2D)
                out.push_back(&call);
        return out;
    }

    static void SetMip(uint32_t mode)
    {
        g_RenderStateManager.SetSamplerState(0, SS_MIPENABLE, mode);
        g_RenderStateManager.Flush();
    }
};

} // namespace

TEST_F(GLTextures, EverySourceKindIsUploadedAtItsFirstBindOnly)
{
    const Bytes png = Fixture("quadrants.png");
    Bytes rgba(16 * 16 * 4, 0x80);
    const Bytes fioq = gamebuilder::EncodeQOIF(rgba.data(), 16, 16);
    const Bytes bzip = gamebuilder::EncodeQOIFBzip2(rgba.data(), 16, 16);
    const Bytes raw = Raw(2, 2, 0, Bytes(16, 0x7F));
    struct Case
    {
        const char* what;
        const Bytes& source;
        const char* log;
    };
    const Case cases[] = {
        {"PNG", png, "Texture #3 16,16\n"},
        {"fioq", fioq, "Texture #3-QOI 16,16\n"},
        {"2zoq", bzip, "Texture #3-QOI 16,16\n"},
        {"RAW", raw, ""},
    };
    for (const Case& c : cases)
    {
        GLTextureInfo info;
        GLTexture* t = CreateTextureFromData(c.source.data(), int32_t(c.source.size()), &info, 6, false);
        EXPECT_EQ(info.width, c.source == raw ? 2 : 16) << c.what;
        EXPECT_EQ(info.bitsPerPixel, 32);
        EXPECT_TRUE(Images().empty()) << c.what << ": nothing before the first bind";
        EXPECT_FALSE(Texture_IsResident(t));
        SetTexture(0, t);
        ASSERT_EQ(Images().size(), 1u) << c.what;
        EXPECT_EQ(Images()[0]->Int(3), info.width);
        EXPECT_TRUE(Texture_IsResident(t));
        EXPECT_NE(Log().find(c.log), std::string::npos) << c.what << Log();
        EXPECT_EQ(Images()[0]->values.size(), size_t(info.width) * size_t(info.height) * 4);
        SetTexture(1, t);
        SetTexture(0, t);
        EXPECT_EQ(Images().size(), 1u) << c.what << ": bound again without an upload";
        DeleteTexture(t);
        Gl().Clear();
        ClearLog();
    }
}

TEST_F(GLTextures, SixteenBitRawAndPowerVRSources)
{
    // 16-bit pixels go up as 4:4:4:4 and never get mipmaps; nothing reads
    // them back.
    const Bytes raw16 = Raw(2, 1, 1, Bytes{0x21, 0x43, 0x65, 0x87});
    GLTexture* t = CreateTextureFromData(raw16.data(), int32_t(raw16.size()), nullptr, 6, false);
    EXPECT_EQ(t->format, kTextureFormatRGBA4);
    SetMip(1);
    SetTexture(0, t);
    ASSERT_EQ(Images().size(), 1u);
    EXPECT_EQ(Images()[0]->Int(7), GL_UNSIGNED_SHORT_4_4_4_4);
    EXPECT_EQ(t->flags & kTextureHasMipmaps, 0u);
    bool png = true, compressed = true;
    EXPECT_EQ(GetTexturePixels(t, &png, &compressed), nullptr);
    // A "RAW " source shorter than its header says makes nothing.
    const Bytes cut = Raw(4, 4, 0, Bytes(10, 1));
    GLTexture* shortRaw = CreateTextureFromData(cut.data(), int32_t(cut.size()), nullptr, 6, false);
    SetTexture(0, shortRaw);
    EXPECT_EQ(shortRaw->glTexture, -1);
    // PowerVR: the header's size, a GL texture without an image.
    Bytes pvr(52, 0);
    pvr[4] = 32;  // height
    pvr[8] = 64;  // width
    memcpy(pvr.data() + 44, "PVR!", 4);
    GLTexture* p = CreateTextureFromData(pvr.data(), int32_t(pvr.size()), nullptr, 6, false);
    EXPECT_EQ(p->width, 64);
    EXPECT_EQ(p->height, 32);
    Gl().Clear();
    SetTexture(0, p);
    EXPECT_TRUE(Images().empty());
    EXPECT_NE(p->glTexture, -1);
    EXPECT_EQ(GetTexturePixels(p, &png, &compressed), nullptr);
}

// A source that does not decode makes no GL texture, and it is decoded and
// logged once: a page drawn every frame does not fill the log.
TEST_F(GLTextures, ASourceThatFailsIsTriedAndLoggedOnce)
{
    const Bytes junk = {'J', 'U', 'N', 'K', 0, 0, 0, 0};
    Bytes damagedPng = Fixture("quadrants.png");
    damagedPng.resize(60); // the signature and a header, no image data
    Bytes rgba(16 * 16 * 4, 0x80);
    Bytes damagedQoif = gamebuilder::EncodeQOIFBzip2(rgba.data(), 16, 16);
    std::fill(damagedQoif.begin() + 16, damagedQoif.end(), uint8_t(0xA5));
    struct Case
    {
        const char* what;
        const Bytes& source;
        const char* line;
    };
    const Case cases[] = {
        {"unknown magic", junk, "FAILED: Unknown texture format. 4b4e554a\n"},
        {"damaged PNG", damagedPng, "LoadTextureFromPNG :: a PNG error occured\n"},
        {"damaged compressed page", damagedQoif, "LoadTextureFromQOIF :: a QOIF error occured\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        GLTexture* t = CreateTextureFromData(c.source.data(), int32_t(c.source.size()), nullptr, 6, false);
        ClearLog();
        Gl().Clear();
        for (int frame = 0; frame < 50; ++frame)
        {
            SetTexture(0, t);
            SetTexture(1, t);
            PrefetchTexture(t);
            BindDefaultTexture();
        }
        EXPECT_EQ(t->glTexture, -1);
        EXPECT_FALSE(Texture_IsResident(t));
        EXPECT_TRUE(Images().empty());
        const std::string log = Log();
        const size_t first = log.find(c.line);
        ASSERT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find(c.line, first + 1), std::string::npos) << log;
        // A flush (a lost context, a texture_flush) does not bring it back.
        FlushTexture(t);
        SetTexture(0, t);
        EXPECT_EQ(Log().find(c.line, first + 1), std::string::npos);
        DeleteTexture(t);
    }
    // Reading the source back decodes it afresh and reports it each time.
    GLTexture* u = CreateTextureFromData(junk.data(), int32_t(junk.size()), nullptr, 6, false);
    ClearLog();
    bool png = true, compressed = true;
    EXPECT_EQ(GetTexturePixels(u, &png, &compressed), nullptr);
    EXPECT_NE(Log().find("FAILED\n"), std::string::npos);
    DeleteTexture(u);
}

TEST_F(GLTextures, MipmapChainsAreBoxAveragesDownToOnePixel)
{
    // 256 x 1: levels of 128, 64 ... 1, each pixel the average of two.
    Bytes row(256 * 4);
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = uint8_t(i / 4);
    GLTexture* wide = CreateTextureFromPixels(row.data(), 256, 1);
    SetMip(1);
    Gl().Clear();
    SetTexture(0, wide);
    std::vector<const GLRecordedCall*> levels = Images();
    ASSERT_EQ(levels.size(), 9u);
    for (int32_t level = 1; level <= 8; ++level)
    {
        EXPECT_EQ(levels[size_t(level)]->Int(1), level);
        EXPECT_EQ(levels[size_t(level)]->Int(3), 256 >> level);
        EXPECT_EQ(levels[size_t(level)]->Int(4), 1);
    }
    // Level 1 pixel i: (2i + 2i + 1) / 2 truncated = 2i.
    EXPECT_EQ(levels[1]->values[4 * 5], 10.0f);
    EXPECT_NE(wide->flags & kTextureHasMipmaps, 0u);

    // 3 x 5: level 1 is 1 x 2, from the 2 x 2 blocks at rows 0-1 and 2-3.
    Bytes small(3 * 5 * 4);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x)
            small[size_t(y * 3 + x) * 4] = uint8_t(10 * y + x);
    GLTexture* odd = CreateTextureFromPixels(small.data(), 3, 5);
    Gl().Clear();
    SetTexture(0, odd);
    levels = Images();
    ASSERT_GE(levels.size(), 2u);
    EXPECT_EQ(levels[1]->Int(3), 1);
    EXPECT_EQ(levels[1]->Int(4), 2);
    EXPECT_EQ(levels[1]->values[0], float((0 + 1 + 10 + 11) / 4));
    EXPECT_EQ(levels[1]->values[4], float((20 + 21 + 30 + 31) / 4));

    // 1 x 1: no level, but marked as having mipmaps.
    const uint32_t one = 0xFFFFFFFFu;
    GLTexture* dot = CreateTextureFromPixels(&one, 1, 1);
    Gl().Clear();
    SetTexture(0, dot);
    EXPECT_EQ(Images().size(), 1u);
    EXPECT_NE(dot->flags & kTextureHasMipmaps, 0u);
}

TEST_F(GLTextures, AMarkedPageFollowsTheStagesMipSetting)
{
    const Bytes png = Fixture("quadrants.png");
    GLTexture* page = CreateTextureFromData(png.data(), int32_t(png.size()), nullptr, 6, true);
    page->flags |= kTextureWantsMipmaps;
    SetMip(2);
    SetTexture(0, page);
    EXPECT_EQ(Images().size(), 5u); // 16, 8, 4, 2, 1
    EXPECT_NE(page->flags & kTextureHasMipmaps, 0u);
    // Bound afresh on a stage without mipmaps it is uploaded again without
    // them.
    SetMip(0);
    SetTexture(0, nullptr);
    Gl().Clear();
    SetTexture(0, page);
    EXPECT_EQ(Images().size(), 1u);
    EXPECT_EQ(page->flags & kTextureHasMipmaps, 0u);
    // Prefetching follows stage 0's requested setting.
    g_RenderStateManager.SetSamplerState(0, SS_MIPENABLE, 2);
    Gl().Clear();
    PrefetchTexture(page);
    EXPECT_EQ(Images().size(), 5u);
    // An unmarked texture is not given mipmaps by setting 2.
    GLTexture* plain = CreateTextureFromData(png.data(), int32_t(png.size()), nullptr, 6, true);
    SetMip(2);
    Gl().Clear();
    SetTexture(0, plain);
    EXPECT_EQ(Images().size(), 1u);
}

TEST_F(GLTextures, StoresAreClearedAndRoundedWithoutNonPowerOfTwoSupport)
{
    GLTexture* npot = AllocTexture(100, 60, 0, 6);
    EXPECT_EQ(npot->width, 100);
    UploadTexture(npot);
    EXPECT_NE(npot->flags & kTextureNotPowerOfTwo, 0u);

    g_GraphicsCaps.nonPowerOfTwo = false;
    g_GraphicsCaps.maxTextureSize = 64;
    GLTexture* rounded = AllocTexture(100, 3, 0, 6);
    EXPECT_EQ(rounded->width, 64);
    EXPECT_EQ(rounded->height, 4);
    // 3 x 3 pixels in a 4 x 4 store: the rest of the store is zero.
    const Bytes pixels(3 * 3 * 4, 0xAB);
    GLTextureInfo info;
    GLTexture* t = CreateTextureFromPixels(pixels.data(), 3, 3, &info);
    EXPECT_EQ(info.width, 4);
    const uint8_t* store = GetTexturePixels(t, nullptr, nullptr);
    ASSERT_NE(store, nullptr);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(store[size_t(y * 4 + x) * 4], x < 3 && y < 3 ? 0xAB : 0) << x << "," << y;
    EXPECT_NE(Log().find("finished(2)!!\n"), std::string::npos);
}

TEST_F(GLTextures, FlushingUnloadsAndTheNextBindUploadsAgain)
{
    const uint32_t pixel = 0xFF00FF00u;
    GLTexture* t = CreateTextureFromPixels(&pixel, 1, 1);
    SetTexture(2, t);
    ASSERT_TRUE(Texture_IsResident(t));
    FlushTexture(t);
    EXPECT_FALSE(Texture_IsResident(t));
    EXPECT_EQ(t->glTexture, -1);
    EXPECT_EQ(Textures_StageBinding(2), nullptr);
    EXPECT_EQ(g_TextureStageChanged[2], 1);
    Gl().Clear();
    SetTexture(2, t);
    EXPECT_EQ(Images().size(), 1u);
    // Region updates: a store is needed; nothing is sent while unloaded.
    EXPECT_TRUE(UpdateTextureRegion(t, 0, 0, 1, 1));
    EXPECT_EQ(Gl().Count(GL_ENTRY_TexSubImage2D), 1u);
    FlushTexture(t);
    EXPECT_TRUE(UpdateTextureRegion(t, 0, 0, 1, 1));
    EXPECT_TRUE(UpdateTextureRegion(t, 5, 5, 1, 1));
    EXPECT_EQ(Gl().Count(GL_ENTRY_TexSubImage2D), 1u);
    const Bytes png = Fixture("quadrants.png");
    GLTexture* page = CreateTextureFromData(png.data(), int32_t(png.size()), nullptr, 6, false);
    EXPECT_FALSE(UpdateTextureRegion(page, 0, 0, 1, 1));
}

// A page of the game file is made once room for it is known: asked of the
// game's memory first (no decode and no TexImage2D while the driver's copy
// finds no room there), then of the runner's, which still takes a small
// page for a game that filled its memory. A page neither can take, or one
// the driver could not copy (GL_OUT_OF_MEMORY), leaves no GL texture, is
// logged and left unbound, is not failed for good, and is made at the next
// bind with room.
TEST_F(GLTextures, APageWithoutRoomIsMadeAtTheNextBindWithRoom)
{
    constexpr int64_t kKB = 1024;
    DriverRoomScope room;
    auto page = [](int32_t side)
    {
        const Bytes rgba(size_t(side) * size_t(side) * 4, 0x80);
        return gamebuilder::EncodePNG(rgba.data(), side, side);
    };
    const Bytes smallPng = page(256);
    const Bytes bigPng = page(4096);
    // Only the game's memory is short: the runner's share takes a page of
    // 256 KB.
    GLTexture* small = CreateTextureFromData(smallPng.data(), int32_t(smallPng.size()), nullptr, 6, false);
    DriverRoomScope::Leave(128 * kKB, 256 * kKB);
    SetTexture(0, small);
    EXPECT_TRUE(Texture_IsResident(small));
    EXPECT_EQ(Images().size(), 1u);
    DeleteTexture(small);

    // One of 64 MB neither takes.
    DriverRoomScope::Plenty();
    GLTexture* big = CreateTextureFromData(bigPng.data(), int32_t(bigPng.size()), nullptr, 6, false);
    ASSERT_EQ(big->width, 4096);
    struct Case
    {
        const char* what;
        std::function<void()> refuse;
        size_t images; // the driver asked
    };
    const Case cases[] = {
        {"no memory for the decode or the copy", [] { DriverRoomScope::Leave(128 * kKB, 64 * 1024 * kKB); }, 0},
        {"the driver out of memory", [this] { Gl().storageLimit = 128 * kKB; }, 1},
    };
    for (const Case& c : cases)
    {
        c.refuse();
        Gl().Clear();
        ClearLog();
        SetTexture(0, big);
        EXPECT_EQ(Images().size(), c.images) << c.what;
        EXPECT_EQ(big->glTexture, -1) << c.what;
        EXPECT_FALSE(Texture_IsResident(big)) << c.what;
        EXPECT_FALSE(Textures_Drawable(big)) << c.what;
        EXPECT_EQ(Gl().BoundTexture(0), 0u) << c.what;
        EXPECT_EQ(big->flags & kTextureSourceFailed, 0u) << c.what;
        EXPECT_NE(Log().find("CreateTexture(): no memory for a 4096 x 4096 texture"), std::string::npos) << c.what;
        EXPECT_EQ(Gl().Count(GL_ENTRY_GenTextures), Gl().Count(GL_ENTRY_DeleteTextures)) << c.what;

        DriverRoomScope::Plenty();
        Gl().storageLimit = 0;
        Gl().Clear();
        SetTexture(0, big);
        EXPECT_TRUE(Texture_IsResident(big)) << c.what;
        EXPECT_TRUE(Textures_Drawable(big)) << c.what;
        ASSERT_EQ(Images().size(), 1u) << c.what;
        EXPECT_EQ(Images()[0]->Int(3), 4096) << c.what;
        EXPECT_EQ(Gl().BoundTexture(0), GLuint(big->glTexture)) << c.what;
        FlushTexture(big);
    }
    DeleteTexture(big);
}

TEST_F(GLTextures, TheRenderTargetStackHoldsAHundredTargetsAboveTheWindow)
{
    GLTexture* target = AllocTexture(32, 16, kAllocRenderTarget | kAllocDepthStencil, 6);
    ASSERT_NE(target->framebuffer, -1);
    EXPECT_TRUE(PushRenderTarget());
    EXPECT_TRUE(SetRenderTargetTexture(0, target));
    EXPECT_EQ(g_GraphicsState.yFlip, -1);
    EXPECT_EQ(Textures_CurrentFramebuffer(), target->framebuffer);
    EXPECT_EQ(Graphics_TargetWidth(), 32);
    // The target cannot be bound as a texture meanwhile.
    ClearLog();
    SetTexture(0, target);
    EXPECT_NE(Log().find("Trying to set texture that is also bound as surface - bailing...\n"), std::string::npos);
    EXPECT_NE(Textures_StageBinding(0), target);
    // Only as many slots as the device offers (at most 4).
    EXPECT_FALSE(SetRenderTargetTexture(4, target));
    EXPECT_FALSE(SetRenderTargetTexture(-1, target));
    for (int32_t i = 1; i < 100; ++i)
        ASSERT_TRUE(PushRenderTarget()) << i;
    EXPECT_FALSE(PushRenderTarget());
    EXPECT_EQ(Textures_RenderTargetTop(), 100);
    for (int32_t i = 0; i < 99; ++i)
        ASSERT_TRUE(PopRenderTarget());
    EXPECT_EQ(g_GraphicsState.yFlip, -1);
    EXPECT_TRUE(PopRenderTarget());
    EXPECT_EQ(g_GraphicsState.yFlip, 1);
    EXPECT_EQ(Textures_CurrentFramebuffer(), 0);
    EXPECT_FALSE(PopRenderTarget());
    // A texture that is no render target has framebuffer -1: binding it
    // logs the recorded source position first.
    const uint32_t pixel = 0;
    GLTexture* plain = CreateTextureFromPixels(&pixel, 1, 1);
    PushRenderTarget();
    ClearLog();
    SetRenderTargetTexture(0, plain);
    EXPECT_NE(Log().find("File: Files/Graphics_API/CommonOpenGL/TexturesM\n, Line: 396\n\n"), std::string::npos)
        << Log();
    PopRenderTarget();
}
