// The allocations of json-c. The runner links json-c from a copy of its
// static library whose calls to malloc, calloc, realloc, strdup and free
// are renamed to the functions of Support_JsonAlloc.cpp (the build does
// the renaming), because json-c does not tell a failed allocation from bad
// text: a failure there ends its reading as if the text stopped, and
// others drop a string's piece, an array element or an object member and
// go on, so that a shorter value reads as a success.
//
// The blocks come from the memory manager, so that what json-c holds counts
// under the manager's limits and a debugger watch's memory budget as every
// other block of the runner does; a block it refuses is only null to
// json-c (no error is raised inside json-c). A block that json-c received
// from the C library (a text it formatted) goes back there. While a
// JsonAllocWatch stands on the calling thread, the first allocation that
// fails is remembered and every later one of json-c on that thread fails
// at once, so that json-c stops at its next value instead of going on with
// failures through the rest of a long text; a failed copy of a text gives a
// shared empty text instead of null (json-c would read a null key), which
// its free ignores. What json-c made under a failed watch is only to be
// released.
#pragma once

#include <cstddef>
#include <cstdint>

class JsonAllocWatch
{
public:
    JsonAllocWatch();
    ~JsonAllocWatch();
    JsonAllocWatch(const JsonAllocWatch&) = delete;
    JsonAllocWatch& operator=(const JsonAllocWatch&) = delete;

    // Whether an allocation of json-c failed while this watch stood, and
    // the size the first one asked for.
    bool Failed() const;
    size_t FailedSize() const;

private:
    bool m_outerFailed;
    size_t m_outerSize;
};

// Tests: within watches on this thread, json-c's allocation number n
// (counted from 0 from this call on) and every later one fail as the
// system's refusal would; -1 lets them all through again.
void JsonAlloc_FailFrom(int64_t n);
// Tests: json-c's allocations counted on this thread within watches since
// the last JsonAlloc_FailFrom.
int64_t JsonAlloc_Count();
