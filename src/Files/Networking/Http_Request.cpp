#include "Files/Networking/Http_Request.h"

#include "Files/Code/Code_RValue.h"
#include "Files/Code/Code_Services.h"
#include "Files/Extension/Extension_Services.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_Settings.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Quiet.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <string_view>

bool g_bHttpUsed = false;

namespace
{

bool g_bCurlInitialised = false;
CURLM* g_pMulti = nullptr;
// The running requests, in the order they started; each holds its easy
// handle (m_handle) in the multi handle.
HTTP_REQ_CONTEXT_LINUX* g_Running[kHttpMaxTransfers] = {};
int32_t g_RunningCount = 0;
// Requests that wait to start (status 8 or 9). Whenever fewer than
// kHttpMaxTransfers run, every waiting request waits for a transfer to its
// own server: the starts after each launch and each poll see to it.
int32_t g_Waiting = 0;
// A transfer was started, or tried, since the last "done 1".
bool g_Burst = false;
long g_ConnectTimeout = 30;
long g_LowSpeedTime = 60;

int64_t MaxResponseBytes()
{
    const int64_t bound = g_Settings.optionsIni.httpMaxResponseBytes;
    // The received count is 32-bit.
    return bound >= 1 && bound < int64_t(INT_MAX) - 1 ? bound : int64_t(INT_MAX) - 1;
}

size_t WriteBody(char* bytes, size_t size, size_t count, void* user)
{
    HTTP_REQ_CONTEXT_LINUX* request = static_cast<HTTP_REQ_CONTEXT_LINUX*>(user);
    const size_t n = size * count;
    // A transfer that has had its share of the poll leaves the rest to the
    // next step.
    if (request->m_pollBytes >= kHttpBytesPerPoll)
    {
        request->m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    const int32_t received = request->m_downloadedSize;
    if (int64_t(n) > MaxResponseBytes() - int64_t(received))
    {
        request->m_tooLarge = true;
        return 0; // libcurl ends the transfer with a write error
    }
    request->m_pollBytes += int64_t(n);
    if (request->m_filePath != nullptr)
    {
        // A file that could not be made takes nothing.
        if (!LoadSave_WritePiece(request->m_fileHandle, bytes, n))
            return 0;
        request->m_downloadedSize = received + int32_t(n);
        return n;
    }
    // One spare byte stays for the terminating zero of the text completion.
    const int64_t needed = int64_t(received) + int64_t(n) + 1;
    if (needed > int64_t(request->m_dataLength))
    {
        const int64_t capacity = std::min<int64_t>(std::max<int64_t>(needed, int64_t(request->m_dataLength) * 2),
                                                   int64_t(INT_MAX));
        if (g_bHttpUsed)
            g_pMainLog->Output("Growing http buffer to %d bytes\n", int32_t(capacity));
        // The game's request: a block that cannot be had ends it, never
        // the game.
        uint8_t* block;
        {
            MemoryManager_GameShareScope request;
            block = static_cast<uint8_t*>(MemAllocNoClear(size_t(capacity)));
        }
        if (block == nullptr)
        {
            request->m_noMemory = true;
            return 0; // libcurl ends the transfer with a write error
        }
        if (received > 0)
            memcpy(block, request->m_data, size_t(received));
        MemFree(request->m_data);
        request->m_data = block;
        request->m_dataLength = int32_t(capacity);
    }
    memcpy(request->m_data + received, bytes, n);
    request->m_downloadedSize = received + int32_t(n);
    return n;
}

// A response that announces more bytes than the bound is ended before its
// body arrives.
bool AnnouncesTooMuch(const char* line, size_t length)
{
    static constexpr char kName[] = "content-length:";
    constexpr size_t kNameLength = sizeof kName - 1;
    if (length <= kNameLength || strncasecmp(line, kName, kNameLength) != 0)
        return false;
    const std::string value(line + kNameLength, length - kNameLength);
    const long long announced = strtoll(value.c_str(), nullptr, 10);
    return announced > MaxResponseBytes();
}

size_t WriteHeader(char* bytes, size_t size, size_t count, void* user)
{
    HTTP_REQ_CONTEXT_LINUX* request = static_cast<HTTP_REQ_CONTEXT_LINUX*>(user);
    const size_t n = size * count;
    if (AnnouncesTooMuch(bytes, n))
    {
        request->m_tooLarge = true;
        return 0;
    }
    const size_t old = request->m_responseHeaders != nullptr ? strlen(request->m_responseHeaders) : 0;
    char* grown;
    {
        MemoryManager_GameShareScope request;
        grown = static_cast<char*>(MemAllocNoClear(old + n + 1));
    }
    if (grown == nullptr)
    {
        request->m_noMemory = true;
        return 0;
    }
    if (old > 0)
        memcpy(grown, request->m_responseHeaders, old);
    memcpy(grown + old, bytes, n);
    grown[old + n] = '\0';
    MemFree(request->m_responseHeaders);
    request->m_responseHeaders = grown;
    return n;
}

bool IsWaiting(const HTTP_REQ_CONTEXT* entry)
{
    return entry->m_status == HTTP_STATUS_QUEUED_BODY || entry->m_status == HTTP_STATUS_QUEUED;
}

bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The server a URL names: its scheme and its host with the port, as
// written (user details left out). Two spellings of one server only run
// side by side, which is safe; one server is never taken for two.
struct Server
{
    std::string_view scheme; // with its "://", or empty
    std::string_view host;

    explicit Server(const char* url)
    {
        const std::string_view text = url != nullptr ? url : "";
        const size_t mark = text.find("://");
        const size_t start =
            mark != std::string_view::npos && mark < text.find_first_of("/?#") ? mark + 3 : 0;
        scheme = text.substr(0, start);
        host = text.substr(start, text.find_first_of("/?#", start) - start);
        const size_t user = host.rfind('@');
        if (user != std::string_view::npos)
            host.remove_prefix(user + 1);
    }
    bool operator==(const Server& other) const
    {
        return SameIgnoringCase(scheme, other.scheme) && SameIgnoringCase(host, other.host);
    }
};

bool ServerBusy(const HTTP_REQ_CONTEXT_LINUX* request)
{
    const Server server(request->m_url);
    for (int32_t i = 0; i < g_RunningCount; ++i)
    {
        if (Server(g_Running[i]->m_url) == server)
            return true;
    }
    return false;
}

// Takes the request's transfer out of libcurl and out of the running ones.
void ReleaseTransfer(HTTP_REQ_CONTEXT_LINUX* request)
{
    if (request->m_handle != nullptr)
    {
        if (g_pMulti != nullptr)
            curl_multi_remove_handle(g_pMulti, request->m_handle);
        curl_easy_cleanup(request->m_handle);
        request->m_handle = nullptr;
    }
    for (int32_t i = 0; i < g_RunningCount; ++i)
    {
        if (g_Running[i] != request)
            continue;
        for (int32_t j = i + 1; j < g_RunningCount; ++j)
            g_Running[j - 1] = g_Running[j];
        g_Running[--g_RunningCount] = nullptr;
        return;
    }
}

void TearDown()
{
    while (g_RunningCount > 0)
        ReleaseTransfer(g_Running[0]);
    if (g_pMulti != nullptr)
    {
        curl_multi_cleanup(g_pMulti);
        g_pMulti = nullptr;
    }
}

// Once nothing runs and nothing waits, the burst of requests is over: the
// multi handle goes, and the next request makes a new one.
void EndBurstWhenIdle()
{
    if (!g_Burst || g_RunningCount > 0 || g_Waiting > 0)
        return;
    g_pMainLog->Output("done 1\n");
    TearDown();
    g_Burst = false;
}

// Hands a waiting request's transfer to libcurl; a transfer that cannot be
// set up completes the request at once with HTTP status 0.
void Start(HTTP_REQ_CONTEXT_LINUX* request)
{
    if (IsWaiting(request))
        --g_Waiting;
    g_Burst = true;
    if (!g_bCurlInitialised)
    {
        curl_global_init(CURL_GLOBAL_ALL);
        g_bCurlInitialised = true;
    }
    if (g_pMulti == nullptr)
        g_pMulti = curl_multi_init();
    CURL* handle = g_pMulti != nullptr ? curl_easy_init() : nullptr;
    if (handle != nullptr)
    {
        curl_easy_setopt(handle, CURLOPT_PRIVATE, request);
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, request->m_errorText);
        curl_easy_setopt(handle, CURLOPT_URL, request->m_url != nullptr ? request->m_url : "");
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteBody);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, request);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, WriteHeader);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, request);
        curl_easy_setopt(handle, CURLOPT_USERAGENT, "libcurl-agent/1.0");
        if (request->m_bodyLength > 0)
        {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, long(request->m_bodyLength));
            curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, request->m_data);
        }
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST,
                         request->m_method != nullptr ? request->m_method : "GET");
        if (request->m_headerList != nullptr)
            curl_easy_setopt(handle, CURLOPT_HTTPHEADER, request->m_headerList);
        // A server that never answers, or stops sending, would otherwise
        // hold the requests queued behind it for good.
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, g_ConnectTimeout);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, g_LowSpeedTime);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        if (curl_multi_add_handle(g_pMulti, handle) != CURLM_OK)
        {
            curl_easy_cleanup(handle);
            handle = nullptr;
        }
    }
    if (handle == nullptr)
    {
        if (g_bHttpUsed)
            g_pMainLog->Output("Error starting http request\n");
        request->m_httpStatus = 0;
        request->m_transferResult = CURLE_FAILED_INIT;
        request->m_status = ASYNC_STATUS_COMPLETE;
        return;
    }
    request->m_handle = handle;
    request->m_downloadedSize = 0;
    request->m_pollBytes = 0;
    if (request->m_filePath != nullptr)
        request->m_fileHandle = LoadSave_BeginWrite(request->m_filePath);
    request->m_status = HTTP_STATUS_RUNNING;
    g_Running[g_RunningCount++] = request;
}

