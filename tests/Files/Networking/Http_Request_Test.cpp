// HTTP requests against a local server that the test starts on 127.0.0.1
// (Python's http.server, tests/Files/Networking/http_test_server.py): the
// http_* builtins with their event maps, one transfer at a time to a server
// in the order the requests were made, large and odd responses, bodies from
// text and buffers, responses into buffers and files, and the failures: a
// refused connection, a server that stalls, a certificate that does not
// verify. Against the misbehaving servers of tests/peers: bounds, slow and
// silent servers, and transfers to several servers side by side.
#include "../Function/Function_FileTestSupport.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Function/Function_DS.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Http.h"
#include "Files/Networking/Http_Request.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_Settings.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestHttpServer.h"
#include "TestSupport/TestLog.h"
#include "TestSupport/TestWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace fntest;

namespace
{

struct HttpEvent
{
    int kind = 0;
    std::map<std::string, std::string> text;
    std::map<std::string, double> number;
    std::map<std::string, std::string> headers;
};

std::string KeyOf(const RValue* v)
{
    return RValue_Kind(v) == KIND_STRING && v->str != nullptr ? v->str->Text() : "";
}

HttpEvent Capture(int kind, int32_t mapIndex)
{
    HttpEvent e;
    e.kind = kind;
    CDS_Map* map = DsMap_Find(mapIndex);
    if (map == nullptr)
        return e;
    map->ForEach(
        [&](const DsMapEntry* entry)
        {
            if (RValue_Kind(&entry->value) == KIND_STRING)
                e.text[KeyOf(&entry->key)] = KeyOf(&entry->value);
            else
                e.number[KeyOf(&entry->key)] = entry->value.real;
        });
    if (CDS_Map* headers = DsMap_Find(int32_t(e.number["response_headers"])))
        headers->ForEach([&](const DsMapEntry* entry)
                         { e.headers[KeyOf(&entry->key)] = KeyOf(&entry->value); });
    return e;
}

// The asynchronous stage, polled until count events came (or 15 s passed,
// which only ends a hung wait), keeping each event's map as it was;
// afterPoll, when given, sees every poll.
std::vector<HttpEvent> WaitForEvents(size_t count, const std::function<void()>& afterPoll = {})
{
    std::vector<HttpEvent> events;
    const auto deadline = TestGuardDeadline();
    while (events.size() < count && std::chrono::steady_clock::now() < deadline)
    {
        Http_Poll();
        if (afterPoll)
            afterPoll();
        HttpMutexScope http;
        DsMutexScope ds;
        HTTP_REQ_CONTEXT* previous = nullptr;
        for (HTTP_REQ_CONTEXT* entry = Async_First(); entry != nullptr;)
        {
            if (entry->m_status != ASYNC_STATUS_COMPLETE)
            {
                previous = entry;
                entry = entry->m_next;
                continue;
            }
            HTTP_REQ_CONTEXT* next = entry->m_next;
            Async_Unlink(entry, previous);
            int32_t map = -1;
            const int kind = entry->m_completion(entry, entry->m_userData, &map);
            events.push_back(Capture(kind, map));
            DsMap_Destroy(map);
            if (entry->m_cleanup != nullptr)
                entry->m_cleanup(entry);
            delete entry;
            entry = next;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return events;
}

Value H(const char* name, std::initializer_list<Value> args = {})
{
    return FileCall(name, args);
}

// The request of an id while it is in the event list, or null.
HTTP_REQ_CONTEXT_LINUX* Request(double id)
{
    HttpMutexScope http;
    for (HTTP_REQ_CONTEXT* entry = Async_First(); entry != nullptr; entry = entry->m_next)
    {
        if (entry->m_id == int32_t(id))
            return dynamic_cast<HTTP_REQ_CONTEXT_LINUX*>(entry);
    }
    return nullptr;
}

// The transfers' time-outs are wall time, which a loaded machine uses up
// many times faster than a quiet one: a transfer that is not about them
// gets the tests' guard for both, which only a hang reaches. A request takes
// the time-outs set when it starts (at once when none runs, else when the
// one before it ends).
int32_t GuardSeconds()
{
    return int32_t(TestGuard().count() / 1000);
}

void GuardTimeouts()
{
    Http_SetTimeouts(GuardSeconds(), GuardSeconds());
}

class Http : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT(server.Port(), 0) << "the test server did not start";
        GuardTimeouts();
        H("http_get_request_crossorigin");
    }
    void TearDown() override
    {
        Http_SetTimeouts(30, 60);
        Http_Shutdown();
        Async_FreeAll();
    }
    TestHttpServer server;
};

} // namespace

