/*
 * Keeps the table of scripts and makes its entries runnable. SCPT_Load fills g_Scripts from the
 * game file, Script_Prepare then gives each script its code block and runs the
 * global-initialisation blocks, and the lookups, Script_Execute and Script_MakeMethod work on the
 * result. The game file record must be set up first, because entries, names and code indices are
 * read through it. Script_Free gives back both the table and the initialisation blocks.
 */
#include "Files/Script/Script_Main.h"
#include "Files/Code/Code_Door.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_InstanceLookup.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_VMBuffer.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>

TArray<ScriptEntry> g_Scripts;
ScriptDebuggerWait g_ScriptDebuggerWait = {nullptr, nullptr, nullptr};

namespace
{

constexpr int32_t kScriptIdBase = 100000;
// Two 32-bit words, which CScript::Load reads at offsets 0 and 4.
constexpr uint32_t kEntryBytes = 8;
constexpr int kFormattedNameSize = 1024;

// The global-initialisation code blocks, made and run by Script_Prepare.
struct GlobalInitTable
{
    // The array and the blocks in it are owned here. The count covers only blocks already made, so
    // it is below the allocated length when Script_Prepare stops early.
    CCode** codes;
    int32_t count;
};
GlobalInitTable g_GlobalInit = {nullptr, 0};

void FreeGlobalInit()
{
    for (int32_t i = 0; i < g_GlobalInit.count; ++i)
        delete g_GlobalInit.codes[i];
    MemFree(g_GlobalInit.codes);
    // Emptying the record lets the function run again, as Script_Prepare does before it builds a
    // new list, without deleting a block twice.
    g_GlobalInit = GlobalInitTable{nullptr, 0};
}

// The name is freed apart from the script because the slot owns its own copy; the script's m_name
// is a different pointer, which its destructor leaves alone.
void FreeTable()
{
    for (ScriptEntry& slot : g_Scripts)
    {
        Script_Delete(slot.script);
        slot.script = nullptr;
        MemFree(slot.name);
        slot.name = nullptr;
    }
    g_Scripts.Free();
}

// The table holds at least count slots (new ones empty); a table that is
// already longer keeps its length.
bool Grow(int32_t count)
{
    // With 10 slots, a count of 4 succeeds without touching the table, while 12 resizes it.
    return count <= g_Scripts.Count() || g_Scripts.Resize(count);
}

// Both 3 and 100003 give 3. A negative value passes through unchanged and is then refused by the
// range test in Script_Get.
int32_t ToIndex(int32_t indexOrId)
{
    return indexOrId >= kScriptIdBase ? indexOrId - kScriptIdBase : indexOrId;
}

} // namespace

CScript::CScript()
    : m_code(nullptr), m_compiled(nullptr), m_staticStruct(nullptr), m_codeIndex(-1), m_text(nullptr),
      m_name(nullptr), m_extra(0)
{
}

// Only the code block and the text copy are owned. The name, the compiled record and the static
// struct are not released here.
CScript::~CScript()
{
    delete m_code;
    m_code = nullptr;
    MemFree(m_text);
    m_text = nullptr;
}

// May run on a script that is already filled, so whatever came from the former entry is dropped
// before the new values are set.
void CScript::Load(const uint8_t* entry)
{
    m_name = GameFile_StringAt(GameFile_ReadU32(entry));
    delete m_code;
    m_code = nullptr;
    m_compiled = nullptr;
    m_staticStruct = nullptr;
    MemFree(m_text);
    m_text = nullptr;
    m_extra = 0;
    const uint32_t second = GameFile_ReadU32(entry + 4);
    // The second word has two meanings: a code index when the file has code, otherwise the offset
    // of the script's text. In the latter case the index stays -1.
    if (g_GameFile.codePresent)
    {
        m_codeIndex = int32_t(second);
    }
    else
    {
        m_codeIndex = -1;
        m_text = DuplicateString(GameFile_StringAt(second));
    }
}

void Script_Init()
{
    // A table that was never allocated has nothing to give back, and then no log line is written
    // either.
    if (g_Scripts.Capacity() == 0)
        return;
    g_pDebugLog->Output("Script_Init called with Script_Main_number %d\n", g_Scripts.Count());
    FreeTable();
}

