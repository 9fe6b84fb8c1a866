// layer_sequence_* and sequence_instance_exists: sequence elements of the
// target room's layers, their placement, and the playing state of the
// sequence instance each one starts in the running room.
#include "Files/Function/Function_Layer_Support.h"
#include "Files/Function/Function_SequenceSupport.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Room/Room_Class.h"
#include "Files/TimeLine/Sequence_Events.h"
#include "Files/TimeLine/Sequence_Manager.h"

#include <cmath>

using namespace layerfn;

namespace
{

// Looks the argument up in the target room and asks for an element of the sequence kind. The
// result can be null, so the placement accessors test it before touching a field.
CLayerSequenceElement* SequenceElement(const RValue& elementArg)
{
    return ElementOf<CLayerSequenceElement>(Layer_GetTargetRoom(), elementArg, LAYER_ELEMENT_SEQUENCE);
}

// Goes from the script's argument to the layer element and from there to the sequence instance
// playing for it. The result can be null; the callers test it, or hand it to ObjectResult, which
// does.
CSequenceInstance* InstanceOf(const RValue& elementArg)
{
    return Sequence_ElementInstance(SequenceElement(elementArg));
}

// The place is read once the layer and the sequence are found, which are
// found again afterwards.
double Create(BuiltinCall& c, const LayerArg& layerArg, BuiltinLazyArg<float> xArg,
              BuiltinLazyArg<float> yArg, const RValue& sequenceArg)
{
    if (!Count(c, 4, "layer_sequence_create"))
        return -1.0;
    // Both are captured by reference, so a second run of the lookup overwrites what the first one
    // left. The element is added below with the room and layer of the latest lookup.
    CRoom* room = nullptr;
    CLayer* layer = nullptr;
    // The layer is looked for before the sequence, so when both are wrong the script sees the
    // layer error. A missing target room ends in that same error, because the layer then stays
    // null.
    const auto found = [&]() -> const CSequence*
    {
        room = Layer_GetTargetRoom();
        layer = room != nullptr ? Layer(room, layerArg) : nullptr;
        if (layer == nullptr)
        {
            RuntimeError("layer_sequence_create() - could not find specified layer in current room");
            return nullptr;
        }
        // SequenceOf wants the flag, but it is not read here: a struct of another kind gives null
        // and so the same message as an unknown sequence.
        bool otherKind = false;
        const CSequence* sequence = seqfn::SequenceOf(&sequenceArg, 0, &otherKind);
        if (sequence == nullptr)
            RuntimeError("layer_sequence_create() - couldn't find specified sequence\n");
        return sequence;
    };
    // Both coordinates travel as one value, because the read step hands back a single result.
    struct Place
    {
        float x, y;
    } place{};
    // Reading a lazy argument may convert a value, and a conversion can run script code that
    // changes the room. Pointers found before the read are therefore not relied on after it. Null
    // means a lookup failed and its error has been raised.
    const CSequence* sequence = Builtin_ReadThenFind(
        found,
        [&] {
            // Braces evaluate their items from left to right, so x is read before y. Arguments of
            // an ordinary function call would have no fixed order.
            return Place{xArg.Get(), yArg.Get()};
        },
        &place);
    if (sequence == nullptr)
        return -1.0;
    // Only the position and the sequence are filled in here; scale, angle and the rest keep what
    // the allocation gave them. The element refers to its sequence by id, not by pointer.
    CLayerSequenceElement* element = Layer_AllocSequenceElement();
    element->m_x = place.x;
    element->m_y = place.y;
    element->m_sequence = sequence->m_id;
    // The script receives what Layer_AddElement returns, as a number. The last argument tells it
    // whether the target room is the one now running.
    return double(Layer_AddElement(room, layer, element, TargetIsRunning(room)));
}

double Destroy(BuiltinCall& c, const LayerArg& elementArg)
{
    if (!Count(c, 1, "layer_sequence_destroy"))
        return -1.0;
    CRoom* room = Layer_GetTargetRoom();
    // The id is kept as a plain number because it has to outlive the destroy event, which the
    // element pointer may not.
    const int32_t id = GetArgInt32(elementArg.Ptr(), 0);
    CLayerElement* element = Layer_GetElement(room, id);
    if (element != nullptr && element->m_kind == LAYER_ELEMENT_SEQUENCE)
    {
        // The cast relies on the kind test just above. An element with no playing instance gets no
        // event and goes straight to the removal.
        if (CSequenceInstance* instance = Sequence_ElementInstance(static_cast<CLayerSequenceElement*>(element)))
        {
            // The destroy member runs through a door: the element is found
            // again by its id afterwards.
            const CodeDoor destroyMember;
            CSequenceManager_PerformInstanceEvent(instance, 1, 0);
        }
    }
    // The destroy member may have changed the room's elements: the id is
    // looked up again.
    Layer_RemoveElementById(room, id, true, false);
    // Success and failure both give -1, so a script cannot learn from the result whether anything
    // was removed.
    return -1.0;
}

// Searches the given layer only: an element that sits on another layer of the same room gives 0. A
// layer that is not found also gives 0, without an error.
double Exists(BuiltinCall& c, const LayerArg& layerArg, const LayerArg& elementArg)
{
    if (!Count(c, 2, "layer_sequence_exists"))
        return 0.0;
    const CLayer* layer = Layer(Layer_GetTargetRoom(), layerArg);
    if (layer == nullptr)
        return 0.0;
    const CLayerElement* e = Layer_FindElementInLayer(layer, GetArgInt32(elementArg.Ptr(), 0));
    // An id that names an element of another kind counts as absent.
    return e != nullptr && e->m_kind == LAYER_ELEMENT_SEQUENCE ? 1.0 : 0.0;
}

// The argument is a sequence's index, not an element id. One element in the target room that
// refers to that sequence is enough for true; the playing instances themselves are not consulted.
bool InstanceExists(BuiltinCall& c, const LayerArg& sequenceArg)
{
    if (!Count(c, 1, "sequence_instance_exists"))
        return false;
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr)
        return false;
    const int32_t wanted = GetArgInt32(sequenceArg.Ptr(), 0);
    // The room keeps ids, so each one is resolved before use, and an id that no longer yields an
    // element is passed over. The kind is tested before the cast for the same reason. The scan
    // stops at the first match.
    for (const int32_t id : room->m_sequenceElements)
    {
        const CLayerElement* e = Layer_GetElement(room, id);
        if (e != nullptr && e->m_kind == LAYER_ELEMENT_SEQUENCE &&
            static_cast<const CLayerSequenceElement*>(e)->m_sequence == wanted)
            return true;
    }
    return false;
}

