/*
 * Reads game controllers from the kernel's event devices and feeds them to the pads once per step.
 * Slot k stands for /dev/input/event k: Probe decides whether the device is a controller,
 * Configure numbers its inputs, ReadSlot turns kernel events into raw button, axis and hat arrays,
 * and PassMapped or PassRaw hands these to the CGamepad of the same slot. Gamepad_LinuxInit has to
 * run before the updates, since it makes the pads; it only probes, and the connection itself is
 * made in Gamepad_LinuxUpdate. Slots borrow their mapping records from the list and do not free
 * them.
 */
#include "Files/IO/IO_GamepadLinux.h"

#include "Files/IO/IO_Gamepad.h"
#include "Files/IO/IO_GamepadMapping.h"
#include "Files/IO/InputDevice/InputDevice_Evdev.h"
#include "Files/Support/Support_Console.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Key codes the kernel can report (KEY_MAX is the last one); the first
// joystick button code, numbered first.
constexpr int32_t kKeyCodes = KEY_MAX;
constexpr int32_t kFirstJoystickKey = BTN_JOYSTICK;
// Absolute axis codes 0-62; the hat codes among them.
constexpr int32_t kAbsCodes = ABS_MAX;
constexpr int32_t kFirstHatCode = ABS_HAT0X;
constexpr int32_t kLastHatCode = ABS_HAT3Y;
constexpr int32_t kMaxHats = 4;
// Button numbers are bytes, and 255 marks a key code without a button.
constexpr int32_t kMaxButtons = 255;
constexpr uint8_t kNone = 0xFF;
constexpr int32_t kNameBytes = 128;
constexpr int32_t kEventsPerRead = 32;

// Devices that report X and Y axes and keys but are no game controllers
// (tablets, touch panels, mice with joystick-like interfaces).
struct VendorProduct
{
    uint16_t vendor, product;
};
constexpr VendorProduct kNotJoysticks[] = {
    {0x045e, 0x009d}, {0x045e, 0x00b0}, {0x045e, 0x00b4}, {0x045e, 0x0730}, {0x045e, 0x0745}, {0x045e, 0x0748},
    {0x045e, 0x0750}, {0x045e, 0x0768}, {0x045e, 0x0773}, {0x045e, 0x07a5}, {0x045e, 0x07b2}, {0x045e, 0x0800},
    {0x056a, 0x0010}, {0x056a, 0x0011}, {0x056a, 0x0012}, {0x056a, 0x0013}, {0x056a, 0x0014}, {0x056a, 0x0015},
    {0x056a, 0x0016}, {0x056a, 0x0017}, {0x056a, 0x0018}, {0x056a, 0x0019}, {0x056a, 0x00d1}, {0x09da, 0x054f},
    {0x09da, 0x3043}, {0x09da, 0x31b5}, {0x09da, 0x3997}, {0x09da, 0x3f8b}, {0x09da, 0x51f4}, {0x09da, 0x5589},
    {0x09da, 0x7b22}, {0x09da, 0x7f2d}, {0x09da, 0x8090}, {0x09da, 0x9066}, {0x09da, 0x9090}, {0x09da, 0x90c0},
    {0x09da, 0xf012}, {0x09da, 0xf32a}, {0x09da, 0xf613}, {0x09da, 0xf624}, {0x1d57, 0xad03}, {0x1e7d, 0x2e4a},
    {0x20a0, 0x422d}, {0x2516, 0x001f}, {0x2516, 0x0028}};

