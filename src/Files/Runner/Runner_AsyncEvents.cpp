#include "Files/Runner/Runner_AsyncEvents.h"

#include "Files/Code/Code_EventContextMap.h"
#include "Files/Code/Code_Services.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Thread.h"

#include <cstring>
#include <optional>
#include <string>

int32_t g_AsyncLoad = -1;
uint64_t (*Async_BufferSerial)(int32_t bufferIndex) = nullptr;
void (*Async_FreeBuffer)(int32_t bufferIndex, uint64_t serial) = nullptr;
void (*Async_PollTransfers)() = nullptr;

namespace
{

// The list: its first and last entries (both null when it is empty).
HTTP_REQ_CONTEXT* g_First = nullptr;
HTTP_REQ_CONTEXT* g_Last = nullptr;

// The id the next entry takes; extensions read it through their table.
int32_t g_NextId = 0;

Mutex& HttpMutex()
{
    static Mutex mutex("HttpMutex");
    return mutex;
}

// The user data of a queued event.
struct AsyncPayload
{
    int32_t asyncMap;
    int32_t eventKind;
    int32_t bufferIndex; // -1 for none
    const void* owner;   // null for none
    uint64_t bufferSerial = 0;
    uint64_t mapSerial = 0;
};

int32_t PayloadCompletion(HTTP_REQ_CONTEXT*, void* userData, int32_t* asyncMap)
{
    const AsyncPayload* payload = static_cast<const AsyncPayload*>(userData);
    *asyncMap = payload->asyncMap;
    return payload->eventKind;
}

void PayloadCleanup(HTTP_REQ_CONTEXT* entry)
{
    AsyncPayload* payload = static_cast<AsyncPayload*>(entry->m_userData);
    if (payload == nullptr)
        return;
    // Taken back by identity: the event may have destroyed its map and made
    // one of the game's under the same index.
    EventData_DestroyMap(payload->asyncMap, payload->mapSerial);
    if (payload->bufferIndex >= 0 && Async_FreeBuffer != nullptr)
        Async_FreeBuffer(payload->bufferIndex, payload->bufferSerial);
    delete payload;
    entry->m_userData = nullptr;
}

void Queue(AsyncPayload* payload)
{
    payload->mapSerial = EventData_MapSerial(payload->asyncMap);
    if (payload->bufferIndex >= 0 && Async_BufferSerial != nullptr)
        payload->bufferSerial = Async_BufferSerial(payload->bufferIndex);
    // One hold of the recursive lock around the link and the status, so a
    // drain on another thread sees the entry only once it is complete.
    HttpMutexScope lock;
    HTTP_REQ_CONTEXT* entry =
        new HTTP_REQ_CONTEXT(nullptr, 0, PayloadCompletion, PayloadCleanup, payload, true);
    entry->m_status = ASYNC_STATUS_COMPLETE;
}

} // namespace

const int32_t* Async_RequestCounter()
{
    return &g_NextId;
}

int32_t Async_TakeRequestId()
{
    HttpMutexScope lock;
    return g_NextId++;
}

void HttpMutex_Lock()
{
    HttpMutex().Lock();
}

void HttpMutex_Unlock()
{
    HttpMutex().Unlock();
}

HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(const char* url, int32_t dataLength, AsyncCompletionFn completion,
                                   AsyncCleanupFn cleanup, void* userData, bool appendAtBack)
    : m_next(nullptr), m_data(nullptr), m_userData(userData), m_url(nullptr), m_completion(completion),
      m_cleanup(cleanup), m_step(nullptr), m_active(true), m_status(ASYNC_STATUS_NEW), m_id(0),
      m_httpStatus(200), m_headerMap(-1), m_dataLength(dataLength), m_downloadedSize(0), m_contentLength(-1),
      m_headerMapSerial(0)
{
    HttpMutexScope http;
    DataLockScope ds;
    // Everything the entry holds is had before it joins the list: an
    // allocation that fails (the game's error) leaves no entry there, and
    // nothing of this one behind.
    try
    {
        if (dataLength > 0)
        {
            m_data = static_cast<uint8_t*>(MemAllocNoClear(size_t(dataLength)));
            memset(m_data, 0xFF, size_t(dataLength));
        }
        if (url != nullptr)
        {
            const size_t n = strlen(url) + 1;
            m_url = static_cast<char*>(MemAllocNoClear(n));
            memcpy(m_url, url, n);
        }
        m_headerMap = g_DataServices.mapCreate();
        m_headerMapSerial = EventData_MapSerial(m_headerMap);
    }
    catch (...)
    {
        MemFree(m_data);
        MemFree(m_url);
        throw;
    }
    if (appendAtBack && g_Last != nullptr)
    {
        g_Last->m_next = this;
        g_Last = this;
    }
    else
    {
        m_next = g_First;
        g_First = this;
        if (g_Last == nullptr)
            g_Last = this;
    }
    m_id = g_NextId++;
}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT()
{
    HttpMutexScope http;
    MemFree(m_data);
    MemFree(m_url);
    m_data = nullptr;
    m_url = nullptr;
    if (m_headerMap >= 0)
    {
        EventData_DestroyMap(m_headerMap, m_headerMapSerial);
        m_headerMap = -1;
    }
}

