#include "Files/Debug/InputQuery.h"

#include "Files/Code/Code_Error.h"
#include "Files/Extension/Extension_Services.h"
#include "Linux/X11_DialogM.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Quiet.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// Newest first; the tail is the request on display.
DIALOG_REQ_CONTEXT* g_pDialogQueue = nullptr;

char* CopyText(const char* text)
{
    return text != nullptr ? strdup(text) : nullptr;
}

AsyncCompletionFn CompletionFor(int32_t kind)
{
    switch (kind)
    {
    case DIALOG_REQUEST_LOGIN:
        return InputQuery_OnLogin;
    case DIALOG_REQUEST_MESSAGE:
        return InputQuery_OnMessage;
    default:
        return InputQuery_OnString;
    }
}

void Unlink(DIALOG_REQ_CONTEXT* request)
{
    DIALOG_REQ_CONTEXT** link = &g_pDialogQueue;
    while (*link != nullptr && (*link)->m_id != request->m_id)
        link = &(*link)->m_dialogNext;
    if (*link != nullptr)
        *link = (*link)->m_dialogNext;
    request->m_dialogNext = nullptr;
}

bool InQueue(const DIALOG_REQ_CONTEXT* request)
{
    for (const DIALOG_REQ_CONTEXT* r = g_pDialogQueue; r != nullptr; r = r->m_dialogNext)
    {
        if (r == request)
            return true;
    }
    return false;
}

int32_t Queue(int32_t kind, const char* first, const char* second, const char* third)
{
    // Graphics_BeforeDialog: nothing to do before a dialog on this platform.
    auto* request = new DIALOG_REQ_CONTEXT(kind, first, second, third);
    const bool wasEmpty = g_pDialogQueue == nullptr;
    request->m_dialogNext = g_pDialogQueue;
    g_pDialogQueue = request;
    const int32_t id = request->m_id;
    if (wasEmpty)
        InputQuery_ShowNext();
    return id;
}

HTTP_REQ_CONTEXT* FindRequest(int32_t id)
{
    for (HTTP_REQ_CONTEXT* entry = Async_First(); entry != nullptr; entry = entry->m_next)
    {
        if (entry->m_id == id && dynamic_cast<DIALOG_REQ_CONTEXT*>(entry) != nullptr)
            return entry;
    }
    return nullptr;
}

// The answer text: data length bytes of the data, NUL-terminated.
std::string AnswerText(const HTTP_REQ_CONTEXT* request)
{
    if (request->m_data == nullptr || request->m_dataLength <= 0)
        return {};
    const char* data = reinterpret_cast<const char*>(request->m_data);
    return std::string(data, strnlen(data, size_t(request->m_dataLength)));
}

// The answer's copy is made for the player's request: false, with no
// answer kept, when memory cannot hold it (the dialog then answers as
// cancelled).
bool SetAnswer(HTTP_REQ_CONTEXT* request, const char* text, size_t length)
{
    MemFree(request->m_data);
    request->m_data = nullptr;
    request->m_dataLength = 0;
    uint8_t* data = nullptr;
    MemoryManager_DoForRequest([&] { data = static_cast<uint8_t*>(MemAllocNoClear(length + 1)); });
    if (data == nullptr)
        return false;
    if (length > 0)
        memcpy(data, text, length);
    data[length] = 0;
    request->m_data = data;
    request->m_dataLength = int32_t(length + 1);
    return true;
}

// Leaves the queue and shows the next waiting request.
void Finish(HTTP_REQ_CONTEXT* request)
{
    auto* dialog = static_cast<DIALOG_REQ_CONTEXT*>(request);
    Unlink(dialog);
    InputQuery_ShowNext();
}

// The event's map of a dialog's answer, made for the player's request: when
// memory cannot hold the answer's map, the one of a cancelled dialog (made
// by cancelled) is made instead; when not even that can be made, the
// dialog leaves the queue all the same and the failure goes on to the
// asynchronous stage, which drops the event.
template <typename Answered, typename Cancelled>
void AnswerMap(HTTP_REQ_CONTEXT* request, int32_t* asyncMap, Answered answered, Cancelled cancelled)
{
    *asyncMap = -1;
    if (MemoryManager_DoForRequest([&] { *asyncMap = answered(); }) ||
        MemoryManager_DoForRequest([&] { *asyncMap = cancelled(); }))
        return;
    Finish(request);
    throw MemoryRequestFailure();
}

} // namespace

DIALOG_REQ_CONTEXT::DIALOG_REQ_CONTEXT(int32_t kind, const char* first, const char* second, const char* third)
    : HTTP_REQ_CONTEXT(nullptr, 0, CompletionFor(kind), nullptr, nullptr, false), m_dialogNext(nullptr),
      m_first(CopyText(first)), m_second(CopyText(second)), m_third(CopyText(third)), m_kind(kind)
{
}

DIALOG_REQ_CONTEXT::~DIALOG_REQ_CONTEXT()
{
    if (InQueue(this))
        Unlink(this);
    // A login's texts hold a password: wiped before they go.
    for (char* text : {m_first, m_second, m_third})
    {
        if (text != nullptr)
            memset(text, 0, strlen(text));
        free(text);
    }
    if (m_data != nullptr && m_dataLength > 0)
        memset(m_data, 0, size_t(m_dataLength));
}

int32_t InputQuery_GetStringAsync(const char* caption, const char* prompt, const char* defaultText)
{
    return Queue(DIALOG_REQUEST_TEXT, caption, prompt, defaultText);
}

