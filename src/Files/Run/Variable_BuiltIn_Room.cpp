// The room, view and background builtin variables. They read and write the
// running room's record directly and never look at self. Before the first
// room starts there is no room: reads give -1 (or what each says) and
// writes change nothing.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_EventContext.h"
#include "Files/Run/Variable_BuiltIn_Accessors.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_BackgroundServices.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Game.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_FrameClock.h"
#include "Platform/MemoryManager.h"

namespace
{

// The highest slot that is still valid, not the number of slots. ClampSlot takes it as an
// inclusive bound, so passing the count itself would let an index one past the array through.
constexpr int32_t HIGHEST_BACKGROUND = ROOM_BACKGROUND_COUNT - 1;
constexpr int32_t HIGHEST_VIEW = ROOM_VIEW_COUNT - 1;

// Frees r before overwriting it, so that a string it may still hold is let go first. Undefined
// counts as a successful read here, hence true.
bool ReadUndefined(RValue* r)
{
    RValue_Free(r);
    RValue_SetUndefined(r);
    return true;
}

// Returns true so that a getter can end with "return ReadReal(...)". A missing room is told to the
// script through the value and not through the result.
bool ReadReal(RValue* r, double d)
{
    BuiltinVar_SetReal(r, d);
    return true;
}

// The value goes through the integer conversion first and is then tested for being positive, so a
// negative number means false here. For example 0.4 becomes 0 and gives false, 1 gives true and -1
// gives false.
bool AsFlag(const RValue* v)
{
    return BuiltinVar_AsInteger(v) > 0;
}

// The background or view an index addresses in the running room (slot 0
// for an index outside the slots); null without a room.
RoomBackground* BackgroundAt(int32_t index)
{
    // The room is tested before its array is touched, so callers have just the null case to
    // handle. An index outside the slots is no error: with HIGHEST_BACKGROUND + 1 the caller reads
    // or writes slot 0.
    return Run_Room != nullptr ? &Run_Room->m_backgrounds[BuiltinVar_ClampSlot(index, HIGHEST_BACKGROUND)]
                               : nullptr;
}

// Works as BackgroundAt does, for the view slots. The pointer leads into the running room's own
// array, so a write through it changes that room at once and nothing has to be freed.
RoomView* ViewAt(int32_t index)
{
    return Run_Room != nullptr ? &Run_Room->m_views[BuiltinVar_ClampSlot(index, HIGHEST_VIEW)] : nullptr;
}

void InvalidateCullBounds()
{
    // The renderer's cull bounds follow the views; they are marked stale
    // here once the renderer keeps them.
}

// Shared by the two rejections in SV_room_speed. It just raises the error; the setter itself must
// still return false and leave the speed alone.
void RoomSpeedError()
{
    RuntimeError("Trying to set the room speed to a value <= 0.");
}

} // namespace

// --- Room, transition and instances ---

bool GV_room(CInstance*, int32_t, RValue* r)
{
    // Read from the event context and not from Run_Room, so this getter needs no test for a
    // missing room.
    return ReadReal(r, CurrentEventContext.roomIndex);
}

bool SV_room(CInstance*, int32_t, RValue* v)
{
    // Converted like every other number, so that an integer, a boolean or a
    // numeric string names the room it holds.
    Command_RoomGoto(BuiltinVar_AsInteger(v), g_RunGlobals.transitionKind);
    return true;
}

bool GV_room_first(CInstance*, int32_t, RValue* r)
{
    return ReadReal(r, Room_First());
}

bool GV_room_last(CInstance*, int32_t, RValue* r)
{
    return ReadReal(r, Room_Last());
}

bool GV_transition_kind(CInstance*, int32_t, RValue* r)
{
    return ReadReal(r, g_RunGlobals.transitionKind);
}

bool SV_transition_kind(CInstance*, int32_t, RValue* v)
{
    g_RunGlobals.transitionKind = BuiltinVar_AsInteger(v);
    g_pMainLog->Output("BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn "
                       "SV_TransitionKind() .\n");
    g_RunGlobals.transitionKind = 0;
    return true;
}

bool GV_transition_steps(CInstance*, int32_t, RValue* r)
{
    return ReadReal(r, 0.0);
}

