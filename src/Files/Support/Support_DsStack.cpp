#include "Files/Support/Support_DsStack.h"

CDS_Stack::CDS_Stack() : CDS_Base(DS_KIND_STACK), m_count(0) {}

CDS_Stack::~CDS_Stack()
{
    Clear();
}

bool CDS_Stack::Push(const RValue* value)
{
    if (m_count >= Capacity() && !DS_ResizeSlots(m_values, int64_t(m_count) + 16))
        return false;
    StoreValue(&m_values[m_count], value);
    ++m_count;
    return true;
}

bool CDS_Stack::Pop(RValue* out)
{
    if (m_count == 0)
        return false;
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
    DS_ReleaseSlots(m_values.Data(), Capacity());
    if (!DS_ResizeSlots(m_values, source->Capacity()))
        return;
    EnsureProxyLike(source);
    for (int32_t i = 0; i < source->Capacity(); ++i)
        StoreValue(&m_values[i], &source->m_values[i]);
    m_count = source->m_count;
}
