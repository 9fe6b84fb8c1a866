// Building and editing sprite images at run time. Such a sprite holds its
// frames as 32-bit bitmaps of its own, one texture per bitmap and an owned
// texture-page entry per texture that covers it whole, so that it draws like
// a sprite read from the game data file. A change of the bitmaps makes the
// changed frames' textures and every entry anew before anything of the old
// frames goes (a sprite keeps its picture when they cannot be had), and
// (except for the alpha transfer) the box and the masks are computed again.
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/GIF_Main.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Runner/Runner_Console.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Platform/MemoryManager.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <strings.h>

namespace
{

// The frame bitmap made from a picture as the surface builders make it.
CBitmap32* FrameFromPicture(IBitmap* picture, bool transparent, bool smooth, bool keepAlpha)
{
    CBitmap32* frame = new CBitmap32();
    if (keepAlpha)
        frame->InitFromRGBA(picture, transparent, smooth);
    else
        frame->InitFromBitmapOpaque(picture, transparent, smooth);
    return frame;
}

// An owned entry covering a frame's whole bitmap (the sprite's size without
// one) on its texture, registered: a texture value of scripts may name the
// entry while it lives.
void FillFrameEntry(TexturePageEntry* e, const CBitmap32* bitmap, int32_t width, int32_t height,
                    int32_t texture)
{
    const int16_t w = int16_t(bitmap != nullptr ? bitmap->GetWidth() : width);
    const int16_t h = int16_t(bitmap != nullptr ? bitmap->GetHeight() : height);
    e->w = e->cropWidth = e->originalWidth = w;
    e->h = e->cropHeight = e->originalHeight = h;
    e->texture = int16_t(texture);
    TexturePage_RegisterEntry(e);
}

using Decoder = uint8_t* (*)(const void* data, size_t length, int* width, int* height);

uint8_t* DecodePng(const void* data, size_t length, int* width, int* height)
{
    return PNG_DecodeRGBA(data, length, width, height, false);
}

} // namespace

bool CSprite::LoadFromFile(const char* path, int32_t frames, bool precise, bool transparent, bool smooth,
                           bool, int32_t xOrigin, int32_t yOrigin, bool keepAlpha)
{
    if (path == nullptr)
        return false;
    // A ".json" path is a skeleton description (with its ".atlas" beside
    // it); an invalid one is tried as an image below.
    const size_t length = std::strlen(path);
    if (length > 4 && strcasecmp(path + length - 5, ".json") == 0)
    {
        CSkeletonSprite* skeleton = new CSkeletonSprite();
        skeleton->LoadFromFile(path);
        if (skeleton->IsValid())
        {
            // What the sprite held before goes: its frames must not be read
            // under the skeleton's frame count.
            Clear();
            m_pSkeleton = skeleton;
            m_frameCount = SPRITE_SKELETON_FRAMES;
            m_kind = SPRITE_KIND_SKELETON;
            Instance_NoteSkeletonSprite();
            return true;
        }
        delete skeleton;
    }
    int64_t size = 0;
    uint8_t* data = Sprite_ReadFile(path, &size);
    if (data == nullptr)
        return false;
    int width = 0, height = 0;
    uint8_t* pixels = Image_DecodeRGBA(data, size_t(size), &width, &height);
    MemFree(data);
    if (pixels == nullptr)
        return false;
    LoadFromDecodedPixels(pixels, width, height, frames, precise, transparent, smooth, xOrigin, yOrigin,
                          keepAlpha);
    return true;
}

namespace
{

bool LoadDecoded(CSprite* sprite, Decoder decode, const void* data, int32_t length, int32_t frames,
                 bool precise, bool transparent, bool smooth, int32_t xOrigin, int32_t yOrigin,
                 bool keepAlpha)
{
    if (data == nullptr || length <= 0)
        return false;
    int width = 0, height = 0;
    uint8_t* pixels = decode(data, size_t(length), &width, &height);
    if (pixels == nullptr)
        return false;
    sprite->LoadFromDecodedPixels(pixels, width, height, frames, precise, transparent, smooth, xOrigin,
                                  yOrigin, keepAlpha);
    return true;
}

} // namespace

