// The evdev gamepad layer on the test devices (recorded input_event
// streams for described devices): probing, GUIDs and mappings, the raw and
// the mapped layout, axis calibration, hats, hot-plugging and the devices
// it refuses. One test drives the kernel's devices through uinput where the
// machine allows it.
#include "IO_EventTestSupport.h"

#include "Files/IO/IO_Gamepad.h"
#include "Files/IO/IO_GamepadLinux.h"
#include "Files/IO/IO_GamepadMapping.h"
#include "Files/IO/InputDevice/InputDevice_EvdevTest.h"
#include "TestSupport/TestLog.h"
#include "TestSupport/TestWait.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

// The common Linux mapping of this pad (11 buttons, 6 axes, a hat).
constexpr const char* kPadMapping =
    "030000005e0400008e02000010010000,Mapped Pad,a:b0,b:b1,back:b6,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,"
    "dpup:h0.1,guide:b8,leftshoulder:b4,leftstick:b9,lefttrigger:a2,leftx:a0,lefty:a1,rightshoulder:b5,"
    "rightstick:b10,righttrigger:a5,rightx:a3,righty:a4,start:b7,x:b2,y:b3,platform:Linux,";

class EvdevPads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Gamepad_Reset();
        DrainQueuedEvents();
    }
    void TearDown() override
    {
        Gamepad_LinuxShutdown();
        Gamepad_Reset();
        DrainQueuedEvents();
        EXPECT_EQ(devices.OpenHandles(), 0);
    }
    void Start() { Gamepad_LinuxInit(); }
    void Update(int steps = 1)
    {
        for (int i = 0; i < steps; ++i)
            Gamepad_LinuxUpdate();
    }
    CGamepad& Pad(int32_t slot) { return *Gamepad_Get(slot); }

    TestEvdevDevices devices;
    MainLogCapture log;
};

TestEvdevDevice XboxLike()
{
    return TestEvdevDevices::Pad("Test Pad", 0x045e, 0x028e);
}

} // namespace

TEST_F(EvdevPads, AProbedPadConnectsMappedInTheNextUpdate)
{
    Gamepad_AddMappingString(kPadMapping);
    devices.Plug(3, XboxLike());
    Start();
    EXPECT_EQ(Gamepad_Count(), 32);
    EXPECT_NE(log.Text().find("GAMEPAD: Initialising Ubuntu support\n"), std::string::npos);
    EXPECT_NE(log.Text().find("looks like a joystick with guid : 030000005e0400008e02000010010000\n"),
              std::string::npos);
    EXPECT_FALSE(Pad(3).m_connected);
    EXPECT_EQ(Pad(3).m_buttonCount, 11); // the raw counts until it connects
    EXPECT_EQ(Pad(3).m_axisCount, 6);
    EXPECT_STREQ(Pad(3).m_description, "Mapped Pad");

    Update();
    EXPECT_TRUE(Pad(3).m_connected);
    EXPECT_EQ(Pad(3).m_guid, "030000005e0400008e02000010010000");
    EXPECT_EQ(DrainQueuedEvents(),
              (std::vector<QueuedEvent>{{75, "event_type=gamepad discovered pad_index=3"}}));
    // 17 standard buttons (the mapping uses all 11), 4 axes and the two
    // triggers' axes left over, one hat.
    EXPECT_EQ(Pad(3).m_buttonCount, 17);
    EXPECT_EQ(Pad(3).m_axisCount, 6);
    EXPECT_EQ(Pad(3).m_hatCount, 1);
    // No other slot holds a pad.
    for (int32_t k = 0; k < 32; ++k)
        EXPECT_EQ(Pad(k).m_connected, k == 3) << k;
}

