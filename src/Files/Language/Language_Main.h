// The language table of the game data file ("LANG"): key names and, per
// language, a name, a region and one translated string per key; one
// language is selected.
#pragma once

#include <cstdint>

struct LanguageRecord
{
    const char* name; // texts in the game data image; null for none
    const char* region;
    const char** strings; // one per key
};

struct LanguageTable
{
    int32_t languageCount;
    int32_t entryCount;
    const char** keys;
    LanguageRecord* languages;
    int32_t selected; // -1: none
};
extern LanguageTable g_Languages;

// Reads the chunk: {u32 not read; i32 language count; i32 key count n;
// n key names; per language {name; region; n strings}}. A count below 1
// leaves the table empty with no language selected; otherwise language 0 is
// selected. A table that runs past the payload, or a text outside the file,
// raises "Error on load\n...".
void LANG_Load(const uint8_t* payload, uint32_t length);

// Selects the language of that name and region; else, among the languages
// of that name, the last one without a region or, when none lacks one, the
// first; else language 0. Nothing changes for a null argument or an empty
// table.
void Language_Select(const char* name, const char* region);

// MemAlloc'd copies of the selected language's name and region (nulls when
// none is selected or the text is null); the caller frees them with MemFree.
void Language_GetCurrent(char** name, char** region);

// Empties the table (the image it points into is going).
void Language_Free();
