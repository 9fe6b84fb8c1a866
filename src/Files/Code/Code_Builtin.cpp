/*
 * Keeps the table of native functions that scripts call, and turns script values into the plain
 * C++ types those functions take. Registration fills g_Builtins and Builtin_Arrange reorders it; a
 * builtin's index is its position there, so moving entries changes what an index obtained earlier
 * refers to. The argument readers switch on the masked kind, send the strings and objects they
 * accept through a conversion, and answer an unsuitable kind with an error naming
 * CurrentBuiltinName and a fallback value. Texts made from numbers and objects live in the shared
 * StringScratch, which grows by adding blocks, so pointers already handed out stay valid.
 */
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_BuiltinOrder.h"

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_Services.h"
#include "Files/Code/Code_JSConvert.h"
#include "Files/Code/Code_Object.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <climits>
#include <cstdio>
#include <cstring>

// Read at the moment an argument error is reported, so it has to name the builtin whose arguments
// are being read.
const char* CurrentBuiltinName = "";
StringScratchBuffer StringScratch;

TArray<BuiltinEntry> g_Builtins;

bool g_ArgumentRelative = false;

// --- Registry ---

void RegisterBuiltin(const char* name, BuiltinFn fn, int argc, int ignored)
{
    (void)ignored;
    RegisterBuiltinWithFlags(name, fn, argc, 0);
}

void RegisterBuiltinWithFlags(const char* name, BuiltinFn fn, int argc, uint32_t flags)
{
    BuiltinEntry* added = g_Builtins.Add();
    if (added == nullptr)
        return;
    BuiltinEntry& entry = *added;
    // The name is kept whole: a game calls a builtin by its full name, and
    // a cut name would never be found.
    const char* source = name != nullptr ? name : "";
    const size_t n = strlen(source);
    entry.name = static_cast<char*>(MemAllocNoClear(n + 1));
    if (entry.name == nullptr)
    {
        // The slot was added before its name was allocated. It is taken out again so that each
        // entry left has a name: the lookups pass it to strcmp without a null test.
        g_Builtins.RemoveAt(g_Builtins.Count() - 1);
        return;
    }
    memcpy(entry.name, source, n + 1);
    entry.function = fn;
    entry.argc = argc;
    entry.reserved = -1;
    entry.flags = flags;
}

// Changes the first entry of that name in place. Its index, name and argument count stay, so
// indices already obtained reach the new function; the flags given for the old function do not
// carry over. An unknown name changes nothing.
void ReplaceBuiltin(const char* name, BuiltinFn fn)
{
    if (name == nullptr)
        return;
    for (int i = 0; i < g_Builtins.Count(); ++i)
    {
        if (strcmp(g_Builtins[i].name, name) == 0)
        {
            g_Builtins[i].function = fn;
            g_Builtins[i].flags = 0;
            return;
        }
    }
}

// An index out of range leaves all three outputs untouched, so the caller must set them
// beforehand. The entry points into the table itself: after an insert or removal it may be another
// builtin's.
void GetBuiltinEntry(int index, BuiltinEntry** entry, BuiltinFn* fn, int* argc)
{
    if (index < 0 || index >= g_Builtins.Count())
        return;
    *entry = &g_Builtins[index];
    *fn = g_Builtins[index].function;
    *argc = g_Builtins[index].argc;
}

// Packs three kinds of function into one number: a builtin is its table position, scripts and
// extensions are their own number plus a base. Scripts are asked first, then extensions, so either
// hides a builtin of the same name.
bool FindFunctionIndex(const char* name, int* index)
{
    *index = -1;
    if (name == nullptr || *name == '\0')
        return false;
    const int32_t script = g_InterpreterServices.findScript != nullptr ? g_InterpreterServices.findScript(name) : -1;
    // The upper bound keeps the addition below from overflowing; a number too large counts as not
    // found and the search goes on.
    if (script >= 0 && script <= INT32_MAX - FUNCTION_INDEX_SCRIPT_BASE)
    {
        *index = script + FUNCTION_INDEX_SCRIPT_BASE;
        return true;
    }
    const int32_t extension = g_ExtensionServices.findByName != nullptr ? g_ExtensionServices.findByName(name) : -1;
    if (extension >= 0 && extension <= INT32_MAX - FUNCTION_INDEX_EXTENSION_BASE)
    {
        *index = extension + FUNCTION_INDEX_EXTENSION_BASE;
        return true;
    }
    for (int i = 0; i < g_Builtins.Count(); ++i)
    {
        if (strcmp(g_Builtins[i].name, name) == 0)
        {
            *index = i;
            return true;
        }
    }
    return false;
}

