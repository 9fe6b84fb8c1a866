#include "Files/Runner/Runner_Uncaught.h"

#include "Files/Code/Code_Exception.h"

void Runner_ReportUncaught(const ZrTXSException& exception)
{
    ReportUnhandledException(&exception.Value());
}
