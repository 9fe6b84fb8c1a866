// RValue, the one value type of the script world, and RefString, the shared
// reference-counted text behind string values. Every argument, result,
// variable, member and array element is an RValue, so the copy, release and
// reference-kind test below sit on the interpreter's hot paths and are kept
// inline; everything that touches arrays, objects or the collector is out of
// line.
#pragma once

#include <cstddef>
#include <cstdint>

class ZrObjectBase;
class RefDynamicArrayOfRValue;
class CInstance;

enum RValueKind : uint32_t
{
    KIND_REAL = 0,
    KIND_STRING = 1,
    KIND_ARRAY = 2,
    KIND_PTR = 3,
    KIND_VEC3 = 4,
    KIND_UNDEFINED = 5,
    KIND_OBJECT = 6,
    KIND_INT32 = 7,
    KIND_VEC4 = 8,
    KIND_VEC44 = 9,
    KIND_INT64 = 10,
    KIND_ACCESSOR = 11,
    KIND_NULL = 12,
    KIND_BOOL = 13,
    KIND_ITERATOR = 14,
    KIND_UNSET = 0xFFFFFF,
};

// The low 24 bits of the kind word hold the kind; helpers write the upper 8
// bits as 0, readers that need the kind mask them off.
constexpr uint32_t KIND_MASK = 0x00FFFFFFu;

// Flags word: property attributes of object members, or, for KIND_PTR, the
// value owns the pointed object.
constexpr uint32_t RVALUE_FLAG_ENUMERABLE = 0x1;
constexpr uint32_t RVALUE_FLAG_CONFIGURABLE = 0x2;
constexpr uint32_t RVALUE_FLAG_WRITABLE = 0x4;
constexpr uint32_t RVALUE_FLAG_OWNED = 0x8;

// The index that means the whole variable rather than one element.
constexpr int32_t ARRAY_INDEX_NONE = int32_t(0x80000000u);

// What a KIND_PTR value with the owned flag points at: it is destroyed
// through its virtual destructor when the value is released.
class IOwnedObject
{
public:
    virtual ~IOwnedObject() = default;
};

struct RefString;

struct RValue
{
    union
    {
        double real; // KIND_REAL, KIND_BOOL
        int32_t i32; // KIND_INT32, low half
        int64_t i64; // KIND_INT64
        void* ptr;   // KIND_PTR
        RefString* str;
        RefDynamicArrayOfRValue* arr;
        ZrObjectBase* obj; // KIND_OBJECT, KIND_ACCESSOR
    };
    uint32_t flags;
    uint32_t kind;
};

static_assert(sizeof(RValue) == 16, "RValue is 16 bytes");
static_assert(offsetof(RValue, flags) == 8 && offsetof(RValue, kind) == 12, "RValue layout");
static_assert(KIND_REAL == 0 && KIND_STRING == 1 && KIND_ARRAY == 2 && KIND_PTR == 3 && KIND_VEC3 == 4 &&
                  KIND_UNDEFINED == 5 && KIND_OBJECT == 6 && KIND_INT32 == 7 && KIND_VEC4 == 8 &&
                  KIND_VEC44 == 9 && KIND_INT64 == 10 && KIND_ACCESSOR == 11 && KIND_NULL == 12 &&
                  KIND_BOOL == 13 && KIND_ITERATOR == 14 && KIND_UNSET == 0xFFFFFF,
              "RValueKind numbers are fixed");

// The record of a KIND_STRING value: one reference per value that holds it.
// The record and its text are one memory-manager block (the text follows the
// record), except for records of null text. The count is changed with atomic
// operations: the collector thread drops the strings of the values it clears,
// and native extensions and asynchronous producers reach maps and lists from
// threads of their own, while the main thread copies the same records.
//
// A constant record (the game file's string-table entries as push.s pushes
// them) is never counted: its count holds kConstantRefs, which no count of a
// counted record reaches, and AddRef and Release leave it alone, so copying
// one costs a plain load instead of a locked instruction. Such a record lives
// until the process ends (its owner keeps it after its table is dropped),
// because values anywhere may hold it without a reference. To every test of
// the count it is shared: it is never changed in place.
struct RefString
{
    char* text;     // NUL-terminated UTF-8 after the record, or null
    int32_t refs;   // values holding this record; kConstantRefs for a constant
    int32_t length; // bytes of text before its NUL, 0 for null text

