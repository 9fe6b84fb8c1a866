// The platform builtins: URLs, operating-system and device queries, the GUI
// size and the application surface, hashes and base64, cloud saves,
// analytics, input recording and the deprecated in-app purchases, each
// family in its own Function_Platform_<prefix> source; the push notification
// builtins; and the constant stubs of services that exist only on other
// platforms, so that games made for them load and run.
#pragma once

#include <cstdint>

// ---- Registration, in the platform family's order ---------------------------
// (The virtual keys come after the in-app purchases and the device mouse
// builtins after the device queries: they belong to the input layer.)
void InitIapFunctions();
void InitUrlFunctions();
void InitOSFunctions();
void InitDeviceFunctions();
void InitDisplayGuiFunctions();
void InitApplicationSurfaceFunctions();
void InitHashFunctions();
void InitCloudFunctions();
void InitAnalyticsFunctions();
// The zero and minus-one stubs of other platforms' services (426 names).
void InitPlatformStubFunctions();
// The push notification builtins (logs "InitPushFunctions...").
void InitPushFunctions();
// clipboard_has_text, clipboard_set_text, clipboard_get_text (their place
// is among the misc builtins).
void InitClipboardFunctions();

// ---- Pause event ------------------------------------------------------------

// Set by the event pump when the keyboard focus went to another window.
extern bool g_bPauseRequested;
// What os_is_paused reports: set for the one step after a pause request.
extern bool g_bPaused;
// Once per step.
void OS_UpdatePauseEvent();
// The platform's number (6).
int32_t OS_GetType();

// ---- Push notifications -----------------------------------------------------

// First thing of every step's asynchronous stage; nothing on this platform.
void Push_Tick();
// A platform's delivery of a push event, kept newest first under
// "PushQMutex"; nothing on this platform delivers one.
void Push_QueueEvent(int32_t value, int32_t type, const char* text);
int32_t Push_QueuedCount();
void Push_FreeAll();

// ---- Display and GUI --------------------------------------------------------

// The GUI settings of room drawing and the application surface's switches,
// which these builtins set and room drawing reads.
struct DisplayGuiState
{
    int32_t guiWidth = -1; // -1: unset
    int32_t guiHeight = -1;
    bool guiMaximised = false;
    float guiOffsetX = 2147483648.0f; // 2^31: unset
    float guiOffsetY = 2147483648.0f;
    float guiScaleX = 1.0f;
    float guiScaleY = 1.0f;
    bool guiPass = false; // while the GUI events run
    // Maps window positions to GUI positions (16 floats, row-major).
    float inverseGuiMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    bool appSurfaceEnabled = true;
    bool appSurfaceDrawAutomatically = true;
    int32_t appSurfaceRequestedWidth = 0;
    int32_t appSurfaceRequestedHeight = 0;
};
extern DisplayGuiState g_DisplayGui;
void DisplayGui_Reset();
// The GUI size unset, not maximised, its offsets unset and scales 1, and no
// GUI pass (the application-surface switches stay).
void DisplayGui_ResetGui();

// What these builtins need of subsystems built later; each may be left null.
struct PlatformLaterServices
{
    // Room drawing: recompute the GUI transform (during the GUI pass).
    void (*updateGuiTransform)() = nullptr;
    // Graphics: the application surface's size and its rectangle in the
    // window.
    void (*appSurfaceSize)(int32_t* width, int32_t* height) = nullptr;
    void (*appSurfaceRect)(float* x1, float* y1, float* x2, float* y2) = nullptr;
    // Input: the window position of mouse device 0 to 9; input recording.
    int32_t (*windowMouseX)(int32_t device) = nullptr;
    int32_t (*windowMouseY)(int32_t device) = nullptr;
    void (*recordStart)(int32_t value) = nullptr;
    void (*recordSave)(const char* name) = nullptr;
    bool (*playbackLoad)(const char* name) = nullptr;
    void (*playbackStart)() = nullptr;
};
extern PlatformLaterServices g_PlatformLaterServices;

// A window position in GUI coordinates, through the inverse GUI matrix.
void Display_WindowToGui(float x, float y, float* guiX, float* guiY);
// The application surface's size (the window's until graphics keeps it).
void Display_AppSurfaceSize(int32_t* width, int32_t* height);

// ---- Device identifier -------------------------------------------------------

// The "udid" of os_get_info: 40 hex digits of SHA-1 over the game's name and
// id and the machine id, so that games cannot read the machine id itself nor
// match players across games.
void OS_DeviceId(const char* machineId, const char* gameName, int32_t gameId, char out[41]);
