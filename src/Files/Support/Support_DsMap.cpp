#include "Files/Support/Support_DsMap.h"

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_JSCompare.h"
#include "Files/Support/Support_CRC32.h"
#include "Files/Support/Support_DsList.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_OpenHashMap.h"

#include <cstdarg>
#include <cstring>

namespace
{

// Past this many entries per bucket (and at least kIndexMinimum entries) a
// map keeps its hash index.
constexpr int32_t kIndexLoad = 2;
constexpr int32_t kIndexMinimum = 64;

bool IsRefForHash(uint32_t k)
{
    return k == KIND_ARRAY || k == KIND_PTR || k == KIND_VEC3 || k == KIND_OBJECT || k == KIND_VEC4 ||
           k == KIND_VEC44 || k == KIND_ACCESSOR;
}

bool IsLegalSetKey(uint32_t k)
{
    return k == KIND_REAL || k == KIND_STRING || k == KIND_ARRAY || k == KIND_PTR || k == KIND_UNDEFINED ||
           k == KIND_OBJECT || k == KIND_INT32 || k == KIND_INT64 || k == KIND_BOOL;
}

// A node and its entry in one block.
struct NodeBlock
{
    DsMapNode node;
    DsMapEntry entry;
};

DsMapNode* NewNode(int32_t hash)
{
    NodeBlock* block = static_cast<NodeBlock*>(MemAlloc(sizeof(NodeBlock)));
    RValue_SetUndefined(&block->entry.key);
    RValue_SetUndefined(&block->entry.value);
    block->node.hash = hash;
    block->node.entry = &block->entry;
    return &block->node;
}

void FreeNode(DsMapNode* node)
{
    RValue_Free(&node->entry->key);
    RValue_Free(&node->entry->value);
    MemFree(node); // the node is the start of its block
}

bool KeysEqual(const RValue* stored, const RValue* key)
{
    return DS_CompareValues(stored, key, g_CompareEpsilon) == 0;
}

// Flags never take part when keys are compared.
RValue Unflagged(const RValue* v)
{
    RValue plain = *v;
    plain.kind &= KIND_MASK;
    return plain;
}

} // namespace

int32_t DsMap_Hash(const RValue* key)
{
    const uint32_t k = key->kind & KIND_MASK;
    if (k == KIND_REAL)
        return int32_t(CRC32_Buffer(reinterpret_cast<const uint8_t*>(&key->real), 8));
    if (k == KIND_STRING)
        return int32_t(CRC32_String(DS_TextOf(key)));
    if (IsRefForHash(k))
        return int32_t(CRC32_Buffer(reinterpret_cast<const uint8_t*>(&key->ptr), 8));
    if (k == KIND_UNDEFINED || k == KIND_UNSET)
        return 0;
    const RValue plain = Unflagged(key);
    const double d = ValueToReal(&plain);
    return int32_t(CRC32_Buffer(reinterpret_cast<const uint8_t*>(&d), 8));
}

// --- CDS_Map ---

CDS_Map::CDS_Map() : CDS_Map(kDefaultBuckets) {}

CDS_Map::CDS_Map(int32_t buckets)
    : CDS_Base(DS_KIND_MAP), m_table(nullptr), m_clearing(false), m_index(nullptr)
{
    CRC32_InitTable();
    // At least one bucket; at most 2^20, so that a script cannot ask for
    // gigabytes of empty buckets.
    if (buckets < 1)
        buckets = 1;
    if (buckets > (1 << 20))
        buckets = 1 << 20;
    // The record, its bits and its chunk pointers in one cleared block; the
    // chunks come as they are used.
    const size_t words = (size_t(buckets) + 63) / 64;
    const size_t chunks = (size_t(buckets) + kDsMapChunk - 1) / kDsMapChunk;
    m_table = static_cast<DsMapBuckets*>(
        MemAlloc(sizeof(DsMapBuckets) + words * sizeof(uint64_t) + chunks * sizeof(DsMapBucket*)));
    m_table->used = reinterpret_cast<uint64_t*>(m_table + 1);
    m_table->chunks = reinterpret_cast<DsMapBucket**>(m_table->used + words);
    m_table->mask = buckets - 1;
    m_table->count = 0;
}

DsMapNode* CDS_Map::FirstIn(int32_t b) const
{
    return (m_table->used[b >> 6] >> (b & 63) & 1) != 0 ? Bucket(b).first : nullptr;
}

