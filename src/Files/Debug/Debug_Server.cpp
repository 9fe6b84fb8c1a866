// The debug server, its connection, the announcement, the per-frame poll,
// the paused loop and the "Debugger Thread".
#include "Files/Debug/Debug_Main.h"

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_VMBreakpoints.h"
#include "Files/Code/Code_VMFragment.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Networking/Network_Main.h"
#include "Files/Networking/Network_Server.h"
#include "Files/Networking/Network_Socket.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DebugLink.h"
#include "Files/Support/Support_Profiler.h"
#include "Files/Support/Support_Settings.h"
#include "Linux/TalvexionM.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Platform_Thread.h"

#include <cstring>

DebuggerState g_Debugger;

namespace
{

constexpr int32_t kFirstDebugPort = 6502;
constexpr int32_t kPortAttempts = 5;
constexpr int64_t kPingInterval = 500000;
constexpr int32_t kMaxSamples = 128;

zrServer* g_Server = nullptr;

struct DebuggerThread
{
    Thread* thread = nullptr;
    Mutex* mutex = nullptr;
    bool stop = false;
};
DebuggerThread g_Thread;

// The tool's address as numbers, or empty when it cannot be had.
std::string NumericAddress(const char* host)
{
    SocketAddress address;
    if (address.FromText(host))
    {
        char text[64];
        return address.ToText(text, sizeof text) ? std::string(text) : std::string();
    }
    if (Sockets().lookup == nullptr || Sockets().lookup(host, false, &address) != 0)
        return {};
    char text[64];
    return address.ToText(text, sizeof text) ? std::string(text) : std::string();
}

// Where the server listens: the loopback interface, unless options.ini
// names a tool off this machine; then everywhere, for that peer alone.
void ChooseListeningPolicy(zrServer* server)
{
    server->m_loopbackOnly = true;
    server->m_onlyPeer.clear();
    g_Debugger.allowedPeer.clear();
    const char* host = g_pDebuggerHost;
    if (host == nullptr || host[0] == '\0')
        return;
    const std::string numeric = NumericAddress(host);
    SocketAddress address;
    if (numeric.empty() || !address.FromText(numeric.c_str()) || address.IsLoopback())
        return;
    server->m_loopbackOnly = false;
    server->m_onlyPeer = numeric;
    g_Debugger.allowedPeer = numeric;
}

// The debugger connection's bytes that make no debugger packet: messages
// that are none (they went to the game) since its last packet, or the start
// of a packet that has not come whole. The connection keeps the one place
// while such bytes keep coming, however long a packet takes; once none has
// come for the handshake's time-out it is closed.
struct StrayClock
{
    zrSocket* connection = nullptr;
    bool stray = false;
    // The last pass that received bytes while some waited (-1: none wait).
    int64_t lastByte = -1;
};
StrayClock g_Stray;

StrayClock& ClockOf(zrSocket* connection)
{
    if (g_Stray.connection != connection)
        g_Stray = StrayClock{connection, false, -1};
    return g_Stray;
}

void StrayHook(zrSocket* connection)
{
    ClockOf(connection).stray = true;
}

void ServedHook(zrSocket* connection, bool bytesCame, bool partWaits)
{
    StrayClock& clock = ClockOf(connection);
    if (!clock.stray && !partWaits)
        clock.lastByte = -1;
    else if (bytesCame || clock.lastByte < 0)
        clock.lastByte = Timing_Time();
}

bool ExpiredHook(zrSocket* connection)
{
    const int64_t timeout = connection->m_server != nullptr ? connection->m_server->m_handshakeTimeoutMs : 0;
    if (g_Stray.connection != connection || g_Stray.lastByte < 0 || timeout <= 0 ||
        Timing_Time() - g_Stray.lastByte <= timeout * 1000)
        return false;
    g_pMainLog->Output("Client(%d) %s sent no debugger packet within %lld ms; the connection is closed\n",
                       connection->m_id, connection->m_address, static_cast<long long>(timeout));
    g_Stray = StrayClock();
    return true;
}

void PacketHook(zrSocket* connection, const uint8_t* bytes, int32_t length)
{
    // A whole packet answers for what came before it.
    ClockOf(connection).stray = false;
    if (connection->m_replyBuffer == nullptr)
        return;
    g_Debugger.connection = connection;
    ProcessDebugPacket(connection, connection->m_replyBuffer, bytes, length);
}

void AttachedHook(zrSocket* connection)
{
    g_Stray = StrayClock{connection, false, -1};
    g_Debugger.connection = connection;
    DebuggerDestroyIPSocket();
    Debug_SetConnected(true);
    g_pMainLog->Output("Debugger connected\n");
}

void DetachedHook(zrSocket* connection)
{
    if (g_Stray.connection == connection)
        g_Stray = StrayClock();
    if (g_Debugger.connection != connection && g_Debugger.connection != nullptr)
        return;
    g_Debugger.connection = nullptr;
    Debug_ClearBreakpoints();
    Debug_SetPaused(false);
    Debug_SetConnected(false);
    g_pMainLog->Output("Debugger disconnected\n");
    g_bFrameTimingWait = true;
    Profiler::SetEnabled(false);
    Profiler::SetRecordFrames(false);
}

void TakeSample()
{
    const float fps = g_RunGraphics.realFrameRate != nullptr ? g_RunGraphics.realFrameRate() : 0.0f;
    if (g_Debugger.version2)
    {
        if (g_Debugger.sampleCount < kMaxSamples)
            g_Debugger.samples[g_Debugger.sampleCount++] = fps;
    }
    else
    {
        g_Debugger.sampleSum += fps;
        ++g_Debugger.sampleSumCount;
    }
}

void ThreadMain(Thread* self)
{
    (void)self;
    for (;;)
    {
        Debug_ProcessServer();
        g_Thread.mutex->Lock();
        const bool stop = g_Thread.stop;
        g_Thread.mutex->Unlock();
        if (stop)
            return;
        Thread::Sleep(16);
    }
}

// The game code's wait at start: a game built with the debugger on is
// started by the tool that attaches to it, so the server is served until
// the debugger lets the game run and has sent its breakpoints.
bool WaitFlag()
{
    return g_Server != nullptr && g_Debugger.waitingForFirstRun;
}

bool StartFlag()
{
    return g_Server == nullptr || g_DebugBreakpointsReceived;
}

void WaitPoll()
{
    Debug_Poll();
    X11_DrainEvents();
    Thread::Sleep(2);
}

void PauseOnError(const char* text)
{
    g_Debugger.pendingError = text != nullptr ? text : "";
    if (VM_DebuggerServices.setProfilerPaused != nullptr)
        VM_DebuggerServices.setProfilerPaused(true);
    const VMBreakWordsOut out;
    Debug_PausedLoop();
}

} // namespace

