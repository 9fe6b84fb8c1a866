/*
 * Keeps the table of surfaces, which are off-screen render targets found by id, and the stack that
 * switches drawing between them and the back buffer. A record holds an id, a texture id and a
 * size; drawing and reading go through the texture, while the pixels live in the texture table.
 * Setting slot 0 saves the viewport, view, matrices and target list in a stack entry, and popping
 * puts them back, so sets and pops must pair up. The entry stack here and the back end's
 * render-target stack have to move together, and the failure paths are ordered for that. Queued
 * vertices are flushed before a target changes, a texture is replaced or pixels are read.
 */
#include "Files/Graphics/Graphics_Surface.h"

#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Platform.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Hash.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>

// Id and size of the application surface, kept apart from its table record. The size queries
// answer from here for that id, so creating, resizing and releasing have to update both copies.
ApplicationSurface g_ApplicationSurface;

namespace
{

constexpr float kDegreesToRadiansSurface = 0.017453292f;

// What one slot 0 push saves, so that the matching pop can bring the earlier drawing state back.
struct SurfaceStackEntry
{
    // Left, top, width and height in the order GR_SetViewport takes them.
    int32_t viewport[4];
    float view[5]; // x, y, width, height, angle
    Matrix4x4 viewMatrix;
    Matrix4x4 projectionMatrix;
    bool projection2D;
    // The four targets as they were before the push. With surface 5 set from the back buffer and
    // then 7 on top, the first entry holds -1 in slot 0 and the second holds 5.
    int32_t targets[4];
    // Whether a camera was active when the entry was pushed: its matrices
    // are then the camera's, else the renderer's own.
    bool hadCamera;
};

// All state of this module except the application surface, in one block so that Surface_Reset can
// drop it in one step.
struct SurfaceState
{
    Hash<Surface> table{128};
    // Where the search for a free id starts. It moves past each id handed out, so a freed id is
    // not given to a new surface until a reset.
    int32_t nextId = 0;
    // Surface ids bound now, by slot; -1 names no surface, which for slot 0 means the back buffer.
    int32_t targets[4] = {-1, -1, -1, -1};
    SurfaceStackEntry stack[kSurfaceStackSize] = {};
    // Number of live entries. The next push writes stack[depth], a pop reads stack[depth - 1].
    int32_t depth = 0;
};
SurfaceState* g_Surfaces = nullptr;

// Makes the state on first use. The plain queries test g_Surfaces themselves instead, so asking
// about a surface does not allocate the table.
SurfaceState& State()
{
    if (g_Surfaces == nullptr)
        g_Surfaces = new SurfaceState;
    return *g_Surfaces;
}

// Looks at all four slots, so a surface bound as an extra target in slots 1 to 3 counts too. An id
// of -1 would match an unused slot; Surface_IsInUse filters negative ids for that reason.
bool IsCurrentTarget(int32_t id)
{
    const SurfaceState& s = State();
    return std::find(std::begin(s.targets), std::end(s.targets), id) != std::end(s.targets);
}

// A render-target texture of the size; -1 when it cannot be made.
int32_t NewRenderTarget(int32_t width, int32_t height, int32_t format)
{
    if (width <= 0 || height <= 0)
        return -1;
    // The size limit is tested only while graphics are up.
    if (Graphics_IsUp() && (width > g_GraphicsCaps.maxTextureSize || height > g_GraphicsCaps.maxTextureSize))
        return -1;
    const int32_t texture = GR_Texture_Create(width, height, true, 0, format);
    const GLTexture* gl = GR_Texture_GetGLTexture(texture);
    // A texture counts as a render target here only with a real size and, while graphics are up, a
    // framebuffer. One that falls short is freed at once, so the caller has nothing to clean up
    // after a -1.
    if (gl == nullptr || gl->width <= 0 || gl->height <= 0 || (Graphics_IsUp() && gl->framebuffer <= 0))
    {
        GR_Texture_Free(texture);
        return -1;
    }
    return texture;
}

// The table's nodes hold their records by pointer and removing a node does
// not free its record: the record goes here too.
void RemoveRecord(int32_t id)
{
    SurfaceState& s = State();
    // The pointer has to be fetched before the node goes, since afterwards the id no longer leads
    // to the record. For an unknown id it is null and the delete does nothing.
    Surface* record = s.table.Find(id);
    s.table.Remove(id);
    delete record;
}

// A negative id asks for a new surface. An id of 0 or more gives a new texture to a record that
// already exists, such as one that Surface_ReleaseTexture emptied while keeping its id. Returns
// the id, or -1 on failure.
int32_t CreateSurface(int32_t width, int32_t height, int32_t id, int32_t format)
{
    SurfaceState& s = State();
    Surface* record;
    if (id < 0)
    {
        // With nextId at 3 and surfaces 3 and 4 present, the loop stops at 5 and nextId becomes 6.
        id = s.nextId;
        while (s.table.Find(id) != nullptr)
            ++id;
        s.nextId = id + 1;
        // A node without a record counts as free.
        s.table.Remove(id);
        // The record goes into the table without a texture yet; if making the texture fails below,
        // RemoveRecord takes it out again.
        record = new Surface{id, -1, 0, 0};
        s.table.Insert(id, record);
    }
    else
    {
        record = s.table.Find(id);
        if (record == nullptr)
            return -1;
    }
    const int32_t texture = NewRenderTarget(width, height, format);
    if (texture < 0)
    {
        // On failure the record goes even when the caller passed an existing id, so that id stops
        // being valid. The application surface keeps its id in the global, with a size of 1 x 1.
        if (id == g_ApplicationSurface.id)
            g_ApplicationSurface.width = g_ApplicationSurface.height = 1;
        RemoveRecord(id);
        return -1;
    }
    record->textureId = texture;
    record->width = width;
    record->height = height;
    if (id == g_ApplicationSurface.id)
    {
        g_ApplicationSurface.width = width;
        g_ApplicationSurface.height = height;
    }
    return id;
}

// Null both for a missing surface and for one whose texture id leads to no GLTexture, so callers
// need a single test.
GLTexture* SurfaceTexture(const Surface* surface)
{
    return surface != nullptr ? GR_Texture_GetGLTexture(surface->textureId) : nullptr;
}

} // namespace

