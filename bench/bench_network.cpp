// Networking against its peers on the loopback interface: framed packets of
// 64 bytes and of 64 KB sent from a runner socket to a runner server and
// turned into data events (buffers, async_load maps, the asynchronous
// list), against socat moving the same bytes from a file to /dev/null over
// TCP; and WebSocket echoes of a 64-byte packet between a runner ws socket
// and the websockets echo server, against a websockets client and server
// doing the same. The cost of one network event on its own (on the
// in-memory network, so that no kernel is counted), and the steps of a
// runner that Python peers flood on the loopback interface: 16, 30 and 60
// peers each sending one large packet at once, 6 peers each sending 300,000
// one-byte packets at once, and 30 peers that announce 16 MiB and send
// nothing more, with the step rate before and while, and the resident size
// before, at its peak and after. A table of ratios follows the usual report.
#include "App_Services.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Networking/Network_Connect.h"
#include "Files/Networking/Network_Main.h"
#include "Files/Networking/Network_Server.h"
#include "Files/Networking/Network_Socket.h"
#include "Files/Networking/Sockets/Sockets.h"
#include "Files/Networking/Sockets/Sockets_Test.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Support/Support_DsMap.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestAsync.h"
#include "TestSupport/TestPeer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Takes every completed asynchronous entry; the count of network data
// events and their bytes.
void Drain(int64_t* events, int64_t* bytes)
{
    TestAsync_TakeCompleted(
        [&](int32_t, int32_t map)
        {
            CDS_Map* m = DsMap_Get(map);
            if (m == nullptr)
                return;
            RValue key;
            key.flags = 0;
            MakeStringValue(&key, "size");
            key.kind = KIND_STRING;
            if (const DsMapEntry* size = m->Find(&key))
            {
                ++*events;
                *bytes += int64_t(size->value.real);
            }
            RValue_Free(&key);
        });
}

// A server in the table on the port, raw or with the connect handshake.
zrServer* RawServer(int port, int maxClients, bool raw = true)
{
    Network_EnsureStarted();
    const int slot = Network_AllocSocket();
    zrServer* s = new zrServer(raw);
    s->Create(eSocketType_tcp, port, maxClients, false);
    s->SetId(slot);
    Network_Slot(slot)->server = s;
    return s;
}

// A runner server (raw) and a runner socket connected to it.
struct RunnerPair
{
    int server = -1;
    int client = -1;
    zrSocket* socket = nullptr;

    RunnerPair()
    {
        const int port = TestPeer::FreePort(SOCK_STREAM);
        server = RawServer(port, 4)->m_id;
        client = Network_AllocSocket();
        socket = new zrSocket(eSocketType_tcp);
        socket->m_id = client;
        socket->AllocReceiveBlock(kSocketReceiveBlock);
        Network_Slot(client)->socket = socket;
        socket->Connect("127.0.0.1", port);
        socket->SetTimeouts(0, 0); // sends wait for room rather than cutting packets short
        socket->m_state = eSocketState_Connected;
        int64_t ignored = 0, none = 0;
        for (int i = 0; i < 100; ++i)
        {
            Network_Process();
            Drain(&ignored, &none);
        }
    }
    ~RunnerPair() { Network_Shutdown(); }
};

