#include "Files/Code/Code_EventContextMap.h"

#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_Services.h"

EventDataServices g_EventDataServices{};

EventDataMapScope::EventDataMapScope(int32_t map)
    : m_map(map),
      m_serial(map >= 0 && g_EventDataServices.mapSerial != nullptr ? g_EventDataServices.mapSerial(map) : 0),
      m_previous(g_EventDataMap)
{
    g_EventDataMap = map;
}

EventDataMapScope::~EventDataMapScope()
{
    if (m_serial != 0)
    {
        DataLockScope lock;
        if (g_EventDataServices.mapSerial(m_map) == m_serial)
            g_DataServices.mapDestroy(m_map);
    }
    // (A map of an outer dispatch under the same index is gone.)
    g_EventDataMap = m_previous == m_map ? -1 : m_previous;
}
