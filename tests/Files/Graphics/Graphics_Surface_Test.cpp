// Surfaces and the surface stack: ids, the application surface's records,
// the 17 entries over the GL render-target stack, setting one surface twice
// without GL work, ids below 0 never in use, resizing (refused while in use,
// the old surface kept when the new size cannot be made), a target that
// cannot be made again, a push the GL stack refuses, the matrices a
// pop restores, pixels read back (clipped, checked sizes) and surfaces drawn
// on the window, and surfaces lost by a device reset.
#include "Files/Graphics/Graphics_Surface.h"

#include "Files/Code/Code_Exception.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Quiet.h"
#include "TestSupport/TestGoldenImage.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

namespace
{

using SurfaceStack = RecordedGraphics;

std::string ErrorOf(bool (*call)(int32_t, int32_t), int32_t a, int32_t b)
{
    try
    {
        call(a, b);
    }
    catch (const ZrTXSException& e)
    {
        return e.Message();
    }
    return "";
}

Matrix4x4 Translation(float x, float y)
{
    Matrix4x4 m;
    m.SetIdentity();
    m.m[12] = x;
    m.m[13] = y;
    return m;
}

Matrix4x4 Current(int32_t kind)
{
    Matrix4x4 m;
    Graphics_GetMatrix(kind, m);
    return m;
}

} // namespace

TEST_F(SurfaceStack, IdsCountUpAndTheApplicationSurfaceKeepsItsRecordedSize)
{
    const int32_t a = Surface_Create(16, 16, -1);
    const int32_t b = Surface_Create(8, 4, -1);
    EXPECT_EQ(b, a + 1);
    Surface_Free(b, false);
    EXPECT_FALSE(Surface_Exists(b));
    EXPECT_EQ(Surface_Create(8, 8, -1), b + 1);
    EXPECT_EQ(Surface_GetWidth(b), -1);
    EXPECT_EQ(Surface_GetHeight(a), 16);

    // A released texture keeps the record.
    EXPECT_TRUE(Surface_ReleaseTexture(a));
    EXPECT_TRUE(Surface_Exists(a));
    EXPECT_EQ(Surface_GetTexture(a), -1);
    EXPECT_EQ(Surface_Create(4, 4, a), a);

    // The application surface is freed only with force.
    g_ApplicationSurface = {Surface_Create(32, 24, -1), 0, 0};
    EXPECT_EQ(Surface_Create(32, 24, g_ApplicationSurface.id), g_ApplicationSurface.id);
    EXPECT_EQ(g_ApplicationSurface.width, 32);
    Surface_Free(g_ApplicationSurface.id, false);
    EXPECT_TRUE(Surface_Exists(g_ApplicationSurface.id));
    Surface_FreeAll();
    EXPECT_EQ(g_ApplicationSurface.id, kNoApplicationSurface);
    EXPECT_EQ(Surface_GetWidth(kNoApplicationSurface), 32);
    EXPECT_FALSE(Surface_Exists(a));
}

// A game that makes and frees a surface every step keeps its memory: the
// freed surface's record goes with it (the hash table's node alone used to).
TEST_F(SurfaceStack, SurfacesMadeAndFreedOverAndOverTakeNoMemory)
{
    // Counted in the pool cells of the record's size (the recording GL
    // device keeps what it was given, in blocks of other sizes).
    const int32_t first = Surface_Create(64, 64, -1);
    const int cellSize = MemoryManager::PoolCellSize(Surface_Get(first));
    Surface_Free(first, false);
    MemoryManager::PoolStats before{}, after{};
    const bool pooled = cellSize > 0 && MemoryManager::GetPoolStats(cellSize, &before);
    const int32_t blocks = MemoryManager::TrackedBlockCount();
    for (int i = 0; i < 5000; ++i)
    {
        const int32_t id = Surface_Create(64, 64, -1);
        ASSERT_TRUE(Surface_Exists(id));
        Surface_Free(id, false);
    }
    if (pooled)
    {
        ASSERT_TRUE(MemoryManager::GetPoolStats(cellSize, &after));
        EXPECT_LT(after.inUse - before.inUse, 100) << "cells of " << cellSize << " bytes";
    }
    else
    {
        EXPECT_LT(MemoryManager::TrackedBlockCount() - blocks, 100);
    }
}

