// Animated GIF recording: gif_open starts a recording, gif_add_surface
// appends a surface's pixels as a frame (3-3-2 palette, or a palette of its
// own from the NeuQuant quantiser), gif_save / gif_save_buffer write the
// GIF89a file through giflib's encoder into a buffer. Every frame carries
// its own colour table, the "NETSCAPE2.0" loop extension (loop for ever)
// and a graphics control extension with its delay. Main thread only.
#pragma once

#include <cstdint>

// A new recording in the first free slot; its id, -1 when the encoder
// cannot be opened. background: a colour 0xBBGGRR, or -1 for index 0.
int32_t Gif_Open(int32_t width, int32_t height, int64_t background);
// Appends a frame from RGBA pixels (rows top first) of a surface of the
// given size, taking surface pixel (x + j, y + i) for frame pixel (j, i).
// False for an unknown id. The caller checked the quantised size.
bool Gif_AddFrame(int32_t id, const uint8_t* pixels, int32_t surfaceWidth, int32_t surfaceHeight, int32_t delay,
                  int32_t x, int32_t y, bool quantise);
// The frame size of a recording; false for an unknown id.
bool Gif_Size(int32_t id, int32_t* width, int32_t* height);
// Encodes the file into the recording's buffer, closes the recording and
// empties its slot; the buffer's index, -1 for an unknown id.
int32_t Gif_Finish(int32_t id);
// Every recording dropped with its buffer (the next game, tests).
void Gif_FreeAll();

// gif_add_surface, gif_save, gif_save_buffer and gif_open, in this order.
void Gif_RegisterBuiltins();
