/*
 * Keeps an ordered, growable list of script values and the index-based functions that the rest of
 * the runner uses to reach it. Values live in the slots of m_values, of which the first m_count
 * are in use; adding, inserting and setting grow the slots before anything is stored. Shifts and
 * sorting move values as raw bits, so each reference must end up in exactly one slot. The index
 * functions that add or clear hold the ds mutex from looking up the list until the change is done.
 */
#include "Files/Support/Support_DsList.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_JSCompare.h"
#include "Files/Support/Support_DsCompare.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_Random.h"

#include <algorithm>
#include <cstring>

CDS_List::CDS_List() : CDS_Base(DS_KIND_LIST), m_count(0), m_clearing(false) {}

// Destroying a list also destroys the containers marked as nested in its values, through Clear.
CDS_List::~CDS_List()
{
    Clear();
}

bool CDS_List::GrowTo(int64_t capacity)
{
    return DS_ResizeSlots(m_values, capacity);
}

bool CDS_List::AddAll(const RValue* values, int32_t n)
{
    // The room every value takes is had first, as one add after another
    // would grow the slots, and the proxy: storing then cannot fail, so a
    // call that finds no memory adds nothing.
    int64_t capacity = Capacity();
    // Capacity grows by 16 up to 127 and by an eighth above that. An empty list without slots that
    // takes 20 values goes 0, 16, 32 and allocates once, for 32.
    for (int64_t at = std::max<int64_t>(m_count, capacity); at < int64_t(m_count) + n; at = capacity)
        capacity = capacity <= 127 ? capacity + 16 : capacity + capacity / 8;
    if (capacity > Capacity() && !GrowTo(capacity))
        return false;
    if (DS_AnyCollected(values, n))
        EnsureProxy();
    for (int32_t i = 0; i < n; ++i)
        StoreValue(&m_values[m_count++], &values[i]);
    return true;
}

void CDS_List::Insert(int32_t index, const RValue* value)
{
    // An index equal to the count is allowed and appends.
    if (index < 0 || index > m_count)
        return;
    if (m_count >= Capacity() && !GrowTo(int64_t(m_count) + 16))
        return;
    // The last slot (beyond count) holds no reference: it is overwritten.
    RValue* slots = m_values.Data();
    memmove(static_cast<void*>(&slots[index + 1]), &slots[index], sizeof(RValue) * size_t(m_count - index));
    // After the shift this slot still has the bits that now belong to index + 1. Overwriting them
    // with a plain real, without freeing, keeps StoreValue from treating that reference as its own
    // old value.
    RValue_SetReal(&slots[index], 0.0);
    StoreValue(&slots[index], value);
    ++m_count;
}

void CDS_List::Set(int32_t index, const RValue* value, RValue* old)
{
    if (index < 0)
    {
        RuntimeError("DS_LIST index is negative (%d)\n", index);
        return;
    }
    // Setting past the end lengthens the list: index 20 in an empty list without slots makes the
    // count 21 and asks for 37 slots.
    if (index >= m_count)
    {
        const int64_t count = int64_t(index) + 1;
        if (count >= Capacity() && !GrowTo(count + 16))
            return;
        m_count = int32_t(count);
    }
    // The previous value must be copied out before StoreValue replaces it.
    if (old != nullptr)
        RValue_Copy(old, &m_values[index]);
    StoreValue(&m_values[index], value);
}

void CDS_List::Replace(int32_t index, const RValue* value)
{
    if (index >= 0 && index < m_count)
        StoreValue(&m_values[index], value);
}

void CDS_List::Delete(int32_t index)
{
    if (index < 0 || index >= m_count)
        return;
    RValue* slots = m_values.Data();
    RValue_Free(&slots[index]);
    memmove(static_cast<void*>(&slots[index]), &slots[index + 1],
            sizeof(RValue) * size_t(m_count - index - 1));
    // The shift leaves the last value's bits in two slots; the spare copy is reset without
    // freeing, since the reference now belongs to the slot before.
    RValue_SetReal(&slots[m_count - 1], 0.0);
    --m_count;
}

// Linear search for the first value equal within g_CompareEpsilon; -1 when there is none.
int32_t CDS_List::FindIndex(const RValue* value) const
{
    for (int32_t i = 0; i < m_count; ++i)
    {
        if (DS_CompareValues(&m_values[i], value, g_CompareEpsilon) == 0)
            return i;
    }
    return -1;
}

