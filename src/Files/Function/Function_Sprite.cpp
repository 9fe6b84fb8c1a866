// sprite_* builtins of the resource family: queries, settings, creation and
// management, residency of their textures, playback speed, nine-slice
// settings and the accepted cache-size calls.
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Function/Function_Texture.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_SpriteServices.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_SequenceServices.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Support/Support_Console.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace
{

// Gives null when the index has no sprite, and the builtins test for that before they touch the
// sprite. The pointer is only borrowed: nothing here deletes through it.
CSprite* Find(int32_t index)
{
    return Sprite_Get(index);
}

// The sprite must not be null. False covers skeleton sprites as well as vector ones, so both kinds
// take the error branch of the callers, whose messages speak of vector sprites.
bool IsBitmap(const CSprite* s)
{
    return s->m_kind == SPRITE_KIND_BITMAP;
}

// ---- Queries ------------------------------------------------------------------------

double Exists(int32_t index)
{
    return Find(index) != nullptr ? 1.0 : 0.0;
}

// A missing sprite gives a text as well, the word undefined in angle brackets, and not an
// undefined value.
const char* Name(int32_t index)
{
    return Find(index) != nullptr ? Sprite_GetName(index) : "<undefined>";
}

// Shared by the plain number queries: read runs only for an existing sprite, and its value is
// widened to double. A missing sprite gives -1, which a script cannot tell from a real value of
// -1, such as an x origin set to -1.
template <typename F> double Query(int32_t index, F&& read)
{
    const CSprite* s = Find(index);
    return s != nullptr ? double(read(s)) : -1.0;
}

double Number(int32_t i)
{
    return Query(i, [](const CSprite* s) { return s->m_frameCount; });
}
double Width(int32_t i)
{
    return Query(i, [](const CSprite* s) { return s->m_width; });
}
double Height(int32_t i)
{
    return Query(i, [](const CSprite* s) { return s->m_height; });
}
double XOffset(int32_t i)
{
    return Query(i, [](const CSprite* s) { return s->m_xOrigin; });
}
double YOffset(int32_t i)
{
    return Query(i, [](const CSprite* s) { return s->m_yOrigin; });
}
double BBoxMode(int32_t i)
{
    return Query(i, [](const CSprite* s) { return s->m_bboxMode; });
}
double BBoxLeft(int32_t i)
{
    // The box edges are floats and are cut toward zero for the script: 10.7 gives 10 and -2.7
    // gives -2. sprite_get_info reports the same fields with their fractions.
    return Query(i, [](const CSprite* s) { return std::trunc(s->m_bboxLeft); });
}
double BBoxRight(int32_t i)
{
    return Query(i, [](const CSprite* s) { return std::trunc(s->m_bboxRight); });
}
double BBoxTop(int32_t i)
{
    return Query(i, [](const CSprite* s) { return std::trunc(s->m_bboxTop); });
}
double BBoxBottom(int32_t i)
{
    return Query(i, [](const CSprite* s) { return std::trunc(s->m_bboxBottom); });
}

// ---- Settings -----------------------------------------------------------------------

void SetOffset(int32_t index, int32_t x, int32_t y)
{
    // A missing sprite is passed over silently here and in the two box setters below, without an
    // error or a log line.
    CSprite* s = Find(index);
    if (s == nullptr)
        return;
    s->m_xOrigin = x;
    s->m_yOrigin = y;
    // Comes after the writes, so that what is worked out again for the marked instances starts
    // from the new origin. The box setters keep the same order.
    Sprite_MarkInstancesDirty(index);
}

void SetBBoxMode(int32_t index, int32_t mode)
{
    if (CSprite* s = Find(index))
    {
        // The mode goes on as the script gave it, with no range check here; how the box follows
        // from it is left to the sprite.
        s->SetBBoxMode(mode);
        Sprite_MarkInstancesDirty(index);
    }
}

void SetBBox(int32_t index, float left, float top, float right, float bottom)
{
    if (CSprite* s = Find(index))
    {
        // The order is left, top, right, bottom, while the sprite_get_bbox_* builtins are
        // registered as left, right, top, bottom. All four are floats, so a mix-up would compile.
        s->SetManualBBox(left, top, right, bottom);
        Sprite_MarkInstancesDirty(index);
    }
}

void CollisionMask(int32_t index, int32_t separate, int32_t mode, float left, float top, float right, float bottom,
                   int32_t shape, int32_t tolerance)
{
    CSprite* s = Find(index);
    // A sprite without frames has nothing to build masks from, so the call ends silently, as it
    // does for a missing sprite.
    if (s == nullptr || s->m_frameCount < 1)
        return;
    if (!IsBitmap(s))
    {
        RuntimeError("sprite_collision_mask: not supported for vector sprites");
        return;
    }
    // Set whatever mode and shape were asked for; sprite_get_info shows this field as use_mask.
    s->m_bPrecise = true;
    const float box[4] = {left, top, right, bottom};
    // The tolerance moves into the top byte of a 32-bit value: 128 becomes 0x80000000. The cast to
    // unsigned comes first so that the shift is well defined for large and negative numbers. Only
    // the low eight bits survive, so 256 acts as 0.
    s->GenerateMasks(separate > 0, mode, box, shape, uint32_t(tolerance) << 24);
}

void SetAlphaFromSprite(int32_t index, int32_t source)
{
    CSprite* s = Find(index);
    CSprite* from = Find(source);
    // Either sprite missing ends the call silently, unlike in sprite_assign and sprite_merge,
    // which raise an error for it.
    if (s == nullptr || from == nullptr)
        return;
    // The sprite to change is checked before the source, so when neither is a bitmap sprite the
    // error names the one to change.
    if (!IsBitmap(s))
    {
        RuntimeError("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a "
                     "vector sprite");
        return;
    }
    if (!IsBitmap(from))
    {
        RuntimeError("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive "
                     "transparency from is a vector sprite");
        return;
    }
    s->SetAlphaFromSprite(from);
}

// ---- Creation and management ------------------------------------------------------

bool Flag(int32_t v)
{
    // The rule for script flags in the creation builtins: only a value above 0 is true. It differs
    // from C++ truth for negative numbers, as -1 counts as false.
    return v > 0;
}

double Add6(const char* file, int32_t count, int32_t removeBack, int32_t smooth, int32_t x, int32_t y)
{
    // The six-argument form has no precise and preload arguments and passes false for both;
    // compare the order of the flags in Add8.
    return double(Sprite_Add(file, count, false, Flag(removeBack), Flag(smooth), false, x, y));
}

double Add8(const char* file, int32_t count, int32_t precise, int32_t transparent, int32_t smooth, int32_t preload,
            int32_t x, int32_t y)
{
    // The eight-argument form takes all four flags from the script, in the order precise,
    // transparent, smooth, preload.
    return double(
        Sprite_Add(file, count, Flag(precise), Flag(transparent), Flag(smooth), Flag(preload), x, y));
}

double Replace7(int32_t index, const char* file, int32_t count, int32_t removeBack, int32_t smooth, int32_t x,
                int32_t y)
{
    // Looked up first only to keep the results apart: -1 means there is no such sprite, 0 that the
    // replacement failed, 1 that it worked.
    if (Find(index) == nullptr)
        return -1.0;
    // The two flags the script cannot give, precise and preload, are both passed as true here,
    // whereas Add6 passes false for them.
    return Sprite_Replace(index, file, count, true, Flag(removeBack), Flag(smooth), true, x, y) ? 1.0 : 0.0;
}

double Replace9(int32_t index, const char* file, int32_t count, int32_t precise, int32_t transparent,
                int32_t smooth, int32_t preload, int32_t x, int32_t y)
{
    // The same three results as in Replace7, with all four flags taken from the script.
    if (Find(index) == nullptr)
        return -1.0;
    return Sprite_Replace(index, file, count, Flag(precise), Flag(transparent), Flag(smooth), Flag(preload), x, y)
               ? 1.0
               : 0.0;
}

double CreateFromSurface(int32_t surface, int32_t x, int32_t y, int32_t w, int32_t h, bool precise,
                         bool transparent, bool smooth, bool preload, int32_t xo, int32_t yo, bool keepAlpha)
{
    // A new sprite is the result whether or not the surface gives a picture;
    // a picture whose texture cannot be had makes none (-1).
    const std::unique_ptr<TBitmap> picture(Surface_GetPixels(surface, x, y, w, h));
    // Surface_GetPixels gave no picture: the script still gets the index of a new, empty sprite
    // and not -1.
    if (picture == nullptr)
        return double(Sprite_CreateEmpty());
    // The picture is only lent to this call. The unique_ptr deletes it on return, so the new
    // sprite must not hold on to the pointer.
    return double(
        Sprite_CreateFromBitmap(picture.get(), precise, transparent, smooth, preload, xo, yo, keepAlpha));
}

double CreateFromSurface9(int32_t surface, int32_t x, int32_t y, int32_t w, int32_t h, int32_t removeBack,
                          int32_t smooth, int32_t xo, int32_t yo)
{
    // The nine-argument form fixes precise to true and preload to false. Keeping the alpha is the
    // opposite of removing the background: removeBack 1 gives transparent true and keepAlpha
    // false, 0 gives the reverse.
    return CreateFromSurface(surface, x, y, w, h, true, Flag(removeBack), Flag(smooth), false, xo, yo,
                             !Flag(removeBack));
}

double CreateFromSurface11(int32_t surface, int32_t x, int32_t y, int32_t w, int32_t h, int32_t precise,
                           int32_t transparent, int32_t smooth, int32_t preload, int32_t xo, int32_t yo)
{
    // The eleven-argument form keeps the alpha whatever its transparent argument says.
    return CreateFromSurface(surface, x, y, w, h, Flag(precise), Flag(transparent), Flag(smooth), Flag(preload), xo,
                             yo, true);
}

void AddFromSurface(int32_t index, int32_t surface, int32_t x, int32_t y, int32_t w, int32_t h, bool removeBack,
                    bool smooth)
{
    CSprite* s = Find(index);
    if (s == nullptr)
        return;
    if (!IsBitmap(s))
    {
        RuntimeError("sprite_add_from_surface: not supported with vector sprites");
        return;
    }
    // The destination must already hold bitmaps of its own. This is tested before the surface is
    // read, so a refused call does not fetch any pixels.
    if (s->m_bitmaps.Count() == 0)
    {
        RuntimeError("sprite_add_from_surface() requires the destination sprite to have been duplicated");
        return;
    }
    TBitmap* picture = Surface_GetPixels(surface, x, y, w, h);
    // Without a picture no frame is added and no error is raised. As in the nine-argument
    // creation, the alpha is kept exactly when the background is not removed.
    if (picture != nullptr)
        s->AddFrameFromBitmap(picture, removeBack, smooth, !removeBack);
    // The picture still belongs to this function after the frame was added, so it is deleted on
    // both paths; deleting null does nothing.
    delete picture;
}

void AddFromSurface8(int32_t index, int32_t surface, int32_t x, int32_t y, int32_t w, int32_t h, int32_t removeBack,
                     int32_t smooth)
{
    AddFromSurface(index, surface, x, y, w, h, Flag(removeBack), Flag(smooth));
}

// The older form has no background and smoothing arguments: the frame is
// added as the surface holds it, alpha kept.
void AddFromSurface6(int32_t index, int32_t surface, int32_t x, int32_t y, int32_t w, int32_t h)
{
    AddFromSurface(index, surface, x, y, w, h, false, false);
}

double Delete(int32_t index)
{
    // Keeps a missing sprite, -1, apart from a deletion that failed, 0; a success gives 1.
    if (Find(index) == nullptr)
        return -1.0;
    return Sprite_Delete(index) ? 1.0 : 0.0;
}

double Duplicate(int32_t index)
{
    const CSprite* s = Find(index);
    if (s == nullptr)
        return -1.0;
    // Skeleton and vector sprites are tested one by one, instead of with IsBitmap, so that each
    // gets its own message. Both errors leave -1 as the result.
    if (s->m_kind == SPRITE_KIND_SKELETON)
    {
        RuntimeError("sprite_duplicate: not supported for skeleton based sprites");
        return -1.0;
    }
    if (s->m_kind == SPRITE_KIND_VECTOR)
    {
        RuntimeError("sprite_duplicate: not supported for vector sprites");
        return -1.0;
    }
    return double(Sprite_Duplicate(index));
}

// The kind checks of sprite_assign and sprite_merge; false after the error.
bool SameKinds(const CSprite* to, const CSprite* from, const char* builtin)
{
    // The order of the rows decides which message appears, because the first match ends the check.
    // With a skeleton destination and a vector source the first row fails and the second matches,
    // so the error speaks of the vector source.
    const struct
    {
        const CSprite* sprite;
        int32_t kind;
        const char* what;
    } checks[] = {
        {to, SPRITE_KIND_VECTOR, "not supported for vector sprites - destination sprite is a vector sprite"},
        {from, SPRITE_KIND_VECTOR, "not supported for vector sprites - source sprite is a vector sprite"},
        {to, SPRITE_KIND_SKELETON,
         "not supported for skeleton based sprites - destination sprite is a skeleton sprite"},
        {from, SPRITE_KIND_SKELETON, "not supported for skeleton based sprites - source sprite is a skeleton sprite"},
    };
    for (const auto& c : checks)
        if (c.sprite->m_kind == c.kind)
        {
            // The builtin's name is put in front of the shared text, and the error is raised here,
            // so callers just stop on false.
            RuntimeError("%s: %s", builtin, c.what);
            return false;
        }
    return true;
}

void Assign(int32_t to, int32_t from)
{
    CSprite* d = Find(to);
    CSprite* s = Find(from);
    // A missing sprite is a runtime error here, not a silent return as in the setters.
    if (d == nullptr || s == nullptr)
    {
        RuntimeError("Cannot assign to or from non-existing sprite");
        return;
    }
    if (!SameKinds(d, s, "sprite_assign"))
        return;
    // The pointers served only for the checks; the copy itself works on the indices. A failure
    // there raises a second, general error.
    if (!Sprite_Assign(to, from))
        RuntimeError("Error assigning a sprite.");
}

void Merge(int32_t to, int32_t from)
{
    CSprite* d = Find(to);
    CSprite* s = Find(from);
    if (d == nullptr || s == nullptr)
    {
        RuntimeError("Cannot merge to or from non-existing sprite");
        return;
    }
    // On false SameKinds has already raised the error, so there is nothing left to do. Only the
    // destination's Merge is called.
    if (SameKinds(d, s, "sprite_merge"))
        d->Merge(s);
}

void Save(int32_t index, int32_t frame, const char* file)
{
    CSprite* s = Find(index);
    if (s == nullptr)
        return;
    if (!IsBitmap(s))
    {
        RuntimeError("sprite_save: not supported for vector sprites");
        return;
    }
    // The frame number is handed over as given, without WrapFrame. The bitmap that comes back
    // belongs to this function, which deletes it at the end.
    TBitmap* bitmap = s->GetFrameBitmap(frame);
    // A frame without bitmap data is only logged, so the game goes on, while a wrong sprite kind
    // above is a runtime error.
    if (bitmap == nullptr)
    {
        g_pDebugLog->Output("sprite_save() failed - no bitmap data available\n");
        return;
    }
    // Into the save area, whole or not at all.
    uint8_t* row = nullptr;
    bitmap->Lock(0, &row, nullptr);
    // The pointer was null before Lock, so it is still null if Lock gave no pixels. Then no file
    // is written, and the bitmap is still deleted.
    if (row != nullptr)
        write_png_file(file, row, bitmap->GetWidth(), bitmap->GetHeight());
    delete bitmap;
}

void SaveStrip(int32_t index, const char* file)
{
    CSprite* s = Find(index);
    if (s == nullptr)
        return;
    if (!IsBitmap(s))
    {
        RuntimeError("sprite_save_strip: not supported for vector sprites");
        return;
    }
    const int32_t n = s->m_frameCount;
    const int32_t w = s->m_width;
    const int32_t h = s->m_height;
    // The product is formed in 64 bits and held to INT32_MAX / 4 pixels because each pixel takes 4
    // bytes: 10 frames of 64 by 64 make 40960 pixels or 163840 bytes. As h is at least 1, the test
    // also keeps n * w below within int32.
    if (n < 1 || w < 1 || h < 1 || int64_t(n) * w * h > INT32_MAX / 4)
        return;
    const int32_t stripWidth = n * w;
    uint8_t* strip = static_cast<uint8_t*>(MemAllocNoClear(size_t(stripWidth) * size_t(h) * 4));
    if (strip == nullptr)
        return;
    // MemAllocNoClear leaves old contents in the memory, so each pixel is first set to opaque
    // black, with 255 as its fourth byte.
    for (int64_t p = 0; p < int64_t(stripWidth) * h; ++p)
    {
        strip[p * 4] = strip[p * 4 + 1] = strip[p * 4 + 2] = 0;
        strip[p * 4 + 3] = 255;
    }
    // One frame that cannot be used clears this, which ends the loop and leaves the file
    // unwritten; a strip with gaps is not saved.
    bool complete = true;
    // Frames lie side by side, so frame f starts at column f * w of each strip row. With 3 frames
    // of width 16 the strip is 48 wide, and row 1 of frame 2 starts at pixel 48 + 32 = 80, byte
    // 320. The source steps by its own stride, which may be larger than w * 4.
    for (int32_t f = 0; f < n && complete; ++f)
    {
        TBitmap* bitmap = s->GetFrameBitmap(f);
        uint8_t* pixels = nullptr;
        int stride = 0;
        if (bitmap != nullptr)
            bitmap->Lock(0, &pixels, &stride);
        // The null test must come first: it also covers a missing bitmap, which the size tests
        // would otherwise dereference. A bitmap smaller than the sprite is refused because the
        // copy would read past its rows; from a larger one only the top left w by h pixels are
        // taken.
        if (pixels == nullptr || bitmap->GetWidth() < w || bitmap->GetHeight() < h)
            complete = false;
        else
            for (int32_t y = 0; y < h; ++y)
                std::memcpy(strip + (size_t(y) * stripWidth + size_t(f) * w) * 4, pixels + size_t(y) * stride,
                            size_t(w) * 4);
        // Runs for each frame, used or not, and is harmless when there was no bitmap.
        delete bitmap;
    }
    if (complete)
        write_png_file(file, strip, stripWidth, h);
    else
        g_pDebugLog->Output("sprite_save_strip() failed - Missing bitmap data\n");
    // Reached whether or not the strip was written, so the buffer is released on both outcomes.
    MemFree(strip);
}

// ---- Residency ---------------------------------------------------------------------

enum class Residency
{
    // The operation is passed along as a value, so one walk over frames or atlas pages serves both
    // pairs of builtins, and Apply turns it into the texture call.
    Prefetch,
    Flush,
};

void Apply(Residency op, int32_t textureId)
{
    TextureSlot* slot = GR_Texture_GetEntry(textureId);
    // An id without an entry, or an entry without a texture, is passed over silently, so one such
    // frame does not stop the rest of the sprite.
    if (slot == nullptr || slot->texture == nullptr)
        return;
    if (op == Residency::Prefetch)
        PrefetchTexture(slot->texture);
    else
        FlushTexture(slot->texture);
}

// The frames' textures of a bitmap sprite: a frame's page-entry texture or
// its own texture id.
void ApplyFrames(Residency op, const CSprite* s)
{
    // Shared textures are not filtered out: two frames on the same texture page lead to two calls
    // of Apply with the same id.
    for (int32_t f = 0; f < s->m_frameCount; ++f)
    {
        const TexturePageEntry* entry = s->FrameEntry(f);
        const int32_t id = entry != nullptr ? TexturePage_EntryTexture(entry) : s->FrameTexture(f);
        // A negative id means the frame has no texture to treat.
        if (id >= 0)
            Apply(op, id);
    }
}

// One sprite of a residency call; false when the walk of the array form
// must end with -1. A skeleton sprite's atlas pages are treated (the result
// stays -1).
bool Treat(Residency op, const char* builtin, int32_t index, RValue& result, bool single)
{
    const CSprite* s = Find(index);
    if (s == nullptr)
    {
        g_pDebugLog->Output("%s: Sprite id %d not found\n", builtin, index);
        // A single call on a missing sprite ends with 0 and not with the -1 set beforehand. In the
        // array form the true below lets the walk go on to the next index.
        if (single)
            RValue_SetReal(&result, 0.0);
        return true;
    }
    if (s->m_kind == SPRITE_KIND_VECTOR)
    {
        g_pDebugLog->Output("%s: not supported for vector sprites (sprite id %d)\n", builtin, index);
        // The false ends the array walk here, so a vector sprite in a list keeps the sprites
        // behind it from being treated.
        return false;
    }
    if (s->m_kind == SPRITE_KIND_SKELETON)
    {
        // A skeleton sprite whose skeleton is absent or not valid has no atlas to walk; like a
        // vector sprite, it ends the array walk.
        if (s->m_pSkeleton == nullptr || !s->m_pSkeleton->IsValid())
        {
            g_pDebugLog->Output("%s: spine sprite does not have skeleton (sprite id %d)\n", builtin, index);
            return false;
        }
        const int32_t pages = s->m_pSkeleton->GetAtlasTextureCount();
        for (int32_t n = 0; n < pages; ++n)
        {
            const int32_t id = s->m_pSkeleton->GetAtlasTexture(n);
            // A page without a texture is logged, and the loop goes on with the other pages.
            if (id == -1)
                g_pDebugLog->Output("%s: spine sprite atlas texture not valid (sprite id %d)\n", builtin,
                                    index);
            else
                Apply(op, id);
        }
        return true;
    }
    ApplyFrames(op, s);
    // Only the single form writes its result here; the array form sets 0 itself once the whole
    // list is done.
    if (single)
        RValue_SetReal(&result, 0.0);
    return true;
}

template <Residency Op> void ResidencyOne(BuiltinCall& call, int32_t index)
{
    const char* name = Op == Residency::Prefetch ? "sprite_prefetch" : "sprite_flush";
    // Set before anything else, so the cases in which Treat leaves the result alone, vector and
    // skeleton sprites, give -1.
    RValue_SetReal(&call.result, -1.0);
    // Drawing still waiting in the batch may use the textures about to be flushed, so it goes out
    // first. A prefetch takes nothing away and does not need this, nor does a missing sprite.
    if (Op == Residency::Flush && Find(index) != nullptr)
        Graphics_FlushBatch();
    // The returned bool matters only to the array walk and is dropped here; the script's answer is
    // what Treat leaves in the result.
    Treat(Op, name, index, call.result, true);
}

template <Residency Op> void ResidencyMulti(BuiltinCall& call, const RValue& list)
{
    const char* name = Op == Residency::Prefetch ? "sprite_prefetch_multi" : "sprite_flush_multi";
    RValue_SetReal(&call.result, -1.0);
    if (RValue_Kind(&list) != KIND_ARRAY)
    {
        g_pDebugLog->Output("%s: parameter should be array of sprite indices\n", name);
        return;
    }
    const RefDynamicArrayOfRValue* array = list.arr;
    // An empty array may have no items pointer at all; only a null pointer together with a length
    // other than 0 is refused.
    if (array == nullptr || (array->items == nullptr && array->length != 0))
    {
        g_pDebugLog->Output("%s: array parameter invalid\n", name);
        return;
    }
    // (The indices made plain first: an element's valueOf may change the
    // array, or delete the sprites.)
    BuiltinPlainArgs<8> indices(array->items, array->length);
    // Once for the whole list, before the first texture is flushed, rather than once per sprite;
    // an empty list causes it as well.
    if (Op == Residency::Flush)
        Graphics_FlushBatch();
    // Stops at the first sprite that Treat rejects, and the result stays -1. What was done before
    // is not undone: in a list of a bitmap, a vector and another bitmap sprite, the first is
    // treated and the last is not.
    for (int32_t i = 0; i < indices.Count(); ++i)
        if (!Treat(Op, name, ValueToInt32(&indices.Args()[i]), call.result, false))
            return;
    // Reached when no sprite ended the walk, so an empty list and a list with missing sprites in
    // it also give 0.
    RValue_SetReal(&call.result, 0.0);
}

// ---- Speed and nine-slice -----------------------------------------------------------

void SetSpeed(int32_t index, float speed, int32_t type)
{
    CSprite* s = Find(index);
    if (s == nullptr)
    {
        g_pDebugLog->Output("Sprite id %d not found\n", index);
        return;
    }
    // Written to the sprite even when it has a sequence, so the getters have these values to fall
    // back on if the sequence services are not installed.
    s->m_speed = speed;
    s->m_speedType = type;
    // A sprite's own sequence plays at the same speed.
    if (s->m_pSequence != nullptr && g_SpriteSequenceServices.setSpeed != nullptr)
        g_SpriteSequenceServices.setSpeed(s->m_pSequence, speed, type);
}

double GetSpeedType(int32_t index)
{
    const CSprite* s = Find(index);
    if (s == nullptr)
    {
        g_pDebugLog->Output("Sprite id %d not found\n", index);
        return -1.0;
    }
    // The sequence's own answer comes before the sprite's field, since its speed may have been
    // changed elsewhere. The service pointer is tested too: without it the sprite's value is
    // given.
    if (s->m_pSequence != nullptr && g_SpriteSequenceServices.speedType != nullptr)
        return double(g_SpriteSequenceServices.speedType(s->m_pSequence));
    return double(s->m_speedType);
}

double GetSpeed(int32_t index)
{
    const CSprite* s = Find(index);
    if (s == nullptr)
    {
        g_pDebugLog->Output("Sprite id %d not found\n", index);
        return -1.0;
    }
    // The same choice as in GetSpeedType, made with the speed service: the sequence first, then
    // the sprite's own field.
    if (s->m_pSequence != nullptr && g_SpriteSequenceServices.speed != nullptr)
        return double(g_SpriteSequenceServices.speed(s->m_pSequence));
    return double(s->m_speed);
}

void GetNineSlice(BuiltinCall& call)
{
    // Set first, so each early return below leaves -1 as the answer.
    RValue_SetReal(&call.result, -1.0);
    // A function that takes just the BuiltinCall reads its arguments itself, so it checks their
    // number before touching args.
    if (call.argc != 1)
    {
        RuntimeError("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
        return;
    }
    const int32_t index = BuiltinReadArg<int32_t>(call.args, 0);
    CSprite* s = Find(index);
    if (s == nullptr)
    {
        g_pDebugLog->Output("Sprite id %d not found\n", index);
        return;
    }
    // Asking creates the settings when the sprite has none. The query therefore changes the
    // sprite, and a later sprite_get_info shows a nineslice object instead of undefined.
    if (s->GetNineSliceData() == nullptr)
        s->SetNineSliceData(new CNineSliceData());
    RValue_SetObject(&call.result, s->GetNineSliceData());
}

void SetNineSlice(BuiltinCall& call)
{
    // No path below changes this, so the script gets -1 on success as well and cannot read the
    // outcome from the result.
    RValue_SetReal(&call.result, -1.0);
    if (call.argc != 2)
    {
        RuntimeError("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
        return;
    }
    const int32_t index = BuiltinReadArg<int32_t>(call.args, 0);
    CSprite* s = Find(index);
    if (s == nullptr)
    {
        g_pDebugLog->Output("Sprite id %d not found\n", index);
        return;
    }
    const RValue& v = call.args[1];
    // An object value is judged by its kind alone and is not converted to a number: one that is
    // null or of another kind skips the -1 branch and ends at the message below.
    if (RValue_Kind(&v) == KIND_OBJECT)
    {
        ZrObjectBase* object = v.obj;
        // The kind must be checked before the static_cast below, which does no check of its own.
        if (object != nullptr && object->m_kind == OBJECT_KIND_NINESLICE)
        {
            s->SetNineSliceData(static_cast<CNineSliceData*>(object));
            return;
        }
    }
    else if (ValueToInt32(&v) == -1)
    {
        // The number -1 takes the settings away; other numbers are reported as invalid and leave
        // the sprite as it was.
        s->SetNineSliceData(nullptr);
        return;
    }
    g_pDebugLog->Output("Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
}

RValue NineSliceCreate()
{
    // The new settings belong to no sprite until the script hands them to sprite_set_nineslice.
    RValue v;
    RValue_SetObject(&v, new CNineSliceData());
    return v;
}

// Accepts two arguments of whatever type and answers 0 without reading them. It stands behind both
// sprite_set_cache_size and sprite_get_tpe.
double Ignored(const RValue&, const RValue&)
{
    return 0.0;
}

// The three-argument twin of Ignored, for sprite_set_cache_size_ext.
double Ignored3(const RValue&, const RValue&, const RValue&)
{
    return 0.0;
}

} // namespace

// The game file's header values must be known before this runs, because fileFormat and
// version2Mode decide which builtins are registered and in which form.
void Sprite_RegisterResourceBuiltins()
{
    RegisterBuiltin("sprite_exists", Builtin_Bind<Exists>, 1);
    RegisterBuiltin("sprite_get_name", Builtin_Bind<Name>, 1);
    RegisterBuiltin("sprite_get_number", Builtin_Bind<Number>, 1);
    RegisterBuiltin("sprite_get_width", Builtin_Bind<Width>, 1);
    RegisterBuiltin("sprite_get_height", Builtin_Bind<Height>, 1);
    RegisterBuiltin("sprite_get_xoffset", Builtin_Bind<XOffset>, 1);
    RegisterBuiltin("sprite_get_yoffset", Builtin_Bind<YOffset>, 1);
    RegisterBuiltin("sprite_get_bbox_mode", Builtin_Bind<BBoxMode>, 1);
    RegisterBuiltin("sprite_get_bbox_left", Builtin_Bind<BBoxLeft>, 1);
    RegisterBuiltin("sprite_get_bbox_right", Builtin_Bind<BBoxRight>, 1);
    RegisterBuiltin("sprite_get_bbox_top", Builtin_Bind<BBoxTop>, 1);
    RegisterBuiltin("sprite_get_bbox_bottom", Builtin_Bind<BBoxBottom>, 1);
    RegisterBuiltin("sprite_collision_mask", Builtin_Bind<CollisionMask>, 9);
    RegisterBuiltin("sprite_set_cache_size", Builtin_Bind<Ignored>, 2);
    RegisterBuiltin("sprite_set_cache_size_ext", Builtin_Bind<Ignored3>, 3);
    RegisterBuiltin("sprite_get_tpe", Builtin_Bind<Ignored>, 2);
    RegisterBuiltin("sprite_set_offset", Builtin_Bind<SetOffset>, 3);
    RegisterBuiltin("sprite_set_bbox_mode", Builtin_Bind<SetBBoxMode>, 2);
    RegisterBuiltin("sprite_set_bbox", Builtin_Bind<SetBBox>, 5);
    RegisterBuiltin("sprite_set_alpha_from_sprite", Builtin_Bind<SetAlphaFromSprite>, 2);
    // Four names exist in two forms with different argument lists, and a game gets just one of
    // them: the first branch from format 800 on, the second below it. sprite_save_strip is
    // registered only in the first.
    if (g_GameFile.fileFormat >= 800)
    {
        RegisterBuiltin("sprite_add", Builtin_Bind<Add6>, 6);
        RegisterBuiltin("sprite_create_from_surface", Builtin_Bind<CreateFromSurface9>, 9);
        RegisterBuiltin("sprite_add_from_surface", Builtin_Bind<AddFromSurface8>, 8);
        RegisterBuiltin("sprite_replace", Builtin_Bind<Replace7>, 7);
        RegisterBuiltin("sprite_save_strip", Builtin_Bind<SaveStrip>, 2);
    }
    else
    {
        RegisterBuiltin("sprite_add", Builtin_Bind<Add8>, 8);
        RegisterBuiltin("sprite_create_from_surface", Builtin_Bind<CreateFromSurface11>, 11);
        RegisterBuiltin("sprite_add_from_surface", Builtin_Bind<AddFromSurface6>, 6);
        RegisterBuiltin("sprite_replace", Builtin_Bind<Replace9>, 9);
    }
    RegisterBuiltin("sprite_delete", Builtin_Bind<Delete>, 1);
    RegisterBuiltin("sprite_duplicate", Builtin_Bind<Duplicate>, 1);
    RegisterBuiltin("sprite_assign", Builtin_Bind<Assign>, 2);
    RegisterBuiltin("sprite_merge", Builtin_Bind<Merge>, 2);
    RegisterBuiltin("sprite_save", Builtin_Bind<Save>, 3);
    RegisterBuiltin("sprite_prefetch", Builtin_Bind<ResidencyOne<Residency::Prefetch>>, 1);
    RegisterBuiltin("sprite_prefetch_multi", Builtin_Bind<ResidencyMulti<Residency::Prefetch>>, 1);
    RegisterBuiltin("sprite_flush", Builtin_Bind<ResidencyOne<Residency::Flush>>, 1);
    RegisterBuiltin("sprite_flush_multi", Builtin_Bind<ResidencyMulti<Residency::Flush>>, 1);
    // The playback speed builtins exist only for games in this mode; in others the three names are
    // not registered here.
    if (g_GameFile.version2Mode)
    {
        RegisterBuiltin("sprite_set_speed", Builtin_Bind<SetSpeed>, 3);
        RegisterBuiltin("sprite_get_speed_type", Builtin_Bind<GetSpeedType>, 1);
        RegisterBuiltin("sprite_get_speed", Builtin_Bind<GetSpeed>, 1);
    }
    RegisterBuiltin("sprite_get_nineslice", Builtin_Bind<GetNineSlice>, 1);
    RegisterBuiltin("sprite_set_nineslice", Builtin_Bind<SetNineSlice>, 2);
    RegisterBuiltin("sprite_nineslice_create", Builtin_Bind<NineSliceCreate>, 0);
}

namespace
{

// --- Texture values ---

int32_t SubImage(BuiltinCall& call, int32_t sub)
{
    // A sub-image of 0 or more is used as given. A negative one stands for the calling instance's
    // current image; with no instance it stays negative and is left to WrapFrame.
    if (sub >= 0 || call.self == nullptr)
        return sub;
    // This is the caller's own image number even when the index names another sprite, so it can
    // exceed that sprite's frame count; callers wrap it afterwards.
    return Sprite_FrameNumber(call.self->GetImageIndex(), true);
}

CSprite* SpriteForTexture(int32_t index)
{
    // Raises the error itself, so on null its callers only have to return their undefined value.
    CSprite* s = Sprite_Get(index);
    if (s == nullptr)
        RuntimeError("Trying to get texture from non-existing sprite.");
    return s;
}

RValue SpriteGetTexture(BuiltinCall& call, int32_t index, int32_t sub)
{
    sub = SubImage(call, sub);
    // Prepared before the checks: each failure below gives this undefined value, so a script does
    // not receive a texture for a sprite that has none to give.
    RValue none;
    RValue_SetUndefined(&none);
    CSprite* s = SpriteForTexture(index);
    if (s == nullptr)
        return none;
    if (s->m_kind == SPRITE_KIND_VECTOR)
    {
        RuntimeError("sprite_get_texture: not supported for vector sprites");
        return none;
    }
    if (s->m_kind == SPRITE_KIND_SKELETON)
    {
        RuntimeError("sprite_get_texture: not supported for skeleton based sprites");
        return none;
    }
    // WrapFrame brings the frame number into the sprite's range before the texture is looked up.
    return Texture_PointerValue(s->GetTexture(s->WrapFrame(sub)));
}

RValue SpriteGetUvs(BuiltinCall& call, int32_t index, int32_t sub)
{
    sub = SubImage(call, sub);
    RValue none;
    RValue_SetUndefined(&none);
    CSprite* s = SpriteForTexture(index);
    if (s == nullptr)
        return none;
    // One test for both other kinds, so a skeleton sprite gets the message about vector sprites,
    // unlike in sprite_get_texture, which tells them apart.
    if (s->m_kind != SPRITE_KIND_BITMAP)
    {
        RuntimeError("sprite_get_uvs: not supported for vector sprites");
        return none;
    }
    // A sprite without frames has no entry: the default array.
    const TexturePageEntry* e = s->m_frameCount > 0 ? s->FrameEntry(s->WrapFrame(sub)) : nullptr;
    return Texture_UvArray(e, 8);
}

// --- Descriptions ---

void NewStruct(RValue* value)
{
    // The order matters: the first call puts a struct into the value, the second sets up that
    // struct.
    MakeStructValue(value);
    Object_InitStruct(value);
}

// The texture-page entry of a frame as a struct of its fields.
void AddFrameInfo(RValue* slot, const TexturePageEntry* e)
{
    // A frame without a page entry becomes undefined instead of being left out, so positions in
    // the array stay equal to frame numbers.
    if (e == nullptr)
    {
        RValue_SetUndefined(slot);
        return;
    }
    NewStruct(slot);
    ZrObjectBase* frame = slot->obj;
    frame->SetMemberInt("x", e->x, 0);
    frame->SetMemberInt("y", e->y, 0);
    frame->SetMemberInt("w", e->w, 0);
    frame->SetMemberInt("h", e->h, 0);
    frame->SetMemberInt("x_offset", e->xOffset, 0);
    frame->SetMemberInt("y_offset", e->yOffset, 0);
    frame->SetMemberInt("crop_width", e->cropWidth, 0);
    frame->SetMemberInt("crop_height", e->cropHeight, 0);
    frame->SetMemberInt("original_width", e->originalWidth, 0);
    frame->SetMemberInt("original_height", e->originalHeight, 0);
    frame->SetMemberInt("texture", e->texture, 0);
}

// sprite_get_info: the sprite as a struct; undefined for a missing sprite.
void SpriteGetInfo(BuiltinCall& call, int32_t index)
{
    CSprite* s = Sprite_Get(index);
    if (s == nullptr)
        return;
    // Whatever the result slot held is released before the struct overwrites it. This comes after
    // the lookup, so for a missing sprite the result is not touched.
    RValue_Free(&call.result);
    NewStruct(&call.result);
    // Only a pointer into the result, which already holds the struct; the members below are added
    // in place.
    ZrObjectBase* info = call.result.obj;
    info->SetMemberInt("width", s->m_width, 0);
    info->SetMemberInt("height", s->m_height, 0);
    info->SetMemberInt("xoffset", s->m_xOrigin, 0);
    info->SetMemberInt("yoffset", s->m_yOrigin, 0);
    info->SetMemberBool("transparent", s->m_bTransparent, 0);
    info->SetMemberBool("smooth", s->m_bSmooth, 0);
    info->SetMemberBool("preload", s->m_bPreload, 0);
    info->SetMemberInt("type", s->m_kind, 0);
    // Given with fractions: a left edge of 2.5 is 2.5 here and 2 from sprite_get_bbox_left.
    info->SetMemberReal("bbox_left", double(s->m_bboxLeft), 0);
    info->SetMemberReal("bbox_top", double(s->m_bboxTop), 0);
    info->SetMemberReal("bbox_right", double(s->m_bboxRight), 0);
    info->SetMemberReal("bbox_bottom", double(s->m_bboxBottom), 0);
    info->SetMemberString("name", Sprite_GetName(index), 0);
    info->SetMemberInt("num_subimages", s->m_frameCount, 0);
    // A sprite's own sequence gives its playback speed and type; without
    // one both are -1.
    const SpriteSequenceServices& sequences = g_SpriteSequenceServices;
    const bool sequenced = s->m_pSequence != nullptr && sequences.speed != nullptr;
    info->SetMemberReal("frame_speed", sequenced ? double(sequences.speed(s->m_pSequence)) : -1.0, 0);
    info->SetMemberInt("frame_type", sequenced ? sequences.speedType(s->m_pSequence) : -1, 0);
    info->SetMemberBool("use_mask", s->m_bPrecise, 0);
    // While the masks are still packed their stored count is reported, so asking for the
    // information does not unpack them.
    info->SetMemberInt("num_masks", s->m_bMasksUnpacked ? s->m_masks.Count() : s->m_packedMaskCount, 0);
    if (s->m_kind == SPRITE_KIND_BITMAP)
    {
        // The scoped value gives up its hold on the array at the end of this block, after the
        // struct has been given it as a member.
        ScopedRValue frames;
        frames.v.arr = NewArrayObject();
        frames.v.flags = 0;
        frames.v.kind = KIND_ARRAY;
        // Filled from the last frame down: the first store sets the length.
        const int32_t count = s->m_ppFrames != nullptr && s->m_frameCount > 0 ? s->m_frameCount : 0;
        // With no frames, or if Resize fails, nothing is stored and the frames member is still
        // added, so a script finds it on each bitmap sprite.
        if (count > 0 && frames.v.arr->Resize(count))
            for (int32_t f = count - 1; f >= 0; --f)
                AddFrameInfo(&frames.v.arr->items[f], s->FrameEntry(f));
        info->SetMemberValue("frames", &frames.v, 0);
    }
    else if (s->m_kind == SPRITE_KIND_SKELETON)
        SkeletonSprite_AddInfoMembers(s, info);
    // Unlike sprite_get_nineslice this does not create settings: a sprite without any gets a
    // member that is undefined.
    if (CNineSliceData* settings = s->GetNineSliceData())
        info->SetMemberObject("nineslice", settings, 0);
    else
    {
        RValue none;
        RValue_SetUndefined(&none);
        info->SetMemberValue("nineslice", &none, 0);
    }
    // Comes last, when the sprite's own members are already in the struct, and is skipped when the
    // service is not installed.
    if (s->m_pSequence != nullptr && sequences.addInfoMembers != nullptr)
        sequences.addInfoMembers(s->m_pSequence, info);
}

} // namespace

void Sprite_RegisterTextureBuiltins()
{
    // The counts cover script arguments only: the BuiltinCall parameter of these functions comes
    // from the binding, which is how they reach the calling instance and the result.
    RegisterBuiltin("sprite_get_uvs", Builtin_Bind<SpriteGetUvs>, 2);
    RegisterBuiltin("sprite_get_texture", Builtin_Bind<SpriteGetTexture>, 2);
    RegisterBuiltin("sprite_get_info", Builtin_Bind<SpriteGetInfo>, 1);
}
