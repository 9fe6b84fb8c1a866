// A peer program of the network tests (a Python script of tests/peers, or
// socat), started with its arguments and ended when this object goes. Its
// standard output is read line by line on a thread of its own; lines are
// claimed by the waits below in the order they came.
#pragma once

#include "TestSupport/TestWait.h"

#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// How long a wait for a peer's line may take before the test gives up: the
// tests' one guard (TestWait.h). It only ends a hung wait: on a loaded
// machine a Python peer can take many seconds to start.
constexpr int kPeerWaitMs = kTestGuardMs;

class TestPeer
{
public:
    // argv[0] is the program; a Python script of tests/peers is found by
    // TestPeer::Script.
    explicit TestPeer(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});
    ~TestPeer();
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    // The path of a script in tests/peers.
    static std::string Script(const std::string& name);
    // The Debian Python, which has the websockets package.
    static std::string Python();
    // A loopback port nobody uses now (the kernel's pick for a moment's
    // bind); type SOCK_STREAM or SOCK_DGRAM.
    static int FreePort(int type);

    bool Started() const { return m_pid > 0; }
    // Writes the line and its line end to the program's standard input.
    void Send(const std::string& line);
    // Closes the program's standard input.
    void CloseInput();
    // Waits until the program has ended by itself; false after timeoutMs.
    bool WaitForExit(int timeoutMs);
    // Waits for the first unclaimed line that starts with prefix and claims
    // it (into *line when given). pump runs between looks. False after
    // timeoutMs (a hang guard, never less than kPeerWaitMs).
    bool WaitFor(const std::string& prefix, std::string* line = nullptr, int timeoutMs = kPeerWaitMs,
                 const std::function<void()>& pump = {});
    // "PREFIX n" waited for, n returned (0 when it did not come).
    int WaitForNumber(const std::string& prefix, int timeoutMs = kPeerWaitMs,
                      const std::function<void()>& pump = {});
    // Every line so far (claimed or not), joined, for failure messages.
    std::string Transcript();
    // The unclaimed lines that start with prefix, left unclaimed.
    std::vector<std::string> Unclaimed(const std::string& prefix);

private:
    void ReadLoop(int fd);

    pid_t m_pid = -1;
    int m_stdin = -1;
    std::thread m_reader;
    std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::vector<bool> m_claimed;
};
