// The frame tick and the start of the game loop: the frame is paced to the
// game speed, counted for fps, and the pending room command is carried out
// at its end (game end and quit end the loop, a restart ends and starts
// the game again, a room index switches rooms). The game step comes with
// its stages.
#pragma once

#include <cstdint>

// The room command of the run: -1 none, n >= 0 go to room n at the end of
// the frame, -100 end the game, -200 restart it, -400 quit. "Pending" means
// not -1.
constexpr int32_t ROOM_COMMAND_NONE = -1;
constexpr int32_t ROOM_COMMAND_GAME_END = -100;
constexpr int32_t ROOM_COMMAND_RESTART = -200;
constexpr int32_t ROOM_COMMAND_QUIT = -400;
extern int32_t PendingRoomCommand;

// Set at the end of every frame: no change to a room is pending, so the
// frame is presented.
extern bool g_bSwapAfterFrame;
// While set, a frame runs no game step (the debugger's pause).
extern bool g_bPausedByDebugger;
// The frame timing wait (the debugger may switch it off).
extern bool g_bFrameTimingWait;
// The frame's lock "g_pBufferMutex", installed by the buffer table: the
// frame's work holds it, so code on other threads that reaches buffers
// waits for the frame's end. Null until installed.
extern class Mutex* Run_FrameMutex;

// Frame counters behind fps: microseconds of the last frame start and of
// the start of the current second, frames counted in it, and the frames of
// the last completed second; behind delta_time the start of the last step
// and the microseconds between the starts of the last two steps.
struct RunCounters
{
    int64_t frameStartTime;
    int64_t secondStartTime;
    int32_t framesThisSecond;
    int32_t fps;
    int64_t lastStepTime;
    int64_t deltaTime;
};
extern RunCounters g_RunCounters;


// The graphics layer's part in the game loop, installed by graphics when it
// starts; without it the game runs without drawing. startFrame and endFrame
// bracket the game step (false: graphics are down); resetDevice rebuilds
// graphics when a device reset is due; applyRenderStates sends every render
// state again at the start of each step; at game start saveRenderState goes
// back to the saved render state and saves it again, at game end
// defaultRenderStates requests every default; followInterpolation sets the
// texture filtering of every sampler from the game's interpolation option
// (reset of the run globals).
//
// Room drawing and cameras are the graphics layer's too: drawRoom draws the
// room in the step's draw stage; timingBegin and timingEnd open and close
// the timing bars of the step's stages; in version-2 games createViewCamera
// makes the camera of a view definition of the room chunk ({x, y, width,
// height, border x, border y, speed x, speed y, follow object}; its id),
// cloneViewCamera copies a view's camera for a room copy (the copy's id, -1
// for none) and keepViewCamera makes such a copy an ordinary camera again
// (room_duplicate); roomStarted runs when a room has started (the camera
// scripts' instance, the window size the room needs), roomEnding when it is
// about to end (its view cameras kept when it is persistent, the other room
// copies destroyed); roomWindowSize asks for the window size the running
// room needs (a loaded game); applicationSurface gives the application surface's id
// (application_surface).
//
// What the world draws (paths, motion grids) and how it sees the views go
// through the rest: allocVertices gives room for count untextured
// position-colour vertices of the primitive kind in the vertex batch, which
// holds at most maxBatchVertices at once; drawDepth and drawColour are the
// current drawing depth and packed colour (0xAABBGGRR); rectangleColour
// draws a rectangle with four corner colours (0xBBGGRR), filled unless
// outline, in the draw alpha; cameraViewCorners gives the four corners of
// a camera's view area in the room, in the order of the clip-space corners
// (-1, 1), (1, 1), (1, -1), (-1, -1) mapped back (the camera updated first
// when dirty), false for an id that names no camera. While a member is
// null the world draws nothing through it and knows no camera.
struct WorldVertex
{
    float x, y, z;
    uint32_t colour;
};
struct RunGraphicsServices
{
    bool (*startFrame)() = nullptr;
    bool (*endFrame)(bool present) = nullptr;
    bool (*resetDevice)() = nullptr;
    void (*applyRenderStates)() = nullptr;
    void (*saveRenderState)() = nullptr;
    void (*defaultRenderStates)() = nullptr;
    void (*followInterpolation)() = nullptr;
    void (*drawRoom)() = nullptr;
    void (*timingBegin)(uint32_t colour, const char* name) = nullptr;
    void (*timingEnd)() = nullptr;
    // The frame rate of the last frame's real duration (fps_real).
    float (*realFrameRate)() = nullptr;
    int32_t (*createViewCamera)(const int32_t definition[9]) = nullptr;
    int32_t (*cloneViewCamera)(int32_t camera) = nullptr;
    void (*keepViewCamera)(int32_t camera) = nullptr;
    void (*roomStarted)() = nullptr;
    void (*roomEnding)() = nullptr;
    void (*roomWindowSize)() = nullptr;
    int32_t (*applicationSurface)() = nullptr;
    WorldVertex* (*allocVertices)(int32_t primitiveKind, int32_t count) = nullptr;
    int32_t (*maxBatchVertices)() = nullptr;
    float (*drawDepth)() = nullptr;
    uint32_t (*drawColour)() = nullptr;
    void (*rectangleColour)(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, bool outline, float x1,
                            float y1, float x2, float y2) = nullptr;
    bool (*cameraViewCorners)(int32_t camera, float corners[8]) = nullptr;
    // A version-2 game's data is read afresh: the camera table is emptied and
    // gets its default camera.
    void (*resetCameras)() = nullptr;
    // Room drawing's own globals back to their start values (ROOM_DRAWING_*).
    void (*resetRoomDrawing)(int32_t part) = nullptr;
};
// Every one of them, the application surface's id forgotten (runner start
// and end); the view port scales (a game's rooms are read afresh); the
// cursor sprite's frame (runner shutdown).
constexpr int32_t ROOM_DRAWING_ALL = 0;
constexpr int32_t ROOM_DRAWING_PORT_SCALES = 1;
constexpr int32_t ROOM_DRAWING_CURSOR = 2;
constexpr int32_t WORLD_PRIMITIVE_LINE_STRIP = 3;
extern RunGraphicsServices g_RunGraphics;