// One placement field of a sequence element with the dirty bit its setter
// sets.
template <float CLayerSequenceElement::*Field, int32_t Dirty> struct Placement
{
    // The builtin's name is a template argument, so each instantiation is an ordinary function
    // with the bound signature that can still name itself in its messages.
    template <const char* Name>
    static double Set(BuiltinCall& c, const LayerArg& elementArg, const BuiltinPlain<>& value)
    {
        if (!Count(c, 2, Name))
            return -1.0;
        const float v = GetArgFloat(value.Ptr(), 0);
        CLayerSequenceElement* e = SequenceElement(elementArg);
        if (e == nullptr)
        {
            // A wrong element is only reported on the console; no runtime error is raised and the
            // script carries on.
            DebugConsoleOutput("%s() - invalid sequence element specified", Name);
            return -1.0;
        }
        // The bit is set even when the new value equals the old one. Bits add up until something
        // clears them: from 0, setting x (0x4000) and then the angle (0x80000) leaves 0x84000. x
        // and y share one bit, as do the two scales.
        e->*Field = v;
        e->m_dirtyBits |= Dirty;
        return -1.0;
    }
    template <const char* Name> static double Get(BuiltinCall& c, const LayerArg& elementArg)
    {
        if (!Count(c, 1, Name))
            return -1.0;
        const CLayerSequenceElement* e = SequenceElement(elementArg);
        // -1 is also a possible coordinate, angle or scale, so the result alone does not prove
        // that the element is missing.
        return e != nullptr ? double(e->*Field) : -1.0;
    }
};

