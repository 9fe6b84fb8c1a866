/*
 * Gathers small helpers for paths, legacy text, sizes and sleeping. The text helpers rely on the
 * UTF-8 functions to find character boundaries, and the newline conversion depends on the game
 * format held in g_Settings, so that has to be set first.
 */
#include "Files/Support/Support_Util.h"

#include "Files/Support/Support_Settings.h"
#include "Platform/Clock/Clock.h"
#include "Files/Support/Support_UTF8.h"
#include "Platform/MemoryManager.h"

#include <cstring>

char* Path_GetDirectory(const char* path, bool includeSeparator)
{
    size_t length = 0;
    if (path != nullptr)
    {
        const uint8_t* text = reinterpret_cast<const uint8_t*>(path);
        const uint8_t* separator = UTF8_FindLastOf(text, '\\', '/');
        // For "a/b.txt" the separator is at offset 1, so the length is 2 with the separator and 1
        // without it.
        if (separator != nullptr)
            length = size_t(separator - text) + (includeSeparator ? 1 : 0);
    }
    char* result = static_cast<char*>(MemAlloc(length + 1));
    if (result != nullptr && length > 0)
        memcpy(result, path, length);
    return result;
}

int32_t ConvertLegacyNewlines(char* text)
{
    if (text == nullptr)
        return 0;
    if (g_Settings.header.newerFormatGame)
        return UTF8_Length(reinterpret_cast<const uint8_t*>(text));

    // Characters are copied as the bytes they were read from, so the text
    // never grows, even where a malformed character would re-encode longer.
    uint8_t* write = reinterpret_cast<uint8_t*>(text);
    const uint8_t* read = write;
    int32_t count = 0;
    uint32_t previous = 0;
    uint8_t* previousStart = write;
    while (*read != 0)
    {
        const uint8_t* start = read;
        uint8_t* const written = write;
        const uint32_t cp = UTF8_DecodeNext(&read);
        // The backslash was already counted, so count stays as it is: "a\#b" becomes "a#b" with a
        // count of 3. Setting previous to '#' makes a '#' that follows directly a line feed again.
        if (cp == '#' && previous == '\\')
        {
            // "\#": the backslash already written becomes the '#'.
            write = previousStart;
            *write++ = '#';
            previous = '#';
            continue;
        }
        if (cp == '#')
        {
            *write++ = '\n';
        }
        else
        {
            while (start < read)
                *write++ = *start++;
        }
        ++count;
        previous = cp;
        previousStart = written;
    }
    *write = 0;
    return count;
}

uint32_t NextPowerOfTwo(uint32_t n)
{
    if (n == 0)
        return 0;
    // Subtracting first lets exact powers map to themselves. The shifts then fill every bit below
    // the highest: 5 becomes 4, then 7, and returns 8, while 8 becomes 7 and returns 8.
    --n;
    n |= n >> 1;
    n |= n >> 2;
    n |= n >> 4;
    n |= n >> 8;
    n |= n >> 16;
    return n + 1;
}

void Support_Sleep(int64_t microseconds)
{
    Timing_Sleep(microseconds, false);
}

int ReturnZero()
{
    return 0;
}
