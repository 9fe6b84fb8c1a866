/*
 * Turns touches into key and mouse-button entries of the step state through a table of on-screen
 * rectangles, and draws, saves and loads that table. The table has to be allocated first; without
 * one the capacity reads as 0 and the loops over slots do nothing. An update gathers the waiting
 * touches into a bit mask of covered slots and compares it with the mask kept from the update
 * before, so pressed, down and released come from the difference. Drawing depends on the slots
 * alone, not on touches.
 */
#include "Files/IO/IO_VirtualKey.h"

#include "Files/Code/Code_Services.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Graphics/Graphics_InputService.h"
#include "Files/IO/IO_Main.h"
#include "Platform/MemoryManager.h"

#include <cstring>

static_assert(sizeof(VirtualKey) == 44, "a virtual key record is 44 bytes");

namespace
{

// Only slots 0-31 have a bit in the touch masks.
constexpr int32_t kMaskSlots = 32;

// The 24-byte vertex of the overlay drawing.
struct OverlayVertex
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(OverlayVertex) == 24, "the overlay vertex is 24 bytes");
constexpr int32_t kTriangleList = 4;
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;
constexpr float kOverlayDepth = 0.5f;

// A missing table counts as capacity 0, so callers can loop or check a range without testing the
// pointer first.
int32_t Capacity()
{
    return g_IO.step.virtualKeys != nullptr ? g_IO.step.virtualKeyCapacity : 0;
}

// The step state's entries for a virtual key: its key's, or when the key
// is 0 its button's on device 0. Null when they name nothing.
struct Entries
{
    uint8_t* pressed;
    uint8_t* down;
    uint8_t* released;
};
// A key other than 0 decides alone: when it is out of range the record names nothing, even if its
// button is valid.
bool EntriesOf(const VirtualKey& vk, Entries* out)
{
    IOStepState& step = g_IO.step;
    if (vk.key != 0)
    {
        if (vk.key < 0 || vk.key >= IO_KEY_COUNT)
            return false;
        *out = {&step.keyPressed[vk.key], &step.keyDown[vk.key], &step.keyReleased[vk.key]};
        return true;
    }
    if (vk.button < 1 || vk.button > IO_MOUSE_BUTTONS)
        return false;
    // Buttons count from 1 and the arrays from 0, so button 1 uses entry 0.
    const int32_t b = vk.button - 1;
    *out = {&step.mousePressed[0][b], &step.mouseDown[0][b], &step.mouseReleased[0][b]};
    return true;
}

void WriteS32(IBuffer* buffer, int32_t v)
{
    RValue value;
    RValue_SetReal(&value, double(v));
    g_DataServices.bufferWrite(buffer, BUFFER_DATA_S32, &value);
}

void WriteS16(IBuffer* buffer, int16_t v)
{
    RValue value;
    RValue_SetReal(&value, double(v));
    g_DataServices.bufferWrite(buffer, BUFFER_DATA_S16, &value);
}

// The output is written only after a successful read, so a failed one leaves the caller's value as
// it was.
bool Read(IBuffer* buffer, int32_t type, int32_t* out)
{
    RValue value;
    RValue_SetReal(&value, 0.0);
    if (g_DataServices.bufferRead(buffer, type, &value) != 0)
        return false;
    *out = ValueToInt32(&value);
    return true;
}

bool ReadSlot(IBuffer* buffer, VirtualKey* vk)
{
    int32_t flags = 0, index = 0;
    if (!Read(buffer, BUFFER_DATA_S16, &flags) || !Read(buffer, BUFFER_DATA_S16, &index))
        return false;
    // The flags were saved as a signed 16-bit number; the cast restores their bits, so -32768
    // becomes 0x8000 again.
    vk->flags = uint16_t(flags);
    vk->index = int16_t(index);
    // This order must match the field list in IO_SaveState, because the section stores bare
    // numbers without names.
    int32_t* fields[] = {&vk->left,   &vk->top,         &vk->right,       &vk->bottom, &vk->width,
                         &vk->height, &vk->reserved[0], &vk->reserved[1], &vk->key,    &vk->button};
    for (int32_t* field : fields)
    {
        if (!Read(buffer, BUFFER_DATA_S32, field))
            return false;
    }
    return true;
}

} // namespace

