#include "Files/Support/Support_JsonAlloc.h"

#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Quiet.h"

#include <cstdlib>
#include <cstring>

namespace
{

// The state of this thread's watch: whether one stands, whether an
// allocation failed under it, and the size that one asked for.
struct WatchState
{
    int depth = 0;
    bool failed = false;
    size_t failedSize = 0;
    // Tests: the allocation number from which on all fail (-1: none).
    int64_t failFrom = -1;
    int64_t count = 0;
};

thread_local WatchState t_watch;

// What a failed copy of a text gives under a watch: json-c stores a key it
// copied without looking at the copy, and would hash a null one.
char g_emptyText[1] = {'\0'};

// Whether the allocation that is about to be asked for may be (false: it
// fails without asking the system, after one that failed before it or as
// a test has it fail).
bool MayAllocate()
{
    WatchState& w = t_watch;
    if (w.depth == 0)
        return true;
    if (w.failed)
        return false;
    const int64_t number = w.count++;
    return w.failFrom < 0 || number < w.failFrom;
}

// Under a watch, a failed allocation of size bytes is remembered.
void NoteFailure(size_t size)
{
    WatchState& w = t_watch;
    if (w.depth == 0 || w.failed)
        return;
    w.failed = true;
    w.failedSize = size;
}

} // namespace

JsonAllocWatch::JsonAllocWatch() : m_outerFailed(t_watch.failed), m_outerSize(t_watch.failedSize)
{
    ++t_watch.depth;
    t_watch.failed = false;
    t_watch.failedSize = 0;
}

JsonAllocWatch::~JsonAllocWatch()
{
    // An inner watch's failure is the outer one's too; the last watch
    // leaves nothing behind.
    WatchState& w = t_watch;
    const bool innerFailed = w.failed;
    const size_t innerSize = w.failedSize;
    --w.depth;
    w.failed = w.depth > 0 && (m_outerFailed || innerFailed);
    w.failedSize = !w.failed ? 0 : m_outerFailed ? m_outerSize : innerSize;
}

bool JsonAllocWatch::Failed() const
{
    return t_watch.failed;
}

size_t JsonAllocWatch::FailedSize() const
{
    return t_watch.failedSize;
}

void JsonAlloc_FailFrom(int64_t n)
{
    t_watch.failFrom = n;
    t_watch.count = 0;
}

int64_t JsonAlloc_Count()
{
    return t_watch.count;
}

namespace
{

// A block from the memory manager, quietly: a refusal is only null to
// json-c, which the watch notes; the reader reports it once json-c is done
// (an error raised inside json-c would leave it midway).
void* Allocate(size_t size, bool clear)
{
    if (!MayAllocate())
        return nullptr;
    MemoryManager_QuietScope quiet;
    return MemoryManager::Alloc(size, __FILE__, __LINE__, clear);
}

// Whether p is a block of json-c's that the memory manager gave (others,
// such as a text the C library formatted for json-c, came from malloc).
bool ManagerBlock(const void* p)
{
    return MemoryManager::IsValidPointer(p) || MemoryManager::PoolCellSize(p) != 0;
}

} // namespace

// json-c's allocator: its static library's references to the C library's
// functions are renamed to these.
extern "C" void* tvx_jsonc_malloc(size_t size)
{
    void* p = Allocate(size, false);
    if (p == nullptr && size != 0)
        NoteFailure(size);
    return p;
}

extern "C" void* tvx_jsonc_calloc(size_t count, size_t size)
{
    const bool overflows = size != 0 && count > SIZE_MAX / size;
    void* p = overflows ? nullptr : Allocate(count * size, true);
    if (p == nullptr && count != 0 && size != 0)
        NoteFailure(overflows ? SIZE_MAX : count * size);
    return p;
}

extern "C" void* tvx_jsonc_realloc(void* p, size_t size)
{
    if (p == g_emptyText || p == nullptr)
        return tvx_jsonc_malloc(size);
    if (size == 0)
    {
        MemoryManager::Free(p);
        return nullptr;
    }
    void* moved = nullptr;
    if (MayAllocate())
    {
        if (ManagerBlock(p))
        {
            MemoryManager_QuietScope quiet;
            moved = MemoryManager::Realloc(p, size, __FILE__, __LINE__);
        }
        else
            moved = realloc(p, size);
    }
    if (moved == nullptr)
        NoteFailure(size);
    return moved;
}

extern "C" char* tvx_jsonc_strdup(const char* text)
{
    const size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(Allocate(size, false));
    if (copy != nullptr)
        return static_cast<char*>(memcpy(copy, text, size));
    if (t_watch.depth == 0)
        return nullptr;
    NoteFailure(size);
    return g_emptyText;
}

extern "C" void tvx_jsonc_free(void* p)
{
    if (p != g_emptyText)
        MemoryManager::Free(p);
}
