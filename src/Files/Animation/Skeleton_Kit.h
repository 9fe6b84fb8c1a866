// The runner's own skeleton-animation layer: texture atlases (pages and the
// regions cut from them), skeleton data read from JSON (bones, slots, skins
// with their attachments, events, animations), posed skeletons with world
// transforms, the animation state (tracks, mixing between animations,
// events), bounds made of bounding-box attachments, and clipping.
//
// The JSON and atlas texts are the public skeleton export format (see
// tools/gamebuilder/README.md); y points up in skeleton space, and the
// process-wide y-down mode (Skel_SetYDown) flips it for screen coordinates.
// Every block the layer holds comes from the installed memory hooks
// (Skel_SetMemoryHooks), and every read or parse error goes to the installed
// error hook. Main thread only.
//
// Where the JSON format leaves a behaviour open, the reading chosen is the
// plain one: rotation mixes take the shorter way round, a mix ends at the
// setup pose for what only the old animation keyed, events are passed only
// while time runs forward, and path constraints measure the path themselves
// (ten straight pieces per curve) and hold bones at the ends of an open
// path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Memory and error hooks

using SkelAllocFn = void* (*)(size_t size, const char* file, int line);
using SkelReallocFn = void* (*)(void* block, size_t size, const char* file, int line);
using SkelFreeFn = void (*)(void* block);
void Skel_SetMemoryHooks(SkelAllocFn alloc, SkelReallocFn realloc, SkelFreeFn free);
void* Skel_Alloc(size_t size, const char* file, int line);
void* Skel_Realloc(void* block, size_t size, const char* file, int line);
void Skel_Free(void* block);
// The text of every refused input goes here (nothing when none is set).
void Skel_SetErrorHook(void (*hook)(const char* text));
void Skel_Error(const char* format, ...) __attribute__((format(printf, 1, 2)));

