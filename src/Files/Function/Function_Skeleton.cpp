// skeleton_* and draw_skeleton* builtins of the graphics family: animation
// tracks, frames and events of the calling instance's skeleton, skins and
// attachments, bones and slots, bounds and slot picking, the name lists of
// a skeleton sprite, and drawing of skeletons outside the instance's own
// draw. Thin bindings over src/Files/Animation.
#include "Files/Function/Function_Skeleton.h"

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Animation/Skeleton_Kit.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Services.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

namespace
{

// Self's skeleton (made on first use for a skeleton sprite) when it has a
// posed skeleton; null otherwise.
CSkeletonInstance* SkeletonOf(CInstance* self)
{
    if (self == nullptr)
        return nullptr;
    CSkeletonInstance* s = self->GetSkeletonAnimation();
    // An animation object without a skeleton is treated like none at all, so callers need a single
    // null test before using the pose.
    return s != nullptr && s->m_skeleton != nullptr ? s : nullptr;
}

// The usual result of the setters: 1 when there was a skeleton to act on, -1 when not. It does not
// tell whether a given name was known to that skeleton.
double Flag(const CSkeletonInstance* s)
{
    return s != nullptr ? 1.0 : -1.0;
}

// A ds_list argument that names no list raises the data-structure error.
void ListTest(int32_t list)
{
    // The list service is reached through a function pointer. An unset pointer is tested first and
    // raises the same error as an unknown list, so it is never called.
    if (g_DataServices.listGet == nullptr || g_DataServices.listGet(list) == nullptr)
        RuntimeError("Data structure with index does not exist.");
}

// A skeleton sprite for the name-list builtins; the builtin's error otherwise.
const CSkeletonSprite* SkeletonSpriteOf(int32_t index, const char* builtin)
{
    const CSprite* sprite = Sprite_Get(index);
    if (sprite == nullptr || sprite->m_kind != SPRITE_KIND_SKELETON)
        RuntimeError("%s: Sprite is not a Skeleton", builtin);
    // The skeleton kind alone does not promise data, so callers still test this pointer for null.
    return sprite->m_pSkeleton;
}

// Wraps a new, empty array as a script value. The builtins below fill it with the append helpers
// and return it as their result.
RValue NewArray()
{
    RValue v;
    v.arr = NewArrayObject();
    v.flags = 0;
    v.kind = KIND_ARRAY;
    return v;
}

void AppendReal(RValue& array, double number)
{
    // A real owns no storage, so a plain value is enough here; the string version needs a scoped
    // one.
    RValue v;
    RValue_SetReal(&v, number);
    array.arr->Append(&v);
}

void AppendString(RValue& array, const char* text)
{
    // The string made for the array is released when this scope ends, whatever happens to the
    // array later. Null text is stored as an empty string, so the element is always a string.
    ScopedRValue v;
    MakeStringValue(&v.v, text != nullptr ? text : "");
    array.arr->Append(&v.v);
}

// ---- Animation tracks ----------------------------------------------------------

// Without mixing, the instance's image index and track 0 start again.
void RestartTrackZero(CInstance* self, CSkeletonInstance* s)
{
    // The two are reset together, because the instance's image index and the frame of track 0
    // describe the same place in the animation.
    self->m_imageIndex = 0.0f;
    s->SetTrackFrame(0, 0.0f);
}

double AnimationSet(BuiltinCall& call, const char* name)
{
    CSkeletonInstance* s = SkeletonOf(call.self);
    if (s == nullptr)
        return 0.0;
    // A false result means that the change was not mixed, so the new animation has to start from
    // its first frame. When mixing, the frame is left alone. The builtin returns 1 either way.
    if (!s->SetAnimation(name))
        RestartTrackZero(call.self, s);
    return 1.0;
}

double AnimationSetExt(BuiltinCall& call, const char* name, int32_t track)
{
    CSkeletonInstance* s = SkeletonOf(call.self);
    if (s == nullptr)
        return -1.0;
    // Only track 0 is tied to the instance's image index. An unmixed change on track 2, for
    // instance, must not restart what track 0 is playing. Without a skeleton this form gives -1,
    // where AnimationSet gives 0.
    if (!s->SetAnimationExt(name, track) && track == 0)
        RestartTrackZero(call.self, s);
    return 1.0;
}

// skeleton_animation_get and skeleton_animation_get_ext: one argument reads
// the track.
const char* AnimationGet(BuiltinCall& call)
{
    CSkeletonInstance* s = SkeletonOf(call.self);
    if (s == nullptr)
        return "";
    // The function is bound under two names and tells them apart by the argument count alone. With
    // no argument it reads track 0.
    const int32_t track = call.argc == 1 ? GetArgInt32(call.args, 0) : 0;
    return s->GetAnimationName(track);
}

double AnimationGetDuration(BuiltinCall& call, const char* name)
{
    CSkeletonInstance* s = SkeletonOf(call.self);
    // Without a skeleton the result is 0, which a script cannot tell from an animation that has no
    // length.
    return s != nullptr ? double(s->GetAnimationDuration(name)) : 0.0;
}

double AnimationGetFrames(BuiltinCall& call, const char* name)
{
    CSkeletonInstance* s = SkeletonOf(call.self);
    return s != nullptr ? double(s->GetAnimationFrames(name)) : 0.0;
}

double AnimationClear(BuiltinCall& call, int32_t track)
{
    // The result is 0 whether or not there was a track to clear.
    if (CSkeletonInstance* s = SkeletonOf(call.self))
        s->ClearTrack(track);
    return 0.0;
}

double AnimationMix(BuiltinCall& call, const char* from, const char* to, float duration)
{
    CSkeletonInstance* s = SkeletonOf(call.self);
    // The duration applies to the change from the first animation to the second. The opposite
    // change has its names the other way round and is a separate call.
    if (s != nullptr)
        s->SetMix(from, to, duration);
    return Flag(s);
}

double AnimationGetFrame(BuiltinCall& call, int32_t track)
{
    CSkeletonInstance* s = SkeletonOf(call.self);
    // -1 stands for no skeleton, since 0 is an ordinary frame.
    return s != nullptr ? double(s->GetTrackFrame(track)) : -1.0;
}

double AnimationSetFrame(BuiltinCall& call, int32_t track, float frame)
{
    // Unlike RestartTrackZero, this does not write the instance's image index, even for track 0.
    if (CSkeletonInstance* s = SkeletonOf(call.self))
        s->SetTrackFrame(track, frame);
    return 0.0;
}

RValue AnimationGetEventFrames(BuiltinCall& call, const char* animation, const char* event)
{
    // The array is made before anything is looked up, so the script gets an array in every case.
    RValue array = NewArray();
    CSkeletonInstance* s = SkeletonOf(call.self);
    int32_t count = 0;
    float* frames = s != nullptr ? s->GetEventFrames(animation, event, &count) : nullptr;
    // A single -1 stands for no events. Events on frames 5 and 12 give an array of 5 and 12; an
    // unknown skeleton gives an array holding just -1.
    if (frames == nullptr || count == 0)
        AppendReal(array, -1.0);
    for (int32_t i = 0; i < count; ++i)
        AppendReal(array, double(frames[i]));
    // The buffer from GetEventFrames belongs to this function once returned, and its numbers have
    // been copied into the array by now.
    MemFree(frames);
    return array;
}

// ---- Skins and attachments --------------------------------------------------------

double SkinSet(BuiltinCall& call, const char* name)
{
    CSkeletonInstance* s = SkeletonOf(call.self);
    // Flag below reports only that there was a skeleton; the outcome of SetSkin itself is not
    // passed on.
    if (s != nullptr)
        s->SetSkin(name);
    return Flag(s);
}

const char* SkinGet(BuiltinCall& call)
{
    CSkeletonInstance* s = SkeletonOf(call.self);
    // A missing skeleton gives an empty string, so the script always receives text from this
    // branch.
    return s != nullptr ? s->GetSkinName() : "";
}

// The attachment is a name, or a sprite's index (a struct's, made plain
// before the skeleton is looked up).
double AttachmentSet(BuiltinCall& call, const char* slot, const BuiltinPlain<BuiltinWant::Int32>& value)
{
    CSkeletonInstance* s = SkeletonOf(call.self);
    if (s == nullptr)
        return -1.0;
    const char* name = nullptr;
    // The string test comes first, so text is taken as an attachment's name even when it consists
    // of digits. Only other values are read as a sprite index.
    if (RValue_Kind(value.Ptr()) == KIND_STRING)
        name = GetArgString(value.Ptr(), 0);
    else if (const int32_t index = GetArgInt32(value.Ptr(), 0); Sprite_Get(index) != nullptr)
    {
        CSprite* sprite = Sprite_Get(index);
        // The attachment goes by the sprite's own name, which is how a later call with the same
        // sprite finds it again.
        name = Sprite_GetName(index);
        // The attachment is built only when the slot has none of that name, so setting the same
        // sprite repeatedly does not create it anew. It takes frame 0, white, the sprite's own
        // origin, scale 1, no rotation and full alpha.
        if (s->HasAttachment(slot, name) == nullptr)
            s->CreateAttachmentFromSprite(name, sprite, 0, 0xFFFFFF, float(sprite->m_xOrigin),
                                          float(sprite->m_yOrigin), 1.0f, 1.0f, 0.0f, 1.0f);
    }
    // Reached for both forms. A number that names no sprite leaves the name null, and that null is
    // passed on here.
    s->SetAttachment(slot, name, false);
    return 1.0;
}

const char* AttachmentGet(BuiltinCall& call, const char* slot)
{
    CSkeletonInstance* s = SkeletonOf(call.self);
    return s != nullptr ? s->GetAttachment(slot) : "";
}

// The common body of the two create builtins. It returns 1 once the attachment has been requested
// and -1 when an argument or the skeleton rules it out.
double CreateAttachment(CInstance* self, const char* name, int32_t spriteIndex, int32_t frame, float xOrigin,
                        float yOrigin, float xscale, float yscale, float rotation, int32_t colour,
                        float alpha)
{
    CSkeletonInstance* s = SkeletonOf(self);
    CSprite* sprite = Sprite_Get(spriteIndex);
    // These three cases fail silently; only a sprite of the wrong kind is written to the log
    // below.
    if (s == nullptr || sprite == nullptr || frame < 0)
        return -1.0;
    // An attachment is made from a frame of a bitmap sprite, so skeleton sprites and other kinds
    // are refused. The refusal is logged, not raised as a runtime error.
    if (sprite->m_kind != SPRITE_KIND_BITMAP)
    {
        g_pDebugLog->Output("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n",
                            Sprite_GetName(spriteIndex));
        return -1.0;
    }
    // The order differs from the script's: the colour moves up to follow the frame, while the
    // alpha stays last. Both are numbers, so the compiler would accept a mix-up.
    s->CreateAttachmentFromSprite(name, sprite, frame, colour, xOrigin, yOrigin, xscale, yscale, rotation,
                                  alpha);
    return 1.0;
}

double AttachmentCreate(BuiltinCall& call, const char* name, int32_t sprite, int32_t frame, float xOrigin,
                        float yOrigin, float xscale, float yscale, float rotation)
{
    // The plain form is the coloured one with white and full alpha.
    return CreateAttachment(call.self, name, sprite, frame, xOrigin, yOrigin, xscale, yscale, rotation,
                            0xFFFFFF, 1.0f);
}

double AttachmentCreateColour(BuiltinCall& call, const char* name, int32_t sprite, int32_t frame,
                              float xOrigin, float yOrigin, float xscale, float yscale, float rotation,
                              int32_t colour, float alpha)
{
    return CreateAttachment(call.self, name, sprite, frame, xOrigin, yOrigin, xscale, yscale, rotation,
                            colour, alpha);
}

double CollisionDrawSet(BuiltinCall& call, bool on)
{
    CSkeletonInstance* s = SkeletonOf(call.self);
    if (s != nullptr)
        s->m_drawCollision = on;
    return Flag(s);
}

// ---- Bones and slots --------------------------------------------------------------

template <bool (CSkeletonInstance::*Op)(const char*, int32_t)>
double BoneMap(BuiltinCall& call, const char* bone, int32_t map)
{
    // The operation is a template argument, so the builtins that fill or apply a bone's map share
    // this body. The results are -1 for no skeleton, 0 when the operation fails and 1 when it
    // succeeds.
    CSkeletonInstance* s = SkeletonOf(call.self);
    if (s == nullptr)
        return -1.0;
    return (s->*Op)(bone, map) ? 1.0 : 0.0;
}

// A second template is needed because a pointer to a const member function has a different type
// and does not fit the parameter of the first. The getters use this one.
template <bool (CSkeletonInstance::*Op)(const char*, int32_t) const>
double BoneMapConst(BuiltinCall& call, const char* bone, int32_t map)
{
    CSkeletonInstance* s = SkeletonOf(call.self);
    if (s == nullptr)
        return -1.0;
    return (s->*Op)(bone, map) ? 1.0 : 0.0;
}

double SlotColourSet(BuiltinCall& call, const char* slot, int32_t colour, float alpha)
{
    CSkeletonInstance* s = SkeletonOf(call.self);
    if (s != nullptr)
    {
        // Colour and alpha are set by two separate calls, both naming the same slot, so neither
        // carries the other along.
        s->SetSlotColour(slot, colour);
        s->SetSlotAlpha(slot, alpha);
    }
    return Flag(s);
}

double SlotColourGet(BuiltinCall& call, const char* slot)
{
    CSkeletonInstance* s = SkeletonOf(call.self);
    // -1 is returned only for a missing skeleton here; the colour otherwise comes back as the
    // number GetSlotColour gives.
    return s != nullptr ? double(s->GetSlotColour(slot)) : -1.0;
}

double SlotAlphaGet(BuiltinCall& call, const char* slot)
{
    CSkeletonInstance* s = SkeletonOf(call.self);
    return s != nullptr ? double(s->GetSlotAlpha(slot)) : -1.0;
}

double SlotDataInstance(BuiltinCall& call, int32_t list)
{
    CSkeletonInstance* s = SkeletonOf(call.self);
    if (s == nullptr)
        return -1.0;
    // The list is tested after the skeleton, so without a skeleton a bad list raises no error and
    // the result is simply -1.
    ListTest(list);
    s->GetSlotMaps(list);
    return 1.0;
}

// ---- Lists of a skeleton sprite -------------------------------------------------

template <void (CSkeletonSprite::*Op)(int32_t) const>
double SpriteList(const char* builtin, int32_t sprite, int32_t list)
{
    // The sprite is checked before the list, so with both wrong the sprite's error is raised
    // first. The builtin's name is passed in only for that message.
    const CSkeletonSprite* s = SkeletonSpriteOf(sprite, builtin);
    ListTest(list);
    if (s != nullptr)
        (s->*Op)(list);
    // The names are delivered in the list; the returned number is -1 whether or not any were
    // added.
    return -1.0;
}

double AnimationList(int32_t sprite, int32_t list)
{
    // This wrapper and the three after it fix the operation and the name, so that the bound
    // function has just the script's two arguments, the sprite and the list.
    return SpriteList<&CSkeletonSprite::GetAnimationNames>("skeleton_animation_list", sprite, list);
}

double SkinList(int32_t sprite, int32_t list)
{
    return SpriteList<&CSkeletonSprite::GetSkinNames>("skeleton_skin_list", sprite, list);
}

double BoneList(int32_t sprite, int32_t list)
{
    return SpriteList<&CSkeletonSprite::GetBoneNames>("skeleton_bone_list", sprite, list);
}

double SlotList(int32_t sprite, int32_t list)
{
    return SpriteList<&CSkeletonSprite::GetSlotNames>("skeleton_slot_list", sprite, list);
}

double SlotData(int32_t sprite, int32_t list)
{
    const CSkeletonSprite* s = SkeletonSpriteOf(sprite, "skeleton_slot_map");
    ListTest(list);
    // Slot maps need the loaded data as well as the skeleton sprite. The list has been tested by
    // now, so a bad one raises its error even for a sprite without data. Unlike the name lists,
    // this reports success with 1.
    if (s == nullptr || s->m_data == nullptr)
        return -1.0;
    s->GetSlotMaps(list);
    return 1.0;
}

// ---- Bounds -----------------------------------------------------------------------

RValue GetMinMax(BuiltinCall& call)
{
    RValue array = NewArray();
    float v[4] = {0, 0, 0, 0};
    CSkeletonInstance* s = SkeletonOf(call.self);
    // The zeros are written again on failure, since the call was given all four slots and may have
    // filled some of them. The script gets four numbers in every case.
    if (s == nullptr || !s->GetMinMax(&v[0], &v[1], &v[2], &v[3]))
        v[0] = v[1] = v[2] = v[3] = 0.0f;
    for (float f : v)
        AppendReal(array, double(f));
    return array;
}

double GetNumBounds(BuiltinCall& call)
{
    CSkeletonInstance* s = SkeletonOf(call.self);
    // 0 means no bounds or no skeleton; either way a loop over the count does nothing.
    return s != nullptr ? double(s->GetBoundsCount()) : 0.0;
}

RValue GetBounds(BuiltinCall& call, int32_t n)
{
    RValue array = NewArray();
    CSkeletonInstance* s = SkeletonOf(call.self);
    const char* name = nullptr;
    int32_t count = 0;
    // The first of two calls: with no buffer and a capacity of 0 it asks only for the name and the
    // vertex count, which give the size to allocate.
    if (s == nullptr || !s->GetBounds(n, &name, &count, nullptr, 0))
    {
        // Failure has the same layout as a result without vertices: a count of 0, then an empty
        // name.
        AppendReal(array, 0.0);
        AppendString(array, "");
        return array;
    }
    // Each vertex takes two floats. The extra one keeps the size above zero when the count is 0; 4
    // vertices ask for 9 floats, or 36 bytes.
    float* vertices = static_cast<float*>(MemAlloc(sizeof(float) * size_t(count * 2 + 1)));
    // The second call fills the buffer. Its capacity is counted in floats, not vertices, hence the
    // doubling.
    s->GetBounds(n, &name, &count, vertices, count * 2);
    AppendReal(array, double(count));
    AppendString(array, name);
    // The coordinates follow the count and the name, so they start at index 2. With 4 vertices the
    // finished array has 10 elements.
    for (int32_t i = 0; i < count * 2; ++i)
        AppendReal(array, double(vertices[i]));
    MemFree(vertices);
    return array;
}

// The slot names come back in the list: its index, or -1 when nothing was
// looked up.
double FindSlot(BuiltinCall& call, float x, float y, int32_t list)
{
    CSkeletonInstance* s = SkeletonOf(call.self);
    if (s == nullptr)
        return -1.0;
    ListTest(list);
    // The search goes through the instance's sprite, not its skeleton object. Self needs no test
    // of its own, since SkeletonOf gives null for a null self.
    CSprite* sprite = Sprite_Get(call.self->m_spriteIndex);
    if (sprite == nullptr)
        return -1.0;
    // The list's own index serves as the success value; -1 means that the sprite did not carry out
    // the search.
    return sprite->FindSkeletonSlots(call.self, list, x, y) ? double(list) : -1.0;
}

// ---- Drawing ----------------------------------------------------------------------

CSkeletonSprite* DrawableSkeleton(int32_t index, CSprite** out = nullptr)
{
    CSprite* sprite = Sprite_Get(index);
    // Unlike SkeletonSpriteOf, this raises no error: a wrong sprite makes the draw builtins draw
    // nothing.
    if (sprite == nullptr || sprite->m_kind != SPRITE_KIND_SKELETON || sprite->m_pSkeleton == nullptr)
        return nullptr;
    // The sprite is written only on success, so a caller may use it only when the returned
    // skeleton is not null.
    if (out != nullptr)
        *out = sprite;
    return sprite->m_pSkeleton;
}

double DrawSkeleton(BuiltinCall& call, int32_t sprite, const char* animation, const char* skin, int32_t frame,
                    float x, float y, float xscale, float yscale, float angle, int32_t colour, float alpha)
{
    if (CSkeletonSprite* s = DrawableSkeleton(sprite))
    {
        // The calling instance is passed on only when its own sprite is the one being drawn. For
        // another sprite, or with no caller, the drawing gets null.
        CInstance* self = call.self != nullptr && call.self->m_spriteIndex == sprite ? call.self : nullptr;
        // The frame is a whole number in this builtin and is widened only for the call;
        // DrawSkeletonInstance takes fractions.
        s->DrawAnimated(animation, skin, colour, self, float(frame), x, y, xscale, yscale, angle, alpha);
    }
    return -1.0;
}

double DrawSkeletonTime(int32_t sprite, const char* animation, const char* skin, float time, float x, float y,
                        float xscale, float yscale, float angle, int32_t colour, float alpha)
{
    if (CSkeletonSprite* s = DrawableSkeleton(sprite))
        s->DrawAtTime(animation, skin, colour, time, x, y, xscale, yscale, angle, alpha);
    return -1.0;
}

double DrawSkeletonInstance(int32_t id, const char* animation, const char* skin, float frame, float x,
                            float y, float xscale, float yscale, float angle, int32_t colour, float alpha)
{
    // Negative ids are not looked up at all and end in the same message as an id that no instance
    // has.
    CInstance* instance = id >= 0 ? InstanceIdMap_Find(id) : nullptr;
    if (instance == nullptr)
    {
        g_pDebugLog->Output("skeleton_draw_instance: could not find specified instance %d\n", id);
        return -1.0;
    }
    // The pose is copied from the named instance, not from the caller, so that instance must have
    // skeleton data of its own. Both failures are logged and draw nothing.
    CSkeletonInstance* source = instance->GetSkeletonAnimation();
    if (source == nullptr)
    {
        g_pDebugLog->Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n",
                            id);
        return -1.0;
    }
    // The skeleton sprite comes from the instance's current sprite index. If that is no longer a
    // skeleton sprite, nothing is drawn and nothing is logged.
    if (CSkeletonSprite* s = DrawableSkeleton(instance->m_spriteIndex))
        s->DrawInstanceCopy(source, animation, skin, colour, frame, x, y, xscale, yscale, angle, alpha);
    return -1.0;
}

