#include "Files/Room/Room_Main.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_Platform.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerServices.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/MemoryManager.h"
#include "Files/Support/Support_AssetTable.h"
#include "Platform/Platform_Array.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

RoomLayerServices g_RoomLayerServices = {};

int32_t g_RoomLastInstanceId = 0;
int32_t g_RoomLastTileId = 0;

namespace
{

// The room table: resources by index (null for an empty slot) and their
// names.
AssetTable<CRoom> g_Rooms;

// Resources that room_assign replaced: kept until the rooms are freed, as
// copies made from them may still share their creation code.
TArray<CRoom*> g_RetiredRooms;

int32_t* g_pRoomOrder = nullptr;
int32_t g_RoomOrderCount = 0;

constexpr int32_t kRoomTableGrowth = 16;

void FreeTable()
{
    g_Rooms.Free();
    for (CRoom* retired : g_RetiredRooms)
        delete retired;
    g_RetiredRooms.Free();
}

// Appends a slot with a "__newroom<n>" name; its index, or -1.
int32_t AppendSlot(CRoom* room)
{
    const int32_t n = g_Rooms.Append(kRoomTableGrowth);
    if (n < 0)
        return -1;
    char name[128];
    snprintf(name, sizeof name, "__newroom%d", n);
    g_Rooms.Set(n, room, name);
    return n;
}

} // namespace

void Room_Init()
{
    Room_FreeAll();
    g_RoomLayerServices.resetIds();
    DisplayGui_ResetGui();
    if (g_RunGraphics.resetRoomDrawing != nullptr)
        g_RunGraphics.resetRoomDrawing(ROOM_DRAWING_PORT_SCALES);
}

bool Room_Load(const uint8_t* payload, uint32_t length)
{
    if (length < 4)
        return GameFile_LoadFailure("ROOM", "the chunk is %u bytes long, too short for its room count",
                                    length);
    const uint32_t count = GameFile_ReadU32(payload);
    if (4 + 4ull * count > length)
        return GameFile_LoadFailure("ROOM", "the room table (%u rooms) runs past the end of the chunk",
                                    count);
    FreeTable();
    if (count > 0 && !g_Rooms.Reset(int32_t(count)))
        return GameFile_LoadFailure("ROOM", "no memory for %u rooms", count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t at = GameFile_ReadU32(payload + 4 + 4ull * i);
        if (at == 0)
            continue;
        // In the table first, so that a record that fails to read is freed
        // with the table.
        auto* room = new CRoom();
        g_Rooms.Set(int32_t(i), room, nullptr);
        if (!room->Load(at, int32_t(i)))
            return false;
        g_Rooms.Set(int32_t(i), room, room->m_pName);
    }
    // The camera manager's first slot for new cameras moves past the
    // cameras made for room views here, with the cameras.
    return true;
}

bool Room_Prepare()
{
    // A game with no room to start in would run for ever showing nothing,
    // with nothing in it that could end it: the file lacks what it needs.
    if (g_RoomOrderCount == 0)
        return GameFile_LoadFailure("GEN8", "the room order is empty: the game has no room to start in");
    if (!Room_Exists(Room_First()))
        return GameFile_LoadFailure(
            "GEN8",
            "room %d, the first of the room order, is not in the file: the game has no "
            "room to start in",
            Room_First());
    return true;
}

int32_t Room_Number()
{
    return g_Rooms.Number();
}

int32_t Room_Count()
{
    return g_Rooms.Count();
}

bool Room_Exists(int32_t index)
{
    return g_Rooms.Get(index) != nullptr;
}

CRoom* Room_Data(int32_t index)
{
    return g_Rooms.Get(index);
}

const char* Room_GetName(int32_t index)
{
    if (!Room_Exists(index) || g_Rooms.NameAt(index) == nullptr)
        return "<undefined>";
    return g_Rooms.NameAt(index);
}

int32_t Room_FindByName(const char* name)
{
    return g_Rooms.Find(name);
}

void Room_FreeAll()
{
    // Kept rooms still hold instances: they are destroyed, not just freed.
    Run_FreeKeptRooms();
    Run_Room = nullptr;
    FreeTable();
    MemFree(g_pRoomOrder);
    g_pRoomOrder = nullptr;
    g_RoomOrderCount = 0;
    CodeList_Free();
}

