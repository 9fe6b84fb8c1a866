// The instance builtin variables: the position, motion, sprite, image, path,
// timeline, flag and list state of the instance that is self, and the
// physics ones (which need a physics body; without one they read undefined
// and their setters raise the physics errors).
//
// Every accessor checks that self is an instance: a caller that reaches one
// without an instance (a push of a builtin variable gives none) reads
// undefined and writes nothing.
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_EventContext.h"
#include "Files/Run/Variable_BuiltIn_Accessors.h"
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Instance_SpriteServices.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerServices.h"
#include "Files/Run/Run_Deferred.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_PhysicsHooks.h"
#include "Files/Runner/Runner_AsyncEvents.h"

#include <cmath>

namespace
{

// Reports success although there is no instance, so a getter called without one yields undefined
// and raises no error. The earlier value of result is freed before it is overwritten.
bool NoInstance(RValue* result)
{
    RValue_Free(result);
    RValue_SetUndefined(result);
    return true;
}

// The pointer to member names the field, so one function holds the instance check for the float
// getters. Fields are single precision and the result is a double: a field set from 0.1 reads back
// as about 0.100000001.
bool ReadFloat(CInstance* self, RValue* result, float CInstance::*field)
{
    CInstance* instance = CInstance::From(self);
    if (instance == nullptr)
        return NoInstance(result);
    BuiltinVar_SetReal(result, double(instance->*field));
    return true;
}

// Writes the field and nothing more. Use it only for fields that nothing else is derived from;
// position, motion and scale go through the instance's own setters instead. The false result tells
// the caller that nothing was written.
bool StoreFloat(CInstance* self, const RValue* value, float CInstance::*field)
{
    CInstance* instance = CInstance::From(self);
    if (instance == nullptr)
        return false;
    instance->*field = BuiltinVar_AsFloat(value);
    return true;
}

// Touches the given bits and leaves the other flags alone. It does not update the collision data,
// which is why solid has a longer setter of its own.
void SetFlag(CInstance* instance, uint32_t flag, bool on)
{
    if (on)
        instance->m_instanceFlags |= flag;
    else
        instance->m_instanceFlags &= ~flag;
}

// The flag reads as exactly 1 or 0, whatever bit it occupies in the flag word.
bool ReadFlag(CInstance* self, RValue* result, uint32_t flag)
{
    CInstance* instance = CInstance::From(self);
    if (instance == nullptr)
        return NoInstance(result);
    BuiltinVar_SetReal(result, (instance->m_instanceFlags & flag) != 0 ? 1.0 : 0.0);
    return true;
}

} // namespace

// Declares the local named instance and returns from the surrounding function when there is none.
// The function needs a parameter called self. Since this expands to several statements, it belongs
// at the top level of the body and not under an if without braces.
#define INSTANCE_OR_UNDEFINED(result)                                                                        \
    CInstance* instance = CInstance::From(self);                                                             \
    if (instance == nullptr)                                                                                 \
        return NoInstance(result);
// The setters' form of the check above: it returns false and writes nothing. The semicolon after
// each use only ends an empty statement.
#define INSTANCE_OR_NOTHING()                                                                                \
    CInstance* instance = CInstance::From(self);                                                             \
    if (instance == nullptr)                                                                                 \
        return false;

// --- Position and motion ---