// A surface whose target the driver could not back (no memory for its
// pixels, a framebuffer it cannot draw to) is refused and leaves no record;
// under a run limit (a debugger's request) the driver's copy of its pixels,
// depth and stencil is charged before the driver is asked.
TEST_F(SurfaceStack, ATargetTheDriverCannotBackIsRefusedAndLeavesNoRecord)
{
    Gl().storageLimit = 64 * 64 * 4;
    const int32_t fits = Surface_Create(64, 64, -1);
    ASSERT_GE(fits, 0);
    EXPECT_EQ(Surface_Create(128, 128, -1), -1);
    EXPECT_FALSE(Surface_Exists(fits + 1));
    Gl().storageLimit = 0;
    Gl().framebufferStatus = GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT;
    EXPECT_EQ(Surface_Create(16, 16, -1), -1);
    // An existing surface remade at a size that cannot be backed goes too.
    Gl().framebufferStatus = GL_FRAMEBUFFER_COMPLETE;
    const int32_t kept = Surface_Create(16, 16, -1);
    ASSERT_GE(kept, 0);
    Gl().storageLimit = 16 * 16 * 4;
    EXPECT_EQ(Surface_Create(32, 32, kept), -1);
    EXPECT_FALSE(Surface_Exists(kept));
    Gl().storageLimit = 0;
    // Surfaces made before are still there and drawable.
    EXPECT_TRUE(Surface_Exists(fits));
    EXPECT_TRUE(Surface_SetTarget(0, fits));
    EXPECT_TRUE(Surface_PopTarget());

    // 1024 x 1024 with depth: 8 MiB the driver would hold, past a 1 MiB
    // budget; 64 x 64 (32 KiB) fits it.
    const size_t uploads = Gl().Count(GL_ENTRY_TexImage2D);
    {
        const MemoryManager::RunLimitScope limit(MemoryManager::TotalAllocated() + (int64_t(1) << 20));
        const int32_t small = Surface_Create(64, 64, -1);
        EXPECT_GE(small, 0);
        EXPECT_FALSE(MemoryManager::RunLimitPassed());
        EXPECT_EQ(Surface_Create(1024, 1024, -1), -1);
        EXPECT_TRUE(MemoryManager::RunLimitPassed());
        EXPECT_FALSE(Surface_Exists(small + 1));
    }
    EXPECT_EQ(Gl().Count(GL_ENTRY_TexImage2D), uploads + 1);
    // Outside the run the same surface is made.
    EXPECT_GE(Surface_Create(1024, 1024, -1), 0);
}

// Before the driver is asked for a target, the room it needs is asked for,
// as the work of whoever asks: a surface the game's code asks for leaves the
// game's room, one the runner's own drawing makes (the application surface)
// what the runner's own blocks leave. Where the game's room is gone but the
// runner's is there, the game's surface is refused and the runner's made;
// a target past the runner's room is refused too, the driver never asked.
TEST_F(SurfaceStack, ATargetLeavesTheRoomItsAskersShareMustLeave)
{
    constexpr int64_t kKB = 1024;
    DriverRoomScope room;
    // 64 x 64 with depth: 32 KB the driver would hold; 512 x 512: 2 MB.
    DriverRoomScope::Leave(0, 32 * kKB);
    ASSERT_TRUE(MemoryManager_RunnerMayTakeOutside(size_t(32 * kKB)));
    const auto create = [this](MemoryShare share, int32_t side)
    {
        const MemoryShareScope asker(share);
        const size_t uploads = Gl().Count(GL_ENTRY_TexImage2D);
        const int32_t id = Surface_Create(side, side, -1);
        EXPECT_EQ(Gl().Count(GL_ENTRY_TexImage2D) - uploads, id >= 0 ? 1u : 0u) << side;
        return id;
    };
    EXPECT_EQ(create(MemoryShare::kGame, 64), -1);
    EXPECT_GE(create(MemoryShare::kRunner, 64), 0);
    DriverRoomScope::Leave(32 * kKB, 2048 * kKB, MemoryShare::kRunner);
    EXPECT_EQ(create(MemoryShare::kRunner, 512), -1);
    EXPECT_GE(create(MemoryShare::kRunner, 64), 0);
    DriverRoomScope::Plenty();
    EXPECT_GE(create(MemoryShare::kGame, 512), 0);
}

