// The memory manager's limits: the most bytes tracked blocks may hold at
// once (a test's limit), the run limit of each thread (RunLimitScope):
// what one run of code on it may allocate, the margin of the address space
// and the room claimed by code that allocates outside the manager
// (MemoryOutsideRoom).
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Internal.h"
#include "Platform/MemoryManager_Outside.h"
#include "Platform/MemoryManager_Quiet.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace MemoryManagerInternal
{

constinit thread_local RunLimit t_runLimit;

int64_t g_addressCheckedUpTo = 0;
int64_t g_runnerCheckedUpTo = 0;
int64_t g_heapOnlyUpTo = 0;

namespace
{
// Tests: the most bytes tracked blocks may hold at once (0: no limit).
int64_t g_limit = 0;

// Under an address-space limit (ulimit -v) the runner's blocks share the
// process's address space with what others map for themselves: the graphics
// driver's buffers and the code its shader compiler makes, thread stacks,
// libraries. The C library's heap keeps the address space of the blocks a
// game gives back and only the heap can use it again, so once a game had
// filled its memory, the driver could find no room even after the game let
// go of everything (its compiler then ends the process, or the driver
// faults). The runner's own blocks therefore stop short of the limit by a
// margin: a block that would leave less than kAddressMargin of room fails
// as one the system refused, with the game's catchable error. The room
// counts what the heap holds free, where the runner's blocks are cut from
// first; but that space may lie in pieces too small for a block, which the
// heap then takes from the address space after all, so half the margin
// must stay unmapped whatever the heap holds (kUnmappedFloor): near it, a
// block is kept only when the heap served it without growing. The game's
// blocks are held to the whole margin so (and to the missing pieces of the
// reserve and of the runner's cushion): what the heap holds free never stands
// for the room they leave. The room is read from the system only after the
// total grew by up to kAddressStep since the last reading, so filling
// memory costs one reading per step.
constexpr int64_t kAddressMargin = int64_t(32) << 20;
constexpr int64_t kUnmappedFloor = kAddressMargin / 2;
// From a failure to the end of its frame, the runner's blocks may take this
// much of the margin: until the collection at the end of the step, memory
// holds what the game let go of, and the rest of the frame's work (the
// game's code after its catch, the drawing) needs some room, where the
// reserve, taken again at the catch, has taken its 8 MB. The rest of the
// margin stays the driver's: a game that fills memory again after its
// catch never leaves the driver's code compiler without room.
constexpr int64_t kAfterFailureAllowance = int64_t(16) << 20;
// Whose share this thread's allocations take (MemoryShareScope), and
// whether they are work done for a request (MemoryManager_RequestScope).
constinit thread_local MemoryShare t_share = MemoryShare::kGame;
constinit thread_local bool t_request = false;
// The bytes the claims of code that allocates without the manager hold
// (MemoryOutsideRoom), which every share's blocks leave.
int64_t g_outsideHeld = 0;
uint64_t g_addressLimit = 0;
int64_t (*g_addressRoomSource)() = nullptr;
// The unmapped space read before a block that only the heap's free space
// may serve (BlockRoom::kFromHeapOnly).
int64_t g_unmappedBefore = 0;

// The process's size in bytes from /proc/self/statm (its first field, in
// pages), read without allocating (the manager's lock is held); -1 when
// unreadable.
int64_t ProcessAddressBytes()
{
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[128];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    return int64_t(strtoll(text, nullptr, 10)) * int64_t(sysconf(_SC_PAGESIZE));
}

// The address space the runner's blocks may still take: the limit less the
// process's size (unmapped), and that with what the C library's heap holds
// free (room). INT64_MAX for both when unknown. A test's source gives a
// room that is all unmapped. The heap's figure is asked for (it walks the
// heap's free lists) only when the unmapped space alone leaves less than
// enough.
struct AddressReading
{
    int64_t room;
    int64_t unmapped;
    int64_t heapFree;
};

AddressReading ReadAddressRoom(int64_t enough)
{
    if (g_addressRoomSource != nullptr)
    {
        const int64_t room = g_addressRoomSource() - CushionBytesCounted();
        return AddressReading{room, room, 0};
    }
    const int64_t size = ProcessAddressBytes();
    if (size < 0)
        return AddressReading{INT64_MAX, INT64_MAX, 0};
    const int64_t unmapped = int64_t(g_addressLimit) - size;
    if (unmapped >= enough)
        return AddressReading{unmapped, unmapped, 0};
    const int64_t heapFree = int64_t(mallinfo2().fordblks);
    return AddressReading{unmapped + heapFree, unmapped, heapFree};
}

// Whether the unmapped address space holds bytes for code that allocates
// outside the manager besides the kept bytes that must stay unmapped.
bool UnmappedHolds(int64_t bytes, int64_t kept)
{
    const AddressReading r = ReadAddressRoom(kept + bytes + kAddressStep);
    return r.unmapped == INT64_MAX || r.unmapped - bytes >= kept;
}

MemoryShare Share()
{
    return MemoryManager::OnMainThread() ? t_share : MemoryShare::kRunner;
}

// What the blocks of each share leave of the address space: the runner's leave
// the margin (less the allowance after a failure) and the reserve's pieces
// not held; the game's the runner's cushion's pieces not held besides (those
// held are mapped already); a library's none of these. Every share leaves
// what the claims of code that allocates without the manager hold.
int64_t AddressKeptBy(MemoryShare share)
{
    if (share == MemoryShare::kLibrary)
        return g_outsideHeld;
    const int64_t kept = kAddressMargin - (MarginLifted() ? kAfterFailureAllowance : 0) +
                         ReserveBytesMissing() + g_outsideHeld;
    return share == MemoryShare::kGame ? kept + CushionBytesMissing() : kept;
}

int64_t AddressKept()
{
    return AddressKeptBy(Share());
}

bool NoAddressChecks()
{
    return (g_addressLimit == 0 && g_addressRoomSource == nullptr) || ReserveOpen();
}

// The unmapped space that must stay: half the margin, half of it after a
// failure, and what the claims of code that allocates without the manager
// hold.
int64_t UnmappedFloor()
{
    if (Share() == MemoryShare::kLibrary)
        return g_outsideHeld;
    return (MarginLifted() ? kUnmappedFloor / 2 : kUnmappedFloor) + g_outsideHeld;
}

// A runner's block that finds no other room is mapped where pieces of
// the runner's cushion were (with a heap block's growth of the heap besides).
constexpr int64_t kHeapGrowthSlack = int64_t(256) << 10;

BlockRoom FromRunnerCushion(MemoryShare share, size_t size, bool mapping, BlockRoom otherwise)
{
    if (share != MemoryShare::kRunner)
        return otherwise;
    const int64_t bytes = mapping ? int64_t(MappedBytes(size)) : int64_t(size) + kHeapGrowthSlack;
    return CushionCovers(bytes) ? BlockRoom::kYes : otherwise;
}

// Whether size more bytes leave the margin of the address space to others,
// and room for the reserve's pieces not held (and the game's blocks for
// the runner's cushion's). While a failure's report is made (until the game's
// code goes on) and once the game is ending, the margin and the reserve
// are theirs to use; for the rest of a failure's frame, a part of the
// margin is everyone's. A runner's block of the heap may take its size of
// the unmapped space down to the floor; below that (a game's below what it
// leaves), only one the heap's free space serves (BlockRoom::kFromHeapOnly:
// the caller looks whether the process grew once it has the block); a
// mapping of its own takes its size from there too, where it must leave
// the whole margin. A runner's block that finds no room so takes it from
// the runner's cushion.
BlockRoom AddressRoomAllows(size_t size, bool mapping)
{
    if (NoAddressChecks())
        return BlockRoom::kYes;
    const int64_t after = g_totalAllocated + int64_t(size);
    const MemoryShare share = Share();
    if (after <= g_addressCheckedUpTo || (!mapping && after <= g_heapOnlyUpTo) ||
        (share == MemoryShare::kRunner && after <= g_runnerCheckedUpTo))
        return BlockRoom::kYes;
    const int64_t bytes = int64_t(size);
    const AddressReading r = ReadAddressRoom(std::max(AddressKept(), UnmappedFloor()) + bytes + kAddressStep);
    if (r.room == INT64_MAX)
        return BlockRoom::kYes;
    const int64_t roomLeft = r.room - AddressKept() - bytes;
    const int64_t unmappedLeft =
        r.unmapped - (mapping || share == MemoryShare::kGame ? AddressKept() : UnmappedFloor()) - bytes;
    if (roomLeft < 0)
        return FromRunnerCushion(share, size, mapping, BlockRoom::kNo);
    if (unmappedLeft < 0)
    {
        g_unmappedBefore = r.unmapped;
        return FromRunnerCushion(share, size, mapping,
                                 !mapping && r.heapFree >= bytes ? BlockRoom::kFromHeapOnly : BlockRoom::kNo);
    }
    // What was read holds up to a step on for the share it was read for
    // and those that leave more room: the runner's reading never lets the
    // game's blocks into the runner's cushion (a library's is not kept).
    const int64_t upTo = after + std::min(std::min(roomLeft, unmappedLeft), kAddressStep);
    if (share == MemoryShare::kGame)
        g_addressCheckedUpTo = upTo;
    else if (share == MemoryShare::kRunner)
        g_runnerCheckedUpTo = upTo;
    return BlockRoom::kYes;
}
} // namespace

int64_t AddressSpaceForCushion()
{
    if (ReserveOpen())
        return 0;
    const AddressReading r = ReadAddressRoom(0);
    return r.unmapped == INT64_MAX ? INT64_MAX : r.unmapped - AddressKeptBy(MemoryShare::kRunner);
}

void ForgetAddressReading()
{
    ManagerLock lock;
    g_addressCheckedUpTo = 0;
    g_runnerCheckedUpTo = 0;
    g_heapOnlyUpTo = 0;
}

bool AddressRoomForMapping(size_t bytes)
{
    g_addressCheckedUpTo = 0;
    g_runnerCheckedUpTo = 0;
    g_heapOnlyUpTo = 0;
    if (NoAddressChecks())
        return true;
    const AddressReading r = ReadAddressRoom(0);
    return r.unmapped == INT64_MAX || int64_t(bytes) <= r.unmapped - AddressKept();
}

void ReadAddressLimit()
{
#if !TALVEXION_SANITIZED
    rlimit limit{};
    ManagerLock lock;
    g_addressLimit = getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 0;
    g_addressCheckedUpTo = 0;
    g_runnerCheckedUpTo = 0;
    g_heapOnlyUpTo = 0;
#endif
}

bool AddressSpaceLimited()
{
    return g_addressLimit != 0 || g_addressRoomSource != nullptr;
}

bool TestLimitSet()
{
    return g_limit > 0;
}

bool FailedForWantOfAddressSpace()
{
    return g_addressLimit != 0 && g_addressRoomSource == nullptr && g_limit == 0 &&
           !(t_runLimit.on && t_runLimit.passed);
}

// Whether this thread's run limit refuses growing the total by bytes
// (under the lock; asked only while the limit is on).
__attribute__((noinline)) bool RunLimitRefuses(int64_t bytes)
{
    if (g_totalAllocated + t_runLimit.outside + bytes <= t_runLimit.top)
        return false;
    t_runLimit.passed = true;
    return true;
}

// Whether size more bytes of tracked blocks stay within the limit that a
// test set, the whole reserve counted in it (its pieces not held too,
// unless a report or the game's end may take them), and leave the room of
// the address space that others need.
BlockRoom WithinLimit(size_t size, bool mapping)
{
    const int64_t reserve = ReserveOpen() ? ReserveBytesHeld() : ReserveBytesHeld() + ReserveBytesMissing();
    if (g_limit > 0 && int64_t(size) > g_limit - reserve - g_totalAllocated)
        return BlockRoom::kNo;
    return AddressRoomAllows(size, mapping);
}

bool UnmappedFloorKept()
{
    // The process may not have grown where it is below the floor already,
    // nor into what the game's blocks leave.
    const int64_t size = ProcessAddressBytes();
    const int64_t floor =
        Share() == MemoryShare::kGame ? g_unmappedBefore : std::min(UnmappedFloor(), g_unmappedBefore);
    if (size >= 0 && int64_t(g_addressLimit) - size < floor)
        return false;
    // The heap serves blocks from its free space: the next ones, up to a
    // little growth, are taken from it without looking again (the game's
    // only where the look was made for them).
    if (Share() == MemoryShare::kGame)
        g_heapOnlyUpTo = g_totalAllocated + kHeapOnlyStep;
    return true;
}

} // namespace MemoryManagerInternal