DsMapNode* CDS_Map::LastIn(int32_t b) const
{
    return (m_table->used[b >> 6] >> (b & 63) & 1) != 0 ? Bucket(b).last : nullptr;
}

DsMapBucket& CDS_Map::Touch(int32_t b)
{
    uint64_t& word = m_table->used[b >> 6];
    const uint64_t bit = uint64_t(1) << (b & 63);
    if ((word & bit) == 0)
    {
        DsMapBucket*& chunk = m_table->chunks[b >> kDsMapChunkShift];
        if (chunk == nullptr)
            chunk = static_cast<DsMapBucket*>(MemAllocNoClear(sizeof(DsMapBucket) * kDsMapChunk));
        word |= bit;
        Bucket(b).first = Bucket(b).last = nullptr;
    }
    return Bucket(b);
}

CDS_Map::~CDS_Map()
{
    Clear();
    for (int32_t c = 0; c <= m_table->mask >> kDsMapChunkShift; ++c)
        MemFree(m_table->chunks[c]);
    MemFree(m_table);
}

void CDS_Map::AppendNode(DsMapNode* node)
{
    DsMapBucket& bucket = Touch(node->hash & m_table->mask);
    node->previous = bucket.last;
    node->next = nullptr;
    node->sameHashNext = nullptr;
    if (bucket.last != nullptr)
        bucket.last->next = node;
    else
        bucket.first = node;
    bucket.last = node;
    ++m_table->count;
    if (m_index != nullptr)
    {
        if (DsMapIndex::Entry* e = m_index->Find(node->hash))
        {
            DsMapNode* tail = e->value;
            while (tail->sameHashNext != nullptr)
                tail = tail->sameHashNext;
            tail->sameHashNext = node;
        }
        else
        {
            m_index->Insert(node->hash, node);
        }
    }
    else if (m_table->count > kIndexMinimum && m_table->count > kIndexLoad * (m_table->mask + 1))
    {
        BuildIndex();
    }
}

void CDS_Map::UnlinkNode(DsMapNode* node)
{
    DsMapBucket& bucket = Bucket(node->hash & m_table->mask);
    if (node->previous != nullptr)
        node->previous->next = node->next;
    else
        bucket.first = node->next;
    if (node->next != nullptr)
        node->next->previous = node->previous;
    else
        bucket.last = node->previous;
    --m_table->count;
    if (m_index == nullptr)
        return;
    DsMapIndex::Entry* e = m_index->Find(node->hash);
    if (e == nullptr)
        return;
    if (e->value == node)
    {
        if (node->sameHashNext != nullptr)
            e->value = node->sameHashNext;
        else
            m_index->Remove(node->hash);
        return;
    }
    for (DsMapNode* n = e->value; n->sameHashNext != nullptr; n = n->sameHashNext)
    {
        if (n->sameHashNext == node)
        {
            n->sameHashNext = node->sameHashNext;
            return;
        }
    }
}

void CDS_Map::BuildIndex()
{
    m_index = new DsMapIndex(m_table->count * 2);
    // Nodes of one hash share a bucket, so walking the chains in order keeps
    // each group in chain order.
    for (int32_t b = NextUsed(0); b <= m_table->mask; b = NextUsed(b + 1))
    {
        for (DsMapNode* node = Bucket(b).first; node != nullptr; node = node->next)
        {
            node->sameHashNext = nullptr;
            if (DsMapIndex::Entry* e = m_index->Find(node->hash))
            {
                DsMapNode* tail = e->value;
                while (tail->sameHashNext != nullptr)
                    tail = tail->sameHashNext;
                tail->sameHashNext = node;
            }
            else
            {
                m_index->Insert(node->hash, node);
            }
        }
    }
}

DsMapNode* CDS_Map::FindNode(const RValue* key) const
{
    const int32_t hash = DsMap_Hash(key);
    if (m_index != nullptr)
    {
        const DsMapIndex::Entry* e = m_index->Find(hash);
        for (DsMapNode* node = e != nullptr ? e->value : nullptr; node != nullptr; node = node->sameHashNext)
        {
            if (KeysEqual(&node->entry->key, key))
                return node;
        }
        return nullptr;
    }
    for (DsMapNode* node = FirstIn(hash & m_table->mask); node != nullptr; node = node->next)
    {
        if (node->hash == hash && KeysEqual(&node->entry->key, key))
            return node;
    }
    return nullptr;
}

