// Small path, text and platform helpers.
#pragma once

#include <cstdint>

// The part of path before its last '/' or '\\', with that separator when
// includeSeparator is set; a new empty string when there is none or the
// result would be empty. The caller frees the result with MemFree.
char* Path_GetDirectory(const char* path, bool includeSeparator);

// For games of the older format, rewrites text in place: '#' becomes a line
// feed and "\#" a single '#'. Returns the number of characters of the
// result (the text's own length for newer games; 0 for null).
int32_t ConvertLegacyNewlines(char* text);

// The smallest power of two >= n: 1 for 1, 0 for 0, and 0 when n is above
// 2^31.
uint32_t NextPowerOfTwo(uint32_t n);

void Support_Sleep(int64_t microseconds);

// The body of builtins that have no effect on this platform.
int ReturnZero();