void HTTP_REQ_CONTEXT::SetResponseHeaders(const char* headerText)
{
    if (headerText == nullptr)
        return;
    DataLockScope ds;
    const char* line = headerText;
    while (*line != '\0')
    {
        size_t length = strcspn(line, "\r\n");
        const std::string text(line, length);
        const size_t colon = text.find(": ");
        if (colon != std::string::npos)
            g_DataServices.mapAddString(m_headerMap, text.substr(0, colon).c_str(), text.substr(colon + 2).c_str());
        line += length;
        while (*line == '\r' || *line == '\n')
            ++line;
    }
}

void Async_QueueEvent(int32_t asyncMap, int32_t eventKind)
{
    Queue(new AsyncPayload{asyncMap, eventKind, -1, nullptr});
}

void Async_QueueEventWithBuffer(int32_t asyncMap, int32_t bufferIndex, int32_t eventKind)
{
    Queue(new AsyncPayload{asyncMap, eventKind, bufferIndex, nullptr});
}

void Async_QueueOwnedEvent(const void* owner, int32_t asyncMap, int32_t bufferIndex, int32_t eventKind)
{
    Queue(new AsyncPayload{asyncMap, eventKind, bufferIndex, owner});
}

namespace
{

// Whether the entry is a queued event of the owner.
bool OwnedBy(const HTTP_REQ_CONTEXT* entry, const void* owner)
{
    return owner != nullptr && entry->m_completion == PayloadCompletion && entry->m_userData != nullptr &&
           static_cast<const AsyncPayload*>(entry->m_userData)->owner == owner;
}

} // namespace

size_t Async_DropEventsOf(const void* owner)
{
    HttpMutexScope http;
    // The ds lock only once there is a map to free (the list is usually
    // without any event of the owner).
    std::optional<DataLockScope> ds;
    size_t dropped = 0;
    HTTP_REQ_CONTEXT* previous = nullptr;
    for (HTTP_REQ_CONTEXT* entry = g_First; entry != nullptr;)
    {
        HTTP_REQ_CONTEXT* next = entry->m_next;
        if (!OwnedBy(entry, owner))
        {
            previous = entry;
            entry = next;
            continue;
        }
        if (!ds)
            ds.emplace();
        Async_Unlink(entry, previous);
        PayloadCleanup(entry);
        delete entry;
        ++dropped;
        entry = next;
    }
    return dropped;
}

bool Async_HoldsEventsOf(const void* owner)
{
    HttpMutexScope http;
    for (const HTTP_REQ_CONTEXT* entry = g_First; entry != nullptr; entry = entry->m_next)
    {
        if (OwnedBy(entry, owner))
            return true;
    }
    return false;
}

HTTP_REQ_CONTEXT* Async_First()
{
    HttpMutexScope http;
    return g_First;
}

void Async_Unlink(HTTP_REQ_CONTEXT* entry, HTTP_REQ_CONTEXT* previous)
{
    HttpMutexScope http;
    if (previous != nullptr)
        previous->m_next = entry->m_next;
    else
        g_First = entry->m_next;
    if (g_Last == entry)
        g_Last = previous;
    entry->m_next = nullptr;
}

bool Async_Remove(HTTP_REQ_CONTEXT* entry)
{
    HttpMutexScope http;
    HTTP_REQ_CONTEXT* previous = nullptr;
    for (HTTP_REQ_CONTEXT* at = g_First; at != nullptr; previous = at, at = at->m_next)
    {
        if (at == entry)
        {
            Async_Unlink(entry, previous);
            return true;
        }
    }
    return false;
}

HTTP_REQ_CONTEXT* Async_PopFirst()
{
    HttpMutexScope http;
    HTTP_REQ_CONTEXT* entry = g_First;
    if (entry != nullptr)
        Async_Unlink(entry, nullptr);
    return entry;
}

void Async_FreeAll()
{
    HttpMutexScope http;
    DataLockScope ds;
    while (HTTP_REQ_CONTEXT* entry = Async_PopFirst())
    {
        if (entry->m_cleanup != nullptr)
            entry->m_cleanup(entry);
        delete entry;
    }
}
