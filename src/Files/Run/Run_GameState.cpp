#include "Files/Run/Run_GameState.h"

#include "Files/Code/Code_RValue.h"

#include <cstring>
#include <string>

GameState g_GameState;

namespace
{

struct InputState
{
    int32_t mouseButton = 0;
    int32_t mouseLastButton = 0;
    int32_t currentKey = 0;
    int32_t lastKey = 0;
    uint32_t lastChar = 0;
    std::string keyboardString;
    float mouseX = 0.0f;
    float mouseY = 0.0f;
};
InputState s_Input;

constexpr size_t kKeyboardStringLimit = 1024;

void ReleaseCaption(RefString** caption)
{
    if (*caption != nullptr)
        (*caption)->Release();
    *caption = nullptr;
}

} // namespace

void GameState_Free()
{
    ReleaseCaption(&g_GameState.captionScore);
    ReleaseCaption(&g_GameState.captionLives);
    ReleaseCaption(&g_GameState.captionHealth);
    g_GameState = GameState{};
}

void GameState_Reset()
{
    GameState_Free();
    g_GameState.captionHealth = RefString::Make("Health: ");
}

int32_t IO_GetMouseButton(int32_t)
{
    return s_Input.mouseButton;
}
void IO_SetMouseButton(int32_t button, int32_t)
{
    if (button >= 1 && button <= 5)
        s_Input.mouseButton = button;
}
int32_t IO_GetMouseLastButton(int32_t)
{
    return s_Input.mouseLastButton;
}
void IO_SetMouseLastButton(int32_t button, int32_t)
{
    if (button >= 1 && button <= 5)
        s_Input.mouseLastButton = button;
}
int32_t IO_GetCurrentKey()
{
    return s_Input.currentKey;
}
void IO_SetCurrentKey(int32_t key)
{
    if (key >= 0 && key <= 255)
        s_Input.currentKey = key;
}
int32_t IO_GetLastKey()
{
    return s_Input.lastKey;
}
void IO_SetLastKey(int32_t key)
{
    s_Input.lastKey = key;
}
uint32_t IO_GetLastChar()
{
    return s_Input.lastChar;
}
void IO_SetLastChar(uint32_t character)
{
    s_Input.lastChar = character;
}
const char* IO_GetKeyboardString()
{
    return s_Input.keyboardString.c_str();
}
void IO_SetKeyboardString(const char* text)
{
    s_Input.keyboardString.assign(text != nullptr ? text : "");
    if (s_Input.keyboardString.size() > kKeyboardStringLimit)
        s_Input.keyboardString.resize(kKeyboardStringLimit);
}
float Window_GetMouseRoomX(int32_t)
{
    return s_Input.mouseX;
}
float Window_GetMouseRoomY(int32_t)
{
    return s_Input.mouseY;
}

void IO_ResetState()
{
    s_Input = InputState{};
}
