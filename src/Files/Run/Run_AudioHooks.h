// What the game loop asks of the sound system, which puts its functions in
// when it starts (Audio_Init). A null entry does nothing.
#pragma once

struct RunAudioHooks
{
    // Once per frame, under the frame lock, before the game step.
    void (*tick)();
    // The game ends: every voice stops at once.
    void (*stopAll)();
};
extern RunAudioHooks g_RunAudioHooks;