// Moves the named builtins, in row order, to the positions from first on. With A B C D, first 1
// and rows D, C: D moves from 3 to 1 (A D B C), then C from 3 to 2 (A D C B). A row whose name is
// not found takes up no position, and builtins without a row keep their order behind the placed
// ones.
void Builtin_Arrange(int first, const BuiltinOrderRow* rows, int count)
{
    if (first < 0 || first >= g_Builtins.Count())
        return;
    int placed = first;
    for (int r = 0; r < count; ++r)
    {
        // Starting at placed leaves the entries already in position alone, so a second row with
        // the same name takes the next entry of that name, if there is one.
        for (int i = placed; i < g_Builtins.Count(); ++i)
        {
            if (strcmp(g_Builtins[i].name, rows[r].name) != 0)
                continue;
            // Copied out first, since RemoveAt closes the gap. The copy carries the name pointer
            // along, so the name's ownership moves with the entry and nothing is freed here.
            BuiltinEntry moved = g_Builtins[i];
            moved.argc = rows[r].argc;
            g_Builtins.RemoveAt(i);
            g_Builtins.Insert(placed, moved);
            ++placed;
            break;
        }
    }
}

// The ranges are tested from the highest base down, because an extension index also lies above the
// script base. Scripts answer -1, as do extensions when no argCount service is set; -100 marks an
// index that is no table position.
int GetFunctionArgCount(int index)
{
    if (index >= FUNCTION_INDEX_EXTENSION_BASE)
        return g_ExtensionServices.argCount != nullptr ? g_ExtensionServices.argCount(index - FUNCTION_INDEX_EXTENSION_BASE) : -1;
    if (index >= FUNCTION_INDEX_SCRIPT_BASE)
        return -1;
    if (index < 0 || index >= g_Builtins.Count())
        return -100;
    return g_Builtins[index].argc;
}

int Builtin_Count()
{
    return g_Builtins.Count();
}

void Builtin_FreeAll()
{
    // The table owns the name copies made at registration, so they go before the entries that
    // point to them.
    for (BuiltinEntry& entry : g_Builtins)
        MemFree(entry.name);
    g_Builtins.Free();
}

const char* ValueKindName(const RValue* v)
{
    switch (v->kind & KIND_MASK)
    {
    case KIND_REAL:
        return "number";
    case KIND_STRING:
        return "string";
    case KIND_ARRAY:
        return "array";
    case KIND_PTR:
        return "ptr";
    case KIND_VEC3:
        return "vec3";
    case KIND_UNDEFINED:
        return "undefined";
    case KIND_OBJECT:
        // A null object is tested before its kind is read and counts as a struct.
        return v->obj != nullptr && v->obj->m_kind == OBJECT_KIND_SCRIPTREF ? "method" : "struct";
    case KIND_INT32:
        return "int32";
    case KIND_VEC4:
        return "vec4";
    case KIND_VEC44:
        return "vec44";
    case KIND_INT64:
        return "int64";
    case KIND_ACCESSOR:
        return "accessor";
    case KIND_NULL:
        return "null";
    case KIND_BOOL:
        return "bool";
    case KIND_ITERATOR:
        return "iterator";
    default:
        return "unknown";
    }
}

// --- Argument accessors ---

