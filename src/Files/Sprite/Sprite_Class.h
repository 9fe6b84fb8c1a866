// CSprite: one sprite asset, a picture of a fixed size with an origin, shown
// as one of its frames. A sprite is a bitmap sprite (kind 0: frames are
// rectangles on texture pages, or textures of its own), a vector sprite
// (kind 1) or a skeleton sprite (kind 2). Besides the frames it holds what
// collision and animation need: a bounding box with its mode, a bounding
// radius, collision masks, a collision kind, a playback speed and optionally
// nine-slice settings.
//
// Frame storage. A sprite read from the game data file draws from the file's
// texture-page entries (the frames array; the entries live in the file image
// and are never freed here) and has no frame bitmaps. A sprite built at run
// time (Sprite_Build.cpp) holds one 32-bit bitmap per frame, one texture of
// its own per bitmap and an owned texture-page entry per texture, so that it
// draws exactly like one read from the file.
//
// The operations are split over the files of this directory: the object and
// the SPRT entry reader (Sprite_Class.cpp), bounding boxes and masks
// (Sprite_Mask.cpp), the precise collision tests (Sprite_Collision.cpp),
// drawing (Sprite_Draw.cpp) and the builders of run-time sprites
// (Sprite_Build.cpp). The sprite table is Sprite_Main.h. Main thread only.
//
// A vector sprite (Sprite_Vector.h) holds an item table and a timeline of
// frames instead of frame pictures; its frames array, when present, is the
// list of texture-page entries its bitmaps and gradients are drawn from.
// A skeleton sprite (kind 2) holds its skeleton data (m_pSkeleton,
// src/Files/Animation/SkeletonAnimation_Class.h), read from the entry's
// skeleton block or from a ".json" file.
// A sprite entry may carry a sequence of its own (read through
// Sprite_SequenceServices.h): its origin replaces the entry's, and it plays
// the sprite's frames where instances and layer elements animate.
#pragma once

#include "Files/Object/Instance_SpriteServices.h"
#include "Platform/Platform_Array.h"

#include <cstdint>
#include <functional>

struct TexturePageEntry;
class CBitmap32;
class CInstance;
class CNineSliceData;
class CSkeletonSprite;
class IBitmap;
class IBitmapLoader;
class Sprite_GCProxy;
class TBitmap;
struct SWFItemTable;
struct SWFTimeline;
struct SWFDisplayObject;
struct SWFItem;
struct Matrix4x4;
class ZrObjectBase;

// Bounding-box modes.
constexpr int32_t SPRITE_BBOX_AUTOMATIC = 0;
constexpr int32_t SPRITE_BBOX_FULL = 1;
constexpr int32_t SPRITE_BBOX_MANUAL = 2;

// Shapes of generated collision masks.
constexpr int32_t SPRITE_MASK_PRECISE = 0;
constexpr int32_t SPRITE_MASK_RECTANGLE = 1;
constexpr int32_t SPRITE_MASK_ELLIPSE = 2;
constexpr int32_t SPRITE_MASK_DIAMOND = 3;

// The frame count of a skeleton sprite.
constexpr int32_t SPRITE_SKELETON_FRAMES = 2147483647;

// a when b <= 0, else fmod(fmod(a, b) + b, b): a position wrapped into [0, b).
float Math_PositiveMod(float a, float b);
// The same for a length that may lie past the range of a float (an
// animation whose last key is near the largest float, counted in frames):
// such a length wraps nothing, where Math_PositiveMod would give NaN.
inline float Math_WrapInto(float a, float b)
{
    return b < __builtin_huge_valf() ? Math_PositiveMod(a, b) : a;
}

// An image index as a frame number: truncated towards zero, or floored;
// never past the range of an int (not a number gives 0).
inline int32_t Sprite_FrameNumber(float image, bool floor)
{
    // The common case, an index from 0 on, needs neither rounding mode.
    if (image >= 0.0f && image < 2147483648.0f)
        return int32_t(image);
    const float v = floor ? __builtin_floorf(image) : __builtin_truncf(image);
    if (!(v > -2147483648.0f))
        return v == v ? INT32_MIN : 0;
    return v < 2147483648.0f ? int32_t(v) : INT32_MAX;
}