bool GV_x(CInstance* self, int32_t, RValue* r)
{
    return ReadFloat(self, r, &CInstance::m_x);
}
bool SV_x(CInstance* self, int32_t, RValue* v)
{
    INSTANCE_OR_NOTHING();
    // SetPosition takes both coordinates, so y is passed back as it stands. Use it here rather
    // than StoreFloat, which would change m_x without the instance's position code running.
    instance->SetPosition(BuiltinVar_AsFloat(v), instance->m_y);
    return true;
}
bool GV_y(CInstance* self, int32_t, RValue* r)
{
    return ReadFloat(self, r, &CInstance::m_y);
}
bool SV_y(CInstance* self, int32_t, RValue* v)
{
    INSTANCE_OR_NOTHING();
    // The mirror of SV_x: x is passed back unchanged.
    instance->SetPosition(instance->m_x, BuiltinVar_AsFloat(v));
    return true;
}
bool GV_xprevious(CInstance* self, int32_t, RValue* r)
{
    return ReadFloat(self, r, &CInstance::m_xPrevious);
}
bool SV_xprevious(CInstance* self, int32_t, RValue* v)
{
    // The previous and start positions are plain fields. Writing them does not move the instance,
    // so no position update is needed.
    return StoreFloat(self, v, &CInstance::m_xPrevious);
}
bool GV_yprevious(CInstance* self, int32_t, RValue* r)
{
    return ReadFloat(self, r, &CInstance::m_yPrevious);
}
bool SV_yprevious(CInstance* self, int32_t, RValue* v)
{
    return StoreFloat(self, v, &CInstance::m_yPrevious);
}
bool GV_xstart(CInstance* self, int32_t, RValue* r)
{
    return ReadFloat(self, r, &CInstance::m_xStart);
}
bool SV_xstart(CInstance* self, int32_t, RValue* v)
{
    return StoreFloat(self, v, &CInstance::m_xStart);
}
bool GV_ystart(CInstance* self, int32_t, RValue* r)
{
    return ReadFloat(self, r, &CInstance::m_yStart);
}
bool SV_ystart(CInstance* self, int32_t, RValue* v)
{
    return StoreFloat(self, v, &CInstance::m_yStart);
}
bool GV_hspeed(CInstance* self, int32_t, RValue* r)
{
    return ReadFloat(self, r, &CInstance::m_hspeed);
}
bool SV_hspeed(CInstance* self, int32_t, RValue* v)
{
    INSTANCE_OR_NOTHING();
    // Motion is held twice, as horizontal and vertical speed and as speed and direction. Storing
    // m_hspeed alone would leave the two forms disagreeing, so the four motion setters go through
    // the instance's methods.
    instance->SetHSpeed(BuiltinVar_AsFloat(v));
    return true;
}
bool GV_vspeed(CInstance* self, int32_t, RValue* r)
{
    return ReadFloat(self, r, &CInstance::m_vspeed);
}
bool SV_vspeed(CInstance* self, int32_t, RValue* v)
{
    INSTANCE_OR_NOTHING();
    instance->SetVSpeed(BuiltinVar_AsFloat(v));
    return true;
}
bool GV_direction(CInstance* self, int32_t, RValue* r)
{
    return ReadFloat(self, r, &CInstance::m_direction);
}
bool SV_direction(CInstance* self, int32_t, RValue* v)
{
    INSTANCE_OR_NOTHING();
    // As with hspeed, the method is used because a bare write to m_direction would leave m_hspeed
    // and m_vspeed pointing the old way.
    instance->SetDirection(BuiltinVar_AsFloat(v));
    return true;
}
bool GV_speed(CInstance* self, int32_t, RValue* r)
{
    return ReadFloat(self, r, &CInstance::m_speed);
}
bool SV_speed(CInstance* self, int32_t, RValue* v)
{
    INSTANCE_OR_NOTHING();
    instance->SetSpeed(BuiltinVar_AsFloat(v));
    return true;
}
bool GV_friction(CInstance* self, int32_t, RValue* r)
{
    return ReadFloat(self, r, &CInstance::m_friction);
}
bool SV_friction(CInstance* self, int32_t, RValue* v)
{
    // Friction, gravity and gravity direction have no second form to keep in step, so a direct
    // store is enough for them.
    return StoreFloat(self, v, &CInstance::m_friction);
}
bool GV_gravity(CInstance* self, int32_t, RValue* r)
{
    return ReadFloat(self, r, &CInstance::m_gravity);
}
bool SV_gravity(CInstance* self, int32_t, RValue* v)
{
    return StoreFloat(self, v, &CInstance::m_gravity);
}
bool GV_gravity_direction(CInstance* self, int32_t, RValue* r)
{
    return ReadFloat(self, r, &CInstance::m_gravityDirection);
}
bool SV_gravity_direction(CInstance* self, int32_t, RValue* v)
{
    return StoreFloat(self, v, &CInstance::m_gravityDirection);
}

// --- Identity, flags and lists ---

