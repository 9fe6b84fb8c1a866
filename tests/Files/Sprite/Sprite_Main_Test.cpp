// The sprite table: sprites added from files of the bundle and the save
// area, failed adds that leave no trace, replaces, deletes that never reuse
// an index, sprites made from pictures, and images loaded asynchronously
// (completions fed directly, and real transfers from a local HTTP server).
#include "Files/Code/Code_Exception.h"
#include "Files/Extension/Extension_Services.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Networking/Http_Request.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_TestSupport.h"
#include "Files/Support/Support_DsMap.h"
#include "Platform/Platform_Array.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestHttpServer.h"
#include "TestSupport/TestLog.h"
#include "TestSupport/TestWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>

using namespace spritetest;

namespace
{

// A PNG file of a width x height strip whose pixels are opaque red.
std::string PngFile(int32_t width, int32_t height)
{
    std::vector<uint32_t> pixels(size_t(width) * size_t(height), 0xFF0000FFu);
    TArray<uint8_t> out;
    EXPECT_TRUE(PNG_EncodeRGBA(pixels.data(), width, height, &out));
    return std::string(reinterpret_cast<const char*>(out.Data()), size_t(out.Count()));
}

// The async_load map of an image load, as text: "key=value;" in key order.
std::string MapText(int32_t index)
{
    CDS_Map* map = DsMap_Get(index);
    if (map == nullptr)
        return "<no map>";
    std::map<std::string, std::string> entries;
    map->ForEach(
        [&](const DsMapEntry* e)
        {
            const std::string key = e->key.str->Text();
            if ((e->value.kind & KIND_MASK) == KIND_STRING)
                entries[key] = e->value.str->Text();
            else
                entries[key] = std::to_string(int(e->value.real));
        });
    std::string text;
    for (const auto& [key, value] : entries)
        text += key + "=" + value + ";";
    return text;
}

// A finished transfer's entry, as the HTTP layer leaves it.
struct Transfer
{
    HTTP_REQ_CONTEXT* entry;
    explicit Transfer(const char* url, int32_t status, const std::string& body, SpriteLoadRequest* request)
    {
        entry = new HTTP_REQ_CONTEXT(url, int32_t(body.size()), Sprite_OnAsyncImageLoaded,
                                     Sprite_OnAsyncImageCleanup, request, true);
        if (!body.empty())
            memcpy(entry->m_data, body.data(), body.size());
        entry->m_downloadedSize = int32_t(body.size());
        entry->m_httpStatus = status;
        // Out of the list: the test completes it itself.
        Async_Remove(entry);
    }
    // Runs the completion and the cleanup; the event kind and map text.
    std::pair<int32_t, std::string> Complete()
    {
        int32_t map = -1;
        const int32_t kind = entry->m_completion(entry, entry->m_userData, &map);
        const std::string text = MapText(map);
        DsMap_Destroy(map);
        entry->m_cleanup(entry);
        delete entry;
        return {kind, text};
    }
};

struct SpriteTable : ::testing::Test
{
    void SetUp() override { DsMap_InstallExtensionServices(); }
    void TearDown() override { Async_FreeAll(); }
    SpriteScope scope;
    TestFileArea area;
};

} // namespace

TEST_F(SpriteTable, AddsFromTheBundleAndTheSaveArea)
{
    area.WriteBundleFile("strip.png", PngFile(100, 20));
    const int32_t first = Sprite_Add("strip.png", 3, false, false, false, false, 2, 3);
    ASSERT_EQ(first, 0);
    const CSprite* sprite = Sprite_Get(first);
    EXPECT_EQ(sprite->m_frameCount, 3);
    EXPECT_EQ(sprite->m_width, 33);
    EXPECT_EQ(sprite->m_xOrigin, 2);
    EXPECT_STREQ(Sprite_GetName(first), "__newsprite0");
    EXPECT_STREQ(sprite->m_pName, "__newsprite0");
    EXPECT_EQ(sprite->m_index, 0);
    EXPECT_EQ(Sprite_Find("__newsprite0"), 0);

    // A missing file: -1, and the next add takes the same index and name.
    EXPECT_EQ(Sprite_Add("missing.png", 1, false, false, false, false, 0, 0), -1);
    EXPECT_EQ(Sprite_TableSize(), 1);
    EXPECT_EQ(Sprite_Add(nullptr, 1, false, false, false, false, 0, 0), -1);
    // A file that decodes as nothing: -1 as well.
    area.WriteBundleFile("broken.png", "\xFF\xD8\xFF not an image");
    EXPECT_EQ(Sprite_Add("broken.png", 1, false, false, false, false, 0, 0), -1);
    EXPECT_EQ(Sprite_TableSize(), 1);

    // The save area comes before the bundle.
    TestFileArea::WriteFile(area.SaveArea() + "strip.png", PngFile(8, 4));
    const int32_t second = Sprite_Add("strip.png", 1, false, false, false, false, 0, 0);
    EXPECT_EQ(second, 1);
    EXPECT_STREQ(Sprite_GetName(second), "__newsprite1");
    EXPECT_EQ(Sprite_Get(second)->m_width, 8);

    // Replace refills a slot and keeps its name; a missing file changes nothing.
    EXPECT_TRUE(Sprite_Replace(first, "strip.png", 2, false, false, false, false, 0, 0));
    EXPECT_EQ(Sprite_Get(first)->m_width, 4);
    EXPECT_STREQ(Sprite_GetName(first), "__newsprite0");
    EXPECT_FALSE(Sprite_Replace(first, "missing.png", 2, false, false, false, false, 0, 0));
    EXPECT_EQ(Sprite_Get(first)->m_width, 4);
    EXPECT_FALSE(Sprite_Replace(7, "strip.png", 2, false, false, false, false, 0, 0));
}

