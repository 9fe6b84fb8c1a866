// The runner interface's HTTP slots that native extensions start requests
// through: GET, POST, and a request with its own method, header lines and
// counted body, against the local test server; each ends in the
// extension's own completion routine.
#include "Network_TestSupport.h"

#include "Files/Extension/Extension_Main.h"
#include "Files/Extension/Extension_RunnerInterface.h"
#include "Files/Extension/Extension_Services.h"
#include "Files/Networking/Http_Request.h"
#include "TestSupport/TestHttpServer.h"
#include "TestSupport/TestWait.h"

#include <gtest/gtest.h>

using namespace nettest;

namespace
{

std::vector<std::string> g_Bodies;

int Completed(HTTP_REQ_CONTEXT* request, void*, int* map)
{
    g_Bodies.emplace_back(reinterpret_cast<const char*>(request->m_data), size_t(request->m_downloadedSize));
    *map = -1;
    return 0; // no event for the game
}

TEST(NetworkHttpSlots, ExtensionsMakeRequestsThroughTheirSlots)
{
    TestHttpServer server;
    ASSERT_GT(server.Port(), 0);
    Http_InstallExtensionServices();
    Network_InstallExtensionServices();
    ZrRunnerInterface t;
    Extension_BuildRunnerInterface(&t);
    g_Bodies.clear();
    EXPECT_GE(t.Http_Get(server.Url("/text").c_str(), -1, Completed, nullptr, nullptr), 0);
    EXPECT_GE(t.Http_Post(server.Url("/post").c_str(), "posted text", Completed, nullptr, nullptr), 0);
    EXPECT_GE(t.Http_Request(server.Url("/put").c_str(), "PUT", "X-Game: yes\r\nX-Other: 1\r\n",
                             "body and more", Completed, nullptr, nullptr, 4),
              0);
    NetworkPump pump;
    const auto deadline = TestGuardDeadline();
    while (g_Bodies.size() < 3 && std::chrono::steady_clock::now() < deadline)
    {
        Http_Poll();
        pump.Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(g_Bodies, (std::vector<std::string>{"hello", "POST||posted text", "PUT|yes|body"}));
    Http_Shutdown();
    ExtensionLaterServices_Reset();
}

} // namespace
