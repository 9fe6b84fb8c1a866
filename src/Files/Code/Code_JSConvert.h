// Conversions of the object layer (ECMAScript rules over RValue): value to
// number, and the callable test.
#pragma once

#include "Files/Code/Code_RValue.h"

#include <cstdint>
#include <cstring>

// Status words of conversions that may run script code.
constexpr int JS_STATUS_DONE = 0;
constexpr int JS_STATUS_FAILED = 1;
constexpr int JS_STATUS_RESUME = 2;

// Bit pattern of the NaN that failed text-to-number conversions produce.
constexpr uint64_t JS_NAN_MARKER_BITS = 0x7FFFFFFFFFFFFFFFull;

inline double JS_NaNMarker()
{
    double d;
    const uint64_t bits = JS_NAN_MARKER_BITS;
    memcpy(&d, &bits, sizeof d);
    return d;
}
inline bool JS_IsNaNMarker(double d)
{
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    return bits == JS_NAN_MARKER_BITS;
}
// Exponent bits all set: NaN or an infinity.
inline bool IsNonFinite(double d)
{
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

// v as a number into out (KIND_REAL, or KIND_INT64 for hexadecimal text
// beyond int32, and with prefer64 for every integer text). out is written
// without being released first and may be v itself unless v is a string.
int JS_ToNumber(RValue* out, const RValue* v, bool prefer64 = false);
// True for a KIND_OBJECT value whose object is a function object.
bool JS_IsCallable(const RValue* v);
// White space of the text-to-number conversion.
bool JS_IsWhiteSpace(uint32_t codePoint);
