// Taking the completed entries of the asynchronous list the way the game
// step's asynchronous stage does, for tests and benchmarks that look at the
// events a subsystem queued without running a game.
#pragma once

#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Support/Support_DsCommon.h"
#include "Files/Support/Support_DsMap.h"

#include <cstdint>

// Each completed entry, in list order, is unlinked; its completion gives the
// event kind and the async_load map, take(kind, map) reads them, then the
// map is destroyed and the entry cleaned up and deleted. Entries still
// under way stay. take may drop queued events (a socket it destroys): the
// walk goes on after the last entry left under way, as the game step's
// does. Runs under HttpMutex and the ds lock.
template <class Take> void TestAsync_TakeCompleted(Take&& take)
{
    HttpMutexScope http;
    DsMutexScope ds;
    HTTP_REQ_CONTEXT* previous = nullptr;
    for (HTTP_REQ_CONTEXT* entry = Async_First(); entry != nullptr;)
    {
        if (entry->m_status != ASYNC_STATUS_COMPLETE)
        {
            previous = entry;
            entry = entry->m_next;
            continue;
        }
        Async_Unlink(entry, previous);
        int32_t map = -1;
        const int32_t kind = entry->m_completion(entry, entry->m_userData, &map);
        take(kind, map);
        DsMap_Destroy(map);
        if (entry->m_cleanup != nullptr)
            entry->m_cleanup(entry);
        delete entry;
        entry = previous != nullptr ? previous->m_next : Async_First();
    }
}
