// Skeleton drawing by pixels on Mesa (Xvfb): slots in place around their
// bones, the draw colour and alpha, rotation in screen coordinates, skins,
// draw_skeleton_time's frame, clipping; and on the recording device the
// blend modes' render states.
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Animation/Skeleton_Kit.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_TestSupport.h"
#include "TestSupport/TestGoldenImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

const std::string kFixtures = std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Animation/fixtures";

std::string Source()
{
    const std::string f = "\"" + kFixtures + "/";
    return "major_version 1\nsprite hero layout=extended kind=skeleton\n    skeleton_files 1 " + f +
           "hero.json\" " + f + "hero.atlas\" " + f + "hero.png\"\nend\n";
}

constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u;

class SkeletonPixels : public spritetest::SpritePixelTest
{
protected:
    void SetUp() override
    {
        SpritePixelTest::SetUp();
        Graphics_InstallChunkReaders();
        m_game = std::make_unique<vmtest::Game>(Source());
        m_hero = Sprite_Get(0)->m_pSkeleton;
        ASSERT_NE(m_hero, nullptr);
        ASSERT_TRUE(m_hero->IsValid());
    }
    void TearDown() override
    {
        m_game.reset();
        SpritePixelTest::TearDown();
    }

    // The hero at (x, y) unturned: the 8 x 8 body round the point, the 4 x 4
    // arm 10 pixels to its right.
    static void Hero(TestImage& image, int x, int y, uint32_t body = kRed, uint32_t arm = kGreen)
    {
        image.FillRect(x - 4, y - 4, 8, 8, body);
        image.FillRect(x + 8, y - 2, 4, 4, arm);
    }

    std::unique_ptr<vmtest::Game> m_game;
    CSkeletonSprite* m_hero = nullptr;
};

} // namespace

TEST_F(SkeletonPixels, SlotsAroundTheirBonesWithColourAlphaTurnAndSkin)
{
    TestImage expected(kWidth, kHeight, kBlack);
    m_hero->DrawAnimated(nullptr, nullptr, 0xFFFFFF, nullptr, 0, 20, 20, 1, 1, 0, 1);
    Hero(expected, 20, 20);
    // Only red passes a red draw colour: the arm goes black.
    m_hero->DrawAnimated(nullptr, nullptr, 0x0000FF, nullptr, 0, 60, 20, 1, 1, 0, 1);
    Hero(expected, 60, 20, kRed, kBlack);
    // Half transparent over black.
    m_hero->DrawAnimated(nullptr, nullptr, 0xFFFFFF, nullptr, 0, 100, 20, 1, 1, 0, 0.5f);
    Hero(expected, 100, 20, 0xFF000080u, 0xFF008000u);
    // Turned 90 degrees counter-clockwise on screen: the arm goes up.
    m_hero->DrawAnimated(nullptr, nullptr, 0xFFFFFF, nullptr, 0, 20, 70, 1, 1, 90, 1);
    expected.FillRect(16, 66, 8, 8, kRed);
    expected.FillRect(18, 58, 4, 4, kGreen);
    // Twice the size, and the other skin's blue arm.
    m_hero->DrawAnimated(nullptr, "alt", 0xFFFFFF, nullptr, 0, 70, 70, 2, 2, 0, 1);
    expected.FillRect(62, 62, 16, 16, kRed);
    expected.FillRect(86, 66, 8, 8, kBlue);
    EXPECT_TRUE(TestImage_Matches("skeletons", Screen(), expected, 2));
}

TEST_F(SkeletonPixels, AnimationTimeMovesTheSlots)
{
    // Half way through the one-second jump (frame 15 at 30 frames a second):
    // the body and the arm on it are 5 up, the body faded a quarter of the
    // way to half alpha.
    TestImage expected(kWidth, kHeight, kBlack);
    m_hero->DrawAtTime("jump", nullptr, 0xFFFFFF, 0.5f, 40, 50, 1, 1, 0, 1);
    expected.FillRect(36, 41, 8, 8, 0xFF0000BFu);
    expected.FillRect(48, 43, 4, 4, kGreen);
    EXPECT_TRUE(TestImage_Matches("jump", Screen(), expected, 2));
}

