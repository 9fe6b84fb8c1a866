/*
 * Turns code entries of the loaded game file into runnable blocks and runs them, and stores script
 * values in binary buffers. CodeList_Add makes a block from g_GameFile, which must be filled
 * first, and the block links itself into the g_pFirstCode chain; Code_Execute then picks compiled
 * code, bytecode or a constant by what the block holds. CodeList_Free deletes the blocks, each
 * unlinking itself. The buffer half writes a value as a kind word and its payload, depth first,
 * and rebuilds it in the same order, with a cursor stack standing in for recursion.
 */
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Door.h"

#include "Files/Code/Code_Services.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_VMBuffer.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VMGameData.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <cstdio>
#include <cstring>
#include <vector>

// Head of the chain through m_next, newest block first. The indexes that scripts are looked up by
// belong to g_CodeList instead.
CCode* g_pFirstCode = nullptr;
int32_t g_CodeCount = 0;
// While false, Code_Execute returns before it touches the result or the error flag.
bool g_bVMEnabled = true;

namespace
{

// The instance-code list.
TArray<CCode*> g_CodeList;

using CompiledScriptFn = RValue* (*)(ZrObjectBase* self, ZrObjectBase* other, RValue* result, int argc,
                                     RValue** args);
using CompiledEventFn = void (*)(ZrObjectBase* self, ZrObjectBase* other);

// Null text matches no prefix, so a compiled entry without a name counts as an event.
bool StartsWith(const char* text, const char* prefix)
{
    return text != nullptr && strncmp(text, prefix, strlen(prefix)) == 0;
}

} // namespace

// The index word carries two things: its low 31 bits are the entry number, and the constructor
// flag is picked out of the same word. kind is stored plus one, so the 0 and 1 that CodeList_Add
// passes become 1 and 2.
CCode::CCode(int32_t index, int32_t kind)
    : m_next(nullptr), m_kind(kind + 1), m_source(""), m_bytecode(nullptr), m_lineTable(nullptr),
      m_sourceCopy(nullptr), m_name(nullptr), m_index(index & 0x7FFFFFFF), m_compiled(nullptr), m_unlisted(0),
      m_startOffset(0), m_locals(0), m_arguments(0), m_flags(uint32_t(index) & CODE_FLAG_CONSTRUCTOR),
      m_staticStruct(nullptr)
{
    m_constant.i64 = 0;
    m_constant.flags = 0;
    m_constant.kind = KIND_UNSET;

    // Compiled mode fills in just the function entry, its name and the start offset; bytecode,
    // locals and arguments stay empty.
    if (g_GameFile.compiledMode)
    {
        if (g_GameFile.compiledFunctions != nullptr && m_index < g_GameFile.compiledCount)
        {
            m_compiled = &g_GameFile.compiledFunctions[m_index];
            m_name = m_compiled->name;
            // Here the offset is no position but a choice of signature: 1 makes Code_Execute call
            // the function as a script with a result and arguments, 0 as an event with self and
            // other alone.
            m_startOffset =
                StartsWith(m_name, "txs_Script") || StartsWith(m_name, "txs_GlobalScript") ? 1 : 0;
        }
    }
    else
    {
        GameFileCodeEntry entry;
        // When the lookup fails the block stays without bytecode, and running it does nothing.
        if (GameFile_GetCodeEntry(uint32_t(m_index), &entry))
        {
            m_bytecode =
                new VMBuffer(int32_t(entry.length), entry.locals, entry.argumentWord, entry.bytecode);
            m_name = entry.name;
            m_locals = entry.locals;
            m_arguments = VM_ArgumentWordCount(entry.argumentWord);
            // Or-ed in, so that the constructor flag taken from the index survives.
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
                    // The table starts with the count of 32-bit words after it: a count of 6 gives
                    // a buffer of 24 bytes that begins 4 bytes in.
                    const uint32_t words = GameFile_ReadU32(table);
                    m_lineTable =
                        new VMBuffer(int32_t(words * 4), 0, 0, const_cast<uint8_t*>(table + 4), true);
                }
            }
        }
    }
    // Only the pointer is copied; both fields name the same text.
    m_sourceCopy = m_source;
    m_next = g_pFirstCode;
    g_pFirstCode = this;
    ++g_CodeCount;
}

