#include "Files/Code/Code_Main.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_VMBuffer.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>

CCode* g_pFirstCode = nullptr;
int32_t g_CodeCount = 0;
bool g_bVMEnabled = true;

namespace
{

// The instance-code list.
struct CodeListState
{
    CCode** entries;
    int32_t count;
    int32_t capacity;
};
CodeListState g_CodeList = {nullptr, 0, 0};

using CompiledScriptFn = RValue* (*)(ZrObjectBase* self, ZrObjectBase* other, RValue* result, int argc,
                                     RValue** args);
using CompiledEventFn = void (*)(ZrObjectBase* self, ZrObjectBase* other);

bool StartsWith(const char* text, const char* prefix)
{
    return text != nullptr && strncmp(text, prefix, strlen(prefix)) == 0;
}

} // namespace

CCode::CCode(int32_t index, int32_t kind)
    : m_next(nullptr), m_kind(kind + 1), m_source(""), m_bytecode(nullptr), m_lineTable(nullptr),
      m_sourceCopy(nullptr), m_name(nullptr), m_index(index & 0x7FFFFFFF), m_compiled(nullptr), m_unlisted(0),
      m_startOffset(0), m_locals(0), m_arguments(0), m_flags(uint32_t(index) & CODE_FLAG_CONSTRUCTOR),
      m_staticStruct(nullptr)
{
    m_constant.i64 = 0;
    m_constant.flags = 0;
    m_constant.kind = KIND_UNSET;

    if (g_GameFile.compiledMode)
    {
        if (g_GameFile.compiledFunctions != nullptr && m_index < g_GameFile.compiledCount)
        {
            m_compiled = &g_GameFile.compiledFunctions[m_index];
            m_name = m_compiled->name;
            m_startOffset =
                StartsWith(m_name, "txs_Script") || StartsWith(m_name, "txs_GlobalScript") ? 1 : 0;
        }
    }
    else
    {
        GameFileCodeEntry entry;
        if (GameFile_GetCodeEntry(uint32_t(m_index), &entry))
        {
            m_bytecode =
                new VMBuffer(int32_t(entry.length), entry.locals, entry.argumentWord, entry.bytecode);
            m_name = entry.name;
            m_locals = entry.locals;
            m_arguments = VM_ArgumentWordCount(entry.argumentWord);
            m_flags |= uint32_t(VM_ArgumentWordFlags(entry.argumentWord));
            m_startOffset = int32_t(entry.startOffset);
            if (g_GameFile.debugSources != nullptr && m_index < g_GameFile.debugSourceCount &&
                g_GameFile.debugSources[m_index] != nullptr)
                m_source = g_GameFile.debugSources[m_index];
            if (g_GameFile.debugLineTables != nullptr && m_index < g_GameFile.debugLineTableCount)
            {
                const uint8_t* table = g_GameFile.debugLineTables[m_index];
                if (table != nullptr)
                {
                    const uint32_t words = GameFile_ReadU32(table);
                    m_lineTable =
                        new VMBuffer(int32_t(words * 4), 0, 0, const_cast<uint8_t*>(table + 4), true);
                }
            }
        }
    }
    m_sourceCopy = m_source;
    m_next = g_pFirstCode;
    g_pFirstCode = this;
    ++g_CodeCount;
}

CCode::~CCode()
{
    if (m_unlisted == 0)
    {
        for (CCode** link = &g_pFirstCode; *link != nullptr; link = &(*link)->m_next)
        {
            if (*link == this)
            {
                *link = m_next;
                --g_CodeCount;
                break;
            }
        }
    }
    delete m_bytecode;
    m_bytecode = nullptr;
    delete m_lineTable;
    m_lineTable = nullptr;
    RValue_Free(&m_constant);
}

ZrObjectBase* CCode::GetMethodPrototype()
{
    if (m_staticStruct == nullptr)
        m_staticStruct = NewMethodPrototype();
    return m_staticStruct;
}