TEST_F(Http, RequestsRunOneAtATimeInTheOrderTheyWereMade)
{
    MainLogCapture log;
    const double first = H("http_get", {server.Url("/slow")}).Real();
    const double second = H("http_get", {server.Url("/text")}).Real();
    EXPECT_EQ(second, first + 1);
    ASSERT_NE(Http_Running(), nullptr);
    EXPECT_EQ(Http_Running()->m_id, int32_t(first));
    // The second waits without a body.
    EXPECT_EQ(Async_First()->m_status, HTTP_STATUS_QUEUED);

    const std::vector<HttpEvent> events = WaitForEvents(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, 62);
    EXPECT_EQ(events[0].number.at("id"), first);
    EXPECT_EQ(events[0].text.at("result"), "slow");
    EXPECT_EQ(events[1].number.at("id"), second);
    EXPECT_EQ(events[1].text.at("result"), "hello");
    EXPECT_EQ(events[1].text.at("url"), server.Url("/text"));
    EXPECT_EQ(events[1].number.at("http_status"), 200.0);
    EXPECT_EQ(events[1].number.at("status"), 0.0);
    // One header map entry per "name: value" line; the status line is not one.
    EXPECT_EQ(events[1].headers.at("X-Test"), "yes");
    EXPECT_EQ(events[1].headers.at("Content-Length"), "5");
    for (const auto& [key, value] : events[1].headers)
        EXPECT_EQ(key.find("HTTP/"), std::string::npos);
    EXPECT_EQ(Http_Running(), nullptr);
    EXPECT_NE(log.Text().find("done 1\n"), std::string::npos);

    EXPECT_EQ(H("http_get", {"ftp://127.0.0.1/x"}).Real(), -1.0);
    EXPECT_EQ(H("http_post_string", {"file:///etc/passwd", "x"}).Real(), -1.0);
    EXPECT_EQ(Async_First(), nullptr);
}

TEST_F(Http, LargeZeroHoldingRedirectedAndEmptyResponsesArriveAsTheyWere)
{
    MainLogCapture log;
    H("http_get", {server.Url("/big")});
    H("http_get", {server.Url("/exact")});
    H("http_get", {server.Url("/zero")});
    H("http_get", {server.Url("/redirect")});
    H("http_get", {server.Url("/empty")});
    const std::vector<HttpEvent> events = WaitForEvents(5);
    ASSERT_EQ(events.size(), 5u);
    const std::string& big = events[0].text.at("result");
    ASSERT_EQ(big.size(), 300000u);
    EXPECT_EQ(uint8_t(big[299999]), (299999 * 7) % 251 + 1);
    EXPECT_NE(log.Text().find("Growing http buffer to "), std::string::npos);
    // A response that exactly fills the first block grows it too.
    EXPECT_EQ(events[1].text.at("result").size(), 131071u);
    EXPECT_EQ(events[2].text.at("result"), "ab");
    EXPECT_EQ(events[3].number.at("http_status"), 302.0);
    EXPECT_EQ(events[3].text.at("result"), "moved");
    EXPECT_EQ(events[3].headers.at("Location"), "/text");
    EXPECT_EQ(events[4].text.at("result"), "");
    EXPECT_EQ(events[4].number.at("status"), -1.0);
}