bool GV_in_collision_tree(CInstance* self, int32_t, RValue* r)
{
    return ReadFlag(self, r, INSTANCE_IN_TREE);
}
bool GV_object_index(CInstance* self, int32_t, RValue* r)
{
    INSTANCE_OR_UNDEFINED(r);
    BuiltinVar_SetReal(r, instance->m_objectIndex);
    return true;
}
bool GV_id(CInstance* self, int32_t, RValue* r)
{
    INSTANCE_OR_UNDEFINED(r);
    BuiltinVar_SetReal(r, instance->m_id);
    return true;
}
bool GV_alarm(CInstance* self, int32_t index, RValue* r)
{
    INSTANCE_OR_UNDEFINED(r);
    // The index goes through the clamp with the last alarm, INSTANCE_ALARM_COUNT - 1, as its
    // limit. The setter does the same, so an index reaches the same alarm in both directions.
    BuiltinVar_SetReal(r, instance->GetAlarm(BuiltinVar_ClampSlot(index, INSTANCE_ALARM_COUNT - 1)));
    return true;
}
bool SV_alarm(CInstance* self, int32_t index, RValue* v)
{
    INSTANCE_OR_NOTHING();
    instance->SetAlarm(BuiltinVar_ClampSlot(index, INSTANCE_ALARM_COUNT - 1), BuiltinVar_AsTruncated(v));
    return true;
}
bool GV_solid(CInstance* self, int32_t, RValue* r)
{
    return ReadFlag(self, r, INSTANCE_SOLID);
}
// Turning solid on and turning it off are not mirror images. On brings the instance to the
// collision code's attention; off takes it out again only if nothing else needs it there.
bool SV_solid(CInstance* self, int32_t, RValue* v)
{
    INSTANCE_OR_NOTHING();
    if (BuiltinVar_AsSingleInteger(v) != 0)
    {
        // The bounding box is marked out of date together with the flag, and the instance is then
        // reported to the collision code. Both marks are set before that call, so it meets the
        // instance in its new state.
        instance->m_instanceFlags |= INSTANCE_SOLID | INSTANCE_BBOX_DIRTY;
        Collision_MarkDirty(instance);
        return true;
    }
    instance->m_instanceFlags &= ~INSTANCE_SOLID;
    const CObject* object = instance->m_pObject;
    // An instance that is no longer solid may still have to stay in the collision data. It is
    // removed only when not everything is tracked and its object has neither the collides nor the
    // tracked flag. An instance without an object counts as having neither.
    if (!Collision_AllTracked() &&
        (object == nullptr || (object->m_flags & (OBJFLAG_COLLIDES | OBJFLAG_TRACKED)) == 0))
        Collision_RemoveInstance(instance);
    return true;
}
bool GV_visible(CInstance* self, int32_t, RValue* r)
{
    return ReadFlag(self, r, INSTANCE_VISIBLE);
}
bool SV_visible(CInstance* self, int32_t, RValue* v)
{
    INSTANCE_OR_NOTHING();
    // Any nonzero integer turns the flag on, negative ones included. The flags for the timeline
    // test for 1 or more instead.
    SetFlag(instance, INSTANCE_VISIBLE, BuiltinVar_AsSingleInteger(v) != 0);
    return true;
}
bool GV_persistent(CInstance* self, int32_t, RValue* r)
{
    return ReadFlag(self, r, INSTANCE_PERSISTENT);
}
bool SV_persistent(CInstance* self, int32_t, RValue* v)
{
    INSTANCE_OR_NOTHING();
    SetFlag(instance, INSTANCE_PERSISTENT, BuiltinVar_AsSingleInteger(v) != 0);
    return true;
}
bool GV_depth(CInstance* self, int32_t, RValue* r)
{
    return ReadFloat(self, r, &CInstance::m_depth);
}
bool SV_depth(CInstance* self, int32_t, RValue* v)
{
    INSTANCE_OR_NOTHING();
    const float depth = BuiltinVar_AsFloat(v);
    // Writing the depth the instance already has does nothing. Scripts often set depth every step,
    // and this keeps such writes from queuing a change each time.
    if (depth == instance->m_depth)
        return true;
    // The field changes at once, so a script reads back the new depth straight away. The instance
    // is then queued for the remaining work of the change.
    instance->m_depth = depth;
    Run_QueueDepthChange(instance);
    return true;
}
// The layer the instance stands on in the running room; -1 when it is on
// none, or on a layer made for a depth (which scripts do not name).
bool GV_layer(CInstance* self, int32_t, RValue* r)
{
    INSTANCE_OR_UNDEFINED(r);
    const RoomLayerServices& layers = g_RoomLayerServices;
    const CLayer* layer = nullptr;
    // The flag is tested as well as the id, because m_layerId can hold an id while the instance is
    // on no layer; SV_layer leaves it that way for an unknown id.
    if ((instance->m_instanceFlags & INSTANCE_ON_LAYER) != 0 && Run_Room != nullptr &&
        layers.findById != nullptr)
        layer = layers.findById(Run_Room, instance->m_layerId);
    // The layer is non-null only if findById was there to return it, so that one test stands for
    // the other layer services used here. The order of the two conditions matters, since isDynamic
    // needs a layer.
    const bool named = layer != nullptr && !layers.isDynamic(layer);
    BuiltinVar_SetReal(r, named ? double(layers.id(layer)) : -1.0);
    return true;
}
// Moves the instance onto the layer of that id in the running room. An id
// that names no layer is kept, with the instance on no layer.
bool SV_layer(CInstance* self, int32_t, RValue* v)
{
    INSTANCE_OR_NOTHING();
    const RoomLayerServices& layers = g_RoomLayerServices;
    const int32_t id = BuiltinVar_AsTruncated(v);
    // Without a running room or the layer services there is nothing to move the instance between.
    // The id is kept for later reads of the field, and the flag is cleared so that GV_layer
    // answers -1.
    if (Run_Room == nullptr || layers.removeInstance == nullptr)
    {
        instance->m_layerId = id;
        instance->m_instanceFlags &= ~INSTANCE_ON_LAYER;
        return true;
    }
    // The instance is taken off its old layer while m_layerId still names that layer. Storing the
    // new id first would hand the removal an instance that claims to be somewhere else.
    layers.removeInstance(Run_Room, instance);
    instance->m_layerId = id;
    // If the id names no layer, the instance has already been removed from the old one and simply
    // stays off. The write still succeeds.
    if (CLayer* layer = layers.findById(Run_Room, id))
        layers.addInstanceToLayer(Run_Room, layer, instance);
    return true;
}
bool GV_in_sequence(CInstance* self, int32_t, RValue* r)
{
    return ReadFlag(self, r, INSTANCE_OWNED_BY_SEQUENCE);
}
bool GV_sequence_instance(CInstance* self, int32_t, RValue* r)
{
    INSTANCE_OR_UNDEFINED(r);
    // The result is freed before either branch writes to it, as neither branch does so itself.
    RValue_Free(r);
    // An instance that no sequence drives holds a null pointer here and reads undefined, not -1 as
    // the index variables do.
    if (ZrObjectBase* sequence = instance->Rare().sequenceInstance)
        RValue_SetObject(r, sequence);
    else
        RValue_SetUndefined(r);
    return true;
}

