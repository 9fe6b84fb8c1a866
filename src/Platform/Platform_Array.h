// TArray: the program's growable array over the memory manager. Elements
// live in one block that doubles when it fills; every block is tagged with
// the file and line where the array was constructed. Elements are moved on growth, so any T with a move
// constructor works; trivially copyable T are moved with memcpy.
//
// Not thread-safe: an array belongs to the thread that uses it.
#pragma once

#include "Platform/MemoryManager.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <source_location>
#include <type_traits>
#include <utility>

template <typename T> class TArray
{
public:
#if defined(__cpp_lib_source_location)
    explicit TArray(std::source_location where = std::source_location::current())
        : m_file(where.file_name()), m_line(int(where.line()))
    {
    }
#else
    // Where the library has no std::source_location (clang 14 over
    // libstdc++ 12, the fuzz build), the same builtins name the caller.
    explicit TArray(const char* file = __builtin_FILE(), int line = __builtin_LINE()) : m_file(file), m_line(line) {}
#endif
    TArray(const TArray&) = delete;
    TArray& operator=(const TArray&) = delete;
    TArray(TArray&& other) noexcept { Take(other); }
    TArray& operator=(TArray&& other) noexcept
    {
        if (this != &other)
        {
            Free();
            Take(other);
        }
        return *this;
    }
    ~TArray() { Free(); }

    int32_t Count() const { return m_count; }
    int32_t Capacity() const { return m_capacity; }
    bool Empty() const { return m_count == 0; }
    T* Data() { return m_items; }
    const T* Data() const { return m_items; }
    T* begin() { return m_items; }
    T* end() { return m_items + m_count; }
    const T* begin() const { return m_items; }
    const T* end() const { return m_items + m_count; }

    // Unchecked access for loops over 0..Count()-1.
    T& operator[](int32_t i) { return m_items[i]; }
    const T& operator[](int32_t i) const { return m_items[i]; }
    // Checked access: null outside 0..Count()-1.
    T* At(int32_t i) { return (i >= 0 && i < m_count) ? &m_items[i] : nullptr; }
    const T* At(int32_t i) const { return (i >= 0 && i < m_count) ? &m_items[i] : nullptr; }
    T& Last() { return m_items[m_count - 1]; }
    // A copy of the element, or otherwise outside 0..Count()-1 (tables of
    // pointers where a bad index reads as null).
    T ValueAt(int32_t i, T otherwise = T()) const { return (i >= 0 && i < m_count) ? m_items[i] : otherwise; }

    // Makes room for at least n elements; false (array unchanged) when the
    // memory manager cannot give the block or n is negative.
    bool Reserve(int32_t n)
    {
        if (n <= m_capacity)
            return n >= 0;
        T* items = static_cast<T*>(MemoryManager::Alloc(size_t(n) * sizeof(T), m_file, m_line, false));
        if (items == nullptr)
            return false;
        if constexpr (std::is_trivially_copyable_v<T>)
        {
            if (m_count > 0)
                std::memcpy(static_cast<void*>(items), m_items, size_t(m_count) * sizeof(T));
        }
        else
        {
            for (int32_t i = 0; i < m_count; ++i)
            {
                new (&items[i]) T(std::move(m_items[i]));
                m_items[i].~T();
            }
        }
        MemoryManager::Free(m_items);
        m_items = items;
        m_capacity = n;
        return true;
    }

    // Appends and returns the new element, or null when the array cannot grow.
    template <typename... A> T* Add(A&&... init)
    {
        if (m_count == m_capacity && !Reserve(NextCapacity(m_count + 1)))
            return nullptr;
        T* slot = new (&m_items[m_count]) T(std::forward<A>(init)...);
        ++m_count;
        return slot;
    }

    // Appends n copies of items (trivially copyable T): the first of them,
    // or null (array unchanged) when the array cannot grow or n is negative.
    T* Append(const T* items, int32_t n)
    {
        static_assert(std::is_trivially_copyable_v<T>, "Append copies bytes");
        if (n < 0 || n > INT32_MAX - m_count)
            return nullptr;
        if (m_count + n > m_capacity && !Reserve(NextCapacity(m_count + n)))
            return nullptr;
        T* first = m_items + m_count;
        if (n > 0)
            std::memcpy(static_cast<void*>(first), items, size_t(n) * sizeof(T));
        m_count += n;
        return first;
    }

    // Inserts at index (0..Count()); null when out of range or out of memory.
    template <typename... A> T* Insert(int32_t index, A&&... init)
    {
        if (index < 0 || index > m_count)
            return nullptr;
        if (m_count == m_capacity && !Reserve(NextCapacity(m_count + 1)))
            return nullptr;
        ShiftUp(index);
        ++m_count;
        return new (&m_items[index]) T(std::forward<A>(init)...);
    }

    // Sets the count; new elements are value-initialised. False when the
    // array cannot grow (it keeps its old count) or n is negative. Growing
    // a step at a time at least doubles the block, so it stays linear.
    bool Resize(int32_t n)
    {
        if (n < 0)
            return false;
        if (n > m_capacity)
        {
            const int64_t doubled = int64_t(m_capacity) * 2;
            const int32_t wanted = n >= doubled ? n : int32_t(doubled > INT32_MAX ? INT32_MAX : doubled);
            if (!Reserve(wanted) && !Reserve(n))
                return false;
        }
        for (int32_t i = m_count; i < n; ++i)
            new (&m_items[i]) T();
        for (int32_t i = n; i < m_count; ++i)
            m_items[i].~T();
        m_count = n;
        return true;
    }

    // Removes the element at index, keeping the order of the rest.
    void RemoveAt(int32_t index)
    {
        if (index < 0 || index >= m_count)
            return;
        m_items[index].~T();
        if constexpr (std::is_trivially_copyable_v<T>)
        {
            std::memmove(static_cast<void*>(&m_items[index]), &m_items[index + 1],
                         size_t(m_count - index - 1) * sizeof(T));
        }
        else
        {
            for (int32_t i = index; i + 1 < m_count; ++i)
            {
                new (&m_items[i]) T(std::move(m_items[i + 1]));
                m_items[i + 1].~T();
            }
        }
        --m_count;
    }

    // Removes the element at index by moving the last one into its place.
    void RemoveAtSwap(int32_t index)
    {
        if (index < 0 || index >= m_count)
            return;
        if (index != m_count - 1)
            m_items[index] = std::move(m_items[m_count - 1]);
        m_items[m_count - 1].~T();
        --m_count;
    }

    // Index of the first element equal to value, -1 when there is none.
    int32_t IndexOf(const T& value) const
    {
        for (int32_t i = 0; i < m_count; ++i)
            if (m_items[i] == value)
                return i;
        return -1;
    }

    // Destroys the elements and keeps the block.
    void Clear()
    {
        for (int32_t i = 0; i < m_count; ++i)
            m_items[i].~T();
        m_count = 0;
    }

    // Destroys the elements and gives the block back.
    void Free()
    {
        Clear();
        MemoryManager::Free(m_items);
        m_items = nullptr;
        m_capacity = 0;
    }

    // Hands the block with its elements over to the caller, who owns them
    // from now on and gives the block back with MemFree (null when the array
    // never had one); the array is left empty. *count receives the count.
    T* Release(int32_t* count = nullptr)
    {
        T* items = m_items;
        if (count != nullptr)
            *count = m_count;
        m_items = nullptr;
        m_count = 0;
        m_capacity = 0;
        return items;
    }

private:
    static int32_t NextCapacity(int32_t needed)
    {
        int64_t c = 8;
        while (c < needed)
            c *= 2;
        return c > INT32_MAX ? INT32_MAX : int32_t(c);
    }

    void ShiftUp(int32_t index)
    {
        if constexpr (std::is_trivially_copyable_v<T>)
        {
            std::memmove(static_cast<void*>(&m_items[index + 1]), &m_items[index],
                         size_t(m_count - index) * sizeof(T));
        }
        else
        {
            for (int32_t i = m_count; i > index; --i)
            {
                new (&m_items[i]) T(std::move(m_items[i - 1]));
                m_items[i - 1].~T();
            }
        }
    }

    void Take(TArray& other)
    {
        m_items = other.m_items;
        m_count = other.m_count;
        m_capacity = other.m_capacity;
        m_file = other.m_file;
        m_line = other.m_line;
        other.m_items = nullptr;
        other.m_count = 0;
        other.m_capacity = 0;
    }

    T* m_items = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
    const char* m_file = __FILE__;
    int m_line = __LINE__;
};
