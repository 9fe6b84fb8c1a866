// The game's state as the debugger's replies describe it: values, members,
// instances, globals and locals, the stopped VM with its call stack,
// container contents and a few views of the graphics state.
#include "Files/Debug/Debug_Main.h"
#include "Files/Debug/Debug_Wire.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_MemberMap.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Variable_BuiltIn.h"
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Physics/Library/PhysicsLibrary.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DebugLink.h"
#include "Files/Support/Support_DsCommon.h"
#include "Files/Support/Support_DsGrid.h"
#include "Files/Support/Support_DsList.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_DsPriority.h"
#include "Files/Support/Support_DsQueue.h"
#include "Files/Support/Support_DsStack.h"
#include "Platform/MemoryManager_Quiet.h"

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>

namespace
{

// Bounds of what one reply describes: members per object, prototypes
// followed, instances listed, call-stack frames per context and contexts.
constexpr int32_t kMaxMembers = 65536;
// The object itself takes the first of the 64 turns in Debug_WriteMembers, so at most 63
// prototypes behind it are described.
constexpr int32_t kMaxPrototypes = 64;
// 1048576 instances at two 32-bit words each, so a full list takes 8 MiB of the reply.
constexpr int32_t kMaxInstances = 1 << 20;
constexpr int32_t kMaxFramesPerContext = 100;
constexpr int32_t kMaxContexts = 256;
// Entries one request gets from a list, map, stack, queue or priority queue; DumpCount applies it,
// and a longer container is read in several requests with a moving start.
constexpr int32_t kDumpLimit = 50;
// Counted in cells, not columns: a 20 by 20 grid still goes whole, a 21 by 20 one has 420 cells
// and must be asked for column by column.
constexpr int64_t kGridDumpLimit = 400;
// Stands where WriteSelf would put a value's kind when there is no object at all, so the reader
// can tell that from an object that is no instance.
constexpr uint32_t kNoValueKind = 0x00FFFFFFu;

// The flag bits above KIND_MASK must be taken off before the comparison, or a flagged cell would
// never match KIND_UNSET.
bool IsSet(const RValue* cell)
{
    return (cell->kind & KIND_MASK) != KIND_UNSET;
}

// Calls visit(id, cell) in slot order, which need not be the order the members were made in. A
// null object or one without a member map has no cells, so callers need not test for either.
template <typename Visit> void ForEachSetCell(const ZrObjectBase* object, Visit visit)
{
    const MemberMap* members = object != nullptr ? object->m_members : nullptr;
    if (members == nullptr)
        return;
    // Slots() bounds the table's places, not its members: a place can have no cell or an unset
    // one, and both are passed over. This is why callers count what they write and cannot take the
    // number from here.
    for (int32_t i = 0; i < members->Slots(); ++i)
    {
        const RValue* cell = members->CellAt(i);
        if (cell != nullptr && IsSet(cell))
            visit(members->IdAt(i), cell);
    }
}

// Writes one of three forms, told apart by the leading words: an instance is its id alone (4
// bytes), null is 0xFFFFFFFF and kNoValueKind (8 bytes), and another object is 0xFFFFFFFF,
// KIND_OBJECT, its address and its kind (20 bytes). A reader that takes the wrong form loses its
// place in the rest of the reply.
void WriteSelf(DebugWriter& out, ZrObjectBase* object)
{
    if (object != nullptr && object->m_kind == OBJECT_KIND_INSTANCE)
    {
        // The cast holds only because m_kind was tested just above.
        out.U32(uint32_t(static_cast<CInstance*>(object)->m_id));
        return;
    }
    out.U32(0xFFFFFFFFu);
    if (object == nullptr)
    {
        out.U32(kNoValueKind);
        return;
    }
    out.U32(KIND_OBJECT);
    out.U64(uint64_t(uintptr_t(object)));
    out.S32(object->m_kind);
}

// A builtin instance variable of the instance as it reads (0 when it reads
// undefined or is unknown).
float ReadBuiltin(CInstance* instance, const char* name)
{
    const int32_t id = Variable_BuiltIn_Find(name);
    if (id < 0)
        return 0.0f;
    // Set to undefined first, so that a getter that stores nothing leaves a kind that matches none
    // of the cases below, and the result stays 0.
    RValue value;
    RValue_SetUndefined(&value);
    if (!Variable_BuiltIn_Get(instance, id, -1, &value))
        return 0.0f;
    // A number of any of these kinds is narrowed to float, the width the instance block uses; a
    // string, array or object reads as 0.
    const uint32_t kind = value.kind & KIND_MASK;
    float f = 0.0f;
    if (kind == KIND_REAL || kind == KIND_BOOL)
        f = float(value.real);
    else if (kind == KIND_INT32)
        f = float(value.i32);
    else if (kind == KIND_INT64)
        f = float(value.i64);
    // The getter may have handed over a string or another counted value, so it is freed once the
    // number has been taken out.
    RValue_Free(&value);
    return f;
}

} // namespace