bool CSprite::LoadFromJPEGData(const void* data, int32_t length, int32_t frames, bool precise,
                               bool transparent, bool smooth, int32_t xOrigin, int32_t yOrigin,
                               bool keepAlpha)
{
    return LoadDecoded(this, JPEG_DecodeRGBA, data, length, frames, precise, transparent, smooth, xOrigin,
                       yOrigin, keepAlpha);
}

bool CSprite::LoadFromGIFData(const void* data, int32_t length, int32_t frames, bool precise,
                              bool transparent, bool smooth, int32_t xOrigin, int32_t yOrigin, bool keepAlpha)
{
    return LoadDecoded(this, GIF_DecodeRGBA, data, length, frames, precise, transparent, smooth, xOrigin,
                       yOrigin, keepAlpha);
}

bool CSprite::LoadFromPNGData(const void* data, int32_t length, int32_t frames, bool precise,
                              bool transparent, bool smooth, int32_t xOrigin, int32_t yOrigin, bool keepAlpha)
{
    return LoadDecoded(this, DecodePng, data, length, frames, precise, transparent, smooth, xOrigin, yOrigin,
                       keepAlpha);
}

bool CSprite::LoadFromPixels(const void* pixels, int32_t width, int32_t height, int32_t frames, bool precise,
                             bool transparent, bool smooth, int32_t xOrigin, int32_t yOrigin, bool keepAlpha)
{
    // The caller keeps its pixels: the strip is the one copy made of them.
    // Without pixels, or with a size no picture can have, there is no
    // picture to cut; a picture beyond the image limit gives empty frames.
    const int64_t bytes = int64_t(width) * int64_t(height) * 4;
    if (width < 0 || height < 0 || bytes > INT32_MAX - kBitmapHeaderBytes || (pixels == nullptr && bytes > 0))
        LoadStrip(nullptr, transparent, smooth, frames, keepAlpha);
    else
    {
        uint8_t* copy = nullptr;
        if (Image_SizeAllowed(width, height))
        {
            copy = static_cast<uint8_t*>(MemAllocNoClear(size_t(bytes)));
            if (copy != nullptr)
                std::memcpy(copy, pixels, size_t(bytes));
        }
        LoadStripTakingPixels(copy, width, height, transparent, smooth, frames, keepAlpha);
    }
    FinishLoadFromPixels(precise, xOrigin, yOrigin);
    return true;
}

void CSprite::LoadFromDecodedPixels(uint8_t* pixels, int32_t width, int32_t height, int32_t frames,
                                    bool precise, bool transparent, bool smooth, int32_t xOrigin,
                                    int32_t yOrigin, bool keepAlpha)
{
    LoadStripTakingPixels(pixels, width, height, transparent, smooth, frames, keepAlpha);
    FinishLoadFromPixels(precise, xOrigin, yOrigin);
}

void CSprite::FinishLoadFromPixels(bool precise, int32_t xOrigin, int32_t yOrigin)
{
    m_bboxMode = SPRITE_BBOX_AUTOMATIC;
    m_bPreload = true;
    m_bPrecise = precise;
    m_xOrigin = xOrigin;
    m_yOrigin = yOrigin;
    CreateOwnTextures();
    CreateOwnFrameEntries();
    ComputeBoundingBox();
    RebuildMasks();
}

void CSprite::LoadStrip(IBitmapLoader* loader, bool transparent, bool smooth, int32_t frames, bool keepAlpha)
{
    IBitmap* picture = loader != nullptr ? loader->GetFrame(0) : nullptr;
    Clear();
    m_bTransparent = transparent;
    m_bSmooth = smooth;
    if (picture == nullptr)
    {
        g_pMainLog->Output("CSprite::LoadStrip :: Unable to load sprite data\n");
        return;
    }
    CBitmap32 strip;
    strip.InitFromBitmap(picture, transparent, smooth, keepAlpha);
    const int32_t width = picture->GetWidth(), height = picture->GetHeight();
    delete picture;
    CutStrip(&strip, width, height, frames);
}

