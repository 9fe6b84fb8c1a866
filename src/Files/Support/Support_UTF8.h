// UTF-8 helpers. Text is never validated: every byte is read by the
// lead-byte rule (below 0x80 one byte; 0xF0-0xF7 four bytes; any other byte
// with bit 0x20 set three bytes; everything else, stray continuation bytes
// included, two bytes) and the payload bits are taken without checking the
// continuation bytes. Text is NUL-terminated; a character cut off by the
// terminator ends there, counts as one character and decodes from the bytes
// present, and nothing after the terminator is read.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t UTF8_DecodeNext(const uint8_t** cursor);
uint32_t UTF8_Decode(const uint8_t* p);
// Writes cp (surrogates and values above 0x10FFFF included) and advances
// *cursor; no terminator is written.
void UTF8_EncodeNext(uint8_t** cursor, uint32_t cp);
int UTF8_EncodedLength(uint32_t cp);
int UTF8_Length(const uint8_t* s);
// The longest start of text, at most limit bytes, that ends between two
// characters: limit, less the continuation bytes that byte limit would cut
// from their lead byte. text holds more than limit bytes.
size_t UTF8_CutLength(const uint8_t* text, size_t limit);

// Code point of a minus code point of b at the first difference or where
// either text ends (the terminator counts as 0).
int UTF8_Compare(const uint8_t* a, const uint8_t* b);
// As UTF8_Compare, with characters equal when tolower() of their code points
// is; the difference returned is of the unfolded code points.
int UTF8_CompareNoCase(const uint8_t* a, const uint8_t* b);
// At most n characters; n = 0 gives 0, a negative n compares only the first
// characters.
int UTF8_CompareN(const uint8_t* a, const uint8_t* b, int n);

// First character start where needle matches; null when none. An empty
// needle matches at the start of a non-empty haystack only.
const uint8_t* UTF8_Find(const uint8_t* haystack, const uint8_t* needle);
// Last character (the terminator included) whose code point equals c1 or c2,
// both taken as signed 8-bit characters; null when none.
const uint8_t* UTF8_FindLastOf(const uint8_t* s, int c1, int c2);
