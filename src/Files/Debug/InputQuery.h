// The asynchronous dialog requests: show_message_async, show_question_async,
// get_string_async, get_integer_async and get_login_async each queue one
// request, shown one at a time (oldest first) by the dialog window; when the
// player answers, the request completes on the asynchronous event list and
// its Dialog event (subtype 63) runs with an async_load map of the answer.
#pragma once

#include "Files/Runner/Runner_AsyncEvents.h"

#include <cstdint>

constexpr int32_t kAsyncEventDialog = 63;

enum DialogRequestKind : int32_t
{
    DIALOG_REQUEST_TEXT = 0,
    DIALOG_REQUEST_QUESTION = 1,
    DIALOG_REQUEST_MESSAGE = 2,
    DIALOG_REQUEST_LOGIN = 3,
};

struct DIALOG_REQ_CONTEXT : HTTP_REQ_CONTEXT
{
    // Links the request into the asynchronous list (status 1, a new id) with
    // private copies of the texts.
    DIALOG_REQ_CONTEXT(int32_t kind, const char* first, const char* second, const char* third);
    // Leaves the dialog queue when still in it.
    ~DIALOG_REQ_CONTEXT() override;

    DIALOG_REQ_CONTEXT* m_dialogNext; // the next in the dialog queue (not owned)
    // Caption (login: the default user name); message, question or prompt
    // (login: the default password); the default text of a text request.
    char* m_first;
    char* m_second;
    char* m_third;
    int32_t m_kind;
};

// Queue a request and return its id; the first of an empty queue is shown
// at once.
int32_t InputQuery_GetStringAsync(const char* caption, const char* prompt, const char* defaultText);
int32_t InputQuery_QuestionAsync(const char* caption, const char* question);
int32_t InputQuery_MessageAsync(const char* caption, const char* message);
int32_t InputQuery_LoginAsync(const char* defaultUserName, const char* defaultPassword);
// Shows the oldest request of the queue.
void InputQuery_ShowNext();

// The player answered the dialog of request id: status 7, the answer code
// and a copy of the text. An unknown id changes nothing.
void InputQuery_Complete(int32_t id, int32_t code, const char* text);
// A login answer: the text is the user name, a separator at split and the
// password; a null or empty text is a cancel (status 0). Otherwise the
// separator becomes the end of the user name and the status split + 1.
void InputQuery_CompleteLogin(int32_t id, int32_t split, const char* text);

// The completion functions run by the asynchronous stage: each builds the
// answer map, leaves the queue, shows the next request and returns 63.
int32_t InputQuery_OnString(HTTP_REQ_CONTEXT* request, void* user, int32_t* asyncMap);
int32_t InputQuery_OnLogin(HTTP_REQ_CONTEXT* request, void* user, int32_t* asyncMap);
int32_t InputQuery_OnMessage(HTTP_REQ_CONTEXT* request, void* user, int32_t* asyncMap);

// The requests waiting in the queue (the shown one included).
int32_t InputQuery_Count();