double HeadPos(BuiltinCall& c, const LayerArg& elementArg, const BuiltinPlain<>& positionArg)
{
    if (!Count(c, 2, "layer_sequence_headpos"))
        return -1.0;
    float position = GetArgFloat(positionArg.Ptr(), 0);
    CSequenceInstance* instance = InstanceOf(elementArg);
    if (instance == nullptr)
        return -1.0;
    // Written as a negated test so that NaN, which fails every comparison, also becomes 0 and
    // never reaches the head.
    if (!(position >= 0.0f))
        position = 0.0f;
    // The upper limit needs the sequence; without one only the lower limit holds. With a length of
    // 60, a position of 75 becomes 60 and -5 has already become 0.
    if (const CSequence* sequence = instance->Sequence())
        position = position > sequence->m_length ? sequence->m_length : position;
    // The previous position moves along with the head, so the two do not span the distance of the
    // jump. Setting only the head would leave the old place as the previous one.
    instance->m_headPosition = instance->m_prevHeadPosition = position;
    return -1.0;
}

double HeadDir(BuiltinCall& c, const LayerArg& elementArg, const BuiltinPlain<>& directionArg)
{
    if (!Count(c, 2, "layer_sequence_headdir"))
        return -1.0;
    const float direction = GetArgFloat(directionArg.Ptr(), 0);
    if (CSequenceInstance* instance = InstanceOf(elementArg))
    {
        // Only the sign counts: 0.25 gives 1 and -3 gives -1. Zero and NaN match neither test and
        // leave the direction as it was. The speed is a separate field, set by SpeedScale.
        if (direction > 0.0f)
            instance->m_headDirection = 1.0f;
        else if (direction < 0.0f)
            instance->m_headDirection = -1.0f;
    }
    return -1.0;
}

double Pause(BuiltinCall& c, const LayerArg& elementArg)
{
    if (!Count(c, 1, "layer_sequence_pause"))
        return -1.0;
    // An element without a playing instance is passed over silently. Play undoes the pause through
    // Resume.
    if (CSequenceInstance* instance = InstanceOf(elementArg))
        instance->Pause();
    return -1.0;
}

double Play(BuiltinCall& c, const LayerArg& elementArg)
{
    if (!Count(c, 1, "layer_sequence_play"))
        return -1.0;
    CSequenceInstance* instance = InstanceOf(elementArg);
    if (instance == nullptr)
        return -1.0;
    // Resuming comes first and happens in both cases. The head is moved only for a finished
    // instance, so one that was merely paused goes on from where it stood.
    instance->Resume();
    if (instance->m_finished)
    {
        // A play-once sequence that ran out starts again from the end it
        // starts from in its direction.
        const CSequence* sequence = instance->Sequence();
        // Running backward with a length of 60, the head restarts at 59; otherwise it restarts at
        // 0. Both positions are set together, as in HeadPos.
        if (instance->m_headDirection < 0.0f)
        {
            // Without a sequence there is no length to start from, so the head stays where it is.
            if (sequence != nullptr)
                instance->m_headPosition = instance->m_prevHeadPosition = sequence->m_length - 1.0f;
        }
        else
            instance->m_headPosition = instance->m_prevHeadPosition = 0.0f;
        // Left set, the flag would make the next call rewind the sequence again, and IsFinished
        // would go on reporting 1.
        instance->m_finished = false;
    }
    return -1.0;
}

double SpeedScale(BuiltinCall& c, const LayerArg& elementArg, const BuiltinPlain<>& speedArg)
{
    if (!Count(c, 2, "layer_sequence_speedscale"))
        return -1.0;
    const float speed = GetArgFloat(speedArg.Ptr(), 0);
    // The factor is stored as given, with no limits applied here.
    if (CSequenceInstance* instance = InstanceOf(elementArg))
        instance->m_speedScale = speed;
    return -1.0;
}