DsMapEntry* CDS_Map::Find(const RValue* key) const
{
    DsMapNode* node = FindNode(key);
    return node != nullptr ? node->entry : nullptr;
}

bool CDS_Map::Add(const RValue* key, const RValue* value)
{
    if (Find(key) != nullptr)
        return false;
    DsMapNode* node = NewNode(DsMap_Hash(key));
    StoreValue(&node->entry->key, key);
    StoreValue(&node->entry->value, value);
    AppendNode(node);
    return true;
}

void CDS_Map::Set(const RValue* key, const RValue* value, RValue* old)
{
    if (!IsLegalSetKey(key->kind & KIND_MASK))
    {
        RuntimeErrorText("Illegal key type for ds_map");
        return;
    }
    if (DsMapEntry* entry = Find(key))
    {
        if (old != nullptr)
            RValue_Copy(old, &entry->value);
        StoreValue(&entry->key, key);
        StoreValue(&entry->value, value);
        return;
    }
    if (old != nullptr)
        RValue_Copy(old, value);
    DsMapNode* node = NewNode(DsMap_Hash(key));
    StoreValue(&node->entry->key, key);
    StoreValue(&node->entry->value, value);
    AppendNode(node);
}

bool CDS_Map::Replace(const RValue* key, const RValue* value)
{
    if (DsMapEntry* entry = Find(key))
        StoreValue(&entry->value, value);
    else
        Add(key, value);
    return true;
}

void CDS_Map::Delete(const RValue* key)
{
    DsMapNode* node = FindNode(key);
    if (node == nullptr)
        return;
    UnlinkNode(node);
    FreeNode(node);
}

bool CDS_Map::AddKeyValue(const char* key, const char* valueText, double number)
{
    ScopedRValue v;
    if (valueText != nullptr)
        MakeStringValue(&v.v, valueText);
    else
        RValue_SetReal(&v.v, number);
    return AddKey(key, &v.v);
}

bool CDS_Map::AddKey(const char* key, const RValue* value)
{
    ScopedRValue k;
    MakeStringValue(&k.v, key);
    return Add(&k.v, value);
}

void CDS_Map::FreeEntries(bool destroyNested)
{
    for (int32_t b = NextUsed(0); b <= m_table->mask; b = NextUsed(b + 1))
    {
        DsMapNode* node = Bucket(b).first;
        while (node != nullptr)
        {
            DsMapNode* next = node->next;
            if (destroyNested)
                DS_DestroyNested(&node->entry->value);
            FreeNode(node);
            node = next;
        }
    }
    // Every bucket is empty again: its bit says so.
    memset(m_table->used, 0, (size_t(m_table->mask) + 64) / 64 * sizeof(uint64_t));
    m_table->count = 0;
    delete m_index;
    m_index = nullptr;
}

void CDS_Map::Clear()
{
    DsMutexScope lock;
    m_clearing = true;
    FreeEntries(true);
    m_clearing = false;
    DetachProxy();
}

void CDS_Map::Assign(const CDS_Map* source)
{
    if (source == this)
        return;
    FreeEntries(false);
    EnsureProxyLike(source);
    source->ForEach(
        [this](const DsMapEntry* e)
        {
            DsMapNode* node = NewNode(DsMap_Hash(&e->key));
            StoreValue(&node->entry->key, &e->key);
            StoreValue(&node->entry->value, &e->value);
            AppendNode(node);
        });
}

DsMapEntry* CDS_Map::FindFirst() const
{
    for (int32_t b = NextUsed(0); b <= m_table->mask; b = NextUsed(b + 1))
    {
        if (Bucket(b).first != nullptr)
            return Bucket(b).first->entry;
    }
    return nullptr;
}

DsMapEntry* CDS_Map::FindLast() const
{
    for (int32_t b = m_table->mask; b >= 0; --b)
    {
        if (DsMapNode* last = LastIn(b))
            return last->entry;
    }
    return nullptr;
}

DsMapEntry* CDS_Map::FindNext(const RValue* key) const
{
    const RValue plain = Unflagged(key);
    bool matched = false;
    for (int32_t b = NextUsed(0); b <= m_table->mask; b = NextUsed(b + 1))
    {
        for (DsMapNode* node = Bucket(b).first; node != nullptr; node = node->next)
        {
            if (matched)
                return node->entry;
            const RValue stored = Unflagged(&node->entry->key);
            matched = KeysEqual(&stored, &plain);
        }
    }
    return nullptr;
}