struct Slot
{
    int handle = -1;
    std::string path;
    char name[kNameBytes + 1] = {};
    GamepadMapping* mapping = nullptr; // a record of the list
    uint8_t guid[16] = {};
    bool joystick = false; // the probe took it for a game controller
    bool axesRead = false;
    int32_t buttonCount = 0, axisCount = 0, hatCount = 0, ballCount = 0;
    // The last position of each hat on its two axes, as the 0, 1 or 2 that indexes kHatBits. The
    // kernel reports one axis at a time, so the other has to be remembered.
    int32_t hatX[kMaxHats] = {}, hatY[kMaxHats] = {};
    // These turn a kernel code into a button or axis number. Like the counts, they mean something
    // only once Configure has run, which is when joystick is true.
    uint8_t keyMap[kKeyCodes];
    uint8_t axisMap[kAbsCodes];
    GamepadAxisCalibration calibration[kAbsCodes];
    std::vector<uint8_t> rawButtons;
    std::vector<int16_t> rawAxes;
    std::vector<int32_t> rawHats;
    // What the pad is given each step (kept to spare allocations).
    std::vector<float> buttons, axes;
    std::vector<int32_t> hats;
};

Slot s_Slots[GAMEPAD_LINUX_SLOTS];
uint64_t s_StepCounter = 0;

// The device details go to standard output beside the log.
void PrintDetail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
}

bool HasBit(const uint8_t* bits, int32_t size, int32_t bit)
{
    // Bit 0x130, for example, is bit 0 of byte 38. The size is the number of bytes the device
    // query filled in, so a code beyond them counts as absent.
    return bit >= 0 && bit / 8 < size && (bits[bit / 8] & (1u << (bit % 8))) != 0;
}

bool NotAJoystick(uint16_t vendor, uint16_t product)
{
    for (const VendorProduct& vp : kNotJoysticks)
    {
        if (vp.vendor == vendor && vp.product == product)
            return true;
    }
    return false;
}

int16_t Clamp16(int64_t value)
{
    return int16_t(std::clamp<int64_t>(value, -32768, 32767));
}

void PutLE16(uint8_t* out, uint16_t value)
{
    out[0] = uint8_t(value & 0xFF);
    out[1] = uint8_t(value >> 8);
}

void MakeGuid(Slot& slot, const input_id& id)
{
    // The GUID is the key for the mapping lookup, so its byte layout must stay as it is. Bus 3,
    // vendor 0x1234, product 0x5678 and version 0x0100 give 03 00 00 00 34 12 00 00 78 56 00 00 00
    // 01 00 00.
    uint8_t* g = slot.guid;
    std::memset(g, 0, 16);
    PutLE16(g, id.bustype);
    if (id.vendor != 0 && id.product != 0)
    {
        PutLE16(g + 4, id.vendor);
        PutLE16(g + 8, id.product);
        PutLE16(g + 12, id.version);
    }
    else
    {
        // The name's first 12 bytes, zero-padded.
        std::memcpy(g + 4, slot.name, std::min<size_t>(std::strlen(slot.name), 12));
    }
}

void PrintAbsInfo(const input_absinfo& info)
{
    PrintDetail("Values = { %d, %d, %d, %d, %d }\n", info.value, info.minimum, info.maximum, info.fuzz, info.flat);
}