bool g_DebugBreakpointsReceived = false;

bool Debug_ServerExists()
{
    return g_Server != nullptr;
}

void Debug_StartServer()
{
    if (g_Server != nullptr)
        return;
    const bool version2 = g_GameFile.version2Mode;
    if (g_Settings.header.info.debugFlags != 0 || !(version2 || g_bDebuggerRequested))
        return;
    g_pMainLog->Output("Start debug server2\n");
    g_Debugger.version2 = version2;
    g_DebugProtocolVersion2 = version2;
    g_Server = new zrServer(false);
    // A client that never answers the greeting does not keep the one place.
    g_Server->m_handshakeTimeoutMs = g_Settings.optionsIni.debuggerHandshakeTimeoutMs;
    if (!DebugServer_Create())
    {
        g_pMainLog->Output("[DbgServer]Failed\n");
        delete g_Server;
        g_Server = nullptr;
        return;
    }
    g_DebugServerRunning = true;
    VM_DebuggerServices.serverRunning = true;
    DebuggerCreateIPSocket();
    g_Debugger.waitingForFirstRun = true;
    Profiler::SetRecordFrames(!version2);
}

bool DebugServer_Create()
{
    if (g_Server == nullptr)
    {
        g_pMainLog->Output("m_Debugger already set\n");
        return false;
    }
    ChooseListeningPolicy(g_Server);
    const uint32_t headerPort = g_Settings.header.info.debuggerPort;
    g_Debugger.port = headerPort > 0 && headerPort < 65536 ? int32_t(headerPort) : kFirstDebugPort;
    for (int32_t attempt = 0; attempt < kPortAttempts; ++attempt)
    {
        g_pMainLog->Output("Creating Debugger server port:%d\n", g_Debugger.port);
        if (g_Server->Create(0, g_Debugger.port, 1, true) == 0)
        {
            g_pMainLog->Output("[DbgServer]%d\n", g_Debugger.port);
            return true;
        }
        ++g_Debugger.port;
    }
    return false;
}

