// The splash image: "splash.png" from the bundle drawn over the whole
// window, shown for a fixed number of frames before the game starts.
#pragma once

#include <cstdint>

// frame >= 0 draws the splash (read and made a texture at the first call;
// a bundle that no longer holds the file ends the process with exit code 1);
// a negative frame frees it.
void Splash_Draw(int32_t frame);
// Back to the start-up state: a splash left loaded is released.
void Splash_Reset();