// --- Bounding box: computed first when out of date ---

namespace
{

// The edges are kept in fields that can be out of date after a move or a change of sprite, scale
// or mask. They are brought up to date before the read, so a script sees the box for the current
// state.
bool ReadBox(CInstance* self, RValue* r, float CInstance::*edge)
{
    // Without an instance the update is skipped and ReadFloat gives undefined, so no separate
    // return is needed here.
    if (CInstance* instance = CInstance::From(self))
        Instance_EnsureBoundingBox(instance);
    return ReadFloat(self, r, edge);
}

} // namespace

bool GV_bbox_left(CInstance* self, int32_t, RValue* r)
{
    return ReadBox(self, r, &CInstance::m_bboxLeft);
}
bool GV_bbox_right(CInstance* self, int32_t, RValue* r)
{
    return ReadBox(self, r, &CInstance::m_bboxRight);
}
bool GV_bbox_top(CInstance* self, int32_t, RValue* r)
{
    return ReadBox(self, r, &CInstance::m_bboxTop);
}
bool GV_bbox_bottom(CInstance* self, int32_t, RValue* r)
{
    return ReadBox(self, r, &CInstance::m_bboxBottom);
}

// --- Sprite and image ---

bool GV_sprite_index(CInstance* self, int32_t, RValue* r)
{
    INSTANCE_OR_UNDEFINED(r);
    BuiltinVar_SetReal(r, instance->m_spriteIndex);
    return true;
}
bool SV_sprite_index(CInstance* self, int32_t, RValue* v)
{
    INSTANCE_OR_NOTHING();
    // The sprite is changed through the instance's method, not by storing m_spriteIndex, so that
    // whatever the instance derives from its sprite is handled there.
    instance->SetSpriteIndex(GetArgInt32(v, 0));
    return true;
}
bool GV_image_index(CInstance* self, int32_t, RValue* r)
{
    INSTANCE_OR_UNDEFINED(r);
    BuiltinVar_SetReal(r, double(instance->GetImageIndex()));
    return true;
}
bool SV_image_index(CInstance* self, int32_t, RValue* v)
{
    INSTANCE_OR_NOTHING();
    instance->SetImageIndexRaw(BuiltinVar_AsFloat(v));
    return true;
}
bool GV_image_single(CInstance* self, int32_t, RValue* r)
{
    INSTANCE_OR_UNDEFINED(r);
    // Reports a frame only while the animation stands still. With an image speed of 0 it gives the
    // current image index; with any other speed it gives -1.
    BuiltinVar_SetReal(r, instance->m_imageSpeed == 0.0f ? double(instance->GetImageIndex()) : -1.0);
    return true;
}
// One write sets two fields. Writing 2 shows frame 2 and stops the animation; writing -1 starts it
// again.
bool SV_image_single(CInstance* self, int32_t, RValue* v)
{
    INSTANCE_OR_NOTHING();
    const double d = BuiltinVar_AsNumber(v);
    if (d < 0.0)
    {
        // The speed becomes 1, not the value it had before the animation was stopped, as that
        // value is not kept. The image index is left alone, so the animation goes on from the
        // current frame.
        instance->m_imageSpeed = 1.0f;
        return true;
    }
    instance->SetImageIndexRaw(float(d));
    instance->m_imageSpeed = 0.0f;
    return true;
}
bool GV_image_number(CInstance* self, int32_t, RValue* r)
{
    INSTANCE_OR_UNDEFINED(r);
    BuiltinVar_SetReal(r, double(instance->GetImageNumber()));
    return true;
}