void CSprite::LoadStripTakingPixels(uint8_t* pixels, int32_t width, int32_t height, bool transparent,
                                    bool smooth, int32_t frames, bool keepAlpha)
{
    Clear();
    m_bTransparent = transparent;
    m_bSmooth = smooth;
    CBitmap32 strip;
    strip.InitTakingPixels(reinterpret_cast<uint32_t*>(pixels), width, height, transparent, smooth,
                           keepAlpha);
    CutStrip(&strip, width, height, frames);
}

void CSprite::CutStrip(CBitmap32* strip, int32_t pictureWidth, int32_t pictureHeight, int32_t frames)
{
    // A strip gives at most one frame per column: a count beyond that would
    // only make frames of width 0, a bitmap and a texture each.
    const int32_t columns = pictureWidth > 1 ? pictureWidth : 1;
    const int32_t count = frames < 1 ? 1 : frames > columns ? columns : frames;
    m_frameCount = count;
    m_width = pictureWidth / count;
    m_height = pictureHeight;
    if (!m_bitmaps.Resize(count))
        return;
    for (int32_t i = 0; i < count; ++i)
        m_bitmaps[i] = new CBitmap32();
    // A strip of one frame becomes the frame as it is; the frames of a longer
    // strip are cut from it.
    if (count == 1 && strip->GetWidth() == m_width && strip->GetHeight() == m_height)
    {
        strip->MoveTo(m_bitmaps[0]);
        return;
    }
    for (int32_t i = 0; i < count; ++i)
        m_bitmaps[i]->InitSubRect(*strip, i * m_width, 0, m_width, m_height);
}

void CSprite::CreateOwnTextures()
{
    for (int32_t& id : m_ownTextures)
    {
        if (id >= 0)
            GR_Texture_Free(id);
        id = -1;
    }
    if (HasFileFrames())
        return;
    if (!m_ownTextures.Resize(m_frameCount > 0 ? m_frameCount : 0))
        return;
    for (int32_t i = 0; i < m_frameCount; ++i)
        m_ownTextures[i] = GR_Texture_CreateFromBitmap32(i < m_bitmaps.Count() ? m_bitmaps[i] : nullptr);
}

bool CSprite::OwnTexturesMissing() const
{
    if (HasFileFrames())
        return false;
    for (int32_t i = 0; i < m_frameCount && i < m_bitmaps.Count(); ++i)
    {
        if (m_bitmaps[i] != nullptr && FrameTexture(i) < 0)
            return true;
    }
    return false;
}

void CSprite::CreateOwnFrameEntries()
{
    if (m_ppFrames != nullptr && !m_bOwnFrameEntries)
        return;
    FreeFramesArray();
    const int32_t count = m_bitmaps.Count();
    m_bOwnFrameEntries = true;
    m_bFramesArrayOwned = true;
    m_ownFrameEntryCount = 0;
    if (count == 0)
        return;
    m_ppFrames = static_cast<TexturePageEntry**>(MemAlloc(sizeof(TexturePageEntry*) * size_t(count)));
    if (m_ppFrames == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        TexturePageEntry* e = static_cast<TexturePageEntry*>(MemAlloc(sizeof(TexturePageEntry)));
        FillFrameEntry(e, m_bitmaps[i], m_width, m_height, FrameTexture(i));
        m_ppFrames[i] = e;
        m_ownFrameEntryCount = i + 1;
    }
}

void CSprite::FreeOwnTextures()
{
    for (int32_t& id : m_ownTextures)
    {
        if (id >= 0)
            GR_Texture_Free(id);
        id = -1;
    }
}

void CSprite::CreateFromBitmap(IBitmap* bitmap, bool precise, bool transparent, bool smooth, bool preload,
                               int32_t xOrigin, int32_t yOrigin, bool keepAlpha)
{
    const char* name = m_pName;
    const int32_t index = m_index;
    Clear();
    m_pName = name;
    m_index = index;
    if (bitmap == nullptr)
        return;
    m_frameCount = 1;
    m_width = bitmap->GetWidth();
    m_height = bitmap->GetHeight();
    m_bboxMode = SPRITE_BBOX_AUTOMATIC;
    m_bTransparent = transparent;
    m_bSmooth = smooth;
    m_bPreload = preload;
    m_bPrecise = precise;
    m_xOrigin = xOrigin;
    m_yOrigin = yOrigin;
    m_bitmaps.Add(FrameFromPicture(bitmap, transparent, smooth, keepAlpha));
    CreateOwnTextures();
    CreateOwnFrameEntries();
    ComputeBoundingBox();
    RebuildMasks();
}