// Numbers the device's buttons, axes, hats and balls and makes its raw
// arrays.
void Configure(Slot& slot, CGamepad& pad)
{
    const EvdevBackend& dev = Evdev();
    uint8_t keyBits[(kKeyCodes + 1 + 7) / 8] = {};
    uint8_t absBits[(ABS_CNT + 7) / 8] = {};
    uint8_t relBits[(REL_CNT + 7) / 8] = {};
    // A failed query counts as zero bytes, so HasBit then finds nothing in that group.
    const int keyBytes = std::max(dev.bits(slot.handle, EV_KEY, keyBits, int(sizeof keyBits)), 0);
    const int absBytes = std::max(dev.bits(slot.handle, EV_ABS, absBits, int(sizeof absBits)), 0);
    const int relBytes = std::max(dev.bits(slot.handle, EV_REL, relBits, int(sizeof relBits)), 0);

    // The maps are filled with the marker and not with 0, because 0 is the number of the first
    // button or axis.
    std::memset(slot.keyMap, kNone, sizeof slot.keyMap);
    std::memset(slot.axisMap, kNone, sizeof slot.axisMap);
    slot.buttonCount = slot.axisCount = slot.hatCount = slot.ballCount = 0;
    // Joystick buttons first, then the keys below them.
    auto numberKey = [&](int32_t code)
    {
        if (HasBit(keyBits, keyBytes, code) && slot.buttonCount < kMaxButtons)
        {
            PrintDetail("Joystick has button: 0x%x\n", code);
            slot.keyMap[code] = uint8_t(slot.buttonCount++);
        }
    };
    // Mapping bindings name buttons by these numbers, so the order decides which physical button a
    // binding means. With codes 0x130, 0x131 and 0x20 present, 0x130 becomes button 0, 0x131
    // button 1 and 0x20 button 2.
    for (int32_t code = kFirstJoystickKey; code < kKeyCodes; ++code)
        numberKey(code);
    for (int32_t code = 0; code < kFirstJoystickKey; ++code)
        numberKey(code);

    for (int32_t code = 0; code < kAbsCodes; ++code)
    {
        slot.calibration[code] = GamepadAxisCalibration{};
        // Hat codes keep kNone in the axis map and so take up no axis number; the loop below
        // counts them as hats.
        if (code >= kFirstHatCode && code <= kLastHatCode)
            continue;
        input_absinfo info{};
        if (!HasBit(absBits, absBytes, code) || !dev.absInfo(slot.handle, code, &info))
            continue;
        PrintDetail("Joystick has absolute axis: 0x%.2x\n", code);
        PrintAbsInfo(info);
        // Axes are numbered in code order without gaps: with codes 0, 1 and 5 present, code 5
        // becomes axis 2.
        slot.axisMap[code] = uint8_t(slot.axisCount++);
        slot.calibration[code] = Gamepad_Calibrate(info.minimum, info.maximum, info.flat);
    }
    for (int32_t hat = 0; hat < kMaxHats; ++hat)
    {
        const int32_t x = kFirstHatCode + 2 * hat;
        input_absinfo info{};
        if ((HasBit(absBits, absBytes, x) || HasBit(absBits, absBytes, x + 1)) &&
            dev.absInfo(slot.handle, x, &info))
        {
            PrintDetail("Joystick has hat %d\n", hat);
            PrintAbsInfo(info);
            ++slot.hatCount;
        }
    }
    if (HasBit(relBits, relBytes, REL_X) || HasBit(relBits, relBytes, REL_Y))
        slot.ballCount = 1;

    // Position 1 is the centre on both axes, whose entry in kHatBits is 0, in step with the zeroed
    // rawHats.
    for (int32_t hat = 0; hat < kMaxHats; ++hat)
        slot.hatX[hat] = slot.hatY[hat] = 1;
    slot.rawButtons.assign(size_t(slot.buttonCount), 0);
    slot.rawAxes.assign(size_t(slot.axisCount), 0);
    slot.rawHats.assign(size_t(slot.hatCount), 0);
    // The pad gets its hat count with the first PassRaw or PassMapped.
    pad.SetCounts(slot.buttonCount, slot.axisCount, 0);
    pad.SetDescription(slot.mapping != nullptr ? slot.mapping->name : slot.name);
    // An unconnected pad makes Gamepad_LinuxUpdate take its connecting branch, which looks up the
    // mapping and queues the discovered event.
    pad.SetConnected(false);
}

