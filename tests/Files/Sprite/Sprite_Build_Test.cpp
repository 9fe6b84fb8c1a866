// Building and editing sprite images at run time: strips cut into frames,
// own textures and frame entries, frames added from pictures, merges,
// alpha taken from another sprite, copies, and frames handed out for saving.
#include "Files/Code/Code_TestSupport.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_TestSupport.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestLog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <tuple>

using namespace spritetest;
using testsupport::ErrorOf;

namespace
{

// A 32-bit picture of width x height whose pixels are one colour.
std::unique_ptr<TBitmap> Picture(int32_t width, int32_t height, uint32_t colour)
{
    std::unique_ptr<TBitmap> bitmap(TBitmap_Create());
    bitmap->SetWidth(width);
    bitmap->SetHeight(height);
    int stride = 0;
    uint8_t* rows = bitmap->Lock(0, nullptr, &stride);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            memcpy(rows + y * stride + x * 4, &colour, 4);
    return bitmap;
}

PixelFn Column()
{
    // Each pixel's red byte is its column in the strip: frame f, column x of
    // a 33-wide frame is strip column 33 f + x.
    return [](int32_t f, int32_t x, int32_t) { return 0xFF000000u | uint32_t(f * 33 + x); };
}

} // namespace

TEST(SpriteBuild, StripsAreCutIntoFramesWithTextureAndEntryEach)
{
    SpriteScope scope;
    // A 100 x 20 strip in 3 frames: 33 wide, the last column unused.
    std::vector<uint32_t> strip =
        Strip(100, 20, 1, [](int32_t, int32_t x, int32_t) { return 0xFF000000u | x; });
    CSprite* sprite = Sprite_Get(Sprite_CreateEmpty());
    sprite->LoadFromPixels(strip.data(), 100, 20, 3, false, false, false, 4, 5, true);
    EXPECT_EQ(sprite->m_frameCount, 3);
    EXPECT_EQ(sprite->m_width, 33);
    EXPECT_EQ(sprite->m_height, 20);
    EXPECT_EQ(sprite->m_xOrigin, 4);
    ASSERT_EQ(sprite->m_bitmaps.Count(), 3);
    EXPECT_EQ(sprite->m_bitmaps[2]->Pixels()[32] & 0xFF, 98u);
    // One texture and one owned entry covering it per frame.
    for (int32_t f = 0; f < 3; ++f)
    {
        const int32_t texture = sprite->FrameTexture(f);
        EXPECT_TRUE(GR_Texture_Exists(texture));
        const TexturePageEntry* e = sprite->FrameEntry(f);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->texture, texture);
        EXPECT_EQ(e->w, 33);
        EXPECT_EQ(e->cropHeight, 20);
        EXPECT_EQ(e->originalWidth, 33);
        EXPECT_EQ(sprite->GetTexture(f), reinterpret_cast<intptr_t>(e));
    }
    EXPECT_EQ(sprite->GetTexture(-1), sprite->GetTexture(2));

    // A frame count of 0 or below gives one frame.
    for (int32_t frames : {0, -3})
    {
        sprite->LoadFromPixels(strip.data(), 100, 20, frames, false, false, false, 0, 0, true);
        EXPECT_EQ(sprite->m_frameCount, 1);
        EXPECT_EQ(sprite->m_width, 100);
    }
    // The old textures were freed: the frame textures are the only ones left
    // besides the new frame's.
    EXPECT_EQ(sprite->m_ownTextures.Count(), 1);

    // A strip gives at most one frame per column, however many are asked.
    for (int32_t frames : {100, 101, 1000000000, INT32_MAX})
    {
        sprite->LoadFromPixels(strip.data(), 100, 20, frames, false, false, false, 0, 0, true);
        EXPECT_EQ(sprite->m_frameCount, 100) << frames;
        EXPECT_EQ(sprite->m_width, 1);
        ASSERT_EQ(sprite->m_bitmaps.Count(), 100);
        EXPECT_EQ(sprite->m_ownTextures.Count(), 100);
        EXPECT_EQ(sprite->m_bitmaps[99]->Pixels()[0] & 0xFF, 99u);
    }

    // No picture at all: the console line and an empty sprite.
    MainLogCapture log;
    sprite->LoadStrip(nullptr, false, false, 1, true);
    EXPECT_EQ(log.Text(), "CSprite::LoadStrip :: Unable to load sprite data\n");
    EXPECT_EQ(sprite->m_frameCount, 0);
}