bool CSprite::ReplaceFrames(int32_t kept, int32_t count, const std::function<CBitmap32*(int32_t)>& make)
{
    TArray<CBitmap32*> bitmaps;
    TArray<int32_t> textures;
    TexturePageEntry** entries = nullptr;
    int32_t made = 0;
    // What the new frames made is given back, the new bitmaps with it.
    auto undo = [&]
    {
        for (int32_t i = 0; i < made; ++i)
        {
            TexturePage_UnregisterEntry(entries[i]);
            MemFree(entries[i]);
        }
        MemFree(entries);
        for (int32_t i = 0; i < textures.Count(); ++i)
        {
            // Only textures made here go: a kept frame's own stays its.
            if (textures[i] >= 0 && (i >= kept || textures[i] != FrameTexture(i)))
                GR_Texture_Free(textures[i]);
        }
        for (int32_t i = kept; i < bitmaps.Count(); ++i)
            delete bitmaps[i];
    };
    size_t failedBytes = 0;
    try
    {
        if (!bitmaps.Reserve(count) || !textures.Reserve(count))
            return false;
        for (int32_t i = 0; i < count; ++i)
            bitmaps.Add(i >= kept ? make(i) : i < m_bitmaps.Count() ? m_bitmaps[i] : nullptr);
        for (int32_t i = 0; i < count && failedBytes == 0; ++i)
        {
            // A kept frame keeps its texture where it has one of its own.
            const CBitmap32* bitmap = bitmaps[i];
            const int32_t own = i < kept ? FrameTexture(i) : -1;
            textures.Add(own >= 0 ? own : GR_Texture_CreateFromBitmap32(bitmap));
            if (bitmap != nullptr && textures[i] < 0)
                failedBytes = size_t(bitmap->GetWidth()) * size_t(bitmap->GetHeight()) * 4;
        }
        if (failedBytes == 0)
        {
            entries = static_cast<TexturePageEntry**>(
                MemAlloc(sizeof(TexturePageEntry*) * size_t(count > 0 ? count : 1)));
            // (Counted as soon as made: an entry whose registration fails
            // goes with the rest.)
            while (made < count)
            {
                TexturePageEntry* e = static_cast<TexturePageEntry*>(MemAlloc(sizeof(TexturePageEntry)));
                entries[made++] = e;
                FillFrameEntry(e, bitmaps[made - 1], m_width, m_height, textures[made - 1]);
            }
        }
    }
    catch (...)
    {
        undo();
        throw;
    }
    if (failedBytes != 0)
    {
        undo();
        MemoryManager::ReportAllocationFailure(failedBytes);
        return false;
    }
    // Everything new is made: only now does anything of the old frames go.
    FreeFramesArray();
    for (int32_t i = 0; i < m_ownTextures.Count(); ++i)
    {
        if (m_ownTextures[i] >= 0 && (i >= kept || m_ownTextures[i] != textures[i]))
            GR_Texture_Free(m_ownTextures[i]);
    }
    for (int32_t i = kept; i < m_bitmaps.Count(); ++i)
        delete m_bitmaps[i];
    m_bitmaps = std::move(bitmaps);
    m_ownTextures = std::move(textures);
    m_ppFrames = entries;
    m_bOwnFrameEntries = true;
    m_bFramesArrayOwned = true;
    m_ownFrameEntryCount = count;
    m_frameCount = count;
    return true;
}