void Room_Reset()
{
    Room_FreeAll();
    if (g_RunGraphics.resetRoomDrawing != nullptr)
        g_RunGraphics.resetRoomDrawing(ROOM_DRAWING_CURSOR);
}

// --- Room order ---

void Room_LoadOrder(const uint8_t* header, uint32_t length)
{
    MemFree(g_pRoomOrder);
    g_pRoomOrder = nullptr;
    g_RoomOrderCount = 0;
    if (header == nullptr || length < 2)
        return;
    const uint32_t at = GameFile_RoomOrderOffset(header[1]);
    if (uint64_t(at) + 4 > length)
        return;
    const uint32_t count = GameFile_ReadU32(header + at);
    if (count == 0 || uint64_t(at) + 4 + 4ull * count > length)
        return;
    g_pRoomOrder = static_cast<int32_t*>(MemAllocNoClear(sizeof(int32_t) * size_t(count)));
    if (g_pRoomOrder == nullptr)
        return;
    for (uint32_t i = 0; i < count; ++i)
        g_pRoomOrder[i] = int32_t(GameFile_ReadU32(header + at + 4 + 4ull * i));
    g_RoomOrderCount = int32_t(count);
}

int32_t Room_First()
{
    return g_RoomOrderCount > 0 ? g_pRoomOrder[0] : -1;
}

int32_t Room_Last()
{
    return g_RoomOrderCount > 0 ? g_pRoomOrder[g_RoomOrderCount - 1] : -1;
}

int32_t Room_Previous(int32_t r)
{
    if (g_RoomOrderCount < 2)
        return -1;
    for (int32_t i = 1; i < g_RoomOrderCount; ++i)
    {
        if (g_pRoomOrder[i] == r)
            return g_pRoomOrder[i - 1];
    }
    return g_pRoomOrder[g_RoomOrderCount - 2];
}

int32_t Room_Next(int32_t r)
{
    if (g_RoomOrderCount < 2)
        return -1;
    for (int32_t i = g_RoomOrderCount - 2; i >= 0; --i)
    {
        if (g_pRoomOrder[i] == r)
            return g_pRoomOrder[i + 1];
    }
    return g_pRoomOrder[1];
}

int32_t Room_OrderCount()
{
    return g_RoomOrderCount;
}

void Room_SetLastInstanceId(int32_t value)
{
    g_RoomLastInstanceId = value;
}

void Room_SetLastTileId(int32_t value)
{
    g_RoomLastTileId = value;
}

// --- Rooms made at run time ---

int32_t Room_Add()
{
    auto* room = new CRoom();
    room->MakeOwnRecord(30);
    const int32_t n = AppendSlot(room);
    if (n < 0)
        delete room;
    return n;
}

int32_t Room_Duplicate(int32_t index)
{
    CRoom* source = Room_Data(index);
    if (source == nullptr)
        return -1;
    auto* room = new CRoom();
    room->m_bOwnsDefinitions = true;
    room->CopyFrom(source, false, false);
    // The duplicate's view cameras belong to it, not to a visit of a room.
    for (const RoomView& view : room->m_views)
    {
        if (view.camera != -1 && g_RunGraphics.keepViewCamera != nullptr)
            g_RunGraphics.keepViewCamera(view.camera);
    }
    const int32_t n = AppendSlot(room);
    if (n < 0)
        delete room;
    return n;
}

bool Room_Assign(int32_t destination, int32_t source)
{
    CRoom* from = Room_Data(source);
    if (from == nullptr || !Room_Exists(destination))
        return false;
    // The new resource takes its own copies of the source's definitions, so
    // that later edits of either room leave the other alone. It holds no
    // instances: they are made from the definitions when the room starts.
    auto* room = new CRoom();
    room->m_bOwnsDefinitions = true;
    room->CopyFrom(from, false, false);
    if (g_RetiredRooms.Add(g_Rooms.Get(destination)) == nullptr)
    {
        delete room;
        return false;
    }
    g_Rooms.Exchange(destination, room);
    return true;
}
