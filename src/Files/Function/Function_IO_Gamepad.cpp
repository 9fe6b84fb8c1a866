// gamepad_*: the pads of the gamepad table by slot, their buttons, axes and
// hats through their thresholds, dead zones and mappings, and the mapping
// list. A slot outside the table gives 0, the empty text or the
// out-of-range text, never an error; only the threshold and dead-zone
// setters raise one, for a value outside 0 to 1.
#include "Files/Function/Function_IO_Gamepad.h"

#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/IO/IO_Gamepad.h"
#include "Files/IO/IO_GamepadLinux.h"
#include "Files/IO/IO_GamepadMapping.h"
#include "Files/Support/Support_Console.h"

#include <algorithm>
#include <string>

namespace
{

// Returned as an ordinary result by GetMapping and GetGuid, so a script recognises a bad slot only
// by comparing the text. Description gives an empty text in the same case.
constexpr const char* kOutOfRange = "device index out of range";

// Constant, so it answers 1 even when no pad is plugged in.
double IsSupported()
{
    return 1.0;
}

double DeviceCount()
{
    return double(Gamepad_Count());
}

// Gives 1 only when the slot exists and its pad is marked connected; an existing slot without a
// connected pad gives 0, just like a slot outside the table.
double IsConnected(int32_t pad)
{
    const CGamepad* p = Gamepad_Get(pad);
    return p != nullptr && p->m_connected ? 1.0 : 0.0;
}

// Does not test m_connected, unlike the counts below: an existing slot answers with whatever
// description it holds.
std::string Description(int32_t pad)
{
    const CGamepad* p = Gamepad_Get(pad);
    return p != nullptr ? p->m_description : "";
}

// The threshold is kept as a float, so a value set as 0.1 reads back as about 0.1000000015.
// Scripts should not compare it for exact equality.
double GetButtonThreshold(int32_t pad)
{
    const CGamepad* p = Gamepad_Get(pad);
    return p != nullptr ? double(p->m_buttonThreshold) : 0.0;
}

// The slot is looked up before the value is checked, so a bad slot is ignored silently even when
// the value is out of range too.
void SetButtonThreshold(int32_t pad, double value)
{
    CGamepad* p = Gamepad_Get(pad);
    if (p == nullptr)
        return;
    // Both ends are accepted: 0 and 1 pass, 1.01 does not. The test is written as a negated range
    // so that NaN, which fails both comparisons, is rejected as well.
    if (!(value >= 0.0 && value <= 1.0))
    {
        RuntimeError("Button threshold is outside the accepted range");
        // Leaves the old threshold in place should RuntimeError return.
        return;
    }
    p->m_buttonThreshold = float(value);
}

double GetAxisDeadZone(int32_t pad)
{
    const CGamepad* p = Gamepad_Get(pad);
    return p != nullptr ? double(p->m_axisDeadZone) : 0.0;
}

// Follows the same steps as SetButtonThreshold: slot first, then the range 0 to 1 with NaN
// rejected, and the old dead zone is kept when the value is refused.
void SetAxisDeadZone(int32_t pad, double value)
{
    CGamepad* p = Gamepad_Get(pad);
    if (p == nullptr)
        return;
    if (!(value >= 0.0 && value <= 1.0))
    {
        RuntimeError("Axis dead zone is outside the accepted range");
        return;
    }
    p->m_axisDeadZone = float(value);
}

// A count while the pad is connected.
template <int32_t CGamepad::*Count> double CountOf(int32_t pad)
{
    const CGamepad* p = Gamepad_Get(pad);
    return p != nullptr && p->m_connected ? double(p->*Count) : 0.0;
}

// The member function is a template argument, so each instantiation is a plain function of pad and
// code that Builtin_Bind can take in turn. Held, pressed and released thus share one slot check.
// The connected flag is not tested here; the pad's own method decides the answer.
template <bool (CGamepad::*Test)(int32_t) const> double Check(int32_t pad, int32_t code)
{
    const CGamepad* p = Gamepad_Get(pad);
    return p != nullptr && (p->*Test)(code) ? 1.0 : 0.0;
}

// Same pattern as Check for members that return a double, which is passed on unchanged: the button
// and axis values use it.
template <double (CGamepad::*Value)(int32_t) const> double ValueOf(int32_t pad, int32_t code)
{
    const CGamepad* p = Gamepad_Get(pad);
    return p != nullptr ? (p->*Value)(code) : 0.0;
}

// ValueOf only accepts members returning double, so the hat's value gets its own function with the
// conversion written out.
double HatValue(int32_t pad, int32_t hat)
{
    const CGamepad* p = Gamepad_Get(pad);
    return p != nullptr ? double(p->HatValue(hat)) : 0.0;
}

// A null mapping is how a pad is told to have none; GetMapping then finds m_mapping null and
// answers "no mapping".
void RemoveMapping(int32_t pad)
{
    if (CGamepad* p = Gamepad_Get(pad))
        p->SetMapping(nullptr);
}

// Applies a mapping to this one pad without adding it to the mapping list. The slot is checked
// before parsing, so no mapping is created that no pad would take.
void TestMapping(int32_t pad, const char* text)
{
    CGamepad* p = Gamepad_Get(pad);
    if (p == nullptr)
        return;
    GamepadMapping* mapping = Gamepad_ParseMapping(text);
    // Must be set before the pad receives the mapping: it marks the object as one the list does
    // not hold.
    if (mapping != nullptr)
        mapping->inList = false;
    // Text that gives no mapping arrives here as null, which has the same effect as RemoveMapping:
    // the pad's earlier mapping does not stay in use.
    p->SetMapping(mapping);
}

// Three kinds of answer share one return type: the out-of-range text, "no mapping" for a pad
// without one, and otherwise the mapping written out as text.
std::string GetMapping(int32_t pad)
{
    const CGamepad* p = Gamepad_Get(pad);
    if (p == nullptr)
        return kOutOfRange;
    return p->m_mapping != nullptr ? Gamepad_MappingText(*p->m_mapping) : "no mapping";
}

// An empty identifier is reported as "none", so the result is never an empty text.
std::string GetGuid(int32_t pad)
{
    const CGamepad* p = Gamepad_Get(pad);
    if (p == nullptr)
        return kOutOfRange;
    return p->m_guid.empty() ? "none" : p->m_guid;
}

// Out-of-range strengths are clamped, not refused as in the threshold setters: 1.5 is kept as 1
// and -0.2 as 0.
void SetVibration(int32_t pad, double left, double right)
{
    CGamepad* p = Gamepad_Get(pad);
    if (p == nullptr)
        return;
    // Nothing drives a motor here; the values are kept as a pad would take them.
    p->m_vibrationLeft = float(std::clamp(left, 0.0, 1.0));
    p->m_vibrationRight = float(std::clamp(right, 0.0, 1.0));
}

void AddMappingFromString(const char* text)
{
    Gamepad_AddMappingString(text);
}

double AddMappingFromFile(const char* name)
{
    return double(Gamepad_AddMappingFile(name));
}

std::string HardwareMappings()
{
    return Gamepad_ListText();
}

void SetColour(int32_t, int32_t)
{
    // No pad here has a light to colour.
}

// No pad declares an option on this platform.
bool SetOption(int32_t pad, const char* name, const RValue&)
{
    g_pMainLog->Output("Failed to set option '%s' for gamepad %d.\n", name, pad);
    return false;
}

// The slot is not checked, so the log line shows the number exactly as the script passed it. The
// null result stands for no value.
const char* GetOption(int32_t pad, const char* name)
{
    g_pMainLog->Output("Could not get option '%s' for gamepad %d.\n", name, pad);
    return nullptr;
}

} // namespace

