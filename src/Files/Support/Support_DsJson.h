// JSON conversion: ds_maps and ds_lists (nested containers are marked in
// their holder's values) to and from JSON text for json_encode, json_decode
// and the machine-bound map files, and script values (structs, arrays) for
// json_stringify and json_parse. Texts are read by json-c (its allocations
// watched, Support_JsonAlloc.h) and written by the runner's own writer in
// json-c's layout.
//
// Numbers are written with "%.32g" and ".0" added when the text has no '.'
// (1 is written 1.0); infinities and NaN become the JSON strings
// "infinity", "-infinity" and "nan". A 64-bit integer that neither fits
// 32 bits nor a double exactly is written as the string "@i64@<hex>$i64$",
// which reading turns back into the integer. JSON integers are read with
// json-c's 64-bit getter.
//
// A text is written by the runner's own writer in json-c's layout, made
// whole or not at all.
#pragma once

#include "Files/Code/Code_RValue.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct json_object;

// The JSON text of a value (json_stringify) as a new string in out; the
// text of a ds_map (json_encode, the machine-bound map files) likewise, or
// false when the index names no ds_map. Containers already being written
// (a map that holds itself) and nesting deeper than 256 levels become null;
// a container reached through several members is written at each place
// (its text repeated, not walked again). The text is made whole or not at
// all: an allocation that fails raises the out-of-memory error (on the main
// thread; elsewhere false), and a text that would pass the longest string
// raises "<builtin> : string too long, ..." with that bound, found as soon
// as the count passes it.
bool Json_StringifyTo(RValue* out, const RValue* value);
std::string Json_Stringify(const RValue* value);
bool Json_EncodeMapTo(int32_t mapIndex, RValue* out);
bool Json_EncodeMap(int32_t mapIndex, std::string* text);

// Reading a JSON text: its value, a text json-c rejects, or a text that
// could not be read for want of memory (reported as a failed allocation,
// the game's catchable out-of-memory error on the main thread, never as a
// rejected text).
enum class JsonRead
{
    Read,
    Rejected,
    NoMemory,
};

// Parses the text as a JSON object into a ds_map: a negative mapIndex makes
// a new map and returns its index; otherwise the existing map is filled and
// -1 is returned. -1 when json-c rejects the text, it is no object or
// memory ran out.
int32_t Json_DecodeToMap(const char* text, int32_t mapIndex);
// A new ds_map filled from the object's members in their order; its index.
int32_t Json_NewMapFromObject(json_object* object);
// json_decode: a new map whose key "default" holds what a text other than a
// JSON object (or a non-string value) gives; -1 for a string without text
// and for a text shaped as an object or array that json-c rejects or that
// memory ran out reading.
int32_t Json_Decode(const RValue* value);

// The script value of a JSON value (json_parse): objects become structs of
// class "___struct___", arrays script arrays, null a null pointer.
void Json_ToValue(RValue* out, json_object* value);
// json_parse's core: Rejected also for the JSON null; on Read, out (holding
// nothing) receives the value.
JsonRead Json_ParseValue(const char* text, RValue* out);
// The same, true on Read.
bool Json_Parse(const char* text, RValue* out);

// The int64 text form: "@i64@%llx$i64$".
std::string Json_Int64Form(int64_t value);
// Whether the text has that form, and its number.
bool Json_ReadInt64Form(const char* text, int64_t* value);
// The number text of a double ("%.32g", ".0" when it has no '.'), and the
// same into a buffer: its length.
std::string Json_NumberText(double value);
size_t Json_FormatNumber(double value, char text[64]);
