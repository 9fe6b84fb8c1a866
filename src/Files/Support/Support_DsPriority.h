// ds_priority: the priority queue behind the ds_priority builtins. Entries
// (value, priority) lie unordered in two parallel slot arrays; the minimum
// and maximum are found by a scan in which the lower position wins ties,
// and a removal moves the last entry into the freed position.
#pragma once

#include "Files/Code/Code_RValue.h"
#include "Files/Support/Support_DsCommon.h"

#include <cstdint>

class CDS_Priority : public CDS_Base
{
public:
    CDS_Priority();
    virtual ~CDS_Priority();

    int32_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    // Slots that both arrays hold.
    int32_t Capacity() const
    {
        return m_values.Count() < m_priorities.Count() ? m_values.Count() : m_priorities.Count();
    }

    // Both arrays grow to count + 16 when full. False (after a runtime
    // error) when they cannot grow.
    bool Add(const RValue* value, const RValue* priority);
    // For the first entry whose value compares equal.
    void ChangePriority(const RValue* value, const RValue* priority);
    RValue* FindPriority(const RValue* value) const;
    void DeleteValue(const RValue* value);
    // The value of the entry of lowest (highest) priority, or null.
    RValue* FindMin() const;
    RValue* FindMax() const;
    // out becomes the real 0, then, unless empty, a copy of the value of the
    // entry of lowest (highest) priority, which is removed.
    void DeleteMin(RValue* out);
    void DeleteMax(RValue* out);
    // count 0, every slot released, both arrays freed, the proxy let go.
    void Clear();
    // An equal copy of source (null: Clear).
    void Assign(const CDS_Priority* source);

    char* WriteToString() const;
    bool ReadFromString(const char* text, bool legacy);

    int32_t m_count;
    mutable TArray<RValue> m_values;     // Count() is the value capacity
    mutable TArray<RValue> m_priorities; // Count() is the priority capacity

private:
    int32_t Select(int sign) const; // -1 minimum, +1 maximum; -1 when empty
    int32_t FindEntry(const RValue* value) const;
    void RemoveEntry(int32_t i);
};
