// The http_* builtins and the three completions they hand the HTTP layer
// (Http_Request.h): text, buffer and file. Each completion builds the
// async_load map of the HTTP event (62). A transfer that failed (refused,
// timed out, cut off) reports "status" -1 and writes no file.
#include "Files/Function/Function_Http.h"

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_GCHeld.h"
#include "Files/Networking/Http_Request.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DsMap.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Platform/FileSystem/Support_File.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Quiet.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{

constexpr int32_t kHttpEvent = 62;

HTTP_REQ_CONTEXT_LINUX* Linux(HTTP_REQ_CONTEXT* entry)
{
    return static_cast<HTTP_REQ_CONTEXT_LINUX*>(entry);
}

bool Failed(const HTTP_REQ_CONTEXT_LINUX* r)
{
    return r->m_transferResult != 0;
}

// The received bytes, zero-terminated (the block always has a byte spare).
const char* ReceivedText(HTTP_REQ_CONTEXT_LINUX* r)
{
    if (r->m_data == nullptr)
        return "";
    r->m_data[r->m_downloadedSize] = 0;
    return reinterpret_cast<const char*>(r->m_data);
}

double StatusOf(const HTTP_REQ_CONTEXT_LINUX* r)
{
    return r->m_downloadedSize > 0 && !Failed(r) ? 0.0 : -1.0;
}

// The request fails for want of memory for what it received: a line in
// the log, and the event carries nothing (status -1).
void FailForMemory(HTTP_REQ_CONTEXT_LINUX* r)
{
    g_pMainLog->Output("Http Error: no memory for the response of %s\n", r->m_url != nullptr ? r->m_url : "");
    r->m_transferResult = 23; // libcurl's write error
    r->m_downloadedSize = 0;
}

// Makes sure the text of what was received (the answer, or the part of it
// a failed transfer brought) can be had as the map's string, as the
// game's: a block of its size is asked for and given back (the map's copy
// then takes it). Without one the request fails: work done for the game's
// request never ends the game for want of memory.
void EnsureRoomForText(HTTP_REQ_CONTEXT_LINUX* r)
{
    if (r->m_downloadedSize <= 0)
        return;
    void* probe;
    {
        MemoryManager_GameShareScope request;
        probe = MemAllocNoClear(size_t(r->m_downloadedSize) + 1);
    }
    if (probe != nullptr)
    {
        MemFree(probe);
        return;
    }
    FailForMemory(r);
}

int32_t TextCompletion(HTTP_REQ_CONTEXT* entry, void*, int32_t* map)
{
    HTTP_REQ_CONTEXT_LINUX* r = Linux(entry);
    EnsureRoomForText(r);
    const char* none = nullptr;
    *map = DsMap_CreateWith(6, "id", double(r->m_id), none, "url", 0.0, r->m_url != nullptr ? r->m_url : "",
                            "result", 0.0, ReceivedText(r), "http_status", double(r->m_httpStatus), none,
                            "response_headers", double(r->m_headerMap), none, "status", StatusOf(r), none);
    return kHttpEvent;
}

int32_t BufferCompletion(HTTP_REQ_CONTEXT* entry, void* userData, int32_t* map)
{
    HTTP_REQ_CONTEXT_LINUX* r = Linux(entry);
    const int32_t index = int32_t(reinterpret_cast<intptr_t>(userData));
    // What a failed transfer brought is incomplete: the buffer is left as
    // an empty response leaves it.
    int32_t received = Failed(r) ? 0 : r->m_downloadedSize;
    int32_t position = 0;
    if (IBuffer* buffer = Buffer_Get(index))
    {
        int32_t end = -1;
        if (received > 0)
        {
            // The game's buffer grows with the game's memory; without it the
            // request fails.
            {
                MemoryManager_GameShareScope request;
                end =
                    Buffer_CopyMemory(buffer, r->m_data, received, 0, received, buffer->m_Position,
                                      buffer->m_Type == eBuffer_Grow, buffer->m_Type == eBuffer_Wrap, false);
            }
            if (end < 0 && buffer->m_Type == eBuffer_Grow)
            {
                FailForMemory(r);
                received = 0;
            }
        }
        position = end > 0 ? end : 0;
        buffer->m_Position = position;
    }
    const char* none = nullptr;
    *map =
        DsMap_CreateWith(8, "id", double(r->m_id), none, "url", 0.0, r->m_url != nullptr ? r->m_url : "",
                         "result", double(position), none, "http_status", double(r->m_httpStatus), none,
                         "response_headers", double(r->m_headerMap), none, "contentLength", double(received),
                         none, "sizeDownloaded", double(received), none, "status", StatusOf(r), none);
    Buffer_RemoveUser(index);
    return kHttpEvent;
}

