/*
 * Keeps what the runner and its remote debugger share: global flags, the table of debugger calls,
 * a queue of messages and a block of console text. Producers append to the queue and the block
 * under one lock. The taking functions swap the contents out whole, so the caller owns what it
 * receives and the lock is held only briefly.
 */
#include "Files/Support/Support_DebugLink.h"

#include "Files/Support/Support_Settings.h"
#include "Platform/Platform_Thread.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

DebugLinkServices g_DebugLink = {};
bool g_DebugServerRunning = false;
bool g_DebuggerConnected = false;
bool g_DebuggerServingRequest = false;
bool g_DebugProtocolVersion2 = false;
bool g_DebuggerRestarting = false;

namespace
{

struct LinkState
{
    std::vector<DebugMessage> messages;
    bool overflow = false;
    // Tells a block that was never made from one that is merely empty: Debug_TakeOutput returns
    // false only for the first.
    bool outputMade = false;
    std::string output;
};

LinkState g_Link;

Mutex& LinkMutex()
{
    static Mutex mutex("DebugLinkMutex");
    return mutex;
}

struct LinkLock
{
    LinkLock() { LinkMutex().Lock(); }
    ~LinkLock() { LinkMutex().Unlock(); }
};

} // namespace

bool Debug_MessagesWanted()
{
    return g_DebugServerRunning && g_DebugProtocolVersion2 && g_Settings.header.info.debugFlags == 0;
}

void Debug_AddMessage(int32_t kind, const char* format, ...)
{
    // Formatted before the lock is taken, so other threads do not wait for it.
    char text[kDebugMessageTextMax + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LinkLock lock;
    if (int32_t(g_Link.messages.size()) >= kDebugMessageMax)
    {
        g_Link.overflow = true;
        return;
    }
    // Debug_TakeMessages leaves a vector without capacity behind, so the first message after a
    // take reserves again.
    if (g_Link.messages.capacity() == 0)
        g_Link.messages.reserve(64);
    g_Link.messages.push_back(DebugMessage{kind, text});
}

std::vector<DebugMessage> Debug_TakeMessages()
{
    LinkLock lock;
    std::vector<DebugMessage> taken;
    taken.swap(g_Link.messages);
    g_Link.overflow = false;
    return taken;
}

bool Debug_MessagesOverflowed()
{
    LinkLock lock;
    return g_Link.overflow;
}

int32_t Debug_MessageCount()
{
    LinkLock lock;
    return int32_t(g_Link.messages.size());
}

void Debug_AppendOutput(const char* text)
{
    if (text == nullptr)
        return;
    LinkLock lock;
    if (!g_Link.outputMade)
    {
        g_Link.output.reserve(kDebugOutputBlock);
        g_Link.outputMade = true;
    }
    // A line that does not fit is dropped whole, yet a shorter one may still follow: with 32,760
    // bytes held, 10 more are refused and 6 are accepted.
    const size_t length = strlen(text);
    if (g_Link.output.size() + length > size_t(kDebugOutputLimit))
        return;
    g_Link.output.append(text, length);
}

bool Debug_TakeOutput(std::string* text)
{
    LinkLock lock;
    text->clear();
    if (!g_Link.outputMade)
        return false;
    text->swap(g_Link.output);
    g_Link.output.clear();
    g_Link.output.reserve(kDebugOutputBlock);
    return true;
}

int32_t Debug_OutputBlockBytes()
{
    LinkLock lock;
    return g_Link.outputMade ? kDebugOutputBlock : 0;
}

void DebugWorkCheck::Check()
{
    // Units beyond the mebibyte are dropped, not carried over. Once m_stopped is set it stays set,
    // and the debugger is not asked again.
    m_units = 0;
    if (!m_stopped && g_DebugLink.requestOverTime != nullptr && g_DebugLink.requestOverTime())
        m_stopped = true;
}

void DebugLink_ResetState()
{
    LinkLock lock;
    g_Link = LinkState();
    g_DebugLink = DebugLinkServices{};
    g_DebugServerRunning = false;
    g_DebuggerConnected = false;
    g_DebuggerServingRequest = false;
    g_DebugProtocolVersion2 = false;
    g_DebuggerRestarting = false;
}
