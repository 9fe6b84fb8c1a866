// The builtin-function registry, the mapping from names to function indices,
// and the argument accessors through which every builtin reads its
// arguments. Every builtin includes this header: keep it lean.
#pragma once

#include "Files/Code/Code_RValue.h"

#include <cstdint>

// The signature of every builtin. The interpreter presets result to undefined.
using BuiltinFn = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// self and other of a builtin point at the object the code runs for, which
// is not always an instance (structs run methods too). CInstance derives
// from ZrObjectBase alone, so both views share one address.
inline ZrObjectBase* SelfObject(CInstance* self)
{
    return reinterpret_cast<ZrObjectBase*>(self);
}
inline CInstance* AsInstancePointer(ZrObjectBase* object)
{
    return reinterpret_cast<CInstance*>(object);
}

// A builtin called without the native-call record and the null collector
// owner, which cost every call a save and a restore: for builtins that do
// not look for the call record (only the try hook does) and push the owner
// of every value they store before they store one, also before anything
// they run (an error's handler) could. Its name is still set: its errors
// name it.
constexpr uint32_t BUILTIN_FLAG_LEAN_CALL = 0x1;

struct BuiltinEntry
{
    char* name; // the whole name, owned by the registry
    BuiltinFn function;
    int32_t argc;     // -1 for any number
    int32_t reserved; // -1
    uint32_t flags;   // BUILTIN_FLAG_*
};

// Function index ranges shared by the call instruction, methods and the debugger.
constexpr int32_t FUNCTION_INDEX_SCRIPT_BASE = 100000;
constexpr int32_t FUNCTION_INDEX_EXTENSION_BASE = 500000;

void RegisterBuiltin(const char* name, BuiltinFn fn, int argc, int ignored = 0);
// RegisterBuiltin with BUILTIN_FLAG_* flags.
void RegisterBuiltinWithFlags(const char* name, BuiltinFn fn, int argc, uint32_t flags);
// A replaced builtin loses its flags: the new function is not known to keep them.
void ReplaceBuiltin(const char* name, BuiltinFn fn);
// Fills the outputs for 0 <= index < count; otherwise leaves them untouched.
void GetBuiltinEntry(int index, BuiltinEntry** entry, BuiltinFn* fn, int* argc);
// The registered builtins by function index (Platform/Platform_Array.h for
// callers that read it directly).
template <typename T> class TArray;
extern TArray<BuiltinEntry> g_Builtins;
// Script (index + 100000), then extension function (id + 500000), then
// builtin (registry index); false and -1 when none has the name.
bool FindFunctionIndex(const char* name, int* index);
int GetFunctionArgCount(int index);
int Builtin_Count();
void Builtin_FreeAll();

// Display name of v's kind ("number", "string", ..., "method" or "struct").
const char* ValueKindName(const RValue* v);

// The builtin being called; argument errors name it.
extern const char* CurrentBuiltinName;

// --- Argument accessors: (args, index), index not checked. A kind the
// accessor does not take raises "%s argument %d incorrect type (%s) ..." and
// gives the fallback when errors are suppressed. The common kind of each is
// read inline. ---

bool GetArgBool_Slow(const RValue* args, int index);
int32_t GetArgInt32_Slow(const RValue* args, int index);
uint32_t GetArgUInt32(const RValue* args, int index);
int64_t GetArgInt64_Slow(const RValue* args, int index);
double GetArgReal_Slow(const RValue* args, int index);
float GetArgFloat(const RValue* args, int index);
void* GetArgPtr(const RValue* args, int index);
int64_t GetArgPtrOrNumber(const RValue* args, int index);
// The text of a string argument, or the text form of a number, bool or
// struct in the string scratch (valid until the scratch is rewound).
const char* GetArgString(const RValue* args, int index);

// --- Arguments converted before a builtin's body runs. Converting a struct
// runs game code (its valueOf or toString), which may destroy whatever the
// builtin found or took before: every argument that needs it is converted
// before the body looks anything up, or, for one the builtin reads only on
// some paths, where it reads it, through a door of its own, holding
// nothing (Code_BuiltinBind.h). ---

// What the body makes of an argument: nothing (kept as it is: a kind test,
// a bool, a value stored), a number (as GetArgReal, GetArgFloat and
// GetArgUInt32 convert one), a 32-bit integer (GetArgInt32: with its check
// for a struct that converts to no number), a 64-bit integer (GetArgInt64)
// or a text (GetArgString).
enum class BuiltinWant : uint8_t
{
    AsIs,
    Number,
    Int32,
    Int64,
    Text,
};
// Whether converting the value to a number or a text can run game code: a
// struct or method (an instance converts to its id without any).
bool Builtin_ConversionRunsCode(const RValue* v);
// When argument index needs a conversion that runs game code, makes it now:
// out becomes a plain value (a number or a string, holding its own
// reference) that the accessor the want names converts without running
// any, to what it would have made of the argument; true. False (out
// untouched) for an argument that needs none.
bool Builtin_MakePlain(RValue* out, const RValue* args, int index, BuiltinWant want);