// --- Table ---

Surface* Surface_Get(int32_t id)
{
    return g_Surfaces != nullptr ? g_Surfaces->table.Find(id) : nullptr;
}

bool Surface_Exists(int32_t id)
{
    return Surface_Get(id) != nullptr;
}

int32_t Surface_Create(int32_t width, int32_t height, int32_t id)
{
    return CreateSurface(width, height, id, 0);
}

int32_t Surface_CreateWithFormat(int32_t width, int32_t height, int32_t id, int32_t format)
{
    return CreateSurface(width, height, id, format);
}

// Frees the texture but keeps the record and its id, so that a later Surface_Create with the same
// id can fill it again. Until then the surface exists with size 0 x 0.
bool Surface_ReleaseTexture(int32_t id)
{
    Surface* surface = Surface_Get(id);
    if (surface == nullptr)
        return false;
    // The pop comes before the free, so that drawing has left the texture by the time it goes
    // away.
    if (IsCurrentTarget(id) && State().depth > 0)
        Surface_PopTarget();
    GR_Texture_Free(surface->textureId);
    surface->textureId = -1;
    surface->width = surface->height = 0;
    if (id == g_ApplicationSurface.id)
        g_ApplicationSurface.width = g_ApplicationSurface.height = 1;
    return true;
}