void Probe(Slot& slot, CGamepad& pad)
{
    const EvdevBackend& dev = Evdev();
    g_pMainLog->Output("GAMEPAD: Enumerating %d\n", slot.handle);
    // These are reset first, so that an early return leaves nothing behind from a device that had
    // the slot before.
    slot.joystick = false;
    slot.axesRead = false;
    slot.mapping = nullptr;

    uint8_t evBits[8] = {}, keyBits[96] = {}, absBits[8] = {};
    // Type 0 asks for the event types themselves. A controller has to report keys and both the X
    // and the Y absolute axis.
    const int nEv = dev.bits(slot.handle, 0, evBits, int(sizeof evBits));
    const int nKey = dev.bits(slot.handle, EV_KEY, keyBits, int(sizeof keyBits));
    const int nAbs = dev.bits(slot.handle, EV_ABS, absBits, int(sizeof absBits));
    bool joystick = true;
    input_id id{};
    if (nEv < 0 || nKey < 0 || nAbs < 0)
    {
        g_pMainLog->Output("Something not big enough 1 : nEVBIT=%d, nKEYBIT=%d, nABSBIT=%d\n", nEv, nKey, nAbs);
        joystick = false;
    }
    else if (!HasBit(evBits, nEv, EV_KEY) || !HasBit(evBits, nEv, EV_ABS) || !HasBit(absBits, nAbs, ABS_X) ||
             !HasBit(absBits, nAbs, ABS_Y))
    {
        g_pMainLog->Output("Something not big enough 2\n");
        joystick = false;
    }
    else
    {
        // The kernel need not terminate a name that fills the buffer.
        std::memset(slot.name, 0, sizeof slot.name);
        if (dev.name(slot.handle, slot.name, kNameBytes) < 0)
        {
            g_pMainLog->Output("Nae name\n");
            joystick = false;
        }
        slot.name[kNameBytes] = 0;
        if (joystick && !dev.id(slot.handle, &id))
        {
            g_pMainLog->Output("no EBIOCGID\n");
            joystick = false;
        }
        if (joystick && NotAJoystick(id.vendor, id.product))
            joystick = false;
    }
    if (!joystick)
    {
        // The handle stays open with joystick false, so the device is not probed again each time
        // the slot's turn comes round.
        g_pMainLog->Output("!!!!!Hmmmm we don't think this is a joystick!!!!!\n");
        return;
    }

    PrintDetail("Joystick: %s, bustype = %d, vendor = 0x%.4x, product = 0x%.4x, version = %d\n", slot.name,
                id.bustype, id.vendor, id.product, id.version);
    MakeGuid(slot, id);
    const uint8_t* g = slot.guid;
    g_pMainLog->Output("looks like a joystick with guid : "
                       "%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x\n",
                       g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13],
                       g[14], g[15]);
    // This needs the GUID from MakeGuid and has to come before Configure, which takes the pad's
    // description from the mapping when there is one.
    slot.mapping = Gamepad_FindMapping(slot.guid);
    if (slot.mapping == nullptr)
        g_pMainLog->Output("Unable to find mapping for device \"%s\"\n", slot.name);
    // Without this, a read with no event waiting would hold up the whole step.
    dev.setNonBlocking(slot.handle);
    slot.joystick = true;
    Configure(slot, pad);
}

// Opens the slot's device and probes it; nothing more when it will not open.
void OpenSlot(int32_t k, CGamepad& pad)
{
    Slot& slot = s_Slots[k];
    char path[32];
    snprintf(path, sizeof path, "/dev/input/event%d", k);
    slot.handle = Evdev().open(path);
    // Gamepad_LinuxUpdate uses the path to check that the device node is still there.
    slot.path = path;
    if (slot.handle >= 0)
        Probe(slot, pad);
}

void CloseSlot(Slot& slot)
{
    if (slot.handle >= 0)
        Evdev().close(slot.handle);
    // The value -1 also marks the slot as closed: a second call then closes nothing, and
    // Gamepad_LinuxUpdate may open the slot again.
    slot.handle = -1;
    slot.joystick = false;
}

void StoreAxis(Slot& slot, int32_t code, int32_t value)
{
    const uint8_t axis = slot.axisMap[code];
    if (axis == kNone || axis >= slot.axisCount)
        return;
    const GamepadAxisCalibration& c = slot.calibration[code];
    // A calibrated axis comes out in -32768 to 32767 whatever range the device uses; one without
    // calibration is only clamped to it.
    slot.rawAxes[axis] = c.used ? int16_t(Gamepad_CorrectAxis(c, value)) : Clamp16(value);
}