double DrawSkeletonCollision(int32_t sprite, const char* animation, float frame, float x, float y,
                             float xscale, float yscale, float angle, int32_t)
{
    CSprite* owner = nullptr;
    // The collision drawing needs the sprite as well as its skeleton, so both are taken from the
    // same lookup.
    if (CSkeletonSprite* s = DrawableSkeleton(sprite, &owner))
        s->DrawCollisionAt(animation, owner, frame, x, y, xscale, yscale, angle);
    return -1.0;
}

double EnableBlendModes(bool on)
{
    // The setting takes no instance or sprite: it is one switch for skeleton drawing as a whole,
    // read back by GetBlendModes.
    Skeleton_SetBlendModes(on);
    return -1.0;
}

double GetBlendModes()
{
    return Skeleton_GetBlendModes() ? 1.0 : 0.0;
}

} // namespace

void Skeleton_RegisterBuiltins()
{
    // The last number is the argument count given to the registrar. Some functions are bound under
    // two names: the colour and color spellings run the same code, and so do the plain and ext
    // forms of the animation getter, so a change to one of these functions affects both.
    RegisterBuiltin("skeleton_animation_set", Builtin_Bind<AnimationSet>, 1);
    RegisterBuiltin("skeleton_animation_get", Builtin_Bind<AnimationGet>, 0);
    RegisterBuiltin("skeleton_animation_mix", Builtin_Bind<AnimationMix>, 3);
    RegisterBuiltin("skeleton_animation_set_ext", Builtin_Bind<AnimationSetExt>, 2);
    RegisterBuiltin("skeleton_animation_get_ext", Builtin_Bind<AnimationGet>, 1);
    RegisterBuiltin("skeleton_animation_get_duration", Builtin_Bind<AnimationGetDuration>, 1);
    RegisterBuiltin("skeleton_animation_get_frames", Builtin_Bind<AnimationGetFrames>, 1);
    RegisterBuiltin("skeleton_animation_clear", Builtin_Bind<AnimationClear>, 1);
    RegisterBuiltin("skeleton_skin_set", Builtin_Bind<SkinSet>, 2);
    RegisterBuiltin("skeleton_skin_get", Builtin_Bind<SkinGet>, 2);
    RegisterBuiltin("skeleton_attachment_set", Builtin_Bind<AttachmentSet>, 2);
    RegisterBuiltin("skeleton_attachment_get", Builtin_Bind<AttachmentGet>, 2);
    RegisterBuiltin("skeleton_attachment_create", Builtin_Bind<AttachmentCreate>, 8);
    RegisterBuiltin("skeleton_attachment_create_colour", Builtin_Bind<AttachmentCreateColour>, 10);
    RegisterBuiltin("skeleton_attachment_create_color", Builtin_Bind<AttachmentCreateColour>, 10);
    RegisterBuiltin("skeleton_collision_draw_set", Builtin_Bind<CollisionDrawSet>, 1);
    RegisterBuiltin("skeleton_bone_data_get", Builtin_Bind<BoneMapConst<&CSkeletonInstance::GetBoneData>>, 2);
    RegisterBuiltin("skeleton_bone_data_set", Builtin_Bind<BoneMap<&CSkeletonInstance::SetBoneData>>, 2);
    RegisterBuiltin("skeleton_bone_state_get", Builtin_Bind<BoneMapConst<&CSkeletonInstance::GetBoneState>>,
                    2);
    RegisterBuiltin("skeleton_bone_state_set", Builtin_Bind<BoneMap<&CSkeletonInstance::SetBoneState>>, 2);
    RegisterBuiltin("draw_skeleton", Builtin_Bind<DrawSkeleton>, 11);
    RegisterBuiltin("draw_skeleton_time", Builtin_Bind<DrawSkeletonTime>, 11);
    // Registered with four arguments; it reads eleven.
    RegisterBuiltin("draw_skeleton_instance", Builtin_Bind<DrawSkeletonInstance>, 4);
    RegisterBuiltin("draw_skeleton_collision", Builtin_Bind<DrawSkeletonCollision>, 9);
    RegisterBuiltin("draw_enable_skeleton_blendmodes", Builtin_Bind<EnableBlendModes>, 1);
    RegisterBuiltin("draw_get_enable_skeleton_blendmodes", Builtin_Bind<GetBlendModes>, 0);
    RegisterBuiltin("skeleton_animation_list", Builtin_Bind<AnimationList>, 2);
    RegisterBuiltin("skeleton_skin_list", Builtin_Bind<SkinList>, 2);
    RegisterBuiltin("skeleton_bone_list", Builtin_Bind<BoneList>, 2);
    RegisterBuiltin("skeleton_slot_list", Builtin_Bind<SlotList>, 2);
    RegisterBuiltin("skeleton_slot_data", Builtin_Bind<SlotData>, 2);
    RegisterBuiltin("skeleton_slot_data_instance", Builtin_Bind<SlotDataInstance>, 1);
    RegisterBuiltin("skeleton_slot_colour_set", Builtin_Bind<SlotColourSet>, 3);
    RegisterBuiltin("skeleton_slot_color_set", Builtin_Bind<SlotColourSet>, 3);
    RegisterBuiltin("skeleton_slot_colour_get", Builtin_Bind<SlotColourGet>, 1);
    RegisterBuiltin("skeleton_slot_color_get", Builtin_Bind<SlotColourGet>, 1);
    RegisterBuiltin("skeleton_slot_alpha_get", Builtin_Bind<SlotAlphaGet>, 1);
    RegisterBuiltin("skeleton_animation_get_frame", Builtin_Bind<AnimationGetFrame>, 1);
    RegisterBuiltin("skeleton_animation_set_frame", Builtin_Bind<AnimationSetFrame>, 2);
    RegisterBuiltin("skeleton_animation_get_event_frames", Builtin_Bind<AnimationGetEventFrames>, 2);
    RegisterBuiltin("skeleton_get_minmax", Builtin_Bind<GetMinMax>, 0);
    RegisterBuiltin("skeleton_get_num_bounds", Builtin_Bind<GetNumBounds>, 0);
    RegisterBuiltin("skeleton_get_bounds", Builtin_Bind<GetBounds>, 1);
    RegisterBuiltin("skeleton_find_slot", Builtin_Bind<FindSlot>, 3);
}