bool SCPT_Load(const uint8_t* payload, uint32_t length)
{
    if (payload == nullptr || length < 4)
        return false;
    const uint32_t count = GameFile_ReadU32(payload);
    // The sum is done in 64 bits because a count of 0x40000000 times 4 would wrap to 0 in 32 bits
    // and pass. A chunk of 12 bytes holds at most 2 offsets (4 + 2 * 4). The second test keeps the
    // cast to int32_t below in range.
    if (4 + uint64_t(count) * 4 > length || count > uint32_t(INT32_MAX))
    {
        RuntimeError("Error on load\nSCPT: the script table runs past the end of the chunk\n");
        return false;
    }
    if (!Grow(int32_t(count)))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t at = GameFile_ReadU32(payload + 4 + 4 * i);
        // A zero offset leaves the slot as it is: empty if Grow has just made it, otherwise still
        // holding its earlier script.
        if (at == 0)
            continue;
        // Offsets count from the start of the file, and the whole entry must fit: in a file of
        // 1000 bytes, 992 is the last one accepted. Slots filled before a bad entry stay filled
        // when the load fails.
        if (at < 8 || uint64_t(at) + kEntryBytes > g_GameFile.size)
        {
            RuntimeError("Error on load\nSCPT entry %u lies outside the file\n", i);
            return false;
        }
        ScriptEntry& slot = g_Scripts[int32_t(i)];
        // An existing object is refilled and not replaced, so pointers to it, such as a method's
        // m_script, still point to a live script.
        if (slot.script == nullptr)
            slot.script = new CScript();
        slot.script->Load(g_GameFile.base + at);
        MemFree(slot.name);
        slot.name = DuplicateString(slot.script->m_name);
    }
    return true;
}

bool Script_LinkCode(CScript* script)
{
    if (script == nullptr || !g_GameFile.codePresent)
        return false;
    // The old block goes first, so linking again does not leak. The script's m_staticStruct is
    // kept, and ScriptStatics passes it on to the new block.
    delete script->m_code;
    script->m_code = new CCode(script->m_codeIndex, 0);
    return true;
}

void Script_Free()
{
    g_pDebugLog->Output("Script_Free called with %d and global %d\n", g_Scripts.Count(), g_GlobalInit.count);
    FreeTable();
    FreeGlobalInit();
}

