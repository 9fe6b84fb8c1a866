// ds_stack: the last-in first-out container behind the ds_stack builtins.
#pragma once

#include "Files/Code/Code_RValue.h"
#include "Files/Support/Support_DsCommon.h"

#include <cstdint>

class CDS_Stack : public CDS_Base
{
public:
    CDS_Stack();
    virtual ~CDS_Stack();

    int32_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    int32_t Capacity() const { return m_values.Count(); }

    // Grows the slots to count + 16 when full. False (after a runtime error)
    // when the stack cannot grow.
    bool Push(const RValue* value) { return PushAll(value, 1); }
    // Pushes a copy of each of values[0 .. n-1] in turn, all of them or (when
    // the stack cannot grow that far) none.
    bool PushAll(const RValue* values, int32_t n);
    // Moves the top value into out (whose old value is released); false
    // when empty. The vacated slot holds no reference.
    bool Pop(RValue* out);
    // The top value or null.
    RValue* Top() const { return m_count > 0 ? &m_values[m_count - 1] : nullptr; }
    // Releases the values, frees the slots, lets the proxy go.
    void Clear();
    // An equal copy of source (null: Clear).
    void Assign(const CDS_Stack* source);

    char* WriteToString() const;
    bool ReadFromString(const char* text, bool legacy);

    int32_t m_count;
    mutable TArray<RValue> m_values; // Count() is the capacity
};
