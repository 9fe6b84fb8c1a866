/*
 * Keeps the table that maps indexes to buffers. To create one, Buffer_AllocIndex reserves the
 * lowest free slot under the allocation lock, the buffer is built with the lock released, and Fill
 * stores it or gives the slot back. Freeing empties the slot at once, but a pinned buffer moves to
 * g_Orphans and is deleted by its last Buffer_Unpin. User counts do not delay a free; only pins
 * do.
 */
#include "Files/Buffer/Buffer_Main.h"

#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Error.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"
#include "Platform/Platform_Thread.h"

// Null until Buffer_InitTable. It is separate from the allocation lock, which guards the slots and
// the user and pin counts.
Mutex* g_pBufferMutex = nullptr;

namespace
{

// A slot being filled: reserved, not yet a buffer.
IBuffer* const kReserved = reinterpret_cast<IBuffer*>(uintptr_t(1));
constexpr int32_t kFirstSlots = 32;

TArray<IBuffer*> g_Table;
// Every slot below this one is taken, so the lowest free slot is found
// without walking the slots from 0 each time.
int32_t g_FirstFree = 0;
// Buffers that left the table while pinned; each goes with its last pin.
TArray<IBuffer*> g_Orphans;

// The same thread may lock it again while holding it, as Buffer_FreeIfSerial does through
// Buffer_Free, so the mutex has to be recursive.
Mutex& AllocMutex()
{
    static Mutex mutex("Buffer_Alloc");
    return mutex;
}

class AllocLock
{
public:
    AllocLock() { AllocMutex().Lock(); }
    ~AllocLock() { AllocMutex().Unlock(); }
    AllocLock(const AllocLock&) = delete;
    AllocLock& operator=(const AllocLock&) = delete;
};

// The slot is free again (under the lock).
void Release(int32_t index)
{
    g_Table[index] = nullptr;
    if (index < g_FirstFree)
        g_FirstFree = index;
}

// Stores the buffer into the reserved slot, or frees the slot when there is
// no buffer.
int32_t Fill(int32_t index, IBuffer* buffer)
{
    AllocLock lock;
    // A buffer that wanted bytes but got none counts as failed; one of size 0 may have a null data
    // pointer.
    if (buffer == nullptr || (buffer->m_Size > 0 && buffer->m_pData == nullptr))
    {
        delete buffer;
        Release(index);
        return -1;
    }
    g_Table[index] = buffer;
    return index;
}

// Deletes the buffer now, or, while it is pinned, when its last pin goes.
void Retire(IBuffer* buffer)
{
    // Neither a null nor the reserved mark is an object, so neither may be read or deleted.
    if (buffer == nullptr || buffer == kReserved)
        return;
    if (buffer->m_Pins > 0)
        g_Orphans.Add(buffer);
    else
        delete buffer;
}

} // namespace

// Also constructs the allocation mutex, so that it exists once the table is set up.
void Buffer_InitTable()
{
    static Mutex frameMutex("g_pBufferMutex");
    AllocMutex();
    g_pBufferMutex = &frameMutex;
}

// Returns a slot marked as reserved, which Buffer_Get reports as empty, or -1. The caller must
// pass it on to Fill, with null on failure, or the slot stays taken.
int32_t Buffer_AllocIndex()
{
    AllocLock lock;
    for (int32_t i = g_FirstFree; i < g_Table.Count(); ++i)
    {
        if (g_Table[i] == nullptr)
        {
            g_Table[i] = kReserved;
            g_FirstFree = i + 1;
            return i;
        }
    }
    const int32_t first = g_Table.Count();
    g_FirstFree = first;
    // The table starts with 32 slots and doubles: when all 32 are taken it grows to 64 and slot 32
    // is returned. The sum is done in 64 bits so that the limit is tested before it could
    // overflow.
    const int64_t grown = first == 0 ? kFirstSlots : int64_t(first) * 2;
    if (grown > INT32_MAX / 2 || !g_Table.Resize(int32_t(grown)))
        return -1;
    g_Table[first] = kReserved;
    g_FirstFree = first + 1;
    return first;
}

int32_t Buffer_Create(int32_t size, int32_t type, int32_t alignment)
{
    if (type < eBuffer_Fixed || type > eBuffer_VBuffer)
    {
        RuntimeError(
            "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
            "buffer_vbuffer");
        return -1;
    }
    const int32_t index = Buffer_AllocIndex();
    if (index < 0)
        return -1;
    IBuffer* buffer = type == eBuffer_Fast ? static_cast<IBuffer*>(new Buffer_Fast(size, alignment))
                                           : new Buffer_Standard(size, type, alignment);
    return Fill(index, buffer);
}

// With owns set the bytes belong to the new buffer and are freed even when no slot is found.
// Without it they stay the caller's: a fast buffer copies them, another type points at them and
// needs them to outlive it.
int32_t Buffer_CreateFromMemory(uint8_t* bytes, int32_t size, bool owns, int32_t type, int32_t alignment)
{
    const int32_t index = Buffer_AllocIndex();
    if (index < 0)
    {
        if (owns)
            MemFree(bytes);
        return -1;
    }
    // The bytes and the slot are given back when the buffer's record cannot
    // be had (its allocation raises the out-of-memory error through here).
    struct Pending
    {
        uint8_t* bytes;
        int32_t index;
        ~Pending()
        {
            if (index < 0)
                return;
            MemFree(bytes);
            Fill(index, nullptr);
        }
    } pending{owns ? bytes : nullptr, index};
    IBuffer* buffer = nullptr;
    if (type == eBuffer_Fast && owns)
    {
        // The block itself, not a copy beside it (a decompressed buffer
        // would hold its output twice).
        buffer = new Buffer_Fast(bytes, size, alignment);
    }
    else if (type == eBuffer_Fast)
    {
        buffer = new Buffer_Fast(size, alignment);
        buffer->WriteArray(eBuffer_U8, bytes, size);
        buffer->m_UsedSize = buffer->m_Size;
    }
    else
    {
        buffer = new Buffer_Standard(bytes, size, type, alignment, owns);
    }
    // From here the buffer answers for the bytes and Fill for the slot, so the guard must do
    // nothing, or both would be released twice.
    pending.index = -1;
    return Fill(index, buffer);
}

