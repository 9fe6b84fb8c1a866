// The event-data map of one dispatch (event_data, g_EventDataMap): a map
// the runner makes for the events it runs and destroys after them. The
// game may destroy that map in its event and make another, which then has
// the same index: the runner takes its map back by identity, the index and
// the serial the map had when it was made, so it never destroys the game's.
#pragma once

#include <cstdint>

// A map's serial (0 when the index names none), and the destruction of the
// map under the index only while it is the map of that serial (a serial of
// 0 destroys nothing). For maps handed to events and destroyed later;
// the data layer's services (DataServices::mapSerial, mapDestroyIfSerial)
// do the work.
uint64_t EventData_MapSerial(int32_t map);
void EventData_DestroyMap(int32_t map, uint64_t serial);

// The map is event_data while the scope stands (the one before it
// afterwards), and is destroyed as the scope ends, also when an error
// leaves the events, while its index still names it.
class EventDataMapScope
{
public:
    explicit EventDataMapScope(int32_t map);
    ~EventDataMapScope();
    EventDataMapScope(const EventDataMapScope&) = delete;
    EventDataMapScope& operator=(const EventDataMapScope&) = delete;

private:
    int32_t m_map;
    uint64_t m_serial;
    int32_t m_previous;
};