DsMapEntry* CDS_Map::FindPrevious(const RValue* key) const
{
    const RValue plain = Unflagged(key);
    DsMapEntry* previous = nullptr;
    for (int32_t b = NextUsed(0); b <= m_table->mask; b = NextUsed(b + 1))
    {
        for (DsMapNode* node = Bucket(b).first; node != nullptr; node = node->next)
        {
            const RValue stored = Unflagged(&node->entry->key);
            if (KeysEqual(&stored, &plain))
                return previous;
            previous = node->entry;
        }
    }
    return nullptr;
}

// --- C-level functions ---

int32_t DsMap_NewIndex(CDS_Map* map)
{
    return DS_NewIndex(DS_KIND_MAP, map);
}

CDS_Map* DsMap_Get(int32_t index)
{
    return DsMap_Find(index);
}

int32_t DsMap_Create()
{
    return DsMap_NewIndex(new CDS_Map());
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

namespace
{

// key -> value into the map of the index, the whole add under DsMutex; -1
// when there is no key or no map, else Add's result (0 or 1).
int32_t AddLocked(int32_t index, const char* key, const RValue* value)
{
    if (key == nullptr)
        return -1;
    DsMutexScope lock;
    CDS_Map* map = DsMap_Find(index);
    if (map == nullptr)
        return -1;
    return map->AddKey(key, value) ? 1 : 0;
}

} // namespace

bool DsMap_AddReal(int32_t index, const char* key, double number)
{
    RValue v;
    RValue_SetReal(&v, number);
    return AddLocked(index, key, &v) == 1;
}

bool DsMap_AddInt64(int32_t index, const char* key, int64_t number)
{
    RValue v;
    RValue_SetInt64(&v, number);
    return AddLocked(index, key, &v) == 1;
}

bool DsMap_AddString(int32_t index, const char* key, const char* text)
{
    ScopedRValue v;
    MakeStringValue(&v.v, text != nullptr ? text : "");
    return AddLocked(index, key, &v.v) == 1;
}

int32_t DsMap_AddRealChecked(int32_t index, const char* key, double number)
{
    RValue v;
    RValue_SetReal(&v, number);
    return AddLocked(index, key, &v) >= 0 ? 1 : 0;
}

int32_t DsMap_AddBool(int32_t index, const char* key, bool value)
{
    RValue v;
    RValue_SetBool(&v, value);
    return AddLocked(index, key, &v) >= 0 ? 1 : 0;
}

bool DsMap_AddList(int32_t index, const char* key, int32_t list)
{
    DsMutexScope lock;
    if (DsList_Find(list) == nullptr)
        return false;
    RValue v;
    RValue_SetReal(&v, double(list));
    v.kind |= KIND_FLAG_LIST;
    return AddLocked(index, key, &v) == 1;
}

void DsMap_Clear(int32_t index)
{
    DsMutexScope lock;
    if (CDS_Map* map = DsMap_Find(index))
        map->Clear();
}

void DsMap_Destroy(int32_t index)
{
    DS_Destroy(DS_KIND_MAP, index);
}

namespace
{

// ds_map_add's path for the runner's own callers: a bad index raises.
bool AddRaising(int32_t index, const char* key, const RValue* value)
{
    DsMutexScope lock;
    CDS_Map* map = DsMap_Find(index);
    if (map == nullptr)
    {
        DS_RaiseNoIndex();
        return false;
    }
    return map->AddKey(key != nullptr ? key : "", value);
}

} // namespace

bool DsMap_AddIntValue(int32_t index, const char* key, int32_t value)
{
    RValue v;
    RValue_SetReal(&v, double(value));
    return AddRaising(index, key, &v);
}

bool DsMap_AddRealValue(int32_t index, const char* key, double value)
{
    RValue v;
    RValue_SetReal(&v, value);
    return AddRaising(index, key, &v);
}

bool DsMap_AddInt64Value(int32_t index, const char* key, int64_t value)
{
    RValue v;
    RValue_SetInt64(&v, value);
    return AddRaising(index, key, &v);
}

bool DsMap_AddStringValue(int32_t index, const char* key, const char* text)
{
    ScopedRValue v;
    MakeStringValue(&v.v, text != nullptr ? text : "");
    return AddRaising(index, key, &v.v);
}
