#include "Files/Support/Support_DsMap.h"

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_JSCompare.h"
#include "Files/Support/Support_CRC32.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Thread.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

DsHandleTable g_DsMapTable = {0, nullptr, 0};

namespace
{

constexpr int32_t kDefaultBuckets = 256;
constexpr int32_t kTableGrowth = 16;

Mutex& DsMutex()
{
    // A function-local static: one mutex even when two threads arrive first.
    static Mutex mutex("DsMutex");
    return mutex;
}

bool IsNumber(uint32_t k)
{
    return k == KIND_REAL || k == KIND_BOOL || k == KIND_INT32 || k == KIND_INT64;
}

// Unset against unset or one of these kinds cannot be compared.
bool IsUnsetPartner(uint32_t k)
{
    return k == KIND_UNSET || k == KIND_REAL || k == KIND_ARRAY || k == KIND_OBJECT || k == KIND_INT32 ||
           k == KIND_INT64 || k == KIND_BOOL;
}

int Sign(bool positive)
{
    return positive ? 1 : -1;
}

int CompareIntegers(int64_t a, int64_t b)
{
    return a == b ? 0 : (a > b ? 1 : -1);
}

int64_t AsInteger(const RValue* v, uint32_t k)
{
    if (k == KIND_BOOL)
        return int64_t(v->real);
    if (k == KIND_INT32)
        return v->i32;
    return v->i64;
}

int CompareNumbers(const RValue* a, uint32_t ka, const RValue* b, uint32_t kb, double epsilon)
{
    const bool aReal = ka == KIND_REAL || ka == KIND_BOOL;
    const bool bReal = kb == KIND_REAL || kb == KIND_BOOL;
    if (aReal && bReal)
    {
        double d = a->real - b->real;
        if (std::isnan(d))
            d = std::isinf(a->real) && std::isinf(b->real) ? 0.0 : 2.0 * epsilon;
        return epsilon >= std::fabs(d) ? 0 : Sign(d >= 0);
    }
    if ((ka == KIND_REAL && kb == KIND_INT32) || (ka == KIND_INT32 && kb == KIND_REAL))
    {
        const float fa = ka == KIND_REAL ? float(a->real) : float(a->i32);
        const float fb = kb == KIND_REAL ? float(b->real) : float(b->i32);
        const float d = fa - fb;
        return epsilon >= std::fabs(d) ? 0 : Sign(d >= 0);
    }
    if ((ka == KIND_REAL && kb == KIND_INT64) || (ka == KIND_INT64 && kb == KIND_REAL))
    {
        const double d = ka == KIND_REAL ? a->real - double(b->i64) : double(a->i64) - b->real;
        if (std::isnan(d))
            return 1;
        return epsilon >= std::fabs(d) ? 0 : Sign(d >= 0);
    }
    // Integers, bools truncated; int32 pairs compare as 32-bit values, which
    // gives the same order as the 64-bit comparison.
    return CompareIntegers(AsInteger(a, ka), AsInteger(b, kb));
}

const char* TextOf(const RValue* v)
{
    return v->str != nullptr && v->str->text != nullptr ? v->str->text : "";
}

// A string (on either side) against a number: the text converted to the
// number's kind, compared exactly.
int CompareStringWithNumber(const RValue* s, const RValue* n, uint32_t kn, bool stringLeft)
{
    bool failed = false;
    const char* text = TextOf(s);
    if (kn == KIND_REAL)
    {
        const double x = VM_StringToReal(text, false, &failed);
        if (failed)
            return 1;
        const double left = stringLeft ? x : n->real;
        const double right = stringLeft ? n->real : x;
        if (left == right)
            return 0;
        const double d = left - right;
        return std::isnan(d) || d >= 0 ? 1 : -1;
    }
    if (kn == KIND_BOOL)
    {
        const bool b = VM_StringToBool(text, false, &failed);
        if (failed)
            return 1;
        const int64_t x = b ? 1 : 0;
        const int64_t y = int64_t(n->real);
        return stringLeft ? CompareIntegers(x, y) : CompareIntegers(y, x);
    }
    int64_t x = VM_StringToInt64(text, false, &failed);
    if (failed)
        return 1;
    if (kn == KIND_INT32)
        x = int32_t(x);
    const int64_t y = AsInteger(n, kn);
    return stringLeft ? CompareIntegers(x, y) : CompareIntegers(y, x);
}

bool IsRefForHash(uint32_t k)
{
    return k == KIND_ARRAY || k == KIND_PTR || k == KIND_VEC3 || k == KIND_OBJECT || k == KIND_VEC4 ||
           k == KIND_VEC44 || k == KIND_ACCESSOR;
}

void CopyInto(RValue* target, const RValue* source)
{
    // PENDING(data): array, struct and accessor values make the map's
    // collector proxy the owner of the copy; strings and numbers need none.
    RValue_Copy(target, source);
}

void FreeNodes(DsMapBuckets* table)
{
    for (int32_t b = 0; b <= table->mask; ++b)
    {
        DsMapNode* node = table->buckets[b].first;
        while (node != nullptr)
        {
            DsMapNode* next = node->next;
            RValue_Free(&node->entry->key);
            RValue_Free(&node->entry->value);
            MemFree(node->entry);
            MemFree(node);
            node = next;
        }
        table->buckets[b].first = table->buckets[b].last = nullptr;
    }
    table->count = 0;
}

} // namespace

