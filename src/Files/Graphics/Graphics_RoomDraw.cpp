/*
 * Draws one frame of the running game. DrawRoom sets the order: the application surface is brought
 * up to date, the pre-draw event runs on the window, the room is drawn view by view or whole
 * through DrawTheRoom, the surface is copied to the window, and the GUI events and the cursor come
 * last. The steps share g_RoomDraw, g_ApplicationSurface and the cull rectangle in
 * g_GraphicsState, so a change of target or size has to come before the code that derives scales
 * from it. Events run game code that can replace the current room, which is why Run_Room is
 * compared again after them. Layers, sprites and backgrounds are reached through function pointers
 * that may be null.
 */
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Support/Support_Profiler.h"

#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Platform.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_StatesM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_BackgroundServices.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/Clock/Clock.h"
#include "Linux/Window/Window.h"

#include <algorithm>
#include <cmath>

// Kept from frame to frame: the wanted application surface size, the port scales, the cursor image
// and the time counters.
RoomDrawState g_RoomDraw;
// Entries may be null, so each is tested before its call; a room with layers then draws nothing
// for that step.
RoomLayerDrawServices g_RoomLayerDraw;
RoomSpriteDrawServices g_RoomSpriteDraw;

namespace
{

// Subtypes of the draw event. A frame runs 76 first, then 72, the room's contents and 73 for each
// drawn view, then 77, and finally 74, 64 and 75 for the GUI.
constexpr int32_t kDrawBegin = 72;
constexpr int32_t kDrawEnd = 73;
constexpr int32_t kGuiBegin = 74;
constexpr int32_t kGui = 64;
constexpr int32_t kGuiEnd = 75;
constexpr int32_t kPreDraw = 76;
constexpr int32_t kPostDraw = 77;
// Marks a GUI offset that was not set. The value is 2 to the power 31, which a float holds
// exactly, so comparing with == works.
constexpr float kUnsetGuiOffset = 2147483648.0f;
// Instances, tiles and particles deeper than this are drawn at 11000, which keeps them in front of
// the backgrounds at 12000.
constexpr float kInstanceDepthLimit = 11000.0f;

void WindowSize(int32_t* width, int32_t* height)
{
    Window_GetScreenSize(width, height);
}

bool Drawable(const CInstance* instance)
{
    // Tested when the walk reaches the instance, so one that an earlier event of the same walk
    // destroyed, hid or deactivated is skipped.
    return (instance->m_instanceFlags & INSTANCE_VISIBLE) != 0 &&
           (instance->m_instanceFlags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED)) == 0;
}

// Inline: the draw walk asks it of every instance, mostly with a constant
// event whose filter bit then needs no hashing.
__attribute__((always_inline)) inline bool HasEvent(const CInstance* instance, int32_t type, int32_t subtype)
{
    return instance->m_pObject != nullptr && instance->m_pObject->HasEvent(type, subtype);
}

void SetCull(const float cull[4])
{
    // The order is left, top, right, bottom. Bounds derived from the old rectangle are
    // invalidated, or culling would go on with them.
    GraphicsState& g = g_GraphicsState;
    g.cullLeft = cull[0];
    g.cullTop = cull[1];
    g.cullRight = cull[2];
    g.cullBottom = cull[3];
    GR_InvalidateCullBounds();
}

void ClearWithWindowColour()
{
    // Colours are 0xAABBGGRR, so the OR sets the alpha to 255 and leaves blue, green and red
    // alone.
    Draw_Clear(Window_GetColour() | 0xFF000000u);
}

// The draw event walk of a room without layers: the active list back to
// front. before runs right before the first event does.
template <typename Before> void WalkActiveList(int32_t type, int32_t subtype, Before before)
{
    RoomListWalk walk("a draw event's walk of the room's instances", Run_Room, RoomList::Active, true);
    while (CInstance* instance = walk.Next())
    {
        if (!Drawable(instance) || !HasEvent(instance, type, subtype))
            continue;
        // Called ahead of each event that runs, not just the first; a caller that wants its work
        // done once keeps a flag, as Room_PerformPreDrawEvent does.
        before();
        PerformEventInstance(instance, instance, type, subtype);
        // The event may have left no current room, and then there is no list to go on with.
        if (Run_Room == nullptr)
            return;
    }
}

bool RoomHasLayers()
{
    // Also false when there is no room, so a caller that goes on to use the room after a false
    // answer has to test Run_Room itself.
    return Run_Room != nullptr && Run_Room->m_pLayerFirst != nullptr;
}

// The room's visible background images, or its foreground images, in index
// order, each repeated over the view.
void DrawRoomBackgrounds(const CRoom* room, bool foreground)
{
    if (g_RoomBackgrounds.drawTiled == nullptr)
        return;
    for (const RoomBackground& b : room->m_backgrounds)
    {
        if (b.visible && b.foreground == foreground)
            g_RoomBackgrounds.drawTiled(b.index, b.tileHorizontally, b.tileVertically, b.x, b.y, b.xscale, b.yscale,
                                        b.blend, b.alpha);
    }
}

// A legacy tile whose box touches the cull rectangle: its part of its
// background.
void DrawRoomTile(const RoomTile& tile, const float cull[4])
{
    // A negative scale puts right before x, hence the min and max below. With x 100, width 32 and
    // xscale -2, right is 36 and the box spans 36 to 100. A box that only touches the cull edge is
    // still drawn.
    const float right = tile.x + float(tile.width) * tile.xscale;
    const float bottom = tile.y + float(tile.height) * tile.yscale;
    if (std::min(tile.x, right) > cull[2] || std::max(tile.x, right) < cull[0] ||
        std::min(tile.y, bottom) > cull[3] || std::max(tile.y, bottom) < cull[1])
        return;
    if (g_RoomBackgrounds.drawPart != nullptr)
        g_RoomBackgrounds.drawPart(tile.background, float(tile.left), float(tile.top), float(tile.width),
                                   float(tile.height), tile.x, tile.y, tile.xscale, tile.yscale, tile.blend,
                                   tile.alpha);
}