// Swaps in a new texture of the new size; the old picture is not copied across.
bool Surface_Resize(int32_t id, int32_t width, int32_t height)
{
    // This covers surfaces waiting further down the stack as well as the bound ones: a pop returns
    // to them with the viewport and view saved for the old size.
    if (Surface_IsInUse(id))
    {
        RuntimeError(
            "Surface in use via surface_set_target(). It can not be resized until it has been removed "
            "from the surface stack.");
        return false;
    }
    Surface* surface = Surface_Get(id);
    if (surface == nullptr)
        return false;
    // The new texture is made before the old one goes, so a size that cannot
    // be made leaves the surface as it was.
    const int32_t texture = NewRenderTarget(width, height, 0);
    if (texture < 0)
        return false;
    // Vertices still in the batch may draw with the old texture, so they have to go out before it
    // is freed.
    Graphics_FlushBatch();
    GR_Texture_Free(surface->textureId);
    surface->textureId = texture;
    surface->width = width;
    surface->height = height;
    if (id == g_ApplicationSurface.id)
    {
        g_ApplicationSurface.width = width;
        g_ApplicationSurface.height = height;
    }
    return true;
}

// Removes the surface with its record, so the id becomes invalid. The application surface goes
// only when force is set, which keeps an ordinary free from taking it away.
void Surface_Free(int32_t id, bool force)
{
    if (id == g_ApplicationSurface.id && !force)
        return;
    Graphics_FlushBatch();
    Surface* surface = Surface_Get(id);
    if (surface != nullptr)
    {
        if (IsCurrentTarget(id) && State().depth > 0)
            Surface_PopTarget();
        GR_Texture_Free(surface->textureId);
    }
    RemoveRecord(id);
    if (id == g_ApplicationSurface.id)
        g_ApplicationSurface.id = kNoApplicationSurface;
}

void Surface_FreeAll()
{
    if (g_Surfaces == nullptr)
        return;
    SurfaceState& s = State();
    for (int32_t bucket = 0; bucket <= s.table.Mask(); ++bucket)
    {
        // Nodes and records stay in place during the walk and only the textures go, so node->next
        // remains valid; Destroy empties the table afterwards. Mask() is itself a bucket index,
        // hence the <= in the outer loop.
        for (HashBase::Node* node = s.table.BucketAt(bucket).head; node != nullptr; node = node->next)
        {
            auto* surface = static_cast<Surface*>(node->value);
            if (surface == nullptr)
                continue;
            if (IsCurrentTarget(surface->id) && s.depth > 0)
                Surface_PopTarget();
            GR_Texture_Free(surface->textureId);
        }
    }
    s.table.Destroy();
    g_ApplicationSurface.id = kNoApplicationSurface;
}

// True if the surface is bound now or will be bound again by a later pop. With surface 5 set and
// then 7 on top, 7 is found in the targets and 5 in the second entry.
bool Surface_IsInUse(int32_t id)
{
    // The targets and the entries hold -1 where they name no surface: an id
    // no surface can have (-1, the application surface's marker) names
    // nothing that could be in use.
    if (id < 0 || g_Surfaces == nullptr)
        return false;
    const SurfaceState& s = State();
    if (IsCurrentTarget(id))
        return true;
    for (int32_t i = 0; i < s.depth; ++i)
    {
        const int32_t* t = s.stack[i].targets;
        if (std::find(t, t + 4, id) != t + 4)
            return true;
    }
    return false;
}

int32_t Surface_GetWidth(int32_t id)
{
    if (id == g_ApplicationSurface.id)
        return g_ApplicationSurface.width;
    const Surface* surface = Surface_Get(id);
    return surface != nullptr ? surface->width : -1;
}

int32_t Surface_GetHeight(int32_t id)
{
    if (id == g_ApplicationSurface.id)
        return g_ApplicationSurface.height;
    const Surface* surface = Surface_Get(id);
    return surface != nullptr ? surface->height : -1;
}

int32_t Surface_GetTexture(int32_t id)
{
    const Surface* surface = Surface_Get(id);
    return surface != nullptr ? surface->textureId : -1;
}

// --- Targets ---