// Writes the kind word and then a payload whose length depends on it: 8 bytes for a real, bool,
// int64, array or pointer, 4 for an int32, 12 for an object, a text for a string. Other kinds are
// the kind word alone, so a new kind with a payload needs a case here and in the reader.
void Debug_WriteValue(DebugWriter& out, const RValue* value)
{
    // Arrays and objects go as references (a later request reads them), so
    // no value is followed into itself.
    if (value == nullptr)
    {
        out.U32(KIND_UNDEFINED);
        return;
    }
    // The kind goes out with its flag bits; only the switch masks them off, and the reader has to
    // do the same.
    out.U32(value->kind);
    switch (value->kind & KIND_MASK)
    {
    case KIND_REAL:
    case KIND_BOOL:
        out.F64(value->real);
        break;
    case KIND_STRING:
    {
        // A text the reply has no room for is sent cut, as the debugger
        // shows a long text anyway: reading the game's state never ends it.
        const char* text = value->str != nullptr ? value->str->Text() : nullptr;
        // Taken after the kind word, so going back to it drops a half-written text but keeps the
        // kind.
        const int32_t at = out.Position();
        // The full text is tried as a request that may fail for lack of memory. On failure the
        // writer goes back to where the text began and the short form overwrites whatever part was
        // written.
        if (!MemoryManager_DoForRequest([&] { out.String(text); }, MemoryManager_Share()))
        {
            out.Buffer()->Seek(eBuffer_SeekStart, at);
            out.ShortString(text);
        }
        break;
    }
    case KIND_ARRAY:
        out.U64(uint64_t(uintptr_t(value->arr)));
        break;
    case KIND_PTR:
        out.U64(uint64_t(uintptr_t(value->ptr)));
        break;
    case KIND_INT64:
        out.U64(uint64_t(value->i64));
        break;
    case KIND_OBJECT:
        out.U64(uint64_t(uintptr_t(value->obj)));
        // A null object still gets a kind word of 0, which keeps the payload at 12 bytes.
        out.S32(value->obj != nullptr ? value->obj->m_kind : 0);
        break;
    case KIND_INT32:
        out.S32(value->i32);
        break;
    default:
        break;
    }
}

// Describes an object by name and value: its own members first, then those of each prototype up
// the chain. A name set on two levels is sent twice, the nearer one first. The leading count is
// written as 0 and patched at the end, since only the walk tells how many cells are set.
void Debug_WriteMembers(DebugWriter& out, ZrObjectBase* object, bool on)
{
    const int32_t countAt = out.Mark();
    out.U32(0);
    if (!on || object == nullptr)
        return;
    uint32_t count = 0;
    std::unordered_set<const ZrObjectBase*> seen;
    int32_t hops = 0;
    for (ZrObjectBase* o = object; o != nullptr && hops < kMaxPrototypes; o = o->m_prototype, ++hops)
    {
        // A prototype chain that comes round is followed once.
        if (!seen.insert(o).second)
            break;
        // An object without a prototype still has its own members described, because the test
        // leaves out the starting object.
        if (o != object && o->m_prototype == nullptr)
            break; // the root prototype of all objects
        // Only this level's members are left out; the walk goes on to its prototype and the level
        // still uses up a hop.
        if (o->m_className != nullptr && strcmp(o->m_className, "[[Method]]") == 0)
            continue;
        ForEachSetCell(o,
                       [&](int32_t id, const RValue* cell)
                       {
                           // The limit covers the whole chain together. The visit cannot be
                           // stopped from here, so later cells are walked but neither written nor
                           // counted, and the patched count stays right.
                           if (count >= uint32_t(kMaxMembers))
                               return;
                           out.String(Variable_GetName(id));
                           Debug_WriteValue(out, cell);
                           ++count;
                       });
    }
    out.Patch(countAt, count);
}

