// The HTTP server of the tests: Python's http.server on 127.0.0.1 on a free
// port (tests/Files/Networking/http_test_server.py, whose paths give fixed
// answers), over TLS with a certificate and key when asked. It ends when
// this object goes.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

class TestHttpServer
{
public:
    // extra: the script's further arguments, separated by blanks ("--tls CERT
    // KEY"); script: the
    // server to run, relative to the source tree (the hostile one is
    // tests/peers/hostile_http_server.py).
    explicit TestHttpServer(const std::string& extra = "",
                            const std::string& script = "tests/Files/Networking/http_test_server.py");
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // 0 when the server did not start.
    int Port() const { return m_ports.empty() ? 0 : m_ports.front(); }
    std::string Url(const std::string& path, const char* scheme = "http") const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(Port()) + path;
    }
    // A server that listens on several ports (the hostile one's
    // "--listeners N") is that many servers to a client: the ports it
    // printed, and the URL of a path on the one of them at listener.
    size_t Listeners() const { return m_ports.size(); }
    std::string UrlOn(size_t listener, const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(listener < m_ports.size() ? m_ports[listener] : 0) + path;
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    std::vector<int> m_ports;
};