// Takes ownership in every case: the buffer is deleted when no slot can be had or Fill rejects it.
int32_t Buffer_Adopt(IBuffer* buffer)
{
    if (buffer == nullptr)
        return -1;
    const int32_t index = Buffer_AllocIndex();
    if (index < 0)
    {
        delete buffer;
        return -1;
    }
    return Fill(index, buffer);
}

// Takes no lock and holds nothing, so the pointer is good only until the buffer is freed. Use
// Buffer_Pin to keep it longer.
IBuffer* Buffer_Get(int32_t index)
{
    if (index < 0 || index >= g_Table.Count())
        return nullptr;
    IBuffer* buffer = g_Table[index];
    return buffer == kReserved ? nullptr : buffer;
}

// The index can be handed out again at once, even while a pin keeps the old buffer alive. An empty
// slot is left as it is, and a reserved one belongs to the call that is filling it.
void Buffer_Free(int32_t index)
{
    AllocLock lock;
    if (index < 0 || index >= g_Table.Count())
        return;
    IBuffer* buffer = g_Table[index];
    if (buffer == kReserved)
        return;
    Release(index);
    Retire(buffer);
}

// 0 stands for no buffer. Together with Buffer_FreeIfSerial it lets a caller free the buffer it
// saw earlier and not a newer one in the same slot.
uint64_t Buffer_SerialAt(int32_t index)
{
    AllocLock lock;
    const IBuffer* buffer = Buffer_Get(index);
    return buffer != nullptr ? buffer->m_Serial : 0;
}

void Buffer_FreeIfSerial(int32_t index, uint64_t serial)
{
    // Held across the comparison and the free, so the slot cannot change hands between them.
    AllocLock lock;
    const IBuffer* buffer = Buffer_Get(index);
    if (buffer != nullptr && buffer->m_Serial == serial)
        Buffer_Free(index);
}

void Buffer_FreeAll()
{
    BufferAsync_Reset();
    AllocLock lock;
    for (int32_t i = 0; i < g_Table.Count(); ++i)
    {
        // Pinned buffers go to g_Orphans, which is not cleared here, so a later Buffer_Unpin can
        // still find and delete them.
        Retire(g_Table[i] == kReserved ? nullptr : g_Table[i]);
        g_Table[i] = nullptr;
    }
    g_Table.Free();
    g_FirstFree = 0;
}

// A reserved slot counts as live, because only null is treated as free.
void Buffer_CountLive(int32_t* live, int32_t* slots)
{
    int32_t n = 0;
    for (int32_t i = 0; i < g_Table.Count(); ++i)
        n += g_Table[i] != nullptr ? 1 : 0;
    *live = n;
    *slots = g_Table.Count();
}

int Buffer_WriteByIndex(int32_t index, int32_t type, const RValue* value)
{
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr)
    {
        RuntimeError("Illegal Buffer Index %d", index);
        return -1;
    }
    return buffer->Write(type, value);
}

int Buffer_WriteBytesByIndex(int32_t index, const uint8_t* bytes, int32_t length)
{
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr)
    {
        RuntimeError("Illegal Buffer Index %d", index);
        return -1;
    }
    return buffer->WriteArray(eBuffer_U8, bytes, length);
}

bool Buffer_AddUser(int32_t index)
{
    AllocLock lock;
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr)
        return false;
    buffer->AddUser();
    return true;
}

void Buffer_RemoveUser(int32_t index)
{
    AllocLock lock;
    if (index < 0 || index >= g_Table.Count())
    {
        g_pMainLog->Output("Attempting to dec buffer ref count on buffer with invalid index %d\n", index);
        return;
    }
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr)
    {
        g_pMainLog->Output("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n",
                           index);
        return;
    }
    if (buffer->m_Users <= 0)
        g_pMainLog->Output("Decrementing buffer ref count to less than zero\n");
    --buffer->m_Users;
}

// Lookup and pin happen under one lock, so the buffer cannot be freed in between. A null result
// needs no Buffer_Unpin.
IBuffer* Buffer_Pin(int32_t index)
{
    AllocLock lock;
    IBuffer* buffer = Buffer_Get(index);
    if (buffer != nullptr)
        buffer->AddPinnedUser();
    return buffer;
}

// Takes the pointer rather than the index, since the slot may be empty or hold another buffer by
// now.
void Buffer_Unpin(IBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    AllocLock lock;
    if (buffer->m_Pins > 0)
    {
        --buffer->m_Pins;
        // A pin is also counted as a user, so both counts drop together.
        --buffer->m_Users;
    }
    if (buffer->m_Pins > 0)
        return;
    // Found here only if the buffer left the table while pinned; otherwise the table still owns it
    // and it lives on.
    const int32_t orphan = g_Orphans.IndexOf(buffer);
    if (orphan >= 0)
    {
        g_Orphans.RemoveAtSwap(orphan);
        delete buffer;
        if (g_Orphans.Empty())
            g_Orphans.Free();
    }
}
