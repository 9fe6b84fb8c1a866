// What the game loop asks of the particle engine and of the layer effects,
// which put their functions in at start-up (Layers_InstallServices). A null
// entry does nothing.
#pragma once

struct RunLayerHooks
{
    // Every automatically updated particle system steps, after the end-step
    // events.
    void (*updateParticles)();
    // The particle systems come onto the new room's layers (after its layer
    // elements are made) and leave the ending room (after its room-end
    // events).
    void (*particlesRoomStart)();
    void (*particlesRoomEnd)();
    // The built-in effects' particles go, at every room start.
    void (*clearEffectParticles)();
    // The layer effects: set up at game start, cleared at game end, stepped
    // once per step before the step events, and told "room_start" after the
    // room-start events and "room_end" before the room-end events.
    void (*effectsStart)();
    void (*effectsEnd)();
    void (*effectsStep)();
    void (*effectsBroadcast)(const char* name);
};
extern RunLayerHooks g_RunLayerHooks;