// The value is not looked at and nothing is stored: the getter goes on giving 0.
bool SV_transition_steps(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_instance_count(CInstance*, int32_t, RValue* r)
{
    // Without a room the count is -1 and not 0, so a script can tell "no room" from a room that
    // has no active instances.
    return ReadReal(r, Run_Room != nullptr ? Run_Room->m_activeCount : -1);
}

bool GV_instance_id(CInstance*, int32_t index, RValue* r)
{
    double id = -4.0; // noone
    // The index must be below the active count as well as non-negative. Without a room, or outside
    // that range, id stays at -4.
    if (index >= 0 && Run_Room != nullptr && index < Run_Room->m_activeCount)
    {
        CInstance* instance = Run_Room->m_pActiveFirst;
        // The active instances form a linked list, so index 2 takes two steps from the first. The
        // cost grows with the index. The null test ends the walk if the list is shorter than the
        // count, and id then stays -4.
        for (int32_t i = 0; i < index && instance != nullptr; ++i)
            instance = instance->m_pRoomNext;
        if (instance != nullptr)
            id = instance->m_id;
    }
    return ReadReal(r, id);
}

bool GV_room_width(CInstance*, int32_t, RValue* r)
{
    return ReadReal(r, Run_Room != nullptr ? Run_Room->m_width : -1);
}

bool SV_room_width(CInstance*, int32_t, RValue* v)
{
    if (Run_Room != nullptr)
        Run_Room->m_width = BuiltinVar_AsInteger(v);
    return true;
}

bool GV_room_height(CInstance*, int32_t, RValue* r)
{
    return ReadReal(r, Run_Room != nullptr ? Run_Room->m_height : -1);
}

bool SV_room_height(CInstance*, int32_t, RValue* v)
{
    if (Run_Room != nullptr)
        Run_Room->m_height = BuiltinVar_AsInteger(v);
    return true;
}

bool GV_room_caption(CInstance*, int32_t, RValue* r)
{
    // A room without a caption and no room at all both read as an empty string, where the numeric
    // variables give -1.
    const char* caption = Run_Room != nullptr ? Run_Room->m_pCaption : nullptr;
    SetStringValue(r, caption != nullptr ? caption : "");
    return true;
}

bool SV_room_caption(CInstance*, int32_t, RValue* v)
{
    // Left before the text is duplicated: without a room nothing would own the copy.
    if (Run_Room == nullptr)
        return true;
    char* caption = nullptr;
    // The mask strips the extra bits of kind before the comparison. A value that is not a string
    // leaves caption null, so assigning a number clears the caption and it then reads as an empty
    // string.
    if ((v->kind & KIND_MASK) == KIND_STRING && v->str != nullptr)
        caption = DuplicateString(v->str->Text());
    // The room owns its caption, so the old one is released here and the new copy takes its place.
    // The copy is made before the release, so the new text is complete by the time the old one
    // goes.
    MemFree(Run_Room->m_pCaption);
    Run_Room->m_pCaption = caption;
    return true;
}

bool GV_room_speed(CInstance*, int32_t, RValue* r)
{
    // In this mode the speed belongs to the frame clock and not to the room, so it can be read
    // before the first room starts. In the other mode a missing room reads as undefined and not as
    // -1.
    if (g_GameFile.version2Mode)
        return ReadReal(r, g_FrameClock.GetFrameRate());
    if (Run_Room == nullptr)
        return ReadUndefined(r);
    return ReadReal(r, Run_Room->m_speed);
}

bool SV_room_speed(CInstance*, int32_t, RValue* v)
{
    // This test comes before the choice of mode, so both modes refuse zero and negative speeds,
    // with or without a room.
    if (BuiltinVar_AsInteger(v) <= 0)
    {
        RoomSpeedError();
        return false;
    }
    if (g_GameFile.version2Mode)
    {
        // The number is handed over without truncation, so a fractional rate such as 59.94 is not
        // cut to 59 here, unlike a room's own speed below.
        g_FrameClock.SetFrameRate(BuiltinVar_AsNumber(v));
        return true;
    }
    // A speed is a whole number of steps: what rounds up to 1 but truncates
    // to 0 would stop the room.
    const int32_t speed = BuiltinVar_AsTruncated(v);
    // With 0.6 the first test sees 1 and lets it pass, but the truncated speed is 0 and is refused
    // here. With 30.7 the room gets 30.
    if (speed < 1)
    {
        RoomSpeedError();
        return false;
    }
    // Without a room a valid speed is dropped and the write still succeeds; an invalid one has
    // already failed above.
    if (Run_Room != nullptr)
        Run_Room->m_speed = speed;
    return true;
}

bool GV_room_persistent(CInstance*, int32_t, RValue* r)
{
    // The conditions nest to the right and give three results: -1 without a room, 1 when set, 0
    // when not. The null test has to stay first because the next condition reads through Run_Room.
    return ReadReal(r, Run_Room == nullptr ? -1.0 : Run_Room->m_bPersistent ? 1.0 : 0.0);
}

bool SV_room_persistent(CInstance*, int32_t, RValue* v)
{
    if (Run_Room != nullptr)
        Run_Room->m_bPersistent = AsFlag(v);
    return true;
}

// --- Backgrounds ---

bool GV_background_color(CInstance*, int32_t, RValue* r)
{
    return ReadReal(r, Run_Room != nullptr ? double(Run_Room->m_colour) : -1.0);
}

bool SV_background_color(CInstance*, int32_t, RValue* v)
{
    // The cast wraps a negative integer modulo 2^32, so -1 is stored as 4294967295.
    if (Run_Room != nullptr)
        Run_Room->m_colour = uint32_t(BuiltinVar_AsInteger(v));
    return true;
}

bool GV_background_showcolor(CInstance*, int32_t, RValue* r)
{
    return ReadReal(r, Run_Room == nullptr ? -1.0 : Run_Room->m_bShowColour ? 1.0 : 0.0);
}

bool SV_background_showcolor(CInstance*, int32_t, RValue* v)
{
    if (Run_Room != nullptr)
        Run_Room->m_bShowColour = AsFlag(v);
    return true;
}

// One background field: its read (of b, the addressed background) and its
// write (of b and the value v).
#define BACKGROUND_VARIABLE(name, read, write)                                                               \
    bool GV_background_##name(CInstance*, int32_t index, RValue* r)                                          \
    {                                                                                                        \
        const RoomBackground* b = BackgroundAt(index);                                                       \
        return ReadReal(r, b != nullptr ? double(read) : -1.0);                                              \
    }                                                                                                        \
    bool SV_background_##name(CInstance*, int32_t index, RValue* v)                                          \
    {                                                                                                        \
        if (RoomBackground* b = BackgroundAt(index))                                                         \
            write;                                                                                           \
        return true;                                                                                         \
    }

// The expressions use b and v, which exist just inside the macro's functions, and v only in the
// setter. A comma outside parentheses would be taken as the start of another macro argument. Blend
// is read back through int32_t, so a stored 0xFFFFFFFF reads as -1, the number that a script would
// have written.
BACKGROUND_VARIABLE(visible, b->visible ? 1 : 0, b->visible = AsFlag(v))
BACKGROUND_VARIABLE(foreground, b->foreground ? 1 : 0, b->foreground = AsFlag(v))
BACKGROUND_VARIABLE(index, b->index, b->index = BuiltinVar_AsInteger(v))
BACKGROUND_VARIABLE(x, b->x, b->x = BuiltinVar_AsFloat(v))
BACKGROUND_VARIABLE(y, b->y, b->y = BuiltinVar_AsFloat(v))
BACKGROUND_VARIABLE(htiled, b->tileHorizontally ? 1 : 0, b->tileHorizontally = AsFlag(v))
BACKGROUND_VARIABLE(vtiled, b->tileVertically ? 1 : 0, b->tileVertically = AsFlag(v))
BACKGROUND_VARIABLE(xscale, b->xscale, b->xscale = BuiltinVar_AsFloat(v))
BACKGROUND_VARIABLE(yscale, b->yscale, b->yscale = BuiltinVar_AsFloat(v))
BACKGROUND_VARIABLE(hspeed, b->hspeed, b->hspeed = BuiltinVar_AsFloat(v))
BACKGROUND_VARIABLE(vspeed, b->vspeed, b->vspeed = BuiltinVar_AsFloat(v))
BACKGROUND_VARIABLE(blend, int32_t(b->blend), b->blend = uint32_t(BuiltinVar_AsInteger(v)))
BACKGROUND_VARIABLE(alpha, b->alpha, b->alpha = BuiltinVar_AsFloat(v))

namespace
{

// The size of the background that a room background names; 0 when it names
// none or there is no room.
bool BackgroundSize(int32_t index, int32_t* width, int32_t* height)
{
    // Both sizes are zeroed before the lookup, so they hold a value on the failing paths too. The
    // conditions run left to right: b->index is read after b is known to exist, and the size
    // service is called after it is known to be set.
    const RoomBackground* b = BackgroundAt(index);
    *width = *height = 0;
    return b != nullptr && g_RoomBackgrounds.size != nullptr && g_RoomBackgrounds.size(b->index, width, height);
}

} // namespace

bool GV_background_width(CInstance*, int32_t index, RValue* r)
{
    int32_t width, height;
    // The condition is evaluated before width is read, so the variable is already filled in.
    // Without a room this gives 0, unlike the fields above, which give -1.
    return ReadReal(r, BackgroundSize(index, &width, &height) ? width : 0.0);
}

bool GV_background_height(CInstance*, int32_t index, RValue* r)
{
    int32_t width, height;
    return ReadReal(r, BackgroundSize(index, &width, &height) ? height : 0.0);
}

// --- Views ---

bool GV_view_enabled(CInstance*, int32_t, RValue* r)
{
    return ReadReal(r, Run_Room == nullptr ? -1.0 : Run_Room->m_bViewsEnabled ? 1.0 : 0.0);
}

bool SV_view_enabled(CInstance*, int32_t, RValue* v)
{
    if (Run_Room != nullptr)
        Run_Room->m_bViewsEnabled = AsFlag(v);
    return true;
}

bool GV_view_current(CInstance*, int32_t, RValue* r)
{
    // viewCurrent lives outside the room and has a value even when none is running; the test makes
    // the read agree with the other view variables, which give -1 then.
    return ReadReal(r, Run_Room != nullptr ? g_RunGlobals.viewCurrent : -1);
}

// One view field: its read (of w, the addressed view), its write (of w and
// the value v) and what follows the write, with or without a room (the
// fields that move what a view shows make the cull bounds stale).
#define VIEW_VARIABLE(name, read, write, after)                                                              \
    bool GV_view_##name(CInstance*, int32_t index, RValue* r)                                                \
    {                                                                                                        \
        const RoomView* w = ViewAt(index);                                                                   \
        return ReadReal(r, w != nullptr ? double(read) : -1.0);                                              \
    }                                                                                                        \
    bool SV_view_##name(CInstance*, int32_t index, RValue* v)                                                \
    {                                                                                                        \
        if (RoomView* w = ViewAt(index))                                                                     \
            write;                                                                                           \
        after;                                                                                               \
        return true;                                                                                         \
    }

// View positions and sizes are stored as floats but the ports as integers: 10.6 stays fractional
// in view_xview and becomes 11 in view_xport. The last argument runs even when there was no view
// to write; (void)0 fills it for fields that need nothing afterwards.
VIEW_VARIABLE(visible, w->visible ? 1 : 0, w->visible = AsFlag(v), (void)0)
VIEW_VARIABLE(xview, w->viewX, w->viewX = BuiltinVar_AsFloat(v), InvalidateCullBounds())
VIEW_VARIABLE(yview, w->viewY, w->viewY = BuiltinVar_AsFloat(v), InvalidateCullBounds())
VIEW_VARIABLE(wview, w->viewWidth, w->viewWidth = BuiltinVar_AsFloat(v), InvalidateCullBounds())
VIEW_VARIABLE(hview, w->viewHeight, w->viewHeight = BuiltinVar_AsFloat(v), InvalidateCullBounds())
VIEW_VARIABLE(xport, w->portX, w->portX = BuiltinVar_AsInteger(v), InvalidateCullBounds())
VIEW_VARIABLE(yport, w->portY, w->portY = BuiltinVar_AsInteger(v), InvalidateCullBounds())
VIEW_VARIABLE(wport, w->portWidth, w->portWidth = BuiltinVar_AsInteger(v), InvalidateCullBounds())
VIEW_VARIABLE(hport, w->portHeight, w->portHeight = BuiltinVar_AsInteger(v), InvalidateCullBounds())
VIEW_VARIABLE(angle, w->angle, w->angle = BuiltinVar_AsFloat(v), InvalidateCullBounds())
VIEW_VARIABLE(hborder, w->borderX, w->borderX = BuiltinVar_AsInteger(v), (void)0)
VIEW_VARIABLE(vborder, w->borderY, w->borderY = BuiltinVar_AsInteger(v), (void)0)
VIEW_VARIABLE(hspeed, w->speedX, w->speedX = BuiltinVar_AsInteger(v), (void)0)
VIEW_VARIABLE(vspeed, w->speedY, w->speedY = BuiltinVar_AsInteger(v), (void)0)
VIEW_VARIABLE(object, w->object, w->object = BuiltinVar_AsInteger(v), (void)0)

// The surface a view draws into: without a room there is no view to name
// one, so the read gives undefined.
bool GV_view_surface_id(CInstance*, int32_t index, RValue* r)
{
    const RoomView* w = ViewAt(index);
    // Written out by hand because VIEW_VARIABLE would give -1 without a room, where this one has
    // to give undefined.
    return w != nullptr ? ReadReal(r, w->surface) : ReadUndefined(r);
}

bool SV_view_surface_id(CInstance*, int32_t index, RValue* v)
{
    if (RoomView* w = ViewAt(index))
        w->surface = BuiltinVar_AsInteger(v);
    return true;
}

bool GV_view_camera(CInstance*, int32_t index, RValue* r)
{
    const RoomView* w = ViewAt(index);
    // Without a room the camera reads as 0, which is why this pair does not use VIEW_VARIABLE
    // either.
    return ReadReal(r, w != nullptr ? w->camera : 0);
}

bool SV_view_camera(CInstance*, int32_t index, RValue* v)
{
    // As in the other view setters, an index outside the slots changes view 0, and without a room
    // the value is dropped and the write still succeeds.
    if (RoomView* w = ViewAt(index))
        w->camera = BuiltinVar_AsInteger(v);
    return true;
}