void DsMutex_Lock()
{
    DsMutex().Lock();
}

void DsMutex_Unlock()
{
    DsMutex().Unlock();
}

int DS_CompareValues(const RValue* a, const RValue* b, double epsilon)
{
    const uint32_t ka = a->kind & KIND_MASK;
    const uint32_t kb = b->kind & KIND_MASK;
    if ((ka == KIND_UNSET && IsUnsetPartner(kb)) || (kb == KIND_UNSET && IsUnsetPartner(ka)))
    {
        RuntimeError("Cannot compare unset variables");
        return 1;
    }
    if (IsNumber(ka) && IsNumber(kb))
        return CompareNumbers(a, ka, b, kb, epsilon);
    if (ka == KIND_STRING && IsNumber(kb))
        return CompareStringWithNumber(a, b, kb, true);
    if (kb == KIND_STRING && IsNumber(ka))
        return CompareStringWithNumber(b, a, ka, false);
    if (ka == KIND_STRING && kb == KIND_STRING)
    {
        const char* ta = TextOf(a);
        const char* tb = TextOf(b);
        if (ta[0] == '\0' || tb[0] == '\0')
            return ta[0] == '\0' && tb[0] == '\0' ? 0 : 1;
        const int c = strcmp(ta, tb);
        return c == 0 ? 0 : (c > 0 ? 1 : -1);
    }
    if (ka == KIND_ARRAY && kb == KIND_ARRAY)
        return a->arr != nullptr && a->arr == b->arr ? 0 : 1;
    if (ka == KIND_ARRAY && kb == KIND_UNDEFINED)
        return a->arr != nullptr ? 1 : 0;
    if (ka == KIND_UNDEFINED && kb == KIND_ARRAY)
        return b->arr != nullptr ? 1 : 0;
    const bool aPlain = IsNumber(ka) || ka == KIND_OBJECT;
    const bool bPlain = IsNumber(kb) || kb == KIND_OBJECT;
    if ((ka == KIND_ARRAY && bPlain) || (kb == KIND_ARRAY && aPlain))
        return 1;
    if ((ka == KIND_UNDEFINED && bPlain) || (kb == KIND_UNDEFINED && aPlain))
        return -2;
    if (ka == KIND_UNDEFINED && kb == KIND_UNDEFINED)
        return 0;
    if ((ka == KIND_PTR && kb == KIND_PTR) || (ka == KIND_OBJECT && kb == KIND_OBJECT))
    {
        const uintptr_t pa = reinterpret_cast<uintptr_t>(a->ptr);
        const uintptr_t pb = reinterpret_cast<uintptr_t>(b->ptr);
        return pa == pb ? 0 : (pa < pb ? 1 : -1);
    }
    return ka != KIND_REAL ? 1 : -1;
}

int32_t DsMap_Hash(const RValue* key)
{
    const uint32_t k = key->kind & KIND_MASK;
    if (k == KIND_REAL)
        return int32_t(CRC32_Buffer(reinterpret_cast<const uint8_t*>(&key->real), 8));
    if (k == KIND_STRING)
        return int32_t(CRC32_String(TextOf(key)));
    if (IsRefForHash(k))
        return int32_t(CRC32_Buffer(reinterpret_cast<const uint8_t*>(&key->ptr), 8));
    if (k == KIND_UNDEFINED || k == KIND_UNSET)
        return 0;
    const double d = ValueToReal(key);
    return int32_t(CRC32_Buffer(reinterpret_cast<const uint8_t*>(&d), 8));
}

CDS_Map::CDS_Map() : CDS_Map(kDefaultBuckets) {}

CDS_Map::CDS_Map(int32_t buckets) : m_table(nullptr), m_destroyStamp(0), m_proxy(nullptr)
{
    CRC32_InitTable();
    if (buckets < 1)
        buckets = 1;
    m_table = static_cast<DsMapBuckets*>(MemAlloc(sizeof(DsMapBuckets)));
    m_table->buckets = static_cast<DsMapBucket*>(MemAlloc(sizeof(DsMapBucket) * size_t(buckets)));
    m_table->mask = buckets - 1;
    m_table->count = 0;
}

