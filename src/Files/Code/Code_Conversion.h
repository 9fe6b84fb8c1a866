// Value converters whose messages name the target type ("I32 argument is
// array"), the hash of a value, and the text form of any value.
#pragma once

#include "Files/Code/Code_RValue.h"

#include <cstdint>

int32_t ValueToInt32(const RValue* v);
int64_t ValueToInt64(const RValue* v);
double ValueToReal(const RValue* v);
bool ValueToBool(const RValue* v);
void* ValueToPtr(const RValue* v);
uint32_t ValueToHash(const RValue* v);

// Nested arrays, structs, lists and maps are followed this deep by the
// writers that turn a value into text (the text form here, JSON); a
// container nested deeper, or met while the thread's stack runs low
// (Thread_StackLow), is cut with the writer's own mark, never followed off
// the stack's end.
constexpr int32_t kMaxValueNesting = 256;

// Appends v's text form at *cursor in the growable memory-manager block
// *buffer of *capacity bytes, advancing *cursor; the text always ends in NUL.
void AppendValueText(char** cursor, char** buffer, int* capacity, const RValue* v);
// *out = a new block of exactly v's text form plus its terminator.
void RValue_ToNewString(char** out, const RValue* v, int initialSize);

// The set of arrays and objects whose text is being made, ordered by address.
int TextVisited_Add(const void* pointer);
bool TextVisited_Contains(const void* pointer);
void TextVisited_Remove(int position, const void* pointer);
int TextVisited_Count();

// Text of numbers as AppendValueText writes them: "NaN", "inf", "-inf", an
// integral value as "%lld" writes it, otherwise as "%.2f" does in the C
// locale; integers as "%d" and "%lld" do. Returns the length and ends the
// text with NUL; buffer must hold kNumberTextSize bytes.
constexpr int kNumberTextSize = 400;
int FormatRealText(char* buffer, double d);
int FormatInt32Text(char* buffer, int32_t i);
int FormatInt64Text(char* buffer, int64_t i);

// A record of v's text form as the string() builtin gives it: the same text
// as RValue_ToNewString, a string's own record shared (one more reference).
RefString* RValue_ToStringRecord(const RValue* v);
