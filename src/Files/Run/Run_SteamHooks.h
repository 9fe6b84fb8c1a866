// What the game step asks of the Steam layer, which puts its function in
// when the services are installed. A null entry does nothing.
#pragma once

struct RunSteamHooks
{
    // The socket and Steam polling stage, after the Begin Step events and
    // before the timelines: the library's callbacks and pending statistics.
    void (*process)();
};
extern RunSteamHooks g_RunSteamHooks;