namespace
{

// A measure of the instance's sprite times its scale; 0 without a sprite.
bool ReadSpriteMeasure(CInstance* self, RValue* r, int32_t InstanceSpriteInfo::*measure,
                       float CInstance::*scale)
{
    INSTANCE_OR_UNDEFINED(r);
    InstanceSpriteInfo info;
    // The info is read only if the sprite exists, so the contents of the struct do not matter when
    // the lookup fails.
    const bool exists = Instance_DescribeSprite(instance->m_spriteIndex, &info);
    // The sign of the scale is kept: a sprite 32 wide with a scale of -1.5 gives -48. The product
    // is computed in single precision and then widened.
    BuiltinVar_SetReal(r, exists ? double(float(info.*measure) * (instance->*scale)) : 0.0);
    return true;
}

} // namespace

bool GV_sprite_width(CInstance* self, int32_t, RValue* r)
{
    // Width and horizontal offset go with the x scale, height and vertical offset with the y
    // scale. Neither takes the image angle into account.
    return ReadSpriteMeasure(self, r, &InstanceSpriteInfo::width, &CInstance::m_imageXScale);
}
bool GV_sprite_height(CInstance* self, int32_t, RValue* r)
{
    return ReadSpriteMeasure(self, r, &InstanceSpriteInfo::height, &CInstance::m_imageYScale);
}
bool GV_sprite_xoffset(CInstance* self, int32_t, RValue* r)
{
    // The origin is scaled like the size: an origin of 8 with an x scale of 2 reads 16.
    return ReadSpriteMeasure(self, r, &InstanceSpriteInfo::originX, &CInstance::m_imageXScale);
}
bool GV_sprite_yoffset(CInstance* self, int32_t, RValue* r)
{
    return ReadSpriteMeasure(self, r, &InstanceSpriteInfo::originY, &CInstance::m_imageYScale);
}

// The getter reads the field directly, while the setter goes through the named method. The scales
// and the angle shape the bounding box, so a bare store is not enough for them.
#define TRANSFORM_SETTER(name, field, setter)                                                                \
    bool GV_##name(CInstance* self, int32_t, RValue* r)                                                      \
    {                                                                                                        \
        return ReadFloat(self, r, &CInstance::field);                                                        \
    }                                                                                                        \
    bool SV_##name(CInstance* self, int32_t, RValue* v)                                                      \
    {                                                                                                        \
        INSTANCE_OR_NOTHING();                                                                               \
        instance->setter(BuiltinVar_AsFloat(v));                                                             \
        return true;                                                                                         \
    }
TRANSFORM_SETTER(image_xscale, m_imageXScale, SetImageXScale)
TRANSFORM_SETTER(image_yscale, m_imageYScale, SetImageYScale)
TRANSFORM_SETTER(image_angle, m_imageAngle, SetImageAngle)