TEST_F(SurfaceStack, SeventeenEntriesAndTheSameSurfaceTwiceWithoutGlWork)
{
    const int32_t a = Surface_Create(16, 16, -1);
    const int32_t b = Surface_Create(16, 16, -1);
    ASSERT_TRUE(Surface_SetTarget(0, a));
    ASSERT_TRUE(Surface_SetTarget(0, a));
    EXPECT_EQ(Surface_StackDepth(), 2);
    EXPECT_EQ(Textures_RenderTargetTop(), 1);
    for (int i = 2; i < kSurfaceStackSize; ++i)
        ASSERT_TRUE(Surface_SetTarget(0, i % 2 ? a : b)) << i;
    EXPECT_EQ(
        ErrorOf(Surface_SetTarget, 0, a),
        "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    EXPECT_EQ(Surface_StackDepth(), kSurfaceStackSize);
    while (Surface_StackDepth() > 2)
        ASSERT_TRUE(Surface_PopTarget());
    // The second set of a and its reset do no GL work.
    ASSERT_TRUE(Surface_PopTarget());
    EXPECT_EQ(Textures_RenderTargetTop(), 1);
    EXPECT_EQ(Surface_GetTarget(), a);
    ASSERT_TRUE(Surface_PopTarget());
    EXPECT_EQ(Textures_RenderTargetTop(), 0);
    EXPECT_EQ(Surface_GetTarget(), -1);
    EXPECT_EQ(g_GraphicsState.yFlip, 1);
    EXPECT_EQ(ErrorOf([](int32_t, int32_t) { return Surface_PopTarget(); }, 0, 0),
              "Unbalanced surface stack. you are trying to pop a surface that has not been set.");
    EXPECT_EQ(ErrorOf(Surface_SetTarget, 0, b + 7), "Trying to set a surface target that does not exist.");
    EXPECT_FALSE(Surface_SetTarget(4, a));
}

TEST_F(SurfaceStack, AnExtraTargetSetAfterAPushGoesWithItsReset)
{
    const int32_t a = Surface_Create(16, 16, -1);
    const int32_t b = Surface_Create(16, 16, -1);
    ASSERT_TRUE(Surface_SetTarget(0, a));
    ASSERT_TRUE(Surface_SetTarget(1, b));
    EXPECT_EQ(Surface_GetTargetExt(1), b);
    EXPECT_EQ(Surface_StackDepth(), 1);
    EXPECT_TRUE(Surface_IsInUse(b));
    ASSERT_TRUE(Surface_PopTarget());
    EXPECT_EQ(Surface_GetTargetExt(1), -1);
    EXPECT_EQ(Surface_GetTargetExt(0), -1);
    EXPECT_EQ(Surface_GetTargetExt(4), -1);
    EXPECT_FALSE(Surface_IsInUse(b));
}

TEST_F(SurfaceStack, ResizingIsRefusedForSurfacesOnTheStackAndKeepsASurfaceItCannotRemake)
{
    const int32_t a = Surface_Create(16, 16, -1);
    const int32_t b = Surface_Create(16, 16, -1);
    ASSERT_TRUE(Surface_SetTarget(0, a));
    ASSERT_TRUE(Surface_SetTarget(0, b));
    // a is saved deeper in the stack, not the current target.
    EXPECT_EQ(
        ErrorOf([](int32_t id, int32_t side) { return Surface_Resize(id, side, side); }, a, 8),
        "Surface in use via surface_set_target(). It can not be resized until it has been removed from the "
        "surface stack.");
    Surface_PopTarget();
    Surface_PopTarget();

    const int32_t texture = Surface_GetTexture(a);
    EXPECT_FALSE(Surface_Resize(a, 100000, 16));
    EXPECT_TRUE(Surface_Exists(a));
    EXPECT_EQ(Surface_GetTexture(a), texture);
    EXPECT_EQ(Surface_GetWidth(a), 16);
    EXPECT_TRUE(Surface_Resize(a, 32, 8));
    EXPECT_EQ(Surface_GetWidth(a), 32);
    EXPECT_EQ(Surface_GetHeight(a), 8);
}

// The targets and the stack's entries hold -1 where they name no surface:
// no id below 0 (-1, the application surface's marker) is ever in use,
// whatever the stack holds, so the surface table's rules never take such an
// id for a surface on the stack.
TEST_F(SurfaceStack, AnIdNoSurfaceCanHaveIsNeverInUse)
{
    const int32_t a = Surface_Create(16, 16, -1);
    const int32_t b = Surface_Create(16, 16, -1);
    const auto noneInUse = []
    {
        for (int32_t id : {-1, -2, kNoApplicationSurface, INT32_MIN})
        {
            if (Surface_IsInUse(id))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(noneInUse());
    ASSERT_TRUE(Surface_SetTarget(0, a));
    ASSERT_TRUE(Surface_SetTarget(1, b));
    ASSERT_TRUE(Surface_SetTarget(0, b));
    EXPECT_TRUE(Surface_IsInUse(a));
    EXPECT_TRUE(Surface_IsInUse(b));
    EXPECT_TRUE(noneInUse());
    Surface_PopTarget();
    Surface_PopTarget();
    EXPECT_FALSE(Surface_IsInUse(a));
    EXPECT_TRUE(noneInUse());
}

// A surface whose GL target went (unloaded) is made again when it is set as
// the target; one that cannot be made now is no target: refused, and both
// stacks stay as they were, so the caller goes on drawing where it was and
// pops nothing. Once it can be made, it is set.
TEST_F(SurfaceStack, ATargetThatCannotBeMadeAgainIsNotSet)
{
    const int32_t a = Surface_Create(64, 64, -1);
    GLTexture* texture = GR_Texture_GetGLTexture(Surface_GetTexture(a));
    ASSERT_NE(texture, nullptr);
    // No memory for its pixels, or a framebuffer the driver cannot draw to.
    const std::function<void()> refusals[] = {
        [this] { Gl().storageLimit = 32 * 32 * 4; },
        [this] { Gl().framebufferStatus = GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT; },
    };
    for (const auto& refuse : refusals)
    {
        FlushTexture(texture);
        refuse();
        ClearLog();
        EXPECT_FALSE(Surface_SetTarget(0, a));
        EXPECT_EQ(Surface_StackDepth(), 0);
        EXPECT_EQ(Textures_RenderTargetTop(), 0);
        EXPECT_EQ(Surface_GetTarget(), -1);
        EXPECT_EQ(Textures_CurrentFramebuffer(), 0);
        EXPECT_EQ(Log().find("File: "), std::string::npos) << Log();
        Gl().storageLimit = 0;
        Gl().framebufferStatus = GL_FRAMEBUFFER_COMPLETE;
        ASSERT_TRUE(Surface_SetTarget(0, a));
        EXPECT_EQ(Textures_CurrentFramebuffer(), texture->framebuffer);
        ASSERT_TRUE(Surface_PopTarget());
    }
}

TEST_F(SurfaceStack, APushTheGlStackRefusesLeavesBothStacksInStep)
{
    const int32_t a = Surface_Create(16, 16, -1);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(PushRenderTarget());
    EXPECT_EQ(
        ErrorOf(Surface_SetTarget, 0, a),
        "surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    EXPECT_EQ(Surface_StackDepth(), 0);
    EXPECT_EQ(Surface_GetTarget(), -1);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(PopRenderTarget());
    ASSERT_TRUE(Surface_SetTarget(0, a));
    ASSERT_TRUE(Surface_PopTarget());
    EXPECT_EQ(Surface_StackDepth(), 0);
    EXPECT_EQ(Textures_RenderTargetTop(), 0);
}

TEST_F(SurfaceStack, APopRestoresTheMatricesItsPushSaved)
{
    g_GameFile.version2Mode = true;
    Room_CreateDefaultCamera();
    const int32_t a = Surface_Create(16, 16, -1);

    // A push with a camera active writes that camera's matrices.
    CCamera* camera = g_CameraManager.CreateCamera();
    camera->SetViewWidth(100);
    camera->SetViewHeight(50);
    camera->BuildMatrices();
    g_CameraManager.SetActiveCamera(camera->GetID());
    camera->Apply();
    ASSERT_TRUE(Surface_SetTarget(0, a));
    ASSERT_TRUE(Surface_PopTarget());

    // Without an active camera the pop puts back what was there, not the
    // camera matrices of the earlier push.
    g_CameraManager.SetActiveCamera(-1);
    Graphics_SetMatrix(MATRIX_VIEW, Translation(3, 4));
    Graphics_SetMatrix(MATRIX_PROJECTION, Translation(5, 6));
    ASSERT_TRUE(Surface_SetTarget(0, a));
    EXPECT_NE(g_CameraManager.GetActiveCamera(), nullptr);
    ASSERT_TRUE(Surface_PopTarget());
    EXPECT_EQ(Current(MATRIX_VIEW).m[12], 3);
    EXPECT_EQ(Current(MATRIX_PROJECTION).m[13], 6);
    EXPECT_EQ(g_CameraManager.GetActiveCamera(), nullptr);
    g_GameFile.version2Mode = false;
}

TEST_F(SurfaceStack, ADeviceResetLosesEverySurface)
{
    const int32_t a = Surface_Create(16, 16, -1);
    ASSERT_TRUE(GR_ResetDevice());
    EXPECT_FALSE(Surface_Exists(a));
    EXPECT_GT(Surface_Create(16, 16, -1), a);
}

namespace
{

class SurfacePixels : public WindowGraphics
{
};

} // namespace

TEST_F(SurfacePixels, ReadBacksAreClippedToTheSurfaceAndRefuseUnreasonableSizes)
{
    const int32_t a = Surface_Create(8, 8, -1);
    ASSERT_TRUE(Surface_SetTarget(0, a));
    Draw_Clear(0xFF000000);
    Draw_SetColour(0x0000FF);
    Draw_Rectangle(false, 0, 0, 0, 0);
    Draw_SetColour(0x00FF00);
    Draw_Rectangle(false, 1, 0, 1, 0);
    ASSERT_TRUE(Surface_PopTarget());

    TBitmap* bitmap = Surface_GetPixels(a, -2, 0, 4, 1);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_NE(Log().find("Trying to grab data from outside surface bounds: x = -2, y = 0, w = 4, h = 1"),
              std::string::npos);
    uint32_t row[4];
    memcpy(row, bitmap->Lock(0, nullptr, nullptr), sizeof row);
    EXPECT_EQ(row[0], 0u);
    EXPECT_EQ(row[1], 0u);
    EXPECT_EQ(row[2], 0xFF0000FFu);
    EXPECT_EQ(row[3], 0xFF00FF00u);
    delete bitmap;

    const struct
    {
        int32_t x, y, width, height;
    } refused[] = {{0, 0, -4, 4}, {0, 0, 4, 0}, {0, 0, INT32_MAX, 2}, {0, 0, 65536, 65536}};
    for (const auto& r : refused)
        EXPECT_EQ(Surface_ReadPixels(a, r.x, r.y, r.width, r.height), nullptr)
            << r.width << " x " << r.height;
    // Far outside: transparent black, nothing read.
    uint8_t* outside = Surface_ReadPixels(a, INT32_MAX - 1, 0, 2, 1);
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(outside[0] | outside[7], 0);
    MemFree(outside);
}

TEST_F(SurfacePixels, ASurfaceDrawnOnTheWindowComesOutUpright)
{
    const int32_t a = Surface_Create(40, 30, -1);
    ASSERT_TRUE(Surface_SetTarget(0, a));
    Draw_Clear(0xFF0000FF);
    Draw_SetColour(0x00FF00);
    Draw_Rectangle(false, 0, 0, 9, 4);
    ASSERT_TRUE(Surface_PopTarget());

    GR_SetViewport(0, 0, kWidth, kHeight);
    GR_SetViewArea(0, 0, kWidth, kHeight, 0);
    Draw_Clear(0xFF000000);
    Surface_Draw(a, 10, 20);
    Surface_DrawStretched(a, 80, 20, 80, 60, 0xFFFFFF, 1.0f);
    Graphics_FlushBatch();

    const int32_t w = kWidth, h = kHeight;
    uint8_t* pixels = Graphics_ReadScreenPixels(w, h, 0, 0, &w, &h);
    TestImage expected(kWidth, kHeight, 0xFF000000);
    expected.FillRect(10, 20, 40, 30, 0xFF0000FF);
    expected.FillRect(10, 20, 10, 5, 0xFF00FF00);
    expected.FillRect(80, 20, 80, 60, 0xFF0000FF);
    expected.FillRect(80, 20, 20, 10, 0xFF00FF00);
    EXPECT_TRUE(TestImage_Matches("surface-on-window", TestImage::FromPixels(pixels, w, h), expected, 1));
    MemFree(pixels);
}

TEST_F(SurfacePixels, ATiledSurfaceCoversTheViewFromItsOrigin)
{
    const int32_t a = Surface_Create(40, 30, -1);
    ASSERT_TRUE(Surface_SetTarget(0, a));
    Draw_Clear(0xFF0000FF);
    Draw_SetColour(0x00FF00);
    Draw_Rectangle(false, 0, 0, 9, 9);
    ASSERT_TRUE(Surface_PopTarget());
    GR_SetViewport(0, 0, kWidth, kHeight);
    GR_SetViewArea(0, 0, kWidth, kHeight, 0);
    Surface_DrawTiled(a, 5, 7, 1, 1, 0xFFFFFF, 1.0f, true, true);
    Graphics_FlushBatch();
    const int32_t w = kWidth, h = kHeight;
    uint8_t* pixels = Graphics_ReadScreenPixels(w, h, 0, 0, &w, &h);
    TestImage expected(kWidth, kHeight, 0xFF0000FF);
    for (int y = 7 - 30; y < kHeight; y += 30)
        for (int x = 5 - 40; x < kWidth; x += 40)
            expected.FillRect(x, y, 10, 10, 0xFF00FF00);
    EXPECT_TRUE(TestImage_Matches("tiled", TestImage::FromPixels(pixels, w, h), expected, 1));
    MemFree(pixels);
}
