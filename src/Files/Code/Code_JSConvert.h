// Conversions of the object layer (ECMAScript rules over RValue): value to
// boolean, number, integer, primitive and text, the text form of numbers,
// and the small text helpers of the layer.
#pragma once

#include "Files/Code/Code_RValue.h"

#include <cstdint>
#include <cstring>

// Status words of conversions that may run script code: done; no conversion
// (an object yielded no primitive value); a called valueOf or toString threw
// and a handler outside the call was found - the caller stops and returns 2
// in turn, without a message.
constexpr int JS_STATUS_DONE = 0;
constexpr int JS_STATUS_FAILED = 1;
constexpr int JS_STATUS_RESUME = 2;

// Conversion hints of ToPrimitive and DefaultValue.
constexpr int JS_HINT_NONE = 0; // number first
constexpr int JS_HINT_STRING = 1;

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

// Real, string, undefined, int32, int64, null and bool.
bool IsPrimitiveKind(uint32_t kind);

// The truth value; kinds that have none report and give false.
bool JS_ToBoolean(const RValue* v);
// True for a KIND_OBJECT value whose object is a function object.
bool JS_IsCallable(const RValue* v);

// v as a number into out (KIND_REAL, or KIND_INT64 for hexadecimal text
// beyond int32, and with prefer64 for every integer text). out is written
// without being released first and may be v itself unless v is a string.
// An object without a primitive value gives status 1 and the NaN marker.
int JS_ToNumber(RValue* out, const RValue* v, bool prefer64 = false);
// ECMAScript ToInt32 / ToUint32 into out as a KIND_REAL holding the integer;
// integer values wrap by their exact low 32 bits. out is not released first.
int JS_ToInt32(RValue* out, const RValue* v);
int JS_ToUint32(RValue* out, const RValue* v);
// Sign times the floor of the magnitude; 0 for NaN and failed conversions.
double JS_ToInteger(const RValue* v);

// v as a primitive into out (released first; out may be v). Objects go
// through JS_Object_DefaultValue; an object value without an object gives
// null; other non-primitive kinds report and give status 1.
int F_JS_ToPrimitive(RValue* out, const RValue* v, int hint);
// ECMAScript [[DefaultValue]]: valueOf and toString in the order of the hint,
// each called when it is a function object; the first primitive result is
// copied into out. 1 when neither gives one.
int JS_Object_DefaultValue(ZrObjectBase* object, RValue* out, int hint);
// v as a KIND_STRING into out (released first; out may be v). On status 1
// or 2 out is left KIND_UNSET.
int JS_ToString(RValue* out, const RValue* v);

// Text of a number: "NaN", "Infinity", "-Infinity", "0" for both zeros,
// otherwise the shortest round-trip digits in plain or exponential form.
// Returns the length; buffer holds JS_NUMBER_TEXT_SIZE bytes.
constexpr int JS_NUMBER_TEXT_SIZE = 256;
int JS_NumberToText(char* buffer, double d);

// The instance id of an instance object (ObjectKind 1), which is its number.
// Set by the instance layer; while unset, instances convert like any object.
using JSInstanceIdFn = int32_t (*)(const ZrObjectBase* instance);
extern JSInstanceIdFn g_pJSInstanceId;

// Digit value of the character c below radix (2 to 36; either letter case),
// or -1.
int Radix_DigitValue(int c, int radix);
bool Radix_IsDigit(int c, int radix);

// Reports text through the runtime-error routine (never read as a format).
void JS_ReportTypeError(const char* text);

// White space of the text-to-number conversion.
bool JS_IsWhiteSpace(uint32_t codePoint);

// A reading position over NUL-terminated UTF-8 text.
struct TextCursor
{
    const char* start;
    const char* current;
    int32_t length; // bytes
};
// Points the cursor at text (null reads as empty) and returns its length.
int32_t TextCursor_Init(TextCursor* cursor, const char* text);
void TextCursor_Reset(TextCursor* cursor);
// The next code point, 0 at the end of the text (the cursor stays there).
uint32_t TextCursor_Next(TextCursor* cursor);
// UTF-16 units of a code point: 1, or 2 (a surrogate pair) above 0xFFFF.
int EncodeUtf16(uint32_t codePoint, uint16_t* first, uint16_t* second);
