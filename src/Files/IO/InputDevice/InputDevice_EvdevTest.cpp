/*
 * Answers the evdev backend's calls from memory instead of from the kernel: a table of plain
 * functions works on the maps of the TestEvdevDevices object that s_Current points to. Plug raises
 * a node's generation, Open copies that number into the handle, and the queries and Read find the
 * device only while the two agree. Send appends events to the node's queue and Read takes them off
 * its front. The constructor installs the table and the destructor puts the previous one back, so
 * nested objects must be destroyed in the reverse order of their making.
 */
#include "Files/IO/InputDevice/InputDevice_EvdevTest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{

// The backend functions get no context argument, so they reach their data through this pointer,
// and they use it without a null check.
TestEvdevDevices* s_Current = nullptr;

// The event number of a "/dev/input/event%d" path, -1 for any other path.
int NumberOf(const char* path)
{
    int number = -1;
    int end = 0;
    // The %n is not counted in sscanf's result, so a match gives 1 and end is the offset of the
    // first unread character. "/dev/input/event3" gives 3; with an "x" after it, path[end] is the
    // x and the result is -1.
    if (std::sscanf(path, "/dev/input/event%d%n", &number, &end) != 1 || path[end] != 0 || number < 0)
        return -1;
    return number;
}

// An unplugged node stays in the map, so finding its number is not enough.
TestEvdevDevices::Node* PresentNode(int number)
{
    auto it = s_Current->nodes.find(number);
    return it != s_Current->nodes.end() && it->second.present ? &it->second : nullptr;
}

// The node behind a handle while it is the device the handle was opened on.
TestEvdevDevices::Node* NodeOf(int handle)
{
    auto it = s_Current->handles.find(handle);
    if (it == s_Current->handles.end())
        return nullptr;
    TestEvdevDevices::Node* node = PresentNode(it->second.number);
    // A handle opened at generation 1 finds nothing once another device is plugged at that number,
    // because the node is then at generation 2.
    return node != nullptr && node->generation == it->second.generation ? node : nullptr;
}

// Bit 0 is the lowest bit of the first byte, so code 30 sets bit 6 of byte 3. Codes beyond the
// caller's buffer are dropped.
void SetBit(uint8_t* bytes, int size, int bit)
{
    if (bit >= 0 && bit / 8 < size)
        bytes[bit / 8] |= uint8_t(1u << (bit % 8));
}

int Open(const char* path)
{
    const int number = NumberOf(path);
    // Counted before the lookup, so that failed attempts show in OpensOf too; a path that is no
    // event node counts under -1.
    ++s_Current->opens[number];
    TestEvdevDevices::Node* node = PresentNode(number);
    if (node == nullptr)
        return -1;
    // Numbers only go up, so a closed handle's number is not given to a later one.
    const int handle = s_Current->nextHandle++;
    s_Current->handles[handle] = {number, node->generation};
    return handle;
}

void Close(int handle)
{
    s_Current->handles.erase(handle);
}

bool Exists(const char* path)
{
    return PresentNode(NumberOf(path)) != nullptr;
}

int Bits(int handle, int type, uint8_t* bytes, int size)
{
    const TestEvdevDevices::Node* node = NodeOf(handle);
    if (node == nullptr || node->device.refuseBits || size <= 0)
        return -1;
    // SetBit only adds bits, so the buffer has to start at zero. A type without a case below
    // therefore reads as no codes at all, still with size returned.
    std::memset(bytes, 0, size_t(size));
    const TestEvdevDevice& d = node->device;
    switch (type)
    {
    // Type 0 asks for the event types themselves, and each is reported only if the device has
    // codes of it; the other cases list the codes of one type.
    case 0:
        SetBit(bytes, size, EV_SYN);
        if (!d.keys.empty())
            SetBit(bytes, size, EV_KEY);
        if (!d.axes.empty())
            SetBit(bytes, size, EV_ABS);
        if (!d.relativeAxes.empty())
            SetBit(bytes, size, EV_REL);
        break;
    case EV_KEY:
        for (int key : d.keys)
            SetBit(bytes, size, key);
        break;
    case EV_ABS:
        for (const TestEvdevAxis& axis : d.axes)
            SetBit(bytes, size, axis.code);
        break;
    case EV_REL:
        for (int code : d.relativeAxes)
            SetBit(bytes, size, code);
        break;
    default:
        break;
    }
    return size;
}

bool Id(int handle, input_id* id)
{
    const TestEvdevDevices::Node* node = NodeOf(handle);
    if (node == nullptr || node->device.refuseId)
        return false;
    *id = node->device.id;
    return true;
}

int Name(int handle, char* text, int size)
{
    const TestEvdevDevices::Node* node = NodeOf(handle);
    if (node == nullptr || node->device.refuseName || size <= 0)
        return -1;
    // As the kernel does: at most size bytes, the terminator only when it fits.
    const std::string& name = node->device.name;
    // The count includes the terminator: "Test pad" returns 9 in a large buffer, while a buffer of
    // 4 gets "Test" unterminated and returns 4.
    const int length = std::min<int>(int(name.size()) + 1, size);
    std::memcpy(text, name.c_str(), size_t(length));
    return length;
}

