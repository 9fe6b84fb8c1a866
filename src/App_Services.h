// The top of the program: installs every service struct through which an
// earlier layer reaches a later one, and every platform edge's Linux
// backend. Every program (the runner, the tests, the tools, the benchmarks
// and the fuzz targets) calls it once before anything else.
#pragma once

void App_InstallServices();

// Brings the whole program back to its start-up state: every layer's state
// home is reset, the latest layer first, and the services are installed
// again (a test may have replaced one). The next game of an -exit chain,
// each test and each fuzz input start from here.
void Program_ResetAll();
