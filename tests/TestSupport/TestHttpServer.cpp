#include "TestSupport/TestHttpServer.h"

#include "TestSupport/TestExec.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

TestHttpServer::TestHttpServer(const std::string& extra, const std::string& scriptPath)
{
    // Everything the child needs is made before the fork (see TestExec); the
    // pipes' own ends close in the server and in every program started later.
    std::vector<std::string> argv = {kTestPython, std::string(TALVEXION_SOURCE_DIR) + "/" + scriptPath};
    for (std::string& word : TestExec::Words(extra))
        argv.push_back(std::move(word));
    const TestExec program(std::move(argv));
    int in[2], out[2];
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
    close(in[0]);
    close(out[1]);
    if (m_pid < 0)
    {
        close(in[1]);
        close(out[0]);
        return;
    }
    m_stdin = in[1];
    // The first line names the port (or the ports, one per listener); the
    // server closes nothing else here.
    if (FILE* reader = fdopen(out[0], "r"))
    {
        char line[4096] = "";
        if (fgets(line, sizeof line, reader) != nullptr && strncmp(line, "PORT ", 5) == 0)
        {
            char* at = line + 5;
            for (long port = strtol(at, &at, 10); port > 0; port = strtol(at, &at, 10))
                m_ports.push_back(int(port));
        }
        fclose(reader);
    }
}

TestHttpServer::~TestHttpServer()
{
    if (m_stdin >= 0)
        close(m_stdin);
    if (m_pid <= 0)
        return;
    for (int i = 0; i < 200; ++i)
    {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
}