// One collision mask: one byte per pixel of the frame, row by row,
// non-zero = solid. A mask may hold fewer bytes than the frame has pixels
// (a vector sprite's ends at its last solid pixel): the pixels past `size`
// are not solid.
struct SpriteMask
{
    int32_t size = 0;
    uint8_t* pixels = nullptr;
};

// What a sprite entry of the SPRT chunk keeps of kinds that are not built.
struct SpriteKeptData
{
    uint32_t vectorFormat = 0;   // kind 1: the vector format version of the entry
    uint32_t skeletonBlock = 0;  // kind 2: file offset of the skeleton data block
    uint32_t sequenceRecord = 0; // file offset of the sequence record (0: none)
};

class CSprite
{
public:
    CSprite();
    virtual ~CSprite();
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    // Releases what the sprite holds and resets it. Speed, speed type,
    // bounding radius, the packed masks, rotated-box collision and the
    // vector-data flag keep their values.
    void Clear();
    // Reads the sprite entry at that file offset in place. False (after the
    // load error "Error on load\nSPRT: ...") when an offset or count of the
    // entry does not fit the file.
    // The masks of a vector entry take their bytes from *vectorMaskBudget
    // (a failure too when they would pass it; null: a budget of its own).
    bool LoadFromChunk(uint32_t entry, int64_t* vectorMaskBudget = nullptr);

    // --- Vector data (Sprite_Vector.cpp, Sprite_VectorDraw.cpp) ---

    // Frees the item table and the timeline with everything they hold.
    void FreeVectorData();
    // The masks from run data (each byte a run: bit 7 the value, the low 7
    // bits the length - 1), one per mask, for a precise sprite. Each mask
    // holds its pixels up to its last solid one, so its runs bound its cost
    // rather than the declared size; the bytes made are taken from *budget.
    // False, making no mask, when they would pass it.
    bool UnpackVectorMasks(const uint8_t* const* runs, const uint32_t* lengths, int32_t count,
                           int64_t* budget);
    // The bytes the unpacked masks hold.
    int64_t MaskBytes() const;
    // The timeline's bounds (left, top, right, bottom in pixels); all 0
    // without vector data.
    void GetVectorBounds(float out[4]) const;
    // One frame with the origin (pixels) at (x, y), scaled and turned by
    // angle degrees; masks clip through the stencil buffer.
    void DrawVectorFrame(int32_t frame, int32_t colour, float xOrigin, float yOrigin, float x, float y,
                         float xscale, float yscale, float angle, float alpha);
    // A frame (already wrapped) repeated over the area.
    void DrawVectorTiled(int32_t frame, bool tileHorizontally, bool tileVertically, int32_t colour, float x,
                         float y, float xscale, float yscale, float areaLeft, float areaTop, float areaWidth,
                         float areaHeight, float alpha);
    // The texture-page entry a vector bitmap or gradient names; null when none.
    TexturePageEntry* VectorPageEntry(int32_t index) const
    {
        return m_ppFrames != nullptr && index >= 0 && index < m_vectorPageCount ? m_ppFrames[index] : nullptr;
    }

    // Attaches nine-slice settings (or none); see Sprite_NineSlice.h.
    void SetNineSliceData(CNineSliceData* settings);
    CNineSliceData* GetNineSliceData() const { return m_pNineSlice; }
    bool NineSliceEnabled() const;