void ReReadAxes(Slot& slot)
{
    // Events tell only of changes, so positions from before the device was opened, or lost with
    // dropped events, have to be asked for. An axis whose query fails keeps its last value.
    for (int32_t code = 0; code < kAbsCodes; ++code)
    {
        if ((code >= kFirstHatCode && code <= kLastHatCode) || slot.axisMap[code] == kNone ||
            !slot.calibration[code].used)
            continue;
        input_absinfo info{};
        if (!Evdev().absInfo(slot.handle, code, &info))
            continue;
        StoreAxis(slot, code, info.value);
        PrintDetail("Joystick : Re-read Axis %d (%d) val= %d\n", slot.axisMap[code], code,
                    slot.rawAxes[slot.axisMap[code]]);
    }
}

// Hat bits for the (x, y) positions 0 negative, 1 centre, 2 positive.
constexpr int32_t kHatBits[3][3] = {{9, 8, 12}, {1, 0, 4}, {3, 2, 6}};

void HatEvent(Slot& slot, int32_t code, int32_t value)
{
    // The codes come in pairs, even offsets for x and odd ones for y: offset 3 is the y axis of
    // hat 1.
    const int32_t hat = (code - kFirstHatCode) / 2;
    if (hat >= slot.hatCount)
        return;
    // Only the sign counts. From the centre, an x of 1 gives position 2 and the bits 2, right; a y
    // of -1 then gives position 0 and kHatBits[2][0] = 3, right and up.
    const int32_t position = value < 0 ? 0 : value == 0 ? 1 : 2;
    int32_t& axis = (code - kFirstHatCode) % 2 == 0 ? slot.hatX[hat] : slot.hatY[hat];
    if (axis == position)
        return;
    axis = position;
    slot.rawHats[size_t(hat)] = kHatBits[slot.hatX[hat]][slot.hatY[hat]];
}

// False when the device cannot be read any more (it went away, though a
// new device may have taken its node already).
bool ReadSlot(Slot& slot)
{
    // Done once per probe and before any event is handled, so that newer events overwrite the
    // fetched positions and not the other way round.
    if (!slot.axesRead)
    {
        ReReadAxes(slot);
        slot.axesRead = true;
    }
    input_event events[kEventsPerRead];
    int count;
    // A batch that is not full means the queue is drained, so the loop stops without another read.
    // A count of 0 also ends it normally; a negative one makes the caller close the slot.
    while ((count = Evdev().read(slot.handle, events, kEventsPerRead)) > 0)
    {
        for (int i = 0; i < count; ++i)
        {
            const input_event& e = events[i];
            if (e.type == EV_KEY)
            {
                // Codes that Configure gave no number are dropped, and the clamp fits the value
                // into the byte array.
                if (e.code < kKeyCodes && slot.keyMap[e.code] != kNone && slot.keyMap[e.code] < slot.buttonCount)
                    slot.rawButtons[slot.keyMap[e.code]] = uint8_t(std::clamp(e.value, 0, 255));
            }
            else if (e.type == EV_ABS && e.code >= kFirstHatCode && e.code <= kLastHatCode)
            {
                // Hats are picked out before the other absolute codes, because StoreAxis would
                // drop them for want of an axis number.
                HatEvent(slot, e.code, e.value);
            }
            else if (e.type == EV_ABS)
            {
                if (e.code < kAbsCodes)
                    StoreAxis(slot, e.code, e.value);
            }
            else if (e.type == EV_SYN && e.code == SYN_DROPPED)
            {
                PrintDetail("Event SYN_DROPPED detected\n");
                // SYN_DROPPED means the kernel's queue overflowed and events are missing, so the
                // axis positions are fetched from the device directly.
                ReReadAxes(slot);
            }
        }
        if (count < kEventsPerRead)
            break;
    }
    return count >= 0;
}

float HalfOf(int32_t raw)
{
    // Maps -32768 to 0, 0 to 0.5 and 32767 to just under 1, so an axis of an unmapped pad rests at
    // about 0.5.
    return (float(raw) / 32768.0f + 1.0f) / 2.0f;
}

