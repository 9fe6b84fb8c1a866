#include "Files/Runner/Runner_Uncaught.h"

#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_Exception.h"
#include "Platform/MemoryManager.h"

#include <cstdio>

namespace
{

// The game's unhandled-exception handler is code of no event: an error
// raised in it is reported as raised there, in the runner's stage of the
// moment, not in the event that ran last (or the Create event the record
// starts as, when no event ran).
void EnterHandlerStage()
{
    static char stage[192];
    if (CurrentEventContext.eventType == EVENT_TYPE_RUNNER_STAGE && CurrentEventContext.stage != nullptr)
        snprintf(stage, sizeof stage, "the unhandled-exception handler during %s", CurrentEventContext.stage);
    else
        snprintf(stage, sizeof stage, "%s", "the unhandled-exception handler");
    CurrentEventContext.eventType = EVENT_TYPE_RUNNER_STAGE;
    CurrentEventContext.eventNumber = 0;
    CurrentEventContext.eventObject = -1;
    CurrentEventContext.stage = stage;
}

} // namespace

void Runner_ReportUncaught(const ZrTXSException& exception)
{
    // The report ends the game: it may take the memory manager's reserve.
    MemoryManager::GameEnding();
    EnterHandlerStage();
    ReportUnhandledException(&exception.Value());
}
