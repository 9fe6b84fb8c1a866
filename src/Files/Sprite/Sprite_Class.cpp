/*
 * Loads a sprite from its entry in the game file, owns what the load produced, and answers
 * questions about its frames. LoadFromChunk clears the sprite, reads the entry's words strictly in
 * file order through a small checked reader, then branches by kind into bitmap frames with packed
 * masks, vector data or a skeleton. Clear releases everything held and is shared by the
 * constructor, the destructor and each load. Frames may come from texture page entries or from the
 * sprite's own bitmaps and textures, and ownership flags decide which of those are freed. Packed
 * masks are pointed to inside the loaded file, not copied.
 */
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_SequenceServices.h"

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_GC.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Runner/Runner_Console.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Files/Support/Support_Random.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Hooks through which sequence records are read and released. Either pointer may be null, so each
// is tested before its call.
SpriteSequenceServices g_SpriteSequenceServices;

namespace
{

constexpr uint32_t kEntryFixedBytes = 60; // the fixed fields, up to the frame-count word
// The fixed 60 bytes plus two more words, the entry version and the sprite kind, which are present
// when the layout word is -1.
constexpr uint32_t kEntryExtendedBytes = 68;
// Ten 4-byte words: four edges, the enabled flag and five tile modes.
constexpr uint32_t kNineSliceBlockBytes = 40;
constexpr uint32_t kSkeletonHeaderBytes = 16;
constexpr uint32_t kSkeletonRecordBytes = 12;

const char* const kExclamations =
    "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n";

// Reads the entry's words in order, checking each against the file; the
// first failure reports the load error and every later read gives 0.
class EntryReader
{
public:
    // Keeps the name pointer without copying it, so the string must outlive the reader.
    EntryReader(const char* name, uint32_t at) : m_name(name), m_at(at) {}

    bool Good() const { return m_good; }
    uint32_t Position() const { return m_at; }
    uint32_t U32()
    {
        // A failed read leaves the position where it was and gives 0, so callers can read a run of
        // fields and test Good() once at the end. A 0 alone does not tell a failure from a stored
        // zero.
        if (!Need(4))
            return 0;
        const uint32_t v = GameFile_U32At(m_at);
        m_at += 4;
        return v;
    }
    int32_t I32() { return int32_t(U32()); }
    float F32()
    {
        if (!Need(4))
            return 0.0f;
        const float v = GameFile_F32At(m_at);
        m_at += 4;
        return v;
    }
    // Takes n bytes without reading them.
    bool Skip(uint64_t n, const char* what)
    {
        // The count is 64-bit so that sums of several 32-bit lengths from the file can be passed
        // in without wrapping to a small number that would seem to fit.
        if (!m_good)
            return false;
        if (!GameFile_Fits(m_at, n))
            return Fail(what);
        m_at = uint32_t(m_at + n);
        return true;
    }
    bool Fail(const char* what)
    {
        // Only the first failure is reported; later ones would just be consequences of it. The
        // result is false in every case, so callers can return it directly.
        if (m_good)
            GameFile_LoadFailure("SPRT", "%s of sprite \"%s\" runs past the end of the file", what, m_name);
        m_good = false;
        return false;
    }

private:
    bool Need(uint32_t n)
    {
        if (!m_good)
            return false;
        // Fail runs only when the bytes do not fit, and its false becomes the result.
        return GameFile_Fits(m_at, n) || Fail("the entry");
    }