TEST_F(EvdevPads, MappedInputsButtonsSticksTriggersAndTheHat)
{
    Gamepad_AddMappingString(kPadMapping);
    devices.Plug(0, XboxLike());
    Start();
    Update();
    devices.Send(0, {EvKey(BTN_SOUTH, 1), EvKey(BTN_START, 1), EvAbs(ABS_X, 32767), EvAbs(ABS_Y, -32768),
                     EvAbs(ABS_Z, 255), EvAbs(ABS_HAT0X, -1), EvAbs(ABS_HAT0Y, -1), EvSyn()});
    Update();
    CGamepad& pad = Pad(0);
    EXPECT_TRUE(pad.ButtonPressed(GP_CODE_FIRST_BUTTON)); // a
    EXPECT_TRUE(pad.ButtonHeld(9));                       // start
    EXPECT_TRUE(pad.ButtonHeld(6));                       // the left trigger as a button
    EXPECT_NEAR(pad.ButtonValue(6), 1.0, 1e-4);
    EXPECT_TRUE(pad.ButtonHeld(12));  // d-pad up
    EXPECT_TRUE(pad.ButtonHeld(14));  // d-pad left
    EXPECT_FALSE(pad.ButtonHeld(13)); // d-pad down
    EXPECT_NEAR(pad.AxisValue(0), 1.0, 1e-3);
    EXPECT_NEAR(pad.AxisValue(1), -1.0, 1e-3);
    EXPECT_EQ(pad.HatValue(0), GP_HAT_UP | GP_HAT_LEFT);
    // The trigger's axis is also left over after the four standard ones.
    EXPECT_NEAR(pad.AxisValue(4), 1.0, 1e-3);

    devices.Send(0, {EvKey(BTN_SOUTH, 0), EvAbs(ABS_HAT0X, 0), EvAbs(ABS_HAT0Y, 0), EvAbs(ABS_Z, 0), EvSyn()});
    Update();
    EXPECT_TRUE(pad.ButtonReleased(0));
    EXPECT_EQ(pad.HatValue(0), 0);
    EXPECT_NEAR(pad.ButtonValue(6), 0.0, 1e-4);
    Update();
    EXPECT_FALSE(pad.ButtonReleased(0));
}

TEST_F(EvdevPads, AxesWithinTheFlatReadZeroAndTheRangeIsCorrected)
{
    devices.Plug(1, XboxLike());
    Start();
    Update();
    struct Case
    {
        int value;
        int16_t raw; // the corrected value
    };
    // minimum -32768, maximum 32767, flat 128.
    for (const Case& c : {Case{-128, 0}, Case{127, 0}, Case{0, 0}, Case{32767, 32767}, Case{-32768, -32768},
                          Case{16384, 16383}})
    {
        devices.Send(1, {EvAbs(ABS_RX, c.value), EvSyn()});
        Update();
        // Unmapped: axes run from 0 to 1 with 0.5 at rest.
        EXPECT_NEAR(Pad(1).AxisValue(3), (c.raw / 32768.0 + 1.0) / 2.0, 1e-6) << c.value;
    }
}

TEST_F(EvdevPads, CalibrationOfAnyRangeWithoutDividingByZeroOrOverflowing)
{
    struct Case
    {
        int32_t minimum, maximum, flat, value, expected;
    };
    const Case cases[] = {
        {-32768, 32767, 128, -128, 0},      {-32768, 32767, 128, 127, 0},
        {-32768, 32767, 128, 32767, 32767}, {0, 255, 0, 0, -32768},
        {0, 255, 0, 255, 32767},            {0, 255, 0, 128, 128},
        {5, 5, 0, 40000, 32767},            // no width: only clamped
        {5, 5, 0, -7, -7},                  //
        {0, 100, 25, 90, 0},                // the flat leaves no range: 0 outside the dead band too
        {INT32_MIN, INT32_MAX, 0, INT32_MAX, 32767},
        {INT32_MIN, INT32_MAX, 0, INT32_MIN, -32768},
        {INT32_MIN, INT32_MAX, 0, 0, 0},
        {INT32_MIN, INT32_MAX, 0, 1 << 30, 16384},
    };
    for (const Case& c : cases)
    {
        const GamepadAxisCalibration cal = Gamepad_Calibrate(c.minimum, c.maximum, c.flat);
        EXPECT_EQ(Gamepad_CorrectAxis(cal, c.value), c.expected)
            << c.minimum << ".." << c.maximum << " flat " << c.flat << " value " << c.value;
    }
    EXPECT_FALSE(Gamepad_Calibrate(7, 7, 0).used);
}

TEST_F(EvdevPads, AnUnmappedPadIsReportedRaw)
{
    devices.Plug(2, TestEvdevDevices::Pad("Nobody's Pad", 0x1234, 0x5678));
    Start();
    EXPECT_NE(log.Text().find("Unable to find mapping for device \"Nobody's Pad\"\n"), std::string::npos);
    Update();
    CGamepad& pad = Pad(2);
    EXPECT_STREQ(pad.m_description, "Nobody's Pad");
    EXPECT_EQ(pad.m_buttonCount, 11);
    EXPECT_EQ(pad.m_axisCount, 6);
    EXPECT_EQ(pad.m_hatCount, 1);
    EXPECT_DOUBLE_EQ(pad.AxisValue(0), 0.5); // a centred stick
    EXPECT_DOUBLE_EQ(pad.AxisValue(1), 0.5);
    devices.Send(2, {EvKey(BTN_EAST, 1), EvKey(BTN_THUMBR, 2), EvSyn()});
    Update();
    EXPECT_EQ(pad.ButtonValue(1), 1.0);
    EXPECT_EQ(pad.ButtonValue(10), 1.0); // auto-repeat reads as held
    EXPECT_EQ(pad.ButtonValue(0), 0.0);
}

