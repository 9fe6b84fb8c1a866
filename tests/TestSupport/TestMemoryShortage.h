// Memory running out in the middle of a change, as a game meets it, for
// the tests of what a failed change leaves behind: the memory manager's
// limit stands in for a machine that has no more.
#pragma once

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Quiet.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

// While one stands, a failed allocation raises the game's error, as the
// runner has it (on the thread Init records as the main one), and each
// failure's report logs into a log of its own; the pools are on. What it
// changed is put back.
class GameMemoryErrors
{
public:
    GameMemoryErrors() : m_savedPools(MemoryManager::PoolsEnabled()), m_savedCallback(MemoryErrorCallback)
    {
        MemoryManager::Init();
        MemoryErrorCallback = [](const char* text, int)
        {
            NoteFailure(text);
            RuntimeErrorText(text);
        };
        m_savedLog = g_pMainLog;
        g_pMainLog = &m_log;
    }
    ~GameMemoryErrors()
    {
        MemoryManager::SetLimit(0);
        MemoryErrorCallback = m_savedCallback;
        MemoryManager::FrameTick();
        MemoryManager::SetPoolsEnabled(m_savedPools);
        g_pMainLog = m_savedLog;
    }
    GameMemoryErrors(const GameMemoryErrors&) = delete;
    GameMemoryErrors& operator=(const GameMemoryErrors&) = delete;

    // The manager may give room bytes beyond what it holds now (and its
    // reserve, which a failure gives to its report) until the limit is
    // lifted (SetLimit(0), as this scope's end does).
    static void LeaveRoom(int64_t room)
    {
        const int64_t reserve = MemoryManager::HoldsReserve() ? int64_t(8) << 20 : 0;
        Held() = MemoryManager::TotalAllocated();
        RoomThatFailed() = -1;
        MemoryManager::SetLimit(Held() + reserve + room);
    }

    // The room that would have let the first allocation that failed since
    // LeaveRoom through (what the manager held beyond what it held then, and
    // the allocation's own bytes); -1 when none failed with the error.
    static int64_t& RoomThatFailed()
    {
        static int64_t room = -1;
        return room;
    }

    // The rooms at which a change fails at each of its allocations in turn,
    // and last the one at which it runs through: from none, each room is
    // just enough for the allocation that failed with the one before.
    // attempt(room) makes the change with that room left (through Short, not
    // quiet) and tells whether it raised. At most limit rooms.
    template <typename Attempt>
    static std::vector<int64_t> EachAllocationInTurn(Attempt&& attempt, int limit = 10000)
    {
        std::vector<int64_t> rooms;
        for (int64_t room = 0; int(rooms.size()) < limit;)
        {
            rooms.push_back(room);
            if (!attempt(room))
                break;
            // A failure the error did not report (none is expected) moves on by a byte.
            room = RoomThatFailed() > room ? RoomThatFailed() : room + 1;
        }
        return rooms;
    }

    // The change with room bytes left beyond what the manager holds (and
    // its reserve); true when it raised. Quiet, a failed allocation gives
    // no memory and raises nothing, as where no error can be raised (the
    // change may still fail: its result tells). The reserve a failure gave
    // its report is taken again afterwards, as the game's next frame would.
    template <typename F> static bool Short(F&& change, int64_t room, bool quiet)
    {
        bool raised = false;
        {
            std::optional<MemoryManager_QuietScope> noErrors;
            if (quiet)
                noErrors.emplace();
            LeaveRoom(room);
            try
            {
                change();
            }
            catch (const ZrTXSException&)
            {
                raised = true;
            }
            catch (const std::bad_alloc&)
            {
                raised = true;
            }
            MemoryManager::SetLimit(0);
        }
        MemoryManager::FrameTick();
        return raised;
    }

private:
    static int64_t& Held()
    {
        static int64_t held = 0;
        return held;
    }
    static void NoteFailure(const char* text)
    {
        const char* size = strstr(text, "allocate ");
        if (RoomThatFailed() >= 0 || size == nullptr)
            return;
        RoomThatFailed() =
            MemoryManager::TotalAllocated() - Held() + int64_t(strtoull(size + 9, nullptr, 10));
    }

    bool m_savedPools;
    void (*m_savedCallback)(const char*, int);
    tagIConsole* m_savedLog = nullptr;
    TErrStreamConsole m_log;
};