TEST_F(Http, BodiesComeFromTextOrBuffersAndResponsesGoIntoBuffers)
{
    const int32_t headers = int32_t(H("ds_map_create").Real());
    H("ds_map_add", {headers, "X-Game", "tester"});
    H("http_post_string", {server.Url("/post"), "posted body"});
    H("http_request", {server.Url("/put"), "PUT", headers, "text body"});

    // A buffer with data is the body, cut to a smaller Content-Length.
    const int32_t body = int32_t(H("buffer_create", {16, 1, 1}).Real());
    H("buffer_write", {body, 13, "0123456789"});
    H("ds_map_add", {headers, "Content-Length", "4"});
    H("http_request", {server.Url("/post"), "POST", headers, body});

    // An empty buffer receives the response; it is in use until then.
    const int32_t target = int32_t(H("buffer_create", {0, 1, 1}).Real());
    H("http_request", {server.Url("/zero"), "GET", -1, target});
    EXPECT_EQ(CallError("buffer_delete", {target}), "Cannot delete buffer, it's in use by 1 others");

    const std::vector<HttpEvent> events = WaitForEvents(4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].text.at("result"), "POST||posted body");
    EXPECT_EQ(events[1].text.at("result"), "PUT|tester|text body");
    EXPECT_EQ(events[2].text.at("result"), "POST|tester|0123");
    EXPECT_EQ(events[3].number.at("result"), 5.0);
    EXPECT_EQ(events[3].number.at("contentLength"), 5.0);
    EXPECT_EQ(events[3].number.at("sizeDownloaded"), 5.0);
    EXPECT_EQ(events[3].number.at("status"), 0.0);
    const IBuffer* b = Buffer_Get(target);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->m_pData), 5), std::string("ab\0cd", 5));
    EXPECT_EQ(b->m_Position, 5);
    EXPECT_EQ(CallError("buffer_delete", {target}), "");
    H("buffer_delete", {body});
    H("ds_map_destroy", {headers});
}

TEST_F(Http, AFileIsWrittenOnlyWhenItsTransferSucceeded)
{
    TestFileArea area;
    H("http_get_file", {server.Url("/text"), "downloads/page.txt"});
    // Nothing listens on this port any more: the connection is refused.
    int closedPort = 0;
    {
        TestHttpServer gone;
        closedPort = gone.Port();
    }
    MainLogCapture log;
    H("http_get_file", {"http://127.0.0.1:" + std::to_string(closedPort) + "/text", "downloads/failed.txt"});
    H("http_get", {"http://127.0.0.1:" + std::to_string(closedPort) + "/text"});
    // The two servers' transfers run side by side, and their events come as
    // they end: taken here in the order of the requests.
    std::vector<HttpEvent> events = WaitForEvents(3);
    ASSERT_EQ(events.size(), 3u);
    std::stable_sort(events.begin(), events.end(),
                     [](const HttpEvent& a, const HttpEvent& b)
                     { return a.number.at("id") < b.number.at("id"); });
    EXPECT_EQ(events[0].number.at("status"), 0.0);
    EXPECT_EQ(events[0].text.at("result"), area.SaveArea() + "downloads/page.txt");
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "downloads/page.txt"), "hello");
    EXPECT_EQ(events[1].number.at("status"), -1.0);
    EXPECT_EQ(events[1].number.at("http_status"), 0.0);
    EXPECT_FALSE(TestFileArea::Exists(area.SaveArea() + "downloads/failed.txt"));
    EXPECT_EQ(events[2].number.at("status"), -1.0);
    EXPECT_EQ(events[2].text.at("result"), "");
    EXPECT_NE(log.Text().find("Http Error: "), std::string::npos);
}

TEST_F(Http, AServerThatStopsSendingTimesOutAndTheQueueGoesOn)
{
    // The server sends nothing more until the client gives up, so the low
    // speed's 1 s ends the transfer whatever the load; the request queued
    // behind it starts with the guard's time-outs.
    Http_SetTimeouts(GuardSeconds(), 1);
    MainLogCapture log;
    H("http_get", {server.Url("/stall")});
    GuardTimeouts();
    H("http_get", {server.Url("/text")});
    const std::vector<HttpEvent> events = WaitForEvents(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].number.at("status"), -1.0); // one byte arrived, then nothing
    EXPECT_EQ(events[1].text.at("result"), "hello");
    EXPECT_NE(log.Text().find("Http Error: Operation too slow"), std::string::npos) << log.Text();
}