    // The frame's texture-page entry (frames array) or own texture id, as an
    // opaque handle; -1 for a vector sprite or a sprite without frames.
    intptr_t GetTexture(int32_t frame) const;
    // The frame's drawn box (left, top, right, bottom): the entry's
    // rectangle, or the opaque bounds of the frame bitmap; all 0 for a frame
    // outside the sprite.
    void GetFrameBounds(int32_t frame, float out[4]) const;
    // Frame wrapped into [0, frame count).
    int32_t WrapFrame(int32_t frame) const
    {
        if (uint32_t(frame) < uint32_t(m_frameCount))
            return frame;
        if (m_frameCount <= 0)
            return 0;
        const int32_t f = frame % m_frameCount;
        return f < 0 ? f + m_frameCount : f;
    }
    // The frame's entry; null without a frames array, for an empty entry
    // and for a vector sprite (whose frames array lists the entries of its
    // bitmaps, VectorPageEntry).
    TexturePageEntry* FrameEntry(int32_t frame) const
    {
        if (m_ppFrames == nullptr || frame < 0 || frame >= m_frameCount || m_kind == SPRITE_KIND_VECTOR)
            return nullptr;
        return m_ppFrames[frame];
    }
    // The frame's own texture id; -1 when it has none.
    int32_t FrameTexture(int32_t frame) const;

    // --- Bounding boxes and masks (Sprite_Mask.cpp) ---

    // Nothing for a mode above 2 (as unsigned) or the current mode;
    // otherwise the mode is stored and the box computed again.
    void SetBBoxMode(int32_t mode);
    // Mode 2 only: the box as given.
    void SetManualBBox(float left, float top, float right, float bottom);
    // The bounding radius and, unless the mode is manual, the box.
    void ComputeBoundingBox();
    void ComputeBoundingRadius();
    // The box an instance of a nine-slice sprite occupies at that scale,
    // relative to its position (left, top, right, bottom).
    void GetNineSliceBBox(float xscale, float yscale, float out[4]) const;
    // The packed masks of the file, one byte per pixel, on first use.
    void UnpackMasks();
    // One mask per frame from the frame bitmaps (precise, transparent
    // bitmap sprites with bitmaps of their own).
    void RebuildMasks();
    // sprite_collision_mask: masks of that shape and alpha tolerance (the
    // tolerance in the top byte) over the box of that mode.
    void GenerateMasks(bool separate, int32_t bboxMode, const float box[4], int32_t shape,
                       uint32_t tolerance);
    // One frame's mask, merged with another mask when given.
    void BuildMask(const SpriteMask* merge, SpriteMask* target, const CBitmap32* bitmap, int32_t shape,
                   uint32_t tolerance) const;
    void FreeMasks();
    // The mask of a frame after UnpackMasks; null when the sprite has none.
    const SpriteMask* MaskForFrame(int32_t frame) const;

    // --- Precise collision tests (Sprite_Collision.cpp) ---

    // skeleton_find_slot: the names of the slots under the point, topmost
    // first, into the ds_list; false for a sprite without skeleton.
    bool FindSkeletonSlots(CInstance* instance, int32_t list, float px, float py);

    bool CollidePoint(int32_t frame, int32_t x, int32_t y, int32_t px, int32_t py, float xscale, float yscale,
                      float angle);
    bool CollideRectangle(int32_t frame, const float box[4], int32_t x, int32_t y, const float rect[4],
                          float xscale, float yscale, float angle);
    bool CollideEllipse(int32_t frame, const float box[4], int32_t x, int32_t y, const float rect[4],
                        float xscale, float yscale, float angle);
    bool CollideLine(int32_t frame, const float box[4], int32_t x, int32_t y, int32_t x1, int32_t y1,
                     int32_t x2, int32_t y2, float xscale, float yscale, float angle);
    // Sprite against sprite with the pixel-aligned collision option set
    // (whole pixels of the inclusive integer area) / not set (pixel centres
    // of the float area).
    bool CollideSprite(int32_t frame1, const float box1[4], CSprite* sprite2, int32_t frame2,
                       const float box2[4], float x1, float y1, float xscale1, float yscale1, float angle1,
                       float x2, float y2, float xscale2, float yscale2, float angle2);
    bool CollideSpriteAlt(int32_t frame1, const float box1[4], CSprite* sprite2, int32_t frame2,
                          const float box2[4], float x1, float y1, float xscale1, float yscale1, float angle1,
                          float x2, float y2, float xscale2, float yscale2, float angle2);

    // --- Drawing (Sprite_Draw.cpp); colours 0xBBGGRR, angles in degrees ---

