// The text algorithms behind the string builtins, over UTF-8 text as
// Support_UTF8 reads it. Positions count code points from 1; only the byte
// functions count bytes. Text is stepped by the lead-byte rule and never
// read past its terminator, whatever bytes it holds. Nothing here raises
// errors: a text that would pass the longest a string value can hold comes
// back marked too long, and the caller reports it. Long work (a search
// whose cost grows with both texts, a text of hundreds of megabytes) ends
// early once the debugger's request that runs it has spent its time: a
// search then finds nothing and a text comes back marked stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The longest text a string value can hold, in bytes. Whatever would build
// a longer one (a join, a repetition, a string builtin) is an error, not an
// empty or cut text.
constexpr size_t kMaxStringBytes = size_t(0x7FFFFFFF - 64);

// A text one of the functions built. Once it would pass kMaxStringBytes it
// stops taking bytes and tooLong is set; text then holds what fitted. When
// the debugger's request that runs the call spends its time first
// (DebugWorkCheck), the work ends there and stopped is set: the caller uses
// none of the text.
struct BuiltText
{
    std::string text;
    bool tooLong = false;
    bool stopped = false;
};

// --- Searching: positions from 1, 0 for none ---

// The first position of sub in str; an empty sub or str gives 0.
int64_t String_Pos(const char* sub, const char* str);
// As String_Pos, from after the first start characters; a negative start gives 0.
int64_t String_PosExt(const char* sub, const char* str, int32_t start);
// From the last character backwards; an empty sub matches there at once.
int64_t String_LastPos(const char* sub, const char* str);
// Backwards from position min(start, characters(str) - characters(sub) + 1);
// a start of 0 or below finds nothing.
int64_t String_LastPosExt(const char* sub, const char* str, int32_t start);
// Overlapping occurrences count: after a match the search goes on one
// character past the match's start, so aa occurs three times in aaaa.
int64_t String_Count(const char* sub, const char* str);

// --- Characters and bytes ---

// The code point at index (below 1 reads as 1); -1 past the end.
int64_t String_OrdAt(const char* str, int32_t index);
// Counted in bytes: an index past the end gives the last byte, one below 1
// the first, and the empty string, which has none, gives 0.
int64_t String_ByteAt(const char* str, int32_t index);

// --- Texts built from a text ---

// count characters from index (below 1 reads as 1; a negative count as 0).
BuiltText String_Copy(const char* str, int32_t index, int32_t count);
// The character at index (below 1 reads as 1); empty past the end.
BuiltText String_CharAt(const char* str, int32_t index);
// str without count characters from index; str as it is when count is below
// 1 or index is outside 1 .. characters(str).
BuiltText String_Delete(const char* str, int32_t index, int32_t count);
// sub inserted before character index of str (below 1 reads as 1; past the
// end appends).
BuiltText String_Insert(const char* sub, const char* str, int32_t index);
// Case mapping in the user's locale: only characters that are lower case
// (to upper) or upper case (to lower) there are changed.
BuiltText String_ChangeCase(const char* str, bool upper);
// str count times (none for a count below 1).
BuiltText String_Repeat(const char* str, int32_t count);
// Only the ASCII letters and/or digits of str.
BuiltText String_Filter(const char* str, bool letters, bool digits);
// The bytes of sub are compared at each character start of str; a match is
// replaced and not scanned again. The first match only unless all; an empty
// sub leaves str as it is.
BuiltText String_Replace(const char* str, const char* sub, const char* with, bool all);
// Every "#" not preceded by a backslash becomes CR LF; "\#" stays as it is.
BuiltText String_HashToNewline(const char* text);
