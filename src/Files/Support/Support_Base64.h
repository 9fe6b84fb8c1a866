// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks) and two
// small text utilities. They work on buffers that the caller owns.
#pragma once

#include <cstdint>

// Writes the base64 text of length bytes followed by a NUL. out must hold
// 4 * ceil(length / 3) + 1 bytes. A length of 0 or less writes only the NUL.
void Base64_Encode(const void* data, int32_t length, char* out);

// Decodes the NUL-terminated text into out, writing at most size bytes.
// Decoding stops at the end of the text, at the first "=" and at the first
// character outside the alphabet; characters after the stop are ignored.
// With terminate, the last byte of out is kept for a NUL after a partial
// final group, and a NUL follows the data when it fits.
void Base64_Decode(const char* text, int32_t size, void* out, bool terminate);

// The number of bytes that the text decodes to: exact for a padded or
// unpadded text, never less than Base64_Decode writes. An empty text gives
// -3; callers treat 0 or less as nothing to decode.
int32_t Base64_DecodedLength(const char* text);

// Percent-encodes every byte except ASCII letters, digits, "-", ".", "_" and
// "~" ("%2F"). Returns a new memory-manager block that the caller frees with
// MemFree; an empty or null text gives null.
char* URL_Encode(const char* text);

// Replaces every double quote by a blank, in place; returns text.
char* String_QuotesToSpaces(char* text);
