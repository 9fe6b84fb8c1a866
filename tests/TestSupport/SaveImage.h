// Game-save byte images for tests, written the way the game-file builder
// writes game data files: a plain model of the save (run globals, global
// variables, cameras, kept rooms with their layers, tiles and instances,
// virtual keys) laid out byte by byte, little-endian, with alignment 1, by
// code that shares nothing with the runner's own writer. Tests compare the
// runner's saves with these images and load images the runner never wrote.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace saveimage
{

// A saved value: its kind word, then the payload of that kind.
struct Value
{
    uint32_t kind = 5; // undefined
    double real = 0.0; // reals and bools
    std::string text;  // strings
    int64_t integer = 0;
    std::vector<Value> elements; // arrays

    static Value Real(double d);
    static Value Text(const std::string& s);
    static Value Undefined();
    static Value Unset();
    static Value Array(std::vector<Value> items);
};

struct PathState
{
    int32_t pathIndex = -1;
    float pathPosition = 0.0f, pathPrevious = 0.0f, pathSpeed = 0.0f, pathScale = 0.0f,
          pathOrientation = 0.0f;
    int32_t pathEndAction = 0;
    float pathXOffset = 0.0f, pathYOffset = 0.0f;
    int32_t timelineIndex = -1;
    float timelinePrevious = 0.0f, timelinePosition = 0.0f, timelineSpeed = 1.0f;
};

struct Instance
{
    int32_t id = 100001;
    uint32_t flags = 0x10;
    int32_t object = 0;
    int32_t sprite = -1;
    float imageIndex = 0.0f, imageSpeed = 1.0f, xscale = 1.0f, yscale = 1.0f, angle = 0.0f, alpha = 1.0f;
    uint32_t blend = 0xFFFFFF;
    int32_t mask = -1;
    float depth = 0.0f, x = 0.0f, y = 0.0f, xstart = 0.0f, ystart = 0.0f, xprevious = 0.0f, yprevious = 0.0f;
    float direction = 0.0f, speed = 0.0f, friction = 0.0f, gravityDirection = 270.0f, gravity = 0.0f;
    float hspeed = 0.0f, vspeed = 0.0f;
    float bboxLeft = 0.0f, bboxRight = 0.0f, bboxTop = 0.0f, bboxBottom = 0.0f; // record order
    bool persistent = false;
    std::array<int32_t, 12> alarms = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    std::optional<PathState> path;
    int32_t layer = -1;
    std::vector<std::pair<int32_t, Value>> members;
};

struct Background
{
    bool visible = false, foreground = false;
    int32_t index = -1;
    float x = 0.0f, y = 0.0f;
    bool htiled = true, vtiled = true;
    float hspeed = 0.0f, vspeed = 0.0f, xscale = 1.0f, yscale = 1.0f;
    int32_t blend = 0xFFFFFF;
    float alpha = 1.0f;
};

struct View
{
    bool visible = false;
    int32_t x = 0, y = 0, width = 640, height = 480;
    int32_t portX = 0, portY = 0, portWidth = 640, portHeight = 480;
    float angle = 0.0f;
    int32_t borderX = 32, borderY = 32, speedX = -1, speedY = -1, object = -1, surface = -1, camera = -1;
};

struct Tile
{
    float x = 0.0f, y = 0.0f;
    int32_t background = 0, left = 0, top = 0, width = 16, height = 16;
    float depth = 0.0f;
    int32_t id = 10000001;
    float xscale = 1.0f, yscale = 1.0f;
    int32_t blend = 0xFFFFFF;
    float alpha = 1.0f;
    bool visible = true;
};

// A layer element as its fields in record order ('i' s32, 'u' u32, 'f' f32,
// 's' string), each given as a number or a text.
struct Element
{
    std::vector<double> numbers;
    std::vector<std::string> texts; // for 's' fields, in order
};

struct Tilemap
{
    int32_t tileset = 0;
    std::string name;
    float x = 0.0f, y = 0.0f;
    int32_t width = 0, height = 0;
    float frame = 0.0f;
    std::vector<uint32_t> cells; // width x height
    uint32_t mask = 0xFFFFFFFF;
};

struct Layer
{
    int32_t id = 0;
    std::string name;
    int32_t depth = 0;
    float x = 0.0f, y = 0.0f, hspeed = 0.0f, vspeed = 0.0f;
    bool visible = true, dynamic = false;
    int32_t beginScript = -1, endScript = -1, effect = -1, shader = -1;
    std::vector<Element> backgrounds; // "iiiiiffiifffi"
    std::vector<Tilemap> tilemaps;
    std::vector<Element> sprites; // "ififffufff"
    std::vector<Element> tiles;   // "iiffiifffufii"
};

struct Room
{
    std::string caption;
    int32_t width = 640, height = 480, speed = 30;
    bool persistent = false;
    uint32_t colour = 0xC0C0C0;
    bool showColour = true;
    std::string creationCode;
    std::array<Background, 8> backgrounds;
    bool viewsEnabled = false;
    std::array<View, 8> views;
    std::vector<Tile> tiles;
    std::vector<Layer> layers;
    std::vector<Instance> active;
    std::vector<Instance> deactivated;
};

struct Save
{
    int32_t formatId = 852;
    int32_t gameId = 0;
    int32_t room = 0;
    int32_t roomCommand = -1;
    int32_t transitionKind = 0;
    int32_t score = 0;
    bool showScore = true, scoreShown = false;
    std::string captionScore;
    int32_t lives = -1;
    bool showLives = false;
    std::string captionLives;
    double health = 100.0;
    bool showHealth = false;
    std::string captionHealth = "Health: ";
    int32_t cursorSprite = -1;
    int32_t stepCounter = 0;
    bool drawingEnabled = true;
    // Global variable slots and the defined-variable flags.
    std::vector<Value> globals;
    std::vector<int32_t> definedFlags;
    // The camera block: the slot count and, per slot, nothing (empty) or the
    // camera's 111 numbers (id, 105 floats, target, three scripts, is-2D,
    // dirty) in record order.
    std::vector<std::optional<std::vector<double>>> cameras;
    int32_t lastInstanceId = 100000;
    int32_t lastTileId = 10000000;
    std::vector<std::optional<Room>> keptRooms;
    // The virtual-key section: its marker and slot count, then 44 bytes per
    // slot (taken as given).
    int32_t virtualKeyMarker = 852;
    int32_t virtualKeySlots = 0;
    std::vector<uint8_t> virtualKeyBytes;
};

std::vector<uint8_t> Write(const Save& save);

} // namespace saveimage
