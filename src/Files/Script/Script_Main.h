// The script table: the game's scripts by index, with an owned copy of each
// script's compiled name ("txs_Script_" and the project name). Script ids
// are the index plus 100000. The script-chunk loader fills it.
#pragma once

#include <cstdint>

class CScript;

struct ScriptTable
{
    CScript** scripts; // null entries are empty slots
    char** names;      // owned copies, parallel to scripts
    int32_t count;
    int32_t capacity;
};
extern ScriptTable g_Scripts;

// Index of the script with exactly that name, searching from the last slot
// to the first; -1 when none.
int32_t Script_Find(const char* name);
int32_t Script_Count();