    const char* m_name;
    uint32_t m_at;
    bool m_good = true;
};

// A skeleton entry that gives no skeleton: the report replaces the
// runtime's last error text (cut to fit) and stands out in the log.
void ReportBrokenSkeleton(const char* name)
{
    // The message is built in a separate buffer because it quotes g_SpineErrorBuffer, which is
    // then overwritten; snprintf must not read from the buffer it writes to.
    char text[kSpineErrorBufferSize * 2];
    snprintf(text, sizeof text, "Spine Error Detected: %s - %s\n", name, g_SpineErrorBuffer);
    snprintf(g_SpineErrorBuffer, sizeof g_SpineErrorBuffer, "%.*s", kSpineErrorBufferSize - 1, text);
    // Text goes through "%s" so that a percent sign in a sprite name or error text is not taken as
    // a format.
    g_pMainLog->Output("%s", kExclamations);
    g_pMainLog->Output("%s", kExclamations);
    g_pMainLog->Output("%s", g_SpineErrorBuffer);
    g_pMainLog->Output("%s", kExclamations);
    g_pMainLog->Output("%s", kExclamations);
}

} // namespace

// Wraps a into the range from 0 up to b, also for negative a. With a = -30 and b = 360 the inner
// fmod gives -30, adding b gives 330, and the outer fmod leaves 330. The outer one matters when
// the sum reaches b: for a = 30 it is 390, which comes back to 30.
float Math_PositiveMod(float a, float b)
{
    // A zero or negative b has no range to wrap into, so a is returned unchanged.
    if (b <= 0.0f)
        return a;
    return std::fmod(std::fmod(a, b) + b, b);
}

// The pointers and ownership flags must be null and false before Clear runs, since Clear frees
// whatever they claim to hold. Clear then sets the working defaults, replacing some values given
// here: transparent, preload and precise end up true.
CSprite::CSprite()
    : m_ppFrames(nullptr), m_pPackedMasks(nullptr), m_pName(nullptr), m_pNineSlice(nullptr),
      m_pProxy(nullptr), m_pVectorShapes(nullptr), m_pVectorFrames(nullptr), m_vectorPageCount(0),
      m_pSequence(nullptr), m_bboxMode(0), m_bboxLeft(0), m_bboxTop(0), m_bboxRight(0), m_bboxBottom(0),
      m_frameCount(0), m_width(1), m_height(1), m_xOrigin(0), m_yOrigin(0), m_boundingRadius(0),
      m_ownFrameEntryCount(0), m_index(0), m_packedMaskCount(0), m_packedMaskWidth(0), m_packedMaskHeight(0),
      m_speed(30.0f), m_speedType(0), m_kind(SPRITE_KIND_BITMAP), m_bVectorFromFile(false), m_bPrecise(false),
      m_bRotatedBox(false), m_bMasksUnpacked(false), m_bTransparent(false), m_bSmooth(false),
      m_bPreload(false), m_bOwnFrameEntries(false), m_bFramesArrayOwned(false)
{
    Clear();
}

CSprite::~CSprite()
{
    Clear();
}

// Two separate ownerships are handled: the entries the array points to, and the array itself.
// Entries are freed first because they are reached through the array, and each is unregistered
// before its memory goes so that no registration refers to freed memory.
void CSprite::FreeFramesArray()
{
    if (m_bOwnFrameEntries && m_ppFrames != nullptr)
    {
        for (int32_t i = 0; i < m_ownFrameEntryCount; ++i)
        {
            TexturePage_UnregisterEntry(m_ppFrames[i]);
            MemFree(m_ppFrames[i]);
        }
    }
    // A frames array taken over from another sprite (sprite_assign of a
    // sprite read from the file) is that sprite's: it is never freed here.
    if (m_bFramesArrayOwned)
        MemFree(m_ppFrames);
    m_ppFrames = nullptr;
    m_bOwnFrameEntries = false;
    m_bFramesArrayOwned = false;
    m_ownFrameEntryCount = 0;
}

// Lets go of frames that belong to someone else, freeing at most the pointer array. When the
// sprite made its own entries nothing happens, because dropping the array would lose the only
// route by which FreeFramesArray frees them.
void CSprite::DetachFrames()
{
    if (m_bOwnFrameEntries)
        return;
    if (m_bFramesArrayOwned)
        MemFree(m_ppFrames);
    m_ppFrames = nullptr;
    m_bFramesArrayOwned = false;
}

