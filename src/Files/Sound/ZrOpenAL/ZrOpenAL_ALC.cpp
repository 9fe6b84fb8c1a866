// The ALC entry points: devices, contexts, strings and capture.
#include "Files/Sound/ZrOpenAL/ZrOpenAL.h"

#include "Files/Sound/ZrOpenAL/ALCdevice.h"
#include "Files/Sound/ZrOpenAL/ALu.h"
#include "Files/Sound/ZrOpenAL/SystemAL.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL_Objects.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <cstring>

namespace
{

// The last list of capture devices, kept until the next one is asked for.
char* g_CaptureDeviceList = nullptr;
const char kEmptyDeviceList[2] = {'\0', '\0'};

// Runs the four set-up steps of an output device; false when one fails or
// leaves an AL error pending (which is read and cleared after each step).
bool SetUpOutput(ALCdevice_struct* device)
{
    alGetError();
    bool ok = device->OpenPlayback("null");
    ok = alGetError() == AL_NO_ERROR && ok;
    ALu_BuildPanning(device);
    ok = alGetError() == AL_NO_ERROR && ok;
    device->ResetPlayback();
    ok = alGetError() == AL_NO_ERROR && ok;
    ok = ok && device->StartPlayback();
    ok = alGetError() == AL_NO_ERROR && ok;
    return ok;
}

void CloseOutput(ALCdevice_struct* device)
{
    device->StopPlayback();
    device->ClosePlayback();
    delete device;
}

} // namespace

ALCdevice* alcOpenDevice(const ALCchar*)
{
    ALCdevice_struct* device = new ALCdevice_openal;
    if (SetUpOutput(device))
        return device;
    // Without the system library, its device, its context or the mixing
    // thread, the silent device keeps sources advancing in real time.
    CloseOutput(device);
    g_pMainLog->Output("Could not initialize audio output device.  Falling back to use dummy output.\n");
    device = new ALCdevice_null;
    SetUpOutput(device);
    return device;
}

ALCboolean alcCloseDevice(ALCdevice* device)
{
    if (device == nullptr)
        return AL_FALSE;
    CloseOutput(device);
    return AL_TRUE;
}

ALCcontext* alcCreateContext(ALCdevice* device, const ALCint*)
{
    if (device == nullptr)
        return nullptr;
    auto* context = new ALCcontext_struct;
    context->device = device;
    return context;
}

ALCboolean alcMakeContextCurrent(ALCcontext* context)
{
    ZrAL_SetCurrentContext(context);
    return AL_TRUE;
}

ALCcontext* alcGetCurrentContext()
{
    return ZrAL_GetCurrentContext();
}

ALCdevice* alcGetContextsDevice(ALCcontext* context)
{
    return context != nullptr ? context->device : nullptr;
}

void alcDestroyContext(ALCcontext* context)
{
    if (context == nullptr)
        return;
    ZrAL_DetachCurrentContext(context);
    ZrAL_FreeContextRecords(context);
    delete context;
}

ALCenum alcGetError(ALCdevice* device)
{
    return device != nullptr ? device->error : ALC_NO_ERROR;
}

const ALCchar* alcGetString(ALCdevice* device, ALCenum param)
{
    if (param == ALC_DEVICE_SPECIFIER)
        return device != nullptr ? "ZrOpenAL Device" : nullptr;
    if (param != ALC_CAPTURE_DEVICE_SPECIFIER)
        return nullptr;
    if (device != nullptr)
    {
        g_pMainLog->Output("ZrOpenAl alcGetString currently does not support getting the name of a device\n");
        return nullptr;
    }
    // The system list: names each ended by a zero, the list by an empty name.
    MemFree(g_CaptureDeviceList);
    g_CaptureDeviceList = nullptr;
    if (!SystemAL_Acquire())
        return kEmptyDeviceList;
    const char* list = g_SystemAL.alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    size_t length = 0;
    if (list != nullptr)
    {
        while (list[length] != '\0')
            length += std::strlen(list + length) + 1;
    }
    g_CaptureDeviceList = static_cast<char*>(MemAlloc(length + 2));
    if (g_CaptureDeviceList != nullptr && length > 0)
        std::memcpy(g_CaptureDeviceList, list, length);
    SystemAL_Release();
    return g_CaptureDeviceList != nullptr ? g_CaptureDeviceList : kEmptyDeviceList;
}

void alcGetIntegerv(ALCdevice* device, ALCenum param, ALCsizei size, ALCint* values)
{
    if (param != ALC_CAPTURE_SAMPLES)
    {
        g_pMainLog->Output("ZrOpenAl alcGetIntegerv currently does not support parameter %d\n", param);
        return;
    }
    if (size > 0 && values != nullptr)
        values[0] = device != nullptr ? device->AvailableSamples() : 0;
}

ALCdevice* alcCaptureOpenDevice(const ALCchar* name, ALCuint, ALCenum, ALCsizei)
{
    auto* device = new ALCdevice_capture_openal(name);
    // 32000 samples: about two seconds of 16 kHz mono in a 64000-byte ring.
    if (!device->HasSystemDevice() || !device->OpenCapture(16000, 32000))
    {
        delete device;
        return nullptr;
    }
    return device;
}

ALCboolean alcCaptureCloseDevice(ALCdevice* device)
{
    if (device == nullptr)
        return AL_FALSE;
    device->StopCapture();
    device->CloseCapture();
    delete device;
    return AL_TRUE;
}

void alcCaptureStart(ALCdevice* device)
{
    if (device != nullptr)
        device->StartCapture();
}

void alcCaptureStop(ALCdevice* device)
{
    if (device != nullptr)
        device->StopCapture();
}

void alcCaptureSamples(ALCdevice* device, ALCvoid* buffer, ALCsizei samples)
{
    if (device != nullptr)
        device->CaptureSamples(buffer, samples);
}