// A value of the element's instance (or of its sequence): the missing
// result when there is none.
template <typename F>
double FromInstance(BuiltinCall& c, const LayerArg& elementArg, const char* name, double missing, F&& read)
{
    // A wrong argument count gives the same value as a missing instance, so each getter has a
    // single fallback to choose.
    if (!Count(c, 1, name))
        return missing;
    const CSequenceInstance* instance = InstanceOf(elementArg);
    return instance != nullptr ? read(instance) : missing;
}

double GetHeadPos(BuiltinCall& c, const LayerArg& e)
{
    return FromInstance(c, e, "layer_sequence_get_headpos", -1.0,
                        [](const CSequenceInstance* i) { return double(i->m_headPosition); });
}

double GetHeadDir(BuiltinCall& c, const LayerArg& e)
{
    // The fallback is 1 here, not -1 as in the other getters, because -1 is a real direction and
    // would read as backward play.
    return FromInstance(c, e, "layer_sequence_get_headdir", 1.0,
                        [](const CSequenceInstance* i) { return double(i->m_headDirection); });
}

double GetSpeedScale(BuiltinCall& c, const LayerArg& e)
{
    return FromInstance(c, e, "layer_sequence_get_speedscale", -1.0,
                        [](const CSequenceInstance* i) { return double(i->m_speedScale); });
}

double IsPaused(BuiltinCall& c, const LayerArg& e)
{
    // Three results are possible: 1 paused, 0 not paused, -1 no instance to ask.
    return FromInstance(c, e, "layer_sequence_is_paused", -1.0,
                        [](const CSequenceInstance* i) { return i->m_paused ? 1.0 : 0.0; });
}

double IsFinished(BuiltinCall& c, const LayerArg& e)
{
    return FromInstance(c, e, "layer_sequence_is_finished", -1.0,
                        [](const CSequenceInstance* i) { return i->m_finished ? 1.0 : 0.0; });
}

double GetLength(BuiltinCall& c, const LayerArg& e)
{
    return FromInstance(c, e, "layer_sequence_get_length", -1.0,
                        [](const CSequenceInstance* i)
                        {
                            // The length belongs to the sequence, not to the instance, so -1 can
                            // also mean that the instance has no sequence to give.
                            const CSequence* s = i->Sequence();
                            return s != nullptr ? double(s->m_length) : -1.0;
                        });
}

// Turns a possibly null object into a script value: the object itself, or the number -1. Callers
// can pass a failed lookup straight in.
RValue ObjectResult(ZrObjectBase* object)
{
    RValue v;
    if (object != nullptr)
        RValue_SetObject(&v, object);
    else
        RValue_SetReal(&v, -1.0);
    return v;
}

RValue GetSequence(BuiltinCall& c, const LayerArg& e)
{
    if (!Count(c, 1, "layer_sequence_get_sequence"))
        return ObjectResult(nullptr);
    const CSequenceInstance* instance = InstanceOf(e);
    // The instance is tested before it is asked for its sequence; a null from either step becomes
    // -1.
    return ObjectResult(instance != nullptr ? instance->Sequence() : nullptr);
}

RValue GetInstance(BuiltinCall& c, const LayerArg& e)
{
    if (!Count(c, 1, "layer_sequence_get_instance"))
        return ObjectResult(nullptr);
    return ObjectResult(InstanceOf(e));
}

// A string literal cannot be a template argument for a pointer parameter, but a named constant
// array with static storage can. Each text repeats the name its function is registered under, so
// that messages match what the script called.
#define NAME(id, text) constexpr char id[] = text;
NAME(kX, "layer_sequence_x")
NAME(kY, "layer_sequence_y")
NAME(kAngle, "layer_sequence_angle")
NAME(kXScale, "layer_sequence_xscale")
NAME(kYScale, "layer_sequence_yscale")
NAME(kGetX, "layer_sequence_get_x")
NAME(kGetY, "layer_sequence_get_y")
NAME(kGetAngle, "layer_sequence_get_angle")
NAME(kGetXScale, "layer_sequence_get_xscale")
NAME(kGetYScale, "layer_sequence_get_yscale")
#undef NAME