    void Draw(int32_t colour, float image, float x, float y, float xscale, float yscale, float angle,
              float alpha);
    void DrawInstance(CInstance* instance);
    void DrawInstanceSimple(CInstance* instance);
    void DrawSimple(int32_t frame, float x, float y);
    void DrawPos(int32_t frame, int32_t colour, float x1, float y1, float x2, float y2, float x3, float y3,
                 float x4, float y4, float alpha);
    void DrawStretched(int32_t frame, int32_t colour, float x, float y, float width, float height,
                       float alpha);
    void DrawPart(int32_t frame, int32_t colour, float left, float top, float width, float height, float x,
                  float y, float xscale, float yscale, float alpha);
    void DrawGeneral(int32_t frame, int32_t colour1, int32_t colour2, int32_t colour3, int32_t colour4,
                     float left, float top, float width, float height, float x, float y, float xscale,
                     float yscale, float angle, float alpha);
    void DrawTiled(int32_t frame, bool tileHorizontally, bool tileVertically, int32_t colour, float x,
                   float y, float xscale, float yscale, float areaLeft, float areaTop, float areaWidth,
                   float areaHeight, float alpha);
    // A frame of a bitmap sprite through its nine-slice settings at a target
    // size w x h (negative sizes mirror): (x, y) is the top-left corner when
    // positionIsCorner, else where the origin scaled to that size lands
    // (Sprite_NineSliceDraw.cpp).
    void DrawNineSlice(int32_t colour, int32_t frame, bool positionIsCorner, float x, float y, float w,
                       float h, float angle, float alpha);

    // --- Building and editing (Sprite_Build.cpp) ---

    bool LoadFromFile(const char* path, int32_t frames, bool precise, bool transparent, bool smooth,
                      bool preload, int32_t xOrigin, int32_t yOrigin, bool keepAlpha);
    bool LoadFromJPEGData(const void* data, int32_t length, int32_t frames, bool precise, bool transparent,
                          bool smooth, int32_t xOrigin, int32_t yOrigin, bool keepAlpha);
    bool LoadFromGIFData(const void* data, int32_t length, int32_t frames, bool precise, bool transparent,
                         bool smooth, int32_t xOrigin, int32_t yOrigin, bool keepAlpha);
    bool LoadFromPNGData(const void* data, int32_t length, int32_t frames, bool precise, bool transparent,
                         bool smooth, int32_t xOrigin, int32_t yOrigin, bool keepAlpha);
    bool LoadFromPixels(const void* pixels, int32_t width, int32_t height, int32_t frames, bool precise,
                        bool transparent, bool smooth, int32_t xOrigin, int32_t yOrigin, bool keepAlpha);
    // LoadFromPixels over a block of decoded pixels from the memory manager,
    // which becomes the strip itself (taken, not copied): a strip of one
    // frame is that frame.
    void LoadFromDecodedPixels(uint8_t* pixels, int32_t width, int32_t height, int32_t frames, bool precise,
                               bool transparent, bool smooth, int32_t xOrigin, int32_t yOrigin,
                               bool keepAlpha);
    void LoadStrip(IBitmapLoader* loader, bool transparent, bool smooth, int32_t frames, bool keepAlpha);
    void CreateFromBitmap(IBitmap* bitmap, bool precise, bool transparent, bool smooth, bool preload,
                          int32_t xOrigin, int32_t yOrigin, bool keepAlpha);
    void AddFrameFromBitmap(IBitmap* bitmap, bool transparent, bool smooth, bool keepAlpha);
    // sprite_merge and sprite_set_alpha_from_sprite raise their script
    // errors (RuntimeError) for sprites that were not duplicated. These
    // three builders keep the sprite's old frames until the new frames'
    // textures and entries are made: one that cannot be had leaves the
    // sprite as it was and raises the game's out-of-memory error.
    void Merge(CSprite* source);
    void SetAlphaFromSprite(CSprite* source);
    void Assign(const CSprite* source);
    void CreateOwnTextures();
    // Whether a frame with a bitmap of its own was left without its texture
    // (the driver could not be given a copy of its pixels).
    bool OwnTexturesMissing() const;
    void CreateOwnFrameEntries();
    void FreeOwnTextures();
    bool BuildBitmapsFromTexturePages();
    // A copy of the frame's bitmap (owned by the caller), or null.
    TBitmap* GetFrameBitmap(int32_t frame) const;
    // Forgets the frames array without freeing it (the file's entries).
    void DetachFrames();
    // The frames array is the file's (present, entries not owned).
    bool HasFileFrames() const { return m_ppFrames != nullptr && !m_bOwnFrameEntries; }