bool GV_image_alpha(CInstance* self, int32_t, RValue* r)
{
    return ReadFloat(self, r, &CInstance::m_imageAlpha);
}
bool SV_image_alpha(CInstance* self, int32_t, RValue* v)
{
    INSTANCE_OR_NOTHING();
    instance->m_imageAlpha = BuiltinVar_AsFloat(v);
    // Called after the store, so that it works with the new alpha. A new way of changing alpha or
    // blend has to make this call too.
    instance->UpdateUntransformed();
    return true;
}
bool GV_image_blend(CInstance* self, int32_t, RValue* r)
{
    INSTANCE_OR_UNDEFINED(r);
    BuiltinVar_SetReal(r, double(instance->m_imageBlend));
    return true;
}
bool SV_image_blend(CInstance* self, int32_t, RValue* v)
{
    INSTANCE_OR_NOTHING();
    // The colour is converted as an unsigned 32-bit number, so values with the top bit set are not
    // taken as negative.
    instance->m_imageBlend = GetArgUInt32(v, 0);
    instance->UpdateUntransformed();
    return true;
}
bool GV_image_speed(CInstance* self, int32_t, RValue* r)
{
    return ReadFloat(self, r, &CInstance::m_imageSpeed);
}
bool SV_image_speed(CInstance* self, int32_t, RValue* v)
{
    // No update follows here, unlike for alpha and blend. SV_image_single writes the same field,
    // so whichever of the two is written last decides the speed.
    return StoreFloat(self, v, &CInstance::m_imageSpeed);
}
bool GV_mask_index(CInstance* self, int32_t, RValue* r)
{
    INSTANCE_OR_UNDEFINED(r);
    BuiltinVar_SetReal(r, instance->m_maskIndex);
    return true;
}
bool SV_mask_index(CInstance* self, int32_t, RValue* v)
{
    INSTANCE_OR_NOTHING();
    // The mask can decide the shape used for collisions, so it is changed through the instance's
    // method and not stored directly.
    instance->SetMaskIndex(BuiltinVar_AsSingleInteger(v));
    return true;
}

// --- Path and timeline ---

namespace
{

// The path and timeline state is a separate block that an instance may lack. Reading must not
// depend on it, so the fallback is given when the pointer is null, and the read does not ask for a
// block.
bool ReadPath(CInstance* self, RValue* r, double fallback, double (*field)(const PathAndTimelineState*))
{
    INSTANCE_OR_UNDEFINED(r);
    BuiltinVar_SetReal(r, instance->m_pPathState != nullptr ? field(instance->m_pPathState) : fallback);
    return true;
}

} // namespace

// The expression is written in terms of s, the state block. The lambda captures nothing, which is
// what lets it convert to the plain function pointer that ReadPath takes.
#define PATH_GETTER(name, fallback, expr)                                                                    \
    bool GV_##name(CInstance* self, int32_t, RValue* r)                                                      \
    {                                                                                                        \
        return ReadPath(self, r, fallback, [](const PathAndTimelineState* s) { return double(expr); });      \
    }
// Setters obtain the block through PathState() instead of reading the pointer, and give up with
// false if there is still none. The statement may use s, instance and v, which are all in scope
// where it is placed.
#define PATH_SETTER(name, statement)                                                                         \
    bool SV_##name(CInstance* self, int32_t, RValue* v)                                                      \
    {                                                                                                        \
        INSTANCE_OR_NOTHING();                                                                               \
        PathAndTimelineState* s = instance->PathState();                                                     \
        if (s == nullptr)                                                                                    \
            return false;                                                                                    \
        statement;                                                                                           \
        return true;                                                                                         \
    }

// path_index has no setter here, so it is read-only through these accessors. Without a state block
// the two indices and the timeline values read -1, and the other path values read 0. Position and
// previous position are set through the instance's methods, the rest directly in the block.
PATH_GETTER(path_index, -1.0, s->pathIndex)
PATH_GETTER(path_position, 0.0, s->pathPosition)
PATH_SETTER(path_position, instance->SetPathPosition(BuiltinVar_AsFloat(v)))
PATH_GETTER(path_positionprevious, 0.0, s->pathPreviousPosition)
PATH_SETTER(path_positionprevious, instance->SetPathPositionPrevious(BuiltinVar_AsFloat(v)))
PATH_GETTER(path_speed, 0.0, s->pathSpeed)
PATH_SETTER(path_speed, s->pathSpeed = BuiltinVar_AsFloat(v))
PATH_GETTER(path_scale, 0.0, s->pathScale)
PATH_SETTER(path_scale, s->pathScale = BuiltinVar_AsFloat(v))
PATH_GETTER(path_orientation, 0.0, s->pathOrientation)
PATH_SETTER(path_orientation, s->pathOrientation = BuiltinVar_AsFloat(v))
PATH_GETTER(path_endaction, 0.0, s->pathEndAction)
PATH_SETTER(path_endaction, s->pathEndAction = BuiltinVar_AsSingleInteger(v))
PATH_GETTER(timeline_index, -1.0, s->timelineIndex)
PATH_SETTER(timeline_index, s->timelineIndex = BuiltinVar_AsSingleInteger(v))
PATH_GETTER(timeline_position, -1.0, s->timelinePosition)
PATH_SETTER(timeline_position, s->timelinePosition = BuiltinVar_AsFloat(v))
PATH_GETTER(timeline_speed, -1.0, s->timelineSpeed)
PATH_SETTER(timeline_speed, s->timelineSpeed = BuiltinVar_AsFloat(v))

