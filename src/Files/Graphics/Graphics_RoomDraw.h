// Room drawing, once per frame in the game step's draw stage: the
// application surface kept alive and sized (passed over, the frame drawn to
// the window, while it finds no room), the pre-draw event onto the
// window, the room drawn once per visible view (or once for the whole room)
// into the application surface, the surface shown in the window
// (letterboxed when the aspect is kept), the post-draw and GUI events in
// window coordinates, and the cursor sprite. Inside a view the room is drawn
// back to front: the draw-begin event, the content (the legacy backgrounds,
// instances, tiles and particles merged by depth, or the room's layers),
// the draw-end event.
//
// The room and its instances are the world layer's; the game step reaches
// this code through its graphics services (Run_Main.h). Main thread only.
#pragma once

#include <cstdint>

class CCamera;
class CInstance;
class CRoom;

// Room drawing's own application-surface and GUI state. The switches of
// application_surface_enable and application_surface_draw_enable, the
// requested size and the GUI settings of display_set_gui_size and
// display_set_gui_maximise (with the inverse GUI matrix that maps window
// positions into the GUI) are the platform builtins' (g_DisplayGui).
struct RoomDrawState
{
    bool appSurfaceEnabledBefore = true; // enabled in the previous frame
    bool appSurfaceCreating = false;
    bool appSurfaceResizePending = false;
    int32_t appSurfaceNewWidth = -1;
    int32_t appSurfaceNewHeight = -1;
    // The size the application surface is to have: the one asked for last
    // (a resize, the size requested while it was off), else the one it had;
    // 0 x 0 before the first. It is made at this size whenever it must be
    // made, whatever its recorded size says meanwhile.
    int32_t appSurfaceWidth = 0;
    int32_t appSurfaceHeight = 0;
    // Application-surface pixels per port pixel while views draw; 1
    // otherwise.
    float portScaleX = 1.0f;
    float portScaleY = 1.0f;
    // The GUI's world matrix (the view of the GUI pass).
    float guiMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The instance whose Draw event runs (draw_self reads it).
    CInstance* drawingInstance = nullptr;
    // The frame of the cursor sprite (cursor_sprite names the sprite).
    int32_t cursorImage = 0;
    // Frame statistics: microseconds of clears and surface pops.
    int64_t clearTime = 0;
    int64_t popTime = 0;
};
extern RoomDrawState g_RoomDraw;

// The frame's room drawing (the draw stage of the game step).
void DrawRoom();
// View following and the view mappings of the window.
void Room_UpdateViews();
// The window size the current room needs (room start, game load).
void Room_SetWindowSize();
// A 2D view on a camera (nothing without one); the default camera's form
// also makes it the active camera.
void Room_ApplyCameraView(CCamera* camera, float x, float y, float width, float height, float angle);
void Room_ApplyDefaultCameraView(float x, float y, float width, float height, float angle);
// The application surface into the window: stretched to width x height at
// (x, y), centred with its aspect kept when asked.
void Room_DrawApplicationSurface(int32_t id, float x, float y, float width, float height, bool keepAspect,
                                 bool resetStates);
// The GUI's world matrix and its inverse, scale and offsets.
void Room_ComputeGuiTransform(float world[16], float inverse[16], float* scaleX, float* scaleY,
                              float* offsetX, float* offsetY);
// Viewport, projection and view of the GUI pass, with its cull rectangle.
void Room_BeginGuiPass();
void Room_ApplyGuiView();
// The GUI transform and cull rectangle again (the GUI settings changed).
void Room_UpdateGuiTransform();

// --- Inside one view ---

void DrawTheRoom(const float cull[4]);
// One instance's main drawing: its Draw event when its object has one (the
// instance being drawn recorded meanwhile), else its sprite.
void Room_DrawInstance(CInstance* instance);
// One draw event for the drawable instances that have it: back to front
// over the active list (or the room's layers).
void Room_PerformDrawEvent(const float cull[4], int32_t type, int32_t subtype);
// The pre-draw walk: clears the target with the window colour right before
// the first event when asked; true when it made that clear.
bool Room_PerformPreDrawEvent(const float cull[4], int32_t type, int32_t subtype, bool clear);

// What the layers above the graphics layer put in: the room's layers drawn
// back to front and one draw event walked over them. The layers install
// these at start-up (Layer_InstallDrawServices); a room with layers draws
// nothing of them while they are null.
struct RoomLayerDrawServices
{
    // Layer_DrawRoomLayers.
    void (*drawRoomLayers)(const float cull[4]) = nullptr;
    // One draw event walked over the layers (with their scripts, shaders and
    // effects); before (when not null) runs right before the first event
    // that runs (the pre-draw clear).
    void (*performDrawEvent)(int32_t type, int32_t subtype, void (*before)(void* user), void* user) = nullptr;
    // The particle systems of a room without layers, merged by depth among
    // its instances: the largest depth of the automatically drawn systems,
    // the largest one below a depth (-1e9, or anything at or below -1e8,
    // for none), and the drawing of the systems at a depth.
    float (*particleMaxDepth)() = nullptr;
    float (*particleNextDepth)(float depth) = nullptr;
    void (*particleDrawAtDepth)(float depth) = nullptr;
};
extern RoomLayerDrawServices g_RoomLayerDraw;

// What the sprite layer puts in: the default drawing of an instance without
// a Draw event, the cursor sprite and the frame count of a sprite.
struct RoomSpriteDrawServices
{
    // The instance's sprite with its image fields (CSprite::DrawInstance
    // or, for an untransformed instance, CSprite::DrawInstanceSimple).
    void (*drawInstance)(CInstance* instance) = nullptr;
    // The sprite exists.
    bool (*spriteExists)(int32_t sprite) = nullptr;
    // The sprite at (x, y) with scale 1, angle 0, white, alpha 1.
    void (*drawSprite)(int32_t sprite, int32_t image, float x, float y) = nullptr;
};
extern RoomSpriteDrawServices g_RoomSpriteDraw;

// Puts room drawing into the game loop's graphics services, and the GUI
// transform and the application surface's size and place into the platform
// builtins' services.
void RoomDraw_InstallRunServices();
// Back to the start state (tests, the next game).
void RoomDraw_Reset();