// One view's draw into the current target: the room's own legacy scene.
// Backgrounds, then instances (from the deepest), tiles (sorted deepest
// first) and particle systems merged by depth, then foregrounds. At equal
// depth an instance comes before particles and before a tile, and particles
// before a tile.
void DrawLegacyScene(const float cull[4])
{
    // Larger depths lie further back: backgrounds at 12000, the merged items at 11000 or less,
    // foregrounds at -12000. The depth is left at -13000 for whatever is drawn next.
    GR_SetDepth(12000.0f);
    CRoom* room = Run_Room;
    DrawRoomBackgrounds(room, false);
    // Only the general form of the merge (with tiles, or without instances)
    // draws each item at its own depth.
    const bool depthPerItem = room->m_tiles.Count() > 0 || room->m_pActiveLast == nullptr;
    const RoomLayerDrawServices& layers = g_RoomLayerDraw;
    const bool particles = layers.particleMaxDepth != nullptr && layers.particleNextDepth != nullptr &&
                           layers.particleDrawAtDepth != nullptr;
    // -1e9 stands for no particles. The loop takes a depth of -1e8 or less as the end, so
    // particleNextDepth has to return such a value once nothing is left.
    float particleDepth = particles ? layers.particleMaxDepth() : -1e9f;
    CInstance* instance = room->m_pActiveLast;
    int32_t t = 0;
    // Each pass skips what cannot be drawn, picks the deepest of the next instance, tile and
    // particle depth, draws that one item and starts over. This relies on all three sources
    // running from deepest to nearest.
    for (;;)
    {
        while (instance != nullptr && !Drawable(instance))
            instance = instance->m_pRoomPrevious;
        // A draw event may change the tiles: their count is read afresh.
        while (t < room->m_tiles.Count() && !room->m_tiles[t].visible)
            ++t;
        const bool tileLeft = t < room->m_tiles.Count();
        const bool particlesLeft = particleDepth > -1e8f;
        if (instance == nullptr && !tileLeft && !particlesLeft)
            break;
        // The strict and non-strict comparisons decide ties. With an instance, particles and a
        // tile all at depth 10, 10 > 10 fails here and in the tile test, so the instance is drawn.
        // Once it is gone, 10 >= 10 lets the particles go before the tile.
        if (particlesLeft && (instance == nullptr || particleDepth > instance->m_depth) &&
            (!tileLeft || particleDepth >= room->m_tiles[t].depth))
        {
            if (depthPerItem)
                GR_SetDepth(std::min(particleDepth, kInstanceDepthLimit));
            layers.particleDrawAtDepth(particleDepth);
            particleDepth = layers.particleNextDepth(particleDepth);
            continue;
        }
        if (tileLeft && (instance == nullptr || room->m_tiles[t].depth > instance->m_depth))
        {
            // Copied out and the index moved on before drawing, so nothing below depends on the
            // array element.
            const RoomTile tile = room->m_tiles[t++];
            GR_SetDepth(std::min(tile.depth, kInstanceDepthLimit));
            DrawRoomTile(tile, cull);
            continue;
        }
        // Read before the draw event runs, so the walk continues from the link as it was, whatever
        // the event does to this instance's place in the list.
        CInstance* previous = instance->m_pRoomPrevious;
        if (depthPerItem)
            GR_SetDepth(std::min(instance->m_depth, kInstanceDepthLimit));
        Room_DrawInstance(instance);
        // room, its tiles and the remaining instances belong to a room that is no longer current,
        // so the foregrounds are left out as well.
        if (Run_Room != room)
            return;
        instance = previous;
    }
    Graphics_FlushBatch();
    GR_SetDepth(-12000.0f);
    DrawRoomBackgrounds(room, true);
    GR_SetDepth(-13000.0f);
}

void DrawView(const float cull[4])
{
    DrawTheRoom(cull);
}

// The legacy view following of one view.
void FollowView(RoomView& view)
{
    CInstance* instance = Camera_FollowedInstance(view.object);
    if (instance == nullptr)
        return;
    Instance_EnsureBoundingBox(instance);
    // Rounded down so that the view follows whole room units: 10.7 gives 10 and -0.5 gives -1.
    const float tx = std::floor(instance->m_x), ty = std::floor(instance->m_y);
    view.viewX = Camera_FollowAxis(view.viewX, view.viewWidth, float(view.borderX), float(view.speedX), tx,
                                   Run_Room->m_width, true);
    view.viewY = Camera_FollowAxis(view.viewY, view.viewHeight, float(view.borderY), float(view.speedY), ty,
                                   Run_Room->m_height, true);
}

// A frame with no application surface to draw into (switched off, or one
// that cannot be had now) is drawn to the window at the window's size,
// which room drawing, the GUI and the mouse then take for the application
// surface's.
void DrawFrameToWindow(int32_t windowWidth, int32_t windowHeight)
{
    // The surface's id stays as it is. When the surface exists but could not be made the target,
    // the next KeepAppSurfaceUpToDate reads the true size back from it.
    g_ApplicationSurface.width = windowWidth;
    g_ApplicationSurface.height = windowHeight;
    g_WindowState.appSurfaceInUse = false;
}

