#include "Files/Support/Support_DsQueue.h"

#include <cstring>

CDS_Queue::CDS_Queue() : CDS_Base(DS_KIND_QUEUE), m_tail(0), m_head(0) {}

CDS_Queue::~CDS_Queue()
{
    Clear();
}

bool CDS_Queue::EnqueueAll(const RValue* values, int32_t n)
{
    // Room and proxy first: a call that finds no memory enqueues nothing.
    const int64_t capacity = DS_GrownCapacity(m_tail, Capacity(), n);
    if (capacity > Capacity() && !DS_ResizeSlots(m_values, capacity))
        return false;
    if (DS_AnyCollected(values, n))
        EnsureProxy();
    for (int32_t i = 0; i < n; ++i)
        StoreValue(&m_values[m_tail++], &values[i]);
    return true;
}

bool CDS_Queue::Dequeue(RValue* out)
{
    if (Empty())
        return false;
    const int32_t head = m_head;
    RValue_Free(out);
    *out = m_values[head]; // the reference moves to out
    RValue_SetReal(&m_values[head], 0.0);
    m_head = head + 1;
    // Past the threshold the rest moves to the front; the slots it leaves
    // behind hold no reference.
    if (head >= 16 && head >= m_tail / 2)
    {
        const int32_t remaining = m_tail - m_head;
        RValue* slots = m_values.Data();
        memmove(static_cast<void*>(slots), &slots[m_head], sizeof(RValue) * size_t(remaining));
        for (int32_t i = remaining; i < m_tail; ++i)
            RValue_SetReal(&slots[i], 0.0);
        m_tail = remaining;
        m_head = 0;
    }
    return true;
}

void CDS_Queue::Clear()
{
    m_head = m_tail = 0;
    DS_ReleaseSlots(m_values.Data(), Capacity());
    m_values.Resize(0); // the block stays for reuse
    DetachProxy();
}

void CDS_Queue::Assign(const CDS_Queue* source)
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
    if (!copy.Prepare(source->m_values.Data(), source->Capacity()))
        return;
    copy.Commit();
    m_head = source->m_head;
    m_tail = source->m_tail;
}