bool GV_timeline_running(CInstance* self, int32_t, RValue* r)
{
    // The running and loop states are bits in the instance's flags, not part of the state block,
    // so they can be read and written on an instance that has no block.
    return ReadFlag(self, r, INSTANCE_TIMELINE_RUNNING);
}
bool SV_timeline_running(CInstance* self, int32_t, RValue* v)
{
    INSTANCE_OR_NOTHING();
    // Only 1 or more turns the timeline on. A negative number turns it off here, while for visible
    // or persistent it would turn the flag on.
    SetFlag(instance, INSTANCE_TIMELINE_RUNNING, BuiltinVar_AsInteger(v) >= 1);
    return true;
}
bool GV_timeline_loop(CInstance* self, int32_t, RValue* r)
{
    return ReadFlag(self, r, INSTANCE_TIMELINE_LOOPS);
}
bool SV_timeline_loop(CInstance* self, int32_t, RValue* v)
{
    INSTANCE_OR_NOTHING();
    SetFlag(instance, INSTANCE_TIMELINE_LOOPS, BuiltinVar_AsInteger(v) >= 1);
    return true;
}

// --- Runtime values served as instance variables ---

#define INSTANCE_CONSTANT(name, value)                                                                       \
    bool GV_##name(CInstance* self, int32_t, RValue* r)                                                      \
    {                                                                                                        \
        INSTANCE_OR_UNDEFINED(r);                                                                            \
        (void)instance;                                                                                      \
        BuiltinVar_SetReal(r, value);                                                                        \
        return true;                                                                                         \
    }
// The asynchronous event's map; -1 outside the asynchronous stage.
INSTANCE_CONSTANT(async_load, double(g_AsyncLoad))
// The data map of the event being run (a gesture, a sequence or sprite
// event, a skeleton animation event); -1 outside a data-carrying event.
INSTANCE_CONSTANT(event_data, double(g_EventDataMap))
INSTANCE_CONSTANT(iap_data, -1.0)
INSTANCE_CONSTANT(display_aa, 0.0)
// Microseconds between the starts of the last two steps.
INSTANCE_CONSTANT(delta_time, double(g_RunCounters.deltaTime))
INSTANCE_CONSTANT(webgl_enabled, 1.0)

// --- Physics ---
// The physics layer reads and writes the body; without it (or without a
// body) getters read undefined and setters raise the physics errors.

namespace
{

// The name goes into an error text through %s, which must not be given a null pointer, so a
// missing name gets a placeholder.
const char* ObjectName(CInstance* instance)
{
    const char* name = Object_GetName(instance->m_objectIndex);
    return name != nullptr ? name : "<undefined>";
}

// With a physics layer attached, the read is handed over entirely, index included. The rest of the
// function only decides what a script sees without one: an error for a bad contact index,
// undefined otherwise.
bool PhysicsRead(CInstance* self, PhysicsVariable variable, int32_t index, RValue* r)
{
    if (g_RunPhysicsHooks.read != nullptr)
        return g_RunPhysicsHooks.read(self, variable, index, r);
    // The comparison relies on the order of PhysicsVariable: PHY_COLLISION_X and the three contact
    // variables after it must be its last entries. These four are read per contact point, so a
    // negative index is an error for them as long as a room is running.
    if (variable >= PHY_COLLISION_X && Run_Room != nullptr && index < 0)
    {
        // The names must stand in the same order as their PhysicsVariable entries, because the
        // distance from PHY_COLLISION_X is the index. PHY_COLLISION_Y is one further on and gives
        // "phy_collision_y". A variable added after these four needs a name here as well.
        static const char* const kNames[] = {"phy_collision_x", "phy_collision_y", "phy_col_normal_x",
                                             "phy_col_normal_y"};
        RuntimeError("Invalid index passed to %s %d", kNames[variable - PHY_COLLISION_X], index);
        return false;
    }
    // Used for its undefined result; the instance itself may well exist.
    return NoInstance(r);
}

// needsWorld matters only when no physics layer is attached: it chooses which of the two errors is
// raised. With a layer, the write is passed on and the layer's result is returned.
bool PhysicsWrite(CInstance* self, PhysicsVariable variable, bool needsWorld, RValue* value)
{
    INSTANCE_OR_NOTHING();
    if (g_RunPhysicsHooks.write != nullptr)
        return g_RunPhysicsHooks.write(self, variable, value);
    if (needsWorld)
    {
        // Before a room is running there is no room to complain about, so the value is dropped and
        // the write counts as done.
        if (Run_Room == nullptr)
            return true;
        RuntimeError("Can not set any physics properties as physics has not been in this room.");
        return false;
    }
    // This error names the object, because these properties belong to the body of a single object
    // and not to the room's physics world.
    RuntimeError("Can not set the physics property for object \"%s\", as physics have not been enabled for "
                 "this object.",
                 ObjectName(instance));
    return false;
}

} // namespace