// The application surface at the size it is to have (the size the game
// asked for last, else the one it had, else the window's), made again when
// it went (a device reset frees every surface) and resized between frames.
// One the driver cannot be given room for now is passed over for the frame:
// the room is drawn to the window, with the window's size as the
// application surface's, and the surface is made at the first frame that
// has room, without asking the driver in vain meanwhile. A resize waiting
// for room keeps the surface there is.
void KeepAppSurfaceUpToDate(int32_t windowWidth, int32_t windowHeight)
{
    RoomDrawState& d = g_RoomDraw;
    ApplicationSurface& app = g_ApplicationSurface;
    const DisplayGuiState& gui = g_DisplayGui;
    const bool enabled = gui.appSurfaceEnabled;
    if (enabled)
    {
        // The requested size is taken over only in the frame where the surface goes from off to
        // on; later changes come through the pending resize below.
        if (!d.appSurfaceEnabledBefore && gui.appSurfaceRequestedWidth > 0 &&
            gui.appSurfaceRequestedHeight > 0)
        {
            d.appSurfaceWidth = gui.appSurfaceRequestedWidth;
            d.appSurfaceHeight = gui.appSurfaceRequestedHeight;
        }
        // Comes after the requested size and so wins over it when both are waiting. The resize is
        // held until here so that the surface does not change size while a frame is being drawn
        // into it.
        if (d.appSurfaceResizePending)
        {
            d.appSurfaceResizePending = false;
            d.appSurfaceWidth = d.appSurfaceNewWidth;
            d.appSurfaceHeight = d.appSurfaceNewHeight;
        }
        // Zero or less means that no size has been settled yet. It stays settled afterwards, so a
        // later change of the window's size does not alter it.
        if (d.appSurfaceWidth <= 0 || d.appSurfaceHeight <= 0)
        {
            // A surface that was never made takes the size recorded for it,
            // else the window's.
            const bool recorded = app.width > 0 && app.height > 0;
            d.appSurfaceWidth = recorded ? app.width : windowWidth;
            d.appSurfaceHeight = recorded ? app.height : windowHeight;
        }
        const int32_t width = d.appSurfaceWidth, height = d.appSurfaceHeight;
        const Surface* surface = Surface_Get(app.id);
        // The old id is dropped before a new surface is tried. If there is no room for it, the id
        // stays -1 while the wanted size stays in g_RoomDraw, so the next frame tries again with
        // the same size.
        if (surface == nullptr)
        {
            app.id = -1;
            if (GR_Texture_TargetHasRoom(width, height))
            {
                // Set only around the call, so code reached from Surface_Create can tell that the
                // surface being made is the application surface.
                d.appSurfaceCreating = true;
                app.id = Surface_Create(width, height, -1);
                d.appSurfaceCreating = false;
            }
        }
        else if ((surface->width != width || surface->height != height) &&
                 GR_Texture_TargetHasRoom(width, height) && !Surface_Resize(app.id, width, height))
        {
            // The driver refused the size itself: the surface keeps its own.
            d.appSurfaceWidth = surface->width;
            d.appSurfaceHeight = surface->height;
        }
    }
    else if (Surface_Exists(app.id))
    {
        Surface_Free(app.id, true);
    }
    // Stored after the comparison above, so the next frame can recognise the surface being
    // switched on.
    d.appSurfaceEnabledBefore = enabled;
    if (!enabled)
        app.id = kNoApplicationSurface;
    // The published size is what the surface really has, not what is wanted. If a 640x480 surface
    // waits for room to become 1280x720, the rest of the frame works with 640x480.
    if (const Surface* surface = Surface_Get(app.id))
    {
        app.width = surface->width;
        app.height = surface->height;
        g_WindowState.appSurfaceInUse = true;
    }
    else
    {
        DrawFrameToWindow(windowWidth, windowHeight);
    }
}

void WindowView(int32_t windowWidth, int32_t windowHeight)
{
    // One unit of the view area is one window pixel, with the origin at the top left, which
    // matches the cull rectangle DrawRoom passes to the pre-draw event.
    GR_SetViewport(0, 0, windowWidth, windowHeight);
    if (g_GameFile.version2Mode)
        Room_ApplyDefaultCameraView(0.0f, 0.0f, float(windowWidth), float(windowHeight), 0.0f);
    else
        GR_SetViewArea(0.0f, 0.0f, float(windowWidth), float(windowHeight), 0.0f);
}

void DrawViews()
{
    CRoom* room = Run_Room;
    RoomDrawState& d = g_RoomDraw;
    if (room->m_bClearViewBackground)
        ClearWithWindowColour();
    // Stops when an event of a view changes the room, since the remaining views belong to the old
    // one.
    for (int32_t i = 0; i < ROOM_VIEW_COUNT && Run_Room == room; ++i)
    {
        g_RunGlobals.viewCurrent = i;
        RoomView& view = room->m_views[i];
        if (!view.visible)
            continue;
        // Put back after the view is drawn, so a change made to the scales while drawing it does
        // not move the ports of the following views.
        const float scaleX = d.portScaleX, scaleY = d.portScaleY;
        bool toSurface = view.surface != -1 && Surface_Exists(view.surface);
        CCamera* camera = g_GameFile.version2Mode ? g_CameraManager.GetCamera(view.camera) : nullptr;
        if (toSurface)
        {
            // Vertices still in the batch were meant for the target set so far, so they have to be
            // sent before it changes.
            Graphics_FlushBatch();
            if (g_GameFile.version2Mode)
                g_CameraManager.SetActiveCamera(view.camera);
            // A view surface that cannot be the target now is not popped
            // either: the view draws into its port as one without a surface.
            toSurface = Surface_SetTarget(0, view.surface);
        }
        if (toSurface)
        {
            // A view with its own surface fills all of it; its port position and the port scales
            // play no part.
            GR_SetViewport(0, 0, Surface_GetWidth(view.surface), Surface_GetHeight(view.surface));
        }
        else
        {
            // Ports are given in window layout and scaled to the application surface, with
            // fractions cut off. With a scale of 0.5, a port at 640 that is 640 wide becomes 320
            // and 320.
            GR_SetViewport(int32_t(float(view.portX) * scaleX), int32_t(float(view.portY) * scaleY),
                           int32_t(float(view.portWidth) * scaleX), int32_t(float(view.portHeight) * scaleY));
        }
        if (g_GameFile.version2Mode)
        {
            g_CameraManager.SetActiveCamera(view.camera);
            if (camera != nullptr)
            {
                camera->RunBeginScript();
                // The script may have destroyed the camera.
                if (CCamera* applied = g_CameraManager.GetCamera(view.camera))
                    applied->Apply();
            }
        }
        else
        {
            GR_SetViewArea(view.viewX, view.viewY, view.viewWidth, view.viewHeight, view.angle);
        }
        const GraphicsState& g = g_GraphicsState;
        // Copied because the draw events each set the shared cull rectangle, while DrawTheRoom
        // needs this view's one from start to end.
        const float cull[4] = {g.cullLeft, g.cullTop, g.cullRight, g.cullBottom};
        DrawView(cull);
        if (g_GameFile.version2Mode)
        {
            // Looked up again rather than using camera, since the draw events may have destroyed
            // it.
            if (CCamera* after = g_CameraManager.GetCamera(view.camera))
                after->RunEndScript();
            g_CameraManager.SetActiveCamera(-1);
        }
        // toSurface is true here only if Surface_SetTarget succeeded, so pushes and pops stay
        // paired.
        if (toSurface)
            Surface_PopTarget();
        d.portScaleX = scaleX;
        d.portScaleY = scaleY;
    }
    Graphics_FlushBatch();
}