namespace
{

// A counted block of {s32 id less base, value} for every set member that
// keep accepts (the count patched in; the count 0 alone when off).
template <typename Keep>
void WriteIdValues(DebugWriter& out, const ZrObjectBase* object, bool on, int32_t base, Keep keep)
{
    // Mark the place before writing the 0: Patch needs the position of the count itself. With the
    // early return the 0 stays and reads as an empty block.
    const int32_t countAt = out.Mark();
    out.U32(0);
    if (!on || object == nullptr)
        return;
    uint32_t count = 0;
    ForEachSetCell(object,
                   [&](int32_t id, const RValue* cell)
                   {
                       // A refused member is not counted, so the count always equals the pairs
                       // that follow it.
                       if (count >= uint32_t(kMaxMembers) || !keep(id, cell))
                           return;
                       // The id goes less the base: global 100003 is sent as 3, while instance
                       // variables and locals use base 0 and keep their ids.
                       out.S32(id - base);
                       Debug_WriteValue(out, cell);
                       ++count;
                   });
    out.Patch(countAt, count);
}

bool KeepAll(int32_t, const RValue*)
{
    return true;
}

} // namespace

// Unlike Debug_WriteMembers this sends ids in place of names and does not follow prototypes.
void Debug_WriteVariables(DebugWriter& out, ZrObjectBase* instance, bool on)
{
    WriteIdValues(out, instance, on, 0, KeepAll);
}

void Debug_WriteGlobals(DebugWriter& out, bool on)
{
    // Global variables (ids from 100000), without methods and proxies.
    WriteIdValues(out, g_pGlobalObject, on, 100000,
                  [](int32_t id, const RValue* cell)
                  {
                      // Lower ids would turn negative once the base is taken off, so they are kept
                      // out here.
                      if (id < 100000)
                          return false;
                      // A null object reference counts as a plain value and is kept; the null test
                      // also has to come before m_kind is read below.
                      const bool object = (cell->kind & KIND_MASK) == KIND_OBJECT && cell->obj != nullptr;
                      return !object || (cell->obj->m_kind != OBJECT_KIND_SCRIPTREF &&
                                         cell->obj->m_kind != OBJECT_KIND_CONTAINER);
                  });
}

// A context or frame without locals passes null and gets the count 0, so a call-stack entry has
// the same layout either way.
void Debug_WriteLocals(DebugWriter& out, ZrObjectBase* locals, bool on)
{
    WriteIdValues(out, locals, on, 0, KeepAll);
}

