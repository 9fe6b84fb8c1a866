// gesture_*: the thresholds of touch-gesture recognition, set and read by
// scripts (times in seconds, kept as whole microseconds).
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_IO.h"
#include "Files/IO/IO_Gesture.h"

#include <cstdint>

namespace
{

// Setters and getters all work on this one global struct, so a value a script sets is the value
// its getter reads back.
GestureSettings& Settings()
{
    return g_GestureSettings;
}

// The field is a template argument, so each instantiation is a plain function of one double that
// Builtin_Bind can take by itself; nothing about the field is looked up when the script calls it.
template <int64_t GestureSettings::*Field> void SetTime(double seconds)
{
    // The cast drops any fraction of a microsecond: 0.25 is stored as 250000, and 0.0000015 as 1.
    Settings().*Field = int64_t(seconds * 1000000.0);
}

template <int64_t GestureSettings::*Field> double GetTime()
{
    // The division is done in double, so 250000 reads back as 0.25 and not as a whole number of
    // seconds.
    return double(Settings().*Field) / 1000000.0;
}

template <float GestureSettings::*Field> void SetFloat(float value)
{
    Settings().*Field = value;
}

template <float GestureSettings::*Field> double GetFloat()
{
    // Widening keeps the rounding of the float: a script that sets 0.1 reads back about
    // 0.1000000015, so an exact comparison with 0.1 fails.
    return double(Settings().*Field);
}

void SetTapCount(bool enable)
{
    Settings().tapCount = enable;
}

double GetTapCount()
{
    return Settings().tapCount ? 1.0 : 0.0;
}

} // namespace

void InitGestureFunctions()
{
    using S = GestureSettings;
    // The last number is the argument count: 1 for a setter, 0 for a getter. Setter and getter of
    // a field must name the same member.
    RegisterBuiltin("gesture_drag_time", Builtin_Bind<SetTime<&S::dragTime>>, 1);
    RegisterBuiltin("gesture_rotate_time", Builtin_Bind<SetTime<&S::rotateTime>>, 1);
    RegisterBuiltin("gesture_double_tap_time", Builtin_Bind<SetTime<&S::doubleTapTime>>, 1);
    RegisterBuiltin("gesture_drag_distance", Builtin_Bind<SetFloat<&S::dragDistance>>, 1);
    RegisterBuiltin("gesture_flick_speed", Builtin_Bind<SetFloat<&S::flickSpeed>>, 1);
    RegisterBuiltin("gesture_double_tap_distance", Builtin_Bind<SetFloat<&S::doubleTapDistance>>, 1);
    RegisterBuiltin("gesture_pinch_distance", Builtin_Bind<SetFloat<&S::pinchDistance>>, 1);
    RegisterBuiltin("gesture_pinch_angle_towards", Builtin_Bind<SetFloat<&S::pinchAngleTowards>>, 1);
    RegisterBuiltin("gesture_pinch_angle_away", Builtin_Bind<SetFloat<&S::pinchAngleAway>>, 1);
    RegisterBuiltin("gesture_rotate_angle", Builtin_Bind<SetFloat<&S::rotateAngle>>, 1);
    RegisterBuiltin("gesture_tap_count", Builtin_Bind<SetTapCount>, 1);
    RegisterBuiltin("gesture_get_drag_time", Builtin_Bind<GetTime<&S::dragTime>>, 0);
    RegisterBuiltin("gesture_get_double_tap_time", Builtin_Bind<GetTime<&S::doubleTapTime>>, 0);
    RegisterBuiltin("gesture_get_rotate_time", Builtin_Bind<GetTime<&S::rotateTime>>, 0);
    RegisterBuiltin("gesture_get_drag_distance", Builtin_Bind<GetFloat<&S::dragDistance>>, 0);
    RegisterBuiltin("gesture_get_flick_speed", Builtin_Bind<GetFloat<&S::flickSpeed>>, 0);
    RegisterBuiltin("gesture_get_double_tap_distance", Builtin_Bind<GetFloat<&S::doubleTapDistance>>, 0);
    RegisterBuiltin("gesture_get_pinch_distance", Builtin_Bind<GetFloat<&S::pinchDistance>>, 0);
    RegisterBuiltin("gesture_get_pinch_angle_towards", Builtin_Bind<GetFloat<&S::pinchAngleTowards>>, 0);
    RegisterBuiltin("gesture_get_pinch_angle_away", Builtin_Bind<GetFloat<&S::pinchAngleAway>>, 0);
    RegisterBuiltin("gesture_get_rotate_angle", Builtin_Bind<GetFloat<&S::rotateAngle>>, 0);
    RegisterBuiltin("gesture_get_tap_count", Builtin_Bind<GetTapCount>, 0);
}
