// Copies of values that native code holds while game code, or a
// collection, may run: each holds its own references, is a root of the
// collector from the moment it is held (nothing to forget) and is released
// when the holder ends (also when an error unwinds it). The one way native
// frames keep values across game code: a builtin's argument copies, a
// method call's, the entries a walk converts one by one (a map written as
// JSON or as request headers, a grid's cells), an exception set aside.
#pragma once

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_RValue.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <climits>
#include <cstdint>
#include <cstring>

// Up to Inline values live in the holder itself; more take a block of the
// memory manager. The holder is neither copied nor moved (the root list
// points into it).
template <int32_t Inline = 4> class GCHeldValues
{
    static_assert(Inline > 0, "room for one value at least");

public:
    GCHeldValues() : m_root(GCRootScope::Unlinked{}) {}
    // A copy of value.
    explicit GCHeldValues(const RValue& value) : GCHeldValues() { Add(value); }
    // Copies of count values (none when there is no room for all of them).
    GCHeldValues(const RValue* values, int32_t count) : GCHeldValues() { AddCopies(values, count); }
    ~GCHeldValues()
    {
        Clear();
        if (m_values != m_inline)
            MemoryManager::Free(m_values);
    }
    GCHeldValues(const GCHeldValues&) = delete;
    GCHeldValues& operator=(const GCHeldValues&) = delete;

    int32_t Count() const { return m_count; }
    RValue* Data() { return m_values; }
    const RValue* Data() const { return m_values; }
    RValue& operator[](int32_t i) { return m_values[i]; }
    const RValue& operator[](int32_t i) const { return m_values[i]; }
    RValue* At(int32_t i) { return &m_values[i]; }

    // Room for n more values; false (and nothing changed) when memory ran
    // out or n is out of range.
    bool Reserve(int64_t n)
    {
        if (n < 0 || n > int64_t(INT32_MAX) - m_count)
            return false;
        const int64_t wanted = int64_t(m_count) + n;
        if (wanted <= m_capacity)
            return true;
        int64_t capacity = int64_t(m_capacity) * 2;
        if (capacity < wanted)
            capacity = wanted;
        if (capacity > INT32_MAX)
            capacity = INT32_MAX;
        auto* values = static_cast<RValue*>(
            MemoryManager::Alloc(size_t(capacity) * sizeof(RValue), __FILE__, __LINE__, false));
        if (values == nullptr)
            return false;
        if (m_count > 0)
            memcpy(static_cast<void*>(values), m_values, size_t(m_count) * sizeof(RValue));
        // The root follows the values before the old block goes.
        RValue* old = m_values;
        m_values = values;
        m_capacity = int32_t(capacity);
        Track();
        if (old != m_inline)
            MemoryManager::Free(old);
        return true;
    }
    // A new held value, undefined; null when there is no room.
    RValue* Add()
    {
        if (m_count == m_capacity && !Reserve(1))
            return nullptr;
        RValue* v = &m_values[m_count];
        RValue_SetUndefined(v);
        ++m_count;
        Track();
        return v;
    }
    // A held copy of value; null when there is no room.
    RValue* Add(const RValue& value)
    {
        RValue* v = Add();
        if (v != nullptr)
            RValue_Copy(v, &value);
        return v;
    }
    // Copies of count values, all or (when there is no room) none.
    bool AddCopies(const RValue* values, int32_t count)
    {
        if (count <= 0)
            return true;
        if (!Reserve(count))
            return false;
        for (int32_t i = 0; i < count; ++i)
            Add(values[i]);
        return true;
    }
    // Releases every value; the holder stays usable.
    void Clear()
    {
        for (int32_t i = 0; i < m_count; ++i)
            RValue_Free(&m_values[i]);
        m_count = 0;
        Track();
    }

private:
    void Track()
    {
        m_root.Hold(m_values, m_count);
        if (m_count > 0 && !m_onOtherThread)
        {
            if (!m_root.Linked() && !MemoryManager::OnMainThread())
                m_onOtherThread = true;
            else
                m_root.LinkOnce();
        }
    }

    RValue* m_values = m_inline;
    int32_t m_count = 0;
    int32_t m_capacity = Inline;
    // Held on another thread than the main one: no roots, since no
    // collection meets them there and the root list is the main thread's.
    bool m_onOtherThread = false;
    RValue m_inline[Inline];
    GCRootScope m_root;
};

// One value held so (an exception's value, an element while its toString runs).
using GCHeldValue = GCHeldValues<1>;

// Objects kept from the collector in a list that grows and shrinks as a walk
// goes deeper and comes back (what each level holds across the game code it
// runs, what waits to be dispatched): the root follows the list's block
// whenever it moves, before anything can collect. Only the main thread
// holds such a list. A growth that finds no memory leaves the list as it
// was.
class GCHeldObjects
{
public:
    GCHeldObjects() : m_root(GCRootScope::Unlinked{}) {}
    GCHeldObjects(const GCHeldObjects&) = delete;
    GCHeldObjects& operator=(const GCHeldObjects&) = delete;

    int32_t Count() const { return m_objects.Count(); }

    // Appends count objects, all or none: false when there is no room.
    bool Append(ZrObjectBase* const* objects, int32_t count)
    {
        const bool appended = m_objects.Append(objects, count) != nullptr;
        Follow();
        return appended;
    }
    // Appends count places that fill writes (fill(places)), all or none.
    template <typename Fill> bool AppendFilled(int32_t count, Fill&& fill)
    {
        const int32_t base = m_objects.Count();
        if (count < 0 || count > INT32_MAX - base || !m_objects.Resize(base + count))
            return false;
        fill(m_objects.Data() + base);
        Follow();
        return true;
    }
    // Lets go of every object past the first count.
    void Truncate(int32_t count)
    {
        if (count < m_objects.Count())
            m_objects.Resize(count < 0 ? 0 : count);
        Follow();
    }
    void Clear() { Truncate(0); }
    // Clear, and the block goes too.
    void Free()
    {
        m_objects.Free();
        Follow();
    }

private:
    void Follow()
    {
        m_root.HoldObjects(m_objects.Data(), m_objects.Count());
        if (m_objects.Count() > 0)
            m_root.LinkOnce();
    }

    TArray<ZrObjectBase*> m_objects;
    GCRootScope m_root;
};