namespace
{

const char* BuiltinName()
{
    // The name is passed to a %s format, which must not get null.
    return CurrentBuiltinName != nullptr ? CurrentBuiltinName : "";
}

void ArgTypeError(const RValue* args, int index, const char* expecting)
{
    // Indices count from 0, the message counts arguments from 1.
    RuntimeError("%s argument %d incorrect type (%s) %s", BuiltinName(), index + 1,
                 ValueKindName(&args[index]), expecting);
}

// Looks at the first character alone: "12abc" passes and what becomes of the rest is up to the
// conversion, while "-5", ".5", " 5" and an empty text fail.
bool IsDigitLed(const RValue* v)
{
    return v->str != nullptr && v->str->text != nullptr && v->str->text[0] >= '0' && v->str->text[0] <= '9';
}

// A string or object as a number (KIND_REAL, or KIND_INT64 for 64-bit text).
RValue Converted(const RValue* v, bool prefer64)
{
    RValue n;
    RValue_SetUndefined(&n);
    JS_ToNumber(&n, v, prefer64);
    return n;
}

// Wraps modulo 2^32 through unsigned types, where the result is defined for negative input too: -1
// gives 4294967295, and 4294967301 gives 5.
uint32_t Low32(int64_t v)
{
    return uint32_t(uint64_t(v));
}

// The accessors applied to a converted number.
int32_t NumberToInt32(const RValue& n)
{
    // Reals go through 64 bits and keep the low half, so 4294967297.0 gives 1 and 3000000000.0
    // gives -1294967296.
    return n.kind == KIND_INT64 ? int32_t(Low32(n.i64)) : int32_t(Low32(TruncToInt64(n.real)));
}
uint32_t RealToUInt32(double d)
{
    // Negative numbers take the 32-bit conversion, so -1.0 becomes 4294967295. The others take the
    // 64-bit one, which has room for values above INT32_MAX such as 3000000000.0.
    if (d < 0.0)
        return uint32_t(TruncToInt32(d));
    return Low32(TruncToInt64(d));
}
uint32_t NumberToUInt32(const RValue& n)
{
    return n.kind == KIND_INT64 ? Low32(n.i64) : RealToUInt32(n.real);
}
int64_t NumberToInt64(const RValue& n)
{
    return n.kind == KIND_INT64 ? n.i64 : TruncToInt64(n.real);
}
double NumberToReal(const RValue& n)
{
    return n.kind == KIND_INT64 ? double(n.i64) : n.real;
}

} // namespace

// What counts as true depends on the kind: a real must be above 0.5, so 0.5 and -1 are false;
// integers must be positive; a bool is true for anything but 0. Undefined is quietly false,
// whereas a string is a type error even when it holds digits.
bool GetArgBool_Slow(const RValue* args, int index)
{
    const RValue* v = &args[index];
    switch (v->kind & KIND_MASK)
    {
    case KIND_REAL:
        return v->real > 0.5;
    case KIND_BOOL:
        return v->real != 0.0;
    case KIND_INT32:
        return v->i32 > 0;
    case KIND_INT64:
        return v->i64 > 0;
    case KIND_OBJECT:
    case KIND_PTR:
        return v->ptr != nullptr;
    case KIND_UNDEFINED:
        return false;
    default:
        ArgTypeError(args, index, "expecting a Boolean (ZrGB)");
        return false;
    }
}

int32_t GetArgInt32_Slow(const RValue* args, int index)
{
    const RValue* v = &args[index];
    switch (v->kind & KIND_MASK)
    {
    case KIND_REAL:
    case KIND_BOOL:
        return int32_t(Low32(TruncToInt64(v->real)));
    case KIND_INT32:
        return v->i32;
    case KIND_INT64:
        return int32_t(Low32(v->i64));
    case KIND_STRING:
    {
        // Leaves the switch for the type error at the end, as the kinds not listed do.
        if (!IsDigitLed(v))
            break;
        const RValue n = Converted(v, false);
        // Only a KIND_REAL result holds a double to compare with the NaN marker; 64-bit text comes
        // back as KIND_INT64.
        if (n.kind == KIND_REAL && JS_IsNaNMarker(n.real))
            RuntimeError(
                "%s argument %d unable to convert to integer from provided string (%s), result is nan",
                BuiltinName(), index + 1, v->str->text);
        return NumberToInt32(n);
    }
    case KIND_OBJECT:
    {
        const RValue n = Converted(v, false);
        if (n.kind == KIND_REAL && JS_IsNaNMarker(n.real))
            RuntimeError("%s argument %d unable to convert to integer, result is nan", BuiltinName(),
                         index + 1);
        return NumberToInt32(n);
    }
    default:
        break;
    }
    ArgTypeError(args, index, "expecting a Number (ZrGI32)");
    return 0;
}

