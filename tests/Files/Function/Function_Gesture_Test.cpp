// The gesture builtins: every setting set and read back, times in seconds
// kept as whole microseconds.
#include "Function_TestSupport.h"

#include "Files/Function/Function_IO.h"
#include "Files/IO/IO_Gesture.h"

#include <gtest/gtest.h>

using namespace fntest;

// The table drives one loop: read the initial value, set a new one, read it back. The settings are
// global, so they are reset before the loop, for the initial column to hold, and again after it.
TEST(GestureBuiltins, EverySettingReadsBackWhatWasSet)
{
    Builtin_FreeAll();
    InitGestureFunctions();
    Gestures_Reset();
    // The expected value is kept apart from the value set because times lose their fraction of a
    // microsecond: 0.0000019 seconds is 1.9 microseconds and is kept as 1.
    struct Case
    {
        const char* setter;
        const char* getter;
        double initial, value, expected;
    };
    const Case cases[] = {
        {"gesture_drag_time", "gesture_get_drag_time", 0.16, 0.5, 0.5},
        {"gesture_rotate_time", "gesture_get_rotate_time", 0.16, 0.0000019, 0.000001}, // truncated
        {"gesture_double_tap_time", "gesture_get_double_tap_time", 0.1, 0.25, 0.25},
        {"gesture_drag_distance", "gesture_get_drag_distance", 0.1, 0.3, 0.3},
        {"gesture_flick_speed", "gesture_get_flick_speed", 2.0, 5.5, 5.5},
        {"gesture_double_tap_distance", "gesture_get_double_tap_distance", 0.1, 0.2, 0.2},
        {"gesture_pinch_distance", "gesture_get_pinch_distance", 0.1, 0.4, 0.4},
        {"gesture_pinch_angle_towards", "gesture_get_pinch_angle_towards", 45, 30, 30},
        {"gesture_pinch_angle_away", "gesture_get_pinch_angle_away", 45, 60, 60},
        {"gesture_rotate_angle", "gesture_get_rotate_angle", 5, 12.5, 12.5},
        {"gesture_tap_count", "gesture_get_tap_count", 1, 0, 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_NEAR(Call(c.getter).Real(), c.initial, 1e-6) << c.getter;
        Call(c.setter, {c.value});
        EXPECT_NEAR(Call(c.getter).Real(), c.expected, 1e-6) << c.getter;
    }
    // Looks at the stored field itself: the loop set 0.25 seconds, which is 250000 microseconds.
    // It has to run before the reset below.
    EXPECT_EQ(g_GestureSettings.doubleTapTime, 250000);
    Gestures_Reset();
    Builtin_FreeAll();
}
