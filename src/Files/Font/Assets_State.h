// The assets layer's state home: fonts and text, backgrounds and tilesets
// (sprites, animations and tags join here as they are built). Its reset is
// one of Program_ResetAll's, run before the graphics layer's so that the
// assets still give their textures back to the texture table.
#pragma once

// Deletes the default font and puts the text state back (current font,
// alignments), frees every font and background and stops FreeType; the
// font settings go back to their start-up values.
void Assets_ResetState();
