// The top of the program: installs every service struct through which an
// earlier layer reaches a later one, and every platform edge's Linux
// backend. Every program (the runner, the tests, the tools, the benchmarks
// and the fuzz targets) calls it once before anything else.
#pragma once

void App_InstallServices();