// Unlike GetArgInt32_Slow, this reports no error when a string or object converts to NaN. Negative
// integers wrap: -1 gives 4294967295.
uint32_t GetArgUInt32(const RValue* args, int index)
{
    const RValue* v = &args[index];
    switch (v->kind & KIND_MASK)
    {
    case KIND_REAL:
    case KIND_BOOL:
        return RealToUInt32(v->real);
    case KIND_INT32:
        return uint32_t(v->i32);
    case KIND_INT64:
        return Low32(v->i64);
    case KIND_STRING:
        if (!IsDigitLed(v))
            break;
        return NumberToUInt32(Converted(v, false));
    case KIND_OBJECT:
        return NumberToUInt32(Converted(v, false));
    default:
        break;
    }
    ArgTypeError(args, index, "expecting a Number (ZrGU32)");
    return 0;
}

int64_t GetArgInt64_Slow(const RValue* args, int index)
{
    const RValue* v = &args[index];
    switch (v->kind & KIND_MASK)
    {
    case KIND_REAL:
    case KIND_BOOL:
        return TruncToInt64(v->real);
    case KIND_INT32:
        return int64_t(v->i32);
    case KIND_INT64:
        return v->i64;
    case KIND_STRING:
        if (!IsDigitLed(v))
            break;
        // Asking for 64 bits keeps large integers exact: as a double, 9007199254740993 would
        // become 9007199254740992.
        return NumberToInt64(Converted(v, true));
    case KIND_OBJECT:
        return NumberToInt64(Converted(v, true));
    default:
        break;
    }
    ArgTypeError(args, index, "expecting a Number");
    return 0;
}

double GetArgReal_Slow(const RValue* args, int index)
{
    const RValue* v = &args[index];
    switch (v->kind & KIND_MASK)
    {
    case KIND_REAL:
    case KIND_BOOL:
        return v->real;
    case KIND_INT32:
        return double(v->i32);
    case KIND_INT64:
        return double(v->i64);
    case KIND_STRING:
        if (!IsDigitLed(v))
            break;
        return NumberToReal(Converted(v, false));
    case KIND_OBJECT:
        return NumberToReal(Converted(v, false));
    default:
        break;
    }
    ArgTypeError(args, index, "expecting a Number (ZrGR)");
    return 0.0;
}

float GetArgFloat(const RValue* args, int index)
{
    const RValue* v = &args[index];
    switch (v->kind & KIND_MASK)
    {
    case KIND_REAL:
    case KIND_BOOL:
        return float(v->real);
    case KIND_INT32:
        return float(v->i32);
    case KIND_INT64:
        return float(v->i64);
    case KIND_STRING:
    {
        const char* text = v->str != nullptr ? v->str->text : nullptr;
        // Accepts "-5", which the other number readers report as a type error. text[1] is read
        // only after a '-' was found, so an empty text is not read past its terminator.
        const bool negativeDigit = text != nullptr && text[0] == '-' && text[1] >= '0' && text[1] <= '9';
        if (!IsDigitLed(v) && !negativeDigit)
            break;
        return float(NumberToReal(Converted(v, false)));
    }
    case KIND_OBJECT:
        return float(NumberToReal(Converted(v, false)));
    default:
        break;
    }
    ArgTypeError(args, index, "expecting a Number (ZrGF)");
    return 0.0f;
}

// Numbers are not taken as addresses. The null returned after an error looks the same as a null
// pointer argument.
void* GetArgPtr(const RValue* args, int index)
{
    const RValue* v = &args[index];
    if ((v->kind & KIND_MASK) == KIND_PTR)
        return v->ptr;
    ArgTypeError(args, index, "expecting a Pointer");
    return nullptr;
}

int64_t GetArgPtrOrNumber(const RValue* args, int index)
{
    const RValue* v = &args[index];
    switch (v->kind & KIND_MASK)
    {
    case KIND_REAL:
        return TruncToInt64(v->real);
    case KIND_INT32:
        return int64_t(v->i32);
    case KIND_INT64:
    case KIND_PTR:
        // Both kinds are read through i64, so a pointer comes back as its address.
        return v->i64;
    default:
        ArgTypeError(args, index, "expecting a Number or Pointer");
        return -1;
    }
}

