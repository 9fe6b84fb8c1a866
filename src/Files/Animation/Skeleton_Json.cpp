// Skeleton data from JSON text: bones, slots, constraints, skins with their
// attachments, events and animations. The text is read within its given
// length only (a game data block has the atlas text right after it), and
// every index, count and name reference is checked against what was read
// before: damaged text is refused with a message, never half-read.
#include "Files/Animation/Skeleton_Kit.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{

// Builds skeleton data from JSON text and answers name lookups on the result. SkelJson_Read parses
// the text into a json-c tree, and one JsonReader walks it in a fixed order: bones, slots,
// constraints, skins, linked meshes, events, animations, since later parts refer to earlier ones
// by name. The small helpers borrow values from the tree and give a fallback for a missing or
// mistyped one. Timelines are gathered as flat arrays of keys, then given their curves and moved
// into the animation. New skins and animations join the data at once, so a failure at some later
// point releases them with it.
json_object* Get(json_object* o, const char* key)
{
    json_object* v = nullptr;
    if (o == nullptr || !json_object_is_type(o, json_type_object) || !json_object_object_get_ex(o, key, &v))
        return nullptr;
    return v;
}

bool IsNumber(json_object* v)
{
    return v != nullptr &&
           (json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int));
}

// A missing key, a value of another type, NaN and infinity all give the fallback, so what is
// stored from here is never NaN.
float Num(json_object* o, const char* key, float fallback)
{
    json_object* v = Get(o, key);
    if (!IsNumber(v))
        return fallback;
    const double d = json_object_get_double(v);
    return std::isfinite(d) ? float(d) : fallback;
}

// Goes through double, so 2.9 becomes 2. The range test is written as a negation so that NaN, for
// which every comparison is false, also takes the fallback.
int32_t Int(json_object* o, const char* key, int32_t fallback)
{
    json_object* v = Get(o, key);
    if (!IsNumber(v))
        return fallback;
    const double d = json_object_get_double(v);
    if (!(d > -2147483648.0 && d < 2147483647.0))
        return fallback;
    return int32_t(d);
}

// Numbers count as well: 0 is false and anything else is true. Text such as "true" gives the
// fallback.
bool Bool(json_object* o, const char* key, bool fallback)
{
    json_object* v = Get(o, key);
    if (v == nullptr)
        return fallback;
    if (json_object_is_type(v, json_type_boolean))
        return json_object_get_boolean(v) != 0;
    if (IsNumber(v))
        return json_object_get_double(v) != 0.0;
    return fallback;
}

// The returned pointer belongs to the JSON tree, or is the fallback itself. It must be copied if
// it is to outlive the tree.
const char* Text(json_object* o, const char* key, const char* fallback)
{
    json_object* v = Get(o, key);
    if (v == nullptr || !json_object_is_type(v, json_type_string))
        return fallback;
    return json_object_get_string(v);
}

json_object* Array(json_object* o, const char* key)
{
    json_object* v = Get(o, key);
    return v != nullptr && json_object_is_type(v, json_type_array) ? v : nullptr;
}

json_object* Object(json_object* o, const char* key)
{
    json_object* v = Get(o, key);
    return v != nullptr && json_object_is_type(v, json_type_object) ? v : nullptr;
}

// A null array counts as empty, which lets callers loop over optional lists without a test. The
// cast fits because SkelJson_Read limits the whole text to INT32_MAX bytes.
int32_t Length(json_object* array)
{
    return array != nullptr ? int32_t(json_object_array_length(array)) : 0;
}

json_object* At(json_object* array, int32_t i)
{
    return json_object_array_get_idx(array, size_t(i));
}

