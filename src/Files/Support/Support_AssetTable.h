// The table of one kind of asset: a slot per asset index holding the asset
// (null for an empty slot) and its name (an owned memory-manager copy), with
// the lookups every asset table answers the same way. An index never changes
// while its asset exists; the table deletes its assets. Main thread only.
#pragma once

#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <cstdint>
#include <cstring>

template <typename T> class AssetTable
{
public:
    AssetTable() = default;
    ~AssetTable() { Free(); }
    AssetTable(const AssetTable&) = delete;
    AssetTable& operator=(const AssetTable&) = delete;

    // Deletes every asset and name; no slots.
    void Free()
    {
        for (T* asset : m_assets)
            delete asset;
        for (char* name : m_names)
            MemFree(name);
        m_assets.Free();
        m_names.Free();
    }
    // Free, then n empty slots; false when there is no memory for them.
    bool Reset(int32_t n)
    {
        Free();
        return m_assets.Resize(n) && m_names.Resize(n);
    }
    // Appends an empty slot, growing by `step` slots when full; its index,
    // or -1 when the table cannot grow.
    int32_t Append(int32_t step)
    {
        const int32_t count = m_assets.Count();
        if (count == m_assets.Capacity() && (!m_assets.Reserve(count + step) || !m_names.Reserve(count + step)))
            return -1;
        m_assets.Add(nullptr);
        m_names.Add(nullptr);
        return count;
    }
    // Puts an asset and a copy of its name (null for none) into a slot.
    void Set(int32_t index, T* asset, const char* name)
    {
        m_assets[index] = asset;
        MemFree(m_names[index]);
        m_names[index] = name != nullptr ? MemCopyText(name) : nullptr;
    }
    // Replaces the asset of a slot, deleting the old one; the name stays.
    void Replace(int32_t index, T* asset)
    {
        delete m_assets[index];
        m_assets[index] = asset;
    }
    // Puts an asset into a slot and hands back the one it held, which the
    // caller owns from now on; the name stays.
    T* Exchange(int32_t index, T* asset)
    {
        T* old = m_assets[index];
        m_assets[index] = asset;
        return old;
    }
    // Deletes the asset and its name and empties the slot; false when the
    // index names no asset.
    bool Delete(int32_t index)
    {
        if (Get(index) == nullptr)
            return false;
        Replace(index, nullptr);
        Set(index, nullptr, nullptr);
        return true;
    }

    T* Get(int32_t index) const
    {
        return m_assets.ValueAt(index);
    }
    // The name; "<undefined>" when the index names no asset, "" for an
    // asset without one.
    const char* GetName(int32_t index) const
    {
        if (Get(index) == nullptr)
            return "<undefined>";
        const char* name = m_names[index];
        return name != nullptr ? name : "";
    }
    // The name as stored: null for an empty slot or an asset without one.
    const char* NameAt(int32_t index) const
    {
        return m_names.ValueAt(index);
    }
    // The lowest index of an existing asset with exactly that name; -1.
    int32_t Find(const char* name) const
    {
        if (name == nullptr)
            return -1;
        for (int32_t i = 0; i < m_assets.Count(); ++i)
        {
            if (m_assets[i] != nullptr && m_names[i] != nullptr && strcmp(m_names[i], name) == 0)
                return i;
        }
        return -1;
    }
    // Slots that hold an asset / slots in all.
    int32_t Count() const
    {
        int32_t n = 0;
        for (T* asset : m_assets)
            n += asset != nullptr ? 1 : 0;
        return n;
    }
    int32_t Number() const { return m_assets.Count(); }

    T** begin() { return m_assets.begin(); }
    T** end() { return m_assets.end(); }

private:
    TArray<T*> m_assets;
    TArray<char*> m_names;
};