using X = Placement<&CLayerSequenceElement::m_x, 0x4000>;
using Y = Placement<&CLayerSequenceElement::m_y, 0x4000>;
using Angle = Placement<&CLayerSequenceElement::m_angle, 0x80000>;
using XScale = Placement<&CLayerSequenceElement::m_xscale, 0x8000>;
using YScale = Placement<&CLayerSequenceElement::m_yscale, 0x8000>;

} // namespace

void InitLayerSequenceFunctions()
{
    // The last number is the argument count given to the registrar, and it agrees with the count
    // each function checks for itself. A change to one needs the same change in the other.
    RegisterBuiltin("layer_sequence_create", Builtin_Bind<Create>, 4);
    RegisterBuiltin("layer_sequence_destroy", Builtin_Bind<Destroy>, 1);
    RegisterBuiltin("layer_sequence_exists", Builtin_Bind<Exists>, 2);
    RegisterBuiltin("sequence_instance_exists", Builtin_Bind<InstanceExists>, 1);
    RegisterBuiltin("layer_sequence_x", Builtin_Bind<X::Set<kX>>, 2);
    RegisterBuiltin("layer_sequence_y", Builtin_Bind<Y::Set<kY>>, 2);
    RegisterBuiltin("layer_sequence_angle", Builtin_Bind<Angle::Set<kAngle>>, 2);
    RegisterBuiltin("layer_sequence_xscale", Builtin_Bind<XScale::Set<kXScale>>, 2);
    RegisterBuiltin("layer_sequence_yscale", Builtin_Bind<YScale::Set<kYScale>>, 2);
    RegisterBuiltin("layer_sequence_get_x", Builtin_Bind<X::Get<kGetX>>, 1);
    RegisterBuiltin("layer_sequence_get_y", Builtin_Bind<Y::Get<kGetY>>, 1);
    RegisterBuiltin("layer_sequence_get_angle", Builtin_Bind<Angle::Get<kGetAngle>>, 1);
    RegisterBuiltin("layer_sequence_get_xscale", Builtin_Bind<XScale::Get<kGetXScale>>, 1);
    RegisterBuiltin("layer_sequence_get_yscale", Builtin_Bind<YScale::Get<kGetYScale>>, 1);
    RegisterBuiltin("layer_sequence_headpos", Builtin_Bind<HeadPos>, 2);
    RegisterBuiltin("layer_sequence_headdir", Builtin_Bind<HeadDir>, 2);
    RegisterBuiltin("layer_sequence_pause", Builtin_Bind<Pause>, 1);
    RegisterBuiltin("layer_sequence_play", Builtin_Bind<Play>, 1);
    RegisterBuiltin("layer_sequence_speedscale", Builtin_Bind<SpeedScale>, 2);
    RegisterBuiltin("layer_sequence_get_headpos", Builtin_Bind<GetHeadPos>, 1);
    RegisterBuiltin("layer_sequence_get_headdir", Builtin_Bind<GetHeadDir>, 1);
    RegisterBuiltin("layer_sequence_get_speedscale", Builtin_Bind<GetSpeedScale>, 1);
    RegisterBuiltin("layer_sequence_is_paused", Builtin_Bind<IsPaused>, 1);
    RegisterBuiltin("layer_sequence_is_finished", Builtin_Bind<IsFinished>, 1);
    RegisterBuiltin("layer_sequence_get_length", Builtin_Bind<GetLength>, 1);
    RegisterBuiltin("layer_sequence_get_sequence", Builtin_Bind<GetSequence>, 1);
    RegisterBuiltin("layer_sequence_get_instance", Builtin_Bind<GetInstance>, 1);
}
