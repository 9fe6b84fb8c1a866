// Display settings the display_* builtins keep: the timing method (kept
// only to be read back), the vector-sprite anti-aliasing switch and level
// (read by vector sprite drawing) and the switch of the room's draw events.
// The sleep margin lives in the settings record (g_SleepMargin).
#pragma once

struct DisplaySettings
{
    bool timingMethodFlag = true; // set: method 0
    bool swfAntiAlias = false;
    float swfAntiAliasLevel = 1.0f;
};
extern DisplaySettings g_DisplaySettings;

// The display frequency: nothing on this platform changes it.
constexpr double kDisplayFrequency = 60.0;

void Display_Reset();
