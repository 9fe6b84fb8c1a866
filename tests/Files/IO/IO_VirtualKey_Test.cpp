// Virtual keys: the slot table and its handles, touches turning into key
// and button edges, the drawing of the shown keys and the game-save
// section.
#include "IO_TestSupport.h"

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Graphics/Graphics_InputService.h"
#include "Files/IO/IO_VirtualKey.h"

#include <cstring>
#include <iterator>
#include <vector>

namespace
{

VirtualKey* Add(int32_t x, int32_t y, int32_t w, int32_t h, int32_t key)
{
    VirtualKey* vk = VirtualKey_FindFree();
    if (vk == nullptr)
        return nullptr;
    *vk = VirtualKey{VIRTUAL_KEY_IN_USE, vk->index, x, y, x + w, y + h, w, h, {0, 0}, key, 0};
    return vk;
}

void Touch(int32_t slot, int32_t x, int32_t y)
{
    g_IO.step.touch[slot] = IOTouchPoint{-1, x, y, {0, 0}};
}

} // namespace

TEST_F(InputTest, FreeSlotsAreFoundInOrderAndComeBackWhenDeleted)
{
    for (int32_t i = 0; i < IO_VIRTUAL_KEY_CAPACITY; ++i)
    {
        VirtualKey* vk = Add(0, 0, 1, 1, 'A');
        ASSERT_NE(vk, nullptr);
        EXPECT_EQ(vk->index, i);
        EXPECT_EQ(VirtualKey_FromHandle(i + 1), vk);
    }
    EXPECT_EQ(VirtualKey_FindFree(), nullptr);
    VirtualKey_Delete(4);
    EXPECT_EQ(VirtualKey_FindFree(), VirtualKey_FromHandle(5));
    VirtualKey_Delete(-1);
    VirtualKey_Delete(IO_VIRTUAL_KEY_CAPACITY);
    EXPECT_EQ(VirtualKey_FromHandle(0), nullptr);
    EXPECT_EQ(VirtualKey_FromHandle(IO_VIRTUAL_KEY_CAPACITY + 1), nullptr);
    // A room's end frees every slot.
    VirtualKey_ClearAll();
    EXPECT_EQ(VirtualKey_FindFree(), VirtualKey_FromHandle(1));
    // A slot that is only shown is not free, and takes no touches.
    VirtualKey_FromHandle(1)->flags = VIRTUAL_KEY_VISIBLE;
    EXPECT_EQ(VirtualKey_FindFree(), VirtualKey_FromHandle(2));
}

TEST_F(InputTest, TouchesPressHoldAndReleaseTheKeysTheyLandOn)
{
    Add(10, 10, 20, 20, 'K');   // slot 0
    Add(100, 100, 10, 10, 0);   // slot 1: its button, which is 0: nothing
    Add(200, 200, 10, 10, 300); // slot 2: no such key: nothing
    VirtualKey_FromHandle(2)->button = 2;

    Touch(0, 15, 29);
    Touch(5, 105, 100);
    Touch(6, 205, 205);
    IO_Update();
    EXPECT_TRUE(IO_KeyPressed('K'));
    EXPECT_FALSE(IO_KeyDown('K'));
    EXPECT_TRUE(IO_MousePressed(2, 0));
    EXPECT_EQ(g_IO.step.touch[0].state, 0) << "a touch is taken once";

    Touch(0, 10, 10);
    IO_Update();
    EXPECT_TRUE(IO_KeyDown('K'));
    EXPECT_FALSE(IO_KeyPressed('K'));
    EXPECT_TRUE(IO_MouseReleased(2, 0));

    Touch(0, 30, 10); // right edge: outside
    IO_Update();
    EXPECT_TRUE(IO_KeyReleased('K'));
    EXPECT_FALSE(IO_KeyDown('K'));
}

TEST_F(InputTest, OnlyTheFirst32SlotsTakeTouches)
{
    for (int32_t i = 0; i < 33; ++i)
        Add(i * 10, 0, 10, 10, 'A');
    VirtualKey_FromHandle(32)->key = '8';
    VirtualKey_FromHandle(33)->key = '9';
    Touch(0, 325, 5); // slot 32
    IO_Update();
    EXPECT_FALSE(IO_KeyPressed('9'));
    Touch(0, 315, 5); // slot 31
    IO_Update();
    EXPECT_TRUE(IO_KeyPressed('8'));
}