void VirtualKey_AllocateTable()
{
    // Freeing first keeps a repeated call from leaking the old table, and leaves the capacity at 0
    // when the allocation fails.
    VirtualKey_FreeTable();
    auto* table = static_cast<VirtualKey*>(MemAlloc(sizeof(VirtualKey) * IO_VIRTUAL_KEY_CAPACITY));
    if (table == nullptr)
        return;
    for (int32_t i = 0; i < IO_VIRTUAL_KEY_CAPACITY; ++i)
        table[i].index = int16_t(i);
    g_IO.step.virtualKeys = table;
    g_IO.step.virtualKeyCapacity = IO_VIRTUAL_KEY_CAPACITY;
    // With no earlier touches on record, the first update against a new table cannot report a
    // release.
    g_IO.step.previousVirtualKeyMask = 0;
}

void VirtualKey_FreeTable()
{
    MemFree(g_IO.step.virtualKeys);
    g_IO.step.virtualKeys = nullptr;
    g_IO.step.virtualKeyCapacity = 0;
}

// The slot stays free until the caller sets its flags, so a second call before that returns the
// same slot.
VirtualKey* VirtualKey_FindFree()
{
    for (int32_t i = 0; i < Capacity(); ++i)
    {
        if (g_IO.step.virtualKeys[i].flags == 0)
            return &g_IO.step.virtualKeys[i];
    }
    return nullptr;
}

void VirtualKey_Delete(int32_t index)
{
    if (index >= 0 && index < Capacity())
        g_IO.step.virtualKeys[index].flags = 0;
}

void VirtualKey_ClearAll()
{
    for (int32_t i = 0; i < Capacity(); ++i)
        g_IO.step.virtualKeys[i].flags = 0;
}

VirtualKey* VirtualKey_FromHandle(int32_t handle)
{
    return handle >= 1 && handle <= Capacity() ? &g_IO.step.virtualKeys[handle - 1] : nullptr;
}

void IO_UpdateVirtualKeys()
{
    IOStepState& step = g_IO.step;
    if (step.virtualKeys == nullptr)
        return;
    const int32_t capacity = Capacity();
    uint32_t mask = 0;
    // Only touches with a negative state are tested, and their state becomes 0 afterwards, so one
    // touch counts in a single update unless its state is made negative again.
    for (IOTouchPoint& touch : step.touch)
    {
        if (touch.state >= 0)
            continue;
        if (capacity >= 1)
        {
            float gx = 0.0f, gy = 0.0f;
            g_GraphicsInputService.windowToGui(float(touch.windowX), float(touch.windowY), &gx, &gy);
            const int32_t x = int32_t(gx), y = int32_t(gy);
            for (int32_t i = 0; i < capacity && i < kMaskSlots; ++i)
            {
                const VirtualKey& vk = step.virtualKeys[i];
                // The right and bottom edges are outside: a key from 10 to 20 covers 10 to 19, so
                // two keys sharing an edge are not both hit. Overlapping keys each get their bit.
                if ((vk.flags & VIRTUAL_KEY_IN_USE) != 0 && vk.left <= x && x < vk.right && vk.top <= y &&
                    y < vk.bottom)
                    mask |= 1u << i;
            }
        }
        touch.state = 0;
    }
    const uint32_t before = uint32_t(step.previousVirtualKeyMask);
    for (int32_t i = 0; i < capacity && i < kMaskSlots; ++i)
    {
        const VirtualKey& vk = step.virtualKeys[i];
        Entries entries;
        if ((vk.flags & VIRTUAL_KEY_IN_USE) == 0 || !EntriesOf(vk, &entries))
            continue;
        // Slot 0 touched before and slots 0 and 1 touched now (masks 1 and 3) gives down for slot
        // 0 and pressed for slot 1; a following mask of 0 releases both. Entries are only set to 1
        // here, so what the devices reported stays.
        const bool now = (mask >> i & 1) != 0, was = (before >> i & 1) != 0;
        if (now && !was)
            *entries.pressed = 1;
        if (now && was)
            *entries.down = 1;
        if (was && !now)
            *entries.released = 1;
    }
    step.previousVirtualKeyMask = int32_t(mask);
}