// The oldest waiting request whose server has no transfer running: new
// entries are linked at the front of the list, so the last one found. Any
// older request to the same server would have been found instead, so each
// server's requests start in the order they were made.
HTTP_REQ_CONTEXT_LINUX* NextToStart()
{
    HTTP_REQ_CONTEXT_LINUX* next = nullptr;
    HttpMutexScope lock;
    for (HTTP_REQ_CONTEXT* entry = Async_First(); entry != nullptr; entry = entry->m_next)
    {
        if (!entry->m_active || !IsWaiting(entry))
            continue;
        if (HTTP_REQ_CONTEXT_LINUX* request = dynamic_cast<HTTP_REQ_CONTEXT_LINUX*>(entry))
        {
            if (!ServerBusy(request))
                next = request;
        }
    }
    return next;
}

// Starts waiting requests while there is room for their transfers.
void StartWaiting()
{
    while (g_Waiting > 0 && g_RunningCount < kHttpMaxTransfers)
    {
        HTTP_REQ_CONTEXT_LINUX* next = NextToStart();
        if (next == nullptr)
            return;
        Start(next);
    }
}

// Queues a new request behind those made before it, starts what may start
// and returns the request's id.
int32_t Launch(HTTP_REQ_CONTEXT_LINUX* request)
{
    const int32_t id = request->m_id;
    request->m_status = request->m_bodyLength >= 1 ? HTTP_STATUS_QUEUED_BODY : HTTP_STATUS_QUEUED;
    ++g_Waiting;
    StartWaiting();
    EndBurstWhenIdle();
    return id;
}

