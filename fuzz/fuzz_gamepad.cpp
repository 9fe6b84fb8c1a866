// Fuzz target for the controller mapping reader: the input is a mapping
// text (as "gamecontrollerdb.txt" or SDL_GAMECONTROLLERCONFIG hold it). Its
// lines join the mapping list, which is printed back; then a test pad (the
// GUID 030000005e0400008e02000010010000 that the seeds map) is found
// through the list, every input of the pad is moved to both ends and back,
// and every button, axis and hat code a script can pass is read, once
// through the list's mapping and once through the text's first line as a
// test mapping. Any input must end in mappings or refused lines, never in a
// crash or a read outside a pad's values.
//
//     make fuzz && build-fuzz/fuzz_gamepad -max_total_time=300 build-fuzz/corpus-gamepad
#include "Files/IO/IO_Gamepad.h"
#include "Files/IO/IO_GamepadLinux.h"
#include "Files/IO/IO_GamepadMapping.h"
#include "Files/IO/InputDevice/InputDevice_EvdevTest.h"
#include "fuzz_program.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

constexpr int kPadNumber = 0;

void ReadPad(const CGamepad& pad)
{
    volatile double sum = 0;
    for (int32_t code = -1; code <= GP_STANDARD_BUTTONS + 4; ++code)
        for (int32_t bits : {0, GP_CODE_HALF_AXIS, GP_CODE_HALF_AXIS | GP_CODE_NEGATIVE_HALF, GP_CODE_HALF_SPARE})
        {
            const int32_t button = code + bits;
            sum = sum + pad.ButtonHeld(button) + pad.ButtonPressed(button) + pad.ButtonReleased(button) +
                  pad.ButtonValue(button) + pad.ButtonValue(GP_CODE_FIRST_BUTTON + code + bits);
        }
    for (int32_t code = -1; code <= 12; ++code)
        for (int32_t bits : {0, GP_CODE_INVERT, GP_CODE_HALF_AXIS})
            sum = sum + pad.AxisValue(code + bits) + pad.AxisValue(GP_CODE_FIRST_AXIS + code + bits);
    for (int32_t hat = -1; hat <= 4; ++hat)
        sum = sum + pad.HatValue(hat);
}

// Every key down and every axis at its maximum, then every key up and every
// axis at its minimum, then all back to rest; the pad read after each.
void MovePad(TestEvdevDevices& devices, const TestEvdevDevice& described)
{
    for (int phase = 0; phase < 3; ++phase)
    {
        std::vector<input_event> events;
        for (int key : described.keys)
            events.push_back(EvKey(key, phase == 0 ? 1 : 0));
        for (const TestEvdevAxis& axis : described.axes)
            events.push_back(EvAbs(axis.code, phase == 0   ? axis.info.maximum
                                               : phase == 1 ? axis.info.minimum
                                                            : axis.info.value));
        events.push_back(EvSyn());
        devices.Send(kPadNumber, events);
        Gamepad_LinuxUpdate();
        if (const CGamepad* pad = Gamepad_Get(kPadNumber))
            ReadPad(*pad);
    }
}

} // namespace

// The pad layer prints every device it probes on standard output; the
// fuzzer reports on standard error.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    (void)!freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    FuzzInput input;
    const char* text = reinterpret_cast<const char*>(data);
    {
        TestEvdevDevices devices;
        const TestEvdevDevice described = TestEvdevDevices::Pad("Fuzz Pad", 0x045e, 0x028e);
        devices.Plug(kPadNumber, described);
        Gamepad_AddMappingText(text, size);
        volatile size_t printed = Gamepad_ListText().size();
        (void)printed;
        Gamepad_LinuxInit();
        Gamepad_LinuxUpdate();
        MovePad(devices, described);

        // The first line as a test mapping of the pad.
        size_t end = 0;
        while (end < size && text[end] != '\n' && text[end] != '\r')
            ++end;
        const std::string first(text, end);
        CGamepad* pad = Gamepad_Get(kPadNumber);
        if (GamepadMapping* mapping = Gamepad_ParseMapping(first.c_str()))
        {
            volatile size_t length = Gamepad_MappingText(*mapping).size();
            (void)length;
            if (pad != nullptr)
            {
                pad->SetMapping(mapping);
                MovePad(devices, described);
            }
            else
                Gamepad_FreeMapping(mapping);
        }
        // The devices' handles close before the test devices go.
        Gamepad_LinuxShutdown();
    }
    return 0;
}
