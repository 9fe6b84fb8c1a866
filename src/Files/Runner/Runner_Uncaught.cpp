#include "Files/Runner/Runner_Uncaught.h"

#include "Files/Code/Code_Exception.h"
#include "Platform/MemoryManager.h"

void Runner_ReportUncaught(const ZrTXSException& exception)
{
    // The report ends the game: it may take the memory manager's reserve.
    MemoryManager::GameEnding();
    ReportUnhandledException(&exception.Value());
}