void BM_Runner_FramedPackets(benchmark::State& state)
{
    const int32_t size = int32_t(state.range(0));
    const int batch = size <= 64 ? 1024 : 16;
    RunnerPair pair;
    const std::vector<uint8_t> payload(size_t(size), 0x5A);
    int64_t events = 0, bytes = 0;
    for (auto _ : state)
    {
        const int64_t target = events + batch;
        for (int i = 0; i < batch; ++i)
        {
            pair.socket->SendPacket(payload.data(), size);
            if (i % 8 == 7)
            {
                Network_Process();
                Drain(&events, &bytes);
            }
        }
        while (events < target)
        {
            Network_Process();
            Drain(&events, &bytes);
        }
    }
    state.SetItemsProcessed(events);
    state.SetBytesProcessed(events * (size + 12));
}
BENCHMARK(BM_Runner_FramedPackets)->Arg(64)->Arg(65536)->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The CPU one network event costs: 4096 framed one-byte packets wait on a
// raw server's connection of the in-memory network; one step hands them on
// as data events (a buffer and an async_load map each) and the asynchronous
// stage takes them (the map destroyed, the buffer freed).
void BM_Runner_EventCost(benchmark::State& state)
{
    constexpr int kBatch = 4096;
    TestSocketsScope sockets;
    RawServer(7900, 4);
    const int peer = Sockets().open(eSocketFamily_IPv4, eSocketStyle_Stream);
    SocketAddress to;
    to.FromText("127.0.0.1");
    to.port = 7900;
    Sockets().connect(peer, to);
    int64_t events = 0, bytes = 0;
    Network_Process();
    Drain(&events, &bytes);
    std::string stream;
    for (int i = 0; i < kBatch; ++i)
    {
        const uint32_t header[3] = {0xDEADC0DE, 12, 1};
        stream.append(reinterpret_cast<const char*>(header), 12);
        stream += char(i);
    }
    events = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        Sockets().send(peer, stream.data(), stream.size());
        state.ResumeTiming();
        Network_Process();
        TestAsync_TakeCompleted([&](int32_t, int32_t) { ++events; });
    }
    if (events != int64_t(state.iterations()) * kBatch)
        state.SkipWithError("not every packet became an event");
    state.SetItemsProcessed(events);
    Network_Shutdown();
}
BENCHMARK(BM_Runner_EventCost)->Unit(benchmark::kMicrosecond);

// The process's resident bytes now.
int64_t ResidentBytes()
{
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(f);
    return int64_t(resident) * sysconf(_SC_PAGESIZE);
}

// What the flooding peers send to a raw server.
enum FloodKind
{
    eFlood_Large = 0,    // each peer one framed packet of range(1) bytes
    eFlood_Small = 1,    // each peer range(1) framed packets of one byte
    eFlood_Announce = 2, // each peer only a header announcing range(1) bytes
};

// Steps of a game paced at 60 a second (each waits for the rest of its
// frame when its work took less), running the network step and the
// asynchronous stage, with the process's peak resident size.
struct PacedSteps
{
    int64_t events = 0, bytes = 0, steps = 0;
    double cpuTotal = 0.0, longest = 0.0, wall = 0.0;
    int64_t peakResident = 0;

