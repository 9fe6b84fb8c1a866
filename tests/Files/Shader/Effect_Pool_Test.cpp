// The temporary surface pool with real surfaces on a window under Xvfb:
// surfaces are handed out by exact size and only when free, given back for
// reuse, freed once unused for more than one effects step, and forgotten
// when a game has freed them itself; the manager's end frees the rest.
#include "Files/Shader/EffectsManager.h"

#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Room/Room_Class.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

class TempSurfaces : public WindowGraphics
{
protected:
    void TearDown() override
    {
        EffectsManager_Shutdown();
        WindowGraphics::TearDown();
    }
    // The pool's surfaces with whether each is in use, in pool order.
    std::vector<std::pair<int32_t, bool>> Pool()
    {
        std::vector<std::pair<int32_t, bool>> out;
        for (int32_t n = 0; n < EffectsManager_TempSurfaceCount(); ++n)
        {
            int32_t surface = -1;
            bool inUse = false;
            EXPECT_TRUE(EffectsManager_TempSurfaceAt(n, &surface, &inUse));
            out.emplace_back(surface, inUse);
        }
        return out;
    }
    CRoom m_room;
};

using Entries = std::vector<std::pair<int32_t, bool>>;

TEST_F(TempSurfaces, HandedOutByExactSizeGivenBackAndFreedWhenUnused)
{
    const int32_t a = EffectsManager_AcquireTempSurface(64, 32);
    const int32_t b = EffectsManager_AcquireTempSurface(64, 32);
    ASSERT_TRUE(Surface_Exists(a));
    ASSERT_TRUE(Surface_Exists(b));
    EXPECT_NE(a, b); // a is in use
    EXPECT_EQ(Surface_GetWidth(a), 64);
    EXPECT_EQ(Surface_GetHeight(a), 32);

    EffectsManager_ReleaseTempSurface(a);
    EXPECT_EQ(EffectsManager_AcquireTempSurface(64, 32), a); // given back, used again
    const int32_t c = EffectsManager_AcquireTempSurface(32, 64); // no other size will do
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    EXPECT_EQ(Pool(), (Entries{{a, true}, {b, true}, {c, true}}));

    // Released together: kept through the step they were released in and
    // the next one, freed by the one after.
    for (int32_t s : {a, b, c})
        EffectsManager_ReleaseTempSurface(s);
    EXPECT_EQ(Pool(), (Entries{{a, false}, {b, false}, {c, false}}));
    const int32_t frame = EffectsManager_FrameCounter();
    EffectsManager_Step(&m_room);
    EffectsManager_Step(&m_room);
    EXPECT_EQ(EffectsManager_FrameCounter(), frame + 2);
    EXPECT_EQ(EffectsManager_TempSurfaceCount(), 3);
    EXPECT_TRUE(Surface_Exists(a) && Surface_Exists(b) && Surface_Exists(c));
    EffectsManager_Step(&m_room);
    EXPECT_EQ(EffectsManager_TempSurfaceCount(), 0);
    EXPECT_FALSE(Surface_Exists(a) || Surface_Exists(b) || Surface_Exists(c));

    // One used every step stays; one left in use is never freed.
    const int32_t kept = EffectsManager_AcquireTempSurface(16, 16);
    const int32_t held = EffectsManager_AcquireTempSurface(8, 8);
    for (int i = 0; i < 5; ++i)
    {
        EffectsManager_ReleaseTempSurface(kept);
        EffectsManager_Step(&m_room);
        EXPECT_EQ(EffectsManager_AcquireTempSurface(16, 16), kept) << i;
    }
    EXPECT_EQ(Pool(), (Entries{{kept, true}, {held, true}}));
    EffectsManager_Shutdown();
    EXPECT_EQ(EffectsManager_TempSurfaceCount(), 0);
    EXPECT_FALSE(Surface_Exists(kept) || Surface_Exists(held));
}

TEST_F(TempSurfaces, ASurfaceTheGameFreedIsNotHandedOutAgain)
{
    const int32_t a = EffectsManager_AcquireTempSurface(32, 32);
    EffectsManager_ReleaseTempSurface(a);
    Surface_Free(a, false);
    const int32_t b = EffectsManager_AcquireTempSurface(32, 32);
    EXPECT_TRUE(Surface_Exists(b));
    EffectsManager_Step(&m_room);
    // The stale entry is gone; the new surface is kept.
    int32_t surface = -1;
    bool inUse = false;
    ASSERT_EQ(EffectsManager_TempSurfaceCount(), 1);
    ASSERT_TRUE(EffectsManager_TempSurfaceAt(0, &surface, &inUse));
    EXPECT_EQ(surface, b);
    EXPECT_TRUE(inUse);
    EXPECT_TRUE(Surface_Exists(b));
}

} // namespace
