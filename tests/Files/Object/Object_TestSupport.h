// A small world for the object and instance tests: a game built from .txs
// source with its objects loaded, a running room, and helpers to place
// instances in it and to see which events ran. Everything is undone when the
// world goes.
#pragma once

#include "Files/Code/VM_TestSupport.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_Class.h"

#include <string>
#include <vector>

namespace objtest
{

// One call of the "trace" builtin: its text argument and the running event.
struct TraceEntry
{
    std::string tag;
    int32_t eventObject;
    int32_t eventType;
    int32_t eventNumber;
    int32_t selfId; // -1 when self is not an instance
    int32_t otherId;
};
std::vector<TraceEntry>& Traces();
std::vector<std::string> TraceTags();

// A code block NAME that calls trace(TAG) (through the global trace_tag).
std::string TraceCode(const std::string& name, const std::string& tag);

class World
{
public:
    explicit World(const std::string& source, vmtest::GameOptions options = {});
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // A new instance of the object with the next id (from 100001), in the
    // object's lists, the room's active list by depth and the id map.
    CInstance* Create(int32_t objectIndex, float depth = 0.0f, float x = 0.0f, float y = 0.0f);
    // The same without a room or map entry.
    CInstance* CreateLoose(int32_t objectIndex);

    vmtest::Game game;
    CRoom room;
    int32_t nextId = 100001;
};

// Ids of the instances a list holds, first to last.
std::vector<int32_t> ActiveIds(const CRoom& room);
std::vector<int32_t> DeactivatedIds(const CRoom& room);
std::vector<int32_t> OwnIds(int32_t objectIndex);
std::vector<int32_t> AllIds(int32_t objectIndex);

// Puts the instance, object and event state back to nothing.
void ResetWorldState();

} // namespace objtest