void DrawWholeRoom()
{
    CRoom* room = Run_Room;
    g_RunGlobals.viewCurrent = 0;
    Graphics_FlushBatch();
    GR_SetViewport(0, 0, g_ApplicationSurface.width, g_ApplicationSurface.height);
    // The whole room is fitted to the application surface whatever their sizes: a 1000 wide room
    // on a 500 wide surface is drawn at half size. Without a room the mapping is one to one.
    const float width = room != nullptr ? float(room->m_width) : float(g_ApplicationSurface.width);
    const float height = room != nullptr ? float(room->m_height) : float(g_ApplicationSurface.height);
    if (g_GameFile.version2Mode)
        Room_ApplyDefaultCameraView(0.0f, 0.0f, width, height, 0.0f);
    else
        GR_SetViewArea(0.0f, 0.0f, width, height, 0.0f);
    const GraphicsState& g = g_GraphicsState;
    const float cull[4] = {g.cullLeft, g.cullTop, g.cullRight, g.cullBottom};
    DrawView(cull);
}

void DrawCursor(int32_t windowWidth, int32_t windowHeight)
{
    const int32_t sprite = g_GameState.cursorSprite;
    if (g_RoomSpriteDraw.spriteExists == nullptr || g_RoomSpriteDraw.drawSprite == nullptr ||
        !g_RoomSpriteDraw.spriteExists(sprite))
        return;
    // Moves the window's top left corner to where the centred projection of the GUI pass has it.
    // In an 800x600 window the shift is -400 and -300, so a mouse at (400, 300) lands in the
    // middle. The depth of 16000 lies between that projection's planes at 1 and 32000.
    Matrix4x4 view;
    view.SetIdentity();
    view.m[12] = -float(windowWidth) / 2.0f;
    view.m[13] = -float(windowHeight) / 2.0f;
    view.m[14] = 16000.0f;
    Graphics_SetMatrix(MATRIX_VIEW, view);
    // The cull rectangle is still in GUI coordinates while the cursor is placed in window pixels,
    // so testing against it could drop a visible cursor. The former setting is put back
    // afterwards.
    const bool custom = g_GraphicsState.noCulling;
    g_GraphicsState.noCulling = true;
    g_RoomSpriteDraw.drawSprite(sprite, g_RoomDraw.cursorImage, float(Window_GetMouseX()),
                                float(Window_GetMouseY()));
    g_GraphicsState.noCulling = custom;
}

} // namespace

// --- Per frame ---

void DrawRoom()
{
    RoomDrawState& d = g_RoomDraw;
    int32_t windowWidth, windowHeight;
    WindowSize(&windowWidth, &windowHeight);
    const ProfileScope profile(PROFILE_DrawRoom);
    KeepAppSurfaceUpToDate(windowWidth, windowHeight);
    // Read once, before any event of the frame, so the set, the pop and the later copy to the
    // window refer to the same surface even if game code changes the globals.
    const bool inUse = g_WindowState.appSurfaceInUse;
    const int32_t app = g_ApplicationSurface.id;

    WindowView(windowWidth, windowHeight);
    d.portScaleX = d.portScaleY = 1.0f;
    const float window[4] = {0.0f, 0.0f, float(windowWidth), float(windowHeight)};
    // Without a room the window is cleared as well, or the last picture would stay under what
    // follows.
    const bool clear = Run_Room == nullptr || Run_Room->m_bClearDisplayBuffer;
    // True when the clear was already done just before the first pre-draw event. Clearing again
    // later would wipe out what that event drew.
    const bool cleared = Room_PerformPreDrawEvent(window, EVENT_DRAW, kPreDraw, clear);
    // A target the driver could not set is not popped either: the stack
    // stays balanced and the room is drawn to the window instead.
    const bool onApp = inUse && Surface_SetTarget(0, app);
    if (inUse && !onApp)
        DrawFrameToWindow(windowWidth, windowHeight);
    // While the application surface is the target a clear would hit the surface, not the window,
    // so the window's clear waits until the surface is popped. When drawing straight to the window
    // it happens at once, before the room is drawn.
    const bool postponedClear = clear && !cleared && onApp;
    if (clear && !cleared && !onApp)
        ClearWithWindowColour();
    // Has to follow the choice of target: the port scales are computed from the size in
    // g_ApplicationSurface, which DrawFrameToWindow may just have replaced.
    Room_UpdateViews();
    // DrawLegacyScene merges by looking only at the next tile, so the tiles must already run from
    // deepest to nearest.
    if (!RoomHasLayers() && Run_Room != nullptr)
        Run_Room->SortTilesByDepth();
    if (Run_Room != nullptr && Run_Room->m_bViewsEnabled)
        DrawViews();
    else
        DrawWholeRoom();
    if (onApp)
    {
        const int64_t start = Timing_Time();
        Surface_PopTarget();
        d.popTime += Timing_Time() - start;
    }

    GR_SetViewport(0, 0, windowWidth, windowHeight);
    GR_SetViewArea(0.0f, 0.0f, float(windowWidth), float(windowHeight), 0.0f);
    // The post-draw event draws to the window one to one, so the scales are 1 while it runs and
    // are put back after it.
    const float scaleX = d.portScaleX, scaleY = d.portScaleY;
    d.portScaleX = d.portScaleY = 1.0f;
    if (postponedClear)
        ClearWithWindowColour();
    Room_PerformDrawEvent(window, EVENT_DRAW, kPostDraw);
    // The frame's own targets are popped by now, so anything left was set by game code without a
    // matching reset. The GUI, the cursor and the freeing of cameras are skipped for this frame.
    if (Surface_StackDepth() != 0)
    {
        RuntimeError("Unbalanced surface stack. You MUST use surface_reset_target() for each set.");
        return;
    }
    d.portScaleX = scaleX;
    d.portScaleY = scaleY;
    if (g_GameFile.version2Mode)
        GR_SetDepth(0.0f);
    // onApp rather than inUse is tested: if the surface could not be made the target, the room is
    // already in the window and a copy would cover it with old contents.
    if (g_DisplayGui.appSurfaceDrawAutomatically && onApp)
        Room_DrawApplicationSurface(app, 0.0f, 0.0f, float(windowWidth), float(windowHeight),
                                    g_GraphicsOptions.keepAspect, true);

    g_DisplayGui.guiPass = true;
    Room_BeginGuiPass();
    const GraphicsState& g = g_GraphicsState;
    // Room_BeginGuiPass has just set this rectangle in GUI coordinates. It is copied because the
    // events may alter the shared one, and all three need the same area.
    const float gui[4] = {g.cullLeft, g.cullTop, g.cullRight, g.cullBottom};
    Room_PerformDrawEvent(gui, EVENT_DRAW, kGuiBegin);
    Room_PerformDrawEvent(gui, EVENT_DRAW, kGui);
    Room_PerformDrawEvent(gui, EVENT_DRAW, kGuiEnd);
    g_DisplayGui.guiPass = false;

    DrawCursor(windowWidth, windowHeight);
    g_RunGlobals.viewCurrent = 0;
    // Left to the end of the frame, when the drawing code above no longer holds a camera pointer.
    g_CameraManager.FreeDestroyed();
}