namespace
{

// n leaves out the terminator, which is added here. GetArgString needs the copy because its number
// buffer ends with the call.
const char* CopyToScratch(const char* text, size_t n)
{
    char* p = StringScratch_Reserve(int(n + 1));
    if (p == nullptr)
        return "";
    memcpy(p, text, n);
    p[n] = '\0';
    return p;
}

} // namespace

// A string argument gives its own text, good only while the argument keeps it; the other kinds
// give scratch text. Each such text gets its own space, so a builtin can read several arguments
// and use them together.
const char* GetArgString(const RValue* args, int index)
{
    const RValue* v = &args[index];
    char number[kNumberTextSize];
    switch (v->kind & KIND_MASK)
    {
    case KIND_STRING:
        return v->str != nullptr && v->str->text != nullptr ? v->str->text : "";
    case KIND_REAL:
        return CopyToScratch(number, size_t(FormatRealText(number, v->real)));
    case KIND_BOOL:
        return CopyToScratch(v->real != 0.0 ? "1" : "0", 1);
    case KIND_INT32:
        return CopyToScratch(number, size_t(FormatInt32Text(number, v->i32)));
    case KIND_INT64:
        return CopyToScratch(number, size_t(FormatInt64Text(number, v->i64)));
    case KIND_OBJECT:
    {
        // The object's text is built in a block of its own and copied once complete, so code run
        // by the conversion can use the scratch meanwhile.
        int capacity = 16;
        char* block = static_cast<char*>(MemAlloc(size_t(capacity)));
        if (block == nullptr)
            return "";
        struct BlockGuard
        {
            // Holds the address of the variable, not of the block: AppendValueText may put a
            // larger block in its place, and the one current at return is the one to free.
            char** p;
            ~BlockGuard() { MemFree(*p); }
        } guard{&block};
        char* cursor = block;
        AppendValueText(&cursor, &block, &capacity, v);
        char* p = StringScratch_Reserve(capacity);
        if (p == nullptr)
            return "";
        memcpy(p, block, size_t(cursor - block) + 1);
        return p;
    }
    default:
        ArgTypeError(args, index, "expecting a String (ZrGS)");
        return "";
    }
}

// --- Arguments converted before the body ---

bool Builtin_ConversionRunsCode(const RValue* v)
{
    return RValue_Kind(v) == KIND_OBJECT && v->obj != nullptr && v->obj->m_kind != OBJECT_KIND_INSTANCE;
}

// True means out now stands in for the argument; false leaves out untouched and the argument is to
// be read as it is.
bool Builtin_MakePlain(RValue* out, const RValue* args, int index, BuiltinWant want)
{
    const RValue* v = &args[index];
    if (want == BuiltinWant::AsIs || !Builtin_ConversionRunsCode(v))
        return false;
    RValue_SetUndefined(out);
    if (want == BuiltinWant::Text)
    {
        SetStringValue(out, GetArgString(args, index));
        return true;
    }
    *out = Converted(v, want == BuiltinWant::Int64);
    // Reported here because the body will then find a plain real, and GetArgInt32_Slow tests for
    // NaN only after converting a string or object.
    if (want == BuiltinWant::Int32 && out->kind == KIND_REAL && JS_IsNaNMarker(out->real))
        RuntimeError("%s argument %d unable to convert to integer, result is nan", BuiltinName(), index + 1);
    return true;
}

// --- String scratch ---

namespace
{

// Header in front of each scratch block's bytes.
struct ScratchBlock
{
    // Links the retired blocks; null while the block is the current one.
    ScratchBlock* next;
    int64_t capacity;
};

// Valid only for the start of a block's bytes, such as StringScratch.base, not for a cursor inside
// them.
ScratchBlock* BlockOf(char* base)
{
    return reinterpret_cast<ScratchBlock*>(base) - 1;
}

void FreeRetired()
{
    auto* block = static_cast<ScratchBlock*>(StringScratch.retired);
    while (block != nullptr)
    {
        ScratchBlock* next = block->next;
        MemFree(block);
        block = next;
    }
    StringScratch.retired = nullptr;
}

// Frees the scratch at program exit. The object is defined after StringScratch in the same file,
// so it is destroyed first and can still use it.
struct ScratchCleanup
{
    ~ScratchCleanup()
    {
        FreeRetired();
        if (StringScratch.base != nullptr)
            MemFree(BlockOf(StringScratch.base));
        StringScratch = StringScratchBuffer{};
    }
} s_ScratchCleanup;

} // namespace