// An axis as a button: the whole range 0 to 1, or with a half modifier only
// that half (0 at rest, 1 at its end); inverted first when marked so.
float AxisAsButton(const GamepadBinding& b, int32_t raw)
{
    // A raw 16384 is 0.5: with no modifier it gives 0.75, with the positive half 0.5, with the
    // negative half 0. Inverted it is -0.5, and these become 0.25, 0 and 0.5.
    const float v = (b.modifiers & GP_MOD_INVERTED) != 0 ? -float(raw) / 32768.0f : float(raw) / 32768.0f;
    if ((b.modifiers & GP_MOD_POSITIVE) != 0)
        return std::max(v, 0.0f);
    if ((b.modifiers & GP_MOD_NEGATIVE) != 0)
        return std::max(-v, 0.0f);
    return (v + 1.0f) / 2.0f;
}

float AxisAsAxis(const GamepadBinding& b, int32_t raw)
{
    const float v = float(raw) / 32768.0f;
    // A half gives 0 to 1, and AxisAsButton applies the inversion to it. The whole range keeps its
    // sign here, so a centred stick gives 0 and not 0.5.
    if ((b.modifiers & (GP_MOD_POSITIVE | GP_MOD_NEGATIVE)) != 0)
        return AxisAsButton(b, raw);
    return (b.modifiers & GP_MOD_INVERTED) != 0 ? -v : v;
}

bool HatHas(const Slot& slot, const GamepadBinding& b)
{
    // One matching bit is enough, so a hat held up and right, value 3, satisfies an up binding and
    // a right binding at once.
    return b.index >= 0 && b.index < slot.hatCount && (slot.rawHats[size_t(b.index)] & b.hatMask) != 0;
}

int32_t RawButton(const Slot& slot, int32_t index)
{
    // A mapping can name an input this device does not have; it then reads as 0.
    return index >= 0 && index < slot.buttonCount ? slot.rawButtons[size_t(index)] : 0;
}

int32_t RawAxis(const Slot& slot, int32_t index)
{
    return index >= 0 && index < slot.axisCount ? slot.rawAxes[size_t(index)] : 0;
}

void PassRaw(Slot& slot, CGamepad& pad)
{
    slot.buttons.resize(size_t(slot.buttonCount));
    slot.axes.resize(size_t(slot.axisCount));
    for (int32_t i = 0; i < slot.buttonCount; ++i)
        slot.buttons[size_t(i)] = slot.rawButtons[size_t(i)] != 0 ? 1.0f : 0.0f;
    for (int32_t i = 0; i < slot.axisCount; ++i)
        slot.axes[size_t(i)] = HalfOf(slot.rawAxes[size_t(i)]);
    slot.hats = slot.rawHats;
    // SetCounts has to come before Update, which copies as many values as the pad's counts say.
    pad.SetCounts(slot.buttonCount, slot.axisCount, slot.hatCount);
    pad.Update(slot.buttons.data(), slot.axes.data(), slot.hats.data());
}

// The standard button of each button target (back is button 16).
int32_t StandardButtonOf(int32_t target)
{
    // The targets below GP_LEFTX serve as their own button numbers; back is not among them and
    // takes the last standard button.
    return target == GP_BACK ? GP_STANDARD_BUTTONS - 1 : target;
}

bool IsButtonTarget(int32_t target)
{
    return target < GP_LEFTX || target == GP_BACK;
}