void Room_UpdateViews()
{
    CRoom* room = Run_Room;
    if (room == nullptr)
        return;
    // The port scales are left at the 1 that DrawRoom has set before this call.
    if (!room->m_bViewsEnabled)
    {
        for (int32_t i = 0; i < ROOM_VIEW_COUNT; ++i)
            Window_ClearViewMapping(i);
        return;
    }
    for (int32_t i = 0; i < ROOM_VIEW_COUNT; ++i)
    {
        RoomView& view = room->m_views[i];
        if (!view.visible)
            continue;
        if (g_GameFile.version2Mode)
        {
            // viewCurrent names the view while its camera is updated, which can run game code;
            // that is also why the room is compared again below.
            g_RunGlobals.viewCurrent = i;
            if (view.camera != -1)
            {
                if (CCamera* camera = g_CameraManager.GetCamera(view.camera))
                    camera->Update();
            }
            g_RunGlobals.viewCurrent = 0;
            if (Run_Room != room)
                return;
        }
        else
        {
            FollowView(view);
        }
    }
    // Collects the rectangle around all visible ports, starting from an inverted one so that the
    // first visible port replaces all four edges.
    float left = 999999.0f, top = 999999.0f, right = -999999.0f, bottom = -999999.0f;
    for (int32_t i = 0; i < ROOM_VIEW_COUNT; ++i)
    {
        Window_ClearViewMapping(i);
        const RoomView& view = room->m_views[i];
        if (!view.visible)
            continue;
        Window_SetViewMapping(i, view.surface, view.camera, float(view.portX), float(view.portY),
                              float(view.portWidth), float(view.portHeight), view.viewX, view.viewY,
                              view.viewWidth, view.viewHeight, view.angle);
        left = std::min(left, float(view.portX));
        top = std::min(top, float(view.portY));
        right = std::max(right, float(view.portX + view.portWidth));
        bottom = std::max(bottom, float(view.portY + view.portHeight));
    }
    // Scales that rectangle to the application surface. Two 640 wide ports side by side span 1280;
    // on a 1920 wide surface the scale is 1.5 and each view gets 960.
    g_RoomDraw.portScaleX = float(g_ApplicationSurface.width) / (right - left);
    g_RoomDraw.portScaleY = float(g_ApplicationSurface.height) / (bottom - top);
}

void Room_SetWindowSize()
{
    CRoom* room = Run_Room;
    if (room == nullptr)
        return;
    int32_t width = room->m_width, height = room->m_height;
    if (room->m_bViewsEnabled)
    {
        // Measured from the window's origin, not from the leftmost port: a port at 100 that is 640
        // wide asks for 740. The start value keeps the window at 8x8 or more even when no view is
        // visible.
        width = height = 8;
        for (const RoomView& view : room->m_views)
        {
            if (!view.visible)
                continue;
            width = std::max(width, view.portX + view.portWidth);
            height = std::max(height, view.portY + view.portHeight);
        }
    }
    // A display size of zero or less sets no limit; otherwise it would shrink the window to
    // nothing.
    const int32_t displayWidth = Window().displayWidth(), displayHeight = Window().displayHeight();
    if (displayWidth > 0)
        width = std::min(width, displayWidth);
    if (displayHeight > 0)
        height = std::min(height, displayHeight);
    // Asks for a new size only when it differs, so a room of the same size leaves the window as it
    // is.
    if (width != Window_GetClientWidth() || height != Window_GetClientHeight())
        GR_SetScreenSize(width, height);
}

void Room_ApplyCameraView(CCamera* camera, float x, float y, float width, float height, float angle)
{
    if (camera == nullptr)
        return;
    if (camera->Is2D())
    {
        // A 2D camera is rebuilt every time (no cache of computed cameras:
        // the picture is the same).
        camera->SetViewX(x);
        camera->SetViewY(y);
        camera->SetViewWidth(width);
        camera->SetViewHeight(height);
        camera->SetViewAngle(angle);
        camera->BuildOrthoMatrices(x + width / 2.0f, y + height / 2.0f);
        camera->Apply();
        return;
    }
    // The eye stands width units in front of the room plane. The projection is 1 wide and height /
    // width tall at distance 1, so at distance width it covers exactly the view: for 640x480 it is
    // 1 by 0.75, and at 640 it is 640 by 480.
    const float cx = x + width / 2.0f, cy = y + height / 2.0f;
    const float radians = angle * 0.017453292f;
    Matrix4x4 view, projection;
    // The up vector turns with the angle: 0 degrees gives (0, 1), 90 degrees gives (-1, 0).
    view.SetLookAt({cx, cy, -width}, {cx, cy, 0.0f}, {std::sin(-radians), std::cos(-radians), 0.0f});
    camera->SetViewMatrix(view);
    // The negated height flips the vertical axis. A width of zero gives a height of zero instead
    // of a division by zero.
    projection.SetPerspective(1.0f, width != 0.0f ? -(height / width) : 0.0f, 1.0f, 32000.0f);
    camera->SetProjMatrix(projection);
    camera->Apply();
    GraphicsState& g = g_GraphicsState;
    // The view rectangle cannot be read off these matrices directly, so it is recorded here, after
    // Apply, together with the cull area it implies.
    g.viewX = x;
    g.viewY = y;
    g.viewWidth = width;
    g.viewHeight = height;
    g.viewAngle = angle;
    GR_SetCullArea(x, y, width, height, angle);
}

