/*
 * Lets scripts ask about, load, flush and bind textures. The residency builtins take a group name
 * or a numeric id, while the measuring, preload and stage builtins take a texture value that
 * Texture_ResolveValue turns into an id or a page entry. Registration is split over several
 * functions, and the first registers nothing unless the game file is in version 2 mode.
 */
#include "Files/Function/Function_Texture.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Object.h"
#include "Files/Function/Function_TextureGroup.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Support/Support_Console.h"

namespace
{

bool IsString(const RValue& value)
{
    return (value.kind & KIND_MASK) == KIND_STRING;
}

// The group a string argument names; null (after the builtin's message)
// when none has that name.
const TextureGroup* NamedGroup(const RValue& value, const char* builtin)
{
    const char* name = GetArgString(&value, 0);
    const TextureGroup* group = TextureGroup_Find(name);
    if (group == nullptr)
        g_pMainLog->Output("%s(): Texture group %s not found\n", builtin, name);
    return group;
}

// Every texture a texture argument names: the group's, or the one id
// (skipped when it names no texture or one without a GL record).
template <typename F> void ForEachTexture(const RValue& value, const char* builtin, F&& action)
{
    // A string is always taken as a group name, never as a number. If no group has that name, the
    // action does not run at all.
    if (IsString(value))
    {
        if (const TextureGroup* group = NamedGroup(value, builtin))
        {
            for (int32_t t = 0; t < group->textureCount; ++t)
                action(GR_Texture_GetGLTexture(group->textureIds[t]));
        }
        return;
    }
    // The record may be null for an id without one, and it is passed on as it is, so each action
    // has to test for null itself.
    action(GR_Texture_GetGLTexture(GetArgInt32(&value, 0)));
}

double TextureIsReady(const BuiltinPlain<>& value)
{
    if (!IsString(value))
        return Texture_IsResident(GR_Texture_GetGLTexture(GetArgInt32(value.Ptr(), 0))) ? 1.0 : 0.0;
    const TextureGroup* group = NamedGroup(value, "texture_is_ready");
    if (group == nullptr)
        return 0.0;
    // A group is ready only when all its textures are resident; the first that is not ends the
    // search. A group with no textures therefore counts as ready, while an unknown name gives 0.
    for (int32_t t = 0; t < group->textureCount; ++t)
    {
        if (!Texture_IsResident(GR_Texture_GetGLTexture(group->textureIds[t])))
            return 0.0;
    }
    return 1.0;
}

double TexturePrefetch(const BuiltinPlain<>& value)
{
    ForEachTexture(value, "texture_prefetch",
                   [](GLTexture* texture)
                   {
                       if (texture != nullptr)
                           PrefetchTexture(texture);
                   });
    // The same -1 comes back whether textures were found or not, so a script learns nothing about
    // success from it.
    return -1.0;
}

double TextureFlush(const BuiltinPlain<>& value)
{
    ForEachTexture(value, "texture_flush",
                   [](GLTexture* texture)
                   {
                       if (texture != nullptr)
                           FlushTexture(texture);
                   });
    return -1.0;
}

double TextureDebugMessages(int32_t level)
{
    Texture_SetDebugLevel(level);
    return -1.0;
}

} // namespace

void Texture_RegisterBuiltins()
{
    // Also holds back the texture group builtins registered further down, not just the ones named
    // here.
    if (!g_GameFile.version2Mode)
        return;
    RegisterBuiltin("texture_is_ready", Builtin_Bind<TextureIsReady>, 1);
    RegisterBuiltin("texture_prefetch", Builtin_Bind<TexturePrefetch>, 1);
    RegisterBuiltin("texture_flush", Builtin_Bind<TextureFlush>, 1);
    TextureGroup_RegisterBuiltins();
    RegisterBuiltin("texture_debug_messages", Builtin_Bind<TextureDebugMessages>, 1);
}

// Wraps the handle as a pointer value, so it keeps its full width instead of passing through a
// real.
RValue Texture_PointerValue(intptr_t handle)
{
    RValue v;
    RValue_SetPtr(&v, reinterpret_cast<void*>(handle));
    return v;
}