inline bool GetArgBool(const RValue* args, int index)
{
    const RValue& v = args[index];
    if ((v.kind & KIND_MASK) == KIND_REAL)
        return v.real > 0.5;
    return GetArgBool_Slow(args, index);
}
inline int32_t GetArgInt32(const RValue* args, int index)
{
    const RValue& v = args[index];
    const uint32_t kind = v.kind & KIND_MASK;
    if (kind == KIND_REAL)
        return int32_t(uint32_t(uint64_t(TruncToInt64(v.real))));
    if (kind == KIND_INT32)
        return v.i32;
    return GetArgInt32_Slow(args, index);
}
inline int64_t GetArgInt64(const RValue* args, int index)
{
    const RValue& v = args[index];
    const uint32_t kind = v.kind & KIND_MASK;
    if (kind == KIND_REAL)
        return TruncToInt64(v.real);
    if (kind == KIND_INT64)
        return v.i64;
    return GetArgInt64_Slow(args, index);
}
inline double GetArgReal(const RValue* args, int index)
{
    const RValue& v = args[index];
    if ((v.kind & KIND_MASK) == KIND_REAL)
        return v.real;
    return GetArgReal_Slow(args, index);
}

// --- String scratch: text of formatted arguments. A text handed out stays
// valid until its holder's level ends (the next rewind outside any run that
// began over it), also when later reservations grow it. ---
struct StringScratchBuffer
{
    char* base = nullptr;       // start of the current block's bytes
    char* cursor = nullptr;     // next free byte
    int64_t capacity = 0;       // bytes of the current block
    void* retired = nullptr;    // earlier blocks, freed at the outermost level's rewind
    // Inside a run that began while texts were held (a struct argument's
    // toString runs while its builtin holds the texts of the arguments
    // before it): where the innermost such run began, as far as a rewind
    // goes back. Levels counts those runs.
    char* floor = nullptr;
    int32_t levels = 0;
};
extern StringScratchBuffer StringScratch;

// Whether texts handed out may still be held: some in the current block,
// or a block that growth left behind (whose texts stay until the outermost
// rewind), however little the current block holds.
inline bool StringScratch_Holds()
{
    return StringScratch.cursor != StringScratch.base || StringScratch.retired != nullptr;
}

char* StringScratch_Reserve(int n);
// Frees the blocks a growing scratch left behind.
void StringScratch_FreeRetired();
// Rewinds the scratch (after every builtin call and every code run, and
// every frame): to where the innermost run that began over held texts
// began, else all of it.
inline void ResetStringScratch()
{
    if (StringScratch.levels > 0)
    {
        StringScratch.cursor = StringScratch.floor;
        return;
    }
    if (StringScratch.retired != nullptr)
        StringScratch_FreeRetired();
    StringScratch.cursor = StringScratch.base;
}

// A run of code that begins while the scratch holds texts (a builtin's
// arguments, and code that one of them runs): the texts before it stay
// valid while it runs, its own rewinds go back only to where it began, and
// when it ends what it took is given back.
class StringScratchLevel
{
public:
    StringScratchLevel() : m_active(StringScratch_Holds())
    {
        if (m_active)
            Enter();
    }
    ~StringScratchLevel()
    {
        if (m_active)
            Leave();
    }
    StringScratchLevel(const StringScratchLevel&) = delete;
    StringScratchLevel& operator=(const StringScratchLevel&) = delete;

private:
    void Enter();
    void Leave();

    bool m_active;
    char* m_base = nullptr;
    char* m_cursor = nullptr;
    char* m_floor = nullptr;
};

// Allocation helpers handed to native extensions.
void* Code_Alloc(int size);
void* Code_Realloc(void* p, int size);
void Code_Free(void* p);

// The argument_relative flag (every event's run clears it for its time).
extern bool g_ArgumentRelative;
inline bool Code_GetArgumentRelative()
{
    return g_ArgumentRelative;
}
inline void Code_SetArgumentRelative(int v)
{
    g_ArgumentRelative = (v == 1);
}

// The accessors of a builtin variable (and of the object layer's native
// properties): true when they handled the access.
using BuiltinVarGet = bool (*)(CInstance* self, int32_t arrayIndex, RValue* result);
using BuiltinVarSet = bool (*)(CInstance* self, int32_t arrayIndex, RValue* value);
