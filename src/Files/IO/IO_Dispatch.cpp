#include "Files/IO/IO_Dispatch.h"
#include "Files/Support/Support_Profiler.h"

#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_GameFile.h"

#include <cstdint>
#include <initializer_list>

namespace
{

constexpr int32_t kFirstEventKey = 8;
constexpr int32_t kEventButtons = 3; // left, right, middle
constexpr int32_t kGlobalHeld = 50;
constexpr int32_t kGlobalPressed = 53;
constexpr int32_t kGlobalReleased = 56;
constexpr int32_t kHeld = 0;
constexpr int32_t kPressed = 4;
constexpr int32_t kReleased = 7;

// Mouse-over word: bits 0-1 where the mouse is (1 on, 2 off), bits 2-3 the
// bits that changed at the last test.
constexpr uint16_t kMouseOn = 1;
constexpr uint16_t kMouseOff = 2;

// One pass over the objects that have the event, to every instance.
void ToEveryInstance(int32_t type, int32_t subtype)
{
    const int64_t stamp = g_DispatchSerial++;
    ForEachListed(type, subtype,
                  [&](CInstance* instance)
                  {
                      if (!Dispatch_Skips(instance, stamp))
                          PerformEventInstance(instance, instance, type, subtype);
                  });
}

// The room position of device 0, taken once per mouse stage.
struct MousePosition
{
    float x, y;
};

// The instance's own collision shape with the precise test: its sprite's
// (or mask's) box, rotated and scaled with the instance, and the per-pixel
// mask where the sprite has precise masks.
bool IsUnder(CInstance* instance, const MousePosition& mouse)
{
    return instance->CollisionPoint(true, mouse.x, mouse.y);
}

// One pass to the instances under the mouse.
void ToInstancesUnder(int32_t subtype, const MousePosition& mouse)
{
    const int64_t stamp = g_DispatchSerial++;
    ForEachListed(EVENT_MOUSE, subtype,
                  [&](CInstance* instance)
                  {
                      if (!Dispatch_Skips(instance, stamp) && IsUnder(instance, mouse))
                          PerformEventInstance(instance, instance, EVENT_MOUSE, subtype);
                  });
}

// A button counts as held when it is down or was pressed this step.
void HeldButtonEvents(const MousePosition& mouse)
{
    bool any = false;
    for (int32_t b = 0; b < kEventButtons; ++b)
    {
        if (!IO_MouseDown(b + 1, 0) && !IO_MousePressed(b + 1, 0))
            continue;
        any = true;
        ToInstancesUnder(kHeld + b, mouse);
        ToEveryInstance(EVENT_MOUSE, kGlobalHeld + b);
    }
    if (!any)
        ToInstancesUnder(MOUSE_EVENT_NO_BUTTON, mouse);
}

void EdgeEvents(bool (*edge)(int32_t, int32_t), int32_t underSubtype, int32_t anySubtype,
                int32_t globalSubtype, const MousePosition& mouse)
{
    for (int32_t b = 0; b < kEventButtons; ++b)
    {
        if (!edge(b + 1, 0))
            continue;
        ToInstancesUnder(underSubtype + b, mouse);
        ToEveryInstance(EVENT_MOUSE, anySubtype);
        ToEveryInstance(EVENT_MOUSE, globalSubtype + b);
    }
}

// Neither destroyed nor deactivated.
bool Eligible(const CInstance* instance)
{
    return (instance->m_instanceFlags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED)) == 0;
}

void EnterAndLeave(const MousePosition& mouse)
{
    // Each instance whose object has enter or leave is tested once: its
    // creation serial is raised to the pass's value as it is tested.
    const int64_t test = g_DispatchSerial++;
    for (int32_t subtype : {MOUSE_EVENT_ENTER, MOUSE_EVENT_LEAVE})
    {
        ForEachListed(EVENT_MOUSE, subtype,
                      [&](CInstance* instance)
                      {
                          if (!Eligible(instance) || instance->m_creationSerial >= test)
                              return;
                          instance->m_creationSerial = test;
                          const uint16_t now = IsUnder(instance, mouse) ? kMouseOn : kMouseOff;
                          const uint16_t changed = (instance->m_mouseOver ^ now) & 3;
                          instance->m_mouseOver = uint16_t(now | changed << 2);
                      });
    }
    struct Edge
    {
        int32_t subtype;
        uint16_t bits; // now and changed
    };
    for (const Edge edge : {Edge{MOUSE_EVENT_ENTER, 0x1 | 0x4}, Edge{MOUSE_EVENT_LEAVE, 0x2 | 0x8}})
    {
        const int64_t stamp = g_DispatchSerial++;
        ForEachListed(EVENT_MOUSE, edge.subtype,
                      [&](CInstance* instance)
                      {
                          if (!Dispatch_Skips(instance, stamp) &&
                              (instance->m_mouseOver & edge.bits) == edge.bits)
                              PerformEventInstance(instance, instance, EVENT_MOUSE, edge.subtype);
                      });
    }
}

} // namespace

void HandleKeyboard()
{
    const IOStepState& step = g_IO.step;
    bool pressedAny = (step.pressedAny & 1) != 0;
    bool heldAny = step.heldAny != 0 || pressedAny;
    bool releasedAny = step.releasedAny != 0;
    for (int32_t key = kFirstEventKey; key < IO_KEY_COUNT; ++key)
    {
        const bool pressed = IO_KeyPressed(key);
        if (IO_KeyDown(key) || pressed)
        {
            ToEveryInstance(EVENT_KEYBOARD, key);
            heldAny = true;
            if (pressed)
            {
                ToEveryInstance(EVENT_KEYPRESS, key);
                pressedAny = true;
            }
        }
        if (IO_KeyReleased(key))
        {
            ToEveryInstance(EVENT_KEYRELEASE, key);
            releasedAny = true;
        }
    }
    ToEveryInstance(EVENT_KEYBOARD, heldAny ? 1 : 0);
    ToEveryInstance(EVENT_KEYPRESS, pressedAny ? 1 : 0);
    ToEveryInstance(EVENT_KEYRELEASE, releasedAny ? 1 : 0);
}

void HandleMouse()
{
    // The window-visible flag that would stop this is never cleared on this
    // platform.
    const ProfileScope profile(PROFILE_HandleMouse);
    Gestures_Update();
    const MousePosition mouse{float(IO_GetMouseRoomX(0)), float(IO_GetMouseRoomY(0))};
    const bool version2 = g_GameFile.version2Mode;
    if (!version2)
        HeldButtonEvents(mouse);
    EdgeEvents(IO_MousePressed, kPressed, MOUSE_EVENT_ANY_PRESSED, kGlobalPressed, mouse);
    if (version2)
        HeldButtonEvents(mouse);
    EdgeEvents(IO_MouseReleased, kReleased, MOUSE_EVENT_ANY_RELEASED, kGlobalReleased, mouse);
    EnterAndLeave(mouse);
    if (IO_WheelUp(0))
        ToEveryInstance(EVENT_MOUSE, MOUSE_EVENT_WHEEL_UP);
    if (IO_WheelDown(0))
        ToEveryInstance(EVENT_MOUSE, MOUSE_EVENT_WHEEL_DOWN);
}
