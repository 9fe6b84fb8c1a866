// The assets layer's part in start-up and in the program's reset: what it
// gives the layers before it (installed by App_InstallServices) and its
// program-wide state brought back to the start (Program_ResetAll, run before
// the graphics layer's reset so that the assets still give their textures
// back to the texture table).
#pragma once

// Installs the services of the sprite table (Sprite_InstallServices) and
// the sprite calls the fonts draw sprite fonts with.
void Assets_InstallServices();
// Deletes the default font and puts the text state back (current font,
// alignments), frees every font and background and stops FreeType (the
// font settings go back to their start-up values), then frees every sprite
// and the sprite names' index.
void Assets_ResetState();
