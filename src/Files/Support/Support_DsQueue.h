// ds_queue: the first-in first-out container behind the ds_queue builtins.
// Values live in slots [head, tail); the slots before head are reused only
// when a dequeue finds head at least 16 and at least half of tail, which
// moves the rest to the front.
#pragma once

#include "Files/Code/Code_RValue.h"
#include "Files/Support/Support_DsCommon.h"

#include <cstdint>

class CDS_Queue : public CDS_Base
{
public:
    CDS_Queue();
    virtual ~CDS_Queue();

    int32_t Size() const { return m_tail - m_head; }
    bool Empty() const { return m_head == m_tail; }
    int32_t Capacity() const { return m_values.Count(); }

    // Grows the slots to tail + 16 when tail reaches the capacity. False
    // (after a runtime error) when the queue cannot grow.
    bool Enqueue(const RValue* value) { return EnqueueAll(value, 1); }
    // Enqueues a copy of each of values[0 .. n-1] in turn, all of them or
    // (when the queue cannot grow that far) none.
    bool EnqueueAll(const RValue* values, int32_t n);
    // Moves the head value into out (whose old value is released), then
    // compacts past the threshold; false when empty.
    bool Dequeue(RValue* out);
    RValue* Head() const { return Empty() ? nullptr : &m_values[m_head]; }
    RValue* Tail() const { return Empty() ? nullptr : &m_values[m_tail - 1]; }
    // head and tail 0, every slot released, capacity 0 (the block stays),
    // the proxy let go.
    void Clear();
    // An equal copy of source (null: Clear): head, tail and every slot.
    void Assign(const CDS_Queue* source);

    char* WriteToString() const;
    bool ReadFromString(const char* text, bool legacy);

    int32_t m_tail;
    int32_t m_head;
    mutable TArray<RValue> m_values; // Count() is the capacity
};