TEST_F(SpriteTable, DeletedSlotsStayEmptyAndNamesGo)
{
    const int32_t a = Sprite_CreateEmpty();
    const int32_t b = Sprite_CreateEmpty();
    EXPECT_EQ(Sprite_Count(), 2);
    EXPECT_TRUE(Sprite_Delete(a));
    EXPECT_FALSE(Sprite_Delete(a));
    EXPECT_FALSE(Sprite_Exists(a));
    EXPECT_EQ(Sprite_Get(a), nullptr);
    EXPECT_STREQ(Sprite_GetName(a), "<undefined>");
    EXPECT_EQ(Sprite_Find("__newsprite0"), -1);
    EXPECT_EQ(Sprite_Count(), 1);
    // New sprites are appended, never put into the empty slot.
    EXPECT_EQ(Sprite_CreateEmpty(), 2);
    EXPECT_STREQ(Sprite_GetName(-1), "<undefined>");
    EXPECT_STREQ(Sprite_GetName(99), "<undefined>");
    EXPECT_EQ(Sprite_Find("__newsprite1"), b);

    // Assign: into an empty slot too; a source that names no sprite fails.
    EXPECT_TRUE(Sprite_Assign(a, b));
    EXPECT_TRUE(Sprite_Exists(a));
    EXPECT_FALSE(Sprite_Assign(b, 99));
    EXPECT_FALSE(Sprite_Assign(99, b));
    EXPECT_EQ(Sprite_Duplicate(99), -1);
}

TEST_F(SpriteTable, SpritesFromPicturesAndNoneWithoutOne)
{
    std::unique_ptr<TBitmap> picture(TBitmap_Create());
    picture->SetWidth(6);
    picture->SetHeight(3);
    picture->Lock(0, nullptr, nullptr);
    const int32_t index = Sprite_CreateFromBitmap(picture.get(), true, false, false, false, 1, 1, true);
    ASSERT_EQ(index, 0);
    EXPECT_EQ(Sprite_Get(index)->m_width, 6);
    EXPECT_STREQ(Sprite_Get(index)->m_pName, "__newsprite0");
    // A surface that gave no pixels makes no sprite at all.
    EXPECT_EQ(Sprite_CreateFromBitmap(nullptr, true, false, false, false, 0, 0, true), -1);
    EXPECT_EQ(Sprite_TableSize(), 1);

    // A copy of a run-time sprite has bitmaps and textures of its own.
    const int32_t copy = Sprite_Duplicate(index);
    ASSERT_EQ(copy, 1);
    EXPECT_EQ(Sprite_Get(copy)->m_width, 6);
    EXPECT_NE(Sprite_Get(copy)->FrameTexture(0), Sprite_Get(index)->FrameTexture(0));
    EXPECT_STREQ(Sprite_GetName(copy), "__newsprite1");
}

TEST_F(SpriteTable, AsynchronousImagesFillTheirSpriteOnlyFromADecodedOk)
{
    MainLogCapture log;
    int32_t index = -1;
    SpriteLoadRequest* request = Sprite_CreateForAsyncLoad(&index, 1, 2, 2, SPRITE_LOAD_PRECISE);
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(Sprite_Exists(index));
    EXPECT_EQ(Sprite_Get(index)->m_frameCount, 0);
    Transfer ok("http://host/strip.png", 200, PngFile(8, 2), request);
    auto [kind, map] = ok.Complete();
    EXPECT_EQ(kind, SPRITE_EVENT_IMAGE_LOADED);
    EXPECT_EQ(map, "filename=http://host/strip.png;http_status=200;id=0;status=0;");
    EXPECT_EQ(Sprite_Get(index)->m_frameCount, 2);
    EXPECT_EQ(Sprite_Get(index)->m_width, 4);
    EXPECT_EQ(Sprite_Get(index)->m_yOrigin, 2);
    EXPECT_STREQ(Sprite_Get(index)->m_pName, "__newsprite0");

    // Anything but a decoded 200 leaves the sprite as it was; the event
    // fires every time, and "status" is -1 for all of them: an error page
    // or a body that is no picture is no image.
    struct Case
    {
        int32_t status;
        std::string body;
        const char* map;
        const char* log;
    };
    const Case cases[] = {
        {404, "none", "filename=u;http_status=404;id=1;status=-1;", ""},
        {200, "", "filename=u;http_status=200;id=1;status=-1;", ""},
        {0, "", "filename=u;http_status=0;id=1;status=-1;", ""},
        {200, "hello", "filename=u;http_status=200;id=1;status=-1;",
         "Failed to decode data in Sprite_Add u\n"},
    };
    const int32_t target = Sprite_CreateEmpty();
    for (const Case& c : cases)
    {
        log.console.Clear();
        Transfer failed("u", c.status, c.body, new SpriteLoadRequest{target, 1, 0, 0, 0});
        EXPECT_EQ(failed.Complete().second, c.map) << c.status << c.body;
        EXPECT_EQ(Sprite_Get(target)->m_frameCount, 0) << c.status << c.body;
        EXPECT_EQ(log.Text(), c.log);
    }

    // The sprite deleted before the image came: nothing changes, the event
    // still fires.
    int32_t gone = -1;
    SpriteLoadRequest* late = Sprite_CreateForAsyncLoad(&gone, 0, 0, 1, 0);
    Sprite_Delete(gone);
    Transfer orphan("http://host/late.png", 200, PngFile(2, 2), late);
    EXPECT_EQ(orphan.Complete().first, SPRITE_EVENT_IMAGE_LOADED);
    EXPECT_FALSE(Sprite_Exists(gone));
}