bool Surface_SetTarget(int32_t slot, int32_t id)
{
    // Slot 0 is the main target and pushes an entry. Slots 1 to 3 add targets without one; they
    // come back with the target list that a slot 0 pop restores.
    if (slot < 0 || slot > 3)
        return false;
    SurfaceState& s = State();
    // Setting the surface a slot already holds needs no GL work, so only a real change requires
    // graphics to be up and the batch to be sent to the old target.
    if (s.targets[slot] != id)
    {
        if (!Graphics_IsUp())
            return false;
        Graphics_FlushBatch();
    }
    const Surface* surface = Surface_Get(id);
    if (surface == nullptr)
    {
        RuntimeError("Trying to set a surface target that does not exist.");
        return false;
    }
    GLTexture* texture = SurfaceTexture(surface);
    if (texture == nullptr)
        return false;
    if (s.depth >= kSurfaceStackSize)
    {
        RuntimeError("Surface stack is full - ensure surface_reset_target() is called for each "
                     "surface_set_target().");
        return false;
    }
    if (slot != 0)
    {
        if (s.targets[slot] == id)
            return true;
        if (!SetRenderTargetTexture(slot, texture))
            return false;
        s.targets[slot] = id;
        return true;
    }

    // The entry is filled completely before anything is switched, so it describes the state under
    // the old target. It does not count until depth is raised.
    const GraphicsState& g = g_GraphicsState;
    SurfaceStackEntry& entry = s.stack[s.depth];
    std::copy(g.viewport, g.viewport + 4, entry.viewport);
    // In version2Mode the view belongs to the active camera, so it is read from there; otherwise
    // the renderer's own view area and matrices are saved.
    CCamera* camera = g_GameFile.version2Mode ? g_CameraManager.GetActiveCamera() : nullptr;
    entry.hadCamera = camera != nullptr;
    if (camera != nullptr)
    {
        entry.view[0] = camera->GetViewX();
        entry.view[1] = camera->GetViewY();
        entry.view[2] = camera->GetViewWidth();
        entry.view[3] = camera->GetViewHeight();
        entry.view[4] = camera->GetViewAngle();
        entry.viewMatrix = camera->GetViewMatrix();
        entry.projectionMatrix = camera->GetProjMatrix();
    }
    else
    {
        entry.view[0] = g.viewX;
        entry.view[1] = g.viewY;
        entry.view[2] = g.viewWidth;
        entry.view[3] = g.viewHeight;
        entry.view[4] = g.viewAngle;
        // Without a camera the renderer's own matrices are what a pop puts
        // back (an entry must never restore matrices of an older push).
        Graphics_GetMatrix(MATRIX_VIEW, entry.viewMatrix);
        Graphics_GetMatrix(MATRIX_PROJECTION, entry.projectionMatrix);
    }
    entry.projection2D = g.projection2D;
    std::copy(s.targets, s.targets + 4, entry.targets);
    ++s.depth;
    // Setting the bound surface again still counts as a push, but the back end is left alone. The
    // matching pop then finds equal target lists and skips its GL work too.
    if (s.targets[0] == id)
        return true;
    if (!PushRenderTarget())
    {
        // The entry goes again, so the two stacks stay in step.
        --s.depth;
        RuntimeError("surface stack is full - ensure surface_reset_target() is called for each "
                     "surface_set_target().");
        return false;
    }
    // The back-end push has already succeeded here, so a failed bind undoes both stacks, and
    // targets[0] still names the old surface.
    if (!SetRenderTargetTexture(0, texture))
    {
        PopRenderTarget();
        --s.depth;
        return false;
    }
    // Drawing on a surface starts with one unit per pixel and the origin at its top left: a 320 x
    // 240 surface gets the viewport and view 0, 0, 320, 240 with no rotation.
    GR_SetViewport(0, 0, surface->width, surface->height);
    if (g_GameFile.version2Mode)
        Room_ApplyDefaultCameraView(0.0f, 0.0f, float(surface->width), float(surface->height), 0.0f);
    else
        GR_SetViewArea(0.0f, 0.0f, float(surface->width), float(surface->height), 0.0f);
    s.targets[0] = id;
    GR_InvalidateCullBounds();
    return true;
}

