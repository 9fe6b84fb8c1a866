/*
 * Holds the slot table of gamepads and answers the scripts' queries about them. The platform layer
 * creates a pad in a slot, sizes its arrays with SetCounts and hands over a step's values with
 * Update, which keeps the step before, so that a press or release shows as the threshold crossed
 * between the two. Script codes are turned into plain indices before the arrays are read.
 * Connection changes leave as asynchronous events, and a pad owns its mapping only when that
 * record is not in the shared list.
 */
#include "Files/IO/IO_Gamepad.h"

#include "Files/Code/Code_Services.h"
#include "Files/IO/IO_GamepadMapping.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Support/Support_Console.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{

std::vector<CGamepad*> s_Pads;

void QueueConnectionEvent(const CGamepad& pad, bool connected)
{
    if (g_DataServices.mapCreateWith == nullptr)
        return;
    // A pad that is not the one the table holds at its slot reports pad_index -1.
    const int32_t slot = Gamepad_Get(pad.m_slot) == &pad ? pad.m_slot : -1;
    const int32_t map = g_DataServices.mapCreateWith(2, "event_type", 0.0,
                                                     connected ? "gamepad discovered" : "gamepad lost",
                                                     "pad_index", double(slot), nullptr);
    if (map >= 0)
        Async_QueueEvent(map, GAMEPAD_ASYNC_SYSTEM_EVENT);
}

template <typename T> void Fill(std::vector<T>& values, int32_t count)
{
    values.assign(size_t(std::max(count, 0)), T(0));
}

// The standard codes' indices; other codes stay as they are.
int32_t StandardButton(int32_t code)
{
    return code >= GP_CODE_FIRST_BUTTON && code <= GP_CODE_LAST_BUTTON ? code - GP_CODE_FIRST_BUTTON : code;
}

int32_t StandardAxis(int32_t code)
{
    return code >= GP_CODE_FIRST_AXIS && code <= GP_CODE_LAST_AXIS ? code - GP_CODE_FIRST_AXIS : code;
}

} // namespace

CGamepad::~CGamepad()
{
    SetMapping(nullptr);
}

void CGamepad::SetConnected(bool connected)
{
    if (connected != m_connected)
    {
        m_connected = connected;
        QueueConnectionEvent(*this, connected);
    }
    if (!connected)
    {
        // Now and previous values are both cleared, so a pad lost with a button held reports
        // neither a held button nor a release.
        std::fill(m_buttons.begin(), m_buttons.end(), 0.0f);
        std::fill(m_buttonsPrevious.begin(), m_buttonsPrevious.end(), 0.0f);
        std::fill(m_axes.begin(), m_axes.end(), 0.0f);
        std::fill(m_axesPrevious.begin(), m_axesPrevious.end(), 0.0f);
        std::fill(m_hats.begin(), m_hats.end(), 0);
        std::fill(m_hatsPrevious.begin(), m_hatsPrevious.end(), 0);
    }
}

void CGamepad::SetCounts(int32_t buttons, int32_t axes, int32_t hats)
{
    // Each group is resized only when its count changes, so a call every step costs little. The
    // previous arrays follow the now arrays because queries index both by the same count.
    if (buttons != m_buttonCount)
    {
        m_buttonCount = std::max(buttons, 0);
        m_buttons.resize(size_t(m_buttonCount), 0.0f);
        m_buttonsPrevious.resize(size_t(m_buttonCount), 0.0f);
    }
    if (axes != m_axisCount)
    {
        m_axisCount = std::max(axes, 0);
        m_axes.resize(size_t(m_axisCount), 0.0f);
        m_axesPrevious.resize(size_t(m_axisCount), 0.0f);
    }
    if (hats != m_hatCount)
    {
        m_hatCount = std::max(hats, 0);
        m_hats.resize(size_t(m_hatCount), 0);
        m_hatsPrevious.resize(size_t(m_hatCount), 0);
    }
}

void CGamepad::Update(const float* buttons, const float* axes, const int32_t* hats)
{
    // The swap saves the last values and leaves the older buffer to be overwritten. The arrays
    // passed in must hold at least the counts last given to SetCounts.
    m_buttonsPrevious.swap(m_buttons);
    m_axesPrevious.swap(m_axes);
    m_hatsPrevious.swap(m_hats);
    m_buttons.assign(buttons, buttons + m_buttonCount);
    m_axes.assign(axes, axes + m_axisCount);
    m_hats.assign(hats, hats + m_hatCount);
}

void CGamepad::SetDescription(const char* text)
{
    snprintf(m_description, sizeof m_description, "%s", text != nullptr ? text : "");
}

void CGamepad::SetGuid(const uint8_t guid[16])
{
    m_guid = Gamepad_GuidText(guid);
    SetMapping(Gamepad_FindMapping(guid));
}

void CGamepad::SetMapping(GamepadMapping* mapping)
{
    // A record outside the list belongs to this pad and is freed here; the comparison keeps a call
    // with the current record from freeing it.
    if (m_mapping != nullptr && m_mapping != mapping && !m_mapping->inList)
        Gamepad_FreeMapping(m_mapping);
    m_mapping = mapping;
}