namespace
{

struct RecordedDraw
{
    int begins = 0, ends = 0;
    int32_t kind = 0, stride = 0, count = 0;
    std::vector<float> vertices; // u, v, colour bits, x, y, z per vertex
};
RecordedDraw* g_Draw = nullptr;
std::vector<uint8_t> g_VertexStore;

GraphicsInputService RecordingService()
{
    GraphicsInputService s = GraphicsInputService_Default();
    s.overlayBegin = [] { ++g_Draw->begins; };
    s.overlayEnd = [] { ++g_Draw->ends; };
    s.allocVertices = [](int32_t kind, int32_t stride, int32_t count) -> void*
    {
        g_Draw->kind = kind;
        g_Draw->stride = stride;
        g_Draw->count = count;
        g_VertexStore.assign(size_t(stride) * size_t(count), 0);
        return g_VertexStore.data();
    };
    s.appSurfaceRect = [](int32_t* l, int32_t* t, int32_t* r, int32_t* b)
    {
        *l = 100;
        *t = 0;
        *r = 900;
        *b = 600;
    };
    s.guiSize = [](int32_t* w, int32_t* h) { *w = *h = -1; };
    s.windowSize = [](int32_t* w, int32_t* h)
    {
        *w = 1000;
        *h = 600;
    };
    return s;
}

} // namespace

TEST_F(InputTest, ShownKeysAreDrawnAsWhiteRectanglesInWindowPixels)
{
    RecordedDraw draw;
    g_Draw = &draw;
    const GraphicsInputService saved = g_GraphicsInputService;
    g_GraphicsInputService = RecordingService();

    Add(0, 0, 10, 10, 'A');
    IO_DrawVirtualKeys();
    EXPECT_EQ(draw.begins, 0) << "a key added but not shown is not drawn";

    VirtualKey* shown = Add(100, 50, 200, 100, 'B');
    shown->flags |= VIRTUAL_KEY_VISIBLE;
    IO_DrawVirtualKeys();
    EXPECT_EQ(draw.begins, 1);
    EXPECT_EQ(draw.ends, 1);
    EXPECT_EQ(draw.kind, 4);
    EXPECT_EQ(draw.stride, 24);
    ASSERT_EQ(draw.count, 6);
    struct Vertex
    {
        float u, v;
        uint32_t colour;
        float x, y, z;
    };
    Vertex v[6];
    memcpy(v, g_VertexStore.data(), sizeof v);
    // Without a GUI size the GUI is the window; the application surface
    // lies 100 pixels in: x = gx * (1000 - 200) / 1000 + 100.
    const float expected[6][2] = {{180, 50}, {340, 50}, {340, 150}, {340, 150}, {180, 150}, {180, 50}};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_FLOAT_EQ(v[i].x, expected[i][0]) << i;
        EXPECT_FLOAT_EQ(v[i].y, expected[i][1]) << i;
        EXPECT_EQ(v[i].z, 0.5f);
        EXPECT_EQ(v[i].colour, 0xFFFFFFFFu);
        EXPECT_EQ(v[i].u, 0.0f);
    }

    // Shown again after it was deleted: drawn with its old rectangle, but
    // it takes no touches and is not free.
    VirtualKey_Delete(1);
    shown->flags |= VIRTUAL_KEY_VISIBLE;
    draw = RecordedDraw{};
    IO_DrawVirtualKeys();
    EXPECT_EQ(draw.count, 6);
    EXPECT_NE(VirtualKey_FindFree(), shown);
    Touch(0, 150, 60);
    IO_Update();
    EXPECT_FALSE(IO_KeyPressed('B'));

    g_GraphicsInputService = saved;
    g_Draw = nullptr;
}

