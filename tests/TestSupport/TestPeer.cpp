/*
 * Runs a child program on two pipes and turns its output into lines a test can wait for. The
 * constructor forks the child and starts a reader thread; ReadLoop adds each finished line to
 * m_lines and a flag to m_claimed, and the waits look at both under m_lock. The reader stops at
 * end of file or a read error, so the destructor closes the input and ends the child before it
 * joins the thread.
 */
#include "TestSupport/TestPeer.h"

#include "TestSupport/TestExec.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

TestPeer::TestPeer(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    // Everything the child needs is made before the fork (see TestExec).
    const TestExec program(argv, environment);
    // The pipes' own ends close in every program started later, so no other
    // peer keeps this one's input open.
    int in[2], out[2];
    // After a failed pipe or fork m_pid is not above 0 and m_stdin is -1: Started is false and
    // Send does nothing.
    if (pipe2(in, O_CLOEXEC) != 0)
        return;
    if (pipe2(out, O_CLOEXEC) != 0)
    {
        close(in[0]);
        close(in[1]);
        return;
    }
    m_pid = fork();
    if (m_pid == 0)
    {
        dup2(in[0], 0);
        dup2(out[1], 1);
        program.Exec();
    }
    // If the parent kept out[1] open, the reader would never see end of file after the child
    // ended.
    close(in[0]);
    close(out[1]);
    if (m_pid < 0)
    {
        close(in[1]);
        close(out[0]);
        return;
    }
    m_stdin = in[1];
    m_reader = std::thread(&TestPeer::ReadLoop, this, out[0]);
}

TestPeer::~TestPeer()
{
    CloseInput();
    // A peer that does not end with its input (socat) is asked to, then made to.
    if (m_pid > 0 && !WaitForExit(200))
    {
        kill(m_pid, SIGTERM);
        if (!WaitForExit(500))
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    if (m_reader.joinable())
        m_reader.join();
}

// Polls without blocking. The look that sees the exit also reaps the child, so m_pid becomes -1
// and the destructor cannot signal a process number the kernel may have given away again.
bool TestPeer::WaitForExit(int timeoutMs)
{
    if (m_pid <= 0)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
        {
            m_pid = -1;
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int TestPeer::FreePort(int type)
{
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

std::string TestPeer::Python()
{
    return kTestPython;
}

std::string TestPeer::Script(const std::string& name)
{
    return std::string(TALVEXION_SOURCE_DIR) + "/tests/peers/" + name;
}

void TestPeer::Send(const std::string& line)
{
    if (m_stdin < 0)
        return;
    const std::string text = line + "\n";
    size_t at = 0;
    // A write may take part of the text: if 4 of 10 bytes went out, the next one offers the 6 from
    // offset 4.
    while (at < text.size())
    {
        const ssize_t n = write(m_stdin, text.data() + at, text.size() - at);
        if (n <= 0)
            return;
        at += size_t(n);
    }
}

void TestPeer::CloseInput()
{
    if (m_stdin >= 0)
        close(m_stdin);
    m_stdin = -1;
}

void TestPeer::ReadLoop(int fd)
{
    std::string partial;
    char chunk[4096];
    for (;;)
    {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        partial.append(chunk, size_t(n));
        size_t end;
        // A chunk can hold several lines or end inside one: "ab\ncd\ne" adds "ab" and "cd", and
        // "e" stays in partial until its line end comes.
        while ((end = partial.find('\n')) != std::string::npos)
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_lines.push_back(partial.substr(0, end));
            m_claimed.push_back(false);
            partial.erase(0, end + 1);
        }
    }
    close(fd);
}

bool TestPeer::WaitFor(const std::string& prefix, std::string* line, int timeoutMs,
                       const std::function<void()>& pump)
{
    const auto deadline = TestGuardDeadline(std::max(timeoutMs, kPeerWaitMs));
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (size_t i = 0; i < m_lines.size(); ++i)
            {
                if (!m_claimed[i] && m_lines[i].compare(0, prefix.size(), prefix) == 0)
                {
                    m_claimed[i] = true;
                    if (line != nullptr)
                        *line = m_lines[i];
                    return true;
                }
            }
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // m_lock is free here, so the reader can add lines and pump may call this peer's methods.
        if (pump)
            pump();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int TestPeer::WaitForNumber(const std::string& prefix, int timeoutMs, const std::function<void()>& pump)
{
    std::string line;
    // The space keeps "PORT" from matching "PORTS 5"; for "PORT 5" the number is then read from
    // offset 5.
    if (!WaitFor(prefix + " ", &line, timeoutMs, pump))
        return 0;
    return atoi(line.c_str() + prefix.size() + 1);
}

std::string TestPeer::Transcript()
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::string all;
    for (const std::string& l : m_lines)
        all += l + "\n";
    return all;
}

std::vector<std::string> TestPeer::Unclaimed(const std::string& prefix)
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::string> found;
    for (size_t i = 0; i < m_lines.size(); ++i)
    {
        if (!m_claimed[i] && m_lines[i].compare(0, prefix.size(), prefix) == 0)
            found.push_back(m_lines[i]);
    }
    return found;
}