void IO_DrawVirtualKeys()
{
    const GraphicsInputService& g = g_GraphicsInputService;
    const int32_t capacity = Capacity();
    // This count sizes the vertex allocation, so the drawing loop must pick slots by the same flag
    // or it would write past the end.
    int32_t visible = 0;
    for (int32_t i = 0; i < capacity; ++i)
    {
        if ((g_IO.step.virtualKeys[i].flags & VIRTUAL_KEY_VISIBLE) != 0)
            ++visible;
    }
    if (visible == 0 || g.overlayBegin == nullptr || g.overlayEnd == nullptr || g.allocVertices == nullptr ||
        g.appSurfaceRect == nullptr || g.guiSize == nullptr || g.windowSize == nullptr)
        return;

    int32_t windowWidth = 0, windowHeight = 0, guiWidth = -1, guiHeight = -1;
    int32_t appX = 0, appY = 0, appRight = 0, appBottom = 0;
    g.windowSize(&windowWidth, &windowHeight);
    g.guiSize(&guiWidth, &guiHeight);
    g.appSurfaceRect(&appX, &appY, &appRight, &appBottom);
    // Without a usable GUI size, GUI pixels are taken as window pixels; if the window has no size
    // either, the next test returns before the divisions.
    if (guiWidth <= 0 || guiHeight <= 0)
    {
        guiWidth = windowWidth;
        guiHeight = windowHeight;
    }
    if (guiWidth <= 0 || guiHeight <= 0)
        return;
    // The surface's offset is taken off both sides. A window 1000 wide with offset 100 and a GUI
    // 400 wide gives (1000 - 200) / 400 = 2, so a left edge at 50 is drawn at 50 * 2 + 100 = 200.
    const float scaleX = float(windowWidth - 2 * appX) / float(guiWidth);
    const float scaleY = float(windowHeight - 2 * appY) / float(guiHeight);

    g.overlayBegin();
    auto* v = static_cast<OverlayVertex*>(g.allocVertices(kTriangleList, sizeof(OverlayVertex), visible * 6));
    // A failed allocation skips the drawing but still reaches overlayEnd, which keeps begin and
    // end paired.
    for (int32_t i = 0; v != nullptr && i < capacity; ++i)
    {
        const VirtualKey& vk = g_IO.step.virtualKeys[i];
        if ((vk.flags & VIRTUAL_KEY_VISIBLE) == 0)
            continue;
        const float left = float(vk.left) * scaleX + float(appX);
        const float top = float(vk.top) * scaleY + float(appY);
        const float right = float(vk.right) * scaleX + float(appX);
        const float bottom = float(vk.bottom) * scaleY + float(appY);
        // Two triangles that share the diagonal from top left to bottom right.
        const float corners[6][2] = {{left, top},     {right, top},   {right, bottom},
                                     {right, bottom}, {left, bottom}, {left, top}};
        for (const auto& corner : corners)
            *v++ = OverlayVertex{0.0f, 0.0f, kOpaqueWhite, corner[0], corner[1], kOverlayDepth};
    }
    g.overlayEnd();
}

void IO_SaveState(IBuffer* buffer)
{
    const int32_t capacity = Capacity();
    // The marker and the count come first because IO_LoadState checks both before it reads a slot.
    WriteS32(buffer, VIRTUAL_KEY_SAVE_MARKER);
    WriteS32(buffer, capacity);
    for (int32_t i = 0; i < capacity; ++i)
    {
        const VirtualKey& vk = g_IO.step.virtualKeys[i];
        WriteS16(buffer, int16_t(vk.flags));
        WriteS16(buffer, vk.index);
        const int32_t fields[] = {vk.left,   vk.top,         vk.right,       vk.bottom, vk.width,
                                  vk.height, vk.reserved[0], vk.reserved[1], vk.key,    vk.button};
        for (int32_t field : fields)
            WriteS32(buffer, field);
    }
}

bool IO_LoadState(IBuffer* buffer)
{
    int32_t marker = 0, count = 0;
    if (!Read(buffer, BUFFER_DATA_S32, &marker) || marker != VIRTUAL_KEY_SAVE_MARKER)
        return false;
    if (!Read(buffer, BUFFER_DATA_S32, &count))
        return false;
    // The table holds IO_VIRTUAL_KEY_CAPACITY records: a save with more was
    // not written by this table, and is refused rather than read past it.
    if (count > IO_VIRTUAL_KEY_CAPACITY || g_IO.step.virtualKeys == nullptr)
        return false;
    if (count < 0)
        count = 0;
    // Read whole before any slot changes, so a cut-short section leaves the
    // table as it was.
    VirtualKey slots[IO_VIRTUAL_KEY_CAPACITY];
    for (int32_t i = 0; i < count; ++i)
    {
        if (!ReadSlot(buffer, &slots[i]))
            return false;
    }
    memcpy(g_IO.step.virtualKeys, slots, sizeof(VirtualKey) * size_t(count));
    g_IO.step.virtualKeyCapacity = count;
    return true;
}