using namespace MemoryManagerInternal;

MemoryShareScope::MemoryShareScope(MemoryShare share) : m_saved(t_share), m_savedRequest(t_request)
{
    t_share = share;
    t_request = false;
}

MemoryShareScope::~MemoryShareScope()
{
    t_share = m_saved;
    t_request = m_savedRequest;
}

MemoryShare MemoryManager_Share()
{
    return Share();
}

bool MemoryManager_ForRequest()
{
    return t_request;
}

MemoryManager_RequestScope::MemoryManager_RequestScope(MemoryShare share) : m_share(share)
{
    t_request = true;
}

bool MemoryOutsideRoom::Ask(int64_t bytes, MemoryShare share)
{
    Release();
    if (bytes <= 0)
        return true;
    ManagerLock lock;
    // Read even while a failure's report may take the margin: the claim is
    // for work that goes on after the report, and its library faults where
    // a block would fail.
    if (AddressSpaceLimited())
    {
        const bool had = UnmappedHolds(bytes, AddressKeptBy(share)) ||
                         (share == MemoryShare::kRunner && CushionCovers(bytes));
        if (!had)
            return false;
    }
    m_bytes = bytes;
    g_outsideHeld += bytes;
    // What was read before holds no more for the blocks: the claim is theirs
    // to leave.
    g_addressCheckedUpTo = 0;
    g_runnerCheckedUpTo = 0;
    g_heapOnlyUpTo = 0;
    return true;
}

