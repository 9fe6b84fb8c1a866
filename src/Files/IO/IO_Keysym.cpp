// X keysyms to the virtual-key codes every platform uses.
#include "Files/IO/IO_Main.h"

#include <cctype>

namespace
{

struct KeysymKey
{
    unsigned long keysym;
    int32_t key;
};

// Keys that do not follow their character. F11 and F12 give 128 and 129.
constexpr KeysymKey kKeysyms[] = {
    {0x20, 32},    {0x23, 222},   {0x27, 192},   {0x2C, 188},   {0x2D, 189},   {0x2E, 190},   {0x2F, 191},
    {0x3B, 186},   {0x3D, 187},   {0x5B, 219},   {0x5C, 220},   {0x5D, 221},   {0x60, 223},   {0xFE03, 165},
    {0xFF08, 8},   {0xFF09, 9},   {0xFF0D, 13},  {0xFF13, 19},  {0xFF1B, 27},  {0xFF50, 36},  {0xFF51, 37},
    {0xFF52, 38},  {0xFF53, 39},  {0xFF54, 40},  {0xFF55, 33},  {0xFF56, 34},  {0xFF57, 35},  {0xFF63, 45},
    {0xFF67, 93},  {0xFF95, 103}, {0xFF96, 100}, {0xFF97, 104}, {0xFF98, 102}, {0xFF99, 98},  {0xFF9A, 105},
    {0xFF9B, 99},  {0xFF9C, 97},  {0xFF9D, 101}, {0xFF9E, 96},  {0xFF9F, 110}, {0xFFAA, 106}, {0xFFAB, 107},
    {0xFFAD, 109}, {0xFFAE, 110}, {0xFFAF, 111}, {0xFFC8, 128}, {0xFFC9, 129}, {0xFFE1, 160}, {0xFFE2, 161},
    {0xFFE3, 162}, {0xFFE4, 163}, {0xFFE5, 20},  {0xFFE9, 164}, {0xFFEA, 165}, {0xFFEB, 91},  {0xFFEC, 92},
    {0xFFFF, 46},
};

// Keypad digits KP_0 to KP_9 and function keys F1 to F10 run in order.
constexpr unsigned long kKeypad0 = 0xFFB0, kKeypad9 = 0xFFB9;
constexpr unsigned long kF1 = 0xFFBE, kF10 = 0xFFC7;

} // namespace

int32_t X11_KeysymToKey(unsigned long keysym, int32_t character)
{
    for (const KeysymKey& entry : kKeysyms)
    {
        if (entry.keysym == keysym)
            return entry.key;
    }
    if (keysym >= kKeypad0 && keysym <= kKeypad9)
        return 96 + int32_t(keysym - kKeypad0);
    if (keysym >= kF1 && keysym <= kF10)
        return 112 + int32_t(keysym - kF1);
    // Anything else is the upper-case form of the character taken as a
    // signed byte: a byte of 128 or more is negative and names no key.
    const int32_t c = int32_t(static_cast<signed char>(character));
    return c < 0 ? c : toupper(c);
}
