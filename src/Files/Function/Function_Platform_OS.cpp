// os_* and the Vesk_ platform queries: the platform, configuration, timer,
// language and region, os_get_info, permissions, the pause event; and the
// Vesk_ names of the same.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Extension/Extension_Services.h"
#include "Files/Function/Function_Platform.h"
#include "Files/Function/Function_Window.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Support/Linux/Support_Platform.h"
#include "Platform/Clock/Clock.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_Digest.h"
#include "Linux/Window/X11_WindowM.h"

#include <cstdio>
#include <cstring>
#include <string>

// Answers a game's questions about the system it runs on, partly with constants and partly from
// the Platform_ and X11_ helpers. Pausing goes through two flags: g_bPauseRequested asks for it,
// OS_UpdatePauseEvent turns the request into g_bPaused, and os_is_paused reads only the latter.
// GetInfo collects the OpenGL texts and the identifier made by OS_DeviceId in a ds map and returns
// the map's number.
bool g_bPauseRequested = false;
bool g_bPaused = false;

namespace
{

// Shared by Constant6 and OS_GetType, so that games and the runner's own code get the same answer.
constexpr int32_t kOSTypeLinux = 6;

double Constant6()
{
    return kOSTypeLinux;
}
double MinusOne()
{
    return -1;
}
double Zero()
{
    return 0;
}
double GetTimer()
{
    return double(Timing_Time());
}
const char* GetConfig()
{
    // Only a null name is replaced; an empty one is returned as it stands.
    return g_GameHeader.configName != nullptr ? g_GameHeader.configName : "Default";
}
const char* GetLanguage()
{
    return Platform_GetOSLanguage();
}
const char* GetRegion()
{
    return Platform_GetOSRegion();
}
// Both os_request_permission and os_check_permission end here and answer 0 whatever permission is
// named.
double Permission(const char*)
{
    return 0;
}
double IsPaused()
{
    return g_bPaused ? 1 : 0;
}
// The answer does not depend on the argument: a network is always there here.
double IsNetworkConnected(BuiltinCall& call)
{
    // The argument is optional, so argc is tested before it is read; its value is then dropped.
    if (call.argc > 0)
        (void)GetArgBool(call.args, 0);
    return Platform_IsNetworkConnected() ? 1 : 0;
}
void PowersaveEnable(bool) {}
double LockOrientation(const RValue&)
{
    return 0;
}

// The OpenGL texts, the device identifier and "is64bit".
double GetInfo()
{
    std::string vendor, renderer, version;
    X11_GetGLStrings(vendor, renderer, version);
    const ExtensionLaterServices& ds = g_ExtensionLaterServices;
    // The 3 is the number of entries that follow, each made of a key, a number and a text; the
    // number is 0.0 because these entries carry texts. The count must be changed along with the
    // entries.
    const int32_t map = ds.dsMapCreateWith(3, "gl_vendor_string", 0.0, vendor.c_str(), "gl_renderer_string",
                                           0.0, renderer.c_str(), "gl_version_string", 0.0, version.c_str());
    const std::string machine = Platform_GetMachineId();
    // This exact text stands for a machine without an identifier. The map then has no "udid" key
    // at all, rather than one shared by all such machines.
    if (machine != "NOT YET SUPPORTED")
    {
        char id[41];
        OS_DeviceId(machine.c_str(), g_pHeaderGameName, g_GameHeader.gameId, id);
        ds.dsMapAddString(map, "udid", id);
    }
    ds.dsMapAddReal(map, "is64bit", 1.0);
    return map;
}

} // namespace

int32_t OS_GetType()
{
    return kOSTypeLinux;
}

// One request lasts from one call to the next: the first call sets g_bPaused and clears the
// request, and the second, finding no new request, clears g_bPaused. A request made again in
// between keeps the game paused.
void OS_UpdatePauseEvent()
{
    // The platform's pause hook: nothing on this platform.
    if (g_bPauseRequested)
    {
        g_pMainLog->Output("Pause event has been registered for this frame\n");
        g_bPaused = true;
        // Without this the request would be found again on each call and the pause would never
        // end.
        g_bPauseRequested = false;
    }
    else if (g_bPaused)
    {
        g_pMainLog->Output("Pause event has been unregistered\n");
        g_bPaused = false;
    }
}

void OS_DeviceId(const char* machineId, const char* gameName, int32_t gameId, char out[41])
{
    // Salted per game: the same machine gives each game its own identifier.
    const std::string salted = std::string("talvexion-device:") + (gameName != nullptr ? gameName : "") +
                               ":" + std::to_string(gameId) + ":" + (machineId != nullptr ? machineId : "");
    // Null names count as empty texts. For the game "Demo" with id 7 on machine "abc" the hashed
    // text is "talvexion-device:Demo:7:abc"; changing any part of its layout changes every
    // identifier.
    SHA1Context context;
    SHA1_Reset(&context);
    SHA1_Input(&context, reinterpret_cast<const uint8_t*>(salted.data()), salted.size());
    SHA1_Result(&context);
    // Five words of eight digits fill out[0] to out[39], and the last call puts the zero in
    // out[40], which is why the caller must provide 41 characters.
    for (int i = 0; i < 5; ++i)
        snprintf(out + 8 * i, 9, "%08x", context.digest[i]);
}

void InitOSFunctions()
{
    RegisterBuiltin("Vesk_GetPlatform", Builtin_Bind<Constant6>, 0);
    RegisterBuiltin("Vesk_GetDevice", Builtin_Bind<MinusOne>, 0);
    RegisterBuiltin("Vesk_GetCPUDetails", Builtin_Bind<Zero>, 0);
    RegisterBuiltin("Vesk_GetTimer", Builtin_Bind<GetTimer>, 0);
    RegisterBuiltin("get_timer", Builtin_Bind<GetTimer>, 0);
    RegisterBuiltin("Vesk_GetConfig", Builtin_Bind<GetConfig>, 0);
    RegisterBuiltin("os_get_config", Builtin_Bind<GetConfig>, 0);
    RegisterBuiltin("Vesk_GetSessionKey", Builtin_Bind<Zero>, 0);
    RegisterBuiltin("os_get_info", Builtin_Bind<GetInfo>, 0);
    RegisterBuiltin("os_get_language", Builtin_Bind<GetLanguage>, 0);
    RegisterBuiltin("os_get_region", Builtin_Bind<GetRegion>, 0);
    RegisterBuiltin("os_request_permission", Builtin_Bind<Permission>, 1);
    RegisterBuiltin("os_check_permission", Builtin_Bind<Permission>, 1);
    RegisterBuiltin("os_is_paused", Builtin_Bind<IsPaused>, 0);
    RegisterBuiltin("os_is_network_connected", Builtin_Bind<IsNetworkConnected>, 0);
    RegisterBuiltin("os_powersave_enable", Builtin_Bind<PowersaveEnable>, 1);
    RegisterBuiltin("os_lock_orientation", Builtin_Bind<LockOrientation>, 1);
    Window_RegisterFocusFunction(); // window_has_focus
    RegisterBuiltin("code_is_compiled", Builtin_Bind<Zero>, 0);
}