// m_compiled is left alone because it points into g_GameFile's function table, which the block
// does not own.
CCode::~CCode()
{
    // A script's call entry may name this block (another may take its
    // address).
    ++VM_CallEntryEpoch;
    if (m_unlisted == 0)
    {
        // Walking the links rather than the blocks lets the head be removed like any other block,
        // with no special case.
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

// The prototype is made on the first call and kept, so later calls give the same object and
// members added to it persist.
ZrObjectBase* CCode::GetMethodPrototype()
{
    if (m_staticStruct == nullptr)
        m_staticStruct = NewMethodPrototype();
    return m_staticStruct;
}

ZrObjectBase* NewMethodPrototype()
{
    // The struct ends the chain itself: it gets no prototype, and stays extensible so that members
    // can be added later.
    ZrObjectBase* prototype = AllocObject(Variable_StructMemberCapacity(), KIND_UNSET, OBJECT_KIND_STRUCT);
    prototype->m_prototype = nullptr;
    prototype->m_className = "[[Method]]";
    prototype->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    RValue toString;
    toString.flags = 0;
    MakeMethodValue(&toString);
    CScriptRef* function = static_cast<CScriptRef*>(toString.obj);
    // With a native function set, calling this toString runs Code_MethodToString.
    function->m_native = Code_MethodToString;
    function->m_name = "toString";
    prototype->SetMemberValue("toString", &toString, RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
    // Rooted because a plain C++ pointer such as m_staticStruct may be the one thing that refers
    // to it, which would not keep it from being collected.
    GC_AddRoot(prototype);
    return prototype;
}

// Gives "function " and the name when self is a script reference with a name, and plain "function"
// for anything else, a null self included.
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
    // sizeof counts the terminator, so it is 10: the name "foo" gives 13 bytes, 12 for "function
    // foo" and one for the zero.
    const size_t n = strlen(name) + sizeof("function ");
    char* text = static_cast<char*>(MemAllocNoClear(n));
    if (text == nullptr)
        return;
    snprintf(text, n, "function %s", name);
    SetStringValue(&result, text);
    MemFree(text);
}

// The return value is true on every path, even when nothing ran, so it cannot tell callers about
// failure. An event, an empty block or a disabled VM leaves result as it was.
bool Code_Execute(ZrObjectBase* self, ZrObjectBase* other, CCode* code, RValue* result, int32_t extra)
{
    (void)extra;
    if (!g_bVMEnabled || code == nullptr)
        return true;
    // Cleared before the run so that an error left by an earlier one is not taken for this one's.
    g_bErrorRaised = false;
    switch (code->m_kind)
    {
    case CODE_KIND_BYTECODE:
    case CODE_KIND_COMPILED:
        // The compiled function is tested before the bytecode, under either kind, so the block's
        // contents decide and not its kind.
        if (code->m_compiled != nullptr)
        {
            // Compiled game code is the game's as the bytecode's runs are
            // (ExecuteCode enters the same share).
            const MemoryShareScope gameShare(MemoryShare::kGame);
            CodeDoor_CheckEntry();
            if (code->m_startOffset == 1)
                reinterpret_cast<CompiledScriptFn>(code->m_compiled->function)(self, other, result, 0,
                                                                               nullptr);
            else
                reinterpret_cast<CompiledEventFn>(code->m_compiled->function)(self, other);
        }
        else if (code->m_bytecode != nullptr && code->m_bytecode->m_size > 0)
        {
            // A block run from inside running code sees (and may change)
            // the current arguments.
            const VMArguments current = VM_CurrentArguments();
            ExecuteCode(code, self, other, result, nullptr, current.count, current.arguments);
        }
        break;
    case CODE_KIND_CONSTANT:
        // The old value must be released before kind is overwritten, since kind tells what there
        // is to release. Reference kinds then go through CopyValuePayload, while plain ones are
        // copied as 64 raw bits.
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
    // The game's code count is the usual size of the list.
    if (g_CodeList.Capacity() == 0 && g_GameFile.codeCount > 0)
        g_CodeList.Reserve(int32_t(g_GameFile.codeCount));
    // The slot is added empty and filled afterwards. An entry of -1, or a game file without code,
    // leaves it null but still uses up an index, so the third call gives 2 whether or not the
    // first two made blocks.
    CCode** slot = g_CodeList.Add(nullptr);
    if (slot == nullptr)
        return 0;
    if (codeEntry != -1 && g_GameFile.codePresent)
        *slot = new CCode(codeEntry, flag ? 1 : 0);
    return g_CodeList.Count() - 1;
}

// index is the position CodeList_Add returned, not the code entry number. The block may be null,
// which Code_Execute accepts.
CCode* GetCodeByIndex(int32_t index)
{
    return g_CodeList.ValueAt(index);
}

// --- Values in binary buffers ---

namespace
{

// The numbers pass through the buffer's scratch value.
void WriteNumber(IBuffer* buffer, int32_t type, double d)
{
    // Releases what an earlier read or write left in the scratch value, such as a string, before
    // it is overwritten.
    RValue_Free(g_DataServices.bufferScratch(buffer));
    RValue_SetReal(g_DataServices.bufferScratch(buffer), d);
    g_DataServices.bufferWrite(buffer, type, g_DataServices.bufferScratch(buffer));
}

// Keeps 64-bit integers out of double, which is exact only up to 2^53: 9007199254740993 would come
// back as 9007199254740992.
void WriteBits(IBuffer* buffer, int64_t bits)
{
    RValue_Free(g_DataServices.bufferScratch(buffer));
    RValue_SetInt64(g_DataServices.bufferScratch(buffer), bits);
    g_DataServices.bufferWrite(buffer, BUFFER_DATA_U64, g_DataServices.bufferScratch(buffer));
}

// A nonzero result from the buffer is a failure, and out is then left unchanged; the two readers
// below behave alike.
bool ReadS32(IBuffer* buffer, int32_t* out)
{
    if (g_DataServices.bufferRead(buffer, BUFFER_DATA_S32, g_DataServices.bufferScratch(buffer)) != 0)
        return false;
    *out = GetArgInt32(g_DataServices.bufferScratch(buffer), 0);
    return true;
}

bool ReadF64(IBuffer* buffer, double* out)
{
    if (g_DataServices.bufferRead(buffer, BUFFER_DATA_F64, g_DataServices.bufferScratch(buffer)) != 0)
        return false;
    *out = g_DataServices.bufferScratch(buffer)->real;
    return true;
}

bool ReadU64(IBuffer* buffer, int64_t* out)
{
    if (g_DataServices.bufferRead(buffer, BUFFER_DATA_U64, g_DataServices.bufferScratch(buffer)) != 0)
        return false;
    *out = g_DataServices.bufferScratch(buffer)->i64;
    return true;
}

// One array being walked and the index of its next element. The array is borrowed: the value being
// written or read keeps it alive.
struct ArrayCursor
{
    RefDynamicArrayOfRValue* array;
    int32_t next;
};

// The path holds just the arrays still open around the current element. An array that occurs twice
// side by side is therefore written twice in full, and only one nested inside itself is found
// here.
bool OnPath(const std::vector<ArrayCursor>& path, const RefDynamicArrayOfRValue* array)
{
    for (const ArrayCursor& c : path)
    {
        if (c.array == array)
            return true;
    }
    return false;
}

// Writes one value; an array's elements are left to the caller's loop.
void WriteHead(const RValue* value, IBuffer* buffer, std::vector<ArrayCursor>* path)
{
    // The replaced kind must drive both the word written and the switch below, or the reader would
    // expect a payload that is not there. For a = [a] the output is the array kind, length 1, then
    // the undefined kind.
    uint32_t kind = value->kind;
    if (kind == KIND_ARRAY && value->arr != nullptr && OnPath(*path, value->arr))
        kind = KIND_UNDEFINED;
    WriteNumber(buffer, BUFFER_DATA_U32, double(kind));
    switch (kind)
    {
    case KIND_REAL:
    case KIND_BOOL:
        WriteNumber(buffer, BUFFER_DATA_F64, value->real);
        break;
    case KIND_STRING:
        // A string without text is written as the empty text it reads as.
        g_DataServices.bufferWriteString(buffer, value->str != nullptr ? value->str->Text() : nullptr);
        break;
    case KIND_ARRAY:
        // An array value without its array object is written as an empty
        // array: the reader always expects a length after kind 2.
        WriteNumber(buffer, BUFFER_DATA_S32, value->arr != nullptr ? double(value->arr->length) : 0.0);
        // An empty array has no elements to follow, so it needs no cursor.
        if (value->arr != nullptr && value->arr->length > 0)
            path->push_back(ArrayCursor{value->arr, 0});
        break;
    case KIND_PTR:
    case KIND_INT64:
        WriteBits(buffer, value->i64);
        break;
    case KIND_INT32:
        WriteNumber(buffer, BUFFER_DATA_S32, double(value->i32));
        break;
    // Other kinds write no payload, which ReadHead's default case relies on.
    default:
        break;
    }
}

bool IsKnownKindWord(uint32_t kind)
{
    return kind <= KIND_ITERATOR || kind == KIND_UNSET;
}

// Reads one value into slot, which holds nothing (a zeroed element or a
// fresh value). An array gets its length and zeroed elements, and a cursor
// for the caller's loop to fill them.
bool ReadHead(IBuffer* buffer, RValue* slot, RefDynamicArrayOfRValue* parent,
              std::vector<ArrayCursor>* pending)
{
    int32_t word;
    if (!ReadS32(buffer, &word))
        return false;
    // Written as U32 and read as S32: the same four bytes, cast back here.
    const uint32_t kind = uint32_t(word);
    if (!IsKnownKindWord(kind))
        return false;
    // The slot becomes a valid undefined value first, and its kind is set only once the payload is
    // in, so a read that fails midway leaves something that can be released.
    slot->i64 = 0;
    slot->flags = 0;
    slot->kind = KIND_UNDEFINED;
    switch (kind)
    {
    case KIND_REAL:
    case KIND_BOOL:
        if (!ReadF64(buffer, &slot->real))
            return false;
        slot->kind = kind;
        return true;
    case KIND_INT64:
        if (!ReadU64(buffer, &slot->i64))
            return false;
        slot->kind = kind;
        return true;
    case KIND_PTR:
    {
        // An address from another run means nothing here: the bytes are
        // skipped and the value stays undefined.
        int64_t bits;
        return ReadU64(buffer, &bits);
    }
    case KIND_INT32:
    {
        int32_t i;
        if (!ReadS32(buffer, &i))
            return false;
        slot->i32 = i;
        slot->kind = kind;
        return true;
    }
    case KIND_STRING:
    {
        // A string must end inside the data: one that runs off the end was
        // cut short.
        char* text = g_DataServices.bufferReadString(buffer);
        if (text == nullptr || g_DataServices.bufferPastEnd(buffer))
        {
            MemFree(text);
            return false;
        }
        MakeStringValue(slot, text);
        slot->kind = KIND_STRING;
        MemFree(text);
        return true;
    }
    case KIND_ARRAY:
    {
        // The length is checked against the bytes left before any memory is taken: with 12 bytes
        // left, 3 passes and 4 is refused.
        int32_t length;
        if (!ReadS32(buffer, &length))
            return false;
        // Every element takes at least its 4-byte kind word.
        if (length < 0 || length > g_DataServices.bufferRemaining(buffer) / 4)
            return false;
        RefDynamicArrayOfRValue* array = NewArrayObject();
        // Attached to the slot before the elements are allocated, so that a later failure frees it
        // along with the root value.
        slot->arr = array;
        slot->kind = KIND_ARRAY;
        // The outermost array has no parent array, hence no barrier.
        if (parent != nullptr)
            GC_WriteBarrier(parent, array);
        if (length > 0)
        {
            MemoryManager::ReallocInto(reinterpret_cast<void**>(&array->items),
                                       size_t(length) * sizeof(RValue), __FILE__, __LINE__);
            if (array->items == nullptr)
                return false;
            // Cleared before length is set, so that releasing a half-read array never meets
            // uninitialized elements.
            memset(static_cast<void*>(array->items), 0, size_t(length) * sizeof(RValue));
            array->length = length;
            pending->push_back(ArrayCursor{array, 0});
        }
        return true;
    }
    default:
        // The other kinds are stored as their kind alone; an object kind
        // comes back with a null object.
        slot->kind = kind;
        return true;
    }
}

} // namespace

// Elements follow their array's length directly: [1, [2, 3]] becomes array, 2, real 1, array, 2,
// real 2, real 3. A null value or buffer writes nothing.
void WriteValueToBuffer(const RValue* value, IBuffer* buffer)
{
    if (value == nullptr || buffer == nullptr)
        return;
    // Nested arrays are walked with an explicit path rather than recursion,
    // so depth costs heap, not stack, and a cycle is seen on the path.
    std::vector<ArrayCursor> path;
    WriteHead(value, buffer, &path);
    while (!path.empty())
    {
        ArrayCursor& top = path.back();
        if (top.next >= top.array->length)
        {
            path.pop_back();
            continue;
        }
        // The index moves on before the call, because WriteHead may push onto path and move its
        // storage, leaving top dangling. element points into the array's items and stays good.
        const RValue* element = &top.array->items[top.next++];
        WriteHead(element, buffer, &path);
    }
}

// Builds the value aside and then replaces the old one, which is released on failure too; a false
// return does not mean that value is unchanged.
bool ReadValueFromBuffer(RValue* value, IBuffer* buffer)
{
    RValue read;
    RValue_SetUndefined(&read);
    bool ok = buffer != nullptr;
    if (ok)
    {
        std::vector<ArrayCursor> pending;
        ok = ReadHead(buffer, &read, nullptr, &pending);
        while (ok && !pending.empty())
        {
            ArrayCursor& top = pending.back();
            if (top.next >= top.array->length)
            {
                pending.pop_back();
                continue;
            }
            // Copied out of top, which is no longer valid once ReadHead pushes a cursor.
            RefDynamicArrayOfRValue* parent = top.array;
            RValue* slot = &parent->items[top.next++];
            ok = ReadHead(buffer, slot, parent, &pending);
        }
    }
    if (!ok)
        RValue_Free(&read);
    // The attributes belong to the place that holds the value and outlast the change; the owned
    // flag is not carried over to the new payload.
    const uint32_t attributes = value->flags & ~RVALUE_FLAG_OWNED;
    if (RValue_IsRefKind(value->kind))
        ReleaseValue(value);
    // The reference moves from read to value, so read is not released after success.
    value->i64 = read.i64;
    value->kind = read.kind;
    value->flags = attributes;
    return ok;
}

// Null slots are harmless to delete. The blocks go before the list's storage, which holds the
// pointers being walked.
void CodeList_Free()
{
    for (CCode* code : g_CodeList)
        delete code;
    g_CodeList.Free();
}