// Defines a getter only. The index is passed on because the contact variables are read per contact
// point.
#define PHYSICS_RO(name, variable)                                                                           \
    bool GV_##name(CInstance* self, int32_t index, RValue* r)                                                \
    {                                                                                                        \
        return PhysicsRead(self, variable, index, r);                                                        \
    }
// Adds a setter that blames the object when physics is missing. It suits properties that need
// nothing but the body itself.
#define PHYSICS_B(name, variable)                                                                            \
    PHYSICS_RO(name, variable)                                                                               \
    bool SV_##name(CInstance* self, int32_t, RValue* v)                                                      \
    {                                                                                                        \
        return PhysicsWrite(self, variable, false, v);                                                       \
    }
// Adds a setter that blames the room when physics is missing. The setter ignores the index, as
// does the one in PHYSICS_B.
#define PHYSICS_W(name, variable)                                                                            \
    PHYSICS_RO(name, variable)                                                                               \
    bool SV_##name(CInstance* self, int32_t, RValue* v)                                                      \
    {                                                                                                        \
        return PhysicsWrite(self, variable, true, v);                                                        \
    }

// Positions, linear velocities and speeds use the room form; rotation, damping and the on/off
// properties use the object form. Mass, inertia, centre of mass, the state queries and the contact
// data can only be read. When adding a variable, choose the form by the error a script should get
// without physics.
PHYSICS_B(phy_rotation, PHY_ROTATION)
PHYSICS_W(phy_position_x, PHY_POSITION_X)
PHYSICS_W(phy_position_y, PHY_POSITION_Y)
PHYSICS_B(phy_angular_velocity, PHY_ANGULAR_VELOCITY)
PHYSICS_W(phy_linear_velocity_x, PHY_LINEAR_VELOCITY_X)
PHYSICS_W(phy_linear_velocity_y, PHY_LINEAR_VELOCITY_Y)
PHYSICS_W(phy_speed_x, PHY_SPEED_X)
PHYSICS_W(phy_speed_y, PHY_SPEED_Y)
PHYSICS_B(phy_angular_damping, PHY_ANGULAR_DAMPING)
PHYSICS_B(phy_linear_damping, PHY_LINEAR_DAMPING)
PHYSICS_B(phy_bullet, PHY_BULLET)
PHYSICS_B(phy_fixed_rotation, PHY_FIXED_ROTATION)
PHYSICS_B(phy_active, PHY_ACTIVE)
PHYSICS_RO(phy_mass, PHY_MASS)
PHYSICS_RO(phy_inertia, PHY_INERTIA)
PHYSICS_RO(phy_com_x, PHY_COM_X)
PHYSICS_RO(phy_com_y, PHY_COM_Y)
PHYSICS_RO(phy_speed, PHY_SPEED)
PHYSICS_RO(phy_dynamic, PHY_DYNAMIC)
PHYSICS_RO(phy_kinematic, PHY_KINEMATIC)
PHYSICS_RO(phy_sleeping, PHY_SLEEPING)
PHYSICS_RO(phy_position_xprevious, PHY_POSITION_XPREVIOUS)
PHYSICS_RO(phy_position_yprevious, PHY_POSITION_YPREVIOUS)
PHYSICS_RO(phy_collision_points, PHY_COLLISION_POINTS)
PHYSICS_RO(phy_collision_x, PHY_COLLISION_X)
PHYSICS_RO(phy_collision_y, PHY_COLLISION_Y)
PHYSICS_RO(phy_col_normal_x, PHY_COL_NORMAL_X)
PHYSICS_RO(phy_col_normal_y, PHY_COL_NORMAL_Y)
