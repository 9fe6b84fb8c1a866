#include "Files/Function/Function_Texture.h"

#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_TextureGroup.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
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
    if (IsString(value))
    {
        if (const TextureGroup* group = NamedGroup(value, builtin))
        {
            for (int32_t t = 0; t < group->textureCount; ++t)
                action(GR_Texture_GetGLTexture(group->textureIds[t]));
        }
        return;
    }
    action(GR_Texture_GetGLTexture(GetArgInt32(&value, 0)));
}

double TextureIsReady(const RValue& value)
{
    if (!IsString(value))
        return Texture_IsResident(GR_Texture_GetGLTexture(GetArgInt32(&value, 0))) ? 1.0 : 0.0;
    const TextureGroup* group = NamedGroup(value, "texture_is_ready");
    if (group == nullptr)
        return 0.0;
    for (int32_t t = 0; t < group->textureCount; ++t)
    {
        if (!Texture_IsResident(GR_Texture_GetGLTexture(group->textureIds[t])))
            return 0.0;
    }
    return 1.0;
}

double TexturePrefetch(const RValue& value)
{
    ForEachTexture(value, "texture_prefetch",
                   [](GLTexture* texture)
                   {
                       if (texture != nullptr)
                           PrefetchTexture(texture);
                   });
    return -1.0;
}

double TextureFlush(const RValue& value)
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
    if (!g_GameFile.version2Mode)
        return;
    RegisterBuiltin("texture_is_ready", Builtin_Bind<TextureIsReady>, 1);
    RegisterBuiltin("texture_prefetch", Builtin_Bind<TexturePrefetch>, 1);
    RegisterBuiltin("texture_flush", Builtin_Bind<TextureFlush>, 1);
    TextureGroup_RegisterBuiltins();
    RegisterBuiltin("texture_debug_messages", Builtin_Bind<TextureDebugMessages>, 1);
}
