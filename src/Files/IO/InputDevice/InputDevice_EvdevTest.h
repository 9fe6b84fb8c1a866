// The game controllers' test backend: devices that a test describes (name,
// identity, keys, absolute axes with their ranges) are plugged in and out
// at event numbers, and the input_event streams sent to them are replayed
// to whoever reads them, exactly as the kernel hands them out.
//
//     TestEvdevDevices devices;                 // in use until it goes
//     devices.Plug(3, TestEvdevDevices::Pad("Test pad", 0x045e, 0x028e));
//     devices.Send(3, {EvKey(BTN_SOUTH, 1), EvSyn()});
//     devices.Unplug(3);                        // the node goes
#pragma once

#include "Files/IO/InputDevice/InputDevice_Evdev.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TestEvdevAxis
{
    int code;
    input_absinfo info; // value, minimum, maximum, fuzz, flat, resolution
};

struct TestEvdevDevice
{
    std::string name;
    input_id id{};
    std::vector<int> keys;
    std::vector<TestEvdevAxis> axes;
    std::vector<int> relativeAxes;
    // Refusals, for the probe's failure paths.
    bool refuseBits = false;
    bool refuseName = false;
    bool refuseId = false;
};

// One event record.
input_event EvKey(int code, int value);
input_event EvAbs(int code, int value);
input_event EvSyn(int code = SYN_REPORT);

class TestEvdevDevices
{
public:
    // Installs the test backend with no device; the backend (and the test
    // devices) installed before come back when it goes.
    TestEvdevDevices();
    ~TestEvdevDevices();
    TestEvdevDevices(const TestEvdevDevices&) = delete;
    TestEvdevDevices& operator=(const TestEvdevDevices&) = delete;

    // A pad on the USB bus with the buttons south, east, west, north, the
    // shoulders, select, start, mode and both thumbs (11 keys), the sticks
    // X, Y, RX, RY (-32768 to 32767, flat 128), the triggers Z and RZ (0 to
    // 255) and the hat HAT0X/HAT0Y (-1 to 1).
    static TestEvdevDevice Pad(const std::string& name, uint16_t vendor, uint16_t product, uint16_t version = 0x110);

    // The device's node appears at /dev/input/event<number>.
    void Plug(int number, const TestEvdevDevice& device);
    // The node goes; handles still open on it read -1 from then on.
    void Unplug(int number);
    // Events waiting to be read on the device; an absolute-axis event also
    // becomes the axis's current value, as the kernel keeps it.
    void Send(int number, const std::vector<input_event>& events);
    // A recorded stream: whole input_event records back to back (a partial
    // record at the end is dropped).
    void SendRecorded(int number, const std::string& bytes);
    // Handles open now.
    int OpenHandles() const;
    // Opens tried on a path, successful or not.
    int OpensOf(int number) const;

    struct Node
    {
        TestEvdevDevice device;
        int generation = 0;
        std::vector<input_event> waiting;
        bool present = false;
    };
    struct Handle
    {
        int number;
        int generation;
        bool nonBlocking = false;
    };
    std::map<int, Node> nodes;
    std::map<int, Handle> handles;
    std::map<int, int> opens;
    int nextHandle = 100;

private:
    const EvdevBackend* m_previous;
    TestEvdevDevices* m_outer;
};