// Writes a block read purely by position: 79 fixed fields, one more in version 2, then the
// sequence value and the counted variables. Adding, dropping or moving a field shifts everything
// after it for the debugger. The instance must not be null.
void Debug_WriteInstance(DebugWriter& out, CInstance* i)
{
    out.U32(uint32_t(i->m_id));
    out.U32(uint32_t(i->m_objectIndex));
    out.F32(i->m_x);
    out.F32(i->m_y);
    out.F32(i->m_direction);
    out.F32(i->m_friction);
    out.F32(i->m_gravity);
    out.F32(i->m_gravityDirection);
    out.F32(i->m_hspeed);
    out.F32(i->m_vspeed);
    out.F32(i->m_speed);
    out.F32(i->m_xPrevious);
    out.F32(i->m_yPrevious);
    out.U32(uint32_t(i->m_spriteIndex));
    out.F32(i->m_imageAlpha);
    out.F32(i->m_imageAngle);
    out.U32(i->m_imageBlend);
    out.F32(i->GetImageIndex());
    out.U32(uint32_t(int32_t(i->GetImageNumber())));
    out.F32(i->m_imageSpeed);
    out.F32(i->m_imageXScale);
    out.F32(i->m_imageYScale);
    // The alarms are fields 23 to 34; a negative alarm goes as its two's complement, so -1 is sent
    // as 0xFFFFFFFF.
    for (int32_t a = 0; a < 12; ++a)
        out.U32(uint32_t(i->GetAlarm(a)));
    // The path state may be absent. Its fields are still written, with index -1 and zeros, to hold
    // their places; the timeline fields further down use the same pointer and need the same test.
    const PathAndTimelineState* p = i->m_pPathState;
    out.U32(p != nullptr ? uint32_t(p->pathIndex) : 0xFFFFFFFFu);
    out.F32(p != nullptr ? p->pathPosition : 0.0f);
    out.F32(p != nullptr ? p->pathPreviousPosition : 0.0f);
    out.U32(p != nullptr ? uint32_t(p->pathEndAction) : 0);
    out.F32(p != nullptr ? p->pathScale : 0.0f);
    out.F32(p != nullptr ? p->pathSpeed : 0.0f);
    out.F32(p != nullptr ? p->pathOrientation : 0.0f);
    out.F32(i->m_xStart);
    out.F32(i->m_yStart);
    out.U32((i->m_instanceFlags & INSTANCE_PERSISTENT) != 0 ? 1 : 0);
    out.F32(i->m_depth);
    out.U32((i->m_instanceFlags & INSTANCE_VISIBLE) != 0 ? 1 : 0);
    out.S32(i->m_maskIndex);
    out.U32((i->m_instanceFlags & INSTANCE_SOLID) != 0 ? 1 : 0);
    // The stored box may be out of date after a move, so it is worked out anew before the four
    // sides are read.
    if ((i->m_instanceFlags & INSTANCE_BBOX_DIRTY) != 0)
        Compute_BoundingBox(i, true);
    out.F32(i->m_bboxTop);
    out.F32(i->m_bboxBottom);
    out.F32(i->m_bboxLeft);
    out.F32(i->m_bboxRight);
    CSprite* sprite = Sprite_Get(i->m_spriteIndex);
    if (sprite != nullptr)
    {
        // Size and origin are sent as drawn, scaled by the instance: a sprite 32 wide at scale -2
        // gives -64.
        out.F32(float(sprite->m_width) * i->m_imageXScale);
        out.F32(float(sprite->m_height) * i->m_imageYScale);
        out.F32(float(sprite->m_xOrigin) * i->m_imageXScale);
        out.F32(float(sprite->m_yOrigin) * i->m_imageYScale);
    }
    else
    {
        for (int k = 0; k < 4; ++k)
            out.F32(0.0f);
    }
    const CPhysicsObject* physics = i->m_pPhysicsObject;
    PlBody* body = physics != nullptr ? physics->m_body : nullptr;
    if (body != nullptr)
    {
        // About 57.2958, the factor from the body's radians to degrees, so an angle of 1.5708 is
        // sent as 90.
        constexpr float kDegrees = 180.0f / 3.14159265f;
        out.U32(PlBody_IsActive(body) ? 1 : 0);
        out.U32(PlBody_IsFixedRotation(body) ? 1 : 0);
        out.F32(PlBody_Angle(body) * kDegrees);
        // These go through the built-in variables rather than the body, so the debugger shows the
        // numbers the game's own code would read.
        for (const char* name : {"phy_linear_velocity_x", "phy_linear_velocity_y", "phy_speed_x", "phy_speed_y",
                                 "phy_position_x", "phy_position_y"})
            out.F32(ReadBuiltin(i, name));
        out.F32(PlBody_AngularVelocity(body) * kDegrees);
        out.U32(PlBody_IsBullet(body) ? 1 : 0);
        out.F32(ReadBuiltin(i, "phy_com_x"));
        out.F32(ReadBuiltin(i, "phy_com_y"));
        out.U32(PlBody_Type(body) == PlBodyType::Dynamic ? 1 : 0);
        out.U32(PlBody_Type(body) == PlBodyType::Kinematic ? 1 : 0);
        out.F32(PlBody_Inertia(body));
        out.F32(PlBody_Mass(body));
        // The field tells whether the body sleeps, hence the turned-round test. It is the last of
        // 18, the number the branch without a body must match.
        out.U32(PlBody_IsAwake(body) ? 0 : 1);
    }
    else
    {
        // Fields 57 to 74: 18 words of zeros.
        for (int k = 0; k < 18; ++k)
            out.U32(0);
    }
    out.U32(p != nullptr ? uint32_t(p->timelineIndex) : 0xFFFFFFFFu);
    out.U32((i->m_instanceFlags & INSTANCE_TIMELINE_RUNNING) != 0 ? 1 : 0);
    out.F32(p != nullptr ? p->timelineSpeed : -1.0f);
    out.F32(p != nullptr ? p->timelinePosition : -1.0f);
    out.U32((i->m_instanceFlags & INSTANCE_TIMELINE_LOOPS) != 0 ? 1 : 0);
    // Field 80 exists only for a version 2 debugger; for any other the sequence value follows
    // field 79 directly.
    if (g_Debugger.version2)
        out.F32(float(i->m_layerId));
    {
        // Left undefined when the variable is unknown, so a value is written in every case and the
        // variables after it stay in place.
        RValue sequence;
        RValue_SetUndefined(&sequence);
        const int32_t id = Variable_BuiltIn_Find("sequence_instance");
        if (id >= 0)
            Variable_BuiltIn_Get(i, id, -1, &sequence);
        Debug_WriteValue(out, &sequence);
        RValue_Free(&sequence);
    }
    Debug_WriteVariables(out, i, true);
}