void PassMapped(Slot& slot, CGamepad& pad, const GamepadMapping& m)
{
    // The first 17 buttons and 4 axes are the standard layout, in which an unbound target stays 0.
    // Raw inputs that no binding used up are appended after it: a device with 12 buttons, 11 of
    // them bound, gives the pad 18, the left-over one as button 17.
    std::vector<float>& buttons = slot.buttons;
    std::vector<float>& axes = slot.axes;
    buttons.assign(GP_STANDARD_BUTTONS, 0.0f);
    axes.assign(GP_STANDARD_AXES, 0.0f);
    // Configure gives out at most kMaxButtons button numbers and one axis number per code, so the
    // loops at the end can index these by raw number.
    bool usedButton[kMaxButtons] = {};
    bool usedAxis[kAbsCodes] = {};
    for (int32_t target = 0; target < GP_TARGET_COUNT; ++target)
    {
        const GamepadBinding& b = m.bindings[target];
        float value = 0.0f;
        if (IsButtonTarget(target))
        {
            if (b.kind == GP_BIND_HAT)
                value = HatHas(slot, b) ? 1.0f : 0.0f;
            else if (b.kind == GP_BIND_BUTTON)
                value = RawButton(slot, b.index) != 0 ? 1.0f : 0.0f;
            else if (b.kind == GP_BIND_AXIS)
                value = AxisAsButton(b, RawAxis(slot, b.index));
            buttons[size_t(StandardButtonOf(target))] = value;
        }
        else
        {
            if (b.kind == GP_BIND_AXIS)
            {
                // Only an axis target marks its raw axis as used. An axis bound to a button target
                // is therefore also passed on as an extra axis.
                value = AxisAsAxis(b, RawAxis(slot, b.index));
                if (b.index < kAbsCodes)
                    usedAxis[b.index] = true;
            }
            else if (b.kind == GP_BIND_BUTTON)
                value = float(RawButton(slot, b.index));
            else if (b.kind == GP_BIND_HAT)
                value = HatHas(slot, b) ? 1.0f : 0.0f;
            axes[size_t(target - GP_LEFTX)] = value;
        }
        if (b.kind == GP_BIND_BUTTON && b.index >= 0 && b.index < kMaxButtons)
            usedButton[b.index] = true;
    }
    for (int32_t i = 0; i < slot.buttonCount; ++i)
    {
        if (!usedButton[i])
            buttons.push_back(float(slot.rawButtons[size_t(i)]));
    }
    for (int32_t i = 0; i < slot.axisCount; ++i)
    {
        if (!usedAxis[i])
            axes.push_back(float(slot.rawAxes[size_t(i)]) / 32768.0f);
    }
    // Hats are passed on whole, even those that bindings have already read.
    slot.hats = slot.rawHats;
    pad.SetCounts(int32_t(buttons.size()), int32_t(axes.size()), slot.hatCount);
    pad.Update(buttons.data(), axes.data(), slot.hats.data());
}

} // namespace

GamepadAxisCalibration Gamepad_Calibrate(int32_t minimum, int32_t maximum, int32_t flat)
{
    // The limits of the centre zone are kept doubled, because twice the middle, lo + hi, is a
    // whole number even when the middle is not. For 0 to 255 with flat 15, c0 is 225, c1 is 285,
    // width is 195 and c2 is 2^28 / 195 = 1376591. Equal limits return before used is set. A flat
    // of a quarter of the range or more makes width 0 or negative, and Gamepad_CorrectAxis then
    // gives 0.
    GamepadAxisCalibration c;
    if (minimum == maximum)
        return c;
    // In 64 bits: a device may give any 32-bit range.
    const int64_t lo = minimum, hi = maximum, f = flat;
    c.used = true;
    c.c0 = lo + hi - 2 * f;
    c.c1 = lo + hi + 2 * f;
    const int64_t divisor = hi - lo - 4 * f;
    c.width = divisor;
    c.c2 = divisor > 0 ? (int64_t(1) << 28) / divisor : 0;
    return c;
}