int32_t FileCompletion(HTTP_REQ_CONTEXT* entry, void* userData, int32_t* map)
{
    HTTP_REQ_CONTEXT_LINUX* r = Linux(entry);
    const char* path = static_cast<const char*>(userData);
    // The response went to the file as it arrived; the file is there only
    // when the transfer completed.
    const bool written = !Failed(r) && path != nullptr && r->m_fileWritten;
    const char* none = nullptr;
    *map = DsMap_CreateWith(6, "id", double(r->m_id), none, "url", 0.0, r->m_url != nullptr ? r->m_url : "",
                            "result", 0.0, path != nullptr ? path : "", "http_status",
                            double(r->m_httpStatus), none, "response_headers", double(r->m_headerMap), none,
                            "status", written ? 0.0 : -1.0, none);
    return kHttpEvent;
}

// The file request's path, also when the request never completes.
void FreePath(HTTP_REQ_CONTEXT* entry)
{
    MemFree(entry->m_userData);
    entry->m_userData = nullptr;
}

bool IsHttpUrl(const char* url)
{
    return strncmp(url, "http://", 7) == 0 || strncmp(url, "https://", 8) == 0;
}

double HttpGet(const char* url)
{
    if (!IsHttpUrl(url))
        return -1.0;
    g_bHttpUsed = true;
    return double(Http_Get(url, -1, TextCompletion, nullptr, nullptr));
}

double HttpPostString(const char* url, const char* text)
{
    if (!IsHttpUrl(url))
        return -1.0;
    g_bHttpUsed = true;
    return double(Http_Post(url, text, TextCompletion, nullptr, nullptr));
}

double HttpGetFile(const char* url, const char* localFile)
{
    if (!IsHttpUrl(url))
        return -1.0;
    g_bHttpUsed = true;
    char path[kLoadSavePathMax];
    LoadSave_MapSavePath(path, sizeof path, 0, localFile);
    File_CreateDirectoryFor(path);
    return double(Http_GetFile(url, path, FileCompletion, FreePath, DuplicateString(path)));
}

std::string ValueText(const RValue* value)
{
    char* text = nullptr;
    RValue_ToNewString(&text, value, 32);
    std::string out = text != nullptr ? text : "";
    MemFree(text);
    return out;
}

// The text of every entry of the map, key and value. A text form may run
// game code (a struct's toString), which may destroy the map: the entries
// are copied (held) first, and the texts made from the copies.
using HeaderTexts = std::vector<std::pair<std::string, std::string>>;
HeaderTexts HeaderTextsOf(int32_t mapIndex)
{
    GCHeldValues<> copies;
    {
        DsMutexScope lock;
        const CDS_Map* map = DsMap_Find(mapIndex);
        if (map == nullptr || !copies.Reserve(2 * int64_t(map->Size())))
            return {};
        map->ForEach(
            [&](const DsMapEntry* entry)
            {
                copies.Add(entry->key);
                copies.Add(entry->value);
            });
    }
    // The copies are all the request holds while their texts run game
    // code (it looks up the body afterwards): a door.
    const CodeDoor door;
    HeaderTexts texts;
    // The texts are made from the copies alone: game code may run here.
    const CodeDoor textForms;
    for (int32_t i = 0; i + 1 < copies.Count(); i += 2)
        texts.emplace_back(ValueText(&copies[i]), ValueText(&copies[i + 1]));
    return texts;
}

