// ds_list: the ordered container behind the ds_list builtins, JSON arrays
// and the instance lists that collision queries fill, and the C-level list
// functions for the rest of the runner and for native extensions.
#pragma once

#include "Files/Code/Code_RValue.h"
#include "Files/Support/Support_DsCommon.h"

#include <cstdint>

class CDS_List : public CDS_Base
{
public:
    CDS_List();
    // Clear (nested containers included), then the slots are freed.
    virtual ~CDS_List();

    int32_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    int32_t Capacity() const { return m_values.Count(); }

    // Appends a copy. The slots grow by 16 up to a capacity of 127 and by an
    // eighth above. False (after a runtime error) when the list cannot grow.
    bool Add(const RValue* value) { return AddAll(value, 1); }
    // Appends a copy of each of values[0 .. n-1], all of them or (when the
    // list cannot grow that far) none; the slots grow as n adds grow them.
    bool AddAll(const RValue* values, int32_t n);
    // Only for 0 <= index <= count: later values move up by one.
    void Insert(int32_t index, const RValue* value);
    // index < 0 raises "DS_LIST index is negative (%d)\n". Beyond the end
    // the list grows to index + 1 (the slots between keep what they hold).
    // old, when given, receives the slot's value first.
    void Set(int32_t index, const RValue* value, RValue* old);
    // Only for 0 <= index < count.
    void Replace(int32_t index, const RValue* value);
    void Delete(int32_t index);
    // The first index whose value compares equal, else -1.
    int32_t FindIndex(const RValue* value) const;
    // The value (flags included) or null when index is outside 0 .. count-1.
    RValue* GetValue(int32_t index) const;
    // Adds flag (KIND_FLAG_MAP or KIND_FLAG_LIST) to the value's kind word;
    // the value, or null when index is outside the list.
    RValue* Mark(int32_t index, uint32_t flag);
    // Orders the values by DS_CompareValues (descending when not ascending).
    // Equal values keep their order; when a comparison raises, the list is
    // left as it was.
    void Sort(bool ascending);
    // count x 8 swaps of two slots drawn from the game's random generator.
    void Shuffle();
    // Under DsMutex: destroys what flagged values own, releases the values
    // (their slots read as undefined), lets the proxy go; the slots stay.
    void Clear();
    // An equal copy of source (null: Clear): count, capacity and every slot,
    // flags included; containers the old values owned stay.
    void Assign(const CDS_List* source);

    // The serialised text (a new block, free with MemFree) and its reader:
    // true when the text was accepted and replaced the values; otherwise
    // the list is unchanged.
    char* WriteToString() const;
    bool ReadFromString(const char* text, bool legacy);

    int32_t m_count;
    TArray<RValue> m_values; // Count() is the capacity; every slot holds a value
    bool m_clearing;         // a Clear is under way: nested destroys skip this list

private:
    bool GrowTo(int64_t capacity);
};

// Stores the list under a new index and returns it. Takes DsMutex (JSON
// decoding calls it holding the lock already).
int32_t DsList_NewIndex(CDS_List* list);
// The list of an index; raises "Data structure with index does not exist."
// and returns null when it names none.
CDS_List* DsList_Get(int32_t index);

// For any thread (native extensions): each takes DsMutex and checks the
// index; false (nothing done) when an index names nothing.
int32_t DsList_Create();
// Appends the map's index as a real and marks it as a map: the list owns it.
bool DsList_AddMap(int32_t list, int32_t map);
bool DsList_AddInt64(int32_t list, int64_t value);
void DsList_Clear(int32_t list);
void DsList_Destroy(int32_t list);