TEST(HttpTls, ACertificateThatDoesNotVerifyFailsTheTransfer)
{
    TestFileArea area;
    const std::string cert = area.Root() + "/cert.pem", key = area.Root() + "/key.pem";
    ASSERT_EQ(system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
                      " -out " + cert + " >/dev/null 2>&1")
                         .c_str()),
              0);
    TestHttpServer server("--tls " + cert + " " + key);
    ASSERT_GT(server.Port(), 0);
    MainLogCapture log;
    H("http_get", {server.Url("/text", "https")});
    const std::vector<HttpEvent> events = WaitForEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].number.at("status"), -1.0);
    EXPECT_EQ(events[0].text.at("result"), "");
    EXPECT_NE(log.Text().find("Http Error: "), std::string::npos);
    Http_Shutdown();
}

namespace
{

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Against the misbehaving server of tests/peers, with responses bounded to
// 4 MiB.
class HostileHttp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT(server.Port(), 0) << "the test server did not start";
        GuardTimeouts();
        g_Settings.optionsIni.httpMaxResponseBytes = kBound;
    }
    void TearDown() override
    {
        g_Settings.optionsIni.httpMaxResponseBytes = OptionsIniSettings().httpMaxResponseBytes;
        Http_SetTimeouts(30, 60);
        Http_Shutdown();
        Async_FreeAll();
    }
    static constexpr int64_t kBound = int64_t(4) << 20;
    TestHttpServer server{"", "tests/peers/hostile_http_server.py"};
};

} // namespace

// A body without end: each poll takes in at most its share (the step goes
// on), the block grows by doubling, and past the bound the request fails
// with its HTTP status kept and one log line.
TEST_F(HostileHttp, AnEndlessBodyIsTakenInPiecesAndEndsAtTheBound)
{
    MainLogCapture log;
    g_bHttpUsed = true;
    H("http_get", {server.Url("/endless")});
    int polls = 0, grows = 0;
    int64_t last = 0, most = 0;
    int32_t capacity = 0;
    const std::vector<HttpEvent> events = WaitForEvents(1,
                                                        [&]
                                                        {
                                                            HTTP_REQ_CONTEXT_LINUX* r = Http_Running();
                                                            if (r == nullptr)
                                                                return;
                                                            ++polls;
                                                            most = std::max(most, r->m_downloadedSize - last);
                                                            last = r->m_downloadedSize;
                                                            grows += r->m_dataLength != capacity;
                                                            capacity = r->m_dataLength;
                                                        });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].number.at("status"), -1.0);
    EXPECT_EQ(events[0].number.at("http_status"), 200.0);
    EXPECT_LE(most, kHttpBytesPerPoll + 65536);
    EXPECT_GE(polls, int(kBound / (kHttpBytesPerPoll + 65536)));
    EXPECT_LE(grows, 8); // doubling from 128 KiB to 4 MiB, not 32 steps of 128 KiB
    EXPECT_EQ(Count(log.Text(), "Http Error: "), 1u) << log.Text();
    EXPECT_NE(log.Text().find("Http Error: the response of " + server.Url("/endless") +
                              " is larger than 4194304 bytes\n"),
              std::string::npos)
        << log.Text();
}

TEST_F(HostileHttp, AHugeAnnouncedLengthEndsBeforeTheBodyArrives)
{
    MainLogCapture log;
    H("http_get", {server.Url("/huge")});
    int64_t received = 0;
    const std::vector<HttpEvent> events = WaitForEvents(1,
                                                        [&]
                                                        {
                                                            if (HTTP_REQ_CONTEXT_LINUX* r = Http_Running())
                                                                received = std::max<int64_t>(received, r->m_downloadedSize);
                                                        });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].number.at("status"), -1.0);
    EXPECT_EQ(events[0].number.at("http_status"), 200.0);
    EXPECT_EQ(received, 0);
    EXPECT_EQ(Count(log.Text(), "Http Error: "), 1u) << log.Text();
}