    // --- Fields ---
    TArray<SpriteMask> m_masks;    // unpacked masks
    TArray<CBitmap32*> m_bitmaps;  // frame bitmaps (run-time sprites)
    TArray<int32_t> m_ownTextures; // one texture id per frame bitmap, -1 when freed
    TexturePageEntry** m_ppFrames; // frame entries, one per frame; null when none
    const uint8_t* m_pPackedMasks; // in the file image; not owned
    const char* m_pName;           // the table's name; not owned
    CNineSliceData* m_pNineSlice;
    CSkeletonSprite* m_pSkeleton = nullptr; // kind 2: the skeleton data (owned)
    Sprite_GCProxy* m_pProxy;
    SWFItemTable* m_pVectorShapes; // kind 1: the item table
    SWFTimeline* m_pVectorFrames;  // kind 1: the timeline
    int32_t m_vectorPageCount;     // kind 1: entries of the frames array
    ZrObjectBase* m_pSequence; // the sprite's own sequence (a root while held); null for most
    SpriteKeptData m_kept;
    int32_t m_bboxMode;
    float m_bboxLeft, m_bboxTop, m_bboxRight, m_bboxBottom;
    int32_t m_frameCount;
    int32_t m_width, m_height;
    int32_t m_xOrigin, m_yOrigin;
    int32_t m_boundingRadius;
    int32_t m_ownFrameEntryCount;
    int32_t m_index;
    int32_t m_packedMaskCount;
    // The frame size the packed masks were stored for: a sprite refilled at
    // another size no longer takes its masks from them.
    int32_t m_packedMaskWidth, m_packedMaskHeight;
    float m_speed;
    int32_t m_speedType;
    int32_t m_kind;
    bool m_bVectorFromFile;
    bool m_bPrecise;
    bool m_bRotatedBox;
    bool m_bMasksUnpacked;
    bool m_bTransparent;
    bool m_bSmooth;
    bool m_bPreload;
    bool m_bOwnFrameEntries;
    bool m_bFramesArrayOwned; // the frames array itself (not its entries) belongs to the sprite

private:
    // Owned entries are freed, entries of the game data file forgotten; the
    // array goes when it is the sprite's own.
    void FreeFramesArray();
    void FreeBitmaps();
    // The sprite's frames become count frames: its own bitmaps [0, kept),
    // whose textures stay, then make(i) for each of the rest (a new bitmap,
    // taken, or null). Their bitmaps, textures and owned entries are made
    // first, and only then do the old entries, the textures of frames not
    // kept and the bitmaps not kept go. A texture that cannot be had leaves
    // the sprite as it was, frees what was made and raises the game's
    // out-of-memory error (false where it is not raised); so does an
    // allocation that raises it, before the error goes on.
    bool ReplaceFrames(int32_t kept, int32_t count, const std::function<CBitmap32*(int32_t)>& make);
    // LoadStrip with a block of pixels taken as the strip (null: an empty
    // strip of that size).
    void LoadStripTakingPixels(uint8_t* pixels, int32_t width, int32_t height, bool transparent, bool smooth,
                               int32_t frames, bool keepAlpha);
    // The frames of a strip made from a picture of that size; the strip is
    // left empty or freed by its owner.
    void CutStrip(CBitmap32* strip, int32_t pictureWidth, int32_t pictureHeight, int32_t frames);
    // What LoadFromPixels does after the strip: box mode, flags, origin,
    // textures, entries, box and masks.
    void FinishLoadFromPixels(bool precise, int32_t xOrigin, int32_t yOrigin);
};
