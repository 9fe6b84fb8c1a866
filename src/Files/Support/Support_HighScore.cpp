/*
 * Keeps the score table in one static array sorted from high to low and converts it to and from
 * the bytes of the save file. Places count from 1 for callers and from 0 in the array. A changed
 * flag, set by an accepted entry and cleared once a file was read or written, decides whether
 * saving touches the disk. Loading writes over the entries already there, so the defaults must be
 * set first to fill whatever the file does not supply.
 */
#include "Files/Support/Support_HighScore.h"

#include "Platform/FileSystem/LoadSave.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>

namespace
{

constexpr char kFileName[] = "hiscore.dat";
constexpr char kDefaultName[] = "<nobody>";
constexpr uint32_t kMaxNameLength = 256;

// hasName tells a null name from an empty one; in the file both have length 0.
struct Entry
{
    std::string name;
    bool hasName = false;
    int32_t score = 0;
};

Entry g_Table[kHighScorePlaces];
bool g_bChanged = false;

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool InTable(int32_t place)
{
    return place >= 1 && place <= kHighScorePlaces;
}

} // namespace

void HighScore_Init()
{
    HighScore_Clear();
    g_bChanged = false;
}

void HighScore_Clear()
{
    for (Entry& e : g_Table)
        e = Entry{kDefaultName, true, 0};
}

void HighScore_Add(const char* name, int32_t score)
{
    // Equal scores stay ahead of the new one: with 50, 30, 30 and zeros below, a new 30 lands at
    // index 3.
    int32_t place = 0;
    while (place < kHighScorePlaces && g_Table[place].score >= score)
        ++place;
    if (place == kHighScorePlaces)
        return;
    // Runs from the bottom up, so each entry is copied down before it is overwritten.
    for (int32_t i = kHighScorePlaces - 1; i > place; --i)
        g_Table[i] = g_Table[i - 1];
    g_Table[place] = Entry{name != nullptr ? name : "", name != nullptr, score};
    g_bChanged = true;
}

int32_t HighScore_GetValue(int32_t place)
{
    return InTable(place) ? g_Table[place - 1].score : 0;
}

std::string HighScore_GetName(int32_t place)
{
    return InTable(place) && g_Table[place - 1].hasName ? g_Table[place - 1].name : std::string();
}

bool HighScore_Changed()
{
    return g_bChanged;
}

void HighScore_Load()
{
    int64_t size = 0;
    uint8_t* data = LoadSave_ReadSaveFile(kFileName, &size);
    if (data == nullptr)
        return;
    const size_t length = size_t(size);
    if (length >= 8 && memcmp(data, "HISC", 4) == 0 && GetU32(data + 4) <= length)
    {
        size_t at = 8;
        for (Entry& e : g_Table)
        {
            if (at + 4 > length)
                break;
            const uint32_t n = GetU32(data + at);
            // Rounds n up to a multiple of 4: 5 gives 8, and 8 stays 8. The sum can wrap for a
            // huge n, but the length limit is tested first below and ends the load.
            const size_t padded = (n + 3u) & ~size_t(3);
            if (n > kMaxNameLength || at + 4 + padded + 4 > length)
                break;
            e.hasName = n > 0;
            e.name.assign(reinterpret_cast<const char*>(data + at + 4), n);
            e.score = int32_t(GetU32(data + at + 4 + padded));
            at += 4 + padded + 4;
        }
    }
    MemFree(data);
    g_bChanged = false;
}

std::vector<uint8_t> HighScore_FileBytes()
{
    std::vector<uint8_t> out = {'H', 'I', 'S', 'C', 0, 0, 0, 0};
    for (const Entry& e : g_Table)
    {
        if (!e.hasName)
        {
            PutU32(out, 0);
            PutU32(out, 0);
            continue;
        }
        const uint32_t n = uint32_t(e.name.size());
        PutU32(out, n);
        out.insert(out.end(), e.name.begin(), e.name.end());
        // The outer modulo turns 4 into 0 for a length that is already a multiple of 4; a length
        // of 5 gets 3 bytes.
        out.insert(out.end(), (4 - n % 4) % 4, uint8_t(0xF0));
        PutU32(out, uint32_t(e.score));
    }
    // The total is known only now, so it replaces the four zero bytes put after the magic.
    const uint32_t total = uint32_t(out.size());
    for (int i = 0; i < 4; ++i)
        out[4 + i] = uint8_t(total >> (8 * i));
    return out;
}

bool HighScore_Save()
{
    if (!g_bChanged)
        return true;
    const std::vector<uint8_t> bytes = HighScore_FileBytes();
    if (!LoadSave_WriteFile(kFileName, bytes.data(), bytes.size()))
    {
        g_pMainLog->Output("HighScore_Save: %s could not be written; the table stays unsaved\n", kFileName);
        return false;
    }
    g_bChanged = false;
    return true;
}

void HighScore_Draw(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const HighScoreTextSink& sink)
{
    const int32_t step = (y2 - y1) / 10;
    int32_t y = y1;
    for (const Entry& e : g_Table)
    {
        sink.draw(sink.user, e.hasName ? e.name.c_str() : "", x1, y);
        // The longest value, -2147483648, takes 11 characters and the terminator.
        char score[16];
        snprintf(score, sizeof score, "%d", e.score);
        sink.draw(sink.user, score, x2 - sink.width(sink.user, score), y);
        y += step;
    }
}