// The target rate of a frame: in version-2 mode the game-speed clock's rate
// when it has one, else 60; otherwise the running room's speed (a speed
// below 1 is written back into the room as 1); 60 without a running room.
int32_t Run_TargetRate();
// Clears the run-loop counters (runner start-up).
void Run_ClearLoopCounters();

// One frame: waits out the rest of the frame's time at the target rate,
// counts it, then (under the frame's lock, once the buffers have one) runs a
// due device reset, begins the graphics frame, runs the game step, ends the
// frame (presented unless a change to a room is pending or drawing is off)
// and carries out the pending room command. A script exception that escapes is
// reported as uncaught.
void Run_Frame();

// The frame's spare time: deletes retired script objects from the object
// pools' free lists, from kind 0 upwards and each list from its head,
// reading the clock after every 8 of a list and stopping once more than
// budget microseconds have passed since start.
void Run_DeleteRetiredObjects(int64_t start, int64_t budget);
// The game step's last stage (bar "Garbage Collector"): one slice of the
// collector, which picks the depth and marks within its budget.
void Run_CollectorSlice();

// Opens the main loop: unless the game runs already, marks it running and
// starts it (StartGame; a game that cannot start ends here); starts the
// frame counters and logs "Entering main loop." between two lines of
// asterisks.
void Run_Start();
// Carries out a pending room command at the end of a frame: -100 and -400
// end the loop (false), -200 restarts the game (EndGame, StartGame) unless
// its end or a quit is asked while it ends, which is later and wins (the
// game stays ended and the loop ends; the log names the restart dropped),
// n >= 0 switches to room n; -1 does nothing. True while the loop goes on.
// A script exception nobody catches is reported in the command's stage
// ("the change of room", "the restart of the game").
bool Run_DoRoomCommand();
// Once the loop has ended: ends the game (EndGame, in the stage "the end of
// the game"). A restart asked while it ends for game_end (by its Room End,
// Game End or Clean Up events) is later and wins: the log names the end
// dropped, the game starts again and the loop is to go on (true). One asked
// as it ends for a quit or a closed window is dropped, with a line in the
// log.
bool Run_EndGame();