// The order here is list, stack, map, queue, priority, grid. It is not the numbering
// Debug_WriteContainer takes, where 1 is the map and 2 the stack.
void Debug_WriteDsSizes(DebugWriter& out)
{
    for (DsKind kind : {DS_KIND_LIST, DS_KIND_STACK, DS_KIND_MAP, DS_KIND_QUEUE, DS_KIND_PRIORITY, DS_KIND_GRID})
        out.U32(uint32_t(DS_Table(kind).Count()));
}

// Lists the room's active instances as pairs of id and object index, without their values. With no
// room the count stays 0.
void Debug_WriteInstanceList(DebugWriter& out, bool on)
{
    const int32_t countAt = out.Mark();
    out.U32(0);
    if (!on || Run_Room == nullptr)
        return;
    uint32_t count = 0;
    for (CInstance* i = Run_Room->m_pActiveFirst; i != nullptr && count < uint32_t(kMaxInstances);
         i = i->m_pRoomNext)
    {
        out.U32(uint32_t(i->m_id));
        out.U32(uint32_t(i->m_objectIndex));
        ++count;
    }
    out.Patch(countAt, count);
}

namespace
{

// Gives the address of the code's first bytecode word, which the debugger gets beside a program
// counter to place a position; 0 when there is no code or no bytecode.
uint64_t CodeAddress(const CCode* code)
{
    return code != nullptr && code->m_bytecode != nullptr ? uint64_t(uintptr_t(code->m_bytecode->m_words)) : 0;
}

void WriteArguments(DebugWriter& out, const RValue* arguments, int32_t count)
{
    // Null arguments force the count to 0 whatever the caller passed, so the loop never reads
    // through a null pointer.
    if (arguments == nullptr || count < 0)
        count = 0;
    out.U32(uint32_t(count));
    for (int32_t k = 0; k < count; ++k)
        Debug_WriteValue(out, &arguments[k]);
}

} // namespace

// Writes the stopped context's own arguments, then a counted list of callers from the innermost
// outwards. Two called script frames in the context and one outer context without frames give
// three entries. The bounds allow at most 256 * 100 + 255 = 25855 entries.
void Debug_WriteCallStack(DebugWriter& out, VMExec* context, bool on)
{
    if (!on || context == nullptr)
    {
        // Takes the place of the argument count and nothing follows it, so the reader must test
        // this word before reading arguments.
        out.U32(0xFFFFFFFFu);
        return;
    }
    WriteArguments(out, context->arguments, context->argumentCount);
    const int32_t countAt = out.Mark();
    out.U32(0);
    uint32_t frames = 0;
    int32_t contexts = 0;
    for (VMExec* c = context; c != nullptr && contexts < kMaxContexts; c = c->outer, ++contexts)
    {
        // The innermost context is left out here because Debug_WriteStoppedVM has already sent its
        // position, self, other and locals.
        if (c != context)
        {
            // An outer context's own position.
            out.U64(CodeAddress(c->code));
            out.U32(uint32_t(c->currentPc));
            WriteSelf(out, c->self);
            WriteSelf(out, c->other);
            WriteArguments(out, c->arguments, c->argumentCount);
            Debug_WriteLocals(out, c->locals, true);
            ++frames;
        }
        // The callers of the context's script frames, innermost first.
        int32_t walked = 0;
        // Each frame holds the state of whoever called it, so the walk stops at the frame without
        // a caller's buffer, which was entered from outside the script.
        for (VMFrame* f = c->frame; f != nullptr && f->callerBuffer != nullptr && walked < kMaxFramesPerContext;
             f = VM_PreviousFrame(f), ++walked)
        {
            // The caller's position and locals are saved in this frame, but its arguments belong
            // to its own frame, one step further out. When there is none, a count of 0 keeps the
            // entry's layout.
            VMFrame* caller = VM_PreviousFrame(f);
            out.U64(CodeAddress(f->callerCode));
            out.U32(uint32_t(f->callerPc));
            WriteSelf(out, f->callerSelf);
            WriteSelf(out, f->callerOther);
            if (caller != nullptr)
                WriteArguments(out, VM_FrameArguments(caller), caller->argumentCount);
            else
                WriteArguments(out, nullptr, 0);
            Debug_WriteLocals(out, f->callerLocals, true);
            ++frames;
        }
    }
    out.Patch(countAt, frames);
}

