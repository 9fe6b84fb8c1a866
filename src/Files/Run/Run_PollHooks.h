// The polling stage of the game step, between the Begin Step events and the
// timelines: the later subsystems that talk to the outside (sockets, the
// Steam client) install their per-step work here; a null entry does nothing.
#pragma once

struct RunPollHooks
{
    // The network step: sockets and servers are served and their events
    // queued for the asynchronous stage.
    void (*network)();
    // The Steam client's callbacks and the statistics games changed, after
    // the sockets.
    void (*steam)();
};
extern RunPollHooks g_RunPollHooks;