void CSprite::FreeBitmaps()
{
    // The own textures read these bitmaps again when they are uploaded anew.
    FreeOwnTextures();
    for (CBitmap32* bitmap : m_bitmaps)
        delete bitmap;
    m_bitmaps.Free();
}

// Returns the sprite to an empty 1 x 1 bitmap sprite. It can run repeatedly, since each released
// pointer is set to null and each list is emptied; after a load that failed halfway it releases
// what had been read so far.
void CSprite::Clear()
{
    FreeVectorData();
    m_vectorPageCount = 0;
    // The skeleton block and the sequence record are kept by their offsets
    // beside what was read from them.
    m_kept.vectorFormat = 0;
    m_kept.skeletonBlock = 0;
    m_kept.sequenceRecord = 0;
    // (A draw of the skeleton under way, whose Animation Update event
    // deleted or replaced the sprite, keeps it until it ends.)
    CSkeletonSprite::Release(m_pSkeleton);
    m_pSkeleton = nullptr;
    if (m_pSequence != nullptr && g_SpriteSequenceServices.release != nullptr)
        g_SpriteSequenceServices.release(m_pSequence);
    m_pSequence = nullptr;
    FreeFramesArray();
    FreeBitmaps();
    SetNineSliceData(nullptr);
    for (int32_t& id : m_ownTextures)
    {
        // Negative ids mark slots without a texture, and a freed slot is set to -1 so that its id
        // cannot be freed twice.
        if (id >= 0)
            GR_Texture_Free(id);
        id = -1;
    }
    m_ownTextures.Free();
    m_frameCount = 0;
    m_bboxLeft = m_bboxTop = m_bboxRight = m_bboxBottom = 0.0f;
    m_bboxMode = SPRITE_BBOX_AUTOMATIC;
    m_bTransparent = true;
    m_bSmooth = false;
    m_bPreload = true;
    m_bPrecise = true;
    m_width = 1;
    m_height = 1;
    m_xOrigin = 0;
    m_yOrigin = 0;
    FreeMasks();
    m_pName = nullptr;
    m_index = 0;
    m_kind = SPRITE_KIND_BITMAP;
}

// Replaces the nine-slice settings, with null meaning none. Who frees the old ones depends on the
// mode: without the collector the sprite deletes them itself, and with it they are kept alive
// through a proxy object that is registered as a root.
void CSprite::SetNineSliceData(CNineSliceData* settings)
{
    // Passing the settings already held must not delete them, hence the comparison with the new
    // pointer before the delete.
    if (!Sprite_CollectorKeepsSettings())
    {
        // The sprite owns its settings; settings that another sprite holds
        // too are left to that one (freed once, by the last holder).
        if (m_pNineSlice != nullptr && m_pNineSlice != settings &&
            !Sprite_NineSliceHeldElsewhere(m_pNineSlice, this))
            delete m_pNineSlice;
        m_pNineSlice = settings;
        if (m_pProxy != nullptr)
        {
            // The link back to the sprite is cut before the root is removed, because the proxy is
            // not deleted here and may outlast the sprite.
            m_pProxy->m_pSprite = nullptr;
            GC_RemoveRoot(m_pProxy);
            m_pProxy = nullptr;
        }
        return;
    }
    m_pNineSlice = settings;
    if (settings != nullptr)
    {
        if (m_pProxy == nullptr)
            m_pProxy = new Sprite_GCProxy(this);
        // The barrier tells the collector that the proxy now refers to these settings. A sprite
        // has one proxy, reused when the settings change.
        GC_WriteBarrier(m_pProxy, settings);
        return;
    }
    if (m_pProxy != nullptr)
    {
        m_pProxy->m_pSprite = nullptr;
        GC_RemoveRoot(m_pProxy);
        m_pProxy = nullptr;
    }
}

bool CSprite::NineSliceEnabled() const
{
    return m_pNineSlice != nullptr && m_pNineSlice->m_enabled;
}

