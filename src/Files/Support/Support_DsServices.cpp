/*
 * Connects lower layers to the data structures and buffers through the function pointers in
 * g_DataServices. Functions that already have a suitable form are entered directly; the small
 * wrappers here turn method calls, field reads and index lookups into plain functions.
 * Data_InstallServices has to run before anything calls through the entries it sets.
 * Data_ResetState frees the contents but leaves the table filled, so the services need no second
 * installation.
 */
#include "Files/Support/Support_DsServices.h"

#include "Files/Buffer/Buffer_AudioServices.h"
#include "Files/Buffer/Buffer_InputServices.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_GameSave.h"
#include "Files/Buffer/Buffer_Gif.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Code/Code_EventContextMap.h"
#include "Files/Code/Code_Services.h"
#include "Files/Support/Support_DsCommon.h"
#include "Files/Support/Support_DsCompare.h"
#include "Files/Support/Support_DsGrid.h"
#include "Files/Support/Support_DsJson.h"
#include "Files/Support/Support_DsList.h"
#include "Files/Support/Support_DsMap.h"

namespace
{

int32_t CreateEmptyMap()
{
    return DsMap_NewIndex(new CDS_Map());
}

int BufferWrite(IBuffer* buffer, int32_t type, RValue* value)
{
    return buffer->Write(type, value);
}

int BufferRead(IBuffer* buffer, int32_t type, RValue* value)
{
    return buffer->Read(type, value);
}

// Points into the buffer itself: the value is shared by everyone who uses this buffer's scratch,
// and the pointer must not outlive the buffer.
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

bool BufferPastEnd(IBuffer* buffer)
{
    // A position equal to the used size is at the end, not past it: with 8 bytes used, 8 gives
    // false and 9 gives true.
    return buffer->m_Position > buffer->m_UsedSize;
}

bool MapForEach(int32_t index, void (*visit)(const RValue* key, const RValue* value, void* user), void* user)
{
    CDS_Map* map = DsMap_Get(index);
    if (map == nullptr)
        return false;
    // The lambda carries the plain function pointer and its user argument into the map's own
    // iteration. The visitor gets pointers into the live entry, not copies. An empty map visits
    // nothing and still returns true; false means there is no such map.
    map->ForEach([&](const DsMapEntry* entry) { visit(&entry->key, &entry->value, user); });
    return true;
}

uint64_t MapSerial(int32_t index)
{
    // Held across the lookup and the read, so that no other thread taking this lock can destroy
    // the map in between. A missing map gives 0.
    DsMutexScope lock;
    const CDS_Map* map = DsMap_Find(index);
    return map != nullptr ? map->Serial() : 0;
}

void MapDestroyIfSerial(int32_t index, uint64_t serial)
{
    DsMutexScope lock;
    const CDS_Map* map = DsMap_Find(index);
    // The index alone does not prove it is still the same map. If a caller noted index 3 with
    // serial 17 and index 3 now holds serial 18, nothing is destroyed. Lookup, comparison and
    // destruction share one lock, so the answer cannot go stale between them.
    if (map != nullptr && map->Serial() == serial)
        DsMap_Destroy(index);
}

bool ListAppend(CDS_List* list, const RValue* value)
{
    return list->Add(value);
}

CDS_Grid* GridGet(int32_t index)
{
    return DsGrid_Find(index);
}

int32_t GridWidth(const CDS_Grid* grid)
{
    return grid->Width();
}

int32_t GridHeight(const CDS_Grid* grid)
{
    return grid->Height();
}

void GridSetCell(CDS_Grid* grid, int32_t x, int32_t y, const RValue* value)
{
    grid->SetCell(x, y, value);
}

void ListClear(CDS_List* list)
{
    list->Clear();
}

bool MapExists(int32_t index)
{
    return DsMap_Get(index) != nullptr;
}

void MapClear(int32_t index)
{
    // An index without a map is passed over silently.
    if (CDS_Map* map = DsMap_Get(index))
        map->Clear();
}

const RValue* MapFindString(int32_t index, const char* key)
{
    CDS_Map* map = DsMap_Get(index);
    if (map == nullptr || key == nullptr)
        return nullptr;
    // The temporary key lives only for the lookup. The result points at the value inside the map's
    // entry, so it must not be kept once the map may change. Null stands alike for no map, a null
    // key and a key not found.
    ScopedRValue k;
    MakeStringValue(&k.v, key);
    const DsMapEntry* entry = map->Find(&k.v);
    return entry != nullptr ? &entry->value : nullptr;
}

} // namespace

void Data_InstallServices()
{
    // A wrapper's signature has to match its field exactly, since these are plain function
    // pointers.
    g_DataServices.compareValues = DS_CompareValues;
    g_DataServices.jsonParse = Json_Parse;
    g_DataServices.lock = DsMutex_Lock;
    g_DataServices.unlock = DsMutex_Unlock;
    g_DataServices.mapCreate = CreateEmptyMap;
    g_DataServices.mapCreateWith = DsMap_CreateWith;
    g_DataServices.mapAddString = DsMap_AddString;
    g_DataServices.mapAddReal = DsMap_AddReal;
    g_DataServices.mapForEach = MapForEach;
    g_DataServices.mapDestroy = DsMap_Destroy;
    g_DataServices.mapSerial = MapSerial;
    g_DataServices.mapDestroyIfSerial = MapDestroyIfSerial;
    g_DataServices.bufferWrite = BufferWrite;
    g_DataServices.bufferRead = BufferRead;
    g_DataServices.bufferScratch = BufferScratch;
    g_DataServices.bufferWriteString = BufferWriteString;
    g_DataServices.bufferReadString = BufferReadString;
    g_DataServices.bufferRemaining = BufferRemaining;
    g_DataServices.bufferPastEnd = BufferPastEnd;
    g_DataServices.listGet = DsList_Get;
    g_DataServices.listAppend = ListAppend;
    g_DataServices.gridGet = GridGet;
    g_DataServices.gridWidth = GridWidth;
    g_DataServices.gridHeight = GridHeight;
    g_DataServices.gridSetCell = GridSetCell;
    g_DataServices.listClear = ListClear;
    g_DataServices.mapExists = MapExists;
    g_DataServices.mapClear = MapClear;
    g_DataServices.mapFindString = MapFindString;
    // The maps and buffers the sound system makes and reads, and the
    // buffers game saves go into.
    Data_InstallAudioServices();
    Buffer_InstallGameSaveServices();
    Data_InstallInputServices();
    VertexBuffer_InstallBufferServices();
}

void Data_ResetState()
{
    DS_FreeAll();
    Buffer_FreeAll();
    VertexBuffer_FreeAll();
    Gif_FreeAll();
}