// A slow drip arrives whole over many polls; a silent server ends by the
// low-speed time-out; the queue goes on after both.
TEST_F(HostileHttp, ADripArrivesWholeAndASilentServerTimesOut)
{
    // The drip (one byte every 50 ms) has the guard's time-outs, which a
    // loaded machine's pauses between its bytes never reach. The silent
    // request, which starts as the drip ends, has a low speed of 1 s, which
    // always ends it; the last one the guard's again.
    MainLogCapture log;
    H("http_get", {server.Url("/drip")});
    Http_SetTimeouts(GuardSeconds(), 1);
    H("http_get", {server.Url("/silent")});
    H("http_get", {server.Url("/text")});
    int polls = 0;
    std::vector<HttpEvent> events = WaitForEvents(1, [&] { ++polls; });
    ASSERT_EQ(events.size(), 1u);
    GuardTimeouts();
    for (const HttpEvent& e : WaitForEvents(2))
        events.push_back(e);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].text.at("result"), "abcdefghijklmnopqrst");
    EXPECT_EQ(events[0].number.at("status"), 0.0);
    EXPECT_EQ(events[1].number.at("status"), -1.0);
    EXPECT_EQ(events[1].number.at("http_status"), 0.0);
    EXPECT_EQ(events[2].text.at("result"), "hello");
    EXPECT_GT(polls, 20); // the drip spanned many steps
    EXPECT_NE(log.Text().find("Http Error: Operation too slow"), std::string::npos) << log.Text();
}

// http_get_file writes as bytes arrive: the block is never grown, the file
// appears only when the transfer completed, and an endless body leaves no
// file (nor a temporary one).
TEST_F(HostileHttp, AFileDownloadGoesToItsFileAsItArrives)
{
    TestFileArea area;
    MainLogCapture log;
    H("http_get_file", {server.Url("/endless"), "dl/endless.bin"});
    H("http_get_file", {server.Url("/drip"), "dl/drip.txt"});
    int32_t largestBlock = 0;
    const std::vector<HttpEvent> events = WaitForEvents(2,
                                                        [&]
                                                        {
                                                            if (HTTP_REQ_CONTEXT_LINUX* r = Http_Running())
                                                                largestBlock = std::max(largestBlock, r->m_dataLength);
                                                        });
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].number.at("status"), -1.0);
    EXPECT_EQ(events[0].number.at("http_status"), 200.0);
    EXPECT_EQ(events[1].number.at("status"), 0.0);
    EXPECT_EQ(largestBlock, kHttpBlockSize);
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "dl/drip.txt"), "abcdefghijklmnopqrst");
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(area.SaveArea() + "dl"))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
}

// A server that trickles its answer (two bytes a second: no low-speed limit
// trips, and its 100,000 bytes take hours) holds its own requests and no
// other server's: the healthy server's answer comes while the trickle goes
// on, and the request behind the trickle on the trickle's server waits.
TEST_F(HostileHttp, ATrickleHoldsItsOwnServersRequestsAndNoOneElses)
{
    TestHttpServer healthy;
    ASSERT_GT(healthy.Port(), 0);
    const double trickle = H("http_get", {server.Url("/trickle")}).Real();
    const double behind = H("http_get", {server.Url("/text")}).Real();
    ASSERT_TRUE(TestWaitUntil(
        [&]
        {
            Http_Poll();
            const HTTP_REQ_CONTEXT_LINUX* r = Request(trickle);
            return r == nullptr || r->m_downloadedSize > 0;
        }));
    const double answer = H("http_get", {healthy.Url("/text")}).Real();
    const std::vector<HttpEvent> events = WaitForEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].number.at("id"), answer);
    EXPECT_EQ(events[0].text.at("result"), "hello");
    const HTTP_REQ_CONTEXT_LINUX* running = Request(trickle);
    const HTTP_REQ_CONTEXT_LINUX* waiting = Request(behind);
    ASSERT_NE(running, nullptr);
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(running->m_status, HTTP_STATUS_RUNNING);
    EXPECT_GT(running->m_downloadedSize, 0);
    EXPECT_LT(running->m_downloadedSize, 100000);
    EXPECT_EQ(waiting->m_status, HTTP_STATUS_QUEUED);
}

