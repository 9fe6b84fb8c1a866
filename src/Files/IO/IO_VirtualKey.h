// Virtual keys: on-screen rectangles in GUI coordinates that turn touches
// into key (or mouse-button) presses of the step state. Scripts add, show,
// hide and delete them; the input update tests the step's touches against
// them; after the game step the frame draws the shown ones as white
// rectangles over the picture, through the graphics layer's input service;
// they are part of a game save and all go when a room ends. Nothing reports
// touches on this platform, so they are never pressed. The table has
// IO_VIRTUAL_KEY_CAPACITY records in the step state; a script names slot i
// by the handle i + 1.
#pragma once

#include <cstdint>

class IBuffer;

constexpr uint16_t VIRTUAL_KEY_IN_USE = 0x1;  // takes touches
constexpr uint16_t VIRTUAL_KEY_VISIBLE = 0x2; // is drawn
// The game save's section marker.
constexpr int32_t VIRTUAL_KEY_SAVE_MARKER = 852;

// One slot (44 bytes). Free when flags is 0.
struct VirtualKey
{
    uint16_t flags;
    int16_t index;                    // the slot's index
    int32_t left, top, right, bottom; // GUI pixels; right = left + width
    int32_t width, height;
    int32_t reserved[2]; // saved and loaded, read by nothing else
    int32_t key;         // the key it presses; 0: the button instead
    int32_t button;      // mouse button of device 0 when key is 0
};

// The table (IO_Init) and its release (IO_Shutdown).
void VirtualKey_AllocateTable();
void VirtualKey_FreeTable();

// The first free slot, or null.
VirtualKey* VirtualKey_FindFree();
// Slot index (0 to capacity - 1) becomes free; other indices are ignored.
void VirtualKey_Delete(int32_t index);
// Every slot becomes free (a room ended).
void VirtualKey_ClearAll();
// The slot of a script handle (1 to capacity); null for any other handle.
VirtualKey* VirtualKey_FromHandle(int32_t handle);

// The per-step touch test (the input update).
void IO_UpdateVirtualKeys();
// Draws the shown keys (the frame, after the game step).
void IO_DrawVirtualKeys();
// The game save section: the marker, the capacity, then every slot.
void IO_SaveState(IBuffer* buffer);
// False when the section is not there (no marker), is cut short or holds
// more slots than the table; the load then fails.
bool IO_LoadState(IBuffer* buffer);