// Both counts go ahead of both lists, so the ids are gathered first and written afterwards.
void Debug_WriteTextures(DebugWriter& out, bool on)
{
    if (!on)
    {
        out.U32(0);
        out.U32(0);
        return;
    }
    std::vector<int32_t> textures;
    const int32_t count = GR_Texture_Count();
    for (int32_t t = 0; t < count; ++t)
        if (GR_Texture_Exists(t))
            textures.push_back(t);
    std::vector<std::pair<int32_t, int32_t>> surfaces;
    for (int32_t s = 0; s < 65536 && int32_t(surfaces.size()) < 65536; ++s)
    {
        if (Surface_Exists(s))
            surfaces.emplace_back(s, Surface_GetTexture(s));
        else if (s > 1024 && surfaces.empty())
            break;
    }
    out.U32(uint32_t(textures.size()));
    out.U32(uint32_t(surfaces.size()));
    for (int32_t t : textures)
        out.S32(t);
    // Each surface goes with the texture behind it, so the debugger can match it to the texture
    // ids.
    for (const auto& s : surfaces)
    {
        out.S32(s.first);
        out.S32(s.second);
    }
}

void Debug_WriteGraphicsState(DebugWriter& out, bool on)
{
    if (on)
    {
        // The 38 words are 35 render states, the draw colour, its top byte and the 0 after the
        // block. With the view off that same last 0 is the count, so it belongs to both cases.
        out.U32(38);
        for (int32_t state = 0; state < 35; ++state)
            out.U32(uint32_t(g_RenderStateManager.GetRenderState(state)));
        const uint32_t colour = Draw_GetColour();
        out.U32(colour);
        // The top byte by itself: 0x80FFFFFF gives 128.
        out.U32(colour >> 24);
    }
    out.U32(0);
}

// Sends the error that stopped the game, which PauseOnError left in pendingError, else the last
// error text shown. The pending text is cleared as it is read, so one error is reported once; with
// neither, an empty string goes out.
void Debug_WriteLastError(DebugWriter& out)
{
    std::string text = g_Debugger.pendingError;
    g_Debugger.pendingError.clear();
    if (text.empty())
    {
        const char* last = Error_TakeLastShownText();
        if (last != nullptr)
            text = last;
    }
    out.String(text.c_str());
}

// Each bit of flags turns on one part: 1 instances, 2 graphics state, 4 textures, 8 globals, 16
// locals, 32 the full self instance, 64 the call stack. So 24 asks for globals and locals. A part
// that is off still writes its empty form, which keeps the order readable.
void Debug_WriteStoppedVM(DebugWriter& out, int32_t flags)
{
    VMExec* context = VM_CurrentExec;
    if (context != nullptr)
    {
        out.U64(CodeAddress(context->code));
        out.U32(uint32_t(context->currentPc));
        WriteSelf(out, context->self);
        WriteSelf(out, context->other);
        Debug_WriteLocals(out, VM_Locals(context), (flags & 16) != 0);
        // The word 1 or 0 tells whether an instance block follows; a self that is a struct or
        // another object gets 0 even when the bit is set.
        if ((flags & 32) != 0 && context->self != nullptr && context->self->m_kind == OBJECT_KIND_INSTANCE)
        {
            out.U32(1);
            Debug_WriteInstance(out, static_cast<CInstance*>(context->self));
        }
        else
        {
            out.U32(0);
        }
        Debug_WriteCallStack(out, context, (flags & 64) != 0);
    }
    else
    {
        // All ones in place of a code address means that no code is running. The locals, instance
        // and call stack are then missing altogether, not empty, and the globals come next.
        out.U64(0xFFFFFFFFFFFFFFFFull);
    }
    Debug_WriteGlobals(out, (flags & 8) != 0);
    std::string console;
    Debug_TakeOutput(&console);
    out.String(console.c_str());
    Debug_WriteDsSizes(out);
    Debug_WriteInstanceList(out, (flags & 1) != 0);
    Debug_WriteGraphicsState(out, (flags & 2) != 0);
    Debug_WriteTextures(out, (flags & 4) != 0);
    Debug_WriteLastError(out);
}