int32_t Gamepad_CorrectAxis(const GamepadAxisCalibration& c, int32_t value)
{
    if (!c.used)
        return Clamp16(value);
    // The value is doubled to match c0 and c1; strictly between them the offset stays 0. With 0 to
    // 255 and flat 15, 128 becomes 256 and gives 0, while 200 becomes 400, an offset of 115, and
    // 115 * 1376591 >> 13 = 19324.
    const int64_t v2 = 2 * int64_t(value);
    int64_t offset = 0;
    if (v2 <= c.c0)
        offset = v2 - c.c0;
    else if (v2 >= c.c1)
        offset = v2 - c.c1;
    if (c.width <= 0)
        return 0;
    // A range wider than 2^28 would make the factor 0 and the axis dead:
    // such a range is scaled exactly instead.
    if (c.c2 == 0)
        return Clamp16((offset << 15) / c.width);
    // As c2 is 2^28 / width, the shift by 13 leaves offset * 2^15 / width. With a flat zone the
    // ends overshoot: 255 in the same example gives 37809, which the clamp cuts to 32767.
    return Clamp16((offset * c.c2) >> 13);
}

void Gamepad_LinuxInit()
{
    g_pMainLog->Output("GAMEPAD: Initialising Ubuntu support\n");
    Gamepad_SetCount(GAMEPAD_LINUX_SLOTS);
    s_StepCounter = 0;
    for (int32_t k = 0; k < GAMEPAD_LINUX_SLOTS; ++k)
    {
        // Closing comes before the reset, which would otherwise overwrite an open handle when this
        // runs a second time.
        CloseSlot(s_Slots[k]);
        s_Slots[k] = Slot{};
        CGamepad* pad = Gamepad_Create(k);
        // Until a device is configured, the slot shows 16 buttons and 4 axes, all 0.
        pad->SetCounts(16, 4, 0);
        OpenSlot(k, *pad);
    }
}

void Gamepad_LinuxUpdate()
{
    // The counter picks one slot per step, so at most one closed slot tries to open its device in
    // a step. It is raised before use, so after a start slot 1 has the first turn.
    ++s_StepCounter;
    // The pad table can be resized on its own, so the loop keeps within both it and s_Slots.
    const int32_t slots = std::min(Gamepad_Count(), GAMEPAD_LINUX_SLOTS);
    for (int32_t k = 0; k < slots; ++k)
    {
        Slot& slot = s_Slots[k];
        CGamepad* pad = Gamepad_Get(k);
        if (pad == nullptr)
            continue;
        // A closed slot is tried again once every 32 steps; a pad found
        // there is connected in the same step.
        if (slot.handle < 0 && uint64_t(k) == s_StepCounter % GAMEPAD_LINUX_SLOTS)
            OpenSlot(k, *pad);
        if (slot.handle < 0)
            continue;
        // A node that is gone closes the slot, and SetConnected queues the lost event if the pad
        // was connected.
        if (!Evdev().exists(slot.path.c_str()))
        {
            CloseSlot(slot);
            pad->SetConnected(false);
            continue;
        }
        // A device that is no game controller keeps its slot and is passed
        // over until it goes.
        if (!slot.joystick)
            continue;
        if (!pad->m_connected)
        {
            // The mapping is looked up again because the list may have changed since the probe.
            // This comes before SetConnected(true), so mapping and description are in place when
            // the discovered event is queued.
            pad->SetGuid(slot.guid);
            slot.mapping = pad->m_mapping;
            if (slot.mapping != nullptr)
                pad->SetDescription(slot.mapping->name);
            pad->SetConnected(true);
        }
        if (!ReadSlot(slot))
        {
            // Closed, so the device now at this number is probed afresh.
            CloseSlot(slot);
            pad->SetConnected(false);
            continue;
        }
        // The pad's own mapping decides and is read every step, so a record given to SetMapping
        // takes effect at the next update.
        if (pad->m_mapping != nullptr)
            PassMapped(slot, *pad, *pad->m_mapping);
        else
            PassRaw(slot, *pad);
    }
}

void Gamepad_LinuxShutdown()
{
    for (Slot& slot : s_Slots)
    {
        CloseSlot(slot);
        slot = Slot{};
    }
    s_StepCounter = 0;
    // Gamepad_SetCount logs every call, so it is left out when the table is already empty, as
    // after Gamepad_Reset.
    if (Gamepad_Count() != 0)
        Gamepad_SetCount(0);
}
