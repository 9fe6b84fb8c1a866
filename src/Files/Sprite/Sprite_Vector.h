// Vector sprites (sprite kind 1): a sprite drawn from shapes instead of
// bitmaps. Its data is a table of items (shapes, and the bitmaps that shapes
// use as fills) and a timeline of frames, each frame a depth-ordered list of
// display objects that place an item with a transform and a colour
// transform. Shapes arrive triangulated, with the fringe that anti-aliasing
// draws already prepared, so drawing tessellates nothing (Sprite_VectorDraw).
//
// The data format is the same inside a sprite entry of the game data file
// (after the entry's vector header: the format version and, from version 8,
// the sprite's texture-page entries) and as the whole of a ".zrs" vector
// sprite file. Words are 32-bit little-endian; shape coordinates are in
// twentieths of a pixel; colours 0xAABBGGRR; a 2 x 3 matrix is six floats a,
// b, c, d, e, f mapping (x, y) to (a x + b y + c, d x + e y + f), held as a
// 4 x 4 row-vector matrix, and followed in the data by three reserved words.
//
// The data carries no total length; the reader checks every count and
// length against the bytes it was given and refuses data that runs past
// them. Palette indices outside the palette read as transparent, mask runs
// stop at the end of the mask, and masks hold no more than their runs reach
// (within a budget).
//
// Main thread only (textures are made while reading).
#pragma once

#include "Files/Graphics/Graphics_Matrix.h"
#include "Platform/Platform_Array.h"

#include <cstddef>
#include <cstdint>

class CSprite;

// Item kinds and fill style kinds.
constexpr int32_t SWF_ITEM_SHAPE = 1;
constexpr int32_t SWF_ITEM_BITMAP = 2;
constexpr int32_t SWF_FILL_SOLID = 1;
constexpr int32_t SWF_FILL_GRADIENT = 2;
constexpr int32_t SWF_FILL_BITMAP = 3;
// Gradient types.
constexpr int32_t SWF_GRADIENT_LINEAR = 0;
constexpr int32_t SWF_GRADIENT_RADIAL = 1;

// Vector coordinates are twentieths of a pixel.
constexpr float SWF_UNIT_SCALE = 0.05f;

// An item of the table; an item of an unknown kind is only this record.
struct SWFItem
{
    virtual ~SWFItem() = default;
    int32_t kind = 0;
    int32_t id = 0;
};

struct SWFFillStyle
{
    virtual ~SWFFillStyle() = default;
    int32_t kind = 0;
};

struct SWFSolidFill final : SWFFillStyle
{
    uint32_t colour = 0;
};

struct SWFGradientStop
{
    int32_t ratio; // 0..255
    uint32_t colour;
};

struct SWFGradient final : SWFFillStyle
{
    ~SWFGradient() override;
    // The ramp colour at position t (0..255, clamped).
    uint32_t ColourAt(int32_t t) const;
    // The ramp texture: 256 x 1 for a linear gradient, 64 x 64 for a radial
    // one centred on texel (31, 31); none for another type.
    void BuildTexture();

    int32_t type = 0;
    int32_t pageIndex = -1; // texture-page entry of the sprite, -1 when none
    Matrix4x4 uv;
    TArray<SWFGradientStop> stops;
    int32_t textureId = -1;
};

struct SWFBitmapFill final : SWFFillStyle
{
    int32_t addressMode = 0; // 0 and 2 repeat, anything else clamps
    int32_t bitmapId = 0;
    int32_t bitmapIndex = -1; // index of the bitmap item, -1 when none
    Matrix4x4 uv;
};

// One triangulated piece of a sub-shape. Index arrays hold three (triangles)
// or two (fringe edges) vertex indices per element; positions and normals
// two floats per element.
struct SWFMesh
{
    TArray<float> fillVertices;
    TArray<uint32_t> keptPairs; // two words per pair, not drawn
    TArray<uint16_t> fillTriangles;
    TArray<float> lineVertices;
    TArray<uint16_t> lineTriangles;
    TArray<uint16_t> fillFringeEdges;
    TArray<float> fillFringeNormals;
    TArray<uint16_t> lineFringeEdges;
    TArray<float> lineFringeNormals;
    uint32_t kept = 0;
    int32_t fillStyle = -1; // -1: no fill
    int32_t lineStyle = -1; // -1: no line
    uint32_t fillVertexCount = 0, keptPairCount = 0, fillTriangleCount = 0, lineVertexCount = 0,
             lineTriangleCount = 0, fillFringeEdgeCount = 0, fillFringeNormalCount = 0,
             lineFringeEdgeCount = 0, lineFringeNormalCount = 0;
};

