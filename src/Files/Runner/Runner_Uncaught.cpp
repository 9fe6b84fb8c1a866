#include "Files/Runner/Runner_Uncaught.h"

#include "Files/Code/Code_Exception.h"
#include "Files/Support/Support_Console.h"

#include <cstdio>
#include <cstdlib>

void Runner_ReportUncaught(const ZrTXSException& exception)
{
    g_pMainLog->Output("ERROR!!! :: %s\n", exception.Message());
    fflush(stdout);
    exit(1);
}