void SetBody(HTTP_REQ_CONTEXT_LINUX* request, const void* body, size_t length)
{
    if (body == nullptr || length == 0)
        return;
    if (length > size_t(INT_MAX - kHttpBlockSize))
        length = size_t(INT_MAX - kHttpBlockSize);
    if (int64_t(length) > int64_t(request->m_dataLength))
    {
        // The new block first: a body that cannot be had leaves the request
        // its old one, which its deletion frees.
        auto* block = static_cast<uint8_t*>(MemAllocNoClear(length));
        MemFree(request->m_data);
        request->m_data = block;
        request->m_dataLength = int32_t(length);
    }
    memcpy(request->m_data, body, length);
    request->m_bodyLength = int32_t(length);
}

// A request whose making failed once it was in the event list (its body,
// its file's path): it leaves the list and goes, with what its caller gave
// it, before the error goes on; left there, its event would run with what
// it never got, and the list's end would free its blocks again.
template <class Make> int32_t LaunchMade(HTTP_REQ_CONTEXT_LINUX* request, Make make)
{
    try
    {
        make(request);
    }
    catch (...)
    {
        Async_Remove(request);
        {
            DataLockScope ds;
            if (request->m_cleanup != nullptr)
                request->m_cleanup(request);
        }
        delete request;
        throw;
    }
    return Launch(request);
}

} // namespace

