// Touch gestures: touches (button 1 of a mouse device, held) become the
// gesture events of event type 13: tap, double tap, drag start, dragging,
// drag end, flick, pinch start, pinch in, pinch out, pinch end, rotate
// start, rotating and rotate end (subtypes 0-12), each sent to the
// instances under the gesture and, as subtypes 64-76, to every instance
// that has the global form. Each event's ds_map is what event_data names
// while the event runs. Recognition runs once per step at the start of the
// mouse stage, in version-2 games that have a gesture event. Distances are
// in inches (window pixels over the display's dots per inch), times in
// microseconds of the runner clock. Main thread only.
//
// With only the mouse as a device here, the one-finger gestures come from
// the mouse; pinch and rotate need two devices, which only playback of a
// recording gives.
#pragma once

#include <cstdint>

constexpr int32_t GESTURE_TAP = 0;
constexpr int32_t GESTURE_DOUBLE_TAP = 1;
constexpr int32_t GESTURE_DRAG_START = 2;
constexpr int32_t GESTURE_DRAGGING = 3;
constexpr int32_t GESTURE_DRAG_END = 4;
constexpr int32_t GESTURE_FLICK = 5;
constexpr int32_t GESTURE_PINCH_START = 6;
constexpr int32_t GESTURE_PINCH_IN = 7;
constexpr int32_t GESTURE_PINCH_OUT = 8;
constexpr int32_t GESTURE_PINCH_END = 9;
constexpr int32_t GESTURE_ROTATE_START = 10;
constexpr int32_t GESTURE_ROTATING = 11;
constexpr int32_t GESTURE_ROTATE_END = 12;
// The global form of subtype k is k + 64.
constexpr int32_t GESTURE_GLOBAL = 64;

struct GestureSettings
{
    int64_t dragTime = 160000; // microseconds
    float dragDistance = 0.1f; // inches
    float flickSpeed = 2.0f;   // inches per second
    int64_t doubleTapTime = 100000;
    float doubleTapDistance = 0.1f;
    float pinchDistance = 0.1f;
    float pinchAngleTowards = 45.0f; // degrees
    float pinchAngleAway = 45.0f;
    float pinchOpposingAngle = 45.0f;
    int64_t rotateTime = 160000;
    float rotateAngle = 5.0f;
    bool tapCount = true;
    // Objects with a gesture event, counted the first time it is needed.
    int32_t listenerCount = -1;
};
extern GestureSettings g_GestureSettings;

// The per-step recognition and the dispatch of its events (the mouse
// stage).
void Gestures_Update();
// Frees every touch, recogniser and queued event (with its map), and sets
// the settings back.
void Gestures_Reset();
