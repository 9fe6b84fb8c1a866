// What rooms need of backgrounds, which are a later layer: a background's
// size (stretched room backgrounds, background_width and background_height)
// and the two draws of rooms without layers (their background and
// foreground images, and their tiles). The assets layer installs them at
// start-up (Background_InstallServices); while a member is null no index
// names a background and nothing is drawn.
#pragma once

#include <cstdint>

struct RoomBackgroundServices
{
    // False when the index names no background.
    bool (*size)(int32_t background, int32_t* width, int32_t* height) = nullptr;
    // The background repeated over the cull area of the view being drawn
    // (colour 0xBBGGRR); false when the index names no background.
    bool (*drawTiled)(int32_t background, bool tileHorizontally, bool tileVertically, float x, float y,
                      float xscale, float yscale, uint32_t colour, float alpha) = nullptr;
    // A part of the background at (x, y), scaled; false when the index names
    // no background.
    bool (*drawPart)(int32_t background, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, uint32_t colour, float alpha) = nullptr;
};
extern RoomBackgroundServices g_RoomBackgrounds;
