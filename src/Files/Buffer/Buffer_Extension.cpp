// The buffer services of the runner interface: native extensions read and
// write a table buffer's bytes from any thread under "g_pBufferMutex", which
// the frame holds while it runs.
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Extension/Extension_Services.h"
#include "Platform/Platform_Thread.h"

#include <cstring>

namespace
{

struct BufferLock
{
    BufferLock()
    {
        if (g_pBufferMutex != nullptr)
            g_pBufferMutex->Lock();
    }
    ~BufferLock()
    {
        if (g_pBufferMutex != nullptr)
            g_pBufferMutex->Unlock();
    }
};

// A copy of the used bytes in a block the caller frees with Code_Free; null
// and 0 for an empty buffer.
bool GetContent(int buffer, void** data, int* size)
{
    BufferLock lock;
    IBuffer* b = Buffer_Get(buffer);
    if (b == nullptr || data == nullptr || size == nullptr)
        return false;
    const int32_t n = b->m_UsedSize;
    *data = nullptr;
    if (n > 0)
    {
        *data = Code_Alloc(n);
        if (*data == nullptr)
            return false;
        memcpy(*data, b->m_pData, size_t(n));
    }
    *size = n > 0 ? n : 0;
    return true;
}

int SetContent(int buffer, int offset, const void* data, int size, bool grow, bool wrap)
{
    BufferLock lock;
    IBuffer* b = Buffer_Get(buffer);
    if (b == nullptr || data == nullptr || size < 0)
        return -1;
    return Buffer_CopyMemory(b, static_cast<const uint8_t*>(data), size, 0, size, offset, grow, wrap, false);
}

} // namespace

void Buffer_InstallExtensionServices()
{
    g_ExtensionLaterServices.bufferGetContent = GetContent;
    g_ExtensionLaterServices.bufferSetContent = SetContent;
    g_ExtensionLaterServices.bufferCreate = [](int size, int type, int alignment)
    { return int(Buffer_Create(size, type, alignment)); };
}
