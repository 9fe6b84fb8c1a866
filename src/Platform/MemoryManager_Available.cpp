// How much memory the process can still be given, for blocks that are
// filled as soon as they are made. The system promises far more than it has
// (an allocation of tens of gigabytes succeeds at once), so a block that is
// then written page by page grows until the process is killed; asking
// first lets such a request fail at once instead.
#include "Platform/MemoryManager.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

constexpr uint64_t kUnlimited = ~uint64_t(0);
// Smaller blocks are never checked: reading the figures costs more than
// such a block could harm.
constexpr size_t kCheckedFrom = size_t(64) << 20;

uint64_t (*g_Source)() = nullptr;

// The value (in kB) of a "Name: value kB" line of a /proc file; kUnlimited
// when the file or the line is missing.
uint64_t ProcKilobytes(const char* file, const char* name)
{
    FILE* f = fopen(file, "r");
    if (f == nullptr)
        return kUnlimited;
    char line[256];
    const size_t length = strlen(name);
    uint64_t value = kUnlimited;
    while (fgets(line, sizeof line, f) != nullptr)
    {
        if (strncmp(line, name, length) == 0 && line[length] == ':')
        {
            value = strtoull(line + length + 1, nullptr, 10);
            break;
        }
    }
    fclose(f);
    return value;
}

// A number read from a cgroup file; kUnlimited for "max" or a missing file.
uint64_t CgroupNumber(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr)
        return kUnlimited;
    char text[64] = {};
    const bool read = fgets(text, sizeof text, f) != nullptr;
    fclose(f);
    if (!read || strncmp(text, "max", 3) == 0)
        return kUnlimited;
    return strtoull(text, nullptr, 10);
}

// What the process's memory control group still allows: limit less usage,
// for the unified hierarchy ("0::/path") and the memory controller of the
// older one ("N:memory:/path").
uint64_t CgroupRoom()
{
    FILE* f = fopen("/proc/self/cgroup", "r");
    if (f == nullptr)
        return kUnlimited;
    uint64_t room = kUnlimited;
    char line[1024];
    while (fgets(line, sizeof line, f) != nullptr)
    {
        std::string entry = line;
        while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r'))
            entry.pop_back();
        const size_t first = entry.find(':');
        const size_t second = first == std::string::npos ? first : entry.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = entry.substr(first + 1, second - first - 1);
        const std::string path = entry.substr(second + 1);
        if (path.find("..") != std::string::npos)
            continue;
        uint64_t limit = kUnlimited, usage = 0;
        if (controllers.empty())
        {
            limit = CgroupNumber("/sys/fs/cgroup" + path + "/memory.max");
            usage = CgroupNumber("/sys/fs/cgroup" + path + "/memory.current");
        }
        else if (controllers == "memory" || controllers.find("memory,") == 0 ||
                 controllers.find(",memory") != std::string::npos)
        {
            limit = CgroupNumber("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes");
            usage = CgroupNumber("/sys/fs/cgroup/memory" + path + "/memory.usage_in_bytes");
        }
        if (limit != kUnlimited && usage != kUnlimited)
            room = std::min(room, limit > usage ? limit - usage : 0);
    }
    fclose(f);
    return room;
}

uint64_t SystemAvailable()
{
    uint64_t available = kUnlimited;
    const uint64_t memory = ProcKilobytes("/proc/meminfo", "MemAvailable");
    if (memory != kUnlimited)
    {
        const uint64_t swap = ProcKilobytes("/proc/meminfo", "SwapFree");
        available = (memory + (swap != kUnlimited ? swap : 0)) * 1024;
    }
    available = std::min(available, CgroupRoom());
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    {
        const uint64_t size = ProcKilobytes("/proc/self/status", "VmSize");
        const uint64_t used = size != kUnlimited ? size * 1024 : 0;
        available = std::min<uint64_t>(available, limit.rlim_cur > used ? limit.rlim_cur - used : 0);
    }
    return available;
}

} // namespace

uint64_t MemoryManager::AvailableBytes()
{
    return g_Source != nullptr ? g_Source() : SystemAvailable();
}

void MemoryManager::SetAvailableBytesSource(uint64_t (*source)())
{
    g_Source = source;
}

bool MemoryManager::EnsureBacked(size_t bytes, size_t blockBytes)
{
    if (bytes < kCheckedFrom || bytes <= AvailableBytes())
        return true;
    ReportAllocationFailure(blockBytes != 0 ? blockBytes : bytes);
    return false;
}
