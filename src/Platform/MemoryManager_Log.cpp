// The memory log: an optional file of memory events. Records are "NAME",
// int32 length, the name's bytes (written when a name first gets an id; ids
// count from 0 in order of first use) and "EVNT", int32 length, the event
// text. Nothing in the runner opens it; while it is closed every log
// operation does nothing.
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Thread.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
struct MemoryLog
{
    Mutex lock{"MemoryLogMutex"};
    bool open = false;
    std::string path;
    size_t bufferBytes = 0;
    std::vector<char> buffer;
    std::unordered_map<std::string, int> names;
};

// Never destroyed: events may be logged until the process ends.
MemoryLog& Log()
{
    static MemoryLog* const log = new MemoryLog();
    return *log;
}

struct LogLock
{
    LogLock() { Log().lock.Lock(); }
    ~LogLock() { Log().lock.Unlock(); }
};

void AppendToFile(const std::string& path, const char* data, size_t n)
{
    if (n == 0)
        return;
    if (FILE* f = fopen(path.c_str(), "ab"))
    {
        fwrite(data, 1, n, f);
        fclose(f);
    }
}

void Flush(MemoryLog& log)
{
    AppendToFile(log.path, log.buffer.data(), log.buffer.size());
    log.buffer.clear();
}

void WriteRecord(MemoryLog& log, const char tag[4], const char* text, size_t length)
{
    std::string record(tag, 4);
    const int32_t n = static_cast<int32_t>(length);
    record.append(reinterpret_cast<const char*>(&n), sizeof n);
    record.append(text, length);
    if (log.bufferBytes == 0)
    {
        AppendToFile(log.path, record.data(), record.size());
        return;
    }
    if (log.buffer.size() + record.size() > log.bufferBytes)
        Flush(log);
    if (record.size() > log.bufferBytes)
        AppendToFile(log.path, record.data(), record.size());
    else
        log.buffer.insert(log.buffer.end(), record.begin(), record.end());
}
} // namespace

bool MemoryManager::OpenLog(const char* path, size_t bufferBytes)
{
    if (!path || !*path)
        return false;
    LogLock lock;
    MemoryLog& log = Log();
    if (log.open)
        Flush(log);
    log.open = true;
    log.path = path;
    log.bufferBytes = bufferBytes;
    log.buffer.clear();
    log.buffer.reserve(bufferBytes);
    log.names.clear();
    return true;
}

void MemoryManager::CloseLog()
{
    LogLock lock;
    MemoryLog& log = Log();
    if (!log.open)
        return;
    Flush(log);
    log.open = false;
    log.names.clear();
}

void MemoryManager::LogEvent(const char* format, ...)
{
    LogLock lock;
    MemoryLog& log = Log();
    if (!log.open || !format)
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    WriteRecord(log, "EVNT", text, strlen(text));
}

int MemoryManager::FindLogName(const char* name)
{
    if (!name)
        return -1;
    LogLock lock;
    MemoryLog& log = Log();
    if (!log.open)
        return -1;
    auto it = log.names.find(name);
    return it == log.names.end() ? -1 : it->second;
}

int MemoryManager::GetLogNameId(const char* name, int* id)
{
    int result = -1;
    if (name)
    {
        LogLock lock;
        MemoryLog& log = Log();
        if (log.open)
        {
            auto [it, added] = log.names.try_emplace(name, static_cast<int>(log.names.size()));
            if (added)
                WriteRecord(log, "NAME", name, strlen(name));
            result = it->second;
        }
    }
    if (id)
        *id = result;
    return result;
}
