// Gamepads as scripts see them: a fixed table of slots, each a CGamepad
// with its buttons, axes and hats of this step and the one before, a
// button threshold, an axis dead zone and a description. The platform
// layer (IO_GamepadLinux.h) fills the slots once per step; a pad reported
// through a controller mapping (IO_GamepadMapping.h) has the standard
// layout (buttons 0-15 a, b, x, y, the shoulders, the triggers, guide,
// start, the stick buttons and the d-pad, button 16 back, axes 0-3 the two
// sticks, then what the mapping leaves over), an unknown pad its raw
// inputs. Connections and disconnections reach the game as asynchronous
// system events. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GamepadMapping;

// Script button codes 32769-32784 name standard buttons 0-15, axis codes
// 32785-32788 standard axes 0-3.
constexpr int32_t GP_CODE_FIRST_BUTTON = 32769;
constexpr int32_t GP_CODE_LAST_BUTTON = 32784;
constexpr int32_t GP_CODE_FIRST_AXIS = 32785;
constexpr int32_t GP_CODE_LAST_AXIS = 32788;
// A button code with this bit names half of an axis (0x2000: the negative
// half); an axis code with it reads a button; bit 15 of an axis code
// inverts it.
constexpr int32_t GP_CODE_HALF_AXIS = 0x1000;
constexpr int32_t GP_CODE_NEGATIVE_HALF = 0x2000;
constexpr int32_t GP_CODE_HALF_SPARE = 0x4000;
constexpr int32_t GP_CODE_INVERT = 0x8000;

constexpr int32_t GP_STANDARD_BUTTONS = 17;
constexpr int32_t GP_STANDARD_AXES = 4;
// Hat bits.
constexpr int32_t GP_HAT_UP = 1;
constexpr int32_t GP_HAT_RIGHT = 2;
constexpr int32_t GP_HAT_DOWN = 4;
constexpr int32_t GP_HAT_LEFT = 8;

// Asynchronous system events (kind 75).
constexpr int32_t GAMEPAD_ASYNC_SYSTEM_EVENT = 75;

class CGamepad
{
public:
    explicit CGamepad(int32_t slot) : m_slot(slot) {}
    ~CGamepad();
    CGamepad(const CGamepad&) = delete;
    CGamepad& operator=(const CGamepad&) = delete;

    // A change queues "gamepad discovered" or "gamepad lost" with the pad's
    // slot; going (or staying) unconnected also clears every value.
    void SetConnected(bool connected);
    // Resizes the value arrays (new entries 0).
    void SetCounts(int32_t buttons, int32_t axes, int32_t hats);
    // The now values become the previous ones and these the now values;
    // each array holds the current counts.
    void Update(const float* buttons, const float* axes, const int32_t* hats);
    void SetDescription(const char* text);
    // Stores the GUID as text and takes the list's mapping for it (a test
    // mapping the pad had is freed).
    void SetGuid(const uint8_t guid[16]);
    // Makes the record the pad's mapping; the one before is freed when it is
    // not in the list.
    void SetMapping(GamepadMapping* mapping);

    // Script queries; the codes are those scripts pass (above).
    bool ButtonHeld(int32_t code) const;
    bool ButtonPressed(int32_t code) const;
    bool ButtonReleased(int32_t code) const;
    double ButtonValue(int32_t code) const;
    double AxisValue(int32_t code) const;
    int32_t HatValue(int32_t hat) const;

    int32_t m_slot;
    bool m_connected = false;
    int32_t m_buttonCount = 0, m_axisCount = 0, m_hatCount = 0;
    std::vector<float> m_buttons, m_buttonsPrevious;
    std::vector<float> m_axes, m_axesPrevious;
    std::vector<int32_t> m_hats, m_hatsPrevious;
    GamepadMapping* m_mapping = nullptr;
    std::string m_guid;
    float m_buttonThreshold = 0.5f;
    float m_axisDeadZone = 0.0f;
    float m_vibrationLeft = 0.0f, m_vibrationRight = 0.0f;
    char m_description[512] = {};

private:
    // The now or previous value of a button code: a button, or half of an
    // axis through the dead zone; false when the code names neither.
    bool CodeValue(int32_t code, bool previous, float* value) const;
};

// The slot table. Logs "Attempting to set gamepadcount to %d\n"; new slots
// are empty (null), dropped ones are freed.
void Gamepad_SetCount(int32_t count);
int32_t Gamepad_Count();
// The pad of a slot, null outside the table or for an empty slot.
CGamepad* Gamepad_Get(int32_t slot);
// A new pad in a slot of the table (the one there before is freed); null
// outside the table.
CGamepad* Gamepad_Create(int32_t slot);
// Queues "gamepad discovered" for every connected pad (after a restart).
void Gamepad_ReportConnected();
// Frees every pad and the mapping list; the table has no slot.
void Gamepad_Reset();