TEST_F(EvdevPads, LeftOverButtonsFollowTheStandardOnesAndHalfAxesServeAsButtons)
{
    // The mapping leaves the mode button (b8) out, puts the d-pad on the
    // left stick's halves and the start button on a hat.
    Gamepad_AddMappingString("030000005e0400008e02000010010000,Partial,a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,"
                             "rightshoulder:b5,back:b6,start:h0.1,leftstick:b9,rightstick:b10,dpup:-a1,"
                             "dpdown:+a1,lefttrigger:a2,leftx:b7,righty:a4~,platform:Linux");
    devices.Plug(5, XboxLike());
    Start();
    Update();
    CGamepad& pad = Pad(5);
    EXPECT_EQ(pad.m_buttonCount, 18); // 17 and the mode button
    // At rest neither half of the stick is held.
    EXPECT_FALSE(pad.ButtonHeld(12));
    EXPECT_FALSE(pad.ButtonHeld(13));
    devices.Send(5, {EvAbs(ABS_Y, -32768), EvKey(BTN_MODE, 1), EvKey(BTN_START, 1), EvAbs(ABS_HAT0Y, -1),
                     EvAbs(ABS_RY, 32767), EvSyn()});
    Update();
    EXPECT_TRUE(pad.ButtonHeld(12));
    EXPECT_FALSE(pad.ButtonHeld(13));
    EXPECT_TRUE(pad.ButtonHeld(17)); // the mode button, left over
    EXPECT_TRUE(pad.ButtonHeld(9));  // start on the hat
    EXPECT_EQ(pad.AxisValue(0), 1.0); // an axis from a button
    EXPECT_NEAR(pad.AxisValue(3), -1.0, 1e-3); // inverted
}

TEST_F(EvdevPads, UnpluggingIsLostAtOnceAndPluggingBackFoundWithin32Steps)
{
    devices.Plug(4, XboxLike());
    Start();
    Update();
    DrainQueuedEvents();
    devices.Unplug(4);
    Update();
    EXPECT_FALSE(Pad(4).m_connected);
    EXPECT_EQ(DrainQueuedEvents(), (std::vector<QueuedEvent>{{75, "event_type=gamepad lost pad_index=4"}}));
    EXPECT_EQ(devices.OpenHandles(), 0);

    devices.Plug(4, XboxLike());
    int steps = 0;
    while (!Pad(4).m_connected && steps < 100)
    {
        Update();
        ++steps;
    }
    EXPECT_LE(steps, 32);
    EXPECT_EQ(DrainQueuedEvents(),
              (std::vector<QueuedEvent>{{75, "event_type=gamepad discovered pad_index=4"}}));
}

// A pad pulled and another put in at the same event number between two
// steps leaves the node in place but the old handle unreadable: the old pad
// is lost, and the new one is found and read, instead of the slot staying
// connected to a device that is gone.
TEST_F(EvdevPads, APadReplacedBetweenTwoStepsIsLostAndTheNewOneFound)
{
    devices.Plug(4, XboxLike());
    Start();
    Update();
    DrainQueuedEvents();
    devices.Unplug(4);
    devices.Plug(4, TestEvdevDevices::Pad("Other Pad", 0x054c, 0x09cc));
    Update();
    EXPECT_FALSE(Pad(4).m_connected);
    EXPECT_EQ(DrainQueuedEvents(), (std::vector<QueuedEvent>{{75, "event_type=gamepad lost pad_index=4"}}));

    int steps = 0;
    while (!Pad(4).m_connected && steps < 100)
    {
        Update();
        ++steps;
    }
    EXPECT_LE(steps, 32);
    EXPECT_EQ(Pad(4).m_guid, "03000000""4c050000""cc090000""10010000");
    devices.Send(4, {EvKey(BTN_SOUTH, 1), EvSyn()});
    Update();
    EXPECT_TRUE(Pad(4).ButtonHeld(0));
}

