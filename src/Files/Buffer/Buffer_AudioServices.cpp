// What the sound system (an earlier layer) is given of the buffers and the
// ds maps: event maps, the pinned memory of buffer sounds, the buffers of
// recordings.
#include "Files/Buffer/Buffer_AudioServices.h"

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Sound/Sound_DataServices.h"
#include "Files/Support/Support_DsMap.h"

namespace
{

void* PinBuffer(int32_t index, uint8_t** data, int32_t* usedSize, int32_t* type)
{
    IBuffer* buffer = Buffer_Pin(index);
    if (buffer == nullptr)
        return nullptr;
    *data = buffer->m_pData;
    *usedSize = buffer->m_UsedSize;
    *type = buffer->m_Type;
    return buffer;
}

void UnpinBuffer(void* pin)
{
    Buffer_Unpin(static_cast<IBuffer*>(pin));
}

int32_t BufferFromBytes(const uint8_t* bytes, int32_t size, int32_t type)
{
    return Buffer_CreateFromMemory(const_cast<uint8_t*>(bytes), size, false, type, 1);
}

} // namespace

void Data_InstallAudioServices()
{
    g_SoundDataServices.mapCreateWith = DsMap_CreateWith;
    g_SoundDataServices.bufferPin = PinBuffer;
    g_SoundDataServices.bufferUnpin = UnpinBuffer;
    g_SoundDataServices.bufferFromBytes = BufferFromBytes;
}
