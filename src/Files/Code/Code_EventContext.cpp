#include "Files/Code/Code_EventContext.h"

EventContextRecord CurrentEventContext = {0, 0, -1, 0, -1};
int32_t GameExitCode = 0;

const char* EventToString(int32_t type, int32_t subtype)
{
    (void)type;
    (void)subtype;
    return "<unknown event>";
}

const char* TimeLine_GetName(int32_t index)
{
    (void)index;
    return "<undefined>";
}

const char* Room_GetName(int32_t index)
{
    (void)index;
    return "<undefined>";
}