void DebugServer_Destroy()
{
    if (g_Server == nullptr)
        return;
    {
        SocketMutexScope lock;
        delete g_Server;
        g_Server = nullptr;
    }
    g_Debugger.connection = nullptr;
    g_Stray = StrayClock();
    g_DebugServerRunning = false;
    VM_DebuggerServices.serverRunning = false;
    Debug_SetConnected(false);
}

void Debug_ProcessServer()
{
    if (g_Server != nullptr)
        g_Server->Process();
}

void Debug_Poll()
{
    if (g_Server == nullptr)
        return;
    const ProfileScope profile(PROFILE_TickDebugger);
    g_Debugger.pollTime = Timing_Time();
    // (Each command takes the break words out while it is served.)
    Debug_ProcessServer();
    if (g_Debugger.waitingForFirstRun && !g_bPausedByDebugger)
    {
        g_Debugger.waitingForFirstRun = false;
        g_bPausedByDebugger = false;
    }
    if (g_Debugger.pingOn)
        PingIP();
    if (!g_bPausedByDebugger)
        TakeSample();
    if (!Debug_IsConnected() && g_Debugger.quitRequested)
    {
        g_pMainLog->Output("Killing debug server\n");
        g_Debugger.quitRequested = false;
        DebugServer_Destroy();
    }
}

int Debug_PausedLoop()
{
    g_bPausedByDebugger = true;
    // Whatever stops the game (a breakpoint reached in a call the step runs
    // over, an error) ends the step in progress: the loop serves the
    // debugger until it steps again or lets the game run, and the old step
    // cannot stop the game a second time further on.
    VM_Debug.stepMode = -1;
    Debug_UpdateLoopChoice();
    for (;;)
    {
        g_Debugger.pollTime = Timing_Time();
        {
            const ProfileScope profile(PROFILE_ProcessMessages);
            X11_DrainEvents();
        }
        Debug_ProcessServer();
        if (VM_Debug.stepMode >= 0)
            return 1;
        if (!g_bPausedByDebugger)
            return 0;
        // A debugger that went leaves the game running.
        if (g_Server == nullptr || !Debug_IsConnected())
        {
            Debug_SetPaused(false);
            return 0;
        }
        Thread::Sleep(1);
    }
}

void Debug_StartThread()
{
    Profiler::SetPaused(true);
    if (g_Thread.thread != nullptr)
        return;
    g_Thread.mutex = new Mutex("DebuggerThreadMutex");
    g_Thread.stop = false;
    g_Thread.thread = new Thread();
    if (!Thread::Start(g_Thread.thread, ThreadMain, nullptr, "Debugger Thread", 0, kThreadStackGameCode))
    {
        delete g_Thread.thread;
        g_Thread.thread = nullptr;
        delete g_Thread.mutex;
        g_Thread.mutex = nullptr;
    }
}

void Debug_StopThread()
{
    Profiler::SetPaused(false);
    if (g_Thread.thread == nullptr)
        return;
    g_Thread.mutex->Lock();
    g_Thread.stop = true;
    g_Thread.mutex->Unlock();
    g_Thread.thread->Join();
    delete g_Thread.thread;
    g_Thread.thread = nullptr;
    delete g_Thread.mutex;
    g_Thread.mutex = nullptr;
}

void Debug_SetConnected(bool connected)
{
    g_DebuggerConnected = connected;
    VM_Debug.connected = connected;
    Debug_UpdateLoopChoice();
}

bool Debug_IsConnected()
{
    return g_DebuggerConnected;
}

void Debug_SetPaused(bool paused)
{
    Profiler::SetPaused(paused);
    g_bPausedByDebugger = paused;
    VM_Debug.stepLine = -1;
    VM_Debug.stepSource = nullptr;
    VM_Debug.stepMode = -1;
    Debug_UpdateLoopChoice();
}

void DebuggerCreateIPSocket()
{
    const char* host = g_pDebuggerHost;
    if (host == nullptr || host[0] == '\0')
        return;
    g_pMainLog->Output("DebuggerCreateIPSocket\n");
    Network_EnsureStarted();
    SocketMutexScope lock;
    const int32_t slot = Network_AllocSocket();
    if (slot < 0)
        return;
    zrSocket* s = new zrSocket(eSocketType_udp);
    s->m_id = slot;
    s->m_ipv6 = g_NetworkSettings.useIPv6;
    s->AllocReceiveBlock(kSocketReceiveBlock);
    Network_Slot(slot)->socket = s;
    s->CreateSocket();
    g_Debugger.pingSocket = slot;
    g_Debugger.pingOn = true;
    g_Debugger.lastPing = 0;
}