TEST_F(SpriteTable, WithoutANetworkLayerAUrlLoadReportsFailure)
{
    // The HTTP service's stand-in refuses the request: the load completes
    // at once as a transfer that received nothing.
    ExtensionLaterServices_Reset();
    const int32_t index = Sprite_Add("http://127.0.0.1:1/picture.png", 1, false, false, false, false, 0, 0);
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(Sprite_Exists(index));
    EXPECT_FALSE(Sprite_Replace(index, "https://127.0.0.1:1/other.png", 1, false, false, false, false, 0, 0));
    DsMap_InstallExtensionServices();
    int count = 0;
    HttpMutexScope http;
    while (HTTP_REQ_CONTEXT* entry = Async_PopFirst())
    {
        EXPECT_EQ(entry->m_status, ASYNC_STATUS_COMPLETE);
        int32_t map = -1;
        entry->m_completion(entry, entry->m_userData, &map);
        EXPECT_NE(MapText(map).find("http_status=0;id=0;status=-1;"), std::string::npos);
        DsMap_Destroy(map);
        entry->m_cleanup(entry);
        delete entry;
        ++count;
    }
    EXPECT_EQ(count, 2);
}

TEST_F(SpriteTable, ImagesFetchedOverHttp)
{
    TestHttpServer server;
    ASSERT_GT(server.Port(), 0) << "the test server did not start";
    Http_InstallExtensionServices();
    MainLogCapture log;
    const int32_t image = Sprite_Add(server.Url("/image.png").c_str(), 2, false, false, false, false, 0, 0);
    const int32_t text = Sprite_Add(server.Url("/text").c_str(), 1, false, false, false, false, 0, 0);
    const int32_t missing =
        Sprite_Add(server.Url("/missing.png").c_str(), 1, false, false, false, false, 0, 0);
    ASSERT_EQ(image, 0);
    ASSERT_EQ(text, 1);
    ASSERT_EQ(missing, 2);
    std::vector<std::string> maps;
    const auto deadline = TestGuardDeadline();
    while (maps.size() < 3 && std::chrono::steady_clock::now() < deadline)
    {
        Http_Poll();
        HttpMutexScope http;
        HTTP_REQ_CONTEXT* previous = nullptr;
        for (HTTP_REQ_CONTEXT* entry = Async_First(); entry != nullptr;)
        {
            HTTP_REQ_CONTEXT* next = entry->m_next;
            if (entry->m_status == ASYNC_STATUS_COMPLETE)
            {
                Async_Unlink(entry, previous);
                int32_t map = -1;
                entry->m_completion(entry, entry->m_userData, &map);
                maps.push_back(MapText(map));
                DsMap_Destroy(map);
                entry->m_cleanup(entry);
                delete entry;
            }
            else
                previous = entry;
            entry = next;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Http_Shutdown();
    ASSERT_EQ(maps.size(), 3u);
    EXPECT_NE(maps[0].find("http_status=200;id=0;status=0;"), std::string::npos) << maps[0];
    EXPECT_NE(maps[1].find("http_status=200;id=1;status=-1;"), std::string::npos) << maps[1];
    EXPECT_NE(maps[2].find("http_status=404;id=2;status=-1;"), std::string::npos) << maps[2];
    // The 4 x 2 picture in two frames of 2 x 2; the others stay empty.
    EXPECT_EQ(Sprite_Get(image)->m_frameCount, 2);
    EXPECT_EQ(Sprite_Get(image)->m_width, 2);
    EXPECT_EQ(Sprite_Get(image)->m_bitmaps[0]->Pixels()[0], 0xFF0000FFu);
    EXPECT_EQ(Sprite_Get(text)->m_frameCount, 0);
    EXPECT_EQ(Sprite_Get(missing)->m_frameCount, 0);
    EXPECT_NE(log.Text().find("Failed to decode data in Sprite_Add " + server.Url("/text")),
              std::string::npos);
}
