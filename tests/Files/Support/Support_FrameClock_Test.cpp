#include "Files/Support/Support_FrameClock.h"

#include <gtest/gtest.h>

namespace
{

int64_t g_Now = 0;
int64_t FakeNow()
{
    return g_Now;
}

TEST(FrameClock, FixedRateAdvancesOneFramePerTickWhateverTheTime)
{
    g_Now = 5000;
    CFrameClock clock(&FakeNow);
    clock.SetFrameRate(60.0);
    EXPECT_EQ(clock.LastTime(), 5000);
    for (int i = 1; i <= 3; ++i)
    {
        g_Now += 1000000; // real time does not matter
        clock.Tick();
        EXPECT_EQ(clock.LastDelta(), 16666);
        EXPECT_EQ(clock.LastTime(), 5000 + 16666 * i);
        EXPECT_EQ(clock.AccumulatedTime(), 16666 * i);
    }
    EXPECT_DOUBLE_EQ(clock.GetFrameRate(), 60.0);
    EXPECT_DOUBLE_EQ(clock.FramesPerSecond(), 60.0);

    // A new rate restarts the counters at the current time.
    g_Now = 90000;
    clock.SetFrameRate(30.0);
    EXPECT_EQ(clock.AccumulatedTime(), 0);
    EXPECT_EQ(clock.LastDelta(), 0);
    EXPECT_EQ(clock.LastTime(), 90000);
    clock.Tick();
    EXPECT_EQ(clock.LastTime(), 90000 + 33333);
}

TEST(FrameClock, WithoutARateItMeasuresRealTime)
{
    g_Now = 7000000;
    CFrameClock clock(&FakeNow);
    EXPECT_EQ(clock.LastTime(), 0);
    EXPECT_DOUBLE_EQ(clock.GetFrameRate(), 30.0); // no tick yet

    // The first tick after a reset measures the whole time since start-up.
    clock.Tick();
    EXPECT_EQ(clock.LastDelta(), 7000000);
    EXPECT_DOUBLE_EQ(clock.GetFrameRate(), 1000000.0 / 7000000.0);

    g_Now += 20000;
    clock.Tick();
    EXPECT_EQ(clock.LastDelta(), 20000);
    EXPECT_EQ(clock.AccumulatedTime(), 7020000);
    EXPECT_DOUBLE_EQ(clock.GetFrameRate(), 50.0);

    // A tick without time passing leaves no usable delta.
    clock.Tick();
    EXPECT_EQ(clock.LastDelta(), 0);
    EXPECT_DOUBLE_EQ(clock.GetFrameRate(), 30.0);

    // Setting the rate back to 0 resets to last time 0.
    clock.SetFrameRate(60.0);
    clock.SetFrameRate(0.0);
    EXPECT_EQ(clock.LastTime(), 0);
    EXPECT_EQ(clock.AccumulatedTime(), 0);
    clock.SetFrameRate(-5.0); // negative rates measure real time too
    g_Now = 100;
    clock.Tick();
    EXPECT_EQ(clock.LastDelta(), 100);
}

} // namespace
