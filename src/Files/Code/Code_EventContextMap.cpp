/*
 * Lends a map to g_EventDataMap for one scope, pairing its index with its serial so that the
 * teardown spares a map remade under that index.
 */
#include "Files/Code/Code_EventContextMap.h"

#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_Services.h"

uint64_t EventData_MapSerial(int32_t map)
{
    return map >= 0 && g_DataServices.mapSerial != nullptr ? g_DataServices.mapSerial(map) : 0;
}

void EventData_DestroyMap(int32_t map, uint64_t serial)
{
    if (serial != 0 && g_DataServices.mapDestroyIfSerial != nullptr)
        g_DataServices.mapDestroyIfSerial(map, serial);
}

EventDataMapScope::EventDataMapScope(int32_t map)
    : m_map(map), m_serial(EventData_MapSerial(map)), m_previous(g_EventDataMap)
{
    g_EventDataMap = map;
}

EventDataMapScope::~EventDataMapScope()
{
    // If outer and inner scope both hold index 5, the inner one's end leaves -1, not 5.
    EventData_DestroyMap(m_map, m_serial);
    // (A map of an outer dispatch under the same index is gone.)
    g_EventDataMap = m_previous == m_map ? -1 : m_previous;
}
