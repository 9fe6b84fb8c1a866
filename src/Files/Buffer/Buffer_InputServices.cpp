// What input recording (an earlier layer) is given of the buffer table:
// the buffers recordings are made in and played from, and their zlib form.
#include "Files/Buffer/Buffer_InputServices.h"

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/IO/IO_BufferServices.h"

#include <cstring>

namespace
{

int32_t Seek(IBuffer* buffer, int32_t base, int32_t offset)
{
    return buffer->Seek(base, offset);
}

uint8_t* Compress(IBuffer* buffer, int32_t offset, int32_t size, int32_t* length)
{
    return buffer->Compress(offset, size, length);
}

uint8_t* Decompress(const uint8_t* bytes, int32_t size, int32_t* length)
{
    // A fixed buffer over the bytes themselves, not the table's.
    Buffer_Standard view(const_cast<uint8_t*>(bytes), size, eBuffer_Fixed, 1, false);
    view.m_UsedSize = size;
    return view.Decompress(length);
}

int32_t CreateWith(const uint8_t* bytes, int32_t size, int32_t type, int32_t alignment)
{
    const int32_t index = Buffer_Create(size, type, alignment);
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr)
        return -1;
    if (size > 0)
        memcpy(buffer->m_pData, bytes, size_t(size));
    buffer->m_UsedSize = size;
    buffer->m_Position = 0;
    return index;
}

} // namespace

void Data_InstallInputServices()
{
    g_InputBufferServices.create = Buffer_Create;
    g_InputBufferServices.get = Buffer_Get;
    g_InputBufferServices.free = Buffer_Free;
    g_InputBufferServices.seek = Seek;
    g_InputBufferServices.compress = Compress;
    g_InputBufferServices.decompress = Decompress;
    g_InputBufferServices.createWith = CreateWith;
}