// Takes off the newest entry and restores what it saved. False means that the stack was empty or
// the GL work could not be done.
bool Surface_PopTarget()
{
    SurfaceState& s = State();
    if (s.depth == 0)
    {
        RuntimeError("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
        return false;
    }
    // Taken as a copy, so the values do not depend on the stack slot, which is free for the next
    // push once depth drops.
    const SurfaceStackEntry entry = s.stack[s.depth - 1];
    // Equal lists mean the entry came from setting the same surface twice, so there is no target
    // to switch back.
    const bool glWork = !std::equal(s.targets, s.targets + 4, entry.targets);
    if (glWork)
    {
        if (!Graphics_IsUp())
            return false;
        Graphics_FlushBatch();
        // The return comes before depth is lowered, so a failed back-end pop leaves the entry in
        // place.
        if (!PopRenderTarget())
            return false;
    }
    --s.depth;
    std::copy(entry.targets, entry.targets + 4, s.targets);
    g_GraphicsState.projection2D = entry.projection2D;
    // Back at the bottom of the stack during the GUI pass, the GUI view is applied afresh instead
    // of the saved one, even when the target did not change.
    if (s.depth == 0 && g_DisplayGui.guiPass)
    {
        Room_ApplyGuiView();
        if (glWork)
            GR_InvalidateCullBounds();
        return true;
    }
    if (!glWork)
        return true;
    GR_SetViewport(entry.viewport[0], entry.viewport[1], entry.viewport[2], entry.viewport[3]);
    if (g_GameFile.version2Mode && entry.hadCamera)
    {
        // The camera active now, which can differ from the one at the push or be null; the saved
        // rectangle is applied in both cases.
        CCamera* camera = g_CameraManager.GetActiveCamera();
        Room_ApplyCameraView(camera, entry.view[0], entry.view[1], entry.view[2], entry.view[3],
                             entry.view[4]);
        if (camera != nullptr)
        {
            // The matrices go in after the rectangle and before Apply, so a camera whose
            // projection was set by hand gets that projection back and not one worked out from the
            // rectangle.
            camera->SetViewMatrix(entry.viewMatrix);
            camera->SetProjMatrix(entry.projectionMatrix);
            camera->Apply();
        }
    }
    else if (g_GameFile.version2Mode)
    {
        // Pushed while no camera was active: that view and those matrices
        // come back, and again no camera is active.
        GraphicsState& g = g_GraphicsState;
        g.viewX = entry.view[0];
        g.viewY = entry.view[1];
        g.viewWidth = entry.view[2];
        g.viewHeight = entry.view[3];
        g.viewAngle = entry.view[4];
        // Sets the cull rectangle alone. GR_SetViewArea would also build its own view and
        // orthographic projection, while here the saved matrices are the ones wanted.
        GR_SetCullArea(entry.view[0], entry.view[1], entry.view[2], entry.view[3], entry.view[4]);
        Graphics_SetMatrix(MATRIX_VIEW, entry.viewMatrix);
        Graphics_SetMatrix(MATRIX_PROJECTION, entry.projectionMatrix);
        g_CameraManager.SetActiveCamera(-1);
    }
    else
    {
        GR_SetViewArea(entry.view[0], entry.view[1], entry.view[2], entry.view[3], entry.view[4]);
    }
    // The cull box was worked out for the surface's view, so it has to be marked stale or sprites
    // would be tested against the wrong area.
    GR_InvalidateCullBounds();
    return true;
}

// -1 stands for the back buffer, and is also the answer before any surface state exists.
int32_t Surface_GetTarget()
{
    return g_Surfaces != nullptr ? g_Surfaces->targets[0] : -1;
}

int32_t Surface_GetTargetExt(int32_t slot)
{
    if (slot < 0 || slot > 3)
        return -1;
    return g_Surfaces != nullptr ? g_Surfaces->targets[slot] : -1;
}

int32_t Surface_StackDepth()
{
    return g_Surfaces != nullptr ? g_Surfaces->depth : 0;
}

// --- Drawing ---
//
// Each draws the surface's texture through the texture table's quad
// writers; angles in degrees become radians.

void Surface_Draw(int32_t id, float x, float y)
{
    if (const Surface* surface = Surface_Get(id))
        GR_Texture_Draw(surface->textureId, x, y);
}

void Surface_DrawExt(int32_t id, float x, float y, float xScale, float yScale, float angle, uint32_t colour,
                     float alpha)
{
    // The origin is 0, 0, so scaling and rotation work about the surface's top left corner. An
    // angle of 90 degrees is passed on as about 1.5708 radians.
    if (const Surface* surface = Surface_Get(id))
        GR_Texture_DrawExt(surface->textureId, int32_t(colour), 0.0f, 0.0f, x, y, xScale, yScale,
                           angle * kDegreesToRadiansSurface, alpha);
}

void Surface_DrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour,
                           float alpha)
{
    const Surface* surface = Surface_Get(id);
    // The negated comparisons turn away NaN as well as zero and negative sizes. The surface's own
    // size is tested because it is the divisor below, and a released surface has size 0.
    if (surface == nullptr || !(width > 0.0f) || !(height > 0.0f) || surface->width <= 0 ||
        surface->height <= 0)
        return;
    // The wanted size becomes a scale: a 100 x 50 surface stretched to 200 x 200 is drawn with
    // scales 2 and 4.
    GR_Texture_DrawExt(surface->textureId, int32_t(colour), 0.0f, 0.0f, x, y, width / float(surface->width),
                       height / float(surface->height), 0.0f, alpha);
}