// "key: value\r\n" for every entry; a Content-Length entry is lowered to
// bodyLength when that is given (>= 0) and smaller, and the number it ends
// with is stored in *contentLength.
std::string HeaderBlock(const HeaderTexts& texts, int32_t bodyLength, int32_t* contentLength)
{
    std::string block;
    for (const auto& [key, text] : texts)
    {
        std::string value = text;
        if (key == "Content-Length")
        {
            const long given = strtol(value.c_str(), nullptr, 10);
            const int32_t length =
                bodyLength >= 0 && bodyLength < given ? bodyLength : int32_t(given < 0 ? 0 : given);
            value = std::to_string(length);
            *contentLength = length;
        }
        block += key + ": " + value + "\r\n";
    }
    return block;
}

// A numeric body names a buffer; anything else names none.
int32_t BufferIndexOf(const RValue& value)
{
    switch (RValue_Kind(&value))
    {
    case KIND_REAL:
    case KIND_BOOL:
        return value.real >= 0.0 && value.real < 2147483647.0 ? int32_t(value.real) : -1;
    case KIND_INT32:
        return value.i32;
    case KIND_INT64:
        return value.i64 >= 0 && value.i64 <= INT32_MAX ? int32_t(value.i64) : -1;
    default:
        return -1;
    }
}

double HttpRequest(const char* url, const char* method, int32_t headerMap, const RValue& body)
{
    if (!IsHttpUrl(url))
        return -1.0;
    g_bHttpUsed = true;
    // The headers' texts first: what they run may delete the body's buffer.
    const HeaderTexts texts = HeaderTextsOf(headerMap);
    if (RValue_Kind(&body) == KIND_STRING && body.str != nullptr && body.str->text != nullptr)
    {
        int32_t ignored = -1;
        const std::string headers = HeaderBlock(texts, -1, &ignored);
        return double(
            Http_Request(url, method, headers.c_str(), body.str->text, TextCompletion, nullptr, nullptr, -1));
    }
    const int32_t bufferIndex = BufferIndexOf(body);
    IBuffer* buffer = Buffer_Get(bufferIndex);
    if (buffer != nullptr && buffer->m_UsedSize > 0)
    {
        int32_t length = buffer->m_UsedSize;
        const std::string headers = HeaderBlock(texts, length, &length);
        return double(Http_Request(url, method, headers.c_str(), buffer->m_pData, TextCompletion, nullptr,
                                   nullptr, length));
    }
    int32_t ignored = -1;
    const std::string headers = HeaderBlock(texts, -1, &ignored);
    if (buffer != nullptr)
    {
        // An empty buffer receives the response.
        Buffer_AddUser(bufferIndex);
        return double(Http_Request(url, method, headers.c_str(), nullptr, BufferCompletion, nullptr,
                                   reinterpret_cast<void*>(intptr_t(bufferIndex)), 0));
    }
    return double(Http_Request(url, method, headers.c_str(), nullptr, TextCompletion, nullptr, nullptr, 0));
}

std::string HttpGetRequestCrossorigin()
{
    return {};
}

void HttpSetRequestCrossorigin(const char*) {}

} // namespace

void InitHttpFunctions()
{
    Async_PollTransfers = Http_Poll;
    RegisterBuiltin("http_get", Builtin_Bind<HttpGet>, 1);
    RegisterBuiltin("http_post_string", Builtin_Bind<HttpPostString>, 2);
    RegisterBuiltin("http_get_file", Builtin_Bind<HttpGetFile>, 2);
    RegisterBuiltin("http_request", Builtin_Bind<HttpRequest>, 4);
    RegisterBuiltin("http_get_request_crossorigin", Builtin_Bind<HttpGetRequestCrossorigin>, 0);
    RegisterBuiltin("http_set_request_crossorigin", Builtin_Bind<HttpSetRequestCrossorigin>, 1);
}