// The pointer leads into the list's own slots, so don't keep it across a call that may grow them.
RValue* CDS_List::GetValue(int32_t index) const
{
    if (index < 0 || index >= m_count)
        return nullptr;
    return const_cast<RValue*>(&m_values[index]);
}

RValue* CDS_List::Mark(int32_t index, uint32_t flag)
{
    RValue* v = GetValue(index);
    if (v != nullptr)
        v->kind |= flag;
    return v;
}

void CDS_List::Sort(bool ascending)
{
    if (m_count < 2)
        return;
    // The values are sorted as plain bits in a copy and written back only
    // when every comparison went through, so an error raised by a comparison
    // leaves each value in the list exactly once. The merge sort stays inside
    // its range even though comparisons within the tolerance are not
    // transitive.
    TArray<RValue> sorted;
    if (!sorted.Resize(m_count))
    {
        RuntimeError("ds_list_sort: out of memory");
        return;
    }
    memcpy(static_cast<void*>(sorted.Data()), m_values.Data(), sizeof(RValue) * size_t(m_count));
    const double epsilon = g_CompareEpsilon;
    // Descending order flips the comparison's sign rather than reversing the result, so equal
    // values keep their order in both directions.
    const int sign = ascending ? 1 : -1;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [epsilon, sign](const RValue& a, const RValue& b)
                     { return DS_CompareValues(&a, &b, epsilon) * sign < 0; });
    memcpy(static_cast<void*>(m_values.Data()), sorted.Data(), sizeof(RValue) * size_t(m_count));
}

void CDS_List::Shuffle()
{
    if (m_count < 1)
        return;
    RValue* slots = m_values.Data();
    // Eight random swaps per value, so 10 values take 80 swaps and 160 draws. The product is
    // 64-bit because eight times a large count would overflow an int32_t.
    for (int64_t n = int64_t(m_count) * 8; n > 0; --n)
    {
        const uint32_t i = Random_Int(m_count);
        const uint32_t j = Random_Int(m_count);
        std::swap(slots[i], slots[j]);
    }
}

void CDS_List::Clear()
{
    DsMutexScope lock;
    m_clearing = true;
    for (int32_t i = 0; i < m_count; ++i)
    {
        // The nested container goes first, while the value that names it is still intact.
        DS_DestroyNested(&m_values[i]);
        RValue_Free(&m_values[i]);
    }
    // Only the count drops; the slots stay allocated for reuse.
    m_count = 0;
    m_clearing = false;
    DetachProxy();
}

void CDS_List::Assign(const CDS_List* source)
{
    if (source == nullptr)
    {
        Clear();
        return;
    }
    if (source == this)
        return;
    EnsureProxyLike(source);
    DsNewSlots copy(this, m_values);
    // The copy is prepared in full before Commit, so a failure here returns with the count
    // unchanged. It spans the source's whole capacity, not just its count.
    if (!copy.Prepare(source->m_values.Data(), source->Capacity()))
        return;
    copy.Commit();
    m_count = source->m_count;
}

// --- C-level functions ---

int32_t DsList_NewIndex(CDS_List* list)
{
    return DS_NewIndex(DS_KIND_LIST, list);
}

// Unlike DsList_Find alone, this raises an error when the index names no list.
CDS_List* DsList_Get(int32_t index)
{
    CDS_List* list = DsList_Find(index);
    if (list == nullptr)
        DS_RaiseNoIndex();
    return list;
}

int32_t DsList_Create()
{
    return DsList_NewIndex(new CDS_List());
}

bool DsList_AddMap(int32_t list, int32_t map)
{
    DsMutexScope lock;
    CDS_List* l = DsList_Find(list);
    if (l == nullptr || DsMap_Find(map) == nullptr)
        return false;
    RValue v;
    RValue_SetReal(&v, double(map));
    if (!l->Add(&v))
        return false;
    // The map is stored as a plain real index, and only this flag marks it as nested. The lock
    // taken above keeps the last slot the one just added.
    l->Mark(l->Size() - 1, KIND_FLAG_MAP);
    return true;
}

bool DsList_AddInt64(int32_t list, int64_t value)
{
    DsMutexScope lock;
    CDS_List* l = DsList_Find(list);
    if (l == nullptr)
        return false;
    RValue v;
    RValue_SetInt64(&v, value);
    return l->Add(&v);
}

void DsList_Clear(int32_t list)
{
    DsMutexScope lock;
    if (CDS_List* l = DsList_Find(list))
        l->Clear();
}

void DsList_Destroy(int32_t list)
{
    DS_Destroy(DS_KIND_LIST, list);
}
