// ds_map: the key/value container behind the ds_map builtins and every
// async_load map, its handle table and the lock "DsMutex". Keys hash with
// CRC-32 into a fixed number of buckets (256 by default); each bucket keeps
// its entries in insertion order.
//
// What is here is what the runner's own producers need (asynchronous events
// build their maps with DsMap_CreateWith and free them after the event):
// create, add, find by key, clear and destroy. The rest of the container
// (set, replace, delete, iteration, copies, the text form), the collector
// proxy that keeps array and struct values alive inside a map, the nested
// destroy of flagged maps and lists, the other five kinds and the builtins:
// PENDING(data).
#pragma once

#include "Files/Code/Code_RValue.h"

#include <cstdint>

// Bits above the 24 kind bits: the value owns the ds_map / ds_list whose
// index it holds.
constexpr uint32_t KIND_FLAG_MAP = 0x80000000u;
constexpr uint32_t KIND_FLAG_LIST = 0x40000000u;

// The recursive lock of the ds_map table, made once on first use (also when
// two threads arrive at once). Always taken after "HttpMutex" when both are held.
void DsMutex_Lock();
void DsMutex_Unlock();

class DsMutexScope
{
public:
    DsMutexScope() { DsMutex_Lock(); }
    ~DsMutexScope() { DsMutex_Unlock(); }
    DsMutexScope(const DsMutexScope&) = delete;
    DsMutexScope& operator=(const DsMutexScope&) = delete;
};

// The one comparison of the data structures: 0 when equal (reals within
// epsilon), otherwise the sign orders a before (negative) or after b.
// Comparing unset with a number, array, struct or unset raises "Cannot
// compare unset variables".
int DS_CompareValues(const RValue* a, const RValue* b, double epsilon);
// Searches use the global epsilon g_CompareEpsilon (Code_JSCompare.h).

struct DsMapEntry
{
    RValue key;
    RValue value;
};

struct DsMapNode
{
    DsMapNode* previous;
    DsMapNode* next;
    int32_t hash;
    DsMapEntry* entry;
};

struct DsMapBucket
{
    DsMapNode* first;
    DsMapNode* last;
};

struct DsMapBuckets
{
    DsMapBucket* buckets;
    int32_t mask;  // bucket count - 1
    int32_t count; // entries
};

class CDS_Map
{
public:
    // 256 buckets, or `buckets` (a power of two, at least 1).
    CDS_Map();
    explicit CDS_Map(int32_t buckets);
    ~CDS_Map();
    CDS_Map(const CDS_Map&) = delete;
    CDS_Map& operator=(const CDS_Map&) = delete;

    // The entry whose key compares equal, searched in the key's bucket only.
    DsMapEntry* Find(const RValue* key) const;
    bool Exists(const RValue* key) const { return Find(key) != nullptr; }
    int32_t Size() const { return m_table->count; }
    bool Empty() const { return m_table->count == 0; }
    // Adds copies of key and value unless the key is there already (false).
    bool Add(const RValue* key, const RValue* value);
    // key (a string) -> the value text as a string, or the number when the
    // text is null.
    bool AddKeyValue(const char* key, const char* valueText, double number);
    // Releases every entry (under DsMutex); the buckets stay.
    void Clear();

    DsMapBuckets* m_table;
    uint32_t m_destroyStamp;
    void* m_proxy; // the collector proxy. PENDING(data): none is made yet
};

// The key hash: CRC-32 of a real's 8 bytes or of a string's text, of the
// payload for reference kinds, 0 for undefined and unset; other kinds as
// the real they convert to.
int32_t DsMap_Hash(const RValue* key);

// The map handle table: a script's map index is its slot.
struct DsHandleTable
{
    int32_t capacity;
    void** slots;  // null marks a free index
    int32_t count; // every index ever handed out is below it
};
extern DsHandleTable g_DsMapTable;

// Reserves the first free index (growing the table by 16) and stores the
// map in it, under DsMutex.
int32_t DsMap_NewIndex(CDS_Map* map);
// The map of an index, read under DsMutex; null for an invalid index.
CDS_Map* DsMap_Get(int32_t index);
// A new map of 256 buckets with `count` entries, each given as three
// arguments: key text (const char*), number (double), value text (const
// char*, or null to store the number). A repeated key keeps its first value.
// Built privately, then published under DsMutex; returns its index.
int32_t DsMap_CreateWith(int count, ...);
// key (a string) -> number or text into the map of the index, under
// DsMutex; false when the key was there or the index names no map.
bool DsMap_AddReal(int32_t index, const char* key, double number);
bool DsMap_AddString(int32_t index, const char* key, const char* text);
// Destroys the map of the index and frees its slot (nothing for an invalid
// index).
void DsMap_Destroy(int32_t index);
// Destroys every map (shutdown); the table's count stays.
void DS_FreeAll();