// Turns an address the debugger sends back into an object. The reference is only compared with the
// table's entries and not followed, so an object that has gone since it was described gives null
// instead of a read of freed memory.
ZrObjectBase* Debug_LiveObject(uint64_t reference)
{
    if (reference == 0)
        return nullptr;
    const uintptr_t wanted = uintptr_t(reference);
    for (int32_t slot = 0; slot < ObjectTable.capacity; ++slot)
    {
        ZrObjectBase* o = ObjectTable.entries[slot];
        if (o != nullptr && uintptr_t(o) == wanted)
            return o;
    }
    return nullptr;
}

// --- Containers ---

namespace
{

// n of a list-like dump: min(size - s, 50) from s; with s < 0 the whole
// container when it holds at most 50, else nothing.
int32_t DumpCount(int32_t size, int32_t* start)
{
    // A negative start is set to 0 for the caller, who goes on to index with it. From -1 a size of
    // 50 gives 50 and a size of 51 gives 0; the size is sent anyway, so the debugger can ask again
    // in parts.
    if (*start < 0)
    {
        *start = 0;
        return size <= kDumpLimit ? size : 0;
    }
    // With size 60, start 0 gives 50, start 50 gives 10 and start 60 gives 0.
    const int32_t rest = size - *start;
    return rest <= 0 ? 0 : (rest < kDumpLimit ? rest : kDumpLimit);
}

// Holds the container mutex for a scope, so the early breaks and returns of the map cases release
// it too.
struct DsLock
{
    DsLock() { DsMutex_Lock(); }
    ~DsLock() { DsMutex_Unlock(); }
};

} // namespace

// Writes the size, the number of entries sent and the entries themselves. Every known kind leaves
// its case by return, so a break means the container was not found and leads to the 0xFFFFFFFF at
// the end. An unknown kind writes nothing at all.
void Debug_WriteContainer(DebugWriter& out, uint32_t kind, uint32_t index, int32_t start)
{
    const int32_t i = int32_t(index);
    switch (kind)
    {
    case 0:
    {
        CDS_List* list = DsList_Find(i);
        if (list == nullptr)
            break;
        const int32_t size = list->Size();
        const int32_t n = DumpCount(size, &start);
        out.U32(uint32_t(size));
        out.U32(uint32_t(n));
        for (int32_t k = 0; k < n; ++k)
            Debug_WriteValue(out, list->GetValue(start + k));
        return;
    }
    case 1:
    {
        // Taken before the lookup and held through the walk, so the map found is still the one
        // being read.
        DsLock lock;
        CDS_Map* map = DsMap_Find(i);
        if (map == nullptr)
            break;
        const int32_t size = map->Size();
        const int32_t n = DumpCount(size, &start);
        out.U32(uint32_t(size));
        out.U32(uint32_t(n));
        int32_t at = 0, written = 0;
        map->ForEach(
            [&](DsMapEntry* entry)
            {
                // The counter must move on for every entry, skipped or not, so it is raised in the
                // first test; afterwards it tells how many entries the walk met.
                if (at++ < start || written >= n)
                    return;
                Debug_WriteValue(out, &entry->key);
                Debug_WriteValue(out, &entry->value);
                ++written;
            });
        // The count n has already been sent, so n pairs must follow or the reader would take later
        // bytes for entries.
        for (; written < n; ++written)
        {
            // The iteration ended early: what is missing reads undefined.
            RValue none;
            RValue_SetUndefined(&none);
            Debug_WriteValue(out, &none);
            Debug_WriteValue(out, &none);
        }
        if (at < start + n)
            g_pMainLog->Output("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", size, start, n);
        return;
    }
    case 2:
    {
        CDS_Stack* stack = DsStack_Find(i);
        if (stack == nullptr)
            break;
        const int32_t size = stack->Size();
        const int32_t n = DumpCount(size, &start);
        out.U32(uint32_t(size));
        out.U32(uint32_t(n));
        for (int32_t k = 0; k < n; ++k)
            Debug_WriteValue(out, &stack->m_values[size - 1 - start - k]);
        return;
    }
    case 3:
    {
        CDS_Queue* queue = DsQueue_Find(i);
        if (queue == nullptr)
            break;
        const int32_t size = queue->Size();
        const int32_t n = DumpCount(size, &start);
        out.U32(uint32_t(size));
        out.U32(uint32_t(n));
        for (int32_t k = 0; k < n; ++k)
            Debug_WriteValue(out, &queue->m_values[queue->m_head + start + k]);
        return;
    }
    case 4:
    {
        CDS_Priority* priority = DsPriority_Find(i);
        if (priority == nullptr)
            break;
        const int32_t size = priority->Size();
        const int32_t n = DumpCount(size, &start);
        out.U32(uint32_t(size));
        out.U32(uint32_t(n));
        for (int32_t k = 0; k < n; ++k)
        {
            Debug_WriteValue(out, &priority->m_values[start + k]);
            const RValue* p = &priority->m_priorities[start + k];
            // The priority has no kind word, unlike the value before it; one that is not of
            // KIND_REAL goes as 0.
            out.F64((p->kind & KIND_MASK) == KIND_REAL ? p->real : 0.0);
        }
        return;
    }
    case 5:
    {
        CDS_Grid* grid = DsGrid_Find(i);
        if (grid == nullptr)
            break;
        const int32_t width = grid->Width(), height = grid->Height();
        int32_t columns;
        if (start < 0)
        {
            start = 0;
            // The product is taken in 64 bits, since width times height can pass the 32-bit range.
            columns = int64_t(width) * height <= kGridDumpLimit ? width : 0;
        }
        else
        {
            // A start of 0 or more names a single column, which goes whole whatever its height;
            // past the last column none is sent.
            columns = start < width ? 1 : 0;
        }
        out.U32(uint32_t(width));
        out.U32(uint32_t(height));
        out.U32(uint32_t(columns));
        for (int32_t c = 0; c < columns; ++c)
            for (int32_t r = 0; r < height; ++r)
                Debug_WriteValue(out, grid->Cell(start + c, r));
        return;
    }
    default:
        return;
    }
    out.U32(0xFFFFFFFFu);
}

