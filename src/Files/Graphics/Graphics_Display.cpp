/*
 * Holds the display settings and puts their declared defaults back.
 */
#include "Files/Graphics/Graphics_Display.h"

DisplaySettings g_DisplaySettings;

void Display_Reset()
{
    g_DisplaySettings = DisplaySettings{};
}