ZrObjectBase* Script_MethodPrototype()
{
    if (g_pFunctionPrototype == nullptr)
    {
        RValue made;
        made.flags = 0;
        MakeStructValue(&made);
        ZrObjectBase* prototype = made.obj;
        prototype->m_prototype = nullptr;
        prototype->m_className = "[[Method]]";
        prototype->m_flags |= OBJECT_FLAG_EXTENSIBLE;
        GCOwnerScope owner(prototype);
        prototype->SetMemberObject("toString", NewNativeFunction(Code_MethodToString, 0, false),
                                   RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
        prototype->SetGetOwnPropertyFn(JS_GetOwnProperty);
        GC_AddRoot(prototype);
        g_pFunctionPrototype = prototype;
    }
    return g_pFunctionPrototype;
}

// All scripts are linked before any global-initialisation block runs, so that a script called from
// one already has its code. The result is false only when linking fails.
bool Script_Prepare()
{
    Script_MethodPrototype();

    for (const ScriptEntry& slot : g_Scripts)
    {
        CScript* script = slot.script;
        if (script == nullptr)
            continue;
        // For a script that exists, linking fails only when the file has no code, so the first
        // filled slot then ends the preparation.
        if (!Script_LinkCode(script))
        {
            const char* compileError = Error_LastCompileError();
            RuntimeError("COMPILATION ERROR in Script: %s\n%s",
                         script->m_name != nullptr ? script->m_name : "",
                         compileError != nullptr ? compileError : "");
            return false;
        }
    }

    const ScriptDebuggerWait& debugger = g_ScriptDebuggerWait;
    if (debugger.waitFlag != nullptr && debugger.waitFlag())
    {
        g_pMainLog->Output("Waiting for debugger to connect...\n");
        // Waits until waitFlag turns false and startFlag, if there is one, turns true. Without a
        // poll function the loop gives up at once, since nothing in it would serve the connection.
        while (debugger.waitFlag() || (debugger.startFlag != nullptr && !debugger.startFlag()))
        {
            if (debugger.poll == nullptr)
                break;
            debugger.poll();
        }
    }

    FreeGlobalInit();
    const uint32_t count = g_GameFile.globCount;
    if (count > 0 && g_GameFile.base != nullptr)
    {
        g_GlobalInit.codes = static_cast<CCode**>(MemAlloc(sizeof(CCode*) * size_t(count)));
        if (g_GlobalInit.codes == nullptr)
            return true;
        for (uint32_t i = 0; i < count; ++i)
        {
            // Asked before each block, so a block that requests the end of the game is the last
            // one to run.
            if (g_WorldServices.gameEndPending != nullptr && g_WorldServices.gameEndPending())
                break;
            // The list holds 32-bit code indices at an offset from the file's base; block 3 is
            // read at globList + 12.
            const uint32_t index = GameFile_ReadU32(g_GameFile.base + g_GameFile.globList + 4 * i);
            CCode* code = new CCode(int32_t(index), 0);
            // Recorded before it runs, so that FreeGlobalInit still finds the block if its code
            // raises.
            g_GlobalInit.codes[g_GlobalInit.count++] = code;
            ScopedRValue result;
            // A global initialisation is one of the runner's events as the
            // game starts.
            const CodeDoorIfRunnerClosed openIfRunnerClosed;
            Code_Execute(g_pGlobalObject, g_pGlobalObject, code, &result.v);
        }
    }
    return true;
}

int32_t Script_GlobalInitCount()
{
    return g_GlobalInit.count;
}

CCode* Script_GlobalInitCode(int32_t index)
{
    return index >= 0 && index < g_GlobalInit.count ? g_GlobalInit.codes[index] : nullptr;
}

void Script_FreeAll()
{
    Script_Free();
}

void Script_Delete(CScript* script)
{
    delete script;
}

bool Script_Exists(int32_t indexOrId)
{
    return Script_Get(ToIndex(indexOrId)) != nullptr;
}

int32_t Script_Find(const char* name)
{
    if (name == nullptr)
        return -1;
    for (int32_t i = g_Scripts.Count() - 1; i >= 0; --i)
    {
        const char* scriptName = g_Scripts[i].name;
        if (scriptName != nullptr && strcmp(scriptName, name) == 0)
            return i;
    }
    return -1;
}

// For the name "jump", a slot 7 called "txs_Script_jump" or "jump" gives 100007. Both spellings
// are tried on each slot in one pass, so the later slot wins whichever spelling it has.
int32_t Script_FindId(const char* name)
{
    if (name == nullptr)
        return -1;
    char prefixed[kFormattedNameSize];
    snprintf(prefixed, sizeof prefixed, "txs_Script_%s", name);
    for (int32_t i = g_Scripts.Count() - 1; i >= 0; --i)
    {
        const char* scriptName = g_Scripts[i].name;
        if (g_Scripts[i].script == nullptr || scriptName == nullptr)
            continue;
        if (strcmp(scriptName, prefixed) == 0 || strcmp(scriptName, name) == 0)
            return kScriptIdBase + i;
    }
    return -1;
}

CScript* Script_FindByCodeIndex(int32_t codeIndex)
{
    for (const ScriptEntry& slot : g_Scripts)
    {
        CScript* script = slot.script;
        // Compares the index of the linked block and not the script's own m_codeIndex, so a script
        // that is not linked yet is never found.
        if (script != nullptr && script->m_code != nullptr && script->m_code->m_index == codeIndex)
            return script;
    }
    return nullptr;
}

CScript* Script_FindByFunction(const void* function)
{
    // Refused first, because a null argument would otherwise match a compiled record whose
    // function is null.
    if (function == nullptr)
        return nullptr;
    for (const ScriptEntry& slot : g_Scripts)
    {
        CScript* script = slot.script;
        if (script != nullptr && script->m_compiled != nullptr && script->m_compiled->function == function)
            return script;
    }
    return nullptr;
}

int32_t Script_Count()
{
    return g_Scripts.Count();
}

// The result points into the slot's own copy of the name, so it lasts only until the slot is
// loaded again or the table is freed.
const char* Script_GetName(int32_t indexOrId)
{
    const int32_t index = ToIndex(indexOrId);
    if (Script_Get(index) == nullptr || g_Scripts[index].name == nullptr)
        return "<undefined>";
    const char* name = g_Scripts[index].name;
    // 11 is the length of the prefix: "txs_Script_jump" gives "jump".
    return strncmp(name, "txs_Script_", 11) == 0 ? name + 11 : name;
}

// A script with a code block runs in the interpreter; one without runs its compiled function, if
// it has one. True means that the script exists, not that anything ran: an empty block also
// returns true.
bool Script_Execute(int32_t indexOrId, ZrObjectBase* self, ZrObjectBase* other, int32_t argc, RValue* result,
                    RValue* args)
{
    CScript* script = Script_Get(ToIndex(indexOrId));
    if (script == nullptr)
        return false;
    CCode* code = script->GetCode();
    if (code == nullptr)
    {
        if (script->m_compiled != nullptr && script->m_compiled->function != nullptr)
        {
            using CompiledFn = RValue* (*)(ZrObjectBase * self, ZrObjectBase * other, RValue * result,
                                           int argc, RValue** args);
            // The compiled function wants an array of pointers, while args is an array of values.
            // Up to 16 pointers stay on the stack; 17 or more take an allocation, which is given
            // back after the call.
            RValue* inlinePointers[16];
            RValue** pointers = inlinePointers;
            if (argc > 16)
                pointers = static_cast<RValue**>(MemAlloc(sizeof(RValue*) * size_t(argc)));
            if (pointers == nullptr)
                return true;
            for (int32_t i = 0; i < argc; ++i)
                pointers[i] = &args[i];
            CodeDoor_CheckEntry();
            reinterpret_cast<CompiledFn>(script->m_compiled->function)(self, other, result, argc, pointers);
            if (pointers != inlinePointers)
                MemFree(pointers);
        }
        return true;
    }
    if (code->m_bytecode == nullptr || code->m_bytecode->m_size == 0)
        return true;
    // The arguments are given back released, also when the script raises.
    struct ReleaseArguments
    {
        RValue* args;
        int32_t count;
        ~ReleaseArguments()
        {
            for (int32_t i = 0; i < count; ++i)
                RValue_Free(&args[i]);
        }
    } release{args, args != nullptr && argc > 0 ? argc : 0};
    // Declared after the release guard and so destroyed before it: the argument scope ends before
    // the values it refers to are freed.
    VMArgumentsScope current(args, argc);
    Code_Execute(self, other, code, result);
    return true;
}

namespace
{

// The static struct that a script and its code block share: made when
// neither has one yet, named after the script, and stored in both.
ZrObjectBase* ScriptStatics(CScript* script)
{
    CCode* code = script->GetCode();
    ZrObjectBase* statics = script->m_staticStruct;
    if (statics == nullptr && code != nullptr)
        statics = code->m_staticStruct;
    if (statics == nullptr)
    {
        statics = NewMethodPrototype();
        statics->m_className = script->m_name;
    }
    // Written back even when a struct was found, so that script and block agree afterwards. If
    // they held different ones, the script's wins.
    script->m_staticStruct = statics;
    if (code != nullptr)
        code->m_staticStruct = statics;
    return statics;
}

} // namespace

void Script_MakeMethod(CScript* script, ZrObjectBase* bound, RValue* result)
{
    ZrObjectBase* statics = ScriptStatics(script);
    ZrObjectBase* prototype = Script_MethodPrototype();
    CCode* code = script->GetCode();

    result->flags = 0;
    MakeMethodValue(result);
    CScriptRef* method = static_cast<CScriptRef*>(result->obj);
    method->m_className = "method";
    method->m_prototype = prototype;
    // The collector is told of each object stored in the method, here and for the statics and the
    // bound object below. A new reference added to this function needs the same call.
    GC_WriteBarrier(method, prototype);
    method->m_name = script->m_name;
    method->m_constructPrototype = statics;
    GC_WriteBarrier(method, statics);
    if (code != nullptr && (code->m_flags & CODE_FLAG_CONSTRUCTOR) != 0)
        method->m_flags |= OBJECT_FLAG_CONSTRUCTOR;
    if (bound != nullptr)
    {
        RValue_SetObject(&method->m_boundSelf, bound);
        GC_WriteBarrier(method, bound);
    }
    // A code block takes precedence over a compiled function. With neither, the method is still
    // made but gets nothing to run.
    if (code != nullptr)
        method->m_script = script;
    else if (script->m_compiled != nullptr)
        method->m_nativePtrArgs = reinterpret_cast<PropertyFn>(script->m_compiled->function);
}
