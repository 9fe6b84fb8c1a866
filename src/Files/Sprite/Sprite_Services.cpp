// What the sprite layer gives the layers before it, installed at start-up:
// the SPRT chunk reader, the instances' sprite services (sizes, boxes and
// the precise collision tests), the sprite calls the fonts draw sprite fonts
// with, and the extensions' asynchronous image loads.
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Animation/Skeleton_Kit.h"
#include "Files/Extension/Extension_Services.h"
#include "Files/Font/Font_SpriteService.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_SpriteServices.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

namespace
{

// Connects the sprite layer to the function tables that instances, fonts, room drawing, texture
// groups and extensions call through. Entries that take a sprite index look the sprite up with
// Sprite_Get on each call and pass the work to CSprite or CSkeletonInstance; when the lookup fails
// they answer with a fixed value or do nothing, or hand the null on. Skeleton collision tests run
// inside a CollisionPose, which sets the current instance and the y direction before the skeleton
// is posed. Sprite_InstallServices puts the functions into their tables, so it has to run before
// another layer can reach a sprite this way.
bool Describe(int32_t index, InstanceSpriteInfo* out)
{
    CSprite* sprite = Sprite_Get(index);
    // On false *out is left as the caller passed it.
    if (sprite == nullptr)
        return false;
    out->width = sprite->m_width;
    out->height = sprite->m_height;
    out->originX = sprite->m_xOrigin;
    out->originY = sprite->m_yOrigin;
    out->bboxLeft = sprite->m_bboxLeft;
    out->bboxTop = sprite->m_bboxTop;
    out->bboxRight = sprite->m_bboxRight;
    out->bboxBottom = sprite->m_bboxBottom;
    out->frameCount = sprite->m_frameCount;
    out->kind = sprite->m_kind;
    // Precise wins when both flags are set: m_bRotatedBox is looked at only for a sprite that is
    // not precise.
    out->collisionKind = sprite->m_bPrecise      ? SPRITE_COLLISION_PRECISE
                         : sprite->m_bRotatedBox ? SPRITE_COLLISION_ROTATED
                                                 : SPRITE_COLLISION_RECTANGLE;
    out->nineSlice = sprite->NineSliceEnabled();
    // Masks can be held packed or unpacked, so either count above 1 means separate masks. One
    // mask, packed or not, gives false.
    out->separateMasks = sprite->m_packedMaskCount > 1 || sprite->m_masks.Count() > 1;
    out->playbackSpeed = sprite->m_speed;
    out->playbackSpeedType = sprite->m_speedType;
    return true;
}

void NineSliceBBox(int32_t index, float xscale, float yscale, float out[4])
{
    // For a missing sprite out is not written, so the caller's four values stay.
    if (const CSprite* sprite = Sprite_Get(index))
        sprite->GetNineSliceBBox(xscale, yscale, out);
}

// The frame an instance's image index shows.
inline int32_t FrameOf(float imageIndex)
{
    return Sprite_FrameNumber(imageIndex, false);
}

// The box is part of the table's signature but is left unnamed, because CSprite::CollidePoint
// takes none.
bool CollidePoint(int32_t index, float imageIndex, const float[4], int32_t x, int32_t y, int32_t px,
                  int32_t py, float xscale, float yscale, float angle)
{
    CSprite* sprite = Sprite_Get(index);
    // A missing sprite counts as a hit here and in the rectangle, ellipse and line tests, while
    // the two sprite-against-sprite tests count a missing first sprite as a miss.
    return sprite == nullptr ||
           sprite->CollidePoint(FrameOf(imageIndex), x, y, px, py, xscale, yscale, angle);
}

bool CollideRectangle(int32_t index, float imageIndex, const float box[4], int32_t x, int32_t y,
                      const int32_t rect[4], float xscale, float yscale, float angle)
{
    CSprite* sprite = Sprite_Get(index);
    // The table passes whole numbers and the sprite test takes floats. The conversion is exact up
    // to 16777216; beyond that, odd values are rounded to a neighbour.
    const float r[4] = {float(rect[0]), float(rect[1]), float(rect[2]), float(rect[3])};
    return sprite == nullptr ||
           sprite->CollideRectangle(FrameOf(imageIndex), box, x, y, r, xscale, yscale, angle);
}

bool CollideEllipse(int32_t index, float imageIndex, const float box[4], int32_t x, int32_t y,
                    const int32_t rect[4], float xscale, float yscale, float angle)
{
    CSprite* sprite = Sprite_Get(index);
    const float r[4] = {float(rect[0]), float(rect[1]), float(rect[2]), float(rect[3])};
    return sprite == nullptr ||
           sprite->CollideEllipse(FrameOf(imageIndex), box, x, y, r, xscale, yscale, angle);
}

bool CollideLine(int32_t index, float imageIndex, const float box[4], int32_t x, int32_t y,
                 const int32_t segment[4], float xscale, float yscale, float angle)
{
    CSprite* sprite = Sprite_Get(index);
    // The segment is passed as its two end points, (segment[0], segment[1]) and (segment[2],
    // segment[3]), with no conversion to float here.
    return sprite == nullptr || sprite->CollideLine(FrameOf(imageIndex), box, x, y, segment[0], segment[1],
                                                    segment[2], segment[3], xscale, yscale, angle);
}

bool CollideSprite(const SpriteCollisionPose& a, const SpriteCollisionPose& b)
{
    CSprite* first = Sprite_Get(a.sprite);
    // Only the first sprite is checked, as the call is made on it; the second goes on as
    // Sprite_Get returns it, null included. The arguments are each side's frame and box first,
    // then the placement of a, then that of b.
    return first != nullptr && first->CollideSprite(FrameOf(a.imageIndex), a.box, Sprite_Get(b.sprite),
                                                    FrameOf(b.imageIndex), b.box, a.x, a.y, a.xscale,
                                                    a.yscale, a.angle, b.x, b.y, b.xscale, b.yscale, b.angle);
}

bool CollideSpriteAlt(const SpriteCollisionPose& a, const SpriteCollisionPose& b)
{
    CSprite* first = Sprite_Get(a.sprite);
    // Takes the same argument order as CollideSprite; the poses must not be swapped, since a is
    // the side the test is called on.
    return first != nullptr &&
           first->CollideSpriteAlt(FrameOf(a.imageIndex), a.box, Sprite_Get(b.sprite), FrameOf(b.imageIndex),
                                   b.box, a.x, a.y, a.xscale, a.yscale, a.angle, b.x, b.y, b.xscale, b.yscale,
                                   b.angle);
}

void* CreateSpriteAsyncEntry(int* index, int xOrigin, int yOrigin, int imageCount, int flags)
{
    return Sprite_CreateForAsyncLoad(index, xOrigin, yOrigin, imageCount, flags);
}

int AsyncImageLoadedEntry(HTTP_REQ_CONTEXT* request, void* user, int* asyncMap)
{
    return Sprite_OnAsyncImageLoaded(request, user, asyncMap);
}

// ---- The fonts' sprite calls (sprite fonts) ----

bool FontSpriteExists(int32_t index)
{
    return Sprite_Get(index) != nullptr;
}

const char* FontSpriteName(int32_t index)
{
    // The name is asked for only when the sprite exists, so a bad index gives null and never
    // reaches Sprite_GetName.
    return Sprite_Get(index) != nullptr ? Sprite_GetName(index) : nullptr;
}

int32_t FontSpriteFrameCount(int32_t index)
{
    const CSprite* sprite = Sprite_Get(index);
    // -1 means that there is nothing to draw from, as distinct from a count of 0. A bitmap sprite
    // must have a texture page entry for frame 0; other kinds have no such test and report
    // m_frameCount.
    if (sprite == nullptr || (sprite->m_kind == SPRITE_KIND_BITMAP && sprite->FrameEntry(0) == nullptr))
        return -1;
    return sprite->m_frameCount;
}

int32_t FontSpriteWidth(int32_t index)
{
    const CSprite* sprite = Sprite_Get(index);
    return sprite != nullptr ? sprite->m_width : 0;
}

int32_t FontSpriteHeight(int32_t index)
{
    const CSprite* sprite = Sprite_Get(index);
    return sprite != nullptr ? sprite->m_height : 0;
}

// A bitmap frame's opaque columns are its cropped rectangle inside the
// uncropped image.
bool FontSpriteFrameExtent(int32_t index, int32_t frame, float* left, float* right)
{
    // With xOffset 3 and cropWidth 10 the extent is 3 to 13. A cropWidth of 0 counts as 1, giving
    // 3 to 4, so right is always greater than left for such a frame.
    const CSprite* sprite = Sprite_Get(index);
    const TexturePageEntry* entry = sprite != nullptr ? sprite->FrameEntry(frame) : nullptr;
    // Covers both a missing sprite and a frame without a texture page entry; *left and *right are
    // not written.
    if (entry == nullptr)
        return false;
    *left = float(entry->xOffset);
    *right = float(entry->xOffset) + float(entry->cropWidth != 0 ? entry->cropWidth : 1);
    return true;
}

void FontSpriteDraw(int32_t index, int32_t frame, float x, float y, float xscale, float yscale, float angle,
                    uint32_t colour, float alpha)
{
    // The top byte of the colour is dropped, so 0xFF00FF80 is drawn as 0x00FF80 and opacity comes
    // from alpha alone.
    if (CSprite* sprite = Sprite_Get(index))
        sprite->Draw(int32_t(colour & 0xFFFFFFu), float(frame), x, y, xscale, yscale, angle, alpha);
}

void FontSpriteDrawGeneral(int32_t index, int32_t frame, float left, float top, float width, float height,
                           float x, float y, float xscale, float yscale, float angle, uint32_t c1, uint32_t c2,
                           uint32_t c3, uint32_t c4, float alpha)
{
    // Each corner colour loses its top byte as in FontSpriteDraw. The frame stays a whole number
    // here, whereas Draw takes it as a float.
    if (CSprite* sprite = Sprite_Get(index))
        sprite->DrawGeneral(frame, int32_t(c1 & 0xFFFFFFu), int32_t(c2 & 0xFFFFFFu), int32_t(c3 & 0xFFFFFFu),
                            int32_t(c4 & 0xFFFFFFu), left, top, width, height, x, y, xscale, yscale, angle, alpha);
}

// ---- Room drawing: instances without a Draw event, the cursor sprite ----

bool RoomSpriteExists(int32_t index)
{
    return Sprite_Get(index) != nullptr;
}

// An instance drawn as it stands (scale 1, no rotation, white, opaque)
// takes the plain draw; any transform, blend or alpha the general one.
void RoomDrawInstance(CInstance* instance)
{
    CSprite* sprite = Sprite_Get(instance->m_spriteIndex);
    if (sprite == nullptr)
        return;
    // The comparisons are exact, so a scale of 1.001 already takes the general draw. The blend is
    // masked first: 0x00FFFFFF and 0xFFFFFFFF both count as white.
    if (instance->m_imageXScale == 1.0f && instance->m_imageYScale == 1.0f && instance->m_imageAngle == 0.0f &&
        (instance->m_imageBlend & 0xFFFFFFu) == 0xFFFFFFu && instance->m_imageAlpha == 1.0f)
        sprite->DrawInstanceSimple(instance);
    else
        sprite->DrawInstance(instance);
}

void RoomDrawSprite(int32_t index, int32_t image, float x, float y)
{
    if (CSprite* sprite = Sprite_Get(index))
        sprite->Draw(0xFFFFFF, float(image), x, y, 1.0f, 1.0f, 0.0f, 1.0f);
}

// --- Skeletons of instances ---

CSkeletonInstance* SkeletonCreate(int32_t index)
{
    const CSprite* sprite = Sprite_Get(index);
    if (sprite == nullptr)
        return nullptr;
    // The caller owns the new object and gives it back through SkeletonFree. It starts on the
    // skeleton data of this sprite, which SkeletonCurrent can later compare with the sprite the
    // instance shows.
    CSkeletonInstance* skeleton = new CSkeletonInstance();
    skeleton->Init(sprite->m_pSkeleton);
    return skeleton;
}

bool SkeletonCurrent(const CSkeletonInstance* skeleton, int32_t index)
{
    // The skeleton must not be null, since it is used without a check. The sprite may be missing,
    // in which case PosesSpriteOf gets null.
    return skeleton->PosesSpriteOf(Sprite_Get(index));
}

void SkeletonFree(CSkeletonInstance* skeleton)
{
    // Objects made by SkeletonCreate and SkeletonCopy end here, through Release and not a plain
    // delete.
    CSkeletonInstance::Release(skeleton);
}

CSkeletonInstance* SkeletonCopy(const CSkeletonInstance* source)
{
    // The copy is an object of its own with its own owner; freeing the source does not free it.
    CSkeletonInstance* skeleton = new CSkeletonInstance();
    skeleton->CopyFrom(source);
    return skeleton;
}

float SkeletonFrameCount(CSkeletonInstance* skeleton, int32_t sprite)
{
    // Without a skeleton the count is 0. Otherwise the count asked for is that of track 0.
    if (skeleton == nullptr)
        return 0.0f;
    return skeleton->GetTrackFrameCount(Sprite_Get(sprite), 0);
}

void SkeletonRescaleFrame(CSkeletonInstance* skeleton, float ratio)
{
    // The rescaled frame is cut to a whole number towards zero: a last frame of 7 with a ratio of
    // 0.5 gives 3.5 and is stored as 3.
    skeleton->m_lastFrame = float(int32_t(skeleton->m_lastFrame * ratio));
}

// The skeleton side of a collision test, with y down. The instance's own
// box is its skeleton posed with it as the current instance: its Animation
// Update event runs and the animation's events go to it, through the door
// its collision walk opened around the test (the walk visits a copy, and
// the runner's collision stage runs events as doors). The shape tests that
// follow pose without an instance (at the placement of the box's pose, so
// the animation does not move on there).
class CollisionPose
{
public:
    // The member is set up before the body runs, so the instance is current by the time y is
    // turned down. Nothing in this class turns y back when the object ends.
    explicit CollisionPose(CInstance* instance) : m_current(instance) { Skel_SetYDown(true); }
    // A copy would end the same scope a second time, so the class cannot be copied.
    CollisionPose(const CollisionPose&) = delete;
    CollisionPose& operator=(const CollisionPose&) = delete;

private:
    SkeletonCurrentInstanceScope m_current;
};

bool SkeletonBoundingBox(CInstance* instance, CSkeletonInstance* skeleton, float box[4],
                         const SkeletonPose& p)
{
    if (skeleton == nullptr)
        return false;
    // This has to be a named local: a temporary would be gone at the end of this statement, before
    // the skeleton is posed. As it stands it lasts until the return value has been worked out.
    const CollisionPose pose(instance);
    return skeleton->GetBoundingBox(box, p.imageIndex, p.x, p.y, p.xscale, p.yscale, p.angle);
}

// An event run by a pose may have taken an instance's skeleton away: a test
// without one meets nothing.
bool SkeletonCollideShape(CSkeletonInstance* skeleton, const SkeletonPose& p, int32_t shape, float x1,
                          float y1, float x2, float y2)
{
    if (skeleton == nullptr)
        return false;
    const CollisionPose pose(nullptr);
    // The meaning of the four floats depends on the shape: a point uses only x1, y1, while the
    // others use both pairs.
    switch (shape)
    {
    case SKELETON_SHAPE_POINT:
        return skeleton->CollidePoint(p.imageIndex, p.x, p.y, p.xscale, p.yscale, p.angle, x1, y1);
    case SKELETON_SHAPE_RECTANGLE:
        return skeleton->CollideRectangle(p.imageIndex, p.x, p.y, p.xscale, p.yscale, p.angle, x1, y1, x2,
                                          y2);
    case SKELETON_SHAPE_ELLIPSE:
    {
        // The ellipse test takes its bounds as an array and ahead of the pose, unlike the other
        // shape tests.
        const float ellipse[4] = {x1, y1, x2, y2};
        return skeleton->CollideEllipse(ellipse, p.imageIndex, p.x, p.y, p.xscale, p.yscale, p.angle);
    }
    // Lines have no case of their own: a shape value other than the three above is tested as a
    // line.
    default:
        return skeleton->CollideLine(p.imageIndex, p.x, p.y, p.xscale, p.yscale, p.angle, x1, y1, x2, y2);
    }
}

bool SkeletonCollideSkeleton(CSkeletonInstance* a, const SkeletonPose& pa, CSkeletonInstance* b,
                             const SkeletonPose& pb)
{
    if (a == nullptr || b == nullptr)
        return false;
    // One scope serves both skeletons, so neither is posed with a current instance.
    const CollisionPose pose(nullptr);
    return a->CollideSkeleton(pa.imageIndex, pa.x, pa.y, pa.xscale, pa.yscale, pa.angle, b, pb.imageIndex,
                              pb.x, pb.y, pb.xscale, pb.yscale, pb.angle);
}

bool SkeletonCollideSprite(CSkeletonInstance* a, const SkeletonPose& pa, const SpriteCollisionPose& b)
{
    if (a == nullptr)
        return false;
    const CollisionPose pose(nullptr);
    // This is the conversion FrameOf makes, so a sprite shows the same frame against a skeleton as
    // against another sprite.
    return a->CollideSprite(Sprite_Get(b.sprite), b.box, Sprite_FrameNumber(b.imageIndex, false),
                            pa.imageIndex, pa.x, pa.y, pa.xscale, pa.yscale, pa.angle, b.x, b.y, b.xscale,
                            b.yscale, b.angle);
}

int32_t AtlasTextureCount(int32_t index)
{
    const CSprite* sprite = Sprite_Get(index);
    // Sprites without skeleton data report 0 pages, so a loop over the count never asks
    // AtlasTexture for one.
    return sprite != nullptr && sprite->m_pSkeleton != nullptr ? sprite->m_pSkeleton->GetAtlasTextureCount()
                                                               : 0;
}

int32_t AtlasTexture(int32_t index, int32_t page)
{
    const CSprite* sprite = Sprite_Get(index);
    // -1 stands for no texture, when the sprite is missing or has no skeleton data.
    return sprite != nullptr && sprite->m_pSkeleton != nullptr ? sprite->m_pSkeleton->GetAtlasTexture(page)
                                                               : -1;
}

} // namespace