// [left, top, right, bottom, x offset, y offset, w / original w, h / original h]
// of a page entry; [0, 0, 1, 1, 0, 0, 1, 1] without one.
RValue Texture_UvArray(const TexturePageEntry* e, int count)
{
    // The defaults stand for a whole, untrimmed texture. There are eight of them, so count must
    // not exceed 8.
    double values[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    const TextureSlot* page = e != nullptr ? GR_Texture_GetEntry(e->texture) : nullptr;
    // The size test prevents a division by zero below; a page without a size gives the defaults.
    if (e != nullptr && page != nullptr && page->width > 0 && page->height > 0)
    {
        const float pw = float(page->width);
        const float ph = float(page->height);
        // Pixels become fractions of the page. On a page 2048 wide, an entry at x 512 with a crop
        // width of 256 gives left 0.25 and right 768 / 2048 = 0.375.
        values[0] = double(float(e->x) / pw);
        values[1] = double(float(e->y) / ph);
        values[2] = double(float(e->x + e->cropWidth) / pw);
        values[3] = double(float(e->y + e->cropHeight) / ph);
        values[4] = double(e->xOffset);
        values[5] = double(e->yOffset);
        // The share of the original width that was kept: 48 of 64 gives 0.75. An original size of
        // 0 gives 1 and avoids the division.
        values[6] = e->originalWidth != 0 ? double(e->w) / double(e->originalWidth) : 1.0;
        values[7] = e->originalHeight != 0 ? double(e->h) / double(e->originalHeight) : 1.0;
    }
    RValue v;
    RefDynamicArrayOfRValue* a = NewArrayObject();
    v.arr = a;
    v.flags = 0;
    v.kind = KIND_ARRAY;
    for (int i = 0; i < count; ++i)
    {
        RValue e2;
        RValue_SetReal(&e2, values[i]);
        a->Append(&e2);
    }
    return v;
}

namespace
{

RValue TextureGetUvs(const RValue& texture)
{
    const TextureValue t = Texture_ResolveValue(texture);
    // Only a page entry has a place on a page; a plain texture id gets the default array.
    return Texture_UvArray(t.kind == TextureValue::Kind::Entry ? t.entry : nullptr, 8);
}

// A texture id in use: the used fraction of its store; 1 for anything else.
int32_t TextureId(const RValue& texture)
{
    const TextureValue t = Texture_ResolveValue(texture);
    // A page entry gives -1 too, so width and height answer 1 for it.
    return t.kind == TextureValue::Kind::Id ? t.id : -1;
}

double TextureWidth(const RValue& texture)
{
    const int32_t id = TextureId(texture);
    return id >= 0 ? double(GR_Texture_GetUVWidth(id)) : 1.0;
}

double TextureHeight(const RValue& texture)
{
    const int32_t id = TextureId(texture);
    return id >= 0 ? double(GR_Texture_GetUVHeight(id)) : 1.0;
}

void TexturePreload(const RValue& texture)
{
    GR_Texture_Preload(TextureId(texture));
}

void TextureSetPriority(const RValue& texture, int32_t priority)
{
    GR_Texture_SetPriority(TextureId(texture), priority);
}

} // namespace

void Texture_RegisterValueBuiltins()
{
    RegisterBuiltin("texture_get_width", Builtin_Bind<TextureWidth>, 1);
    RegisterBuiltin("texture_get_height", Builtin_Bind<TextureHeight>, 1);
    RegisterBuiltin("texture_preload", Builtin_Bind<TexturePreload>, 1);
    RegisterBuiltin("texture_set_priority", Builtin_Bind<TextureSetPriority>, 2);
    RegisterBuiltin("texture_get_uvs", Builtin_Bind<TextureGetUvs>, 1);
}

namespace
{

void TextureGlobalScale(int32_t scale)
{
    // A power of two has a single bit set, so clearing the lowest one leaves 0: 8 & 7 is 0, but 6
    // & 5 is 4 and is refused. Zero would pass that test, hence the separate check.
    if (scale <= 0 || (scale & (scale - 1)) != 0)
    {
        RuntimeError("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
        return;
    }
    Image_SetTextureScale(scale);
}

} // namespace

void Texture_RegisterGlobalScaleBuiltin()
{
    RegisterBuiltin("texture_global_scale", Builtin_Bind<TextureGlobalScale>, 1);
}

namespace
{

// The GL texture a texture value names; null for none. `exists` tells an
// entry whose page texture is missing (nothing to bind) from no texture.
GLTexture* Resolve(const RValue& value, bool* named)
{
    const TextureValue t = Texture_ResolveValue(value);
    *named = false;
    switch (t.kind)
    {
    case TextureValue::Kind::Id:
        *named = true;
        return GR_Texture_GetGLTexture(t.id);
    case TextureValue::Kind::Entry:
    {
        *named = true;
        const int32_t id = TexturePage_EntryTexture(t.entry);
        // An entry can name a page texture that does not exist. The result is then null although
        // the value did name something, which TextureSetStage treats differently from no texture.
        return GR_Texture_Exists(id) ? GR_Texture_GetGLTexture(id) : nullptr;
    }
    default:
        return nullptr;
    }
}

// The texture value is taken as it is (its reading runs no game code) and
// the batch flushed before the stage is read; the texture is looked up once
// the stage is read (a struct's valueOf may delete it).
void TextureSetStage(BuiltinLazyArg<int32_t> stageArg, const RValue& textureArg)
{
    // Draws already batched must go out with the textures bound so far, before this call changes
    // one.
    Graphics_FlushBatch();
    const int32_t stage = stageArg.Get();
    bool named = false;
    GLTexture* texture = Resolve(textureArg, &named);
    // Tested only after the stage was read and the texture resolved, so a valueOf still runs
    // without shader support.
    if (!Graphics_ShadersSupported())
        return;
    if (stage < 0 || stage > 7)
        return;
    // Three outcomes: no texture named binds the default one, a named and present texture is
    // bound, and a named but missing one leaves the stage as it was.
    if (!named)
        SetTexture(stage, Textures_DefaultTexture());
    else if (texture != nullptr)
        SetTexture(stage, texture);
}

double Texel(const RValue& textureArg, bool width)
{
    bool named = false;
    const GLTexture* texture = Resolve(textureArg, &named);
    if (texture == nullptr)
        return 1.0;
    // For a page entry this is the size of the whole page texture, not of the entry. A width of
    // 256 gives 1 / 256 = 0.00390625.
    const int32_t size = width ? texture->width : texture->height;
    return size > 0 ? 1.0 / double(size) : 1.0;
}

double TextureGetTexelWidth(const RValue& texture)
{
    return Texel(texture, true);
}

double TextureGetTexelHeight(const RValue& texture)
{
    return Texel(texture, false);
}

} // namespace

// Kept apart from the other registration functions and, unlike the first, without a version check.
void Texture_RegisterStageBuiltins()
{
    RegisterBuiltin("texture_set_stage", Builtin_Bind<TextureSetStage>, 2);
    RegisterBuiltin("texture_get_texel_width", Builtin_Bind<TextureGetTexelWidth>, 1);
    RegisterBuiltin("texture_get_texel_height", Builtin_Bind<TextureGetTexelHeight>, 1);
}