TEST_F(SkeletonPixels, AnAdditiveSlotAddsWithBlendModesOn)
{
    CSkeletonInstance s;
    s.Init(m_hero);
    auto* arm = const_cast<SkelSlotData*>(s.m_skeleton->slots[1].data);
    arm->blendMode = SKEL_BLEND_ADDITIVE;
    Skeleton_SetBlendModes(true);
    // A body at (20, 20); a second hero whose arm lies over it at (18..21).
    m_hero->DrawAnimated(nullptr, nullptr, 0xFFFFFF, nullptr, 0, 20, 20, 1, 1, 0, 1);
    m_hero->DrawAnimated(nullptr, nullptr, 0xFFFFFF, nullptr, 0, 10, 20, 1, 1, 0, 1);
    Skeleton_SetBlendModes(false);
    arm->blendMode = SKEL_BLEND_NORMAL;
    TestImage expected(kWidth, kHeight, kBlack);
    Hero(expected, 20, 20);
    expected.FillRect(6, 16, 8, 8, kRed);
    expected.FillRect(18, 18, 4, 4, 0xFF00FFFFu); // red + green
    EXPECT_TRUE(TestImage_Matches("additive", Screen(), expected, 2));
}

TEST_F(SkeletonPixels, AClippingAttachmentCutsTheSlotsAfterIt)
{
    // A clipping polygon on the empty slot, drawn after the others: put it
    // first in draw order so that it clips the body and the arm.
    CSkeletonInstance s;
    s.Init(m_hero);
    SkelAttachment clip;
    clip.type = SkelAttachmentType::Clipping;
    // The left half of the body (bone space, y up): x -4..0, y -4..4.
    clip.vertices.assign({-4, -4, 0, -4, 0, 4, -4, 4});
    clip.worldVerticesLength = 8;
    SkelSlot_SetAttachment(&s.m_skeleton->slots[3], &clip);
    s.m_skeleton->drawOrder.assign({3, 0, 1, 2});
    Skel_SetYDown(true);
    s.m_dirty = true;
    s.Update(nullptr, nullptr, 0, 40, 40, 1, 1, 0);
    s.m_skeleton->drawOrder.assign({3, 0, 1, 2});
    Skeleton_Draw(m_hero, s.m_skeleton, 0xFFFFFF, 1);
    TestImage expected(kWidth, kHeight, kBlack);
    expected.FillRect(36, 36, 4, 8, kRed);
    EXPECT_TRUE(TestImage_Matches("clipped", Screen(), expected, 2));
    SkelSlot_SetAttachment(&s.m_skeleton->slots[3], nullptr);
}

namespace
{

class SkeletonStates : public RecordedGraphics
{
protected:
    void SetUp() override
    {
        RecordedGraphics::SetUp();
        Graphics_InstallChunkReaders();
        Sprite_InstallServices();
        m_game = std::make_unique<vmtest::Game>(Source());
    }
    void TearDown() override
    {
        Skeleton_SetBlendModes(false);
        m_game.reset();
        Sprite_Reset();
        RecordedGraphics::TearDown();
    }
    std::unique_ptr<vmtest::Game> m_game;
};

} // namespace

TEST_F(SkeletonStates, BlendModesSetEachSlotsFactorsAndPutTheStatesBack)
{
    CSkeletonSprite* hero = Sprite_Get(0)->m_pSkeleton;
    ASSERT_NE(hero, nullptr);
    const int32_t states[4] = {RS_SRCBLEND, RS_DESTBLEND, RS_SRCBLENDALPHA, RS_DESTBLENDALPHA};
    for (int32_t id : states)
        g_RenderStateManager.SetRenderState(id, 7);
    // Off: the states are not touched.
    hero->DrawAnimated(nullptr, nullptr, 0xFFFFFF, nullptr, 0, 0, 0, 1, 1, 0, 1);
    for (int32_t id : states)
        EXPECT_EQ(g_RenderStateManager.GetRenderState(id), 7u);
    // On: each slot's factors while it draws, the old ones after.
    Skeleton_SetBlendModes(true);
    CSkeletonInstance s;
    s.Init(hero);
    const_cast<SkelSlotData*>(s.m_skeleton->slots[1].data)->blendMode = SKEL_BLEND_ADDITIVE;
    // Only the additive arm: the body and the hitbox slot show nothing.
    SkelSlot_SetAttachment(&s.m_skeleton->slots[0], nullptr);
    s.m_skeleton->drawOrder.assign({1});
    Skeleton_Draw(hero, s.m_skeleton, 0xFFFFFF, 1);
    for (int32_t id : states)
        EXPECT_EQ(g_RenderStateManager.GetRenderState(id), 7u);
    const_cast<SkelSlotData*>(s.m_skeleton->slots[1].data)->blendMode = SKEL_BLEND_NORMAL;
}
