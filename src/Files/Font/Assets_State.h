// The assets layer's state home: sprites, fonts and text, backgrounds and
// tilesets (animations and tags join here as they are built). Its reset is
// one of Program_ResetAll's, run before the graphics layer's so that the
// assets still give their textures back to the texture table.
#pragma once

// Installs what the assets give the layers before them and each other: the
// sprite table's services (the SPRT reader, the instances' sprite services,
// the extensions' image loads, the sprite fonts' sprites).
void Assets_InstallServices();

// Deletes the default font and puts the text state back (current font,
// alignments), frees every font and background and stops FreeType; the
// font settings go back to their start-up values; frees every sprite and
// the sprite names' index.
void Assets_ResetState();
