// In-memory model of a game data file and its builder. Tests fill a GameFile
// (directly or from source text, see Source.h) and call Build() to get the
// file image; tvxbuild does the same from a .txs file.
#pragma once

#include "gamebuilder/Text.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace gamebuilder
{

using OptString = std::optional<std::string>; // nullopt is written as string reference 0

// One instruction of a code block, kept in the current numbering; the old
// numbering is applied when the file is written.
struct Instruction
{
    enum class Kind
    {
        Op,    // an instruction word with its operand
        Label, // a position in the code (no bytes)
        Word   // a raw 32-bit word written as it is
    };
    enum class Operand
    {
        None,     // no operand bytes (or, for a branch with a numeric offset, already in the word)
        Raw,      // `raw` written in the operand's size (4 or 8 bytes)
        String,   // index of `text` in the string table
        Variable, // variable operand: flags (bits 28-31) in `raw`, name in `text`, chained through VARI
        Function, // function named `text`, chained through FUNC
        Branch,   // word offset to label `text`, written into bits 0-22
        Offset    // byte offset of label `text` in the block's bytecode (push.i @label)
    };

    Kind kind = Kind::Op;
    int line = 0;
    uint32_t word = 0;
    Operand operand = Operand::None;
    uint64_t raw = 0;
    std::string text;
    int32_t varKind = 0; // the variable table kind a Variable operand is grouped under

    // Bytes the instruction takes in the code.
    int Size() const;
};

struct LocalName
{
    std::string name;
    std::optional<uint32_t> index; // defaults to the position in the block's list
};

// What a code entry carries besides its bytecode.
struct CodeEntryInfo
{
    std::string name;
    int line = 0;
    std::optional<uint16_t> locals; // defaults to the number of local names
    uint16_t args = 0;              // 13 bits
    uint8_t flags = 0;              // 3 bits, VM_CODE_FLAG_*
    std::vector<LocalName> localNames;
};

// A block whose code lies inside its parent's bytecode, starting at a label.
struct ChildEntry : CodeEntryInfo
{
    std::string label;
};

struct CodeBlock : CodeEntryInfo
{
    std::vector<Instruction> body;
    std::vector<ChildEntry> children; // written right after the parent, in this order

    // Appends assembly text (one instruction, label or directive per line;
    // see README.md). Line numbers in errors start at firstLine.
    CodeBlock& Assemble(std::string_view text, int firstLine = 1);
};

// An explicit variable-table entry. References in code find their entry by
// name and kind; entries that no code names get an occurrence count of 0.
struct VariableDecl
{
    std::string name;
    int32_t kind = -1;
    std::optional<int32_t> id;
    int line = 0;
};

// A code block given by name or by entry index.
struct CodeRef
{
    std::variant<std::string, uint32_t> target;
    int line = 0;
};

struct Script
{
    enum class Kind
    {
        Empty, // offset 0 in the script table
        Code,  // name + code index
        Text   // name + string reference (files without a code chunk)
    };
    Kind kind = Kind::Code;
    OptString name;
    CodeRef code;
    std::string text;
    int line = 0;
};

struct Header
{
    std::string tag = "GEN8"; // also "GEN7" or "GENL"
    // A release build: a game built with the debugger on waits at start for
    // the debugger that started it, so only a source that asks gets one.
    uint8_t debugDisabled = 1;
    uint8_t bytecodeVersion = 17;
    OptString configName = std::string("Default");
    int32_t lastInstanceId = 100000;
    int32_t lastTileId = 10000000;
    int32_t gameId = 0;
    OptString gameName = std::string("Game");
    // Word 11; default 2. Below version 8 that word is the room-order count,
    // so a value given here must agree with roomOrder.
    std::optional<int32_t> majorVersion;
    int32_t windowWidth = 800;
    int32_t windowHeight = 480;
    uint32_t infoFlags = 2;
    OptString displayName = std::string("Game"); // version 10 and later
    uint32_t steamAppId = 0;                     // version 13 and later
    uint32_t debuggerPort = 6502;                // version 14 and later
    std::vector<uint32_t> roomOrder;
    float gameSpeed = 60.0f; // version 14 and later in version-2 mode
    // Fields the runner does not interpret, by payload offset; zeros unless set.
    std::map<int, std::vector<uint8_t>> opaque;

    // Offsets and sizes of the opaque fields.
    static const std::map<int, int>& OpaqueFields();
    void SetOpaque(int offset, std::vector<uint8_t> bytes, int line = 0);
    int32_t EffectiveMajorVersion() const;
};

// The options chunk (OPTN). Option n is bit n of `flags`; the old layout
// writes it into that option's word as 0 or 1 (options 7, 19 and 24 and
// above have no word there and are not written).
struct OptionsChunk
{
    bool oldLayout = false;
    int32_t marker = -1;       // new layout: the first word (negative)
    int32_t layoutVersion = 2; // new layout: the second word
    uint64_t flags = (1ull << 4) | (0x3Full << 9) | (1ull << 16) | (1ull << 18);
    int32_t valueA = 100;
    int32_t windowColour = 0xFFFFFF;
    int32_t valueB = 0;
    int32_t valueC = 0;
    OptString textD;
    int32_t optionE = 0;
    // Named constants {name, value}, in order.
    std::vector<std::pair<OptString, OptString>> constants;
};

// One language of the language table (LANG): one string per key.
struct LanguageEntry
{
    OptString name;
    OptString region;
    std::vector<OptString> strings;
    int line = 0;
};

struct LanguageChunk
{
    std::vector<OptString> keys;
    std::vector<LanguageEntry> languages;
};

// What the debug-information file (".zrdebug") says about one code entry:
// its source text and its line table {code offset, source position}.
struct DebugCodeInfo
{
    CodeRef code;
    OptString source;
    std::vector<std::pair<uint32_t, uint32_t>> lines;
    bool hasLines = false;
};

struct DebugInfo
{
    std::vector<DebugCodeInfo> codes;
    std::vector<OptString> instanceNames;
    bool Empty() const { return codes.empty() && instanceNames.empty(); }
};

struct VariCounts
{
    std::optional<uint32_t> globals;   // default: entries of kind global (-5)
    std::optional<uint32_t> instances; // default: entries of kind self (-1)
    std::optional<uint32_t> maxLocals; // default: largest local count of any code entry
};

// One event of an object (OBJT): its type and subtype, and its action
// list. The subtype may name an object (collision events), resolved when
// the file is built.
struct ObjectEvent
{
    enum class Actions
    {
        Code,       // one action whose code index is that of `code`
        RawIndex,   // one action holding `rawIndex` as it is
        None,       // an action list with no actions
        NullAction, // one action offset of 0
    };
    int32_t type = 0;
    int32_t subtype = 0;
    std::optional<std::string> subtypeObject;
    Actions actions = Actions::Code;
    CodeRef code;
    int32_t rawIndex = -1;
    int line = 0;
};

// One object record of the object chunk (OBJT).
struct ObjectDef
{
    bool empty = false; // offset 0 in the record table
    OptString name;
    uint32_t sprite = 0xFFFFFFFFu; // the word as written
    bool visible = true;
    bool solid = false;
    int32_t depth = 0;
    bool persistent = false;
    int32_t parent = -1;
    std::optional<std::string> parentName; // resolved when the file is built
    int32_t mask = -1;
    // Physics fields, written for bytecode 6 and later (friction, awake and
    // kinematic from 9 on).
    bool usesPhysics = false;
    bool sensor = false;
    int32_t shape = 1;
    float density = 0.5f;
    float restitution = 0.1f;
    int32_t collisionGroup = 0;
    float linearDamping = 0.1f;
    float angularDamping = 0.1f;
    float friction = 0.2f;
    bool awake = true;
    bool kinematic = false;
    std::vector<std::pair<float, float>> vertices;
    std::optional<uint32_t> eventTypes; // E; default: 15, or more when an event's type needs it
    std::vector<ObjectEvent> events;
    int line = 0;
};

// One timeline record of the timeline chunk (TMLN): moments in the order
// given, each a time and an action list like an object event's.
struct TimelineMoment
{
    int32_t time = 0;
    ObjectEvent::Actions actions = ObjectEvent::Actions::Code;
    CodeRef code;
    int32_t rawIndex = -1;
    int line = 0;
};

struct TimelineDef
{
    bool empty = false; // offset 0 in the record table
    OptString name;
    std::vector<TimelineMoment> moments;
    int line = 0;
};

// One path record of the path chunk (PATH): kind, closed flag and
// precision as written, then the control points.
struct PathPointDef
{
    float x = 0.0f, y = 0.0f, speed = 100.0f;
};

struct PathDef
{
    bool empty = false; // offset 0 in the record table
    OptString name;
    int32_t kind = 0; // 0 straight, 1 smooth
    bool closed = true;
    int32_t precision = 4;
    std::vector<PathPointDef> points;
    int line = 0;
};

// One of the eight legacy backgrounds of a room record (ten words).
struct RoomBackgroundDef
{
    bool visible = false;
    bool foreground = false;
    int32_t index = -1;
    int32_t x = 0, y = 0;
    bool htiled = true, vtiled = true;
    int32_t hspeed = 0, vspeed = 0;
    bool stretch = false;
};

// One of the eight views of a room record (fourteen words).
struct RoomViewDef
{
    bool visible = false;
    int32_t x = 0, y = 0, width = 640, height = 480;
    int32_t portX = 0, portY = 0, portWidth = 640, portHeight = 480;
    int32_t borderX = 32, borderY = 32;
    int32_t speedX = -1, speedY = -1;
    int32_t object = -1;
    std::optional<std::string> objectName; // resolved when the file is built
};

// A code word of an instance definition or of a room: a code block, or an
// entry index written as it is (-1 for none).
struct CodeWord
{
    std::optional<CodeRef> code;
    int32_t raw = -1;
};

// An instance definition of a room (48 bytes).
struct RoomInstanceDef
{
    int32_t object = -1;
    std::optional<std::string> objectName; // resolved when the file is built
    int32_t x = 0, y = 0;
    std::optional<int32_t> id; // default: 100001 upward, in declaration order over all rooms
    CodeWord creation;
    CodeWord preCreation;
    float xscale = 1.0f, yscale = 1.0f;
    float imageSpeed = 1.0f;
    int32_t imageIndex = 0;
    uint32_t colour = 0xFFFFFFFFu;
    float angle = 0.0f;
    std::optional<std::string> layer; // its id joins that layer's instance list
    int line = 0;
};

// A legacy tile definition of a room (48 bytes).
struct RoomTileDef
{
    int32_t x = 0, y = 0;
    int32_t background = 0;
    int32_t left = 0, top = 0, width = 16, height = 16;
    int32_t depth = 0;
    std::optional<int32_t> id; // default: 10000001 upward over all rooms
    float xscale = 1.0f, yscale = 1.0f;
    uint32_t colour = 0xFFFFFFFFu;
};

// A layer record of a room (room format 2 and later).
struct RoomLayerDef
{
    OptString name;
    std::optional<int32_t> id; // default: 1 upward over all rooms
    int32_t type = 2; // 1 background, 2 instances, 3 assets, 4 tilemap, 5 none, 6 effect, 7 legacy tiles
    int32_t depth = 0;
    float x = 0.0f, y = 0.0f, hspeed = 0.0f, vspeed = 0.0f;
    bool visible = true;
    bool effectEnabled = false;
    std::vector<int32_t> instanceIds; // besides the instances that name the layer
    // Background layers (type 1).
    bool bgVisible = true, foreground = false, htiled = false, vtiled = false, stretch = false;
    int32_t sprite = -1;
    uint32_t colour = 0xFFFFFFFF; // blend in the low 24 bits, alpha x 255 in the top 8
    float imageIndex = 0.0f, imageSpeed = 1.0f;
    int32_t speedType = 0;
    // Tilemap layers (type 4): tileset -1 writes no tilemap.
    int32_t tileset = -1, columns = 0, rows = 0;
    std::vector<uint32_t> cells; // row by row; missing cells are 0
    // Asset layers (type 3).
    struct AssetTile
    {
        int32_t x = 0, y = 0, sprite = 0, left = 0, top = 0, width = 16, height = 16;
        int32_t depth = 0, id = 0; // written for legacy tiles only
        float xscale = 1.0f, yscale = 1.0f;
        uint32_t colour = 0xFFFFFFFF;
    };
    struct AssetSprite
    {
        OptString name;
        int32_t sprite = 0, x = 0, y = 0;
        float xscale = 1.0f, yscale = 1.0f;
        uint32_t colour = 0xFFFFFFFF;
        float imageSpeed = 1.0f;
        int32_t speedType = 0;
        float imageIndex = 0.0f, angle = 0.0f;
    };
    struct AssetSequence
    {
        OptString name;
        int32_t sequence = 0, x = 0, y = 0;
        std::optional<std::string> sequenceName; // resolved when the file is built
        float xscale = 1.0f, yscale = 1.0f;
        uint32_t colour = 0xFFFFFFFF;
        float speed = 1.0f;
        int32_t speedType = 0;
        float headPosition = 0.0f, angle = 0.0f;
        int line = 0;
    };
    std::vector<AssetTile> tiles;
    std::vector<AssetSprite> sprites;
    std::vector<AssetSequence> sequenceElements;
    // Legacy-tile layers (type 7).
    std::vector<AssetTile> legacyTiles;
    // The effect type and its properties (type 0 real, 1 colour, 2 string).
    OptString effectType;
    struct EffectProperty
    {
        int32_t type = 0;
        OptString name, value;
    };
    std::vector<EffectProperty> properties;
    int line = 0;
};

// One game shader of the shader chunk (SHDR): its name, type, the eight
// source texts (3 and 4 are the vertex and fragment programs the runner
// compiles), the attribute names and, with an extended block, its version
// (blobs are written as none).
struct ShaderDef
{
    bool empty = false; // offset 0 in the entry table
    OptString name;
    int32_t type = 1;
    OptString sources[8];
    std::vector<std::string> attributes;
    std::optional<int32_t> extendedVersion;
    int line = 0;
};

// One effect description of the FEDS chunk: the effect's name and its JSON
// text, both as plain NUL-terminated texts.
struct EffectDescriptionDef
{
    OptString name;
    OptString json;
    int line = 0;
};

// One room record of the room chunk (ROOM).
struct RoomDef
{
    bool empty = false; // offset 0 in the record table
    OptString name;
    OptString caption = std::string();
    int32_t width = 640, height = 480, speed = 30;
    bool persistent = false;
    uint32_t colour = 0xC0C0C0;
    bool showColour = true;
    CodeWord creation;
    bool viewsEnabled = false, clearViewBackground = false, clearDisplayBuffer = true;
    std::optional<uint32_t> version; // flags bits 16 and up; default 3 with sequences, 2 with layers, else 1
    // Physics fields, written for bytecode 6 and later.
    bool physics = false;
    float gravityX = 0.0f, gravityY = 10.0f, pixelsToMetres = 0.1f;
    uint32_t backgroundCount = 8, viewCount = 8; // entries written
    RoomBackgroundDef backgrounds[8];
    RoomViewDef views[8];
    std::vector<RoomInstanceDef> instances;
    std::vector<RoomTileDef> tiles;
    std::vector<RoomLayerDef> layers;
    std::vector<int32_t> sequences;
    int line = 0;
};

// A frame of a sprite: a texture-page entry by name or index, none
// (offset 0), or a picture (RGBA rows) that PackSpriteFrames puts on a
// texture page of its own and turns into an entry.
struct SpriteFrameDef
{
    enum class Kind
    {
        Entry,
        None,
        Picture,
    };
    Kind kind = Kind::Entry;
    std::variant<std::string, int32_t> entry = int32_t(0);
    std::vector<uint8_t> rgba; // Picture
    int width = 0, height = 0; // Picture
    int line = 0;
};

// Nine-slice settings of a sprite entry (the 40-byte block).
struct NineSliceDef
{
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool enabled = true;
    std::array<int32_t, 5> tileModes = {};
};

// Vector sprite data, the same inside a vector sprite entry and as a ".zrs"
// file. Coordinates, bounds and matrix offsets are in twentieths of a pixel;
// colours 0xAABBGGRR; matrices a, b, c, d, e, f map (x, y) to
// (a x + b y + c, d x + e y + f).
struct VectorFillDef
{
    int32_t kind = 1; // 1 solid, 2 gradient, 3 bitmap, or any other word
    uint32_t colour = 0;
    int32_t gradientType = 0; // 0 linear, 1 radial
    int32_t pageIndex = -1;   // gradients, format 8 and later
    std::array<float, 6> matrix = {1, 0, 0, 0, 1, 0};
    std::vector<std::pair<uint32_t, uint32_t>> stops; // ratio, colour
    int32_t addressMode = 0;                          // bitmap fills
    int32_t bitmapId = 0;
};

struct VectorMeshDef
{
    uint32_t kept = 0;
    int32_t fillStyle = -1, lineStyle = -1;
    std::vector<float> fillVertices;     // x, y pairs
    std::vector<uint32_t> keptPairs;     // two words per pair
    std::vector<uint32_t> fillTriangles; // three indices each
    std::vector<float> lineVertices;
    std::vector<uint32_t> lineTriangles;
    std::vector<uint32_t> fillFringeEdges; // two indices each
    std::vector<float> fillFringeNormals;  // one (x, y) per fill vertex
    std::vector<uint32_t> lineFringeEdges;
    std::vector<float> lineFringeNormals;
};

struct VectorSubShapeDef
{
    std::vector<VectorFillDef> fills;
    std::vector<uint32_t> lineColours;
    std::vector<VectorMeshDef> meshes;
};

struct VectorItemDef
{
    int32_t kind = 1; // 1 shape, 2 bitmap, or any other word
    int32_t id = 0;
    std::array<float, 4> bounds = {}; // shapes
    std::vector<VectorSubShapeDef> subShapes;
    uint32_t format = 0; // bitmaps
    int32_t width = 0, height = 0;
    int32_t pageIndex = -1;       // format 8 and later
    std::vector<uint8_t> a, b, c; // the pixel blocks, format 7 and earlier
};

struct VectorObjectDef
{
    int32_t present = 1, item = 0, depth = 1, clipDepth = 0;
    std::array<int32_t, 4> multiply = {256, 256, 256, 256};
    std::array<int32_t, 4> add = {};
    std::array<float, 4> bounds = {};
    std::array<float, 6> matrix = {1, 0, 0, 0, 1, 0};
};

struct VectorFrameDef
{
    std::array<float, 4> bounds = {}; // min x, max x, min y, max y
    std::vector<VectorObjectDef> objects;
};

struct VectorDef
{
    uint32_t version = 8; // 4 (no version word), 5, 6, 7 or 8
    std::vector<uint8_t> jpegTables;
    std::vector<VectorItemDef> items;
    uint32_t timelineKept = 0;
    std::array<float, 4> bounds = {}; // min x, max x, min y, max y
    int32_t width = 0, height = 0;    // the masks' size
    std::vector<VectorFrameDef> frames;
    std::vector<std::vector<uint8_t>> masks; // run bytes each
};

// The bytes of the vector data (Chunks_Vector.cpp).
std::vector<uint8_t> EncodeVectorData(const VectorDef& vector);
// A convex polygon (x, y pairs) as a mesh: its fill as a fan of triangles
// with a fringe along its outline (outward unit normals), and, with a
// stroke width above 0, its outline as a line of that width with a fringe
// on both sides.
void VectorPolygonMesh(VectorMeshDef& mesh, const std::vector<float>& points, float strokeWidth);
// Mask rows of '#' (solid) and '.' as runs: each byte bit 7 the value, the
// low 7 bits the length - 1.
std::vector<uint8_t> VectorMaskRuns(const std::vector<std::string>& rows);
// An alpha plane as a bitmap's block B: a u32 length, then the zlib stream.
std::vector<uint8_t> VectorAlphaBlock(const std::vector<uint8_t>& alpha);

// A ".zrs" vector sprite file written beside the game file.
struct VectorFileDef
{
    std::string name;
    VectorDef data;
};

// A sprite of the SPRT chunk. Unset sizes, box and masks come from the
// pictures of its frames (the first picture's size; the union of their
// pixels with alpha; one mask per frame for a precise sprite).
struct SpriteDef
{
    bool empty = false; // offset 0 in the table
    OptString name;
    std::optional<int32_t> width, height;
    int32_t xOrigin = 0, yOrigin = 0;
    std::optional<std::array<int32_t, 4>> bbox; // left, top, right, bottom
    int32_t bboxMode = 0;
    bool transparent = true, smooth = false, preload = true;
    int32_t collisionKind = 0; // 1 precise, 2 rotated box
    // The classic layout (word 56 the frame count) or the extended one; by
    // default extended in version-2 files, classic otherwise.
    std::optional<bool> extended;
    std::optional<int32_t> frameCountWord; // classic: word 56 as written (default: the frame count)
    uint32_t entryVersion = 1;
    int32_t kind = 0; // 0 bitmap, 1 vector, 2 skeleton, or any other word
    float speed = 15.0f;
    uint32_t speedType = 0;
    std::vector<SpriteFrameDef> frames;
    bool autoMasks = true;                       // masks from the pictures (precise sprites)
    std::vector<std::vector<std::string>> masks; // given masks: rows of '#' (solid) and '.'
    std::optional<NineSliceDef> nineSlice;       // entry version 3 and later, version-2 files
    std::optional<std::vector<uint8_t>> sequence; // the record after its 4 leading bytes (version 2 and later)
    std::optional<std::string> sequenceName;      // or the record of a declared sequence
    uint32_t vectorFormat = 8;                    // kind 1
    std::vector<uint8_t> vectorData;              // kind 1: after the frame table
    std::optional<VectorDef> vector;              // kind 1: the data from its parts (instead of vectorData)
    std::vector<uint8_t> skeletonBlock;           // kind 2
    int line = 0;
};

// A texture page of the TXTR chunk. The image comes from a PNG file and is
// written as the file's bytes (Png), as the compressed format (Fioq), its
// bzip2 form (Fioq2) or raw pixels ("RAW " of 32-bit pixels, or of 16-bit
// 4:4:4:4 ones); a page may also hold given bytes (Data) or no data.
struct TexturePageDef
{
    enum class Format
    {
        Png,
        Fioq,
        Fioq2,
        Raw,
        Raw16,
        Data,
        None,
    };
    std::string name;
    std::string file;          // for messages
    std::vector<uint8_t> data; // the PNG file (Data: the page bytes)
    Format format = Format::Png;
    bool scalable = false; // bit 0 of the flag word
    uint32_t mipWord = 0;  // written in version-2 files
    int line = 0;
};

// A texture-page entry of the TPAG chunk (22 bytes); `page` names the page
// by name or holds an index written as it is.
struct TexturePageEntryDef
{
    bool empty = false; // offset 0 in the table
    std::string name;
    std::optional<std::string> pageName;
    int32_t page = 0;
    int16_t x = 0, y = 0, w = 0, h = 0;
    int16_t xOffset = 0, yOffset = 0;
    std::optional<int16_t> cropWidth, cropHeight;         // default w, h
    std::optional<int16_t> originalWidth, originalHeight; // default: the crop size
    int line = 0;
};

// A texture group of the TGIN chunk: its page list (names or indices) and
// member lists.
struct TextureGroupDef
{
    OptString name;
    std::vector<std::variant<std::string, int32_t>> textures;
    std::vector<int32_t> sprites, skeletons, fonts, tilesets;
    int line = 0;
};

// An embedded image of the EMBI chunk: a name and a texture-page entry (by
// name; none writes 0).
struct EmbeddedImageDef
{
    OptString name;
    std::optional<std::string> entry;
    int line = 0;
};

// A glyph record of a font (FONT): the rectangle on the font's entry, the
// pen advance, the offset from the pen, and the kerning pairs {preceding
// code point, amount}.
struct FontGlyphDef
{
    uint32_t codePoint = 0;
    int16_t x = 0, y = 0, w = 0, h = 0;
    int16_t shift = 0, offset = 0;
    std::vector<std::pair<int16_t, int16_t>> kerning;
    int line = 0;
};

// A font of the FONT chunk; `entry` names its texture-page entry.
struct FontDef
{
    bool empty = false; // offset 0 in the table
    OptString name;
    OptString face;
    float size = 12.0f;
    bool bold = false, italic = false;
    uint32_t first = 32, charset = 0;
    std::optional<int32_t> antialias; // written as level + 1; none: 0
    int32_t last = 127;
    std::optional<std::string> entry;
    float scaleX = 1.0f, scaleY = 1.0f;
    int32_t ascender = 0;
    std::vector<FontGlyphDef> glyphs;
    int line = 0;
};

// A background or tileset of the BGND chunk; `entry` names its
// texture-page entry. The tile ids run tile by tile, frames per tile each.
struct BackgroundDef
{
    bool empty = false;
    OptString name;
    bool transparent = false, smooth = false, preload = false;
    std::optional<std::string> entry;
    bool tileset = false;                  // tileset fields were given
    std::optional<int32_t> tilesetVersion; // default: 2 for a tileset, else 0
    int32_t tileWidth = 0, tileHeight = 0, borderX = 0, borderY = 0, columns = 0;
    int32_t framesPerTile = 1, tileCount = 0;
    int64_t frameTime = 0;
    std::vector<uint32_t> tileIds;
    int line = 0;
};

// One function of an extension file (EXTN): the name scripts call, its
// global id, call kind, return and argument types (1 string, other codes
// real) and the library symbol.
struct ExtensionFunctionDef
{
    OptString name;
    int32_t id = 0;
    int32_t kind = 11;
    int32_t returnType = 2;
    OptString externalName;
    std::vector<int32_t> argTypes;
    int line = 0;
};

// One library file of an extension package, with its initialisation and
// finalisation function names.
struct ExtensionFileDef
{
    bool empty = false; // offset 0 in the package's file table
    OptString fileName;
    OptString initName;
    OptString finalName;
    int32_t kind = 1;
    std::vector<ExtensionFunctionDef> functions;
    int line = 0;
};

struct ExtensionPackageDef
{
    bool empty = false; // offset 0 in the package table
    OptString name;
    OptString kept1; // the record's second and third strings
    OptString kept2;
    std::vector<ExtensionFileDef> files;
    int line = 0;
};

// One sound of the sound table (SOND) with its data: a WAV or Ogg Vorbis
// file's bytes, written as an entry of the AUDO chunk of its group (the
// game file for group 0, or when the game has no audio groups; else the
// group's file "audiogroup%d.dat").
struct SoundDef
{
    bool empty = false; // offset 0 in the record table
    OptString name;
    // 0 or below: from memory as PCM; 1-100 streamed from its file in the
    // bundle; 101 a WAV in memory; 102 Ogg Vorbis in memory; 103 Ogg Vorbis
    // decoded whole at load.
    int32_t kind = 101;
    OptString fileName;
    float volume = 1.0f;
    int32_t group = 0;
    std::optional<int32_t> dataIndex; // default: its entry's index in its group's AUDO
    std::optional<std::vector<uint8_t>> data;
    int line = 0;
};

// Animation curves (ACRV, and curves inside sequence records): channels of
// control points, each channel linear (0), catmull-rom (1) or bezier (2).
struct CurvePointDef
{
    float x = 0.0f, value = 0.0f;
    float inX = 0.0f, inY = 0.0f, outX = 0.0f, outY = 0.0f;
};

struct CurveChannelDef
{
    OptString name;
    int32_t type = 0;
    int32_t iterations = 16;
    std::vector<CurvePointDef> points;
};

struct CurveDef
{
    bool empty = false; // offset 0 in the ACRV table
    OptString name;
    std::vector<CurveChannelDef> channels;
    int line = 0;
};

// One channel record of a sequence keyframe: its channel number and the
// words of its kind (numbers, string references), or, for broadcast
// messages, its texts and, for moments, its function name; real and colour
// channels may embed a curve.
struct SequenceChannelDef
{
    struct Word
    {
        enum class Kind
        {
            Int,
            Float,
            String,
            Sequence, // a sequence by name, resolved when the file is built
            Object,   // an object by name
            Sprite,   // a sprite by name
            Curve,    // an ACRV curve by name
        };
        Kind kind = Kind::Int;
        int32_t i = 0;
        float f = 0.0f;
        OptString text;
    };
    int32_t channel = 0;
    std::vector<Word> words;
    std::optional<CurveDef> embeddedCurve;
    std::vector<OptString> messages; // broadcast messages
    OptString moment;                // a moment's function name (none: n = 0)
};

struct SequenceKeyframeDef
{
    float frame = 0.0f, length = 1.0f;
    bool stretch = false, disabled = false;
    std::vector<SequenceChannelDef> channels;
    int line = 0;
};

// A track record: its model name (written after a two-character prefix),
// fields, tags {kind, link id}, owned curves, subtracks and keyframes.
struct SequenceTrackDef
{
    std::string model;
    OptString name;
    int32_t subType = 0, traits = 0;
    bool creationOnly = false;
    std::vector<std::pair<int32_t, int32_t>> tags;
    std::vector<CurveDef> ownedCurves;
    std::vector<SequenceTrackDef> subtracks;
    int32_t interpolation = 0;
    std::vector<SequenceKeyframeDef> keys;
    int line = 0;
};

// A sequence of the SEQN chunk (or, sprite_only, only the record a sprite
// carries).
struct SequenceDef
{
    bool empty = false; // offset 0 in the SEQN table
    OptString name;
    int32_t loopMode = 0;
    float speed = 30.0f;
    int32_t speedType = 0;
    float length = 60.0f;
    int32_t xOrigin = 0, yOrigin = 0;
    float volume = 1.0f;
    std::vector<SequenceKeyframeDef> messages;
    std::vector<SequenceTrackDef> tracks;
    std::vector<std::pair<int32_t, OptString>> eventFunctions;
    std::vector<SequenceKeyframeDef> moments;
    bool spriteOnly = false;
    int line = 0;
};

struct RawChunk
{
    std::string tag;
    std::vector<uint8_t> payload;
    int line = 0;
};

// Deliberate damage, applied after the file has been laid out.
struct Malformations
{
    struct Poke
    {
        std::string tag; // first chunk with this tag
        uint32_t offset; // within its payload
        uint32_t value;  // written as a little-endian u32
        int line = 0;
    };
    std::optional<std::array<char, 4>> magic;    // e.g. "MROF"
    std::optional<uint32_t> containerLength;     // the u32 at offset 4
    std::map<std::string, uint32_t> chunkLength; // declared length of the first chunk with the tag
    std::vector<Poke> pokes;
    std::vector<uint8_t> append;    // bytes after the container
    std::optional<size_t> truncate; // cut the image to this many bytes
};

// One asset's tags in the TAGS chunk.
struct AssetTagsDef
{
    bool empty = false; // never: every record is written
    int32_t kind = 0;
    int32_t index = 0;
    std::vector<std::string> tags;
};

// TAGS: the tag names (every name an asset record uses, in the order first
// used, after those named by tag_names) and the asset records.
struct TagsChunk
{
    uint32_t version = 1;
    std::vector<std::string> names;
    std::vector<AssetTagsDef> assets;
};

struct GameFile
{
    Header header;
    std::vector<std::string> strings; // string constants placed first, in this order
    std::vector<CodeBlock> code;
    std::vector<VariableDecl> variables;
    VariCounts vari;
    std::vector<std::string> functions; // function-table entries placed first, in this order
    std::vector<Script> scripts;
    std::vector<CodeRef> glob;
    std::vector<CodeRef> gmen;
    std::vector<RawChunk> rawChunks;
    std::optional<OptionsChunk> options;
    std::optional<LanguageChunk> languages;
    std::vector<PathDef> paths;         // PATH, written when there is any
    std::vector<TimelineDef> timelines; // TMLN, written when there is any
    std::vector<ObjectDef> objects;     // OBJT, written when there is any
    std::vector<SoundDef> sounds;       // SOND, and AUDO with their data
    std::vector<OptString> audioGroups; // AGRP (group 0 first), written when there is any
    std::vector<RoomDef> rooms;         // ROOM, written when there is any
    std::vector<ShaderDef> shaders;                  // SHDR, written when there is any
    std::vector<SequenceDef> sequences;              // SEQN (those not sprite_only), written when there is any
    std::vector<CurveDef> animCurves;                // ACRV, written when there is any
    std::vector<EffectDescriptionDef> effectDescriptions; // FEDS, written when there is any
    std::vector<SpriteDef> sprites;                  // SPRT, written when there is any
    std::vector<VectorFileDef> vectorFiles;          // ".zrs" files, written beside the game file
    std::vector<TexturePageDef> texturePages;        // TXTR
    std::vector<TexturePageEntryDef> textureEntries; // TPAG
    std::vector<TextureGroupDef> textureGroups;      // TGIN
    uint32_t textureGroupVersion = 1;
    std::vector<EmbeddedImageDef> embeddedImages; // EMBI
    uint32_t embeddedImageVersion = 1;
    std::vector<FontDef> fonts;             // FONT
    std::vector<BackgroundDef> backgrounds; // BGND
    std::optional<TagsChunk> tags;                 // TAGS
    std::vector<ExtensionPackageDef> extensions; // EXTN, written when there is any
    DebugInfo debug;                    // the companion debug-information file
    std::vector<std::string> order;     // tags placed first, in this order
    std::set<std::string> omit;         // tags not written
    Malformations malform;

    CodeBlock& AddCode(std::string name, std::string_view assembly = {});

    // Lays the file out and returns its image. Throws Error.
    std::vector<uint8_t> Build() const;
    // The debug-information file for that image: DBGI (line tables by code
    // index), INST (instance names) and SCPT (source texts by code index).
    std::vector<uint8_t> BuildDebugFile() const;
    // The audio group files, by group id (1 and up), for the groups whose
    // sounds have data: "FORM", its length, then one AUDO chunk whose entry
    // offsets count from the start of that file.
    std::map<int32_t, std::vector<uint8_t>> BuildAudioGroupFiles() const;

    // The sounds with data whose entries go into the AUDO of a group, in
    // order (group 0 takes every sound when there are no groups).
    std::vector<const SoundDef*> SoundsOfGroup(int32_t group) const;
    // The data index written for a sound: given, else its place in its group.
    int32_t SoundDataIndex(const SoundDef& sound) const;
};

// Puts the pictures of every sprite's frames on one new texture page
// ("__sprite_frames", PNG), each cut to its pixels with alpha, and makes
// them entries of that page ("__sprite<n>_<frame>"); fills in the sizes,
// boxes and masks that the sprites leave to their pictures. Nothing when no
// frame is a picture. Throws Error for frames of unequal sizes.
void PackSpriteFrames(GameFile& game);

// Tags in the order a complete file holds them; GEN8 is first. Chunks with
// other tags follow these.
const std::vector<std::string>& DefaultChunkOrder();

} // namespace gamebuilder