// Hands out n bytes at the cursor and moves it on. Null means no memory for a larger block, with
// the scratch left as it was.
char* StringScratch_Reserve(int n)
{
    // A negative size would move the cursor back over texts already handed out.
    if (n < 0)
        n = 0;
    const int64_t used = StringScratch.base != nullptr ? StringScratch.cursor - StringScratch.base : 0;
    if (StringScratch.base == nullptr || used + n > StringScratch.capacity)
    {
        // Texts already handed out stay where they are: the old block is
        // kept until the next rewind and a larger one takes over.
        int64_t capacity = StringScratch.capacity * 3 / 2;
        // The new block is half as large again as the old one or as the request, whichever is
        // more. From 100 bytes, a request for 20 that does not fit gives 150, one for 200 gives
        // 300.
        if (int64_t(n) * 3 / 2 > capacity)
            capacity = int64_t(n) * 3 / 2;
        if (capacity < n)
            capacity = n;
        // The very first request may be for 0 bytes, and it still gets a block and an address.
        if (capacity < 1)
            capacity = 1;
        auto* block = static_cast<ScratchBlock*>(MemAllocNoClear(sizeof(ScratchBlock) + size_t(capacity)));
        if (block == nullptr)
            return nullptr;
        block->next = nullptr;
        block->capacity = capacity;
        if (StringScratch.base != nullptr)
        {
            ScratchBlock* old = BlockOf(StringScratch.base);
            old->next = static_cast<ScratchBlock*>(StringScratch.retired);
            StringScratch.retired = old;
        }
        StringScratch.base = reinterpret_cast<char*>(block + 1);
        StringScratch.cursor = StringScratch.base;
        StringScratch.capacity = capacity;
        // What the levels hold is in the blocks kept until the outermost
        // rewind; the innermost one's rewinds start on the new block.
        if (StringScratch.levels > 0)
            StringScratch.floor = StringScratch.base;
    }
    char* p = StringScratch.cursor;
    StringScratch.cursor += n;
    return p;
}

// Ends every text in a block the scratch has outgrown, so no level or caller may still be using
// one.
void StringScratch_FreeRetired()
{
    FreeRetired();
}

// Raises the floor to the cursor, which puts the texts of the levels around this one below it.
// Enter and Leave must pair up in nested order, since each Leave restores what its own Enter
// saved.
void StringScratchLevel::Enter()
{
    m_base = StringScratch.base;
    m_cursor = StringScratch.cursor;
    m_floor = StringScratch.floor;
    StringScratch.floor = StringScratch.cursor;
    ++StringScratch.levels;
}

void StringScratchLevel::Leave()
{
    // Counted down first: the floor chosen below depends on whether a level around this one
    // remains.
    --StringScratch.levels;
    // An outgrown block is kept while levels are open, so its address cannot be reused and an
    // equal base means the same block. Entered with cursor 40 and floor 0, the level ran with
    // floor 40; both now return to 40 and 0.
    if (StringScratch.base == m_base)
    {
        StringScratch.cursor = m_cursor;
        StringScratch.floor = m_floor;
        return;
    }
    // The scratch grew while the run lasted: every text of the levels
    // around it is in a kept block, the current one holds only the run's.
    StringScratch.cursor = StringScratch.base;
    StringScratch.floor = StringScratch.levels > 0 ? StringScratch.base : nullptr;
}

// --- Allocation helpers and the argument_relative flag ---

void* Code_Alloc(int size)
{
    if (size <= 0)
        return nullptr;
    return MemoryManager::Alloc(size_t(size), __FILE__, __LINE__, false);
}

void* Code_Realloc(void* p, int size)
{
    // p is neither freed nor changed here and still belongs to the caller. Size 0 is passed on to
    // the memory manager.
    if (size < 0)
        return nullptr;
    return MemoryManager::Realloc(p, size_t(size), __FILE__, __LINE__);
}

void Code_Free(void* p)
{
    MemoryManager::Free(p);
}