TEST_F(InputTest, NothingIsDrawnUntilTheGraphicsLayerCanDraw)
{
    Add(0, 0, 10, 10, 'A')->flags |= VIRTUAL_KEY_VISIBLE;
    const GraphicsInputService saved = g_GraphicsInputService;
    // The graphics layer's service without any one of its drawing parts:
    // neither the overlay drawing is opened nor a vertex asked for.
    void (*const removals[])(GraphicsInputService&) = {
        [](GraphicsInputService& s) { s.overlayBegin = nullptr; },
        [](GraphicsInputService& s) { s.overlayEnd = nullptr; },
        [](GraphicsInputService& s) { s.allocVertices = nullptr; },
        [](GraphicsInputService& s) { s.appSurfaceRect = nullptr; },
        [](GraphicsInputService& s) { s.guiSize = nullptr; },
        [](GraphicsInputService& s) { s.windowSize = nullptr; },
        // The service before the graphics layer put anything in.
        [](GraphicsInputService& s) { s = GraphicsInputService_Default(); },
    };
    for (size_t i = 0; i < std::size(removals); ++i)
    {
        RecordedDraw draw;
        g_Draw = &draw;
        g_GraphicsInputService = RecordingService();
        removals[i](g_GraphicsInputService);
        IO_DrawVirtualKeys();
        EXPECT_EQ(draw.begins, 0) << i;
        EXPECT_EQ(draw.ends, 0) << i;
        EXPECT_EQ(draw.count, 0) << i;
    }
    // With every part the same key is drawn: the cases above drew nothing
    // only for the part they lacked.
    RecordedDraw draw;
    g_Draw = &draw;
    g_GraphicsInputService = RecordingService();
    IO_DrawVirtualKeys();
    EXPECT_EQ(draw.count, 6);
    g_GraphicsInputService = saved;
    g_Draw = nullptr;
}

TEST_F(InputTest, TheGameSaveSectionRestoresTheKeys)
{
    Add(1, 2, 3, 4, 'A');
    VirtualKey* shown = Add(5, 6, 7, 8, 'B');
    shown->flags |= VIRTUAL_KEY_VISIBLE;
    shown->reserved[1] = 77;
    Buffer_Standard buffer(16, eBuffer_Grow);
    IO_SaveState(&buffer);
    EXPECT_EQ(buffer.m_UsedSize, 8 + IO_VIRTUAL_KEY_CAPACITY * 44);
    int32_t marker = 0;
    memcpy(&marker, buffer.m_pData, 4);
    EXPECT_EQ(marker, 852);

    VirtualKey_ClearAll();
    buffer.m_Position = 0;
    ASSERT_TRUE(IO_LoadState(&buffer));
    EXPECT_EQ(VirtualKey_FromHandle(2)->flags, VIRTUAL_KEY_IN_USE | VIRTUAL_KEY_VISIBLE);
    EXPECT_EQ(VirtualKey_FromHandle(2)->reserved[1], 77);
    EXPECT_EQ(VirtualKey_FromHandle(2)->bottom, 14);
    EXPECT_EQ(VirtualKey_FromHandle(1)->key, 'A');
    EXPECT_EQ(VirtualKey_FindFree(), VirtualKey_FromHandle(3));
}

TEST_F(InputTest, AGameSaveWithoutAProperSectionIsRefusedAndChangesNothing)
{
    Add(1, 2, 3, 4, 'A');
    struct Case
    {
        const char* what;
        std::vector<int32_t> words;
    };
    const Case cases[] = {
        {"no marker", {851, 1}},
        {"more slots than the table", {852, IO_VIRTUAL_KEY_CAPACITY + 1}},
        {"cut short", {852, 2, 0x00000001, 1, 2, 3}},
        {"nothing", {}},
    };
    for (const Case& c : cases)
    {
        Buffer_Standard buffer(c.words.empty() ? nullptr : c.words.data(), int32_t(c.words.size() * 4));
        EXPECT_FALSE(IO_LoadState(&buffer)) << c.what;
        EXPECT_EQ(VirtualKey_FromHandle(1)->key, 'A') << c.what;
        EXPECT_EQ(g_IO.step.virtualKeyCapacity, IO_VIRTUAL_KEY_CAPACITY) << c.what;
    }
    // A section of no slots is a proper one: the table is then empty.
    const int32_t empty[] = {852, 0};
    Buffer_Standard buffer(empty, 8);
    EXPECT_TRUE(IO_LoadState(&buffer));
    EXPECT_EQ(VirtualKey_FindFree(), nullptr);
}