// An image loaded into a sprite gives, for every flag and a strip of one or
// three frames, exactly the frames that its decoded pixels cut as a picture
// (a loader's frame made into a strip bitmap, its rectangles copied) give,
// though the decoded block itself becomes the strip and a lone frame.
TEST(SpriteBuild, LoadedImagesGiveTheFramesOfTheirDecodedPixels)
{
    SpriteScope scope;
    using Loader = bool (CSprite::*)(const void*, int32_t, int32_t, bool, bool, bool, int32_t, int32_t, bool);
    struct Case
    {
        const char* file;
        Loader load;
    } const cases[] = {
        {"jpeg_rgb.jpg", &CSprite::LoadFromJPEGData},
        {"png_rgba8.png", &CSprite::LoadFromPNGData},
        {"gif_transparent.gif", &CSprite::LoadFromGIFData},
    };
    const std::string fixtures = std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Graphics_API/fixtures/";
    for (const Case& c : cases)
    {
        const std::string data = TestFileArea::ReadFile(fixtures + c.file);
        ASSERT_FALSE(data.empty()) << c.file;
        int width = 0, height = 0;
        uint8_t* decoded = Image_DecodeRGBA(data.data(), data.size(), &width, &height);
        ASSERT_NE(decoded, nullptr) << c.file;
        std::unique_ptr<BitmapLoader> loader(BitmapLoader_CreateFromPixels(decoded, width, height));
        MemFree(decoded);
        for (int32_t frames : {1, 3})
            for (int flags = 0; flags < 8; ++flags)
            {
                const bool transparent = flags & 1, smooth = flags & 2, keepAlpha = flags & 4;
                SCOPED_TRACE(std::string(c.file) + " frames " + std::to_string(frames) + " flags " +
                             std::to_string(flags));
                CSprite* sprite = Sprite_Get(Sprite_CreateEmpty());
                ASSERT_TRUE((sprite->*c.load)(data.data(), int32_t(data.size()), frames, false, transparent,
                                              smooth, 2, 3, keepAlpha));
                std::unique_ptr<IBitmap> picture(loader->GetFrame(0));
                CBitmap32 strip;
                strip.InitFromBitmap(picture.get(), transparent, smooth, keepAlpha);
                ASSERT_EQ(sprite->m_frameCount, frames);
                ASSERT_EQ(sprite->m_bitmaps.Count(), frames);
                EXPECT_EQ(sprite->m_width, width / frames);
                EXPECT_EQ(sprite->m_height, height);
                EXPECT_EQ(sprite->m_xOrigin, 2);
                for (int32_t f = 0; f < frames; ++f)
                {
                    CBitmap32 expected;
                    expected.InitSubRect(strip, f * sprite->m_width, 0, sprite->m_width, sprite->m_height);
                    const CBitmap32* frame = sprite->m_bitmaps[f];
                    ASSERT_TRUE(frame->IsValid());
                    ASSERT_EQ(frame->GetWidth(), expected.GetWidth());
                    ASSERT_EQ(frame->GetHeight(), expected.GetHeight());
                    int32_t bytes = 0;
                    const uint32_t* pixels = expected.GetData(&bytes);
                    EXPECT_EQ(std::memcmp(frame->Pixels(), pixels, size_t(bytes)), 0) << "frame " << f;
                    EXPECT_TRUE(GR_Texture_Exists(sprite->FrameTexture(f)));
                }
            }
    }
    // Pixels the caller keeps are copied once into the strip: changing them
    // afterwards changes no frame.
    std::vector<uint32_t> pixels(16, 0xFF123456u);
    CSprite* sprite = Sprite_Get(Sprite_CreateEmpty());
    sprite->LoadFromPixels(pixels.data(), 4, 4, 1, false, false, false, 0, 0, true);
    pixels.assign(16, 0);
    ASSERT_EQ(sprite->m_bitmaps.Count(), 1);
    EXPECT_EQ(sprite->m_bitmaps[0]->Pixels()[15], 0xFF123456u);
    // Pixels no picture can have (none for a size, a negative side): the
    // console line and an empty sprite, as before; a picture beyond the image
    // limit gives its frame count of empty frames.
    for (const auto& [source, w, h] : {std::tuple<const void*, int32_t, int32_t>{nullptr, 4, 4},
                                       std::tuple<const void*, int32_t, int32_t>{pixels.data(), -1, 4}})
    {
        MainLogCapture log;
        sprite->LoadFromPixels(source, w, h, 1, false, false, false, 0, 0, true);
        EXPECT_EQ(log.Text(), "CSprite::LoadStrip :: Unable to load sprite data\n");
        EXPECT_EQ(sprite->m_frameCount, 0);
    }
    sprite->LoadFromPixels(pixels.data(), 20000, 20000, 2, false, false, false, 0, 0, true);
    EXPECT_EQ(sprite->m_frameCount, 2);
    EXPECT_EQ(sprite->m_width, 10000);
    ASSERT_EQ(sprite->m_bitmaps.Count(), 2);
    EXPECT_FALSE(sprite->m_bitmaps[0]->IsValid());
}