TEST_F(EvdevPads, OnlyEventNumbersBelow32AreUsed)
{
    devices.Plug(40, XboxLike());
    devices.Plug(31, XboxLike());
    Start();
    Update(64);
    EXPECT_EQ(devices.OpensOf(40), 0);
    EXPECT_TRUE(Pad(31).m_connected);
}

TEST_F(EvdevPads, DevicesThatAreNoGameControllersNeverConnect)
{
    TestEvdevDevice keyboard;
    keyboard.name = "Keyboard";
    keyboard.id = input_id{BUS_USB, 1, 2, 3};
    keyboard.keys = {KEY_A, KEY_B};
    TestEvdevDevice tablet = TestEvdevDevices::Pad("Tablet", 0x056a, 0x0015);
    TestEvdevDevice broken = XboxLike();
    broken.refuseBits = true;
    TestEvdevDevice nameless = XboxLike();
    nameless.refuseName = true;
    TestEvdevDevice noId = XboxLike();
    noId.refuseId = true;
    devices.Plug(0, keyboard);
    devices.Plug(1, tablet);
    devices.Plug(2, broken);
    devices.Plug(3, nameless);
    devices.Plug(4, noId);
    Start();
    Update(64);
    for (int32_t k = 0; k < 5; ++k)
    {
        EXPECT_FALSE(Pad(k).m_connected) << k;
        // Kept open and passed over, not probed again.
        EXPECT_EQ(devices.OpensOf(k), 1) << k;
    }
    const std::string text = log.Text();
    EXPECT_NE(text.find("Something not big enough 2\n"), std::string::npos);
    EXPECT_NE(text.find("Something not big enough 1 : nEVBIT=-1, nKEYBIT=-1, nABSBIT=-1\n"), std::string::npos);
    EXPECT_NE(text.find("Nae name\n"), std::string::npos);
    EXPECT_NE(text.find("no EBIOCGID\n"), std::string::npos);
    EXPECT_EQ(Occurrences(text, "!!!!!Hmmmm we don't think this is a joystick!!!!!\n"), 5u);
    EXPECT_TRUE(DrainQueuedEvents().empty());
}

TEST_F(EvdevPads, WhatTheKernelReportsIsBounded)
{
    // A name longer than the 128 bytes asked for, 300 keys, and no vendor
    // or product: the GUID takes the bus and the name's first 12 bytes.
    TestEvdevDevice big = XboxLike();
    big.name = std::string(200, 'N');
    big.id.vendor = 0;
    big.keys.clear();
    for (int code = BTN_JOYSTICK; code < BTN_JOYSTICK + 300 && code < KEY_MAX; ++code)
        big.keys.push_back(code);
    big.keys.push_back(KEY_MAX); // past the last key code read
    devices.Plug(6, big);
    Start();
    Update();
    CGamepad& pad = Pad(6);
    EXPECT_EQ(strlen(pad.m_description), 128u);
    std::string nameBytes;
    for (int i = 0; i < 12; ++i)
        nameBytes += "4e"; // 'N'
    EXPECT_EQ(pad.m_guid, "03000000" + nameBytes);
    EXPECT_EQ(pad.m_buttonCount, 255);
    // Events of keys and axes past the tables change nothing.
    devices.Send(6, {EvKey(KEY_MAX, 1), EvKey(0xFFFF, 1), EvAbs(ABS_MAX, 5), EvAbs(0xFFFF, 5),
                     EvKey(BTN_JOYSTICK + 299, 1), EvKey(BTN_JOYSTICK + 254, 1), EvSyn()});
    Update();
    EXPECT_EQ(pad.ButtonValue(254), 1.0);
    int held = 0;
    for (int32_t b = 0; b < pad.m_buttonCount; ++b)
        held += pad.ButtonHeld(b);
    EXPECT_EQ(held, 1);
}

TEST_F(EvdevPads, DroppedEventsReReadTheAxesAndRecordedStreamsReplay)
{
    devices.Plug(7, XboxLike());
    Start();
    Update();
    EXPECT_DOUBLE_EQ(Pad(7).AxisValue(0), 0.5);
    // The kernel dropped events: the axis is read again from the device.
    devices.Send(7, {EvAbs(ABS_X, 32767)});
    devices.Send(7, {});
    TestEvdevDevices::Node& node = devices.nodes[7];
    node.waiting.clear(); // the value is known to the device, the event lost
    node.waiting.push_back(EvSyn(SYN_DROPPED));
    Update();
    EXPECT_NEAR(Pad(7).AxisValue(0), 1.0, 1e-3);

    // A stream of records as read from an event device, with a torn record
    // at its end.
    const std::vector<input_event> events = {EvKey(BTN_NORTH, 1), EvAbs(ABS_X, -32768), EvSyn()};
    std::string bytes(reinterpret_cast<const char*>(events.data()), events.size() * sizeof(input_event));
    bytes += std::string(7, '\xff');
    devices.SendRecorded(7, bytes);
    Update();
    EXPECT_TRUE(Pad(7).ButtonHeld(2));
    EXPECT_NEAR(Pad(7).AxisValue(0), 0.0, 1e-3);
}