ZrObjectBase* NewMethodPrototype()
{
    ZrObjectBase* prototype = AllocObject(Variable_StructMemberCapacity(), KIND_UNSET, OBJECT_KIND_STRUCT);
    prototype->m_prototype = nullptr;
    prototype->m_className = "[[Method]]";
    prototype->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    RValue toString;
    toString.flags = 0;
    MakeMethodValue(&toString);
    CScriptRef* function = static_cast<CScriptRef*>(toString.obj);
    function->m_native = Code_MethodToString;
    function->m_name = "toString";
    prototype->SetMemberValue("toString", &toString, RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
    GC_AddRoot(prototype);
    return prototype;
}

void Code_MethodToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)other;
    (void)argc;
    (void)args;
    ZrObjectBase* object = SelfObject(self);
    const char* name = nullptr;
    if (object != nullptr && object->m_kind == OBJECT_KIND_SCRIPTREF)
        name = static_cast<CScriptRef*>(object)->m_name;
    if (name == nullptr || *name == '\0')
    {
        SetStringValue(&result, "function");
        return;
    }
    const size_t n = strlen(name) + sizeof("function ");
    char* text = static_cast<char*>(MemAllocNoClear(n));
    if (text == nullptr)
        return;
    snprintf(text, n, "function %s", name);
    SetStringValue(&result, text);
    MemFree(text);
}

bool Code_Execute(ZrObjectBase* self, ZrObjectBase* other, CCode* code, RValue* result, int32_t extra)
{
    (void)extra;
    if (!g_bVMEnabled || code == nullptr)
        return true;
    g_bErrorRaised = false;
    switch (code->m_kind)
    {
    case CODE_KIND_BYTECODE:
    case CODE_KIND_COMPILED:
        if (code->m_compiled != nullptr)
        {
            if (code->m_startOffset == 1)
                reinterpret_cast<CompiledScriptFn>(code->m_compiled->function)(self, other, result, 0,
                                                                               nullptr);
            else
                reinterpret_cast<CompiledEventFn>(code->m_compiled->function)(self, other);
        }
        else if (code->m_bytecode != nullptr && code->m_bytecode->m_size > 0)
        {
            ExecuteCode(code, self, other, result, nullptr, VM_ArgumentCount, VM_Arguments);
        }
        break;
    case CODE_KIND_CONSTANT:
        RValue_Free(result);
        result->kind = code->m_constant.kind;
        result->flags = code->m_constant.flags;
        if (RValue_IsRefKind(code->m_constant.kind))
            CopyValuePayload(result, &code->m_constant);
        else
            result->i64 = code->m_constant.i64;
        break;
    default:
        break;
    }
    return true;
}

bool Code_Run(ZrObjectBase* self, ZrObjectBase* other, CCode* code, RValue* result, int32_t extra)
{
    Code_Execute(self, other, code, result, extra);
    return true;
}

void Code_Shutdown() {}

int32_t CodeList_Add(int32_t codeEntry, bool flag)
{
    if (g_CodeList.count >= g_CodeList.capacity)
    {
        int64_t capacity = g_CodeList.capacity == 0 ? int64_t(g_GameFile.codeCount)
                                                    : (3 * int64_t(g_CodeList.capacity) + 1) / 2;
        if (capacity <= g_CodeList.count)
            capacity = int64_t(g_CodeList.count) + 1;
        auto** grown =
            static_cast<CCode**>(MemRealloc(g_CodeList.entries, sizeof(CCode*) * size_t(capacity)));
        if (grown == nullptr)
            return 0;
        g_CodeList.entries = grown;
        g_CodeList.capacity = int32_t(capacity);
    }
    CCode* code = nullptr;
    if (codeEntry != -1 && g_GameFile.codePresent)
        code = new CCode(codeEntry, flag ? 1 : 0);
    g_CodeList.entries[g_CodeList.count] = code;
    return g_CodeList.count++;
}

CCode* GetCodeByIndex(int32_t index)
{
    if (index < 0 || index >= g_CodeList.count)
        return nullptr;
    return g_CodeList.entries[index];
}
