// The script table: the game's scripts by index, with an owned copy of each
// script's compiled name ("txs_Script_" and the project name). Script ids
// are the index plus 100000. The script-chunk loader fills it.
#pragma once

#include "Platform/Platform_Array.h"

#include <cstdint>

class CCode;
class ZrObjectBase;
struct CompiledFunctionRecord;
struct RValue;

class VMBuffer;

// What a call of a script needs of its code block, kept with the script so
// that a call reads one record instead of walking script, block and
// bytecode. The interpreter fills it on a call that finds it out of date
// (see VM_CallScript); it is current while the script keeps that block and
// no decoding was given back and no block deleted since (VM_CallEntryEpoch).
struct ScriptCallEntry
{
    CCode* code = nullptr;
    uint64_t epoch = 0; // 0: never filled
    VMBuffer* buffer = nullptr;
    // The decoding it was made from, by its handler array (whose record
    // holds the words, length, offset map and starts).
    void* handlers = nullptr;
    int32_t startPc = 0;
    int32_t startIndex = 0;
    int32_t arguments = 0;
    // The epoch again when a call without locals of its own may take the
    // quick way (the block is no constructor's and starts before its end),
    // else 0.
    uint64_t quickEpoch = 0;
    // The callee's locals word as such a call leaves it: no locals object,
    // borrowed 1 for a block without locals, else borrowed 0 and the
    // block's slot count pending (high half).
    uint64_t calleeLocals = 0;
};

class CScript
{
public:
    CScript();
    virtual ~CScript();
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;

    // Takes a script-chunk entry {name offset, code index or text offset}:
    // the name, and the code index (or, for a file without code, a copy of
    // the text). Any code block the script held is deleted.
    void Load(const uint8_t* entry);
    CCode* GetCode() const { return m_code; }

    CCode* m_code; // owned
    const CompiledFunctionRecord* m_compiled;
    ZrObjectBase* m_staticStruct;
    int32_t m_codeIndex;
    char* m_text; // owned copy of the text of a file without code
    const char* m_name;
    uint32_t m_extra;
    ScriptCallEntry m_callEntry;
};

struct ScriptEntry
{
    CScript* script; // owned; null for an empty slot
    char* name;      // owned copy of the script's name
};
extern TArray<ScriptEntry> g_Scripts;

// Deletes every script and name and frees the table (before a game file is read).
void Script_Init();
// The script chunk: {count; count entry offsets (0 for an empty slot)}, each
// entry {name offset, code index}. False when the chunk does not fit the file.
bool SCPT_Load(const uint8_t* payload, uint32_t length);
// Makes the script's code block from its code index; false without a code chunk.
bool Script_LinkCode(CScript* script);
// Prepares the scripts when the game starts: the shared prototype of method
// values, every script linked to its code (a script that cannot be linked
// raises "COMPILATION ERROR in Script: ..."), the wait for a debugger when
// one was asked for, and the game's global-initialisation code run for the
// global object (stopping when a game end is requested). True when done.
bool Script_Prepare();
// The prototype shared by every method value: a plain struct without a
// prototype, class "[[Method]]", with a native "toString". Made on first use
// (by script preparation or the first method) and kept alive as a root.
ZrObjectBase* Script_MethodPrototype();
// result (which holds nothing) becomes a new method value of the script:
// with the shared method prototype, the static struct the script and its
// code block share (made when neither has one yet, named after the
// script), bound to bound unless that is null, a constructor when the
// script's code is one, and running the script's compiled function when it
// has no code.
void Script_MakeMethod(CScript* script, ZrObjectBase* bound, RValue* result);
// Deletes all scripts and names and the global-initialisation code.
void Script_Free();
void Script_FreeAll();
void Script_Delete(CScript* script);

// Null when the index is outside the table or the slot is empty. Inline:
// every compiled script call reads the table through it.
inline CScript* Script_Get(int32_t index)
{
    return index >= 0 && index < g_Scripts.Count() ? g_Scripts[index].script : nullptr;
}
// Values of 100000 and above are ids.
bool Script_Exists(int32_t indexOrId);
// Index of the script with exactly that name, searching from the last slot
// to the first; -1 when none.
int32_t Script_Find(const char* name);
// Id (index + 100000) of the script named "txs_Script_" + name or name
// itself, searching from the last slot to the first; -1 when none.
int32_t Script_FindId(const char* name);
// The first script whose code block is code entry codeIndex; null when none.
CScript* Script_FindByCodeIndex(int32_t codeIndex);
// The first script whose compiled function is function; null when none.
CScript* Script_FindByFunction(const void* function);
int32_t Script_Count();
// The name without a leading "txs_Script_"; "<undefined>" for an empty or
// missing slot.
const char* Script_GetName(int32_t indexOrId);

// Runs a script from native code with the given arguments; false for an
// index or id that names no script.
bool Script_Execute(int32_t indexOrId, ZrObjectBase* self, ZrObjectBase* other, int32_t argc, RValue* result,
                    RValue* args);

// The global-initialisation code blocks that Script_Prepare made and ran.
int32_t Script_GlobalInitCount();
CCode* Script_GlobalInitCode(int32_t index);

// What Script_Prepare needs of the debugger to wait for it; null entries
// mean that no wait was asked for.
struct ScriptDebuggerWait
{
    bool (*waitFlag)();  // the runner was told to wait for a debugger
    bool (*startFlag)(); // the debugger told the game to start
    void (*poll)();      // serves the debug connection once
};
extern ScriptDebuggerWait g_ScriptDebuggerWait;