void DebuggerDestroyIPSocket()
{
    if (!g_Debugger.pingOn && g_Debugger.pingSocket < 0)
        return;
    g_pMainLog->Output("DebuggerDestroyIPSocket %d\n", g_Debugger.pingSocket);
    if (g_Debugger.pingSocket >= 0)
    {
        SocketMutexScope lock;
        FreeSocket(g_Debugger.pingSocket);
    }
    g_Debugger.pingSocket = -1;
    g_Debugger.pingOn = false;
}

void PingIP()
{
    const int64_t now = Timing_Time();
    if (g_Debugger.lastPing != 0 && now - g_Debugger.lastPing <= kPingInterval)
        return;
    g_Debugger.lastPing = now;
    SocketMutexScope lock;
    const char* host = g_pDebuggerHost != nullptr ? g_pDebuggerHost : "";
    g_pMainLog->Output("PingIP %s Port:%d\n", host, g_DebuggerPort);
    NetworkSlot* slot = Network_Slot(g_Debugger.pingSocket);
    if (slot == nullptr || !slot->inUse || slot->socket == nullptr)
        return;
    static const uint8_t kPing[8] = {'T', 'X', 'D', ':', 'P', 'i', 'n', 'g'};
    const int64_t sent = slot->socket->SendTo(host, g_DebuggerPort, kPing, 8, true);
    g_pMainLog->Output("---sent= %d\n", int32_t(sent));
}

void Debug_Send(zrSocket* connection, IBuffer* reply, int32_t length)
{
    if (connection == nullptr || reply == nullptr || length <= 0)
        return;
    // The reply goes whole, without waiting: what the kernel does not take
    // now goes out in later passes. A debugger whose replies pile up past
    // the send queue's limit is not reading them; a reply left out would
    // leave it waiting for ever, so the connection ends instead (as does one
    // that failed), in its server's pass, and the game goes on.
    if (connection->Write(reply->m_pData, length) < 0)
        connection->m_cutOff = true;
}

void Debugger_ResetState()
{
    if (g_Thread.thread != nullptr)
        Debug_StopThread();
    if (g_Server != nullptr)
    {
        SocketMutexScope lock;
        delete g_Server;
        g_Server = nullptr;
    }
    g_Debugger = DebuggerState();
    g_Stray = StrayClock();
    VM_Debug = VMDebugState{false, false, -1, nullptr, -1, 0, false, 0, 0};
    VM_DebuggerServices = VMDebuggerServices{false, nullptr, nullptr, nullptr};
    Debug_ForgetBreakpoints();
}

void Debugger_InstallServices()
{
    g_NetworkDebuggerHooks.packet = PacketHook;
    g_NetworkDebuggerHooks.attached = AttachedHook;
    g_NetworkDebuggerHooks.detached = DetachedHook;
    g_NetworkDebuggerHooks.stray = StrayHook;
    g_NetworkDebuggerHooks.served = ServedHook;
    g_NetworkDebuggerHooks.expired = ExpiredHook;
    g_DebugLink.poll = Debug_Poll;
    g_DebugLink.resumeBreakpoints = Debug_ResumeBreakpoints;
    g_DebugLink.startThread = Debug_StartThread;
    g_DebugLink.stopThread = Debug_StopThread;
    g_DebugLink.waitingForFirstRun = []() { return g_Server != nullptr && g_Debugger.waitingForFirstRun; };
    g_DebugLink.breakpointsReceived = []() { return g_DebugBreakpointsReceived; };
    g_DebugLink.pauseOnError = PauseOnError;
    g_DebugLink.requestOverTime = VM_FragmentOverTime;
    g_ScriptDebuggerWait.waitFlag = WaitFlag;
    g_ScriptDebuggerWait.startFlag = StartFlag;
    g_ScriptDebuggerWait.poll = WaitPoll;
    g_ErrorHostHooks.debuggerPause = PauseOnError;
    VM_DebuggerServices.setProfilerPaused = [](bool paused) { Profiler::SetPaused(paused); };
    VM_DebuggerServices.pausedLoop = Debug_PausedLoop;
    Debug_InstallConditionRunner();
    g_ProfilerServices.codeName = [](int32_t index) -> const char*
    {
        GameFileCodeEntry entry;
        return index >= 0 && GameFile_GetCodeEntry(uint32_t(index), &entry) ? entry.name : nullptr;
    };
    g_ProfilerServices.gameFileName = []() -> const char* { return g_Settings.commandLine.gameFileName; };
    g_ProfilerServices.samplingStarted = VM_ProfilerSamplingStarted;
}
