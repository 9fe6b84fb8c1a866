// HTTP and HTTPS requests over libcurl's multi interface. A request is an
// entry of the asynchronous event list (Runner_AsyncEvents.h); its transfer
// is advanced by one non-blocking curl_multi_perform per game step
// (Http_Poll, from the asynchronous stage); when it ends the entry is
// complete and the stage calls its completion routine, which builds the
// event's async_load map (subtype 62).
//
// Requests to one server (the URL's scheme and host with its port) run one
// at a time in the order they were made, so a game that posts and then
// asks sees its post taken first, and their events come in that order.
// Requests to different servers run side by side, at most
// kHttpMaxTransfers at once (the rest wait, oldest first), so a server that
// answers slowly holds only its own requests; their events come in the
// order their transfers end.
//
// Every transfer has a connect time-out and a low-speed time-out (a server
// that stops sending cannot hold its requests for ever), verifies TLS
// certificates and host names, follows no redirect and speaks HTTP and
// HTTPS only. A server cannot stall the game or take its memory: in one
// poll each transfer takes in at most kHttpBytesPerPoll bytes (it is paused
// until the next step), the response block grows geometrically, and a
// response larger than options.ini's HttpMaxResponseSize (or announcing
// itself so) ends as a failed transfer with its HTTP status kept and one
// log line.
//
// A request takes in at most 1 MiB a step. A response for which no memory
// can be had (its receive block, its headers or the text of its event's map)
// ends its request as a failed one, "status" -1, with the line "Http Error:
// no memory for the response of URL", and the game goes on. A request whose
// body, method, headers or file path cannot be had raises the game's error
// and leaves no entry in the event list: every block a request holds is had
// before it joins the list or lets an old one go.
#pragma once

#include "Files/Runner/Runner_AsyncEvents.h"

#include <cstdint>

typedef void CURL;
struct curl_slist;

// Status values of a request besides the list's own (1 new, 7 complete).
constexpr int32_t HTTP_STATUS_RUNNING = 1;
constexpr int32_t HTTP_STATUS_QUEUED_BODY = 8;
constexpr int32_t HTTP_STATUS_QUEUED = 9;

// The response block starts this large and at least doubles when it grows.
constexpr int32_t kHttpBlockSize = 131072;
// The most body bytes one poll takes in for one transfer.
constexpr int32_t kHttpBytesPerPoll = 1 << 20;
// The most transfers that run at once (each holds a connection, and a file
// download its file, until it ends).
constexpr int32_t kHttpMaxTransfers = 16;

struct HTTP_REQ_CONTEXT_LINUX final : HTTP_REQ_CONTEXT
{
    HTTP_REQ_CONTEXT_LINUX(const char* url, const char* method, AsyncCompletionFn completion,
                           AsyncCleanupFn cleanup, void* userData);
    // A request still running is taken out of libcurl first.
    ~HTTP_REQ_CONTEXT_LINUX() override;

    char* m_method;          // own copy; null means "GET"
    char* m_responseHeaders; // all header bytes received, zero-terminated; null before the first
    curl_slist* m_headerList;
    int32_t m_bodyLength; // body bytes at the start of the data block; 0: no body
    CURL* m_handle;       // while the transfer runs
    char m_errorText[256];
    // libcurl's result of the finished transfer (0 = it completed).
    int32_t m_transferResult;
    // The response passed the size bound (or announced that it would).
    bool m_tooLarge;
    // No memory could be had for the response's bytes: the transfer ended
    // there and the request fails.
    bool m_noMemory = false;
    // Paused by a poll that had taken in its share of bytes.
    bool m_paused;
    // Body bytes taken in by the current poll.
    int64_t m_pollBytes = 0;
    // A response that goes to a file as it arrives (Http_GetFile): the
    // save-area path, the file-layer handle while it is written, and
    // whether the whole file was written and kept at the end.
    char* m_filePath;
    int m_fileHandle;
    bool m_fileWritten;
};

// Set by the HTTP builtins and the asset loaders whenever they start a
// request from a URL; two log lines are printed only while it is set.
extern bool g_bHttpUsed;

// The three ways to start a request. Each returns at once with the new
// request's id: it starts now when no transfer to its server runs and
// fewer than kHttpMaxTransfers run, else it waits (status 8 with a body, 9
// without) and starts when those before it are done.
int32_t Http_Get(const char* url, int32_t ignored, AsyncCompletionFn completion, AsyncCleanupFn cleanup,
                 void* userData);
// A GET whose response is written to the save-area path as it arrives (no
// response bytes are held in memory); the file replaces an old one only
// when the transfer completed, and m_fileWritten tells the completion.
int32_t Http_GetFile(const char* url, const char* path, AsyncCompletionFn completion, AsyncCleanupFn cleanup,
                     void* userData);
// The body is the text without its terminating zero.
int32_t Http_Post(const char* url, const char* body, AsyncCompletionFn completion, AsyncCleanupFn cleanup,
                  void* userData);
// headers: lines separated by "\r\n" (null or empty: none); a negative
// bodyLength means body is a zero-terminated text, else its byte count.
int32_t Http_Request(const char* url, const char* method, const char* headers, const void* body,
                     AsyncCompletionFn completion, AsyncCleanupFn cleanup, void* userData,
                     int32_t bodyLength);

// Fills the HTTP GET slot of the later-layer services (Extension_Services.h)
// that sprite image loads and native extensions start requests through.
void Http_InstallExtensionServices();

// Advances the running transfers once; completes the requests of those
// that ended and starts the waiting ones that may start, oldest first.
void Http_Poll();
// Abandons the running transfers and ends libcurl's process-wide state
// (runner shutdown).
void Http_Shutdown();

// The running request that started first (tests), or null.
HTTP_REQ_CONTEXT_LINUX* Http_Running();
// How many transfers run (tests).
int32_t Http_RunningCount();
// Time-outs in seconds: connecting, and how long a transfer may move less
// than one byte per second. Defaults 30 and 60.
void Http_SetTimeouts(int32_t connectSeconds, int32_t lowSpeedSeconds);