HTTP_REQ_CONTEXT_LINUX::HTTP_REQ_CONTEXT_LINUX(const char* url, const char* method,
                                               AsyncCompletionFn completion, AsyncCleanupFn cleanup,
                                               void* userData)
    : HTTP_REQ_CONTEXT(url, kHttpBlockSize, completion, cleanup, userData, false),
      m_method(nullptr), m_responseHeaders(nullptr), m_headerList(nullptr), m_bodyLength(0), m_handle(nullptr),
      m_errorText{}, m_transferResult(CURLE_OK), m_tooLarge(false), m_paused(false), m_filePath(nullptr),
      m_fileHandle(-1), m_fileWritten(false)
{
    // The entry is in the list already: a method that cannot be copied
    // takes it out before the entry goes.
    try
    {
        m_method = DuplicateString(method);
    }
    catch (...)
    {
        Async_Remove(this);
        throw;
    }
}

HTTP_REQ_CONTEXT_LINUX::~HTTP_REQ_CONTEXT_LINUX()
{
    if (m_handle != nullptr)
        ReleaseTransfer(this);
    else if (IsWaiting(this))
        --g_Waiting;
    if (m_fileHandle >= 0)
        LoadSave_EndWrite(m_fileHandle, false);
    MemFree(m_filePath);
    MemFree(m_method);
    MemFree(m_responseHeaders);
    if (m_headerList != nullptr)
        curl_slist_free_all(m_headerList);
}

int32_t Http_Get(const char* url, int32_t, AsyncCompletionFn completion, AsyncCleanupFn cleanup,
                 void* userData)
{
    return Launch(new HTTP_REQ_CONTEXT_LINUX(url, "GET", completion, cleanup, userData));
}

int32_t Http_GetFile(const char* url, const char* path, AsyncCompletionFn completion, AsyncCleanupFn cleanup,
                     void* userData)
{
    return LaunchMade(new HTTP_REQ_CONTEXT_LINUX(url, "GET", completion, cleanup, userData),
                      [path](HTTP_REQ_CONTEXT_LINUX* request) { request->m_filePath = DuplicateString(path); });
}

int32_t Http_Post(const char* url, const char* body, AsyncCompletionFn completion, AsyncCleanupFn cleanup,
                  void* userData)
{
    return LaunchMade(new HTTP_REQ_CONTEXT_LINUX(url, "POST", completion, cleanup, userData),
                      [body](HTTP_REQ_CONTEXT_LINUX* request)
                      { SetBody(request, body, body != nullptr ? strlen(body) : 0); });
}

int32_t Http_Request(const char* url, const char* method, const char* headers, const void* body,
                     AsyncCompletionFn completion, AsyncCleanupFn cleanup, void* userData, int32_t bodyLength)
{
    return LaunchMade(new HTTP_REQ_CONTEXT_LINUX(url, method, completion, cleanup, userData),
                      [headers, body, bodyLength](HTTP_REQ_CONTEXT_LINUX* request)
                      {
                          if (headers != nullptr)
                          {
                              const std::string text = headers;
                              size_t start = 0;
                              while (start < text.size())
                              {
                                  size_t end = text.find("\r\n", start);
                                  if (end == std::string::npos)
                                      end = text.size();
                                  if (end > start)
                                      request->m_headerList = curl_slist_append(
                                          request->m_headerList, text.substr(start, end - start).c_str());
                                  start = end + 2;
                              }
                          }
                          if (body != nullptr)
                          {
                              const size_t length =
                                  bodyLength < 0 ? strlen(static_cast<const char*>(body)) : size_t(bodyLength);
                              SetBody(request, body, length);
                          }
                      });
}

