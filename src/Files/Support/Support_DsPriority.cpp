/*
 * Treats m_values[i] and m_priorities[i] as one entry, so every change to a position has to touch
 * both arrays. Add appends at m_count without ordering anything, which leaves the work to two
 * linear scans: FindEntry looks by value, Select by priority. The deleting methods pass the
 * position they find to RemoveEntry. The collector's proxy must stand before an array, struct or
 * other collected value is stored.
 */
#include "Files/Support/Support_DsPriority.h"

#include "Files/Code/Code_JSCompare.h"
#include "Files/Support/Support_DsCompare.h"

CDS_Priority::CDS_Priority() : CDS_Base(DS_KIND_PRIORITY), m_count(0) {}

CDS_Priority::~CDS_Priority()
{
    Clear();
}

bool CDS_Priority::Add(const RValue* value, const RValue* priority)
{
    if (m_count >= Capacity())
    {
        // Widened to 64 bits before the addition, so a huge count cannot wrap. A queue full at 16
        // entries asks for 32 slots.
        const int64_t capacity = int64_t(m_count) + 16;
        const int32_t values = m_values.Count();
        if (!DS_ResizeSlots(m_values, capacity))
            return false;
        if (!DS_ResizeSlots(m_priorities, capacity))
        {
            m_values.Resize(values); // within its block: the queue is as it was
            return false;
        }
    }
    // Storing needs no memory once the proxy stands.
    if (DS_IsCollectedKind(value) || DS_IsCollectedKind(priority))
        EnsureProxy();
    StoreValue(&m_values[m_count], value);
    StoreValue(&m_priorities[m_count], priority);
    ++m_count;
    return true;
}

int32_t CDS_Priority::FindEntry(const RValue* value) const
{
    for (int32_t i = 0; i < m_count; ++i)
    {
        if (DS_CompareValues(&m_values[i], value, g_CompareEpsilon) == 0)
            return i;
    }
    return -1;
}

void CDS_Priority::ChangePriority(const RValue* value, const RValue* priority)
{
    const int32_t i = FindEntry(value);
    if (i >= 0)
        StoreValue(&m_priorities[i], priority);
}

RValue* CDS_Priority::FindPriority(const RValue* value) const
{
    const int32_t i = FindEntry(value);
    return i >= 0 ? &m_priorities[i] : nullptr;
}

void CDS_Priority::RemoveEntry(int32_t i)
{
    RValue_Free(&m_values[i]);
    RValue_Free(&m_priorities[i]);
    const int32_t last = m_count - 1;
    // With 5 entries and i = 1, entry 4 moves to position 1 and the count becomes 4. When i is the
    // last position there is nothing to move.
    if (i != last)
    {
        // The references move; the last slots keep none.
        m_values[i] = m_values[last];
        m_priorities[i] = m_priorities[last];
    }
    // Overwritten, not freed: the reference either moved to position i or was released above, and
    // a second release would be one too many.
    RValue_SetReal(&m_values[last], 0.0);
    RValue_SetReal(&m_priorities[last], 0.0);
    m_count = last;
}

void CDS_Priority::DeleteValue(const RValue* value)
{
    const int32_t i = FindEntry(value);
    if (i >= 0)
        RemoveEntry(i);
}

int32_t CDS_Priority::Select(int sign) const
{
    if (m_count == 0)
        return -1;
    int32_t d = 0;
    for (int32_t i = 1; i < m_count; ++i)
    {
        // The sign turns one test into both searches, and the strict comparison keeps the earlier
        // entry on a tie. For priorities 3, 1, 1 and sign -1, position 1 replaces 0, then position
        // 2 compares equal and is passed over.
        if (DS_CompareValues(&m_priorities[i], &m_priorities[d], g_CompareEpsilon) * sign > 0)
            d = i;
    }
    return d;
}

RValue* CDS_Priority::FindMin() const
{
    const int32_t d = Select(-1);
    return d >= 0 ? &m_values[d] : nullptr;
}

RValue* CDS_Priority::FindMax() const
{
    const int32_t d = Select(1);
    return d >= 0 ? &m_values[d] : nullptr;
}

void CDS_Priority::DeleteMin(RValue* out)
{
    RValue_Free(out);
    RValue_SetReal(out, 0.0);
    const int32_t d = Select(-1);
    if (d < 0)
        return;
    // Copied before the removal, which releases the slot that d names.
    RValue_Copy(out, &m_values[d]);
    RemoveEntry(d);
}

void CDS_Priority::DeleteMax(RValue* out)
{
    RValue_Free(out);
    RValue_SetReal(out, 0.0);
    const int32_t d = Select(1);
    if (d < 0)
        return;
    RValue_Copy(out, &m_values[d]);
    RemoveEntry(d);
}

void CDS_Priority::Clear()
{
    m_count = 0;
    // Runs over Count(), not m_count, which is already 0 here and would not cover the spare slots
    // anyway.
    DS_ReleaseSlots(m_values.Data(), m_values.Count());
    DS_ReleaseSlots(m_priorities.Data(), m_priorities.Count());
    m_values = TArray<RValue>();
    m_priorities = TArray<RValue>();
    DetachProxy();
}

void CDS_Priority::Assign(const CDS_Priority* source)
{
    if (source == this)
        return;
    if (source == nullptr)
    {
        Clear();
        return;
    }
    EnsureProxyLike(source);
    DsNewSlots values(this, m_values);
    DsNewSlots priorities(this, m_priorities);
    // Both copies must be ready before either is committed; otherwise a failure on the second
    // would pair new values with old priorities.
    if (!values.Prepare(source->m_values.Data(), source->m_values.Count()) ||
        !priorities.Prepare(source->m_priorities.Data(), source->m_priorities.Count()))
        return;
    values.Commit();
    priorities.Commit();
    m_count = source->m_count;
}