bool CGamepad::CodeValue(int32_t code, bool previous, float* value) const
{
    code = StandardButton(code);
    if (code < 0)
        return false;
    if ((code & GP_CODE_HALF_AXIS) != 0)
    {
        // For example 0x3001 is the negative half of axis 1: with a dead zone of 0.2, -0.75 gives
        // 0.75 and -0.1 gives 0. Unlike in AxisValue, what lies past the dead zone is not
        // rescaled.
        const int32_t axis = code & ~(GP_CODE_HALF_AXIS | GP_CODE_NEGATIVE_HALF | GP_CODE_HALF_SPARE);
        if (axis >= m_axisCount)
            return false;
        const float v = (previous ? m_axesPrevious : m_axes)[size_t(axis)];
        const float d = m_axisDeadZone;
        if ((code & GP_CODE_NEGATIVE_HALF) != 0)
            *value = v < -d ? std::fabs(v) : 0.0f;
        else
            *value = v > d ? v : 0.0f;
        return true;
    }
    if (code >= m_buttonCount)
        return false;
    *value = (previous ? m_buttonsPrevious : m_buttons)[size_t(code)];
    return true;
}

bool CGamepad::ButtonHeld(int32_t code) const
{
    float now;
    return CodeValue(code, false, &now) && now >= m_buttonThreshold;
}

bool CGamepad::ButtonPressed(int32_t code) const
{
    float now, before;
    // With the default threshold of 0.5, a value of 0.4 before and 0.6 now is a press; 0.6 in both
    // steps is only held.
    return CodeValue(code, false, &now) && CodeValue(code, true, &before) && now >= m_buttonThreshold &&
           before < m_buttonThreshold;
}

bool CGamepad::ButtonReleased(int32_t code) const
{
    float now, before;
    return CodeValue(code, false, &now) && CodeValue(code, true, &before) && now < m_buttonThreshold &&
           before >= m_buttonThreshold;
}

double CGamepad::ButtonValue(int32_t code) const
{
    float now;
    return CodeValue(code, false, &now) ? double(now) : 0.0;
}

double CGamepad::AxisValue(int32_t code) const
{
    // This has to come before the flag tests, because the standard codes have bit 15 set: 32785 is
    // 0x8011 and would otherwise read as axis 17 inverted.
    code = StandardAxis(code);
    if (code < 0)
        return 0.0;
    double result = 0.0;
    if ((code & GP_CODE_HALF_AXIS) != 0)
    {
        const int32_t button = code & ~(GP_CODE_HALF_AXIS | GP_CODE_INVERT);
        if (button < m_buttonCount)
            result = m_buttons[size_t(button)];
    }
    else
    {
        const int32_t axis = code & ~GP_CODE_INVERT;
        if (axis >= m_axisCount)
            return 0.0;
        const double v = m_axes[size_t(axis)];
        const double d = m_axisDeadZone;
        if (d <= 0.0)
            result = v;
        else if (std::fabs(v) < d)
            result = 0.0;
        else
        {
            // The travel left outside the dead zone is stretched to the full range: with d at 0.2,
            // -0.6 gives -(0.6 - 0.2) / 0.8 = -0.5. A dead zone of 1 or more skips the division
            // and leaves -1 or 1.
            result = v >= 0.0 ? 1.0 : -1.0;
            if (d < 1.0)
                result *= (std::fabs(v) - d) / (1.0 - d);
        }
    }
    return (code & GP_CODE_INVERT) != 0 ? -result : result;
}

int32_t CGamepad::HatValue(int32_t hat) const
{
    return hat >= 0 && hat < m_hatCount ? m_hats[size_t(hat)] : 0;
}

void Gamepad_SetCount(int32_t count)
{
    g_pMainLog->Output("Attempting to set gamepadcount to %d\n", count);
    count = std::max(count, 0);
    if (size_t(count) == s_Pads.size())
        return;
    // Dropped pads are deleted before the resize loses their pointers; pads below the new count
    // stay as they are.
    for (size_t i = size_t(count); i < s_Pads.size(); ++i)
        delete s_Pads[i];
    s_Pads.resize(size_t(count), nullptr);
}

int32_t Gamepad_Count()
{
    return int32_t(s_Pads.size());
}

CGamepad* Gamepad_Get(int32_t slot)
{
    return slot >= 0 && size_t(slot) < s_Pads.size() ? s_Pads[size_t(slot)] : nullptr;
}

CGamepad* Gamepad_Create(int32_t slot)
{
    if (slot < 0 || size_t(slot) >= s_Pads.size())
        return nullptr;
    // The old pad goes without a "gamepad lost" event, and pointers to it become invalid.
    delete s_Pads[size_t(slot)];
    s_Pads[size_t(slot)] = new CGamepad(slot);
    return s_Pads[size_t(slot)];
}

void Gamepad_ReportConnected()
{
    for (CGamepad* pad : s_Pads)
    {
        if (pad != nullptr && pad->m_connected)
            QueueConnectionEvent(*pad, true);
    }
}

void Gamepad_Reset()
{
    // Pads go before the mapping list, because their destructor still reads the mapping record to
    // see whether the list owns it.
    for (CGamepad* pad : s_Pads)
        delete pad;
    s_Pads.clear();
    Gamepad_FreeMappings();
}