namespace
{

// The transfer of a running request ended with libcurl's result: its
// request is complete, and the stage of this step runs its event.
void Finish(HTTP_REQ_CONTEXT_LINUX* done, CURLcode result)
{
    done->m_transferResult = int32_t(result);
    long code = 0;
    curl_easy_getinfo(done->m_handle, CURLINFO_RESPONSE_CODE, &code);
    done->m_httpStatus = int32_t(code);
    if (done->m_tooLarge)
    {
        done->m_transferResult = CURLE_WRITE_ERROR;
        g_pMainLog->Output("Http Error: the response of %s is larger than %lld bytes\n",
                           done->m_url != nullptr ? done->m_url : "",
                           static_cast<long long>(MaxResponseBytes()));
    }
    else if (done->m_noMemory)
    {
        // What arrived before is no response: the event carries nothing.
        done->m_transferResult = CURLE_WRITE_ERROR;
        done->m_downloadedSize = 0;
        g_pMainLog->Output("Http Error: no memory for the response of %s\n",
                           done->m_url != nullptr ? done->m_url : "");
    }
    else if (done->m_errorText[0] != '\0')
        g_pMainLog->Output("Http Error: %s\n", done->m_errorText);
    else if (done->m_transferResult != CURLE_OK)
        g_pMainLog->Output("Http Error: %s\n", curl_easy_strerror(CURLcode(done->m_transferResult)));
    if (done->m_fileHandle >= 0)
    {
        done->m_fileWritten = LoadSave_EndWrite(done->m_fileHandle, done->m_transferResult == CURLE_OK);
        done->m_fileHandle = -1;
    }
    done->m_status = ASYNC_STATUS_COMPLETE;
    done->SetResponseHeaders(done->m_responseHeaders);
    ReleaseTransfer(done);
}

} // namespace

void Http_Poll()
{
    if (g_RunningCount > 0 && g_pMulti != nullptr)
    {
        // Each transfer has its own share of the poll, so a fast one
        // cannot starve the others.
        for (int32_t i = 0; i < g_RunningCount; ++i)
        {
            HTTP_REQ_CONTEXT_LINUX* request = g_Running[i];
            request->m_pollBytes = 0;
            if (request->m_paused)
            {
                request->m_paused = false;
                curl_easy_pause(request->m_handle, CURLPAUSE_CONT);
            }
        }
        int running = 0;
        curl_multi_perform(g_pMulti, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(g_pMulti, &queued))
        {
            if (message->msg != CURLMSG_DONE)
                continue;
            char* request = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &request);
            if (request != nullptr)
                Finish(reinterpret_cast<HTTP_REQ_CONTEXT_LINUX*>(request), message->data.result);
        }
    }
    StartWaiting();
    EndBurstWhenIdle();
}

void Http_Shutdown()
{
    if (!g_bCurlInitialised)
        return;
    g_pMainLog->Output("done 1\n");
    TearDown();
    g_Burst = false;
    curl_global_cleanup();
    g_bCurlInitialised = false;
}

HTTP_REQ_CONTEXT_LINUX* Http_Running()
{
    return g_RunningCount > 0 ? g_Running[0] : nullptr;
}

int32_t Http_RunningCount()
{
    return g_RunningCount;
}

void Http_SetTimeouts(int32_t connectSeconds, int32_t lowSpeedSeconds)
{
    g_ConnectTimeout = connectSeconds;
    g_LowSpeedTime = lowSpeedSeconds;
}

void Http_InstallExtensionServices()
{
    // HTTP GET for the layers before this one (image loads into sprites)
    // and for native extensions: a request started from a URL logs its
    // troubles.
    g_ExtensionLaterServices.httpGet = [](const char* url, int ignored, ZrAsyncCompletion completion,
                                          ZrAsyncCleanup cleanup, void* user) -> int
    {
        g_bHttpUsed = true;
        return Http_Get(url, ignored, completion, cleanup, user);
    };
}
