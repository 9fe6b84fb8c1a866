// analytics_event and analytics_event_ext (no analytics service here), the
// kbz_* input recording and playback, txs_release_mode, shop_leave_rating
// and extension_stubfunc_string.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Platform.h"
#include "Files/Support/Linux/Support_Platform.h"
#include "Files/Support/Support_Console.h"

#include <string>

namespace
{

void AnalyticsEvent(const char*)
{
    // The platform's analytics: nothing on this platform.
}

// After the name, pairs of a string key and a real value.
void AnalyticsEventExt(BuiltinCall& call)
{
    for (int i = 1; i + 1 < call.argc; i += 2)
    {
        if (call.args[i].kind != KIND_STRING || call.args[i + 1].kind != KIND_REAL)
        {
            RuntimeError("malformed analytics parameter must be string, number pair");
            return;
        }
    }
}

// The input layer puts the recorder in when it starts.
bool InputRecording(const char* builtin, bool available)
{
    if (!available)
        g_pMainLog->Output("%s: input recording is not available in this runner\n", builtin);
    return available;
}

void RecordInput(int32_t value)
{
    if (InputRecording("kbz_record_input_playback", g_PlatformLaterServices.recordStart != nullptr))
        g_PlatformLaterServices.recordStart(value);
}

void SaveInput(const char* name)
{
    if (InputRecording("kbz_save_input_playback", g_PlatformLaterServices.recordSave != nullptr))
        g_PlatformLaterServices.recordSave(name);
}

void PlayInput(const char* name)
{
    if (!InputRecording("kbz_input_playback", g_PlatformLaterServices.playbackLoad != nullptr &&
                                                  g_PlatformLaterServices.playbackStart != nullptr))
        return;
    // Playback starts whether or not the load worked: without a recording
    // each step says that there is nothing to play.
    const std::string file = name;
    g_PlatformLaterServices.playbackLoad(file.c_str());
    g_PlatformLaterServices.playbackStart();
}

void ReleaseMode(double x)
{
    SetReleaseMode(x < 0.5);
}

void LeaveRating(const char*, const char*, const char*, const char*)
{
    // The platform's store rating: nothing on this platform.
}

const char* StubString()
{
    return "";
}

} // namespace

void InitAnalyticsFunctions()
{
    RegisterBuiltin("analytics_event", Builtin_Bind<AnalyticsEvent>, 1);
    RegisterBuiltin("analytics_event_ext", Builtin_Bind<AnalyticsEventExt>, -1);
    RegisterBuiltin("kbz_record_input_playback", Builtin_Bind<RecordInput>, 1);
    RegisterBuiltin("kbz_save_input_playback", Builtin_Bind<SaveInput>, 1);
    RegisterBuiltin("kbz_input_playback", Builtin_Bind<PlayInput>, 1);
    RegisterBuiltin("txs_release_mode", Builtin_Bind<ReleaseMode>, 1);
    RegisterBuiltin("shop_leave_rating", Builtin_Bind<LeaveRating>, 4);
    RegisterBuiltin("extension_stubfunc_string", Builtin_Bind<StubString>, 0);
}