// Unlike the other draw calls here, which skip a missing surface silently, this one raises an
// error and returns false.
bool Surface_DrawPartExt(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xScale, float yScale, uint32_t colour, float alpha)
{
    const Surface* surface = Surface_Get(id);
    if (surface == nullptr)
    {
        RuntimeError("Trying to use non-existing surface.");
        return false;
    }
    GR_Texture_DrawPartExt(surface->textureId, int32_t(colour), left, top, width, height, x, y, xScale,
                           yScale, 0.0f, alpha);
    return true;
}

void Surface_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xScale, float yScale, float angle, uint32_t colour1, uint32_t colour2,
                         uint32_t colour3, uint32_t colour4, float alpha)
{
    if (const Surface* surface = Surface_Get(id))
        GR_Texture_DrawGeneral(surface->textureId, int32_t(colour1), int32_t(colour2), int32_t(colour3),
                               int32_t(colour4), left, top, width, height, x, y, xScale, yScale,
                               angle * kDegreesToRadiansSurface, alpha);
}

void Surface_DrawTiled(int32_t id, float x, float y, float xScale, float yScale, uint32_t colour, float alpha,
                       bool tileHorizontally, bool tileVertically)
{
    const GraphicsState& g = g_GraphicsState;
    // The tiles are laid out against the view area in g_GraphicsState, so the result depends on
    // the view in force at the call, including the one that setting a target put there.
    if (const Surface* surface = Surface_Get(id))
        GR_Texture_DrawTiled(surface->textureId, tileHorizontally, tileVertically, int32_t(colour), 0.0f,
                             0.0f, x, y, xScale, yScale, g.viewX, g.viewY, g.viewWidth, g.viewHeight, alpha);
}

// --- Reading ---

