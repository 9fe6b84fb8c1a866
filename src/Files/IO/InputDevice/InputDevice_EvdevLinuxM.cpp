// The kernel's event devices through open, the evdev ioctls and
// non-blocking reads.
#include "Files/IO/InputDevice/InputDevice_Evdev.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

int Open(const char* path)
{
    // Close-on-exec keeps the descriptor from leaking into programs this process starts.
    return ::open(path, O_RDONLY | O_CLOEXEC);
}

void Close(int handle)
{
    if (handle >= 0)
        ::close(handle);
}

bool Exists(const char* path)
{
    struct stat info;
    return ::stat(path, &info) == 0;
}

int Bits(int handle, int type, uint8_t* bytes, int size)
{
    // On success the ioctl returns the number of bytes copied, which is passed on as the count.
    return ::ioctl(handle, EVIOCGBIT(type, size), bytes);
}

bool Id(int handle, input_id* id)
{
    return ::ioctl(handle, EVIOCGID, id) >= 0;
}

int Name(int handle, char* text, int size)
{
    return ::ioctl(handle, EVIOCGNAME(size), text);
}

bool AbsInfo(int handle, int code, input_absinfo* info)
{
    return ::ioctl(handle, EVIOCGABS(code), info) >= 0;
}

bool SetNonBlocking(int handle)
{
    // The current flags are read first so that setting O_NONBLOCK keeps the others.
    const int flags = ::fcntl(handle, F_GETFL);
    return flags >= 0 && ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) >= 0;
}

int Read(int handle, input_event* events, int max)
{
    for (;;)
    {
        // The byte count becomes a count of records: with 24-byte events, 72 bytes are 3 events.
        const ssize_t got = ::read(handle, events, sizeof(input_event) * size_t(max));
        if (got >= 0)
            return int(size_t(got) / sizeof(input_event));
        // A signal interrupted the read before any data came, so it is tried again.
        if (errno == EINTR)
            continue;
        // EAGAIN means that nothing is waiting on a non-blocking handle; other errors count as a
        // lost device.
        return errno == EAGAIN ? 0 : -1;
    }
}

} // namespace

const EvdevBackend g_LinuxEvdev = {Open, Close, Exists, Bits, Id, Name, AbsInfo, SetNonBlocking, Read};
