// What the game loop asks of the input layer, which puts its functions in
// when it starts (IO_Init). A null entry does nothing (a loaded game's
// virtual-key section is then taken as it is).
#pragma once

class IBuffer;

struct RunInputHooks
{
    // The input stage of the step, before the Begin Step events.
    void (*update)();
    // The keyboard stage, then the mouse stage, after the alarms and before
    // the Step events.
    void (*handleKeyboard)();
    void (*handleMouse)();
    // Forgets all input: at game start and before a saved game is loaded.
    void (*clear)();
    // A room ended: every virtual key goes.
    void (*roomEnded)();
    // After the game step, before the frame ends.
    void (*drawVirtualKeys)();
    // The virtual-key section of a game save; a load whose section is
    // refused fails.
    void (*saveState)(IBuffer* buffer);
    bool (*loadState)(IBuffer* buffer);
    // The game restarts (after its end, before its start): the connected
    // gamepads are announced again.
    void (*gameRestarted)();
};
extern RunInputHooks g_RunInputHooks;