// Fills the sprite from the entry at the given file offset and gives false when the data does not
// fit the file. A failed load can leave fields and arrays partly filled; the next Clear, from
// another load or the destructor, releases them. The mask budget is handed on to the vector loader
// and may be null.
bool CSprite::LoadFromChunk(uint32_t entry, int64_t* vectorMaskBudget)
{
    Clear();
    if (!GameFile_Fits(entry, kEntryFixedBytes))
        return GameFile_LoadFailure("SPRT", "the sprite entry at %u runs past the end of the file", entry);
    // The entry's first word is the offset of the name, so the reader starts 4 bytes in. The name
    // serves the error messages here and may be null, which they print as an empty string.
    const char* name = GameFile_StringAt(GameFile_U32At(entry));
    EntryReader in(name != nullptr ? name : "", entry + 4);
    m_width = in.I32();
    m_height = in.I32();
    // The box edges are stored as left, right, bottom, top. The order of these reads must follow
    // the file, not the order of the fields in the class.
    m_bboxLeft = float(in.I32());
    m_bboxRight = float(in.I32());
    m_bboxBottom = float(in.I32());
    m_bboxTop = float(in.I32());
    m_bTransparent = in.I32() != 0;
    m_bSmooth = in.I32() != 0;
    m_bPreload = in.I32() != 0;
    m_bboxMode = in.I32();
    const int32_t collisionKind = in.I32();
    m_bPrecise = collisionKind == SPRITE_COLLISION_PRECISE;
    m_bRotatedBox = collisionKind == SPRITE_COLLISION_ROTATED;
    m_xOrigin = in.I32();
    m_yOrigin = in.I32();
    // This word has two meanings: -1 announces the extended layout, and anything else is the frame
    // count of a plain bitmap sprite.
    const int32_t layoutWord = in.I32();

    uint32_t entryVersion = 0;
    bool readBitmapFrames = false;
    if (layoutWord != -1)
    {
        m_kind = SPRITE_KIND_BITMAP;
        m_frameCount = layoutWord;
        // In version 2 mode a zero here means the count is in the next word. Words 0, 5 give five
        // frames.
        if (g_GameFile.version2Mode && m_frameCount == 0)
            m_frameCount = in.I32();
        readBitmapFrames = true;
    }
    else
    {
        if (!GameFile_Fits(entry, kEntryExtendedBytes))
            return in.Fail("the entry");
        entryVersion = in.U32();
        m_kind = in.I32();
        if (m_kind == SPRITE_KIND_SKELETON)
            Instance_NoteSkeletonSprite();
        m_frameCount = 0;
        // Both are absolute file offsets, with 0 for none. They are followed after the kind's own
        // data has been read, and do not move the reader.
        uint32_t sequence = 0, nineSlice = 0;
        if (g_GameFile.version2Mode)
        {
            m_speed = in.F32();
            m_speedType = in.I32();
            if (entryVersion >= 2)
                sequence = in.U32();
            if (entryVersion >= 3)
                nineSlice = in.U32();
        }
        if (m_kind == SPRITE_KIND_BITMAP)
        {
            if (g_GameFile.version2Mode)
                m_frameCount = in.I32();
            readBitmapFrames = true;
        }
        else if (m_kind == SPRITE_KIND_VECTOR)
        {
            m_kept.vectorFormat = in.U32();
            // The format is compared as a signed number, so values with the top bit set count as
            // below 8 and have no frame table.
            if (int32_t(m_kept.vectorFormat) >= 8)
            {
                const uint32_t count = in.U32();
                // Checked before allocating, so a damaged count cannot ask for more pointers than
                // the file has words. The INT32_MAX limit keeps the later cast to int32_t exact.
                if (!in.Good() || count > INT32_MAX || !GameFile_Fits(in.Position(), 4ull * count))
                    return in.Fail("the vector frame table");
                m_ppFrames = static_cast<TexturePageEntry**>(MemAlloc(sizeof(TexturePageEntry*) * count));
                m_bFramesArrayOwned = m_ppFrames != nullptr;
                m_vectorPageCount = m_ppFrames != nullptr ? int32_t(count) : 0;
                for (uint32_t i = 0; i < count && m_ppFrames != nullptr; ++i)
                {
                    const uint32_t at = in.U32();
                    m_ppFrames[i] = TexturePage_EntryAtOffset(at);
                    // An offset of 0 is a legal empty frame and stays null; only a nonzero offset
                    // without an entry is an error.
                    if (at != 0 && m_ppFrames[i] == nullptr)
                        return in.Fail("a vector frame's texture entry");
                }
            }
            // The vector data runs on from here; it carries no length of
            // its own, so the rest of the file bounds it.
            m_bVectorFromFile = true;
            const char* damaged = nullptr;
            const uint32_t at = in.Position();
            if (!in.Good())
                return false;
            if (!Sprite_LoadVectorData(this, g_GameFile.base + at, g_GameFile.size - at, m_xOrigin, m_yOrigin,
                                       &damaged, vectorMaskBudget))
            {
                // The error is recognised by its pointer, not its text, so the vector loader must
                // hand back this very constant.
                if (damaged == SWF_ERROR_MASK_BUDGET)
                    return GameFile_LoadFailure(
                        "SPRT",
                        "the masks of vector sprite \"%s\" take more than the %lld bytes left to masks",
                        name != nullptr ? name : "",
                        static_cast<long long>(vectorMaskBudget != nullptr ? *vectorMaskBudget
                                                                           : SWF_MASK_BYTES_PER_FILE));
                return GameFile_LoadFailure(
                    "SPRT", "%s of vector sprite \"%s\" runs past the end of the file",
                    damaged != nullptr ? damaged : "the vector data", name != nullptr ? name : "");
            }
        }
        else if (m_kind == SPRITE_KIND_SKELETON)
        {
            m_frameCount = SPRITE_SKELETON_FRAMES;
            const uint32_t block = in.Position();
            if (!in.Skip(kSkeletonHeaderBytes, "the skeleton data block"))
                return false;
            // The header's first word is the version, and the JSON and atlas lengths stand at +8
            // and +12. They are widened to 64 bits so that the sums below cannot wrap.
            const uint32_t version = GameFile_U32At(block);
            const uint64_t json = GameFile_U32At(uint64_t(block) + 8);
            const uint64_t atlas = GameFile_U32At(uint64_t(block) + 12);
            bool kept = false;
            if (version <= 1)
            {
                const uint64_t data = GameFile_U32At(uint64_t(block) + 16);
                // Three more words follow the header: the data length and two values passed on to
                // the loader. The contents start at block + 28; with lengths 1000, 200 and 5000
                // the reader moves on by 6212 bytes.
                if (!in.Skip(12 + json + atlas + data, "the skeleton data block"))
                    return false;
                m_pSkeleton = new CSkeletonSprite();
                m_pSkeleton->LoadFromData(g_GameFile.base + block + kSkeletonHeaderBytes + 12, uint32_t(json),
                                          uint32_t(atlas), uint32_t(data),
                                          GameFile_U32At(uint64_t(block) + 20),
                                          GameFile_U32At(uint64_t(block) + 24));
                kept = true;
            }
            else if (version <= 3)
            {
                const uint32_t textures = GameFile_U32At(uint64_t(block) + 16);
                if (!in.Skip(4 + json + atlas, "the skeleton data block"))
                    return false;
                // Walks the texture records only to prove that they all fit before the loader sees
                // a raw pointer. Each record is 12 bytes followed by its data, whose length is in
                // the third word: a length of 100 advances 112 bytes. The check per record also
                // ends the loop early when the count is damaged.
                for (uint32_t i = 0; i < textures; ++i)
                {
                    if (!GameFile_Fits(in.Position(), kSkeletonRecordBytes))
                        return in.Fail("a skeleton texture record");
                    const uint64_t length = GameFile_U32At(uint64_t(in.Position()) + 8);
                    if (!in.Skip(kSkeletonRecordBytes + length, "a skeleton texture"))
                        return false;
                }
                m_pSkeleton = new CSkeletonSprite();
                m_pSkeleton->LoadFromDataMulti(g_GameFile.base + block + kSkeletonHeaderBytes + 4,
                                               uint32_t(json), uint32_t(atlas), textures);
                kept = true;
            }
            if (kept)
                m_kept.skeletonBlock = block;
            // A broken skeleton, or a version above 3 for which none is created, is reported but
            // does not fail the load.
            if (m_pSkeleton == nullptr || !m_pSkeleton->IsValid())
                ReportBrokenSkeleton(name != nullptr ? name : "");
        }
        if (g_GameFile.version2Mode && sequence != 0)
        {
            // The sequence record starts 4 bytes after its offset; its
            // origin replaces the entry's.
            if (!GameFile_Fits(sequence, 4))
                return in.Fail("the sequence record");
            // The offset is recorded even when no read service is installed; in that case the
            // entry's own origin stays in force.
            m_kept.sequenceRecord = sequence + 4;
            if (g_SpriteSequenceServices.read != nullptr)
            {
                float xorigin = 0.0f, yorigin = 0.0f;
                m_pSequence = g_SpriteSequenceServices.read(sequence + 4, &xorigin, &yorigin);
                if (m_pSequence == nullptr)
                    return false;
                // The cast drops the fraction, so an origin of 12.7 becomes 12.
                m_xOrigin = int32_t(xorigin);
                m_yOrigin = int32_t(yorigin);
            }
        }
        if (g_GameFile.version2Mode && nineSlice != 0)
        {
            if (!GameFile_Fits(nineSlice, kNineSliceBlockBytes))
                return in.Fail("the nine-slice block");
            CNineSliceData* settings = new CNineSliceData();
            settings->m_left = GameFile_I32At(nineSlice);
            settings->m_top = GameFile_I32At(uint64_t(nineSlice) + 4);
            settings->m_right = GameFile_I32At(uint64_t(nineSlice) + 8);
            settings->m_bottom = GameFile_I32At(uint64_t(nineSlice) + 12);
            settings->m_enabled = GameFile_I32At(uint64_t(nineSlice) + 16) != 0;
            for (int i = 0; i < 5; ++i)
                settings->m_tileModes[i] = GameFile_I32At(uint64_t(nineSlice) + 20 + 4u * i);
            settings->m_dirty = true;
            SetNineSliceData(settings);
        }
    }
    // Failed reads have stored zeros in the fields above without stopping; this is where such a
    // failure becomes a failed load.
    if (!in.Good())
        return false;
    // Vector and skeleton sprites are complete here. The frame and mask tables below belong to
    // bitmap sprites alone.
    if (!readBitmapFrames)
        return true;

    // Frames, then the mask block.
    if (m_frameCount < 0 || !GameFile_Fits(in.Position(), 4ull * uint32_t(m_frameCount)))
    {
        // The count as the file holds it: a negative one is as many frames.
        const uint32_t count = uint32_t(m_frameCount);
        // The count must not stay above the number of usable frames, because GetTexture and
        // GetFrameBounds rely on it before they index the array.
        m_frameCount = 0;
        GameFile_LoadFailure("SPRT", "the %u frames of sprite \"%s\" run past the end of the file", count,
                             name != nullptr ? name : "");
        return false;
    }
    if (m_frameCount > 0)
    {
        m_ppFrames =
            static_cast<TexturePageEntry**>(MemAlloc(sizeof(TexturePageEntry*) * size_t(m_frameCount)));
        m_bFramesArrayOwned = true;
        for (int32_t i = 0; i < m_frameCount; ++i)
        {
            const uint32_t at = in.U32();
            m_ppFrames[i] = TexturePage_EntryAtOffset(at);
            if (at != 0 && m_ppFrames[i] == nullptr)
            {
                // The slots after this one have not been filled yet, so the count is zeroed to
                // keep them from being read.
                m_frameCount = 0;
                return in.Fail("a frame's texture entry");
            }
        }
    }
    const uint32_t maskCount = in.U32();
    if (!in.Good())
        return false;
    m_pPackedMasks = nullptr;
    m_packedMaskCount = 0;
    if (int32_t(maskCount) >= 1)
    {
        // Mask rows are one bit per pixel, padded to whole bytes: a sprite 10 wide and 4 high
        // takes 2 bytes a row and 8 bytes a mask. A width or height of zero or less gives 0 bytes,
        // which is rejected below when masks are announced.
        const uint64_t rowBytes = m_width > 0 ? (uint64_t(m_width) + 7) / 8 : 0;
        const uint64_t maskBytes = rowBytes * uint64_t(m_height > 0 ? m_height : 0);
        // The zero test must come first, since the next one divides by maskBytes. The division
        // bounds the count by the file size, so the product in the last test cannot overflow.
        if (maskBytes == 0 || maskCount > g_GameFile.size / maskBytes ||
            !GameFile_Fits(in.Position(), maskBytes * maskCount))
        {
            GameFile_LoadFailure("SPRT",
                                 "the %u masks of sprite \"%s\" (%d x %d) run past the end of the file",
                                 maskCount, name != nullptr ? name : "", m_width, m_height);
            return false;
        }
        // The masks stay in the loaded file image, which must therefore remain in memory while
        // they are used. Their size is recorded separately from the sprite's width and height.
        m_pPackedMasks = g_GameFile.base + in.Position();
        m_packedMaskCount = int32_t(maskCount);
        m_packedMaskWidth = m_width;
        m_packedMaskHeight = m_height;
    }
    ComputeBoundingRadius();
    return true;
}