template <class T> struct SkelAllocator
{
    using value_type = T;
    SkelAllocator() = default;
    template <class U> SkelAllocator(const SkelAllocator<U>&) {}
    T* allocate(size_t n)
    {
        void* p = Skel_Alloc(n * sizeof(T), "Files/Animation/Skeleton_Kit", 0);
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { Skel_Free(p); }
    template <class U> bool operator==(const SkelAllocator<U>&) const { return true; }
    template <class U> bool operator!=(const SkelAllocator<U>&) const { return false; }
};
template <class T> using SkelVec = std::vector<T, SkelAllocator<T>>;
using SkelStr = std::basic_string<char, std::char_traits<char>, SkelAllocator<char>>;

// Objects of the layer are made and deleted through the hooks.
template <class T, class... A> T* Skel_New(A&&... args)
{
    void* p = Skel_Alloc(sizeof(T), "Files/Animation/Skeleton_Kit", 0);
    if (p == nullptr)
        return nullptr;
    return new (p) T(static_cast<A&&>(args)...);
}
template <class T> void Skel_Delete(T* p)
{
    if (p != nullptr)
    {
        p->~T();
        Skel_Free(p);
    }
}

// An angle in degrees brought into [-180, 180] (0 for one that is not
// finite).
inline float Skel_Wrap180(float degrees)
{
    if (!(degrees - degrees == 0.0f))
        return 0.0f;
    degrees = __builtin_fmodf(degrees, 360.0f);
    if (degrees > 180.0f)
        degrees -= 360.0f;
    else if (degrees < -180.0f)
        degrees += 360.0f;
    return degrees;
}

// ---------------------------------------------------------------------------
// Atlas

struct SkelAtlasPage
{
    SkelStr name;
    int32_t width = 0, height = 0;
    intptr_t rendererObject = 0; // the page texture's id; 0 for none
    bool pma = false;            // pixels already premultiplied
};

struct SkelAtlasRegion
{
    SkelStr name;
    int32_t page = 0;                            // index into the atlas's pages
    int32_t x = 0, y = 0, width = 0, height = 0; // packed, in the page (y down)
    int32_t offsetX = 0, offsetY = 0;            // trimmed off the left and bottom
    int32_t originalWidth = 0, originalHeight = 0;
    int32_t degrees = 0; // 0 or 90
    int32_t index = -1;
    float u = 0, v = 0, u2 = 0, v2 = 0;
};

struct SkelAtlas
{
    SkelVec<SkelAtlasPage> pages;
    SkelVec<SkelAtlasRegion> regions;
    SkelStr directory;
};

// The host's page callbacks: made once per page in page order (the callback
// may set the page's size, and may give a page the renderer object of an
// earlier page of the same atlas to share it), disposed once per renderer
// object (pages that share one are disposed through the first of them).
void Skel_SetPageCallbacks(void (*create)(SkelAtlasPage* page, const char* path),
                           void (*dispose)(SkelAtlasPage* page));
// The texels all pages of one atlas may hold together (as many as the
// largest image a decoder makes: 2^28, 1 GiB of RGBA pixels); a renderer
// object that several pages share counts once.
constexpr int64_t kSkelAtlasMaxTexels = int64_t(1) << 28;
// The pages one atlas may have: every page line may cost a texture, and a
// few bytes of text make a page line.
constexpr int32_t kSkelAtlasMaxPages = 1024;
// Reads an atlas text of that length; null (after an error) for damaged
// text, for more than kSkelAtlasMaxPages pages (found before any page is
// made), or for pages whose callbacks gave them more than kSkelAtlasMaxTexels
// in all (every page made so far is disposed again). The directory is put
// before page names for the create callback.
SkelAtlas* SkelAtlas_Read(const char* text, size_t length, const char* directory);
void SkelAtlas_Dispose(SkelAtlas* atlas);
const SkelAtlasRegion* SkelAtlas_FindRegion(const SkelAtlas* atlas, const char* name);
// Texture coordinates of every region from its page's current size.
void SkelAtlas_ComputeUVs(SkelAtlas* atlas);

// ---------------------------------------------------------------------------
// Skeleton data

enum class SkelTransformMode : uint8_t
{
    Normal,
    OnlyTranslation,
    NoRotationOrReflection,
    NoScale,
    NoScaleOrReflection
};

struct SkelBoneData
{
    SkelStr name;
    int32_t index = 0;
    int32_t parent = -1;
    float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    SkelTransformMode transformMode = SkelTransformMode::Normal;
    bool skinRequired = false;
};

enum SkelBlendMode : int32_t
{
    SKEL_BLEND_NORMAL = 0,
    SKEL_BLEND_ADDITIVE = 1,
    SKEL_BLEND_MULTIPLY = 2,
    SKEL_BLEND_SCREEN = 3
};

struct SkelSlotData
{
    SkelStr name;
    int32_t index = 0;
    int32_t bone = 0;
    float color[4] = {1, 1, 1, 1};
    float dark[3] = {0, 0, 0};
    bool hasDark = false;
    bool hasAttachment = false;
    SkelStr attachmentName;
    int32_t blendMode = SKEL_BLEND_NORMAL;
};

enum class SkelAttachmentType : uint8_t
{
    Region,
    BoundingBox,
    Mesh,
    LinkedMesh,
    Path,
    Point,
    Clipping
};

struct SkelAttachment
{
    SkelAttachmentType type = SkelAttachmentType::Region;
    SkelStr name;
    SkelStr path;
    float color[4] = {1, 1, 1, 1};
    // region, point (x, y, rotation)
    float x = 0, y = 0, scaleX = 1, scaleY = 1, rotation = 0, width = 0, height = 0;
    const SkelAtlasRegion* region = nullptr;
    const SkelAtlasPage* page = nullptr;
    float offset[8] = {};    // region corners in bone space
    float regionUVs[8] = {}; // region texture coordinates, corner order
    // vertex attachments (mesh, bounding box, path, clipping): bones empty
    // for unweighted vertices; otherwise per vertex n, then n bone indices
    // (the vertices hold bx, by, weight for each)
    SkelVec<int32_t> bones;
    SkelVec<float> vertices;
    int32_t worldVerticesLength = 0;
    // mesh
    SkelVec<float> meshUVs; // 0-1 over the untrimmed image
    SkelVec<float> uvs;     // page texture coordinates
    SkelVec<uint16_t> triangles;
    int32_t hullLength = 0;
    // the attachment whose deform keys drive this one (itself, or a linked
    // mesh's parent)
    const SkelAttachment* deformAttachment = this;
    // clipping: the slot after which clipping ends, -1 for the end
    int32_t endSlot = -1;
    // path
    bool closed = false, constantSpeed = true;
    SkelVec<float> lengths;
};

// Recomputes a region attachment's corners and texture coordinates from its
// region, size, scale, rotation and position.
void SkelRegion_UpdateOffset(SkelAttachment* region);
// A mesh's page texture coordinates from its region.
void SkelMesh_UpdateUVs(SkelAttachment* mesh);

struct SkelSkinEntry
{
    int32_t slot;
    SkelStr key;
    SkelAttachment* attachment;
};

struct SkelSkin
{
    SkelStr name;
    SkelVec<SkelSkinEntry> entries; // owns the attachments
    // The entries' indices sorted by slot, then key, then place (for
    // SkelSkin_Get); set when the skin is read.
    SkelVec<int32_t> lookup;
    SkelVec<int32_t> bones;
    // The constraints the skin brings (indices into the data's lists).
    SkelVec<int32_t> ikConstraints, transformConstraints, pathConstraints;
    ~SkelSkin();
};
SkelAttachment* SkelSkin_Get(const SkelSkin* skin, int32_t slot, const char* key);

struct SkelEventData
{
    SkelStr name;
    int32_t intValue = 0;
    float floatValue = 0;
    bool hasString = false;
    SkelStr stringValue;
    SkelStr audioPath;
    float volume = 1, balance = 0;
};

struct SkelEvent
{
    const SkelEventData* data = nullptr;
    float time = 0;
    int32_t intValue = 0;
    float floatValue = 0;
    bool hasString = false;
    SkelStr stringValue;
    float volume = 1, balance = 0;
};

enum class SkelTimelineType : uint8_t
{
    Rotate,
    Translate,
    TranslateX,
    TranslateY,
    Scale,
    ScaleX,
    ScaleY,
    Shear,
    ShearX,
    ShearY,
    RGBA,
    RGB,
    Alpha,
    RGBA2,
    RGB2,
    Attachment,
    Deform,
    DrawOrder,
    Event,
    IkConstraint,
    TransformConstraint,
    PathPosition,
    PathSpacing,
    PathMix
};

// Curve of the span after a key.
enum : uint8_t
{
    SKEL_CURVE_LINEAR = 0,
    SKEL_CURVE_STEPPED = 1,
    SKEL_CURVE_BEZIER = 2
};

struct SkelTimeline
{
    SkelTimelineType type = SkelTimelineType::Rotate;
    int32_t target = 0;   // bone, slot or constraint index
    int32_t channels = 1; // values per key
    // per key: time, then `channels` values
    SkelVec<float> frames;
    // per key: the curve kind; Bézier keys hold 4 floats per channel in
    // bezier (cx1, cy1, cx2, cy2, absolute time and value)
    SkelVec<uint8_t> curves;
    SkelVec<float> bezier;
    SkelVec<int32_t> bezierStart; // per key: first index in bezier, -1 none
    // The Bézier curves as ten straight pieces: per curve and channel, the
    // (time, value) ends of the pieces, at bezierStart / 4 x 20.
    SkelVec<float> bezierPoints;
    // attachment keys
    SkelVec<SkelStr> names;
    SkelVec<uint8_t> hasName;
    // deform keys: deltas of the whole vertex list per key
    const SkelAttachment* attachment = nullptr;
    SkelVec<SkelVec<float>> deforms;
    // draw-order keys: per key the setup index of the slot shown at each
    // position; empty for the setup order
    SkelVec<SkelVec<int32_t>> drawOrders;
    // events, sorted by time
    SkelVec<SkelEvent> events;

    // The channels a curve shapes: an IK key's bend direction is held to
    // the next key, so its curves cover mix and softness only.
    int32_t CurveChannels() const { return type == SkelTimelineType::IkConstraint ? channels - 1 : channels; }
    int32_t KeyCount() const { return int32_t(frames.size()) / (channels + 1); }
    float KeyTime(int32_t k) const { return frames[size_t(k) * size_t(channels + 1)]; }
};

struct SkelAnimation
{
    SkelStr name;
    float duration = 0;
    SkelVec<SkelTimeline> timelines;
    SkelVec<uint64_t> properties; // what the timelines key, sorted (for mixing)
};
// Cuts the timeline's Bézier curves into their straight pieces.
void SkelTimeline_SampleCurves(SkelTimeline& timeline);
// The properties a timeline keys (at most three ids).
int32_t SkelTimeline_Properties(const SkelTimeline& timeline, uint64_t out[3]);
// Sorts the animation's property list after its timelines were read.
void SkelAnimation_CollectProperties(SkelAnimation* animation);

struct SkelIkData
{
    SkelStr name;
    int32_t order = 0;
    bool skinRequired = false;
    SkelVec<int32_t> bones;
    int32_t target = 0;
    float mix = 1, softness = 0;
    int32_t bendDirection = 1;
    bool compress = false, stretch = false, uniform = false;
};

struct SkelTransformData
{
    SkelStr name;
    int32_t order = 0;
    bool skinRequired = false;
    SkelVec<int32_t> bones;
    int32_t target = 0;
    float offsetRotation = 0, offsetX = 0, offsetY = 0, offsetScaleX = 0, offsetScaleY = 0, offsetShearY = 0;
    float mixRotate = 1, mixX = 1, mixY = 1, mixScaleX = 1, mixScaleY = 1, mixShearY = 1;
    bool local = false, relative = false;
};

struct SkelPathData
{
    SkelStr name;
    int32_t order = 0;
    bool skinRequired = false;
    SkelVec<int32_t> bones;
    int32_t target = 0; // slot
    float position = 0, spacing = 0, mixRotate = 1, mixX = 1, mixY = 1, offsetRotation = 0;
    bool positionPercent = true; // position as a fraction of the path
    uint8_t spacingMode = 0;     // 0 length, 1 fixed, 2 percent, 3 proportional
    uint8_t rotateMode = 0;      // 0 tangent, 1 chain, 2 chain and scale
};

struct SkelSkeletonData
{
    SkelVec<SkelBoneData> bones;
    SkelVec<SkelSlotData> slots;
    SkelVec<SkelSkin*> skins;
    SkelSkin* defaultSkin = nullptr;
    SkelVec<SkelEventData> events;
    SkelVec<SkelAnimation*> animations;
    SkelVec<SkelIkData> ikConstraints;
    SkelVec<SkelTransformData> transformConstraints;
    SkelVec<SkelPathData> pathConstraints;
    SkelStr version, hash;
    float x = 0, y = 0, width = 0, height = 0, fps = 30;
    ~SkelSkeletonData();
};

int32_t SkelData_FindBone(const SkelSkeletonData* data, const char* name);
int32_t SkelData_FindSlot(const SkelSkeletonData* data, const char* name);
SkelSkin* SkelData_FindSkin(const SkelSkeletonData* data, const char* name);
SkelAnimation* SkelData_FindAnimation(const SkelSkeletonData* data, const char* name);
const SkelEventData* SkelData_FindEvent(const SkelSkeletonData* data, const char* name);

// Reads skeleton JSON of that length, resolving region and mesh attachments
// against the atlas. Null after an error; the reason is in *error (a
// hook-allocated copy is not needed: the text is the reader's).
SkelSkeletonData* SkelJson_Read(const char* text, size_t length, const SkelAtlas* atlas, SkelStr* error);
void SkelSkeletonData_Dispose(SkelSkeletonData* data);

// ---------------------------------------------------------------------------
// Posed skeletons

// Screen coordinates (y down) for every later pose.
void Skel_SetYDown(bool yDown);
bool Skel_GetYDown();

struct SkelBone
{
    const SkelBoneData* data = nullptr;
    int32_t parent = -1;
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    // What the world transform was made from: the local values as the
    // constraints left them.
    float ax = 0, ay = 0, arotation = 0, ascaleX = 1, ascaleY = 1, ashearX = 0, ashearY = 0;
    float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;
    bool active = true;
};

struct SkelSlot
{
    const SkelSlotData* data = nullptr;
    int32_t bone = 0;
    float color[4] = {1, 1, 1, 1};
    float dark[3] = {0, 0, 0};
    bool hasDark = false;
    const SkelAttachment* attachment = nullptr;
    SkelVec<float> deform;
};

struct SkelSkeleton
{
    const SkelSkeletonData* data = nullptr;
    SkelVec<SkelBone> bones;
    SkelVec<SkelSlot> slots;
    SkelVec<int32_t> drawOrder; // slot indices
    const SkelSkin* skin = nullptr;
    float color[4] = {1, 1, 1, 1};
    float x = 0, y = 0, scaleX = 1, scaleY = 1;
    // constraint mixes (animated)
    SkelVec<float> ikMix, ikSoftness;
    SkelVec<int32_t> ikBend;
    SkelVec<float> transformMix; // 6 per transform constraint
    SkelVec<float> pathValues;   // 5 per path constraint: position, spacing, mix rotate, x, y
    // The constraints in the order they apply (IK, then transform, then
    // path indices, as one numbering), set once from the data; and the
    // bones each one moved, reused by every pose.
    SkelVec<int32_t> constraintOrder;
    SkelVec<uint8_t> changedBones;
};

SkelSkeleton* SkelSkeleton_Create(const SkelSkeletonData* data);
void SkelSkeleton_Dispose(SkelSkeleton* skeleton);
void SkelSkeleton_UpdateWorldTransform(SkelSkeleton* skeleton);
void SkelSkeleton_SetToSetupPose(SkelSkeleton* skeleton);
void SkelSkeleton_SetBonesToSetupPose(SkelSkeleton* skeleton);
void SkelSkeleton_SetSlotsToSetupPose(SkelSkeleton* skeleton);
// The skin of that name (null name or none found: no skin). Attachments of
// the old skin shown by slots are replaced by the new skin's of the same
// key; without an old skin the setup attachments of the new one are shown.
void SkelSkeleton_SetSkinByName(SkelSkeleton* skeleton, const char* name);
const SkelAttachment* SkelSkeleton_GetAttachment(const SkelSkeleton* skeleton, int32_t slot, const char* key);
int32_t SkelSkeleton_FindBone(const SkelSkeleton* skeleton, const char* name);
int32_t SkelSkeleton_FindSlot(const SkelSkeleton* skeleton, const char* name);
// Shows (or with a null attachment hides) an attachment on a slot, resetting
// its deform.
void SkelSlot_SetAttachment(SkelSlot* slot, const SkelAttachment* attachment);

// World position of a region's four corners (8 floats: BL, UL, UR, BR).
void SkelRegion_ComputeWorldVertices(const SkelAttachment* region, const SkelBone& bone, float* out);
// World positions of a vertex attachment's vertices [start, start + count)
// in floats, written to out from outOffset on with that stride.
void SkelVertices_ComputeWorld(const SkelAttachment* attachment, const SkelSkeleton* skeleton,
                               const SkelSlot& slot, int32_t start, int32_t count, float* out,
                               int32_t outOffset, int32_t stride);
// Bone helpers.
float SkelBone_WorldRotationX(const SkelBone& bone);
float SkelBone_WorldRotationY(const SkelBone& bone);
float SkelBone_WorldScaleX(const SkelBone& bone);
float SkelBone_WorldScaleY(const SkelBone& bone);
void SkelBone_WorldToLocal(const SkelBone& bone, float worldX, float worldY, float* localX, float* localY);

// ---------------------------------------------------------------------------
// Animation state

struct SkelMix
{
    const SkelAnimation* from;
    const SkelAnimation* to;
    float duration;
};

struct SkelAnimationStateData
{
    const SkelSkeletonData* skeletonData = nullptr;
    SkelVec<SkelMix> mixes;
    float defaultMix = 0;
};
SkelAnimationStateData* SkelStateData_Create(const SkelSkeletonData* data);
void SkelStateData_Dispose(SkelAnimationStateData* data);
// Unknown names are reported and ignored.
void SkelStateData_SetMixByName(SkelAnimationStateData* data, const char* from, const char* to,
                                float duration);
void SkelStateData_SetMix(SkelAnimationStateData* data, const SkelAnimation* from, const SkelAnimation* to,
                          float duration);
float SkelStateData_GetMix(const SkelAnimationStateData* data, const SkelAnimation* from,
                           const SkelAnimation* to);

struct SkelTrackEntry
{
    const SkelAnimation* animation = nullptr;
    int32_t trackIndex = 0;
    bool loop = false;
    float trackTime = 0;
    float trackLast = -1; // track time at the last apply, -1 before it
    float mixTime = 0, mixDuration = 0;
    float alpha = 1;
    SkelTrackEntry* mixingFrom = nullptr;
    bool applied = false;
    bool mixApplied = false; // the mix was applied in full: the old entry can go
};

// Notification kinds of the listener.
constexpr int32_t SKEL_EVENT_START = 0;
constexpr int32_t SKEL_EVENT_INTERRUPT = 1;
constexpr int32_t SKEL_EVENT_END = 2;
constexpr int32_t SKEL_EVENT_COMPLETE = 3;
constexpr int32_t SKEL_EVENT_DISPOSE = 4;
constexpr int32_t SKEL_EVENT_EVENT = 5;

struct SkelAnimationState;
using SkelListener = void (*)(SkelAnimationState* state, SkelTrackEntry* entry, int32_t kind,
                              const SkelEvent* event);

struct SkelAnimationState
{
    SkelAnimationStateData* data = nullptr;
    SkelVec<SkelTrackEntry*> tracks;
    SkelListener listener = nullptr;
    void* rendererObject = nullptr;
    float timeScale = 1;
    struct Pending
    {
        SkelTrackEntry* entry;
        const SkelEvent* event;
    };
    SkelVec<Pending> events; // passed during the apply, sent after it
    bool dispatching = false;
};

SkelAnimationState* SkelState_Create(SkelAnimationStateData* data);
void SkelState_Dispose(SkelAnimationState* state);
// Advances every track by delta seconds (negative plays backwards).
void SkelState_Update(SkelAnimationState* state, float delta);
// Poses the skeleton from the tracks; event keys passed since the last
// apply reach the listener afterwards.
void SkelState_Apply(SkelAnimationState* state, SkelSkeleton* skeleton);
SkelTrackEntry* SkelState_SetAnimation(SkelAnimationState* state, int32_t track,
                                       const SkelAnimation* animation, bool loop);
void SkelState_ClearTrack(SkelAnimationState* state, int32_t track);
void SkelState_ClearTracks(SkelAnimationState* state);
SkelTrackEntry* SkelState_GetCurrent(const SkelAnimationState* state, int32_t track);
// The animation time of an entry: track time wrapped by the duration when
// looping, else held at the duration.
float SkelTrack_AnimationTime(const SkelTrackEntry* entry);

// Poses a skeleton with one animation at a time, without an animation state
// (all its timelines at full weight; events are not fired).
void SkelAnimation_Apply(const SkelAnimation* animation, SkelSkeleton* skeleton, float time, bool loop);

// ---------------------------------------------------------------------------
// Bounds

struct SkelPolygon
{
    const SkelAttachment* attachment = nullptr;
    SkelVec<float> vertices; // x, y pairs
};

struct SkelBounds
{
    SkelVec<SkelPolygon> polygons;
    int32_t count = 0; // polygons in use
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
};
SkelBounds* SkelBounds_Create();
void SkelBounds_Dispose(SkelBounds* bounds);
// The bounding-box attachments shown by the slots, in slot order, as world
// polygons, with their min/max box when updateBox.
void SkelBounds_Update(SkelBounds* bounds, const SkelSkeleton* skeleton, bool updateBox);
// The attachment of the first polygon containing the point / intersecting
// the segment; null for none (the min/max box is checked first).
const SkelAttachment* SkelBounds_ContainsPoint(const SkelBounds* bounds, float x, float y);
const SkelAttachment* SkelBounds_IntersectsSegment(const SkelBounds* bounds, float x1, float y1, float x2,
                                                   float y2);
bool SkelPolygon_ContainsPoint(const SkelPolygon& polygon, float x, float y);
bool SkelPolygon_IntersectsSegment(const SkelPolygon& polygon, float x1, float y1, float x2, float y2);

// ---------------------------------------------------------------------------
// Clipping

struct SkelClipper
{
    int32_t clipSlot = -1; // the slot that started clipping, -1 when not clipping
    int32_t endSlot = -1;
    const SkelAttachment* attachment = nullptr;
    SkelVec<SkelVec<float>> convex; // the clipping polygon as triangles (counter-clockwise)
    SkelVec<float> clippedVertices, clippedUVs;
    SkelVec<uint16_t> clippedTriangles;
    SkelVec<float> scratch, scratch2, world;
};
SkelClipper* SkelClipper_Create();
void SkelClipper_Dispose(SkelClipper* clipper);
// Starts clipping with the slot's clipping attachment (nothing while already
// clipping).
void SkelClipper_Start(SkelClipper* clipper, const SkelSkeleton* skeleton, int32_t slot,
                       const SkelAttachment* clip);
// Ends clipping after the slot that the attachment names.
void SkelClipper_EndSlot(SkelClipper* clipper, int32_t slot);
void SkelClipper_End(SkelClipper* clipper);
bool SkelClipper_IsClipping(const SkelClipper* clipper);
// Clips triangles (vertices as x, y pairs, uvs alike) into the clipper's
// clipped lists.
void SkelClipper_ClipTriangles(SkelClipper* clipper, const float* vertices, const uint16_t* triangles,
                               int32_t triangleIndexCount, const float* uvs);