TEST(SpriteBuild, FramesFromPicturesAndMerges)
{
    SpriteScope scope;
    CSprite* sprite = Sprite_Get(Sprite_CreateEmpty());
    auto red = Picture(32, 32, 0xFF0000FF);
    sprite->CreateFromBitmap(red.get(), true, false, false, false, 3, 4, true);
    EXPECT_EQ(sprite->m_frameCount, 1);
    EXPECT_EQ(sprite->m_width, 32);
    EXPECT_EQ(sprite->m_yOrigin, 4);

    // An added frame is resized to the sprite's size.
    auto green = Picture(8, 8, 0xFF00FF00);
    sprite->AddFrameFromBitmap(green.get(), false, false, true);
    ASSERT_EQ(sprite->m_frameCount, 2);
    EXPECT_EQ(sprite->m_bitmaps[1]->GetWidth(), 32);
    EXPECT_EQ(sprite->FrameEntry(1)->w, 32);

    // sprite_merge of a 64 x 16 source: its frames are resized to 32 x 32.
    CSprite* source = Sprite_Get(Sprite_CreateEmpty());
    auto blue = Picture(64, 16, 0xFFFF0000);
    source->CreateFromBitmap(blue.get(), false, false, false, false, 0, 0, true);
    sprite->Merge(source);
    ASSERT_EQ(sprite->m_frameCount, 3);
    EXPECT_EQ(sprite->m_bitmaps[2]->GetWidth(), 32);
    EXPECT_EQ(sprite->m_bitmaps[2]->GetHeight(), 32);
    EXPECT_EQ(sprite->m_bitmaps[2]->Pixels()[0], 0xFFFF0000u);
    EXPECT_TRUE(GR_Texture_Exists(sprite->FrameTexture(2)));

    // Merging into an empty sprite without bitmaps: it takes the source's
    // size, then raises the destination message.
    CSprite* empty = Sprite_Get(Sprite_CreateEmpty());
    EXPECT_EQ(ErrorOf([&] { empty->Merge(source); }),
              "sprite_merge() requires the destination sprite to have been duplicated");
    EXPECT_EQ(empty->m_width, 64);
    EXPECT_EQ(ErrorOf([&] { sprite->Merge(empty); }),
              "sprite_merge() requires the source sprite to have been duplicated");
    EXPECT_EQ(sprite->m_frameCount, 3);
}