// The last number is the argument count and has to agree with the bound function's parameters:
// gamepad_set_vibration has 3, for pad, left and right. Change both together.
void InitGamepadFunctions()
{
    RegisterBuiltin("gamepad_is_supported", Builtin_Bind<IsSupported>, 0);
    RegisterBuiltin("gamepad_get_device_count", Builtin_Bind<DeviceCount>, 0);
    RegisterBuiltin("gamepad_is_connected", Builtin_Bind<IsConnected>, 1);
    RegisterBuiltin("gamepad_get_description", Builtin_Bind<Description>, 1);
    RegisterBuiltin("gamepad_get_button_threshold", Builtin_Bind<GetButtonThreshold>, 1);
    RegisterBuiltin("gamepad_set_button_threshold", Builtin_Bind<SetButtonThreshold>, 2);
    RegisterBuiltin("gamepad_get_axis_deadzone", Builtin_Bind<GetAxisDeadZone>, 1);
    RegisterBuiltin("gamepad_set_axis_deadzone", Builtin_Bind<SetAxisDeadZone>, 2);
    RegisterBuiltin("gamepad_button_count", Builtin_Bind<CountOf<&CGamepad::m_buttonCount>>, 1);
    RegisterBuiltin("gamepad_axis_count", Builtin_Bind<CountOf<&CGamepad::m_axisCount>>, 1);
    RegisterBuiltin("gamepad_hat_count", Builtin_Bind<CountOf<&CGamepad::m_hatCount>>, 1);
    RegisterBuiltin("gamepad_button_check", Builtin_Bind<Check<&CGamepad::ButtonHeld>>, 2);
    RegisterBuiltin("gamepad_button_check_pressed", Builtin_Bind<Check<&CGamepad::ButtonPressed>>, 2);
    RegisterBuiltin("gamepad_button_check_released", Builtin_Bind<Check<&CGamepad::ButtonReleased>>, 2);
    RegisterBuiltin("gamepad_button_value", Builtin_Bind<ValueOf<&CGamepad::ButtonValue>>, 2);
    RegisterBuiltin("gamepad_axis_value", Builtin_Bind<ValueOf<&CGamepad::AxisValue>>, 2);
    RegisterBuiltin("gamepad_hat_value", Builtin_Bind<HatValue>, 2);
    RegisterBuiltin("gamepad_remove_mapping", Builtin_Bind<RemoveMapping>, 1);
    RegisterBuiltin("gamepad_test_mapping", Builtin_Bind<TestMapping>, 2);
    RegisterBuiltin("gamepad_get_mapping", Builtin_Bind<GetMapping>, 1);
    RegisterBuiltin("gamepad_get_guid", Builtin_Bind<GetGuid>, 1);
    RegisterBuiltin("gamepad_set_vibration", Builtin_Bind<SetVibration>, 3);
    RegisterBuiltin("gamepad_add_hardware_mapping_from_string", Builtin_Bind<AddMappingFromString>, 1);
    RegisterBuiltin("gamepad_add_hardware_mapping_from_file", Builtin_Bind<AddMappingFromFile>, 1);
    RegisterBuiltin("gamepad_get_hardware_mappings", Builtin_Bind<HardwareMappings>, 0);
    // Both spellings bind the same function, so they cannot drift apart.
    RegisterBuiltin("gamepad_set_color", Builtin_Bind<SetColour>, 2);
    RegisterBuiltin("gamepad_set_colour", Builtin_Bind<SetColour>, 2);
    RegisterBuiltin("gamepad_set_option", Builtin_Bind<SetOption>, 3);
    RegisterBuiltin("gamepad_get_option", Builtin_Bind<GetOption>, 2);
}

// The order matters: the previous layer is shut down first, then the mapping list is filled, and
// only then does the new layer start, with the list already complete.
void Gamepad_Init()
{
    InitGamepadFunctions();
    // A game started after another (-exit) starts the layer afresh.
    Gamepad_LinuxShutdown();
    Gamepad_LoadMappings();
    Gamepad_LinuxInit();
}