// Gives -1 both for a frame outside the list and for a slot without a texture.
int32_t CSprite::FrameTexture(int32_t frame) const
{
    const int32_t* id = m_ownTextures.At(frame);
    return id != nullptr ? *id : -1;
}

// The result is a page entry's address when the sprite has a frames array, and otherwise a texture
// id or -1. The count is tested first so that WrapFrame is not called for a sprite without frames.
intptr_t CSprite::GetTexture(int32_t frame) const
{
    if (m_kind == SPRITE_KIND_VECTOR || m_frameCount <= 0)
        return -1;
    const int32_t f = WrapFrame(frame);
    if (m_ppFrames != nullptr)
        return reinterpret_cast<intptr_t>(m_ppFrames[f]);
    return FrameTexture(f);
}

void CSprite::GetFrameBounds(int32_t frame, float out[4]) const
{
    // Zeros are written first, so each early return below leaves an empty box. Unlike GetTexture,
    // a frame number out of range is not wrapped here.
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    if (frame < 0 || frame >= m_frameCount)
        return;
    if (m_kind == SPRITE_KIND_VECTOR)
    {
        const SWFFrame* const* f = m_pVectorFrames != nullptr ? m_pVectorFrames->frames.At(frame) : nullptr;
        if (f != nullptr)
        {
            out[0] = (*f)->minX;
            out[1] = (*f)->minY;
            out[2] = (*f)->maxX;
            out[3] = (*f)->maxY;
        }
        return;
    }
    if (m_ppFrames != nullptr)
    {
        const TexturePageEntry* e = m_ppFrames[frame];
        if (e == nullptr)
            return;
        // Right and bottom are offset plus size, one past the last pixel: an offset of 3 and a
        // width of 10 give 3 and 13.
        out[0] = float(e->xOffset);
        out[1] = float(e->yOffset);
        out[2] = float(e->xOffset + e->w);
        out[3] = float(e->yOffset + e->h);
        return;
    }
    CBitmap32* const* bitmap = m_bitmaps.At(frame);
    if (bitmap == nullptr || *bitmap == nullptr)
        return;
    // Without page entries the box is measured from the frame's own bitmap.
    const BitmapBounds b = (*bitmap)->GetOpaqueBounds();
    out[0] = b.left;
    out[1] = b.top;
    out[2] = b.right;
    out[3] = b.bottom;
}