void CSprite::AddFrameFromBitmap(IBitmap* bitmap, bool transparent, bool smooth, bool keepAlpha)
{
    if (bitmap == nullptr)
        return;
    const int32_t width = m_frameCount == 0 ? bitmap->GetWidth() : m_width;
    const int32_t height = m_frameCount == 0 ? bitmap->GetHeight() : m_height;
    auto added = [&](int32_t)
    {
        CBitmap32* frame = FrameFromPicture(bitmap, transparent, smooth, keepAlpha);
        frame->Resize(width, height);
        return frame;
    };
    if (!ReplaceFrames(m_frameCount, m_frameCount + 1, added))
        return;
    m_width = width;
    m_height = height;
    ComputeBoundingBox();
    RebuildMasks();
}

void CSprite::Merge(CSprite* source)
{
    if (source == nullptr)
        return;
    if (m_frameCount == 0)
    {
        m_width = source->m_width;
        m_height = source->m_height;
    }
    if (m_bitmaps.Count() == 0)
    {
        RuntimeError("sprite_merge() requires the destination sprite to have been duplicated");
        return;
    }
    if (source->m_bitmaps.Count() == 0)
    {
        RuntimeError("sprite_merge() requires the source sprite to have been duplicated");
        return;
    }
    const int32_t first = m_frameCount;
    const int32_t added =
        source->m_frameCount < source->m_bitmaps.Count() ? source->m_frameCount : source->m_bitmaps.Count();
    auto copy = [&](int32_t i)
    {
        CBitmap32* frame = new CBitmap32();
        if (source->m_bitmaps[i - first] != nullptr)
            frame->InitCopy(*source->m_bitmaps[i - first]);
        frame->Resize(m_width, m_height);
        return frame;
    };
    if (!ReplaceFrames(first, first + added, copy))
        return;
    ComputeBoundingBox();
    RebuildMasks();
}

