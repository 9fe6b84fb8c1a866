// Operating-system information and helpers of the platform layer. Several
// answer with constants on this platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The program that opens URLs: "/usr/bin/xdg-open" (tests point it at a
// recorder).
extern const char* g_pUrlOpener;
// Opens the URL with the URL opener, as its one argument and without a
// shell. A URL that is empty or begins with '-' (which xdg-open would take
// as an option) is refused. Returns at once; false when nothing was started.
bool Platform_OpenURL(const char* url);
// Starts program with one argument in a detached process that is reaped
// without waiting for it; a program that cannot be run ends its process at
// once. False when no process could be made.
bool Platform_RunDetached(const char* program, const char* argument);

// The release number that "lsb_release -r" prints (for example 20.04); -1
// when the command cannot be started.
double Platform_GetOSVersion();
// The number in the last line of lsb_release's output: leading characters
// above '9' are skipped, then the number is read with strtod.
double Platform_ParseOSVersion(const char* output);
// The first two letters of the user's locale name ("en" when there is none).
// The program's own locale is left as it was.
const char* Platform_GetOSLanguage();
const char* Platform_GetOSRegion();
// The first 256 bytes at most of /etc/machine-id, else of
// /var/lib/dbus/machine-id; "NOT YET SUPPORTED" when neither can be opened.
std::string Platform_GetMachineId();
std::string Platform_ReadMachineId(const char* path, const char* fallbackPath);
// The value of an environment variable; nothing when it is not set.
std::optional<std::string> Platform_GetEnv(const char* name);

// Answers of services this platform does not have.
inline bool Platform_IsNetworkConnected()
{
    return true;
}
inline int Platform_GetOSDevice()
{
    return -1;
}
inline const char* Platform_GetCPUDetails()
{
    return nullptr;
}
// No file dialogs on this platform: get_open_filename and
// get_save_filename then give empty names.
inline const char* Platform_GetOpenFileName(const char*, const char*)
{
    return nullptr;
}
inline const char* Platform_GetSaveFileName(const char*, const char*)
{
    return nullptr;
}
inline int Platform_GetOrientation()
{
    return 0;
}
inline const char* Platform_GetTempDirectory()
{
    return "";
}

// Room IntToString needs: 32 binary digits, a sign and the terminator.
constexpr int kIntToStringSize = 34;
// value in the given base (2..36), lower-case digits, '-' for negatives;
// the empty string for another base. buffer holds kIntToStringSize bytes.
void IntToString(int32_t value, char* buffer, int base);

// The backend of txs_release_mode: the flag (initially true) that the
// ds_grid accessors and the vertex writers read when they choose their
// checked or unchecked forms.
void SetReleaseMode(bool flag);
bool GetReleaseMode();
// Told the new flag by every SetReleaseMode (the ds_grid accessors, the
// vertex writers); a listener added twice is told once. At most 8.
using ReleaseModeListener = void (*)(bool checked);
void ReleaseMode_AddListener(ReleaseModeListener listener);

// Installed by the dialog layer while its dialog window exists: shows a
// modal message box titled with the game's caption.
extern void (*g_pShowMessageBox)(const char* text);
// A message box, or the line "ShowMessage: <text>" on the main log when
// there is no dialog (before the window exists, for example).
void ShowMessage(const char* text);