void MemoryOutsideRoom::Keep(int64_t bytes)
{
    if (bytes < 0 || bytes >= m_bytes)
        return;
    ManagerLock lock;
    g_outsideHeld -= m_bytes - bytes;
    m_bytes = bytes;
}

void MemoryOutsideRoom::Release()
{
    if (m_bytes == 0)
        return;
    ManagerLock lock;
    g_outsideHeld -= m_bytes;
    m_bytes = 0;
}

bool MemoryManager_GameMayTakeOutside(size_t bytes)
{
    ManagerLock lock;
    if (Share() != MemoryShare::kGame || NoAddressChecks())
        return true;
    return UnmappedHolds(int64_t(bytes), AddressKeptBy(MemoryShare::kGame));
}

bool MemoryManager_RunnerMayTakeOutside(size_t bytes)
{
    ManagerLock lock;
    if (NoAddressChecks())
        return true;
    return UnmappedHolds(int64_t(bytes), UnmappedFloor());
}

void MemoryManager::SetAddressRoomSource(int64_t (*source)())
{
    ManagerLock lock;
    g_addressRoomSource = source;
    // The runner's cushion is held again the new way at the next frame.
    GiveCushionLocked(source != nullptr);
    g_addressCheckedUpTo = 0;
    g_runnerCheckedUpTo = 0;
    g_heapOnlyUpTo = 0;
}

void MemoryManager::SetLimit(int64_t bytes)
{
    ManagerLock lock;
    g_limit = bytes > 0 ? bytes : 0;
}

MemoryManager::RunLimitScope::RunLimitScope(int64_t top)
{
    static_assert(sizeof m_saved >= sizeof(RunLimit), "room for the previous limit");
    memcpy(m_saved, &t_runLimit, sizeof(RunLimit));
    t_runLimit = RunLimit{true, false, top, 0};
}

MemoryManager::RunLimitScope::~RunLimitScope()
{
    memcpy(&t_runLimit, m_saved, sizeof(RunLimit));
}

bool MemoryManager::RunLimitPassed()
{
    return t_runLimit.passed;
}

bool MemoryManager::ChargeRunLimit(int64_t bytes)
{
    if (!t_runLimit.on || bytes <= 0)
        return true;
    ManagerLock lock;
    if (RunLimitRefuses(bytes))
        return false;
    t_runLimit.outside += bytes;
    return true;
}
