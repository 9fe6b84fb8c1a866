#include "Files/Support/Support_DsServices.h"

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Services.h"
#include "Files/Support/Support_DsMap.h"

namespace
{

int32_t CreateEmptyMap()
{
    return DsMap_NewIndex(new CDS_Map());
}

void CountMaps(int32_t* live, int32_t* slots)
{
    DsMutexScope lock;
    int32_t n = 0;
    for (int32_t i = 0; i < g_DsMapTable.count && i < g_DsMapTable.capacity; ++i)
    {
        if (g_DsMapTable.slots[i] != nullptr)
            ++n;
    }
    *live = n;
    *slots = g_DsMapTable.count;
}

int BufferWrite(IBuffer* buffer, int32_t type, RValue* value)
{
    return buffer->Write(type, value);
}

int BufferRead(IBuffer* buffer, int32_t type, RValue* value)
{
    return buffer->Read(type, value);
}

RValue* BufferScratch(IBuffer* buffer)
{
    return &buffer->m_Value;
}

int BufferWriteString(IBuffer* buffer, const char* text)
{
    return buffer->WriteString(text);
}

char* BufferReadString(IBuffer* buffer)
{
    return buffer->ReadString();
}

int32_t BufferRemaining(IBuffer* buffer)
{
    return buffer->Remaining();
}

} // namespace

void Data_InstallServices()
{
    g_DataServices.compareValues = DS_CompareValues;
    g_DataServices.lock = DsMutex_Lock;
    g_DataServices.unlock = DsMutex_Unlock;
    g_DataServices.mapCreate = CreateEmptyMap;
    g_DataServices.mapCreateWith = DsMap_CreateWith;
    g_DataServices.mapAddString = DsMap_AddString;
    g_DataServices.mapDestroy = DsMap_Destroy;
    g_DataServices.mapCounts = CountMaps;
    g_DataServices.bufferWrite = BufferWrite;
    g_DataServices.bufferRead = BufferRead;
    g_DataServices.bufferScratch = BufferScratch;
    g_DataServices.bufferWriteString = BufferWriteString;
    g_DataServices.bufferReadString = BufferReadString;
    g_DataServices.bufferRemaining = BufferRemaining;
}

void Data_ResetState()
{
    DS_FreeAll();
}