void Sprite_InstallServices()
{
    // Each table is built in a local that starts from its defaults and is then assigned whole, so
    // a member not set here returns to its default even if it was set before.
    RoomSpriteDrawServices room{};
    room.drawInstance = RoomDrawInstance;
    room.spriteExists = RoomSpriteExists;
    room.drawSprite = RoomDrawSprite;
    g_RoomSpriteDraw = room;

    FontSpriteServices fonts{};
    fonts.exists = FontSpriteExists;
    fonts.name = FontSpriteName;
    fonts.frameCount = FontSpriteFrameCount;
    fonts.width = FontSpriteWidth;
    fonts.height = FontSpriteHeight;
    fonts.frameExtent = FontSpriteFrameExtent;
    fonts.draw = FontSpriteDraw;
    fonts.drawGeneral = FontSpriteDrawGeneral;
    g_FontSpriteServices = fonts;

    InstanceSpriteServices services{};
    services.describe = Describe;
    services.nineSliceBBox = NineSliceBBox;
    services.collidePoint = CollidePoint;
    services.collideRectangle = CollideRectangle;
    services.collideEllipse = CollideEllipse;
    services.collideLine = CollideLine;
    services.collideSprite = CollideSprite;
    services.collideSpriteAlt = CollideSpriteAlt;
    services.skeletonCreate = SkeletonCreate;
    services.skeletonFree = SkeletonFree;
    services.skeletonCopy = SkeletonCopy;
    services.skeletonCurrent = SkeletonCurrent;
    services.skeletonFrameCount = SkeletonFrameCount;
    services.skeletonRescaleFrame = SkeletonRescaleFrame;
    services.skeletonBoundingBox = SkeletonBoundingBox;
    services.skeletonCollideShape = SkeletonCollideShape;
    services.skeletonCollideSkeleton = SkeletonCollideSkeleton;
    services.skeletonCollideSprite = SkeletonCollideSprite;
    // Only these two members of the texture group table are written; the rest of it is left to
    // others.
    g_TextureGroupServices.atlasTextureCount = AtlasTextureCount;
    g_TextureGroupServices.atlasTexture = AtlasTexture;
    Instance_SetSpriteServices(&services);

    // A game file without sprites leaves none of the last game's.
    GameFile_SetChunkReader(GameFile_Tag("SPRT"), Sprite_Load, Sprite_Init);

    // Taken by reference, unlike the tables above, so that only the three sprite members change
    // and the other entries stay.
    ExtensionLaterServices& later = g_ExtensionLaterServices;
    later.spriteOnAsyncImageLoaded = AsyncImageLoadedEntry;
    later.spriteLoadCleanup = Sprite_OnAsyncImageCleanup;
    later.createSpriteAsync = CreateSpriteAsyncEntry;
}
