// The asynchronous event list: everything that completes outside the game
// step (HTTP transfers, dialog answers, buffer saves and loads, audio,
// gamepads, native extensions ...) reaches the game as one entry of this
// list, with a ds_map that the game sees as async_load and the kind of
// asynchronous event to fire. Producers append from any thread; once per
// step the game loop drains the completed entries on the main thread.
//
// Locks: "HttpMutex" guards the list and every entry; "DsMutex" guards the
// ds_map table; whenever both are needed "HttpMutex" is taken first.
#pragma once

#include <cstddef>
#include <cstdint>

struct HTTP_REQ_CONTEXT;

// Called once when the entry completes: stores the async map's index through
// the slot and returns the event kind (a kind of 59 or below fires nothing).
using AsyncCompletionFn = int32_t (*)(HTTP_REQ_CONTEXT* entry, void* userData, int32_t* asyncMap);
// Called after the completion.
using AsyncCleanupFn = void (*)(HTTP_REQ_CONTEXT* entry);
// Called by the drain every step before it looks at the status.
using AsyncStepFn = void (*)(HTTP_REQ_CONTEXT* entry);

constexpr int32_t ASYNC_STATUS_NEW = 1;
constexpr int32_t ASYNC_STATUS_IN_PROGRESS = 3;
constexpr int32_t ASYNC_STATUS_COMPLETE = 7;

struct HTTP_REQ_CONTEXT
{
    // Links the new entry into the list under both locks: behind the last
    // entry when appendAtBack is set and the list is not empty, else at the
    // front. A data length above 0 gives a data block of that many 0xFF bytes.
    // The blocks and the header map are had first: an allocation that fails
    // leaves nothing in the list. A derived entry whose own making fails
    // after this takes itself out of the list (Async_Remove) before it goes.
    HTTP_REQ_CONTEXT(const char* url, int32_t dataLength, AsyncCompletionFn completion,
                     AsyncCleanupFn cleanup, void* userData, bool appendAtBack);
    // The entry must have been unlinked by whoever deletes it.
    virtual ~HTTP_REQ_CONTEXT();
    HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
    HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;

    // Adds "key: value" lines of the header text (split at CR and LF) to the
    // header map as strings; lines without ": " are skipped.
    void SetResponseHeaders(const char* headerText);

    HTTP_REQ_CONTEXT* m_next;
    uint8_t* m_data;
    void* m_userData;
    char* m_url; // own copy, or null
    AsyncCompletionFn m_completion;
    AsyncCleanupFn m_cleanup;
    AsyncStepFn m_step;
    bool m_active;
    int32_t m_status;
    int32_t m_id;
    int32_t m_httpStatus;
    int32_t m_headerMap; // ds_map index, -1 once freed
    int32_t m_dataLength;
    int32_t m_downloadedSize;
    int32_t m_contentLength;
    // The header map's serial: handed to the events as "response_headers",
    // it is freed with the request only while its index still holds it.
    uint64_t m_headerMapSerial;
};

// The list is linked and unlinked only through the functions below, which
// keep its last entry known so that appending costs the same however long
// the list is. All of them run under HttpMutex (they take it themselves; a
// caller walking the list holds it across the walk).
//
// The first entry, or null; walk on through m_next.
HTTP_REQ_CONTEXT* Async_First();
// Unlinks entry, whose predecessor in the list is previous (null when entry
// is the first).
void Async_Unlink(HTTP_REQ_CONTEXT* entry, HTTP_REQ_CONTEXT* previous);
// Unlinks entry wherever it stands; false when it is not in the list.
bool Async_Remove(HTTP_REQ_CONTEXT* entry);
// Unlinks and returns the first entry, or null when the list is empty.
HTTP_REQ_CONTEXT* Async_PopFirst();
// The ds_map that the asynchronous event being run reads (async_load); -1
// outside the asynchronous stage.
extern int32_t g_AsyncLoad;

// The counter from which entries take their ids: its value is the id of the
// next entry.
const int32_t* Async_RequestCounter();
// Takes the counter's value as the id of a request that makes no entry of
// its own (under HttpMutex); the counter moves on by one.
int32_t Async_TakeRequestId();

// The recursive "HttpMutex", made once on first use.
void HttpMutex_Lock();
void HttpMutex_Unlock();

class HttpMutexScope
{
public:
    HttpMutexScope() { HttpMutex_Lock(); }
    ~HttpMutexScope() { HttpMutex_Unlock(); }
    HttpMutexScope(const HttpMutexScope&) = delete;
    HttpMutexScope& operator=(const HttpMutexScope&) = delete;
};

// A completed event at the back of the list: the map (its index) becomes
// async_load for an event of that kind; the map, and the buffer when its
// index is 0 or more, are freed after the event.
void Async_QueueEvent(int32_t asyncMap, int32_t eventKind);
void Async_QueueEventWithBuffer(int32_t asyncMap, int32_t bufferIndex, int32_t eventKind);
// The same for an event about something of the producer's (the owner, named
// by an address of the producer's that no other producer uses): when the
// owner goes, Async_DropEventsOf takes its events that have not run yet.
// bufferIndex is -1 for none.
void Async_QueueOwnedEvent(const void* owner, int32_t asyncMap, int32_t bufferIndex, int32_t eventKind);
// Unlinks every queued event of the owner that has not run (the one running
// now is no longer in the list) and frees its map and buffer, as after an
// event; how many went. Takes HttpMutex, then the ds lock.
size_t Async_DropEventsOf(const void* owner);
// Whether an event of the owner waits in the list.
bool Async_HoldsEventsOf(const void* owner);
// The table buffer of an event is taken back by its identity: its serial
// is read as the event is queued, and after the event the index is freed
// only while it still holds that buffer (the event may have deleted it and
// made another under the same index, which is the game's). Installed by
// the buffer table; without them an event's buffer is left to the table.
extern uint64_t (*Async_BufferSerial)(int32_t bufferIndex);
extern void (*Async_FreeBuffer)(int32_t bufferIndex, uint64_t serial);

// Advances transfers in progress (the HTTP layer installs its poll): run by
// the asynchronous stage before it looks at the entries. Null: nothing.
extern void (*Async_PollTransfers)();

// Unlinks and deletes every entry after running its clean-up (the runner's
// shutdown, so that no entry outlives the maps of its game).
void Async_FreeAll();