    static constexpr int32_t kConstantRefs = -0x40000000;

    // Fresh record with a copy of text (null stays null), refs 1.
    static RefString* Make(const char* text);
    // Fresh record with a copy of the first length bytes of text and a NUL.
    static RefString* MakeOfLength(const char* text, int32_t length);
    // Fresh record of refs 1 whose text has room for length bytes; the text
    // is NUL-terminated at length and the caller writes the bytes before it.
    // Null when the memory is not there (the failure is reported).
    static RefString* Allocate(int32_t length);
    // Appends n bytes of more to this record's own text when the record is
    // held once and its block has room; false (nothing changed) otherwise.
    bool TryAppend(const char* more, int32_t n);

    // Drops one reference; the last one frees the record and its text. A
    // count of 1 is the caller's own reference: no other thread holds one to
    // copy from, so the record goes without a read-modify-write. A constant
    // is left as it is.
    void Release()
    {
        const int32_t held = __atomic_load_n(&refs, __ATOMIC_ACQUIRE);
        if (held == 1 || (held > 1 && __atomic_sub_fetch(&refs, 1, __ATOMIC_ACQ_REL) == 0))
            Destroy();
    }
    // A new reference is always taken through one that is held, so it needs
    // no ordering of its own; a constant takes none.
    void AddRef()
    {
        if (__atomic_load_n(&refs, __ATOMIC_RELAXED) >= 0)
            __atomic_fetch_add(&refs, 1, __ATOMIC_RELAXED);
    }
    bool IsConstant() const { return __atomic_load_n(&refs, __ATOMIC_RELAXED) < 0; }
    // Makes a fresh record, not yet seen by anyone else, a constant. Its
    // owner keeps it for the rest of the process.
    void MarkConstant() { __atomic_store_n(&refs, kConstantRefs, __ATOMIC_RELAXED); }
    // The text, or "" for null text.
    const char* Text() const { return text != nullptr ? text : ""; }

private:
    void Destroy();
};

// True for the kinds that need releasing or accounting when copied: strings,
// arrays and objects. Bit (kind mod 32) of 0x46; false for KIND_UNSET.
inline bool RValue_IsRefKind(uint32_t kindWord)
{
    return ((1u << (kindWord & 31u)) & 0x46u) != 0;
}
inline uint32_t RValue_Kind(const RValue* v)
{
    return v->kind & KIND_MASK;
}
// The value of a property or variable that has never been set.
inline RValue RValue_Unset()
{
    RValue v;
    v.i64 = 0;
    v.flags = 0;
    v.kind = KIND_UNSET;
    return v;
}

// Out-of-line parts of ReleaseValue and CopyValuePayload.
void RValue_ReleaseArray(RValue* v);
void RValue_ReleaseOwnedPtr(RValue* v);
void RValue_CopyArrayPayload(RValue* dst, const RValue* src);
void RValue_CopyObjectPayload(RValue* dst, const RValue* src);

// Releases what v holds; kind and flags stay as they are (callers reset v to
// undefined when it stays in use). A string payload becomes null.
inline void ReleaseValue(RValue* v)
{
    switch (v->kind & KIND_MASK)
    {
    case KIND_STRING:
        if (v->str != nullptr)
            v->str->Release();
        v->str = nullptr;
        break;
    case KIND_ARRAY:
        if (v->arr != nullptr)
            RValue_ReleaseArray(v);
        break;
    case KIND_PTR:
        if ((v->flags & RVALUE_FLAG_OWNED) != 0 && v->ptr != nullptr)
            RValue_ReleaseOwnedPtr(v);
        break;
    default:
        break;
    }
}

