// The assets layer's part in start-up and in the program's reset: what it
// gives the layers before it (installed by App_InstallServices) and its
// program-wide state brought back to the start (Program_ResetAll).
#pragma once

// Installs the services of the sprite table (Sprite_InstallServices).
void Assets_InstallServices();
// Frees every sprite and the sprite names' index.
void Assets_ResetState();