TEST(SpriteBuild, AlphaFromAnotherSpriteWrapsItsFrames)
{
    SpriteScope scope;
    // Destination: 3 white frames; source: 2 frames, grey levels 30 and 90.
    CSprite* target = MakeSprite(2, 1, 3, [](int32_t, int32_t, int32_t) { return 0xFFFFFFFFu; });
    CSprite* source = MakeSprite(2, 1, 2,
                                 [](int32_t f, int32_t, int32_t)
                                 {
                                     const uint32_t level = f == 0 ? 30 : 90;
                                     return 0xFF000000u | level << 16 | level << 8 | level;
                                 });
    target->SetAlphaFromSprite(source);
    EXPECT_EQ(target->m_bitmaps[0]->Pixels()[0] >> 24, 30u);
    EXPECT_EQ(target->m_bitmaps[1]->Pixels()[0] >> 24, 90u);
    // Frame 2 takes its alpha from source frame 0.
    EXPECT_EQ(target->m_bitmaps[2]->Pixels()[0] >> 24, 30u);

    // Sprites whose frames are entries of the game data file refuse.
    CSprite file;
    file.m_frameCount = 1;
    TexturePageEntry entry{};
    TexturePageEntry* frames[1] = {&entry};
    file.m_ppFrames = frames;
    EXPECT_EQ(ErrorOf([&] { file.SetAlphaFromSprite(source); }),
              "sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
    EXPECT_EQ(ErrorOf([&] { target->SetAlphaFromSprite(&file); }),
              "sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
    file.DetachFrames();
}

TEST(SpriteBuild, AssignCopiesBitmapsOrSharesTheFilesEntries)
{
    SpriteScope scope;
    CSprite* source = MakeSprite(33, 4, 2, Column(), 1, 2);
    CSprite* copy = Sprite_Get(Sprite_CreateEmpty());
    copy->Assign(source);
    EXPECT_EQ(copy->m_frameCount, 2);
    EXPECT_EQ(copy->m_xOrigin, 1);
    ASSERT_EQ(copy->m_bitmaps.Count(), 2);
    EXPECT_NE(copy->m_bitmaps[1], source->m_bitmaps[1]);
    EXPECT_EQ(copy->m_bitmaps[1]->Pixels()[5], source->m_bitmaps[1]->Pixels()[5]);
    // New textures and entries of its own.
    EXPECT_NE(copy->FrameTexture(0), source->FrameTexture(0));
    EXPECT_NE(copy->FrameEntry(0), source->FrameEntry(0));
    EXPECT_TRUE(copy->m_bMasksUnpacked);

    // From a sprite read from the game data file: the same entries, no
    // textures; the copy keeps them when the source goes.
    const int32_t fileIndex = Sprite_CreateEmpty();
    CSprite* file = Sprite_Get(fileIndex);
    TexturePageEntry entries[2] = {};
    file->m_frameCount = 2;
    file->m_ppFrames = static_cast<TexturePageEntry**>(MemAlloc(sizeof(TexturePageEntry*) * 2));
    file->m_bFramesArrayOwned = true;
    file->m_ppFrames[0] = &entries[0];
    file->m_ppFrames[1] = &entries[1];
    CSprite* borrower = Sprite_Get(Sprite_CreateEmpty());
    borrower->Assign(file);
    EXPECT_EQ(borrower->FrameEntry(1), &entries[1]);
    EXPECT_EQ(borrower->m_ownTextures.Count(), 0);
    EXPECT_TRUE(Sprite_Delete(fileIndex));
    EXPECT_EQ(borrower->FrameEntry(1), &entries[1]);
    borrower->Clear();
    EXPECT_EQ(borrower->m_ppFrames, nullptr);

    // Vector and skeleton sprites are not copied.
    CSprite* skeleton = Sprite_Get(Sprite_CreateEmpty());
    skeleton->m_kind = SPRITE_KIND_SKELETON;
    copy->Assign(skeleton);
    EXPECT_EQ(copy->m_frameCount, 2);
}

TEST(SpriteBuild, SharedNineSliceSettingsAreFreedOnce)
{
    SpriteScope scope;
    // Without the collector's root container the sprites own their
    // settings; two sprites holding one object free it once, with the last.
    CSprite* a = SolidSprite(4, 4);
    CSprite* b = SolidSprite(4, 4);
    CNineSliceData* settings = new CNineSliceData();
    settings->m_enabled = true;
    a->SetNineSliceData(settings);
    b->SetNineSliceData(settings);
    a->SetNineSliceData(settings); // the same settings again: kept
    EXPECT_EQ(a->GetNineSliceData(), settings);
    a->Clear();
    EXPECT_EQ(b->GetNineSliceData(), settings);
    EXPECT_TRUE(b->NineSliceEnabled());
    b->Clear();

    // Assign gives the copy settings of its own.
    CNineSliceData* own = new CNineSliceData();
    own->m_left = 3;
    own->m_tileModes[4] = NINESLICE_MIRROR;
    a->SetNineSliceData(own);
    b->Assign(a);
    ASSERT_NE(b->GetNineSliceData(), nullptr);
    EXPECT_NE(b->GetNineSliceData(), own);
    EXPECT_EQ(b->GetNineSliceData()->m_left, 3);
    EXPECT_EQ(b->GetNineSliceData()->m_tileModes[4], NINESLICE_MIRROR);
}

TEST(SpriteBuild, FramesHandedOutForSaving)
{
    SpriteScope scope;
    CSprite* sprite = MakeSprite(33, 2, 2, Column());
    std::unique_ptr<TBitmap> frame(sprite->GetFrameBitmap(1));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetWidth(), 33);
    uint32_t first = 0;
    memcpy(&first, frame->Lock(0, nullptr, nullptr), 4);
    EXPECT_EQ(first & 0xFF, 33u);
    EXPECT_EQ(sprite->GetFrameBitmap(2), nullptr);
    EXPECT_EQ(sprite->GetFrameBitmap(-1), nullptr);
}

namespace
{
class SpriteBuildPixels : public SpritePixelTest
{
};
} // namespace

// A run-time sprite's pixels are held once beside the driver's copy: each
// frame texture reads its frame bitmap itself, so a texture unloaded from
// video memory comes back from the bitmap, after edits of the frames too;
// textures go before the bitmaps they read.
TEST_F(SpriteBuildPixels, FrameTexturesReadTheFrameBitmapsThemselves)
{
    constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u;
    CSprite* sprite =
        MakeSprite(8, 8, 2, [](int32_t f, int32_t, int32_t) { return f == 0 ? 0xFF0000FFu : 0xFF00FF00u; });
    auto heldOnce = [&]
    {
        for (int32_t f = 0; f < sprite->m_frameCount; ++f)
        {
            const GLTexture* texture = GR_Texture_GetGLTexture(sprite->FrameTexture(f));
            ASSERT_NE(texture, nullptr);
            EXPECT_EQ(texture->pixels, reinterpret_cast<const uint8_t*>(sprite->m_bitmaps[f]->Pixels()))
                << "frame " << f;
        }
    };
    heldOnce();
    TestImage expected(kWidth, kHeight, kBlack);
    auto drawAll = [&]
    {
        Graphics_Clear(kBlack, 0, 3, 1.0f);
        for (int32_t f = 0; f < sprite->m_frameCount; ++f)
            sprite->Draw(-1, f, float(10 * f), 0, 1, 1, 0, 1);
        return Screen();
    };
    expected.FillRect(0, 0, 8, 8, kRed);
    expected.FillRect(10, 0, 8, 8, kGreen);
    EXPECT_TRUE(TestImage_Matches("uploaded", drawAll(), expected, 0));
    GR_Texture_FlushAll();
    EXPECT_TRUE(TestImage_Matches("uploaded-again", drawAll(), expected, 0));

    // A frame added from a picture, and the sprite's frames merged into
    // another: every texture made anew over the bitmaps of now.
    std::unique_ptr<TBitmap> blue(TBitmap_Create());
    blue->SetWidth(4);
    blue->SetHeight(4);
    int stride = 0;
    uint8_t* rows = blue->Lock(0, nullptr, &stride);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            memcpy(rows + y * stride + x * 4, &kBlue, 4);
    blue->Unlock();
    sprite->AddFrameFromBitmap(blue.get(), false, false, true);
    heldOnce();
    CSprite* merged = MakeSprite(8, 8, 1, [](int32_t, int32_t, int32_t) { return 0xFFFFFFFFu; });
    merged->Merge(sprite);
    std::swap(sprite, merged);
    heldOnce();
    GR_Texture_FlushAll();
    expected = TestImage(kWidth, kHeight, kBlack);
    expected.FillRect(0, 0, 8, 8, 0xFFFFFFFFu);
    expected.FillRect(10, 0, 8, 8, kRed);
    expected.FillRect(20, 0, 8, 8, kGreen);
    expected.FillRect(30, 0, 8, 8, kBlue);
    EXPECT_TRUE(TestImage_Matches("merged", drawAll(), expected, 0));

    // The alpha of another sprite's frames: the textures show it.
    CSprite* dark = MakeSprite(8, 8, 1, [](int32_t, int32_t, int32_t) { return 0xFF000000u; });
    sprite->SetAlphaFromSprite(dark);
    heldOnce();
    GR_Texture_FlushAll();
    EXPECT_TRUE(TestImage_Matches("transparent", drawAll(), TestImage(kWidth, kHeight, kBlack), 0));
    // Cleared, each sprite frees its textures and then their bitmaps.
    for (CSprite* cleared : {sprite, merged})
    {
        cleared->Clear();
        EXPECT_EQ(cleared->m_ownTextures.Count(), 0);
        EXPECT_EQ(cleared->m_bitmaps.Count(), 0);
    }
}
