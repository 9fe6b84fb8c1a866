/*
 * Defines the start-up state: no object, room or event-data map.
 */
#include "Files/Code/Code_EventContext.h"

EventContextRecord CurrentEventContext = {0, 0, -1, 0, -1, nullptr};
int32_t g_EventDataMap = -1;
int32_t GameExitCode = 0;


