// The input state behind the mouse and keyboard builtin variables. The
// input layer puts its accessors in when it starts (IO_Init); a null entry
// reads 0 or the empty text and writes nothing.
#pragma once

#include <cstdint>

struct BuiltinInputHooks
{
    // mouse_x, mouse_y: the device's room position.
    int32_t (*mouseRoomX)(int32_t device);
    int32_t (*mouseRoomY)(int32_t device);
    // mouse_button, mouse_lastbutton: setters take buttons 1-5 only.
    int32_t (*getMouseButton)(int32_t device);
    void (*setMouseButton)(int32_t button, int32_t device);
    int32_t (*getMouseLastButton)(int32_t device);
    void (*setMouseLastButton)(int32_t button, int32_t device);
    // keyboard_key (the setter takes 0-255 only), keyboard_lastkey,
    // keyboard_lastchar (a character code).
    int32_t (*getCurrentKey)();
    void (*setCurrentKey)(int32_t key);
    int32_t (*getLastKey)();
    void (*setLastKey)(int32_t key);
    int32_t (*getLastChar)();
    void (*setLastChar)(int32_t character);
    // keyboard_string as UTF-8; the setter takes at most 1024 characters.
    const char* (*getKeyboardString)();
    void (*setKeyboardString)(const char* text);
};
extern BuiltinInputHooks g_BuiltinInputHooks;