void Room_ApplyDefaultCameraView(float x, float y, float width, float height, float angle)
{
    Room_ApplyCameraView(g_CameraManager.GetCamera(g_DefaultCameraId), x, y, width, height, angle);
    g_CameraManager.SetActiveCamera(g_DefaultCameraId);
}

void Room_DrawApplicationSurface(int32_t id, float x, float y, float width, float height, bool keepAspect,
                                 bool resetStates)
{
    // Sends what was drawn before with the states it was drawn under, ahead of the state changes
    // below.
    Graphics_FlushBatch();
    const Surface* surface = Surface_Get(id);
    if (surface == nullptr || GR_Texture_GetGLTexture(surface->textureId) == nullptr)
        return;
    if (resetStates)
    {
        for (int32_t state : {RS_CULLMODE, RS_ZTESTENABLE, RS_LIGHTING, RS_FOGENABLE, RS_ALPHABLENDENABLE,
                              RS_ALPHATESTENABLE, RS_STENCILENABLE})
            Graphics_SetRenderState(state, 0);
    }
    // Fits the surface into the area with bars on one axis. A 640x480 surface in 1920x1080 has
    // aspect 1.333 and would need a height of 1440, so the width becomes 1440 with 240 free on
    // each side. A 1280x720 surface in 1000x1000 gets height 562.5 and offset 218.75.
    float drawnWidth = width, drawnHeight = height, offsetX = 0.0f, offsetY = 0.0f;
    const float sw = float(surface->width), sh = float(surface->height);
    if (keepAspect && sw > 0.0f && sh > 0.0f)
    {
        const float aspect = sw / sh;
        if (height > width / aspect)
        {
            drawnHeight = sh / sw * width;
            offsetY = (height - drawnHeight) / 2.0f;
        }
        else if (height < width / aspect)
        {
            drawnWidth = aspect * height;
            offsetX = (width - drawnWidth) / 2.0f;
        }
    }
    Surface_DrawStretched(id, x + offsetX, y + offsetY, drawnWidth, drawnHeight, 0xFFFFFF, 1.0f);
    Graphics_FlushBatch();
    // Sends the complete requested state to GL again, not just the states marked as changed. The
    // flush above has to come first so that the copy is drawn without them.
    if (resetStates)
        g_RenderStateManager.ApplyAll();
}

// --- GUI ---