// Transfers to different servers run side by side, at most
// kHttpMaxTransfers at once: with that many servers silent, a request to
// one more server waits, and starts when one of them ends (their low speed
// of 1 s ends each whatever the load).
TEST_F(HostileHttp, AtMostTheBoundOfTransfersRunAndTheNextStartsWhenOneEnds)
{
    TestHttpServer servers("--listeners " + std::to_string(kHttpMaxTransfers + 1),
                           "tests/peers/hostile_http_server.py");
    ASSERT_EQ(servers.Listeners(), size_t(kHttpMaxTransfers + 1));
    MainLogCapture log;
    Http_SetTimeouts(GuardSeconds(), 1);
    for (int32_t i = 0; i < kHttpMaxTransfers; ++i)
        H("http_get", {servers.UrlOn(size_t(i), "/silent")});
    GuardTimeouts();
    const double last = H("http_get", {servers.UrlOn(size_t(kHttpMaxTransfers), "/text")}).Real();
    EXPECT_EQ(Http_RunningCount(), kHttpMaxTransfers);
    ASSERT_NE(Request(last), nullptr);
    EXPECT_EQ(Request(last)->m_status, HTTP_STATUS_QUEUED);
    int32_t most = 0;
    const std::vector<HttpEvent> events =
        WaitForEvents(size_t(kHttpMaxTransfers) + 1, [&] { most = std::max(most, Http_RunningCount()); });
    ASSERT_EQ(events.size(), size_t(kHttpMaxTransfers) + 1);
    EXPECT_LE(most, kHttpMaxTransfers);
    EXPECT_NE(events[0].number.at("id"), last);
    size_t silent = 0;
    for (const HttpEvent& e : events)
    {
        if (e.number.at("id") == last)
            EXPECT_EQ(e.text.at("result"), "hello");
        else
            silent += e.number.at("status") == -1.0 && e.number.at("http_status") == 0.0;
    }
    EXPECT_EQ(silent, size_t(kHttpMaxTransfers));
    EXPECT_EQ(Count(log.Text(), "Http Error: Operation too slow"), size_t(kHttpMaxTransfers)) << log.Text();
    EXPECT_EQ(Count(log.Text(), "done 1\n"), 1u) << log.Text();
}

// Each transfer has its own share of a poll: two endless bodies from two
// servers both move every step, neither takes more than its share, and
// each ends at the bound.
TEST_F(HostileHttp, TransfersSideBySideEachTakeTheirOwnShareOfAPoll)
{
    TestHttpServer servers("--listeners 2", "tests/peers/hostile_http_server.py");
    ASSERT_EQ(servers.Listeners(), 2u);
    MainLogCapture log;
    const double ids[2] = {H("http_get", {servers.UrlOn(0, "/endless")}).Real(),
                           H("http_get", {servers.UrlOn(1, "/endless")}).Real()};
    int64_t last[2] = {0, 0}, most[2] = {0, 0};
    const std::vector<HttpEvent> events =
        WaitForEvents(2,
                      [&]
                      {
                          for (int i = 0; i < 2; ++i)
                          {
                              const HTTP_REQ_CONTEXT_LINUX* r = Request(ids[i]);
                              if (r == nullptr || r->m_status != HTTP_STATUS_RUNNING)
                                  continue;
                              most[i] = std::max(most[i], r->m_downloadedSize - last[i]);
                              last[i] = r->m_downloadedSize;
                          }
                      });
    ASSERT_EQ(events.size(), 2u);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(events[size_t(i)].number.at("status"), -1.0);
        EXPECT_EQ(events[size_t(i)].number.at("http_status"), 200.0);
        EXPECT_GT(most[i], 0);
        EXPECT_LE(most[i], kHttpBytesPerPoll + 65536);
    }
    EXPECT_EQ(Count(log.Text(), " is larger than 4194304 bytes\n"), 2u) << log.Text();
}