// The accounting copy of a payload: only for the reference kinds of src
// (string: one more reference; array: a reference, an owner and the write
// barrier; object: the write barrier). Other kinds are left to the caller.
inline void CopyValuePayload(RValue* dst, const RValue* src)
{
    switch (src->kind & KIND_MASK)
    {
    case KIND_STRING:
        dst->str = src->str;
        if (src->str != nullptr)
            src->str->AddRef();
        break;
    case KIND_ARRAY:
        RValue_CopyArrayPayload(dst, src);
        break;
    case KIND_OBJECT:
        RValue_CopyObjectPayload(dst, src);
        break;
    default:
        break;
    }
}

inline void RValue_SetUndefined(RValue* v)
{
    v->i64 = 0;
    v->flags = 0;
    v->kind = KIND_UNDEFINED;
}

// Releases v and leaves it undefined.
inline void RValue_Free(RValue* v)
{
    if (RValue_IsRefKind(v->kind))
        ReleaseValue(v);
    RValue_SetUndefined(v);
}

// The standard copy of a whole value: release what dst holds, take kind and
// flags, then the payload with accounting. Nothing happens when dst is src.
inline void RValue_Copy(RValue* dst, const RValue* src)
{
    if (dst == src)
        return;
    if (RValue_IsRefKind(dst->kind))
        ReleaseValue(dst);
    dst->kind = src->kind;
    dst->flags = src->flags;
    if (RValue_IsRefKind(src->kind))
        CopyValuePayload(dst, src);
    else
        dst->i64 = src->i64;
}

// A value that is released when its scope ends, also when an error unwinds it.
struct ScopedRValue
{
    RValue v;
    ScopedRValue() { RValue_SetUndefined(&v); }
    ~ScopedRValue() { RValue_Free(&v); }
    ScopedRValue(const ScopedRValue&) = delete;
    ScopedRValue& operator=(const ScopedRValue&) = delete;
};

// Setters for values that hold nothing that needs releasing (fresh results).
inline void RValue_SetReal(RValue* v, double d)
{
    v->real = d;
    v->flags = 0;
    v->kind = KIND_REAL;
}
inline void RValue_SetBool(RValue* v, bool b)
{
    v->real = b ? 1.0 : 0.0;
    v->flags = 0;
    v->kind = KIND_BOOL;
}
inline void RValue_SetInt32(RValue* v, int32_t i)
{
    v->i64 = 0;
    v->i32 = i;
    v->flags = 0;
    v->kind = KIND_INT32;
}
inline void RValue_SetInt64(RValue* v, int64_t i)
{
    v->i64 = i;
    v->flags = 0;
    v->kind = KIND_INT64;
}
inline void RValue_SetPtr(RValue* v, void* p)
{
    v->ptr = p;
    v->flags = 0;
    v->kind = KIND_PTR;
}
inline void RValue_SetObject(RValue* v, ZrObjectBase* o)
{
    v->obj = o;
    v->flags = 0;
    v->kind = KIND_OBJECT;
}

// Truncation toward zero; NaN and values out of range give the most negative
// integer of the width.
inline int64_t TruncToInt64(double d)
{
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return int64_t(d);
    return INT64_MIN;
}
inline int32_t TruncToInt32(double d)
{
    if (d > -2147483649.0 && d < 2147483648.0)
        return int32_t(d);
    return INT32_MIN;
}

// A new string record made from text, stored without releasing the old
// payload and without writing flags: for values that hold nothing yet.
void MakeStringValue(RValue* v, const char* text);
// v becomes a string of a new copy of text (made before the old value is
// released, so text may be v's own); flags end as 0.
void SetStringValue(RValue* v, const char* text);
// v takes one more reference on s (a string the engine keeps).
void SetSharedStringValue(RValue* v, RefString* s);
// v takes over the caller's reference on s (a fresh record).
void SetOwnedStringValue(RValue* v, RefString* s);
// Copy of text in a new memory-manager block (null gives null); freed with
// MemoryManager::Free.
char* DuplicateString(const char* text);
// v becomes a new plain struct / a new empty method object; the old payload
// is not released and flags are not written.
void MakeStructValue(RValue* v);
void MakeMethodValue(RValue* v);
// Offset of the first zero among the first n bytes, n when there is none.
int StrNLen(const uint8_t* buf, int n);
