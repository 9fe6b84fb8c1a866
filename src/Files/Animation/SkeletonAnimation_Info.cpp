// The skeleton members of sprite_get_info's description struct.
#include "Files/Animation/SkeletonAnimation_Class.h"

#include "Files/Animation/Skeleton_Kit.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Sprite/Sprite_Class.h"

namespace
{

// A script array being filled. The ScopedRValue member holds it for the length of the enclosing
// function, so it must be stored in the info struct before that function returns.
struct Array
{
    ScopedRValue v;
    Array()
    {
        v.v.arr = NewArrayObject();
        v.v.flags = 0;
        v.v.kind = KIND_ARRAY;
    }
    void Add(const RValue* value) { v.v.arr->Append(value); }
    void AddReal(double number)
    {
        RValue r;
        RValue_SetReal(&r, number);
        Add(&r);
    }
    void AddString(const char* text)
    {
        // Scoped so that this function's own hold on the string ends after the append; the plain
        // number in AddReal needs no such care.
        ScopedRValue s;
        MakeStringValue(&s.v, text);
        Add(&s.v);
    }
};

// A new plain struct as a value.
void NewStruct(ScopedRValue& value)
{
    MakeStructValue(&value.v);
    Object_InitStruct(&value.v);
}

// Builds one struct per bone from the setup data, not from a posed skeleton, so the values are the
// same whatever is playing.
void AddBones(ZrObjectBase* info, const SkelSkeletonData* data)
{
    Array bones;
    for (const SkelBoneData& b : data->bones)
    {
        ScopedRValue entry;
        NewStruct(entry);
        ZrObjectBase* e = entry.v.obj;
        // The parent is given by name. A root bone, with a negative parent index, still gets the
        // member, but as undefined.
        if (b.parent >= 0)
            e->SetMemberString("parent", data->bones[size_t(b.parent)].name.c_str(), 0);
        else
        {
            RValue undefined;
            RValue_SetUndefined(&undefined);
            e->SetMemberValue("parent", &undefined, 0);
        }
        e->SetMemberString("name", b.name.c_str(), 0);
        e->SetMemberInt("index", b.index, 0);
        e->SetMemberReal("length", b.length, 0);
        e->SetMemberReal("x", b.x, 0);
        e->SetMemberReal("y", b.y, 0);
        e->SetMemberReal("rotation", b.rotation, 0);
        e->SetMemberReal("scale_x", b.scaleX, 0);
        e->SetMemberReal("scale_y", b.scaleY, 0);
        e->SetMemberReal("shear_x", b.shearX, 0);
        e->SetMemberReal("shear_y", b.shearY, 0);
        e->SetMemberInt("transform_mode", int32_t(b.transformMode), 0);
        bones.Add(&entry.v);
    }
    info->SetMemberValue("bones", &bones.v.v, 0);
}

// Slots are listed in the order of the data, which need not be the draw order of a posed skeleton.
void AddSlots(ZrObjectBase* info, const SkelSkeletonData* data)
{
    Array slots;
    for (const SkelSlotData& s : data->slots)
    {
        ScopedRValue entry;
        NewStruct(entry);
        ZrObjectBase* e = entry.v.obj;
        e->SetMemberString("name", s.name.c_str(), 0);
        e->SetMemberInt("index", s.index, 0);
        // A slot without a bone gets the text "(none)" here, whereas a missing attachment below is
        // undefined.
        e->SetMemberString("bone", s.bone >= 0 ? data->bones[size_t(s.bone)].name.c_str() : "(none)", 0);
        if (s.hasAttachment)
            e->SetMemberString("attachment", s.attachmentName.c_str(), 0);
        else
        {
            RValue undefined;
            RValue_SetUndefined(&undefined);
            e->SetMemberValue("attachment", &undefined, 0);
        }
        // Colour parts are passed on as stored, on the scale where Skeleton_Draw takes 1 as full.
        e->SetMemberReal("red", s.color[0], 0);
        e->SetMemberReal("green", s.color[1], 0);
        e->SetMemberReal("blue", s.color[2], 0);
        e->SetMemberReal("alpha", s.color[3], 0);
        e->SetMemberInt("blend_mode", s.blendMode, 0);
        // The dark members exist only for slots that have a dark colour, so a script must check
        // for them before reading. Only three dark channels are read from the data, and dark_alpha
        // is fixed at 1.
        if (s.hasDark)
        {
            e->SetMemberReal("dark_red", s.dark[0], 0);
            e->SetMemberReal("dark_green", s.dark[1], 0);
            e->SetMemberReal("dark_blue", s.dark[2], 0);
            e->SetMemberReal("dark_alpha", 1.0, 0);
        }
        slots.Add(&entry.v);
    }
    info->SetMemberValue("slots", &slots.v.v, 0);
}

} // namespace

void SkeletonSprite_AddInfoMembers(CSprite* sprite, ZrObjectBase* info)
{
    // For anything but a skeleton sprite with its skeleton present, the struct is left as it was.
    if (sprite == nullptr || info == nullptr || sprite->m_kind != SPRITE_KIND_SKELETON ||
        sprite->m_pSkeleton == nullptr)
        return;
    const CSkeletonSprite* skeleton = sprite->m_pSkeleton;
    const int32_t pages = skeleton->GetAtlasTextureCount();
    info->SetMemberInt("num_atlas", pages, 0);
    // With no atlas pages the member is still set, to an empty array.
    Array textures;
    for (int32_t n = 0; n < pages; ++n)
        textures.AddReal(double(skeleton->GetAtlasTexture(n)));
    info->SetMemberValue("atlas_textures", &textures.v.v, 0);
    info->SetMemberBool("premultiplied", skeleton->IsPremultiplied(), 0);
    const SkelSkeletonData* data = skeleton->m_data;
    // The atlas members are already set at this point, so without skeleton data the struct has
    // those but no names, bones or slots.
    if (data == nullptr)
        return;
    // Both lists keep the order of the data, so the first animation name is also the one that
    // SetNamedAnimation picks when no name is given.
    Array animations, skins;
    for (const SkelAnimation* a : data->animations)
        animations.AddString(a->name.c_str());
    for (const SkelSkin* s : data->skins)
        skins.AddString(s->name.c_str());
    info->SetMemberValue("animation_names", &animations.v.v, 0);
    info->SetMemberValue("skin_names", &skins.v.v, 0);
    AddBones(info, data);
    AddSlots(info, data);
}