void CSprite::SetAlphaFromSprite(CSprite* source)
{
    if (source == nullptr || source->m_frameCount <= 0)
        return;
    if (HasFileFrames())
    {
        RuntimeError(
            "sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
        return;
    }
    if (source->HasFileFrames())
    {
        RuntimeError("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
        return;
    }
    if (m_bitmaps.Count() == 0 || source->m_bitmaps.Count() == 0)
        return;
    // The frames change in copies: the old textures read the old bitmaps
    // until the new ones are made.
    auto copy = [&](int32_t i) -> CBitmap32*
    {
        if (m_bitmaps[i] == nullptr)
            return nullptr;
        CBitmap32* frame = new CBitmap32();
        frame->InitCopy(*m_bitmaps[i]);
        const int32_t from = i % source->m_frameCount;
        if (from < source->m_bitmaps.Count())
            frame->SetAlphaFromBitmap(source->m_bitmaps[from]);
        return frame;
    };
    ReplaceFrames(0, m_bitmaps.Count() < m_frameCount ? m_bitmaps.Count() : m_frameCount, copy);
}

void CSprite::Assign(const CSprite* source)
{
    if (source == nullptr || source == this || source->m_kind != SPRITE_KIND_BITMAP)
        return;
    Clear();
    m_width = source->m_width;
    m_height = source->m_height;
    m_bboxLeft = source->m_bboxLeft;
    m_bboxTop = source->m_bboxTop;
    m_bboxRight = source->m_bboxRight;
    m_bboxBottom = source->m_bboxBottom;
    m_bTransparent = source->m_bTransparent;
    m_bSmooth = source->m_bSmooth;
    m_bPreload = source->m_bPreload;
    m_bboxMode = source->m_bboxMode;
    m_bPrecise = source->m_bPrecise;
    m_xOrigin = source->m_xOrigin;
    m_yOrigin = source->m_yOrigin;
    m_frameCount = source->m_frameCount;
    m_boundingRadius = source->m_boundingRadius;
    if (source->HasFileFrames() && source->m_frameCount > 0)
    {
        // The same entries of the game data file, through an array of this
        // sprite's own: the copy stays valid when the source is deleted.
        m_ppFrames = static_cast<TexturePageEntry**>(
            MemAlloc(sizeof(TexturePageEntry*) * size_t(source->m_frameCount)));
        if (m_ppFrames != nullptr)
        {
            memcpy(m_ppFrames, source->m_ppFrames, sizeof(TexturePageEntry*) * size_t(source->m_frameCount));
            m_bFramesArrayOwned = true;
        }
    }
    if (m_bitmaps.Resize(source->m_bitmaps.Count()))
    {
        for (int32_t i = 0; i < source->m_bitmaps.Count(); ++i)
        {
            m_bitmaps[i] = new CBitmap32();
            if (source->m_bitmaps[i] != nullptr)
                m_bitmaps[i]->InitCopy(*source->m_bitmaps[i]);
        }
    }
    CreateOwnTextures();
    if (source->m_ppFrames == nullptr || source->m_bOwnFrameEntries)
        CreateOwnFrameEntries();
    RebuildMasks();
    if (const CNineSliceData* from = source->m_pNineSlice)
    {
        CNineSliceData* settings = new CNineSliceData();
        settings->m_left = from->m_left;
        settings->m_top = from->m_top;
        settings->m_right = from->m_right;
        settings->m_bottom = from->m_bottom;
        settings->m_enabled = from->m_enabled;
        memcpy(settings->m_tileModes, from->m_tileModes, sizeof settings->m_tileModes);
        settings->m_dirty = true;
        SetNineSliceData(settings);
    }
}

bool CSprite::BuildBitmapsFromTexturePages()
{
    if (m_kind != SPRITE_KIND_BITMAP)
        return false;
    FreeBitmaps();
    if (!m_bitmaps.Reserve(m_frameCount > 0 ? m_frameCount : 0))
        return false;
    for (int32_t i = 0; i < m_frameCount; ++i)
    {
        // Only a rectangle that lies on its page is read.
        const TexturePageEntry* e = FrameEntry(i);
        const TextureSlot* page = e != nullptr ? GR_Texture_GetEntry(e->texture) : nullptr;
        if (page == nullptr || e->w <= 0 || e->h <= 0 || e->x < 0 || e->y < 0 || e->x + e->w > page->width ||
            e->y + e->h > page->height)
            return false;
        uint8_t* pixels = Graphics_ReadTexturePixels(page->texture, e->x, e->y, e->w, e->h);
        if (pixels == nullptr)
            return false;
        // A page may hold the frame at a reduced size (crop larger than the
        // rectangle): the bitmap then has that reduced size. The factor is
        // at least 1, so a rectangle larger than its crop never divides by
        // zero.
        int32_t k = int32_t(float(e->cropWidth) / float(e->w));
        if (k < 1)
            k = 1;
        const int32_t width = e->originalWidth / k, height = e->originalHeight / k;
        const int32_t left = e->xOffset / k, top = e->yOffset / k;
        if (!Image_SizeAllowed(width, height))
        {
            MemFree(pixels);
            return false;
        }
        TBitmap* picture = TBitmap_Create();
        picture->SetPixelFormat(kBitmapFormat32);
        picture->SetWidth(width > 0 ? width : 0);
        picture->SetHeight(height > 0 ? height : 0);
        int stride = 0;
        uint8_t* rows = picture->Lock(0, nullptr, &stride);
        if (rows != nullptr)
        {
            // The rectangle row by row, clipped to the picture.
            for (int32_t row = 0; row < e->h; ++row)
            {
                const int32_t y = top + row;
                if (y < 0 || y >= height)
                    continue;
                const int32_t x0 = left > 0 ? left : 0;
                const int32_t x1 = left + e->w < width ? left + e->w : width;
                if (x1 > x0)
                    memcpy(rows + int64_t(stride) * y + int64_t(x0) * 4,
                           pixels + (int64_t(row) * e->w + (x0 - left)) * 4, size_t(x1 - x0) * 4);
            }
            picture->Unlock();
        }
        CBitmap32* bitmap = new CBitmap32();
        bitmap->InitFromRGBA(picture, false, false);
        m_bitmaps.Add(bitmap);
        MemFree(pixels);
        delete picture;
    }
    return true;
}

TBitmap* CSprite::GetFrameBitmap(int32_t frame) const
{
    if (frame < 0 || frame >= m_frameCount || m_kind != SPRITE_KIND_BITMAP || frame >= m_bitmaps.Count() ||
        m_bitmaps[frame] == nullptr)
        return nullptr;
    return m_bitmaps[frame]->ToBitmap();
}
