/*
 * Keeps the values in slots 0 to m_count - 1 of a single array, the top being the last of them.
 * Pushing and popping only touch that end, so no value is ever shifted.
 */
#include "Files/Support/Support_DsStack.h"

CDS_Stack::CDS_Stack() : CDS_Base(DS_KIND_STACK), m_count(0) {}

CDS_Stack::~CDS_Stack()
{
    Clear();
}

bool CDS_Stack::PushAll(const RValue* values, int32_t n)
{
    // Room and proxy first, as for a list's adds: a call that finds no
    // memory pushes nothing.
    const int64_t capacity = DS_GrownCapacity(m_count, Capacity(), n);
    if (capacity > Capacity() && !DS_ResizeSlots(m_values, capacity))
        return false;
    if (DS_AnyCollected(values, n))
        EnsureProxy();
    for (int32_t i = 0; i < n; ++i)
        StoreValue(&m_values[m_count++], &values[i]);
    return true;
}

bool CDS_Stack::Pop(RValue* out)
{
    if (m_count == 0)
        return false;
    // Lowered first so that m_count names the top slot: with 3 values it becomes 2, and slot 2 is
    // emptied.
    --m_count;
    RValue_Free(out);
    *out = m_values[m_count]; // the reference moves to out
    RValue_SetReal(&m_values[m_count], 0.0);
    return true;
}

void CDS_Stack::Clear()
{
    DS_ReleaseSlots(m_values.Data(), Capacity());
    m_values = TArray<RValue>();
    m_count = 0;
    DetachProxy();
}

void CDS_Stack::Assign(const CDS_Stack* source)
{
    if (source == this)
        return;
    if (source == nullptr)
    {
        Clear();
        return;
    }
    EnsureProxyLike(source);
    DsNewSlots copy(this, m_values);
    // Copies the spare slots too, so the capacity matches the source. On failure m_count stays
    // unchanged.
    if (!copy.Prepare(source->m_values.Data(), source->Capacity()))
        return;
    copy.Commit();
    m_count = source->m_count;
}
