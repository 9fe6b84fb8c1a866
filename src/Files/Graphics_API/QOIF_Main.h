// The engine's compressed texture format: "fioq" images (a stream of
// byte-aligned operations over RGBA pixels) and "2zoq", the same image
// wrapped in a bzip2 stream. The engine only reads them.
//
// Plain form, little-endian: "fioq", u16 width, u16 height, 4 bytes not
// read, then the operation stream from byte 12. Wrapped form: "2zoq", u16
// width, u16 height, then from byte 8 a bzip2 stream of a whole plain image
// of the same size.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes either form into a new zero-filled block of width x height RGBA
// pixels, which the caller frees with QOIF_Free. Null, with every buffer it
// made freed, when: the magic is neither form's, the length is below 12, a
// size is 0 or beyond the image limit, the stream ends (or an operation is
// cut off) before every pixel was produced, the bzip2 stream is bad or
// decompresses to more than width x height x 4 + 12 bytes, or the wrapped
// content is not a plain image of the outer header's size. A run that
// reaches past the last pixel stops there; bytes after the last pixel are
// not read. scale is accepted and not used: the global texture scale does
// not apply to this format.
uint8_t* QOIF_Decode(const void* data, size_t length, int* width, int* height, bool scale);
// The u16 width and height at bytes 4 and 6 of either form (the magic is not
// checked); false when fewer than 8 bytes are given.
bool QOIF_GetSize(const void* data, size_t length, int* width, int* height);
// Frees pixels from QOIF_Decode; null is ignored.
void QOIF_Free(const void* pixels);