// Positions mean the same as in Debug_WriteContainer, so what the debugger saw at an offset is
// what it changes. Only an existing element is replaced, nothing is added, and false means that
// nothing was stored. Row matters to grids alone.
bool Debug_SetContainerElement(uint32_t kind, uint32_t index, uint32_t position, uint32_t row,
                               const RValue* value)
{
    const int32_t i = int32_t(index);
    const int32_t at = int32_t(position);
    // The unsigned position can turn negative in the conversion, as 0xFFFFFFFF becomes -1; it
    // would pass the upper bounds below, so it is refused first.
    if (at < 0)
        return false;
    switch (kind)
    {
    case 0:
    {
        CDS_List* list = DsList_Find(i);
        if (list == nullptr || at >= list->Size())
            return false;
        list->StoreValue(list->GetValue(at), value);
        return true;
    }
    case 1:
    {
        DsLock lock;
        CDS_Map* map = DsMap_Find(i);
        if (map == nullptr || at >= map->Size())
            return false;
        // Map entries have no index, so they are counted in the walk's order, the same as the
        // dump's. The position holds only while the map has not changed in between.
        int32_t k = 0;
        bool done = false;
        map->ForEach(
            [&](DsMapEntry* entry)
            {
                if (k++ == at && !done)
                {
                    map->StoreValue(&entry->value, value);
                    done = true;
                }
            });
        return done;
    }
    case 2:
    {
        CDS_Stack* stack = DsStack_Find(i);
        if (stack == nullptr || at >= stack->Size())
            return false;
        // Counted down from the top: position 0 in a stack of 5 is m_values[4].
        stack->StoreValue(&stack->m_values[stack->Size() - 1 - at], value);
        return true;
    }
    case 3:
    {
        CDS_Queue* queue = DsQueue_Find(i);
        if (queue == nullptr || at >= queue->Size())
            return false;
        queue->StoreValue(&queue->m_values[queue->m_head + at], value);
        return true;
    }
    case 4:
    {
        CDS_Priority* priority = DsPriority_Find(i);
        if (priority == nullptr || at >= priority->Size())
            return false;
        // Only the value changes; its priority in m_priorities stays as it was.
        priority->StoreValue(&priority->m_values[at], value);
        return true;
    }
    case 5:
    {
        CDS_Grid* grid = DsGrid_Find(i);
        // For a grid the position is the column, and Inside checks it together with the row.
        if (grid == nullptr || !grid->Inside(at, int32_t(row)))
            return false;
        grid->SetCell(at, int32_t(row), value);
        return true;
    }
    default:
        return false;
    }
}