void Room_ComputeGuiTransform(float world[16], float inverse[16], float* scaleX, float* scaleY,
                              float* offsetX, float* offsetY)
{
    // Indices 0, 5, 10 and 15 form the diagonal of a 4x4 matrix, so both start as the identity.
    for (int32_t i = 0; i < 16; ++i)
        world[i] = inverse[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    int32_t windowWidth, windowHeight;
    WindowSize(&windowWidth, &windowHeight);
    const DisplayGuiState& gui = g_DisplayGui;
    int32_t guiWidth = gui.guiWidth, guiHeight = gui.guiHeight;
    // One negative dimension is enough for both to be taken from the application surface, or from
    // the window when there is none.
    if (guiWidth < 0 || guiHeight < 0)
    {
        const bool surface = Surface_Exists(g_ApplicationSurface.id);
        guiWidth = surface ? Surface_GetWidth(g_ApplicationSurface.id) : windowWidth;
        guiHeight = surface ? Surface_GetHeight(g_ApplicationSurface.id) : windowHeight;
    }
    int32_t x0, y0, x1, y1;
    Window_GetAppSurfaceRect(&x0, &y0, &x1, &y1);
    // The maximised GUI uses the game's own scale and offset. Offsets count from the window's top
    // left corner while the projection is centred, so half the window is taken off, rounded down
    // to whole pixels: 640 for a window 1281 wide.
    if (gui.guiMaximised)
    {
        *offsetX = (gui.guiOffsetX == kUnsetGuiOffset ? -0.0f : gui.guiOffsetX) -
                   std::floor(float(windowWidth) * 0.5f);
        *offsetY = (gui.guiOffsetY == kUnsetGuiOffset ? -0.0f : gui.guiOffsetY) -
                   std::floor(float(windowHeight) * 0.5f);
        *scaleX = gui.guiScaleX;
        *scaleY = gui.guiScaleY;
    }
    else
    {
        // A GUI of no size maps one to one rather than to infinity.
        *scaleX = guiWidth > 0 ? float(x1 - x0) / float(guiWidth) : 1.0f;
        *scaleY = guiHeight > 0 ? float(y1 - y0) / float(guiHeight) : 1.0f;
        *offsetX = float(x1 - x0) * -0.5f;
        *offsetY = float(y1 - y0) * -0.5f;
    }
    // A scale of zero is kept in the world matrix but replaced by 1 in the inverse, which would
    // otherwise divide by zero.
    const float sx = *scaleX != 0.0f ? *scaleX : 1.0f, sy = *scaleY != 0.0f ? *scaleY : 1.0f;
    world[0] = *scaleX;
    world[5] = *scaleY;
    world[12] = *offsetX;
    world[13] = *offsetY;
    world[14] = 16000.0f;
    inverse[0] = 1.0f / sx;
    inverse[5] = 1.0f / sy;
    // Takes window pixels back to GUI units. With a window 1920 wide, an application rectangle
    // 1440 wide and a GUI 720 wide, the scale is 2 and the offset -720, which makes this -120.
    // Window x 240, the left edge of the picture, becomes 240 / 2 - 120 = 0.
    inverse[12] = -(float(windowWidth) * 0.5f + *offsetX) / sx;
    inverse[13] = -(float(windowHeight) * 0.5f + *offsetY) / sy;
    inverse[14] = -1.0f;
}

void Room_UpdateGuiTransform()
{
    RoomDrawState& d = g_RoomDraw;
    float scaleX, scaleY, offsetX, offsetY;
    // The inverse goes straight into g_DisplayGui, so it changes together with the matrix used for
    // drawing.
    Room_ComputeGuiTransform(d.guiMatrix, g_DisplayGui.inverseGuiMatrix, &scaleX, &scaleY, &offsetX,
                             &offsetY);
    Matrix4x4 world;
    std::copy(d.guiMatrix, d.guiMatrix + 16, world.m);
    Graphics_SetMatrix(MATRIX_VIEW, world);
    int32_t windowWidth, windowHeight;
    WindowSize(&windowWidth, &windowHeight);
    const float sx = scaleX != 0.0f ? scaleX : 1.0f, sy = scaleY != 0.0f ? scaleY : 1.0f;
    GraphicsState& g = g_GraphicsState;
    // The window's edges in GUI units, rounded outwards so that partly covered units count. With a
    // window 1920 wide, scale 2 and offset -720, the range is -120 to 840: bars beside a 720 wide
    // GUI can still be drawn on.
    g.cullLeft = std::floor((-float(windowWidth) / 2.0f - offsetX) / sx);
    g.cullTop = std::floor((-float(windowHeight) / 2.0f - offsetY) / sy);
    g.cullRight = std::ceil((float(windowWidth) / 2.0f - offsetX) / sx);
    g.cullBottom = std::ceil((float(windowHeight) / 2.0f - offsetY) / sy);
    GR_InvalidateCullBounds();
}

void Room_BeginGuiPass()
{
    int32_t windowWidth, windowHeight;
    WindowSize(&windowWidth, &windowHeight);
    GR_SetViewport(0, 0, windowWidth, windowHeight);
    Matrix4x4 projection;
    // Centred on the origin and as large as the window, so one unit is one pixel before the GUI
    // scale. The sign of the height, combined with yFlip, decides which way up the target is
    // drawn.
    projection.SetOrthographic(float(windowWidth), -(float(windowHeight) * float(g_GraphicsState.yFlip)),
                               1.0f, 32000.0f);
    Graphics_SetMatrix(MATRIX_PROJECTION, projection);
    // Supplies the other half of the mapping, the view matrix, and the cull rectangle that the GUI
    // events take.
    Room_UpdateGuiTransform();
}

void Room_ApplyGuiView()
{
    Room_BeginGuiPass();
}

// --- Inside one view ---

void Room_DrawInstance(CInstance* instance)
{
    if (HasEvent(instance, EVENT_DRAW, 0))
    {
        g_RoomDraw.drawingInstance = instance;
        // The destructor resets drawingInstance on the way out of this block, even if the event is
        // left by an exception.
        struct Clear
        {
            ~Clear() { g_RoomDraw.drawingInstance = nullptr; }
        } clear;
        PerformEventInstance(instance, instance, EVENT_DRAW, 0);
        return;
    }
    // The sprite layer draws an instance that has no Draw event of its own
    // (an instance without a sprite, index -1, draws nothing).
    if (instance->m_spriteIndex >= 0 && g_RoomSpriteDraw.drawInstance != nullptr &&
        g_RoomSpriteDraw.spriteExists != nullptr && g_RoomSpriteDraw.spriteExists(instance->m_spriteIndex))
        g_RoomSpriteDraw.drawInstance(instance);
}

void DrawTheRoom(const float cull[4])
{
    const ProfileScope profile(PROFILE_DrawTheRoom);
    SetCull(cull);
    CRoom* room = Run_Room;
    if (room != nullptr)
    {
        const int64_t start = Timing_Time();
        // The room's colour is made opaque before clearing. A room that neither shows its colour
        // nor clears the display buffer is not cleared here and is drawn over what the target
        // holds.
        if (room->m_bShowColour)
            Graphics_Clear(room->m_colour | 0xFF000000u, 0, 7, 1.0f);
        else if (room->m_bClearDisplayBuffer)
            Graphics_Clear(0, 0, 6, 1.0f);
        g_RoomDraw.clearTime += Timing_Time() - start;
    }
    Room_PerformDrawEvent(cull, EVENT_DRAW, kDrawBegin);
    // The draw begin event may have replaced the room. Its contents are then left out, since cull
    // and the clear above were meant for the old one.
    if (Run_Room != nullptr && Run_Room == room)
    {
        if (RoomHasLayers())
        {
            if (g_RoomLayerDraw.drawRoomLayers != nullptr)
                g_RoomLayerDraw.drawRoomLayers(cull);
        }
        else
        {
            DrawLegacyScene(cull);
        }
    }
    Room_PerformDrawEvent(cull, EVENT_DRAW, kDrawEnd);
}

void Room_PerformDrawEvent(const float cull[4], int32_t type, int32_t subtype)
{
    // Set even when there is no room, so the caller's rectangle applies to whatever is drawn next.
    SetCull(cull);
    if (Run_Room == nullptr)
        return;
    // With layers the whole walk is handed over, and the active list is not walked as well, or
    // instances could get the event twice.
    if (RoomHasLayers())
    {
        if (g_RoomLayerDraw.performDrawEvent != nullptr)
            g_RoomLayerDraw.performDrawEvent(type, subtype, nullptr, nullptr);
        return;
    }
    WalkActiveList(type, subtype, [] {});
}

bool Room_PerformPreDrawEvent(const float cull[4], int32_t type, int32_t subtype, bool clear)
{
    SetCull(cull);
    // Returning false tells DrawRoom that the clear is still to be done.
    if (Run_Room == nullptr)
        return false;
    bool cleared = false;
    // Holds the clear back until an event is really about to run. The flag makes later calls do
    // nothing, and it is also the result: it stays false if no instance has the event.
    auto before = [&]
    {
        if (clear && !cleared)
        {
            ClearWithWindowColour();
            cleared = true;
        }
    };
    if (RoomHasLayers())
    {
        if (g_RoomLayerDraw.performDrawEvent != nullptr)
        {
            // A lambda with captures does not convert to a plain function pointer, so its address
            // travels as the user argument and is cast back. It lives on this stack frame and must
            // not be kept after the call.
            g_RoomLayerDraw.performDrawEvent(
                type, subtype, [](void* user) { (*static_cast<decltype(before)*>(user))(); }, &before);
        }
        return cleared;
    }
    WalkActiveList(type, subtype, before);
    return cleared;
}

// --- Services ---

namespace
{

void TimingBegin(uint32_t colour, const char* name)
{
    TimingBar_Begin(colour, name);
}

int32_t CreateViewCamera(const int32_t d[9])
{
    // The nine numbers fill the definition by position, so their order has to match the order of
    // its fields.
    const RoomViewDefinition definition{d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8]};
    return g_CameraManager.CreateFromRoomView(definition)->GetID();
}

int32_t CloneViewCamera(int32_t camera)
{
    CCamera* clone = g_CameraManager.CloneCamera(camera);
    // -1 is the id for no camera, as the view code above also takes it.
    return clone != nullptr ? clone->GetID() : -1;
}

void KeepViewCamera(int32_t camera)
{
    if (CCamera* c = g_CameraManager.GetCamera(camera))
        c->SetCreatedForRoom(false);
}

void RoomStarted()
{
    if (g_GameFile.version2Mode)
        g_CameraManager.EnsureScriptInstance();
    Room_SetWindowSize();
}

void RoomEnding()
{
    if (Run_Room != nullptr)
    {
        // The views' cameras are marked before RoomEnd runs below, so that it already finds which
        // of them belong to a persistent room.
        for (const RoomView& view : Run_Room->m_views)
        {
            if (CCamera* camera = g_CameraManager.GetCamera(view.camera))
                camera->SetKeep(Run_Room->m_bPersistent);
        }
    }
    if (g_GameFile.version2Mode)
        g_CameraManager.RoomEnd();
}

// The four corners of a camera's view area in the room: the clip-space
// corners (-1, 1), (1, 1), (1, -1), (-1, -1) through its inverse
// view-projection, the camera updated first when its matrices are stale.
bool CameraViewCorners(int32_t id, float corners[8])
{
    CCamera* camera = g_CameraManager.GetCamera(id);
    if (camera == nullptr)
        return false;
    if (camera->IsDirty())
        camera->Update();
    const Matrix4x4 inverse = camera->GetInvViewProjMatrix();
    const float* m = inverse.m;
    const float clip[4][2] = {{-1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, -1.0f}, {-1.0f, -1.0f}};
    for (int i = 0; i < 4; ++i)
    {
        const float cx = clip[i][0], cy = clip[i][1];
        // The clip-space depth is taken as 0, so the third column drops out. For an unrotated
        // orthographic view of 640 units starting at 0, m[0] and m[12] are both 320 and w is 1, so
        // -1 gives 0 and 1 gives 640. A w of zero is replaced to avoid dividing by it.
        float w = m[3] * cx + m[7] * cy + m[15];
        if (w == 0.0f)
            w = 1.0f;
        corners[2 * i] = (m[0] * cx + m[4] * cy + m[12]) / w;
        corners[2 * i + 1] = (m[1] * cx + m[5] * cy + m[13]) / w;
    }
    return true;
}

void ResetRoomDrawing(int32_t part)
{
    RoomDrawState& d = g_RoomDraw;
    switch (part)
    {
    case ROOM_DRAWING_PORT_SCALES:
        d.portScaleX = d.portScaleY = 1.0f;
        break;
    case ROOM_DRAWING_CURSOR:
        d.cursorImage = 0;
        break;
    default:
        // Any other part number means a full reset, which also forgets the application surface's
        // id; RoomDraw_Reset leaves that id alone.
        d = RoomDrawState{};
        g_ApplicationSurface.id = kNoApplicationSurface;
        break;
    }
}

} // namespace