// An entry that is absent or not a number reads as 0, so callers check array lengths themselves
// where a missing entry matters.
float NumberAt(json_object* array, int32_t i)
{
    json_object* v = At(array, i);
    if (!IsNumber(v))
        return 0.0f;
    const double d = json_object_get_double(v);
    return std::isfinite(d) ? float(d) : 0.0f;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "RRGGBB" or "RRGGBBAA" into up to four channels (alpha 1 when absent);
// false for anything else.
bool ParseColour(const char* text, float* out, int channels)
{
    if (text == nullptr)
        return false;
    // "FF8000" read into four channels gives 1, 128/255 (about 0.502), 0 and, as the digits run
    // out at i = 3, alpha 1. With three channels the last pair of an eight-digit text is neither
    // used nor checked. A bad digit may leave out partly written.
    const size_t n = std::strlen(text);
    if (n != 6 && n != 8)
        return false;
    for (int i = 0; i < channels; ++i)
    {
        if (size_t(i * 2) >= n)
        {
            out[i] = 1.0f;
            continue;
        }
        const int hi = HexDigit(text[i * 2]), lo = HexDigit(text[i * 2 + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = float(hi * 16 + lo) / 255.0f;
    }
    return true;
}

// A mesh that borrows its geometry from another one. It is noted while the skins are read and
// completed in ResolveLinkedMeshes, because the parent may sit in a skin that comes later. The
// mesh pointer does not own: the skin entry does.
struct LinkedMesh
{
    SkelAttachment* mesh;
    int32_t slot;
    SkelStr skin; // empty: default
    SkelStr parent;
    bool inheritDeform;
};

// Serves for one Read call: the failure flag, the curve form and the list of linked meshes carry
// over from step to step and are not reset. The atlas and the error text are borrowed from the
// caller.
class JsonReader
{
public:
    JsonReader(const SkelAtlas* atlas, SkelStr* error) : m_atlas(atlas), m_error(error) {}

    SkelSkeletonData* Read(json_object* root);

private:
    bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        // Only the first failure is kept, as it names the cause. The result is always false, so
        // callers can write "return Fail(...)". In the format attribute, this counts as argument
        // 1, which makes the format argument 2.
        if (m_failed)
            return false;
        char text[400];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        m_failed = true;
        if (m_error != nullptr)
            *m_error = text;
        return false;
    }

    bool ReadBones(json_object* bones);
    bool ReadSlots(json_object* slots);
    bool ReadConstraints(json_object* root);
    bool ReadSkin(const char* name, json_object* attachments, json_object* skinObject);
    SkelAttachment* ReadAttachment(json_object* map, const char* key, int32_t slot, const char* skinName);
    bool ReadVertices(SkelAttachment* attachment, json_object* map, int32_t vertexCount);
    bool ResolveLinkedMeshes();
    bool ReadEvents(json_object* events);
    bool ReadAnimation(const char* name, json_object* map);
    bool ReadCurve(SkelTimeline& timeline, json_object* key, int32_t k, json_object* next);
    bool FinishTimeline(SkelAnimation* animation, SkelTimeline& timeline);
    // The curves of all keys, then the timeline into the animation.
    bool CurvesAndFinish(SkelAnimation* animation, SkelTimeline& timeline, json_object* keys)
    {
        const int32_t n = Length(keys);
        // The frames of all keys must already be in the timeline: ReadCurve takes the start time
        // of key k from them, and FinishTimeline the values of key k + 1. The last key gets no
        // next key.
        for (int32_t k = 0; k < n; ++k)
            if (!ReadCurve(timeline, At(keys, k), k, k + 1 < n ? At(keys, k + 1) : nullptr))
                return false;
        return FinishTimeline(animation, timeline);
    }
    bool ReadBoneTimelines(SkelAnimation* animation, json_object* bones);
    bool ReadSlotTimelines(SkelAnimation* animation, json_object* slots);
    bool ReadDeform(SkelAnimation* animation, json_object* skins, bool nested);
    bool ReadDeformKeys(SkelAnimation* animation, const SkelAttachment* attachment, int32_t slot,
                        json_object* keys);
    bool ReadDrawOrder(SkelAnimation* animation, json_object* keys);
    bool ReadEventKeys(SkelAnimation* animation, json_object* keys);
    bool ReadConstraintTimelines(SkelAnimation* animation, json_object* map);
    int32_t BoneIndex(const char* name) const { return SkelData_FindBone(m_data, name); }
    int32_t SlotIndex(const char* name) const { return SkelData_FindSlot(m_data, name); }
    bool BoneList(json_object* names, SkelVec<int32_t>* out, const char* owner);

    // The attachments keep pointers to this atlas's regions and pages, so it has to outlive the
    // skeleton data and its lists must not grow.
    const SkelAtlas* m_atlas;
    SkelStr* m_error;
    SkelSkeletonData* m_data = nullptr;
    SkelVec<LinkedMesh> m_linked;
    bool m_failed = false;
    bool m_oldCurves = false; // exporter 3.x: curves over 0-1
};

// Turns names into bone indices, keeping their order and any repeats. An entry that is not a
// string is looked up as an empty name. On failure, out holds the bones found so far; owner only
// words the message.
bool JsonReader::BoneList(json_object* names, SkelVec<int32_t>* out, const char* owner)
{
    for (int32_t i = 0; i < Length(names); ++i)
    {
        json_object* n = At(names, i);
        const char* name =
            n != nullptr && json_object_is_type(n, json_type_string) ? json_object_get_string(n) : "";
        const int32_t bone = BoneIndex(name);
        if (bone < 0)
            return Fail("%s bone not found: %s", owner, name);
        out->push_back(bone);
    }
    return true;
}

SkelSkeletonData* JsonReader::Read(json_object* root)
{
    if (root == nullptr || !json_object_is_type(root, json_type_object))
    {
        Fail("The skeleton text is not a JSON object");
        return nullptr;
    }
    // From here on m_data owns everything that is added to it, so the single Dispose at the end
    // covers a failure in any step.
    m_data = Skel_New<SkelSkeletonData>();
    if (m_data == nullptr)
        return nullptr;
    if (json_object* skeleton = Object(root, "skeleton"))
    {
        m_data->hash = Text(skeleton, "hash", "");
        m_data->version = Text(skeleton, "spine", "");
        m_data->x = Num(skeleton, "x", 0);
        m_data->y = Num(skeleton, "y", 0);
        m_data->width = Num(skeleton, "width", 0);
        m_data->height = Num(skeleton, "height", 0);
        m_data->fps = Num(skeleton, "fps", 30);
        // "3.8" and "2.1" set the flag, "4.0" does not. Without a version the curves are read in
        // the newer form.
        m_oldCurves = m_data->version.size() >= 2 && m_data->version[0] <= '3' && m_data->version[1] == '.';
    }
    // The order matters: slots and constraints look up bones, and path constraints look up slots.
    // The && stops at the first failure.
    bool ok = ReadBones(Array(root, "bones")) && ReadSlots(Array(root, "slots")) && ReadConstraints(root);
    if (ok)
    {
        // Skins come in two layouts: an array of objects with a name, or an object whose keys are
        // the names. The second has no skin object of its own, so ReadSkin gets null for it and
        // reads no bone list.
        json_object* skins = Get(root, "skins");
        if (skins != nullptr && json_object_is_type(skins, json_type_array))
        {
            for (int32_t i = 0; ok && i < Length(skins); ++i)
            {
                json_object* skin = At(skins, i);
                const char* name = Text(skin, "name", nullptr);
                if (name == nullptr)
                    ok = Fail("A skin has no name");
                else
                    ok = ReadSkin(name, Object(skin, "attachments"), skin);
            }
        }
        else if (skins != nullptr && json_object_is_type(skins, json_type_object))
        {
            json_object_object_foreach(skins, name, attachments)
            {
                if (ok)
                    ok = ReadSkin(name,
                                  json_object_is_type(attachments, json_type_object) ? attachments : nullptr,
                                  nullptr);
            }
        }
    }
    // Linked meshes wait until all skins are in. Events must be complete before the animations,
    // since event keys keep pointers into m_data->events, and a later push_back could move its
    // elements.
    ok = ok && ResolveLinkedMeshes() && ReadEvents(Object(root, "events"));
    if (ok)
    {
        if (json_object* animations = Object(root, "animations"))
        {
            json_object_object_foreach(animations, name, map)
            {
                if (ok)
                    ok = ReadAnimation(name, map);
            }
        }
    }
    if (!ok)
    {
        SkelSkeletonData_Dispose(m_data);
        return nullptr;
    }
    return m_data;
}

// BoneIndex sees only the bones pushed so far, so a parent must stand before its children and
// parent < index holds for each child. Code that goes through the bones in order can rely on that.
bool JsonReader::ReadBones(json_object* bones)
{
    m_data->bones.reserve(size_t(Length(bones)));
    for (int32_t i = 0; i < Length(bones); ++i)
    {
        json_object* map = At(bones, i);
        const char* name = Text(map, "name", nullptr);
        if (name == nullptr)
            return Fail("Bone %d has no name", i);
        SkelBoneData bone;
        bone.name = name;
        // The same as the position in m_data->bones, because each pass either pushes one bone or
        // fails.
        bone.index = i;
        if (const char* parent = Text(map, "parent", nullptr))
        {
            bone.parent = BoneIndex(parent);
            if (bone.parent < 0)
                return Fail("Parent bone not found: %s", parent);
        }
        else if (i > 0)
            return Fail("Bone %s has no parent", name);
        bone.length = Num(map, "length", 0);
        bone.x = Num(map, "x", 0);
        bone.y = Num(map, "y", 0);
        bone.rotation = Num(map, "rotation", 0);
        bone.scaleX = Num(map, "scaleX", 1);
        bone.scaleY = Num(map, "scaleY", 1);
        bone.shearX = Num(map, "shearX", 0);
        bone.shearY = Num(map, "shearY", 0);
        const char* mode = Text(map, "transform", "normal");
        // The position in this list is cast to SkelTransformMode, so its order must follow the
        // enumeration. An unknown mode is refused.
        static const char* const kModes[] = {"normal", "onlyTranslation", "noRotationOrReflection", "noScale",
                                             "noScaleOrReflection"};
        bool known = false;
        for (int m = 0; m < 5; ++m)
            if (std::strcmp(mode, kModes[m]) == 0)
            {
                bone.transformMode = SkelTransformMode(m);
                known = true;
            }
        if (!known)
            return Fail("Unknown transform mode of bone %s: %s", name, mode);
        bone.skinRequired = Bool(map, "skin", false);
        m_data->bones.push_back(bone);
    }
    return true;
}

// Slot order in the text becomes the slot index, and the draw order keys count their offsets from
// it.
bool JsonReader::ReadSlots(json_object* slots)
{
    m_data->slots.reserve(size_t(Length(slots)));
    for (int32_t i = 0; i < Length(slots); ++i)
    {
        json_object* map = At(slots, i);
        const char* name = Text(map, "name", nullptr);
        if (name == nullptr)
            return Fail("Slot %d has no name", i);
        const char* boneName = Text(map, "bone", "");
        SkelSlotData slot;
        slot.name = name;
        slot.index = i;
        slot.bone = BoneIndex(boneName);
        if (slot.bone < 0)
            return Fail("Slot bone not found: %s", boneName);
        if (const char* colour = Text(map, "color", nullptr))
            if (!ParseColour(colour, slot.color, 4))
                return Fail("Bad colour of slot %s: %s", name, colour);
        if (const char* dark = Text(map, "dark", nullptr))
        {
            if (!ParseColour(dark, slot.dark, 3))
                return Fail("Bad dark colour of slot %s: %s", name, dark);
            slot.hasDark = true;
        }
        // Only the name is stored. It cannot be checked against an attachment here, because the
        // skins are read later.
        if (const char* attachment = Text(map, "attachment", nullptr))
        {
            slot.hasAttachment = true;
            slot.attachmentName = attachment;
        }
        const char* blend = Text(map, "blend", "normal");
        // The position in this list is stored as the blend mode, so the order must match the
        // SKEL_BLEND values. Unlike a transform mode, an unknown name falls back to normal.
        static const char* const kBlends[] = {"normal", "additive", "multiply", "screen"};
        slot.blendMode = SKEL_BLEND_NORMAL;
        for (int b = 0; b < 4; ++b)
            if (std::strcmp(blend, kBlends[b]) == 0)
                slot.blendMode = b;
        m_data->slots.push_back(slot);
    }
    return true;
}

// Reads the three kinds of constraint into lists of their own. Animations refer to them by their
// position in these lists. Bones and targets are resolved here, so a constraint in the data never
// holds an unresolved name.
bool JsonReader::ReadConstraints(json_object* root)
{
    json_object* ik = Array(root, "ik");
    for (int32_t i = 0; i < Length(ik); ++i)
    {
        json_object* map = At(ik, i);
        SkelIkData data;
        data.name = Text(map, "name", "");
        data.order = Int(map, "order", 0);
        data.skinRequired = Bool(map, "skin", false);
        if (!BoneList(Array(map, "bones"), &data.bones, "IK"))
            return false;
        // Checked after BoneList, which accepts a list of any length, an absent one included.
        if (data.bones.empty() || data.bones.size() > 2)
            return Fail("IK constraint %s must have one or two bones", data.name.c_str());
        const char* target = Text(map, "target", "");
        data.target = BoneIndex(target);
        if (data.target < 0)
            return Fail("IK target bone not found: %s", target);
        data.mix = Num(map, "mix", 1);
        data.softness = Num(map, "softness", 0);
        data.bendDirection = Bool(map, "bendPositive", true) ? 1 : -1;
        data.compress = Bool(map, "compress", false);
        data.stretch = Bool(map, "stretch", false);
        data.uniform = Bool(map, "uniform", false);
        m_data->ikConstraints.push_back(data);
    }
    json_object* transform = Array(root, "transform");
    for (int32_t i = 0; i < Length(transform); ++i)
    {
        json_object* map = At(transform, i);
        SkelTransformData data;
        data.name = Text(map, "name", "");
        data.order = Int(map, "order", 0);
        data.skinRequired = Bool(map, "skin", false);
        if (!BoneList(Array(map, "bones"), &data.bones, "Transform constraint"))
            return false;
        const char* target = Text(map, "target", "");
        data.target = BoneIndex(target);
        if (data.target < 0)
            return Fail("Transform constraint target bone not found: %s", target);
        data.local = Bool(map, "local", false);
        data.relative = Bool(map, "relative", false);
        data.offsetRotation = Num(map, "rotation", 0);
        data.offsetX = Num(map, "x", 0);
        data.offsetY = Num(map, "y", 0);
        data.offsetScaleX = Num(map, "scaleX", 0);
        data.offsetScaleY = Num(map, "scaleY", 0);
        data.offsetShearY = Num(map, "shearY", 0);
        // The newer per-channel mixes, or the older shared ones.
        data.mixRotate = Num(map, "mixRotate", Num(map, "rotateMix", 1));
        // The newer key wins, then the older shared one, then 1. With only "translateMix": 0.5,
        // mixX is 0.5 and mixY follows it to 0.5. mixX must therefore be set before mixY, and
        // mixScaleX before mixScaleY.
        data.mixX = Num(map, "mixX", Num(map, "translateMix", 1));
        data.mixY = Num(map, "mixY", data.mixX);
        data.mixScaleX = Num(map, "mixScaleX", Num(map, "scaleMix", 1));
        data.mixScaleY = Num(map, "mixScaleY", data.mixScaleX);
        data.mixShearY = Num(map, "mixShearY", Num(map, "shearMix", 1));
        m_data->transformConstraints.push_back(data);
    }
    json_object* path = Array(root, "path");
    for (int32_t i = 0; i < Length(path); ++i)
    {
        json_object* map = At(path, i);
        SkelPathData data;
        data.name = Text(map, "name", "");
        data.order = Int(map, "order", 0);
        data.skinRequired = Bool(map, "skin", false);
        if (!BoneList(Array(map, "bones"), &data.bones, "Path constraint"))
            return false;
        const char* target = Text(map, "target", "");
        // The target of a path constraint is a slot, not a bone as for the other two kinds.
        data.target = SlotIndex(target);
        if (data.target < 0)
            return Fail("Path target slot not found: %s", target);
        data.offsetRotation = Num(map, "rotation", 0);
        data.position = Num(map, "position", 0);
        data.spacing = Num(map, "spacing", 0);
        data.mixRotate = Num(map, "mixRotate", Num(map, "rotateMix", 1));
        data.mixX = Num(map, "mixX", Num(map, "translateMix", 1));
        data.mixY = Num(map, "mixY", data.mixX);
        // Anything but "fixed" counts as percent, misspelt modes included.
        data.positionPercent = std::strcmp(Text(map, "positionMode", "percent"), "fixed") != 0;
        static const char* const kSpacing[] = {"length", "fixed", "percent", "proportional"};
        static const char* const kRotate[] = {"tangent", "chain", "chainScale"};
        const char* spacing = Text(map, "spacingMode", "length");
        const char* rotate = Text(map, "rotateMode", "tangent");
        // The positions in kSpacing and kRotate are stored as the modes, so the lists must keep
        // their order. An unknown name leaves the value that SkelPathData starts with.
        for (uint8_t m = 0; m < 4; ++m)
            if (std::strcmp(spacing, kSpacing[m]) == 0)
                data.spacingMode = m;
        for (uint8_t m = 0; m < 3; ++m)
            if (std::strcmp(rotate, kRotate[m]) == 0)
                data.rotateMode = m;
        m_data->pathConstraints.push_back(data);
    }
    return true;
}

bool JsonReader::ReadSkin(const char* name, json_object* attachments, json_object* skinObject)
{
    SkelSkin* skin = Skel_New<SkelSkin>();
    if (skin == nullptr)
        return Fail("Out of memory");
    skin->name = name;
    // Handed to the data before it is filled, so that Read releases it if a slot or attachment
    // below fails.
    m_data->skins.push_back(skin);
    if (std::strcmp(name, "default") == 0)
        m_data->defaultSkin = skin;
    if (skinObject != nullptr && !BoneList(Array(skinObject, "bones"), &skin->bones, "Skin"))
        return false;
    if (attachments == nullptr)
        return true;
    bool ok = true;
    // The outer keys are slot names and the inner ones attachment keys. The pair of slot index and
    // key is what SkelSkin_Get looks for later.
    json_object_object_foreach(attachments, slotName, slotMap)
    {
        if (!ok)
            break;
        const int32_t slot = SlotIndex(slotName);
        if (slot < 0)
            return Fail("Skin slot not found: %s", slotName);
        if (!json_object_is_type(slotMap, json_type_object))
            return Fail("Bad attachments of slot %s in skin %s", slotName, name);
        json_object_object_foreach(slotMap, key, map)
        {
            if (!ok)
                break;
            // On failure ReadAttachment has already released its attachment. On success the
            // pointer goes straight into the entries, and the skin owns it from there.
            SkelAttachment* attachment = ReadAttachment(map, key, slot, name);
            if (attachment == nullptr)
                ok = false;
            else
                skin->entries.push_back(SkelSkinEntry{slot, SkelStr(key), attachment});
        }
    }
    return ok;
}

// Fills vertices, and bones too for the weighted form. The two forms are told apart by length
// alone: exactly two numbers a vertex means plain coordinates. Otherwise each vertex is a count
// followed by that many groups of four, a bone index and three floats. Two vertices with one bone
// each take 10 numbers instead of 4.
bool JsonReader::ReadVertices(SkelAttachment* attachment, json_object* map, int32_t vertexCount)
{
    json_object* vertices = Array(map, "vertices");
    const int32_t n = Length(vertices);
    // The upper limit keeps vertex numbers within the 16 bits used for triangle indices, and also
    // keeps the doubling below from overflowing.
    if (vertexCount < 0 || vertexCount > 65535)
        return Fail("Bad vertex count of attachment %s", attachment->name.c_str());
    attachment->worldVerticesLength = vertexCount * 2;
    if (n == vertexCount * 2)
    {
        attachment->vertices.resize(size_t(n));
        for (int32_t i = 0; i < n; ++i)
            attachment->vertices[size_t(i)] = NumberAt(vertices, i);
        // bones stays empty here, and that is how ReadDeformKeys later recognises plain vertices.
        return true;
    }
    const int32_t boneCount = int32_t(m_data->bones.size());
    int32_t i = 0;
    for (int32_t v = 0; v < vertexCount; ++v)
    {
        if (i >= n)
            return Fail("The weighted vertices of attachment %s end early", attachment->name.c_str());
        const int32_t count = int32_t(NumberAt(vertices, i++));
        // Tested before the groups are read, so the inner loop stays within the array. With n = 10
        // and i = 1, a count of 2 is allowed and a count of 3 would need 13 numbers and is
        // refused.
        if (count < 0 || count > boneCount || i + count * 4 > n)
            return Fail("Bad weighted vertex of attachment %s", attachment->name.c_str());
        attachment->bones.push_back(count);
        for (int32_t b = 0; b < count; ++b)
        {
            const int32_t bone = int32_t(NumberAt(vertices, i));
            if (bone < 0 || bone >= boneCount)
                return Fail("Bad bone index of attachment %s", attachment->name.c_str());
            // bones alternates between a count and that many indices, while vertices gets three
            // floats per index. One vertex on bones 4 and 7 adds 2, 4, 7 to bones and six floats
            // to vertices.
            attachment->bones.push_back(bone);
            attachment->vertices.push_back(NumberAt(vertices, i + 1));
            attachment->vertices.push_back(NumberAt(vertices, i + 2));
            attachment->vertices.push_back(NumberAt(vertices, i + 3));
            i += 4;
        }
    }
    // Numbers left over mean that the vertex count and the array disagree, so the text is refused
    // rather than the rest dropped.
    if (i != n)
        return Fail("The vertices of attachment %s do not match its vertex count", attachment->name.c_str());
    return true;
}

SkelAttachment* JsonReader::ReadAttachment(json_object* map, const char* key, int32_t slot,
                                           const char* skinName)
{
    if (map == nullptr || !json_object_is_type(map, json_type_object))
    {
        Fail("Bad attachment %s", key);
        return nullptr;
    }
    SkelAttachment* a = Skel_New<SkelAttachment>();
    if (a == nullptr)
        return nullptr;
    // An attachment takes its own deform keys unless ResolveLinkedMeshes points it at its
    // parent's.
    a->deformAttachment = a;
    a->name = Text(map, "name", key);
    // The atlas lookup uses path, which falls back to name, which falls back to the key. Key
    // "head" with name "head_red" and no path looks for the region "head_red".
    a->path = Text(map, "path", a->name.c_str());
    const char* type = Text(map, "type", "region");
    // The formats take what first and the attachment name second. Fail has to run before the
    // delete, because what may point into the attachment's own path.
    const auto bad = [&](const char* format, const char* what) -> SkelAttachment*
    {
        Fail(format, what, a->name.c_str());
        Skel_Delete(a);
        return nullptr;
    };
    const auto colour = [&]() -> bool
    {
        const char* c = Text(map, "color", nullptr);
        return c == nullptr || ParseColour(c, a->color, 4);
    };
    // Sets pointers into the atlas instead of copying. The page index needs no test, since
    // SkelAtlas_Read gives each region the index of its open page.
    const auto findRegion = [&]() -> bool
    {
        a->region = SkelAtlas_FindRegion(m_atlas, a->path.c_str());
        if (a->region == nullptr)
            return false;
        a->page = &m_atlas->pages[size_t(a->region->page)];
        return true;
    };
    if (std::strcmp(type, "region") == 0)
    {
        a->type = SkelAttachmentType::Region;
        a->x = Num(map, "x", 0);
        a->y = Num(map, "y", 0);
        a->scaleX = Num(map, "scaleX", 1);
        a->scaleY = Num(map, "scaleY", 1);
        a->rotation = Num(map, "rotation", 0);
        a->width = Num(map, "width", 32);
        a->height = Num(map, "height", 32);
        if (!colour())
            return bad("Bad colour of %s attachment %s", "region");
        if (!findRegion())
            return bad("Region not found in atlas: %s (region attachment: %s)", a->path.c_str());
        // Called last, when position, scale, rotation, size and region have all been set.
        SkelRegion_UpdateOffset(a);
        return a;
    }
    // The four mesh names share one path: ReadVertices finds out by itself whether the vertices
    // are weighted, so the older skinned and weighted types need no code of their own.
    if (std::strcmp(type, "mesh") == 0 || std::strcmp(type, "linkedmesh") == 0 ||
        std::strcmp(type, "skinnedmesh") == 0 || std::strcmp(type, "weightedmesh") == 0)
    {
        a->type = SkelAttachmentType::Mesh;
        a->width = Num(map, "width", 0);
        a->height = Num(map, "height", 0);
        if (!colour())
            return bad("Bad colour of %s attachment %s", "mesh");
        if (!findRegion())
            return bad("Region not found in atlas: %s (mesh attachment: %s)", a->path.c_str());
        if (std::strcmp(type, "linkedmesh") == 0)
        {
            // A temporary type. It keeps a mesh without geometry from being accepted as a parent
            // until ResolveLinkedMeshes has filled it and changed the type to Mesh.
            a->type = SkelAttachmentType::LinkedMesh;
            const char* parent = Text(map, "parent", nullptr);
            if (parent == nullptr)
                return bad("Linked mesh %s%s has no parent", "");
            // "timelines" wins over the older "deform". With neither, the mesh follows its
            // parent's deform keys.
            const bool inherit = Bool(map, "timelines", Bool(map, "deform", true));
            m_linked.push_back(LinkedMesh{a, slot, SkelStr(Text(map, "skin", "")), SkelStr(parent), inherit});
            return a;
        }
        json_object* uvs = Array(map, "uvs");
        const int32_t uvCount = Length(uvs);
        // Two numbers make one vertex, so the count must be even. This count also decides how many
        // vertices ReadVertices expects, as a mesh has no count of its own in the text.
        if (uvCount % 2 != 0 || uvCount / 2 > 65535)
            return bad("Bad %s of mesh %s", "uvs");
        a->meshUVs.resize(size_t(uvCount));
        for (int32_t i = 0; i < uvCount; ++i)
            a->meshUVs[size_t(i)] = NumberAt(uvs, i);
        const int32_t vertexCount = uvCount / 2;
        json_object* triangles = Array(map, "triangles");
        const int32_t triangleCount = Length(triangles);
        if (triangleCount % 3 != 0)
            return bad("Bad %s of mesh %s", "triangles");
        a->triangles.resize(size_t(triangleCount));
        for (int32_t i = 0; i < triangleCount; ++i)
        {
            const int32_t index = int32_t(NumberAt(triangles, i));
            // An index is below vertexCount, which is at most 65535, so the cast to 16 bits loses
            // nothing.
            if (index < 0 || index >= vertexCount)
                return bad("Bad %s of mesh %s", "triangle index");
            a->triangles[size_t(i)] = uint16_t(index);
        }
        if (!ReadVertices(a, map, vertexCount))
        {
            Skel_Delete(a);
            return nullptr;
        }
        // Doubled in the same way as worldVerticesLength, which counts two floats a vertex.
        a->hullLength = Int(map, "hull", 0) * 2;
        SkelMesh_UpdateUVs(a);
        return a;
    }
    if (std::strcmp(type, "boundingbox") == 0 || std::strcmp(type, "clipping") == 0 ||
        std::strcmp(type, "path") == 0)
    {
        // The names were compared in full above, so the first letter is enough to tell the three
        // apart.
        a->type = type[0] == 'b'   ? SkelAttachmentType::BoundingBox
                  : type[0] == 'c' ? SkelAttachmentType::Clipping
                                   : SkelAttachmentType::Path;
        // These types state their vertex count. A missing one reads as 0, which is accepted only
        // if there are no vertices either; a negative one is refused in ReadVertices.
        if (!ReadVertices(a, map, Int(map, "vertexCount", 0)))
        {
            Skel_Delete(a);
            return nullptr;
        }
        if (a->type == SkelAttachmentType::Clipping)
        {
            if (const char* end = Text(map, "end", nullptr))
            {
                // Slots are complete by the time skins are read, so the end slot may lie anywhere
                // in the slot list.
                a->endSlot = SlotIndex(end);
                if (a->endSlot < 0)
                    return bad("Clipping end slot not found: %s (%s)", end);
            }
        }
        else if (a->type == SkelAttachmentType::Path)
        {
            a->closed = Bool(map, "closed", false);
            a->constantSpeed = Bool(map, "constantSpeed", true);
            json_object* lengths = Array(map, "lengths");
            for (int32_t i = 0; i < Length(lengths); ++i)
                a->lengths.push_back(NumberAt(lengths, i));
        }
        return a;
    }
    if (std::strcmp(type, "point") == 0)
    {
        a->type = SkelAttachmentType::Point;
        a->x = Num(map, "x", 0);
        a->y = Num(map, "y", 0);
        a->rotation = Num(map, "rotation", 0);
        return a;
    }
    (void)skinName;
    return bad("Unknown attachment type: %s (%s)", type);
}

// Gives each linked mesh a copy of its parent's geometry, while its own region, colour and size
// stay. The parent is looked up in the linked mesh's own slot, in the named skin or in the default
// one. A linked mesh can be a parent itself if it comes earlier in m_linked, since by then its
// type is Mesh.
bool JsonReader::ResolveLinkedMeshes()
{
    for (const LinkedMesh& linked : m_linked)
    {
        const SkelSkin* skin =
            linked.skin.empty() ? m_data->defaultSkin : SkelData_FindSkin(m_data, linked.skin.c_str());
        if (skin == nullptr)
            return Fail("Linked mesh skin not found: %s",
                        linked.skin.empty() ? "default" : linked.skin.c_str());
        const SkelAttachment* parent = SkelSkin_Get(skin, linked.slot, linked.parent.c_str());
        if (parent == nullptr || parent->type != SkelAttachmentType::Mesh)
            return Fail("Parent mesh not found: %s", linked.parent.c_str());
        SkelAttachment* mesh = linked.mesh;
        mesh->type = SkelAttachmentType::Mesh;
        mesh->bones = parent->bones;
        mesh->vertices = parent->vertices;
        mesh->worldVerticesLength = parent->worldVerticesLength;
        mesh->meshUVs = parent->meshUVs;
        mesh->triangles = parent->triangles;
        mesh->hullLength = parent->hullLength;
        // Takes the parent's deformAttachment and not the parent, so a chain of links ends at the
        // mesh that owns the deform keys.
        mesh->deformAttachment = linked.inheritDeform ? parent->deformAttachment : mesh;
        // The uvs were copied from the parent but the region is the mesh's own, so the texture
        // coordinates must be worked out again.
        SkelMesh_UpdateUVs(mesh);
    }
    m_linked.clear();
    return true;
}

bool JsonReader::ReadEvents(json_object* events)
{
    if (events == nullptr)
        return true;
    json_object_object_foreach(events, name, map)
    {
        SkelEventData event;
        event.name = name;
        event.intValue = Int(map, "int", 0);
        event.floatValue = Num(map, "float", 0);
        // hasString keeps an event with an empty text apart from one without any.
        if (const char* s = Text(map, "string", nullptr))
        {
            event.hasString = true;
            event.stringValue = s;
        }
        event.audioPath = Text(map, "audio", "");
        event.volume = Num(map, "volume", 1);
        event.balance = Num(map, "balance", 0);
        m_data->events.push_back(event);
    }
    return true;
}

// The curve of key k (towards key k + 1). Newer exports give absolute
// Bézier control points per channel; older ones one curve over 0-1 for all
// channels, turned absolute here.
bool JsonReader::ReadCurve(SkelTimeline& timeline, json_object* key, int32_t k, json_object* next)
{
    json_object* curve = Get(key, "curve");
    // Each call adds exactly one entry to bezierStart and one to curves on every path that
    // succeeds, so both can be indexed by key. -1 means there is no Bézier data.
    timeline.bezierStart.push_back(-1);
    if (curve == nullptr || next == nullptr)
    {
        timeline.curves.push_back(SKEL_CURVE_LINEAR);
        return true;
    }
    if (json_object_is_type(curve, json_type_string))
    {
        // Any text other than "stepped" counts as linear.
        timeline.curves.push_back(std::strcmp(json_object_get_string(curve), "stepped") == 0
                                      ? SKEL_CURVE_STEPPED
                                      : SKEL_CURVE_LINEAR);
        return true;
    }
    // A key takes its time plus one float per channel in frames. With two channels the stride is
    // 3, and key 2 starts at index 6.
    const int32_t stride = timeline.channels + 1;
    const float t0 = timeline.frames[size_t(k * stride)];
    const float t1 = Num(next, "time", 0);
    float c[4];
    bool relative = false;
    if (IsNumber(curve))
    {
        // The oldest layout puts the first number in "curve" and the other three in "c2", "c3" and
        // "c4", with 0, 1 and 1 where they are left out.
        c[0] = float(json_object_get_double(curve));
        c[1] = Num(key, "c2", 0);
        c[2] = Num(key, "c3", 1);
        c[3] = Num(key, "c4", 1);
        relative = true;
    }
    else if (json_object_is_type(curve, json_type_array))
    {
        const int32_t n = Length(curve);
        // Four numbers are ambiguous when there is one channel: newer text means absolute points,
        // older text the shared 0-1 form. With more channels, four can only be the shared form,
        // since absolute points need four for each channel, such as 8 for two.
        if (n == 4 && (m_oldCurves || timeline.channels != 1))
        {
            for (int i = 0; i < 4; ++i)
                c[i] = NumberAt(curve, i);
            relative = true;
        }
        else if (n >= 4 * timeline.channels)
        {
            timeline.curves.push_back(SKEL_CURVE_BEZIER);
            timeline.bezierStart.back() = int32_t(timeline.bezier.size());
            for (int32_t i = 0; i < 4 * timeline.channels; ++i)
                timeline.bezier.push_back(NumberAt(curve, i));
            return true;
        }
        else
            return Fail("Bad curve in an animation timeline");
    }
    else
        return Fail("Bad curve in an animation timeline");
    // The relative form: the same shape for every channel, from this key's
    // value to the next one's (filled in when the next key is read).
    timeline.curves.push_back(SKEL_CURVE_BEZIER);
    timeline.bezierStart.back() = int32_t(timeline.bezier.size());
    for (int32_t ch = 0; ch < timeline.channels; ++ch)
    {
        // Times can be made absolute at once, because both keys' times are known. From time 1 to
        // time 3, a fraction of 0.25 becomes 1 + 0.25 * 2 = 1.5.
        timeline.bezier.push_back(t0 + c[0] * (t1 - t0));
        timeline.bezier.push_back(c[1]); // made absolute in FinishTimeline
        timeline.bezier.push_back(t0 + c[2] * (t1 - t0));
        timeline.bezier.push_back(c[3]);
    }
    (void)relative;
    // Mark as relative by a negative start (decoded in FinishTimeline).
    timeline.bezierStart.back() = -2 - timeline.bezierStart.back();
    return true;
}

// The last step for every timeline: checks the key times, finishes the relative curves, samples
// them and moves the timeline into the animation. The caller's timeline is emptied by the move and
// must not be used afterwards. Equal times are allowed; only a step back is refused.
bool JsonReader::FinishTimeline(SkelAnimation* animation, SkelTimeline& timeline)
{
    const int32_t stride = timeline.channels + 1;
    const int32_t keys = timeline.KeyCount();
    for (int32_t k = 0; k < keys; ++k)
    {
        if (k > 0 && timeline.KeyTime(k) < timeline.KeyTime(k - 1))
            return Fail("The keys of a timeline of animation %s are not in time order",
                        animation->name.c_str());
        int32_t& start = timeline.bezierStart[size_t(k)];
        if (start <= -2)
        {
            // Undoes the mark from ReadCurve: -2 - (-10) is 8 again. start is a reference, so the
            // stored entry is put right as well.
            start = -2 - start;
            for (int32_t ch = 0; ch < timeline.channels; ++ch)
            {
                const float v0 = timeline.frames[size_t(k * stride + 1 + ch)];
                const float v1 = k + 1 < keys ? timeline.frames[size_t((k + 1) * stride + 1 + ch)] : v0;
                float* c = &timeline.bezier[size_t(start + ch * 4)];
                // Turns fractions into values. Between 10 and 20, a fraction of 0.5 gives 10 + 0.5
                // * 10 = 15. If both keys hold the same value, the curve is flat.
                c[1] = v0 + c[1] * (v1 - v0);
                c[3] = v0 + c[3] * (v1 - v0);
            }
        }
    }
    // Has to follow the loop, since until then some control points are still fractions and some
    // starts are negative.
    SkelTimeline_SampleCurves(timeline);
    // The duration grows to the latest last key of all the timelines, which is enough because the
    // keys were just found to be in time order.
    if (keys > 0 && timeline.KeyTime(keys - 1) > animation->duration)
        animation->duration = timeline.KeyTime(keys - 1);
    animation->timelines.push_back(std::move(timeline));
    return true;
}

// Reads one timeline for each bone and kind. The kind decides the type, the names of the one or
// two values and the value used where a key leaves one out: 1 for scale, 0 for the rest. A key
// thus becomes a time and one or two floats.
bool JsonReader::ReadBoneTimelines(SkelAnimation* animation, json_object* bones)
{
    if (bones == nullptr)
        return true;
    json_object_object_foreach(bones, boneName, map)
    {
        const int32_t bone = BoneIndex(boneName);
        if (bone < 0)
            return Fail("Bone not found: %s", boneName);
        if (!json_object_is_type(map, json_type_object))
            return Fail("Bad timelines of bone %s", boneName);
        json_object_object_foreach(map, kind, keys)
        {
            if (!json_object_is_type(keys, json_type_array))
                return Fail("Bad %s timeline of bone %s", kind, boneName);
            SkelTimeline timeline;
            timeline.target = bone;
            const char* first = "x";
            const char* second = "y";
            float fallback = 0;
            if (std::strcmp(kind, "rotate") == 0)
            {
                timeline.type = SkelTimelineType::Rotate;
                first = "value";
                // A null second name marks a timeline with one channel; channels and the key loop
                // below both depend on it.
                second = nullptr;
            }
            else if (std::strcmp(kind, "translate") == 0)
                timeline.type = SkelTimelineType::Translate;
            else if (std::strcmp(kind, "scale") == 0)
            {
                timeline.type = SkelTimelineType::Scale;
                fallback = 1;
            }
            else if (std::strcmp(kind, "shear") == 0)
                timeline.type = SkelTimelineType::Shear;
            else
            {
                // Kinds that move one axis only. They all call their number "value", so the table
                // needs only the type and the fallback.
                static const struct
                {
                    const char* name;
                    SkelTimelineType type;
                    float fallback;
                } kOneAxis[] = {{"translatex", SkelTimelineType::TranslateX, 0},
                                {"translatey", SkelTimelineType::TranslateY, 0},
                                {"scalex", SkelTimelineType::ScaleX, 1},
                                {"scaley", SkelTimelineType::ScaleY, 1},
                                {"shearx", SkelTimelineType::ShearX, 0},
                                {"sheary", SkelTimelineType::ShearY, 0}};
                bool found = false;
                for (const auto& one : kOneAxis)
                    if (std::strcmp(kind, one.name) == 0)
                    {
                        timeline.type = one.type;
                        fallback = one.fallback;
                        found = true;
                    }
                if (!found)
                    return Fail("Invalid timeline type for a bone: %s (%s)", kind, boneName);
                first = "value";
                second = nullptr;
            }
            timeline.channels = second != nullptr ? 2 : 1;
            const int32_t n = Length(keys);
            for (int32_t k = 0; k < n; ++k)
            {
                json_object* key = At(keys, k);
                timeline.frames.push_back(Num(key, "time", 0));
                // Rotation has an older name for its number, "angle", which the other kinds do not
                // have.
                if (timeline.type == SkelTimelineType::Rotate)
                    timeline.frames.push_back(Num(key, "value", Num(key, "angle", 0)));
                else
                    timeline.frames.push_back(Num(key, first, fallback));
                if (second != nullptr)
                    timeline.frames.push_back(Num(key, second, fallback));
            }
            if (!CurvesAndFinish(animation, timeline, keys))
                return false;
        }
    }
    return true;
}

// Reads attachment and colour timelines. Colours are spread over channels: 4 for rgba, 3 for rgb,
// 1 for alpha, 7 for rgba2 and 6 for rgb2, where the last three are the dark colour.
bool JsonReader::ReadSlotTimelines(SkelAnimation* animation, json_object* slots)
{
    if (slots == nullptr)
        return true;
    json_object_object_foreach(slots, slotName, map)
    {
        const int32_t slot = SlotIndex(slotName);
        if (slot < 0)
            return Fail("Slot not found: %s", slotName);
        if (!json_object_is_type(map, json_type_object))
            return Fail("Bad timelines of slot %s", slotName);
        json_object_object_foreach(map, kind, keys)
        {
            if (!json_object_is_type(keys, json_type_array))
                return Fail("Bad %s timeline of slot %s", kind, slotName);
            SkelTimeline timeline;
            timeline.target = slot;
            const int32_t n = Length(keys);
            if (std::strcmp(kind, "attachment") == 0)
            {
                timeline.type = SkelTimelineType::Attachment;
                // Without channels a key is only its time. The names stand in lists of their own,
                // parallel to the keys.
                timeline.channels = 0;
                for (int32_t k = 0; k < n; ++k)
                {
                    json_object* key = At(keys, k);
                    timeline.frames.push_back(Num(key, "time", 0));
                    const char* name = Text(key, "name", nullptr);
                    // A key may carry no name. The flag records that, and the empty text still
                    // takes a place so that names stays in step with the keys.
                    timeline.hasName.push_back(name != nullptr ? 1 : 0);
                    timeline.names.emplace_back(name != nullptr ? name : "");
                    timeline.curves.push_back(SKEL_CURVE_STEPPED);
                    timeline.bezierStart.push_back(-1);
                }
                // The curve entries were added in the loop above, so ReadCurve must not run again
                // and CurvesAndFinish is passed over.
                if (!FinishTimeline(animation, timeline))
                    return false;
                continue;
            }
            const char* light = "color";
            bool two = false;
            int32_t lightChannels = 4;
            if (std::strcmp(kind, "rgba") == 0 || std::strcmp(kind, "color") == 0)
                timeline.type = SkelTimelineType::RGBA;
            else if (std::strcmp(kind, "rgb") == 0)
            {
                timeline.type = SkelTimelineType::RGB;
                lightChannels = 3;
            }
            else if (std::strcmp(kind, "alpha") == 0)
            {
                timeline.type = SkelTimelineType::Alpha;
                // Zero marks the alpha kind, whose keys hold a plain number instead of a colour
                // text; channels then becomes 1.
                lightChannels = 0;
            }
            else if (std::strcmp(kind, "rgba2") == 0 || std::strcmp(kind, "twoColor") == 0)
            {
                timeline.type = SkelTimelineType::RGBA2;
                light = "light";
                two = true;
            }
            else if (std::strcmp(kind, "rgb2") == 0)
            {
                timeline.type = SkelTimelineType::RGB2;
                light = "light";
                lightChannels = 3;
                two = true;
            }
            else
                return Fail("Invalid timeline type for a slot: %s (%s)", kind, slotName);
            timeline.channels = lightChannels == 0 ? 1 : lightChannels + (two ? 3 : 0);
            for (int32_t k = 0; k < n; ++k)
            {
                json_object* key = At(keys, k);
                timeline.frames.push_back(Num(key, "time", 0));
                if (lightChannels == 0)
                {
                    timeline.frames.push_back(Num(key, "value", 1));
                    continue;
                }
                float c[4] = {1, 1, 1, 1};
                const char* text = Text(key, light, nullptr);
                // A missing colour is refused, not replaced by a default, unlike the numbers of
                // other timelines.
                if (text == nullptr || !ParseColour(text, c, lightChannels))
                    return Fail("Bad colour key of slot %s", slotName);
                for (int32_t i = 0; i < lightChannels; ++i)
                    timeline.frames.push_back(c[i]);
                if (two)
                {
                    float d[3] = {0, 0, 0};
                    const char* dark = Text(key, "dark", nullptr);
                    if (dark == nullptr || !ParseColour(dark, d, 3))
                        return Fail("Bad dark colour key of slot %s", slotName);
                    for (float v : d)
                        timeline.frames.push_back(v);
                }
            }
            if (!CurvesAndFinish(animation, timeline, keys))
                return false;
        }
    }
    return true;
}

// Reads the vertex shifts of one attachment. Each key stores a full set of floats in deforms,
// while the single channel in frames holds the key number. A value of 2.25 on the curve then
// stands for a quarter of the way from key 2 to key 3.
bool JsonReader::ReadDeformKeys(SkelAnimation* animation, const SkelAttachment* attachment, int32_t slot,
                                json_object* keys)
{
    if (!json_object_is_type(keys, json_type_array))
        return Fail("Bad deform keys in animation %s", animation->name.c_str());
    SkelTimeline timeline;
    timeline.type = SkelTimelineType::Deform;
    timeline.target = slot;
    timeline.attachment = attachment;
    timeline.channels = 1;
    const bool weighted = !attachment->bones.empty();
    // A weighted attachment has three floats per bone entry, of which two can be shifted: 12
    // floats allow 8 shifts. Plain vertices are shifted one for one.
    const int32_t length =
        weighted ? int32_t(attachment->vertices.size() / 3 * 2) : int32_t(attachment->vertices.size());
    const int32_t n = Length(keys);
    for (int32_t k = 0; k < n; ++k)
    {
        json_object* key = At(keys, k);
        timeline.frames.push_back(Num(key, "time", 0));
        timeline.frames.push_back(float(k)); // the curve runs from key k to k + 1
        // The text may give only a changed stretch starting at "offset"; all other entries stay 0,
        // which means no shift.
        SkelVec<float> deform(size_t(length), 0.0f);
        json_object* vertices = Array(key, "vertices");
        const int32_t offset = Int(key, "offset", 0);
        const int32_t count = Length(vertices);
        // Added in 64 bits, because an offset near the 32-bit limit plus the count would overflow
        // and could slip past the test.
        if (offset < 0 || int64_t(offset) + count > length)
            return Fail("Deform keys of attachment %s run past its vertices", attachment->name.c_str());
        for (int32_t i = 0; i < count; ++i)
            deform[size_t(offset + i)] = NumberAt(vertices, i);
        // Plain vertices are stored as final positions, with the attachment's own added in.
        // Weighted ones stay as shifts, so whoever applies them must tell the two apart in the
        // same way.
        if (!weighted)
            for (int32_t i = 0; i < length; ++i)
                deform[size_t(i)] += attachment->vertices[size_t(i)];
        timeline.deforms.push_back(std::move(deform));
    }
    for (int32_t k = 0; k < n; ++k)
    {
        json_object* key = At(keys, k);
        json_object* curve = Get(key, "curve");
        // The newer form gives the 0-1 fraction directly.
        if (curve != nullptr && json_object_is_type(curve, json_type_array) && Length(curve) == 4 &&
            !m_oldCurves && k + 1 < n)
        {
            timeline.curves.push_back(SKEL_CURVE_BEZIER);
            timeline.bezierStart.push_back(int32_t(timeline.bezier.size()));
            timeline.bezier.push_back(NumberAt(curve, 0));
            // The channel runs from k to k + 1, so k is added to the fraction: 0.25 at key 2
            // becomes 2.25. ReadCurve would take these four numbers as absolute and leave out the
            // k, which is why this form is handled here. The times are already absolute.
            timeline.bezier.push_back(float(k) + NumberAt(curve, 1));
            timeline.bezier.push_back(NumberAt(curve, 2));
            timeline.bezier.push_back(float(k) + NumberAt(curve, 3));
        }
        else if (!ReadCurve(timeline, key, k, k + 1 < n ? At(keys, k + 1) : nullptr))
            return false;
    }
    return FinishTimeline(animation, timeline);
}

// Goes through skin, slot and attachment down to the keys. In the older layout the keys lie
// directly under the attachment; with nested set, they lie in a "deform" list inside it.
bool JsonReader::ReadDeform(SkelAnimation* animation, json_object* skins, bool nested)
{
    if (skins == nullptr)
        return true;
    json_object_object_foreach(skins, skinName, slots)
    {
        const SkelSkin* skin = SkelData_FindSkin(m_data, skinName);
        if (skin == nullptr)
            return Fail("Deform skin not found: %s", skinName);
        if (!json_object_is_type(slots, json_type_object))
            return Fail("Bad deform of skin %s", skinName);
        json_object_object_foreach(slots, slotName, attachments)
        {
            const int32_t slot = SlotIndex(slotName);
            if (slot < 0)
                return Fail("Deform slot not found: %s", slotName);
            if (!json_object_is_type(attachments, json_type_object))
                return Fail("Bad deform of slot %s", slotName);
            json_object_object_foreach(attachments, key, keys)
            {
                const SkelAttachment* attachment = SkelSkin_Get(skin, slot, key);
                // Deforming needs vertices, so an attachment with none is treated like one that
                // was not found.
                if (attachment == nullptr || attachment->worldVerticesLength == 0)
                    return Fail("Deform attachment not found: %s", key);
                json_object* list = nested ? Array(keys, "deform") : keys;
                // In the nested layout an attachment may have timelines of other kinds only, so
                // having no "deform" list is no error.
                if (list == nullptr)
                    continue;
                if (!ReadDeformKeys(animation, attachment, slot, list))
                    return false;
            }
        }
    }
    return true;
}

// Turns each key into a full list in which order[position] is a slot index. The text names only
// the slots that move, each with its distance; the rest keep their relative order in the places
// left free. A key without "offsets" stores an empty list.
bool JsonReader::ReadDrawOrder(SkelAnimation* animation, json_object* keys)
{
    if (keys == nullptr)
        return true;
    const int32_t slotCount = int32_t(m_data->slots.size());
    SkelTimeline timeline;
    timeline.type = SkelTimelineType::DrawOrder;
    timeline.channels = 0;
    for (int32_t k = 0; k < Length(keys); ++k)
    {
        json_object* key = At(keys, k);
        timeline.frames.push_back(Num(key, "time", 0));
        timeline.curves.push_back(SKEL_CURVE_STEPPED);
        timeline.bezierStart.push_back(-1);
        SkelVec<int32_t> order;
        json_object* offsets = Array(key, "offsets");
        if (offsets != nullptr)
        {
            // -1 marks a free place, both for the test for doubles and for the filling below.
            order.assign(size_t(slotCount), -1);
            SkelVec<int32_t> unchanged;
            int32_t original = 0;
            for (int32_t i = 0; i < Length(offsets); ++i)
            {
                json_object* entry = At(offsets, i);
                const char* slotName = Text(entry, "slot", "");
                const int32_t slot = SlotIndex(slotName);
                if (slot < 0)
                    return Fail("Draw order slot not found: %s", slotName);
                // original only moves forward, so the entries must come in rising slot order. This
                // also refuses a slot that is listed twice.
                if (slot < original)
                    return Fail("Draw order offsets are not in slot order (%s)", slotName);
                while (original != slot)
                    unchanged.push_back(original++);
                const int32_t to = original + Int(entry, "offset", 0);
                // A place may be taken once only; a second slot there would overwrite the first
                // and lose it.
                if (to < 0 || to >= slotCount || order[size_t(to)] != -1)
                    return Fail("Draw order offset of slot %s is out of range", slotName);
                order[size_t(to)] = original++;
            }
            while (original < slotCount)
                unchanged.push_back(original++);
            // Free places are filled from the back. With four slots and slot 0 moved by 2, order
            // starts as -1, -1, 0, -1 and unchanged is 1, 2, 3. Filling gives 1, 2, 0, 3.
            size_t next = unchanged.size();
            for (int32_t i = slotCount - 1; i >= 0; --i)
                if (order[size_t(i)] == -1)
                {
                    // Keeps the unsigned counter from wrapping below zero and reading outside
                    // unchanged.
                    if (next == 0)
                        return Fail("Bad draw order key in animation %s", animation->name.c_str());
                    order[size_t(i)] = unchanged[--next];
                }
        }
        timeline.drawOrders.push_back(std::move(order));
    }
    return FinishTimeline(animation, timeline);
}

// Each key starts from the event's own values and replaces those it gives itself. The keys become
// stepped entries without channels, and the events list runs parallel to them.
bool JsonReader::ReadEventKeys(SkelAnimation* animation, json_object* keys)
{
    if (keys == nullptr)
        return true;
    SkelTimeline timeline;
    timeline.type = SkelTimelineType::Event;
    timeline.channels = 0;
    for (int32_t k = 0; k < Length(keys); ++k)
    {
        json_object* key = At(keys, k);
        const char* name = Text(key, "name", "");
        const SkelEventData* data = SkelData_FindEvent(m_data, name);
        if (data == nullptr)
            return Fail("Event not found: %s", name);
        SkelEvent event;
        // Points into m_data->events, so that list must not change once animations have been read.
        event.data = data;
        event.time = Num(key, "time", 0);
        event.intValue = Int(key, "int", data->intValue);
        event.floatValue = Num(key, "float", data->floatValue);
        const char* s = Text(key, "string", nullptr);
        event.hasString = s != nullptr || data->hasString;
        event.stringValue = s != nullptr ? s : data->stringValue.c_str();
        event.volume = Num(key, "volume", data->volume);
        event.balance = Num(key, "balance", data->balance);
        timeline.frames.push_back(event.time);
        timeline.curves.push_back(SKEL_CURVE_STEPPED);
        timeline.bezierStart.push_back(-1);
        timeline.events.push_back(event);
    }
    return FinishTimeline(animation, timeline);
}

// Reads the timelines of all three constraint kinds. target is the position in the list of that
// kind, so it has a meaning only together with the timeline's type. With equal names the last
// constraint is taken, as the search does not stop at a match.
bool JsonReader::ReadConstraintTimelines(SkelAnimation* animation, json_object* map)
{
    if (json_object* ik = Object(map, "ik"))
    {
        json_object_object_foreach(ik, name, keys)
        {
            int32_t index = -1;
            for (size_t i = 0; i < m_data->ikConstraints.size(); ++i)
                if (m_data->ikConstraints[i].name == name)
                    index = int32_t(i);
            if (index < 0 || !json_object_is_type(keys, json_type_array))
                return Fail("IK constraint not found: %s", name);
            const SkelIkData& data = m_data->ikConstraints[size_t(index)];
            SkelTimeline timeline;
            timeline.type = SkelTimelineType::IkConstraint;
            timeline.target = index;
            timeline.channels = 3; // mix, softness, bend direction (stepped)
            const int32_t n = Length(keys);
            for (int32_t k = 0; k < n; ++k)
            {
                json_object* key = At(keys, k);
                timeline.frames.push_back(Num(key, "time", 0));
                timeline.frames.push_back(Num(key, "mix", 1));
                timeline.frames.push_back(Num(key, "softness", 0));
                // Stored as 1 or -1 like bendDirection. A key that says nothing keeps the
                // direction of the constraint itself.
                timeline.frames.push_back(Bool(key, "bendPositive", data.bendDirection > 0) ? 1.0f : -1.0f);
            }
            if (!CurvesAndFinish(animation, timeline, keys))
                return false;
        }
    }
    if (json_object* transform = Object(map, "transform"))
    {
        json_object_object_foreach(transform, name, keys)
        {
            int32_t index = -1;
            for (size_t i = 0; i < m_data->transformConstraints.size(); ++i)
                if (m_data->transformConstraints[i].name == name)
                    index = int32_t(i);
            if (index < 0 || !json_object_is_type(keys, json_type_array))
                return Fail("Transform constraint not found: %s", name);
            SkelTimeline timeline;
            timeline.type = SkelTimelineType::TransformConstraint;
            timeline.target = index;
            timeline.channels = 6;
            const int32_t n = Length(keys);
            for (int32_t k = 0; k < n; ++k)
            {
                json_object* key = At(keys, k);
                timeline.frames.push_back(Num(key, "time", 0));
                // x and sx are read first because mixY and mixScaleY fall back to them. The
                // channels are pushed in the order rotate, x, y, scale x, scale y, shear y, and
                // whoever applies the timeline must read them in that order.
                const float x = Num(key, "mixX", Num(key, "translateMix", 1));
                const float sx = Num(key, "mixScaleX", Num(key, "scaleMix", 1));
                timeline.frames.push_back(Num(key, "mixRotate", Num(key, "rotateMix", 1)));
                timeline.frames.push_back(x);
                timeline.frames.push_back(Num(key, "mixY", x));
                timeline.frames.push_back(sx);
                timeline.frames.push_back(Num(key, "mixScaleY", sx));
                timeline.frames.push_back(Num(key, "mixShearY", Num(key, "shearMix", 1)));
            }
            if (!CurvesAndFinish(animation, timeline, keys))
                return false;
        }
    }
    if (json_object* path = Object(map, "path"))
    {
        json_object_object_foreach(path, name, kinds)
        {
            int32_t index = -1;
            for (size_t i = 0; i < m_data->pathConstraints.size(); ++i)
                if (m_data->pathConstraints[i].name == name)
                    index = int32_t(i);
            if (index < 0 || !json_object_is_type(kinds, json_type_object))
                return Fail("Path constraint not found: %s", name);
            // Path constraints have one more level than the other two: the kind of timeline under
            // the name, each with its own key list.
            json_object_object_foreach(kinds, kind, keys)
            {
                if (!json_object_is_type(keys, json_type_array))
                    return Fail("Bad %s timeline of path constraint %s", kind, name);
                SkelTimeline timeline;
                timeline.target = index;
                const bool mix = std::strcmp(kind, "mix") == 0;
                if (std::strcmp(kind, "position") == 0)
                    timeline.type = SkelTimelineType::PathPosition;
                else if (std::strcmp(kind, "spacing") == 0)
                    timeline.type = SkelTimelineType::PathSpacing;
                else if (mix)
                    timeline.type = SkelTimelineType::PathMix;
                else
                    return Fail("Invalid timeline type for a path constraint: %s (%s)", kind, name);
                timeline.channels = mix ? 3 : 1;
                const int32_t n = Length(keys);
                for (int32_t k = 0; k < n; ++k)
                {
                    json_object* key = At(keys, k);
                    timeline.frames.push_back(Num(key, "time", 0));
                    if (mix)
                    {
                        const float x = Num(key, "mixX", Num(key, "translateMix", 1));
                        timeline.frames.push_back(Num(key, "mixRotate", Num(key, "rotateMix", 1)));
                        timeline.frames.push_back(x);
                        timeline.frames.push_back(Num(key, "mixY", x));
                    }
                    else
                        timeline.frames.push_back(Num(key, "value", Num(key, kind, 0)));
                }
                if (!CurvesAndFinish(animation, timeline, keys))
                    return false;
            }
        }
    }
    return true;
}

// Runs the readers of all timeline kinds over one animation. They add to the same list, so the
// order of the calls is also the order of the timelines.
bool JsonReader::ReadAnimation(const char* name, json_object* map)
{
    if (!json_object_is_type(map, json_type_object))
        return Fail("Bad animation %s", name);
    SkelAnimation* animation = Skel_New<SkelAnimation>();
    if (animation == nullptr)
        return Fail("Out of memory");
    animation->name = name;
    // Added before it is filled, so the data owns it and Read releases it if a timeline is
    // refused.
    m_data->animations.push_back(animation);
    // Both spellings of the key are accepted; "drawOrder" wins.
    json_object* drawOrder = Array(map, "drawOrder");
    if (drawOrder == nullptr)
        drawOrder = Array(map, "draworder");
    if (!(ReadBoneTimelines(animation, Object(map, "bones")) &&
          ReadSlotTimelines(animation, Object(map, "slots")) && ReadConstraintTimelines(animation, map) &&
          ReadDeform(animation, Object(map, "deform"), false) &&
          ReadDeform(animation, Object(map, "attachments"), true) && ReadDrawOrder(animation, drawOrder) &&
          ReadEventKeys(animation, Array(map, "events"))))
        return false;
    // Needs the full list of timelines, so it comes after all the readers.
    SkelAnimation_CollectProperties(animation);
    return true;
}

} // namespace

// The skin owns its attachments, so an attachment may stand in one entry only. The
// deformAttachment links between meshes do not own and are not followed here.
SkelSkin::~SkelSkin()
{
    for (SkelSkinEntry& entry : entries)
        Skel_Delete(entry.attachment);
}

// Compares the key under which the entry was stored, not the attachment's name, which may differ.
// A null skin or key finds nothing.
SkelAttachment* SkelSkin_Get(const SkelSkin* skin, int32_t slot, const char* key)
{
    if (skin == nullptr || key == nullptr)
        return nullptr;
    for (const SkelSkinEntry& entry : skin->entries)
        if (entry.slot == slot && entry.key == key)
            return entry.attachment;
    return nullptr;
}

// Deletes the skins, which take their attachments with them, and the animations. Pointers to any
// of these, or to events, end with the data.
SkelSkeletonData::~SkelSkeletonData()
{
    for (SkelSkin* skin : skins)
        Skel_Delete(skin);
    for (SkelAnimation* animation : animations)
        Skel_Delete(animation);
}

void SkelSkeletonData_Dispose(SkelSkeletonData* data)
{
    Skel_Delete(data);
}

// Gives the first match or -1, also for null arguments. While the bones are still being read it
// finds only those already stored, and ReadBones relies on that for its parent check.
int32_t SkelData_FindBone(const SkelSkeletonData* data, const char* name)
{
    if (data == nullptr || name == nullptr)
        return -1;
    for (size_t i = 0; i < data->bones.size(); ++i)
        if (data->bones[i].name == name)
            return int32_t(i);
    return -1;
}

int32_t SkelData_FindSlot(const SkelSkeletonData* data, const char* name)
{
    if (data == nullptr || name == nullptr)
        return -1;
    for (size_t i = 0; i < data->slots.size(); ++i)
        if (data->slots[i].name == name)
            return int32_t(i);
    return -1;
}

// The skin still belongs to the data, so the caller must not delete it.
SkelSkin* SkelData_FindSkin(const SkelSkeletonData* data, const char* name)
{
    if (data == nullptr || name == nullptr)
        return nullptr;
    for (SkelSkin* skin : data->skins)
        if (skin->name == name)
            return skin;
    return nullptr;
}

SkelAnimation* SkelData_FindAnimation(const SkelSkeletonData* data, const char* name)
{
    if (data == nullptr || name == nullptr)
        return nullptr;
    for (SkelAnimation* animation : data->animations)
        if (animation->name == name)
            return animation;
    return nullptr;
}

// Returns a pointer into the events list, valid as long as that list does not grow.
const SkelEventData* SkelData_FindEvent(const SkelSkeletonData* data, const char* name)
{
    if (data == nullptr || name == nullptr)
        return nullptr;
    for (const SkelEventData& event : data->events)
        if (event.name == name)
            return &event;
    return nullptr;
}

// The caller owns the result and releases it with SkelSkeletonData_Dispose. Null means that the
// text was refused, and error may be null if no message is wanted.
SkelSkeletonData* SkelJson_Read(const char* text, size_t length, const SkelAtlas* atlas, SkelStr* error)
{
    // The parser takes the length as an int, so anything longer is refused before the cast below.
    if (text == nullptr || length == 0 || length > size_t(INT32_MAX))
    {
        if (error != nullptr)
            *error = "The skeleton text is empty";
        return nullptr;
    }
    json_tokener* tokener = json_tokener_new();
    if (tokener == nullptr)
        return nullptr;
    json_object* root = json_tokener_parse_ex(tokener, text, int(length));
    // Read before the tokener is freed, as are the offset and the message further down.
    const json_tokener_error status = json_tokener_get_error(tokener);
    if (root == nullptr || status != json_tokener_success)
    {
        if (error != nullptr)
        {
            char message[200];
            std::snprintf(message, sizeof message, "Invalid JSON at offset %d: %s",
                          int(json_tokener_get_parse_end(tokener)),
                          status == json_tokener_continue ? "unexpected end of the text"
                                                          : json_tokener_error_desc(status));
            *error = message;
        }
        // root may be null here, which json_object_put accepts.
        json_object_put(root);
        json_tokener_free(tokener);
        return nullptr;
    }
    json_tokener_free(tokener);
    JsonReader reader(atlas, error);
    SkelSkeletonData* data = reader.Read(root);
    // The reader borrows objects and strings from the tree, so the tree is released only when Read
    // has returned.
    json_object_put(root);
    return data;
}