struct SWFSubShape
{
    ~SWFSubShape();
    TArray<SWFMesh*> meshes;
    TArray<SWFFillStyle*> fillStyles; // null for a style of an unknown kind
    TArray<uint32_t> lineColours;
};

struct SWFShape final : SWFItem
{
    ~SWFShape() override;
    TArray<SWFSubShape*> subShapes;
    float bounds[4] = {}; // as stored
};

struct SWFBitmap final : SWFItem
{
    ~SWFBitmap() override;
    // Decodes the pixels of a bitmap item of format version 7 or below into
    // its texture (none when they cannot be decoded).
    void Decode(uint32_t format, const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength,
                const uint8_t* c, size_t cLength, const uint8_t* tables, size_t tablesLength);

    int32_t textureId = -1;
    int32_t pageIndex = -1; // texture-page entry of the sprite; -1: the bitmap's own texture
    int32_t width = 0, height = 0;
};

// The sprite's item table.
struct SWFItemTable
{
    ~SWFItemTable();
    TArray<SWFItem*> items;
};

struct SWFDisplayObject
{
    int32_t present = 0; // 0 draws nothing
    int32_t item = 0;
    int32_t depth = 0;
    int32_t clipDepth = 0;    // above 0: a mask for the following objects up to that depth
    int32_t multiply[4] = {}; // r, g, b, a; 256 is 1.0
    int32_t add[4] = {};
    int32_t fringeAdd[4] = {}; // 0, then the green, blue and alpha adds
    float bounds[4] = {};      // pixels
    Matrix4x4 transform;
};

struct SWFFrame
{
    TArray<SWFDisplayObject> objects;
    float minX = 0, maxX = 0, minY = 0, maxY = 0; // pixels
};

struct SWFTimeline
{
    ~SWFTimeline();
    TArray<SWFFrame*> frames;
    uint32_t kept = 0;
    float minX = 0, maxX = 0, minY = 0, maxY = 0; // pixels
};

// The largest header version the reader knows of (any version reads as
// the highest one it reaches: 5, 6 and 8 add fields).
constexpr uint32_t SWF_FORMAT_VERSION_MAX = 8;

// The collision mask bytes that one vector sprite file may make, and that
// all vector entries of the game data file may make together. A run byte
// stands for up to 128 pixels, so a small file can declare masks of any
// size; the masks hold only what their runs reach (see
// CSprite::UnpackVectorMasks), and these bound that.
constexpr int64_t SWF_MASK_BYTES_PER_FILE = int64_t(1) << 28;
constexpr int64_t SWF_MASK_BYTES_PER_GAME = int64_t(1) << 30;
// The *error of masks that would pass their budget.
extern const char* const SWF_ERROR_MASK_BUDGET;

// Reads the vector data (length bytes) into the sprite with that origin.
// False, leaving the sprite without vector data, for data that runs past
// its length; then *error names what was damaged (when error is given). The
// masks take their bytes from *maskBudget (null: SWF_MASK_BYTES_PER_FILE of
// their own); masks that would pass it are refused the same way, with
// *error SWF_ERROR_MASK_BUDGET.
bool Sprite_LoadVectorData(CSprite* sprite, const uint8_t* data, size_t length, int32_t xOrigin,
                           int32_t yOrigin, const char** error, int64_t* maskBudget = nullptr);
// sprite_add of a ".zrs" file: reads the whole file from the save area when
// it is there, else from the bundle; on success the sprite is a vector
// sprite. False for a missing or damaged file, and for one whose masks
// would pass SWF_MASK_BYTES_PER_FILE (with a line on the log).
bool Sprite_LoadVectorFile(CSprite* sprite, const char* file, int32_t xOrigin, int32_t yOrigin);