// The real backend, through a device that uinput makes, where the machine
// lets this process make one.
TEST(EvdevKernel, AUinputPadReachesTheGamepadTable)
{
    // The kernel's devices, in place of the test devices every test has.
    struct KernelDevices
    {
        const EvdevBackend* previous = &Evdev();
        KernelDevices() { Evdev_Install(&g_LinuxEvdev); }
        ~KernelDevices() { Evdev_Install(previous); }
    } kernel;
    const int ui = open("/dev/uinput", O_WRONLY | O_NONBLOCK);
    if (ui < 0)
        GTEST_SKIP() << "/dev/uinput cannot be opened here (" << strerror(errno)
                     << "): the kernel backend is not driven";
    const auto fail = [&](const char* what)
    {
        close(ui);
        return what;
    };
    ioctl(ui, UI_SET_EVBIT, EV_KEY);
    ioctl(ui, UI_SET_EVBIT, EV_ABS);
    ioctl(ui, UI_SET_KEYBIT, BTN_SOUTH);
    ioctl(ui, UI_SET_KEYBIT, BTN_EAST);
    ioctl(ui, UI_SET_ABSBIT, ABS_X);
    ioctl(ui, UI_SET_ABSBIT, ABS_Y);
    uinput_user_dev dev{};
    snprintf(dev.name, sizeof dev.name, "Talvexion uinput pad");
    dev.id = input_id{BUS_USB, 0x1209, 0x0001, 1};
    for (int axis : {ABS_X, ABS_Y})
    {
        dev.absmin[axis] = -100;
        dev.absmax[axis] = 100;
    }
    if (write(ui, &dev, sizeof dev) != ssize_t(sizeof dev) || ioctl(ui, UI_DEV_CREATE) < 0)
        GTEST_SKIP() << fail("uinput refused to make a device");
    // Which event number the kernel gave it.
    int number = -1;
    for (int tries = 0; tries < 50 && number < 0; ++tries)
    {
        for (int n = 0; n < 64 && number < 0; ++n)
        {
            const std::string path = "/sys/class/input/event" + std::to_string(n) + "/device/name";
            FILE* f = fopen(path.c_str(), "r");
            if (f == nullptr)
                continue;
            char name[128] = {};
            if (fgets(name, sizeof name, f) != nullptr && strncmp(name, dev.name, strlen(dev.name)) == 0)
                number = n;
            fclose(f);
        }
        if (number < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (number < 0 || number >= 32 || access(("/dev/input/event" + std::to_string(number)).c_str(), R_OK) != 0)
    {
        ioctl(ui, UI_DEV_DESTROY);
        GTEST_SKIP() << fail("the uinput device is not readable at an event number below 32");
    }

    Gamepad_Reset();
    DrainQueuedEvents();
    Gamepad_LinuxInit();
    Gamepad_LinuxUpdate();
    CGamepad* pad = Gamepad_Get(number);
    ASSERT_NE(pad, nullptr);
    EXPECT_TRUE(pad->m_connected);
    EXPECT_EQ(pad->m_guid, "03000000091200000100000001000000");
    input_event press[2] = {};
    press[0].type = EV_KEY;
    press[0].code = BTN_EAST;
    press[0].value = 1;
    press[1].type = EV_SYN;
    ASSERT_EQ(write(ui, press, sizeof press), ssize_t(sizeof press));
    EXPECT_TRUE(TestWaitUntil(
        [&]
        {
            Gamepad_LinuxUpdate();
            return pad->ButtonHeld(1);
        }));
    ioctl(ui, UI_DEV_DESTROY);
    close(ui);
    EXPECT_TRUE(TestWaitUntil(
        [&]
        {
            Gamepad_LinuxUpdate();
            return !pad->m_connected;
        }));
    Gamepad_LinuxShutdown();
    Gamepad_Reset();
    DrainQueuedEvents();
}