uint8_t* Surface_ReadPixels(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!Graphics_IsUp())
        return nullptr;
    // Sizes come from scripts: a rectangle that is empty, or whose pixels
    // would not fit in one block, reads nothing.
    if (width <= 0 || height <= 0 || int64_t(width) * int64_t(height) > int64_t(INT32_MAX) / 4)
        return nullptr;
    // Drawing still waiting in the batch has to reach the texture first, or the pixels read would
    // lack it.
    Graphics_FlushBatch();
    GLTexture* texture = SurfaceTexture(Surface_Get(id));
    if (texture == nullptr)
        return nullptr;
    // 64-bit sums, because x + width can pass the 32-bit range when x comes from a script.
    const int64_t right = int64_t(x) + width, bottom = int64_t(y) + height;
    if (x >= 0 && y >= 0 && right <= texture->width && bottom <= texture->height)
        return Graphics_ReadSurfacePixels(texture, x, y, width, height);
    g_pMainLog->Output("Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x,
                       y, width, height);
    auto* pixels = static_cast<uint8_t*>(MemAlloc(size_t(width) * size_t(height) * 4));
    if (pixels == nullptr)
        return nullptr;
    // The part of the rectangle that lies on the surface. For x = -2 and width = 4, left is 0 and
    // inRight is 2, so two columns are read.
    const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    const int64_t inRight = std::min<int64_t>(right, texture->width);
    const int64_t inBottom = std::min<int64_t>(bottom, texture->height);
    if (inRight > left && inBottom > top)
    {
        const int32_t w = int32_t(inRight - left), h = int32_t(inBottom - top);
        uint8_t* inside = Graphics_ReadSurfacePixels(texture, int32_t(left), int32_t(top), w, h);
        if (inside != nullptr)
        {
            // Shifts the rows read to their place in the full rectangle. With x = -2, y = 0 and
            // width = 4, row 0 lands at pixel 2 and row 1 at pixel 6, which are byte offsets 8 and
            // 24.
            for (int32_t row = 0; row < h; ++row)
                memcpy(pixels + (size_t(top - y + row) * size_t(width) + size_t(left - x)) * 4,
                       inside + size_t(row) * size_t(w) * 4, size_t(w) * 4);
            MemFree(inside);
        }
    }
    return pixels;
}

// The same read, delivered as a 32-bit bitmap that the caller owns.
TBitmap* Surface_GetPixels(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height)
{
    uint8_t* pixels = Surface_ReadPixels(id, x, y, width, height);
    if (pixels == nullptr)
        return nullptr;
    TBitmap* bitmap = TBitmap_Create();
    bitmap->SetPixelFormat(kBitmapFormat32);
    bitmap->SetWidth(width);
    bitmap->SetHeight(height);
    int stride = 0;
    uint8_t* rows = bitmap->Lock(0, nullptr, &stride);
    if (rows != nullptr)
    {
        // Copied row by row, since the bitmap's stride comes from Lock and need not equal width *
        // 4.
        for (int32_t row = 0; row < height; ++row)
            memcpy(rows + size_t(row) * size_t(stride), pixels + size_t(row) * size_t(width) * 4,
                   size_t(width) * 4);
    }
    bitmap->Unlock();
    MemFree(pixels);
    // Lock gave no memory, so there is no picture to return. The test waits until the pixel block
    // has been released, which both outcomes need.
    if (rows == nullptr)
    {
        delete bitmap;
        return nullptr;
    }
    return bitmap;
}

void Surface_WritePixels(int32_t id, const uint8_t* pixels, int32_t x, int32_t y, int32_t width,
                         int32_t height)
{
    // An empty rectangle or a null source is dropped before it reaches the back end.
    if (width <= 0 || height <= 0 || pixels == nullptr)
        return;
    Graphics_WriteTexturePixels(pixels, SurfaceTexture(Surface_Get(id)), x, y, width, height);
}

// Forgets the table, the stack and the application surface without touching textures or GL, so
// textures still wanted gone must be freed before by Surface_FreeAll. The next State() call starts
// again with ids from 0 and the back buffer as target.
void Surface_Reset()
{
    delete g_Surfaces;
    g_Surfaces = nullptr;
    g_ApplicationSurface = ApplicationSurface{};
}