void RoomDraw_InstallRunServices()
{
    // The running code calls drawing through these tables, so this has to be done before the first
    // room starts or a frame is drawn.
    g_RunGraphics.drawRoom = DrawRoom;
    g_RunGraphics.timingBegin = TimingBegin;
    g_RunGraphics.timingEnd = TimingBar_End;
    g_RunGraphics.createViewCamera = CreateViewCamera;
    g_RunGraphics.cloneViewCamera = CloneViewCamera;
    g_RunGraphics.keepViewCamera = KeepViewCamera;
    g_RunGraphics.roomStarted = RoomStarted;
    g_RunGraphics.roomEnding = RoomEnding;
    g_RunGraphics.roomWindowSize = Room_SetWindowSize;
    g_RunGraphics.applicationSurface = [] { return g_ApplicationSurface.id; };
    g_RunGraphics.drawColour = Draw_GetColour;
    g_RunGraphics.rectangleColour = Draw_RectangleColour;
    g_RunGraphics.cameraViewCorners = CameraViewCorners;
    g_RunGraphics.resetRoomDrawing = ResetRoomDrawing;
    g_RunGraphics.resetCameras = []
    {
        // The default camera is made again at once, because drawing without views in version 2
        // mode looks it up by its id.
        g_CameraManager.Clear();
        Room_CreateDefaultCamera();
    };
    g_PlatformLaterServices.updateGuiTransform = Room_UpdateGuiTransform;
    g_PlatformLaterServices.appSurfaceSize = [](int32_t* width, int32_t* height)
    {
        *width = Surface_GetWidth(g_ApplicationSurface.id);
        *height = Surface_GetHeight(g_ApplicationSurface.id);
    };
    g_PlatformLaterServices.appSurfaceRect = [](float* x1, float* y1, float* x2, float* y2)
    {
        int32_t left, top, right, bottom;
        Window_GetAppSurfaceRect(&left, &top, &right, &bottom);
        *x1 = float(left), *y1 = float(top), *x2 = float(right), *y2 = float(bottom);
    };
}

void RoomDraw_Reset()
{
    g_RoomDraw = RoomDrawState{};
}