    // Until done() or the time is up.
    template <typename Done>
    void Run(Done done, double seconds)
    {
        const auto frame = std::chrono::microseconds(16667);
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + std::chrono::duration<double>(seconds);
        while (!done() && std::chrono::steady_clock::now() < deadline)
        {
            const auto stepStart = std::chrono::steady_clock::now();
            const double cpu = ProcessCpuSeconds();
            Network_Process();
            Drain(&events, &bytes);
            const double spent = ProcessCpuSeconds() - cpu;
            ++steps;
            cpuTotal += spent;
            longest = spent > longest ? spent : longest;
            peakResident = std::max(peakResident, ResidentBytes());
            std::this_thread::sleep_until(stepStart + frame);
        }
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    double Rate() const { return wall > 0 ? double(steps) / wall : 0.0; }
};

// Python peers flood a raw server on the loopback interface at once:
// range(0) peers, sending as range(2) says (FloodKind). A second of quiet
// steps gives the step rate before; the steps while the peers send run
// until every packet has come (for announcements, two seconds); then the
// peers close and a second of steps follows. The counters give the rate
// before and while (and their ratio), the runner's CPU a step (mean and
// longest), and the resident size before, at its peak and after the flood.
void BM_Runner_FloodSteps(benchmark::State& state)
{
    const int peers = int(state.range(0));
    const int64_t size = state.range(1);
    const auto kind = FloodKind(state.range(2));
    const int64_t expected = kind == eFlood_Large ? peers : kind == eFlood_Small ? peers * size : 0;
    for (auto _ : state)
    {
        const int port = TestPeer::FreePort(SOCK_STREAM);
        RawServer(port, 64, true);
        TestPeer peer({TestPeer::Python(), TestPeer::Script("txpeer.py")});
        PacedSteps before;
        before.Run([] { return false; }, 1.0);
        const int64_t residentBefore = ResidentBytes();
        const std::string to = std::to_string(port) + " " + std::to_string(peers) + " ";
        if (kind == eFlood_Large)
            peer.Send("flood " + to + std::to_string(size));
        else if (kind == eFlood_Small)
            peer.Send("floodraw " + to + std::to_string(size) + " 1");
        else
            peer.Send("floodannounce " + to + std::to_string(size));
        PacedSteps flood;
        if (kind == eFlood_Announce)
            flood.Run([] { return false; }, 2.0);
        else
            flood.Run([&] { return flood.events >= expected; }, 300.0);
        state.SetIterationTime(flood.wall);
        if (flood.events < expected)
            state.SkipWithError("the flood did not arrive");
        if (kind == eFlood_Large && flood.bytes != expected * size)
            state.SkipWithError("the flood's bytes did not arrive whole");
        peer.Send("closemany");
        PacedSteps after;
        after.Run([] { return false; }, 1.0);
        const double mib = 1.0 / double(1 << 20);
        state.counters["events"] = double(flood.events);
        state.counters["steps"] = double(flood.steps);
        state.counters["rate_before"] = before.Rate();
        state.counters["rate_while"] = flood.Rate();
        state.counters["rate_ratio"] = before.Rate() > 0 ? flood.Rate() / before.Rate() : 0.0;
        state.counters["cpu_ms_step"] = flood.steps > 0 ? flood.cpuTotal / double(flood.steps) * 1e3 : 0.0;
        state.counters["cpu_ms_longest"] = flood.longest * 1e3;
        state.counters["rss_before_MiB"] = double(residentBefore) * mib;
        state.counters["rss_peak_MiB"] = double(std::max(flood.peakResident, after.peakResident)) * mib;
        state.counters["rss_after_MiB"] = double(ResidentBytes()) * mib;
        Network_Shutdown();
    }
}
BENCHMARK(BM_Runner_FloodSteps)
    ->Args({16, 15 << 20, eFlood_Large})
    ->Args({30, 15 << 20, eFlood_Large})
    ->Args({60, 4 << 20, eFlood_Large})
    ->Args({6, 300000, eFlood_Small})
    ->Args({30, 16 << 20, eFlood_Announce})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// socat moving the framed stream of `count` packets of `size` bytes from a
// file to /dev/null over loopback TCP.
void BM_Socat_SameBytes(benchmark::State& state)
{
    const int32_t size = int32_t(state.range(0));
    const int64_t count = size <= 64 ? 1 << 20 : 1 << 10;
    const std::string file = "/tmp/talvexion_bench_network_" + std::to_string(getpid());
    {
        std::ofstream out(file, std::ios::binary);
        std::vector<char> packet(size_t(size) + 12, 0x5A);
        const uint32_t header[3] = {0xDEADC0DE, 12, uint32_t(size)};
        memcpy(packet.data(), header, 12);
        for (int64_t i = 0; i < count; ++i)
            out.write(packet.data(), std::streamsize(packet.size()));
    }
    for (auto _ : state)
    {
        const int port = TestPeer::FreePort(SOCK_STREAM);
        TestPeer sink({"/usr/bin/socat", "-u",
                       "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                       "OPEN:/dev/null,wronly"});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto start = std::chrono::steady_clock::now();
        TestPeer source({"/usr/bin/socat", "-u", "OPEN:" + file, "TCP:127.0.0.1:" + std::to_string(port)});
        source.WaitForExit(600000);
        sink.WaitForExit(600000);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    unlink(file.c_str());
    state.SetItemsProcessed(state.iterations() * count);
    state.SetBytesProcessed(state.iterations() * count * (size + 12));
}
BENCHMARK(BM_Socat_SameBytes)
    ->Arg(64)
    ->Arg(65536)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

std::string Peer()
{
    return TestPeer::Script("wspeer.py");
}

void BM_Runner_WebSocketEcho(benchmark::State& state)
{
    TestPeer server({TestPeer::Python(), Peer(), "server"});
    const int port = server.WaitForNumber("PORT");
    Network_EnsureStarted();
    const int slot = Network_AllocSocket();
    zrSocket* s = new zrSocket(eSocketType_ws);
    s->m_id = slot;
    s->AllocReceiveBlock(kSocketReceiveBlock);
    Network_Slot(slot)->socket = s;
    if (ConnectWrap(s, ("ws://127.0.0.1:" + std::to_string(port) + "/echo").c_str(), 0, false) != 0)
    {
        state.SkipWithError("the runner could not connect");
        Network_Shutdown();
        return;
    }
    const std::vector<uint8_t> payload(64, 0x33);
    int64_t events = 0, bytes = 0;
    for (auto _ : state)
    {
        const int64_t target = events + 1;
        s->SendWebSocket(payload.data(), 64, true);
        while (events < target)
        {
            Network_Process();
            Drain(&events, &bytes);
        }
    }
    state.SetItemsProcessed(events);
    Network_Shutdown();
}
BENCHMARK(BM_Runner_WebSocketEcho)->Unit(benchmark::kMicrosecond);

void BM_Python_WebSocketEcho(benchmark::State& state)
{
    constexpr int kMessages = 4000;
    for (auto _ : state)
    {
        TestPeer pair({TestPeer::Python(), Peer(), "pair", std::to_string(kMessages)});
        std::string line;
        pair.WaitFor("SECONDS", &line, 600000);
        const double seconds = line.rfind("SECONDS ", 0) == 0 ? atof(line.c_str() + 8) : 0.0;
        if (seconds <= 0.0)
        {
            state.SkipWithError("the websockets pair did not run");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_Python_WebSocketEcho)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The ratio table: the runner's rates against its peers'.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            const auto items = run.counters.find("items_per_second");
            const auto bytes = run.counters.find("bytes_per_second");
            if (items != run.counters.end())
                m_items[run.benchmark_name()] = items->second;
            if (bytes != run.counters.end())
                m_bytes[run.benchmark_name()] = bytes->second;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-28s %14s %14s %12s %12s %8s\n", "transfer", "runner pkt/s", "runner MB/s",
                    "socat MB/s", "", "ratio");
        for (const char* size : {"64", "65536"})
        {
            const std::string r = std::string("BM_Runner_FramedPackets/") + size;
            const std::string s = std::string("BM_Socat_SameBytes/") + size + "/iterations:3/manual_time";
            const double rb = m_bytes[r] / 1e6, sb = m_bytes[s] / 1e6;
            std::printf("%-28s %14.0f %14.1f %12.1f %12s %8.2f\n",
                        (std::string("framed TCP, ") + size + " B").c_str(), m_items[r], rb, sb, "",
                        sb > 0 ? rb / sb : 0.0);
        }
        const double perEvent = m_items["BM_Runner_EventCost"];
        std::printf("%-28s %14.2f\n", "CPU per network event (us)", perEvent > 0 ? 1e6 / perEvent : 0.0);
        const double ws = m_items["BM_Runner_WebSocketEcho"];
        const double py = m_items["BM_Python_WebSocketEcho/iterations:3/manual_time"];
        std::printf("%-28s %14.0f %14s %12s %12.0f %8.2f\n", "WebSocket echo (msg/s)", ws, "",
                    "websockets:", py, py > 0 ? ws / py : 0.0);
    }

private:
    std::map<std::string, double> m_items;
    std::map<std::string, double> m_bytes;
};

} // namespace

int main(int argc, char** argv)
{
    // The runner's own allocator, with its pools of small blocks.
    MemoryManager::Init();
    App_InstallServices();
    // The buffer builtins install the freeing of data events' buffers.
    Buffer_InitFunctions();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