CDS_Map::~CDS_Map()
{
    Clear();
    MemFree(m_table->buckets);
    MemFree(m_table);
}

DsMapEntry* CDS_Map::Find(const RValue* key) const
{
    const int32_t hash = DsMap_Hash(key);
    for (DsMapNode* node = m_table->buckets[hash & m_table->mask].first; node != nullptr; node = node->next)
    {
        if (node->hash == hash && DS_CompareValues(&node->entry->key, key, g_CompareEpsilon) == 0)
            return node->entry;
    }
    return nullptr;
}

bool CDS_Map::Add(const RValue* key, const RValue* value)
{
    if (Find(key) != nullptr)
        return false;
    DsMapEntry* entry = static_cast<DsMapEntry*>(MemAlloc(sizeof(DsMapEntry)));
    entry->key.kind = KIND_UNDEFINED;
    entry->value.kind = KIND_UNDEFINED;
    CopyInto(&entry->key, key);
    CopyInto(&entry->value, value);
    DsMapNode* node = static_cast<DsMapNode*>(MemAlloc(sizeof(DsMapNode)));
    node->hash = DsMap_Hash(key);
    node->entry = entry;
    DsMapBucket& bucket = m_table->buckets[node->hash & m_table->mask];
    node->previous = bucket.last;
    node->next = nullptr;
    if (bucket.last != nullptr)
        bucket.last->next = node;
    else
        bucket.first = node;
    bucket.last = node;
    ++m_table->count;
    return true;
}

bool CDS_Map::AddKeyValue(const char* key, const char* valueText, double number)
{
    ScopedRValue k;
    ScopedRValue v;
    MakeStringValue(&k.v, key);
    if (valueText != nullptr)
        MakeStringValue(&v.v, valueText);
    else
        RValue_SetReal(&v.v, number);
    return Add(&k.v, &v.v);
}

void CDS_Map::Clear()
{
    DsMutexScope lock;
    // Values flagged as owning a nested map or list destroy it here once the
    // data-structure builtins can make such values.
    FreeNodes(m_table);
}

int32_t DsMap_NewIndex(CDS_Map* map)
{
    DsMutexScope lock;
    DsHandleTable& t = g_DsMapTable;
    for (int32_t i = 0; i < t.count; ++i)
    {
        if (t.slots[i] == nullptr)
        {
            t.slots[i] = map;
            return i;
        }
    }
    if (t.count >= t.capacity)
    {
        const int32_t capacity = t.count + kTableGrowth;
        void** slots = static_cast<void**>(MemAlloc(sizeof(void*) * size_t(capacity)));
        if (t.slots != nullptr)
            memcpy(slots, t.slots, sizeof(void*) * size_t(t.count));
        MemFree(t.slots);
        t.slots = slots;
        t.capacity = capacity;
    }
    t.slots[t.count] = map;
    return t.count++;
}

CDS_Map* DsMap_Get(int32_t index)
{
    DsMutexScope lock;
    if (index < 0 || index >= g_DsMapTable.count)
        return nullptr;
    return static_cast<CDS_Map*>(g_DsMapTable.slots[index]);
}

int32_t DsMap_CreateWith(int count, ...)
{
    CDS_Map* map = new CDS_Map();
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; ++i)
    {
        const char* key = va_arg(args, const char*);
        const double number = va_arg(args, double);
        const char* text = va_arg(args, const char*);
        map->AddKeyValue(key, text, number);
    }
    va_end(args);
    return DsMap_NewIndex(map);
}

bool DsMap_AddReal(int32_t index, const char* key, double number)
{
    DsMutexScope lock;
    CDS_Map* map = DsMap_Get(index);
    return map != nullptr && map->AddKeyValue(key, nullptr, number);
}

bool DsMap_AddString(int32_t index, const char* key, const char* text)
{
    DsMutexScope lock;
    CDS_Map* map = DsMap_Get(index);
    return map != nullptr && map->AddKeyValue(key, text != nullptr ? text : "", 0.0);
}

void DsMap_Destroy(int32_t index)
{
    DsMutexScope lock;
    CDS_Map* map = DsMap_Get(index);
    if (map == nullptr)
        return;
    g_DsMapTable.slots[index] = nullptr;
    delete map;
}

void DS_FreeAll()
{
    DsMutexScope lock;
    for (int32_t i = 0; i < g_DsMapTable.count; ++i)
    {
        delete static_cast<CDS_Map*>(g_DsMapTable.slots[i]);
        g_DsMapTable.slots[i] = nullptr;
    }
    // PENDING(data): lists, stacks, queues, grids and priority queues are
    // freed too, and the current async_load index goes back to -1.
}