bool AbsInfo(int handle, int code, input_absinfo* info)
{
    const TestEvdevDevices::Node* node = NodeOf(handle);
    if (node == nullptr)
        return false;
    for (const TestEvdevAxis& axis : node->device.axes)
    {
        if (axis.code == code)
        {
            *info = axis.info;
            return true;
        }
    }
    return false;
}

bool SetNonBlocking(int handle)
{
    // Looks the handle up directly, so this succeeds even after the device has been unplugged. The
    // flag is only recorded; Read returns at once either way.
    auto it = s_Current->handles.find(handle);
    if (it == s_Current->handles.end())
        return false;
    it->second.nonBlocking = true;
    return true;
}

int Read(int handle, input_event* events, int max)
{
    TestEvdevDevices::Node* node = NodeOf(handle);
    if (node == nullptr)
        return -1;
    // With nothing waiting this gives 0, which a caller can tell from the -1 of a device that has
    // gone. Events beyond max stay queued in order for the next read.
    const int count = std::min<int>(max, int(node->waiting.size()));
    std::copy_n(node->waiting.begin(), count, events);
    node->waiting.erase(node->waiting.begin(), node->waiting.begin() + count);
    return count;
}

const EvdevBackend kTestEvdev = {Open, Close, Exists, Bits, Id, Name, AbsInfo, SetNonBlocking, Read};

input_event Event(int type, int code, int value)
{
    input_event e{};
    e.type = uint16_t(type);
    e.code = uint16_t(code);
    e.value = value;
    return e;
}

} // namespace

input_event EvKey(int code, int value)
{
    return Event(EV_KEY, code, value);
}

input_event EvAbs(int code, int value)
{
    return Event(EV_ABS, code, value);
}

input_event EvSyn(int code)
{
    return Event(EV_SYN, code, 0);
}

TestEvdevDevices::TestEvdevDevices()
{
    m_outer = s_Current;
    s_Current = this;
    // Taken before the install below, so that it holds the backend in use until now.
    m_previous = &Evdev();
    Evdev_Install(&kTestEvdev);
}

TestEvdevDevices::~TestEvdevDevices()
{
    Evdev_Install(m_previous);
    s_Current = m_outer;
}

TestEvdevDevice TestEvdevDevices::Pad(const std::string& name, uint16_t vendor, uint16_t product, uint16_t version)
{
    TestEvdevDevice d;
    d.name = name;
    d.id = input_id{BUS_USB, vendor, product, version};
    d.keys = {BTN_SOUTH, BTN_EAST,   BTN_NORTH, BTN_WEST,   BTN_TL,    BTN_TR,
              BTN_SELECT, BTN_START, BTN_MODE,  BTN_THUMBL, BTN_THUMBR};
    const input_absinfo stick{0, -32768, 32767, 16, 128, 0};
    const input_absinfo trigger{0, 0, 255, 0, 0, 0};
    const input_absinfo hat{0, -1, 1, 0, 0, 0};
    d.axes = {{ABS_X, stick},      {ABS_Y, stick},     {ABS_Z, trigger},    {ABS_RX, stick},
              {ABS_RY, stick},     {ABS_RZ, trigger},  {ABS_HAT0X, hat},    {ABS_HAT0Y, hat}};
    return d;
}

// Plugging at a number already in use swaps the device: unread events of the old one are dropped,
// and the new generation cuts off the handles opened on it.
void TestEvdevDevices::Plug(int number, const TestEvdevDevice& device)
{
    Node& node = nodes[number];
    node.device = device;
    node.waiting.clear();
    node.present = true;
    ++node.generation;
}

void TestEvdevDevices::Unplug(int number)
{
    auto it = nodes.find(number);
    if (it == nodes.end())
        return;
    // The node is kept rather than erased so that its generation goes on counting; starting again
    // at 1 would let an old handle match a new device.
    it->second.present = false;
    it->second.waiting.clear();
}

void TestEvdevDevices::Send(int number, const std::vector<input_event>& events)
{
    Node* node = PresentNode(number);
    if (node == nullptr)
        return;
    for (const input_event& e : events)
    {
        node->waiting.push_back(e);
        if (e.type != EV_ABS)
            continue;
        // The axis takes its value when the event is sent, not when it is read, so AbsInfo can be
        // ahead of the events a reader has taken so far.
        for (TestEvdevAxis& axis : node->device.axes)
        {
            if (axis.code == e.code)
                axis.info.value = e.value;
        }
    }
}

void TestEvdevDevices::SendRecorded(int number, const std::string& bytes)
{
    // The division rounds down, which drops a partial record. The bytes must have the input_event
    // layout of the machine running the test.
    std::vector<input_event> events(bytes.size() / sizeof(input_event));
    std::memcpy(events.data(), bytes.data(), events.size() * sizeof(input_event));
    Send(number, events);
}

int TestEvdevDevices::OpenHandles() const
{
    return int(handles.size());
}

int TestEvdevDevices::OpensOf(int number) const
{
    auto it = opens.find(number);
    return it != opens.end() ? it->second : 0;
}