int32_t InputQuery_QuestionAsync(const char* caption, const char* question)
{
    return Queue(DIALOG_REQUEST_QUESTION, caption, question, nullptr);
}

int32_t InputQuery_MessageAsync(const char* caption, const char* message)
{
    return Queue(DIALOG_REQUEST_MESSAGE, caption, message, nullptr);
}

int32_t InputQuery_LoginAsync(const char* defaultUserName, const char* defaultPassword)
{
    return Queue(DIALOG_REQUEST_LOGIN, defaultUserName, defaultPassword, nullptr);
}

void InputQuery_ShowNext()
{
    DIALOG_REQ_CONTEXT* tail = g_pDialogQueue;
    if (tail == nullptr)
        return;
    while (tail->m_dialogNext != nullptr)
        tail = tail->m_dialogNext;
    switch (tail->m_kind)
    {
    case DIALOG_REQUEST_TEXT:
        Dialog_GetStringAsync(tail->m_first, tail->m_second, tail->m_third, tail->m_id);
        break;
    case DIALOG_REQUEST_QUESTION:
        Dialog_QuestionAsync(tail->m_first, tail->m_second, tail->m_id);
        break;
    case DIALOG_REQUEST_MESSAGE:
        Dialog_MessageAsync(tail->m_first, tail->m_second, tail->m_id);
        break;
    case DIALOG_REQUEST_LOGIN:
        Dialog_LoginAsync(tail->m_first, tail->m_second, tail->m_id);
        break;
    default:
        break;
    }
}

void InputQuery_Complete(int32_t id, int32_t code, const char* text)
{
    HttpMutexScope lock;
    HTTP_REQ_CONTEXT* request = FindRequest(id);
    if (request == nullptr)
        return;
    const size_t length = text != nullptr ? strlen(text) : 0;
    // An answer memory cannot hold is a cancel.
    if (!SetAnswer(request, text, length))
        code = 0;
    request->m_downloadedSize = request->m_dataLength;
    request->m_httpStatus = code;
    request->m_status = ASYNC_STATUS_COMPLETE;
}

void InputQuery_CompleteLogin(int32_t id, int32_t split, const char* text)
{
    HttpMutexScope lock;
    HTTP_REQ_CONTEXT* request = FindRequest(id);
    if (request == nullptr)
        return;
    const size_t length = text != nullptr ? strlen(text) : 0;
    // An answer memory cannot hold is a cancel.
    const bool kept = SetAnswer(request, text, length);
    request->m_httpStatus = 0;
    request->m_downloadedSize = 0;
    // An answer of OK always has its separator, also after an empty user
    // name (split 0), which a cancel (no text) does not.
    if (kept && length > 0 && split >= 0 && size_t(split) < length)
    {
        request->m_data[split] = 0;
        request->m_downloadedSize = split;
        request->m_httpStatus = split + 1;
    }
    request->m_status = ASYNC_STATUS_COMPLETE;
}

int32_t InputQuery_OnString(HTTP_REQ_CONTEXT* request, void*, int32_t* asyncMap)
{
    const auto map = [&](const char* text, double status)
    {
        return g_ExtensionLaterServices.dsMapCreateWith(
            4, "id", double(request->m_id), static_cast<const char*>(nullptr), "result", 0.0, text, "value",
            Text_StrToD(text, nullptr), static_cast<const char*>(nullptr), "status", status,
            static_cast<const char*>(nullptr));
    };
    AnswerMap(
        request, asyncMap,
        [&]
        {
            const std::string text = AnswerText(request);
            return map(text.c_str(), double(request->m_httpStatus));
        },
        [&] { return map("", 0.0); });
    Finish(request);
    return kAsyncEventDialog;
}

int32_t InputQuery_OnLogin(HTTP_REQ_CONTEXT* request, void*, int32_t* asyncMap)
{
    std::string user, password;
    if (request->m_data != nullptr && request->m_dataLength > 0)
    {
        const char* data = reinterpret_cast<const char*>(request->m_data);
        const size_t total = size_t(request->m_dataLength);
        const size_t userLength = strnlen(data, total);
        user.assign(data, userLength);
        if (request->m_httpStatus > 0 && userLength + 1 < total)
            password.assign(data + userLength + 1, strnlen(data + userLength + 1, total - userLength - 1));
        // The answer held the password: wiped once the map has it.
        memset(request->m_data, 0, total);
    }
    const auto map = [&](const char* name, const char* secret, double status)
    {
        return g_ExtensionLaterServices.dsMapCreateWith(
            4, "id", double(request->m_id), static_cast<const char*>(nullptr), "username", 0.0, name,
            "password", 0.0, secret, "status", status, static_cast<const char*>(nullptr));
    };
    AnswerMap(
        request, asyncMap, [&] { return map(user.c_str(), password.c_str(), double(request->m_httpStatus)); },
        [&] { return map("", "", 0.0); });
    std::fill(password.begin(), password.end(), '\0');
    Finish(request);
    return kAsyncEventDialog;
}

int32_t InputQuery_OnMessage(HTTP_REQ_CONTEXT* request, void*, int32_t* asyncMap)
{
    *asyncMap = g_ExtensionLaterServices.dsMapCreateWith(
        2, "id", double(request->m_id), static_cast<const char*>(nullptr), "status",
        double(request->m_httpStatus), static_cast<const char*>(nullptr));
    Finish(request);
    return kAsyncEventDialog;
}

int32_t InputQuery_Count()
{
    int32_t n = 0;
    for (const DIALOG_REQ_CONTEXT* r = g_pDialogQueue; r != nullptr; r = r->m_dialogNext)
        ++n;
    return n;
}
