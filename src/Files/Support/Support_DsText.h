// The serialised text of the data structures: the hexadecimal text of a
// little-endian byte stream that starts with a version word (103 stack, 203
// queue, 303 list, 403 map, 503 priority queue, 603 grid). Readers accept
// the three generations of each container (x01 oldest, x02 rows, x03
// current), the legacy value form on request, and for maps the older
// textual form. Text that does not parse (another container's version,
// counts that the data cannot hold, nesting beyond kDsMaxTextNesting,
// malformed textual maps) is refused and the container keeps what it held.
#pragma once

#include "Files/Code/Code_RValue.h"

#include <cstdint>

class CMemoryStream;

enum DsTextGeneration : int32_t
{
    DS_TEXT_CURRENT, // x03
    DS_TEXT_ROWS,    // x02: arrays as rows
    DS_TEXT_OLDEST,  // x01: only reals, strings and arrays of rows carry data
    DS_TEXT_LEGACY,  // each value an int32 kind, a double and a string; the string is kept
};

// Arrays nested deeper than this are written as undefined (and an array
// that holds itself, at the point where it recurs); text nested deeper is
// refused.
constexpr int32_t kDsMaxTextNesting = 256;

// One value: its kind (low 24 bits; the nested-container flags are not
// written) and payload. Kinds the format cannot hold are written as their
// kind alone, with the console line "Attempting to WriteValue for
// unsupported type %d\n".
void WriteValueToStream(CMemoryStream* stream, const RValue* value);
// One value of the generation into value (fresh: nothing is released).
// Reading past the end gives zeros. False for damaged data (a count beyond
// what the remaining bytes can hold, nesting too deep); value is then
// undefined.
bool ReadValueFromStream(RValue* value, CMemoryStream* stream, DsTextGeneration generation);
