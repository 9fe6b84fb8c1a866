/*
 * Reads the LANG chunk into g_Languages and keeps track of which language is current. The arrays
 * are allocated here but the texts in them point into the game data image, so the table must be
 * emptied before that image goes. LANG_Load empties the old table first, Language_Select changes
 * only the selected index, and Language_GetCurrent hands out copies that outlive the table.
 */
#include "Files/Language/Language_Main.h"

#include "Files/Code/Code_Error.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/MemoryManager.h"

#include <cstring>

LanguageTable g_Languages = {0, 0, nullptr, nullptr, -1};

namespace
{

// A null text counts as the empty one.
bool SameText(const char* a, const char* b)
{
    return strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

bool IsEmpty(const char* text)
{
    return text == nullptr || text[0] == '\0';
}

char* Copy(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(MemAllocNoClear(n));
    memcpy(copy, text, n);
    return copy;
}

// Reads the string reference at p; false (after the load error) when it
// names no text inside the file.
bool Text(const uint8_t* p, const char** text)
{
    const uint32_t ref = GameFile_ReadU32(p);
    *text = GameFile_StringAt(ref);
    // Reference 0 may give a null text and still passes; with another reference, null means that
    // it did not resolve.
    if (ref != 0 && *text == nullptr)
    {
        RuntimeError("Error on load\nLANG: a string reference lies outside the file\n");
        return false;
    }
    return true;
}

} // namespace

void LANG_Load(const uint8_t* payload, uint32_t length)
{
    Language_Free();
    if (length < 12)
    {
        RuntimeError("Error on load\nLANG: the chunk is %u bytes long, too short for its fields\n", length);
        return;
    }
    const int32_t languages = int32_t(GameFile_ReadU32(payload + 4));
    const int32_t entries = int32_t(GameFile_ReadU32(payload + 8));
    if (languages < 1 || entries < 1)
        return;
    // Each language takes 8 bytes for name and region plus 4 per key. Two languages of 3 keys need
    // 12 + 12 + 2 * 20 = 64 bytes, and a shorter chunk is refused before anything is allocated.
    const uint64_t perLanguage = 8 + 4ull * uint64_t(entries);
    if (12 + 4ull * uint64_t(entries) + uint64_t(languages) * perLanguage > length)
    {
        RuntimeError("Error on load\nLANG: %d languages of %d strings run past the end of the chunk\n",
                     languages, entries);
        return;
    }

    LanguageTable table = {languages, entries, nullptr, nullptr, 0};
    table.keys = static_cast<const char**>(MemAlloc(sizeof(char*) * size_t(entries)));
    table.languages = static_cast<LanguageRecord*>(MemAlloc(sizeof(LanguageRecord) * size_t(languages)));
    g_Languages = table; // owned from here on, so a load error frees it
    g_Languages.selected = -1;
    const uint8_t* p = payload + 12;
    for (int32_t k = 0; k < entries; ++k, p += 4)
    {
        // The local table and g_Languages share the same arrays, so texts stored here appear in
        // the global one.
        if (!Text(p, &table.keys[k]))
            return;
    }
    for (int32_t l = 0; l < languages; ++l)
    {
        LanguageRecord& record = table.languages[l];
        // Stored in the record before any text is read, so that Language_Free finds it if the load
        // breaks off. It also visits records not reached by then, whose pointer must be null.
        record.strings = static_cast<const char**>(MemAlloc(sizeof(char*) * size_t(entries)));
        if (!Text(p, &record.name) || !Text(p + 4, &record.region))
            return;
        p += 8;
        for (int32_t k = 0; k < entries; ++k, p += 4)
        {
            if (!Text(p, &record.strings[k]))
                return;
        }
    }
    // Set only after the last text was read; a load that breaks off leaves -1.
    g_Languages.selected = 0;
}

void Language_Select(const char* name, const char* region)
{
    if (name == nullptr || region == nullptr || g_Languages.languageCount < 1)
        return;
    int32_t fallback = -1;
    for (int32_t l = 0; l < g_Languages.languageCount; ++l)
    {
        const LanguageRecord& record = g_Languages.languages[l];
        if (!SameText(record.name, name))
            continue;
        if (SameText(record.region, region))
        {
            g_Languages.selected = l;
            return;
        }
        // The first match fills fallback, and after that only one without a region replaces it.
        // With regions "US", "" and "GB", asking for "AU" moves fallback from 0 to 1 and leaves it
        // there.
        if (fallback < 0 || IsEmpty(record.region))
            fallback = l;
    }
    g_Languages.selected = fallback >= 0 ? fallback : 0;
}

void Language_GetCurrent(char** name, char** region)
{
    *name = nullptr;
    *region = nullptr;
    if (g_Languages.selected < 0 || g_Languages.selected >= g_Languages.languageCount)
        return;
    const LanguageRecord& record = g_Languages.languages[g_Languages.selected];
    *name = Copy(record.name);
    *region = Copy(record.region);
}

void Language_Free()
{
    if (g_Languages.languages != nullptr)
    {
        // The string arrays hang on the records, so they go before the array of records.
        for (int32_t l = 0; l < g_Languages.languageCount; ++l)
            MemFree(g_Languages.languages[l].strings);
    }
    MemFree(g_Languages.languages);
    MemFree(g_Languages.keys);
    g_Languages = LanguageTable{0, 0, nullptr, nullptr, -1};
}
