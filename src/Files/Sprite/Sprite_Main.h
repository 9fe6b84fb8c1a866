// The sprite table: every sprite of the running game, by index, with its
// name and a name index. It is filled from the SPRT chunk, and sprites are
// added, replaced, duplicated, copied and deleted at run time. Indices are
// never reused: a deleted slot stays empty and new sprites are appended.
//
// A sprite can be added from an image file (a horizontal strip), or from an
// image fetched over HTTP: the slot is made at once and filled later, and
// the game learns of it through the "Image Loaded" asynchronous event
// (subtype 60), which fires in every case; its async_load map says what
// happened. Only a decoded answer with HTTP status 200 fills the sprite.
//
// A file whose extension is ".zrs" (any case) is a vector sprite file; a
// ".json" file is a skeleton description with its ".atlas" beside it.
//
// Main thread only (asynchronous completions run in the asynchronous stage
// of the step, under "HttpMutex").
#pragma once

#include <cstdint>

class CSprite;
class CNineSliceData;
class IBitmap;
struct HTTP_REQ_CONTEXT;

// The state of one asynchronous image load (five ints, in this order).
struct SpriteLoadRequest
{
    int32_t sprite;
    int32_t imageCount;
    int32_t xOrigin;
    int32_t yOrigin;
    int32_t flags; // SPRITE_LOAD_*
};
constexpr int32_t SPRITE_LOAD_PRECISE = 1;
constexpr int32_t SPRITE_LOAD_TRANSPARENT = 2;
constexpr int32_t SPRITE_LOAD_SMOOTH = 4;
constexpr int32_t SPRITE_LOAD_PRELOAD = 8;

// The asynchronous other-event an image load completes with.
constexpr int32_t SPRITE_EVENT_IMAGE_LOADED = 60;

// Deletes every sprite and name and empties the name index (before the
// game data file's chunks are read).
void Sprite_Init();
// The SPRT chunk. False after a load error ("Error on load\nSPRT: ...").
bool Sprite_Load(const uint8_t* payload, uint32_t length);
// Own textures and frame entries of every run-time sprite (after graphics
// start).
void Sprite_InitTextures();
// Deletes every sprite (shutdown); the name index is emptied by Sprite_Init.
void Sprite_Free();

// Lookups. Sprite_Get: null outside the table or for an empty slot.
int32_t Sprite_Count(); // non-empty slots
int32_t Sprite_TableSize();
bool Sprite_Exists(int32_t index);
CSprite* Sprite_Get(int32_t index);
// "<undefined>" for an index that names no sprite.
const char* Sprite_GetName(int32_t index);
// By exact name; -1 when none.
int32_t Sprite_Find(const char* name);

// sprite_add: an image file from the save area or the bundle, or an
// "http://" / "https://" URL. The new index, or -1 (and no new sprite),
// also when a frame's texture cannot be had (the driver's copy of its
// pixels would take the room the runner and the driver keep).
int32_t Sprite_Add(const char* file, int32_t imageCount, bool precise, bool transparent, bool smooth,
                   bool preload, int32_t xOrigin, int32_t yOrigin);
// sprite_replace: refills a slot (a URL returns false at once and fills it
// later). False for a bad index or a missing file.
bool Sprite_Replace(int32_t index, const char* file, int32_t imageCount, bool precise, bool transparent,
                    bool smooth, bool preload, int32_t xOrigin, int32_t yOrigin);
// A new empty sprite named "__newsprite<index>".
int32_t Sprite_CreateEmpty();
// sprite_create_from_surface: a new sprite of one frame from the picture
// read from a surface; -1 (and no new sprite) when there is no picture or
// its texture cannot be had.
int32_t Sprite_CreateFromBitmap(IBitmap* picture, bool precise, bool transparent, bool smooth, bool preload,
                                int32_t xOrigin, int32_t yOrigin, bool keepAlpha);
// sprite_duplicate: the new index, or -1 (and no new sprite) also when a
// frame's texture cannot be had.
int32_t Sprite_Duplicate(int32_t index);
// sprite_assign: false when the source names no sprite or the
// destination no slot.
bool Sprite_Assign(int32_t destination, int32_t source);
// sprite_delete: false for an index that names no sprite.
bool Sprite_Delete(int32_t index);

// Asynchronous image loads (also entries 36-38 of the extensions' runner
// interface).
SpriteLoadRequest* Sprite_CreateForAsyncLoad(int32_t* index, int32_t xOrigin, int32_t yOrigin,
                                             int32_t imageCount, int32_t flags);
int32_t Sprite_OnAsyncImageLoaded(HTTP_REQ_CONTEXT* request, void* user, int32_t* asyncMap);
void Sprite_OnAsyncImageCleanup(HTTP_REQ_CONTEXT* request);

// A file's whole bytes (a MemAlloc block), from the save area when it is
// there, else from the bundle; null when neither has it.
uint8_t* Sprite_ReadFile(const char* file, int64_t* size);

// Every instance of the running room (active and deactivated) whose sprite
// is that one gets its bounding box recomputed.
void Sprite_MarkInstancesDirty(int32_t sprite);

// Whether a sprite other than `except` holds those nine-slice settings.
bool Sprite_NineSliceHeldElsewhere(const CNineSliceData* settings, const CSprite* except);

// Installs what the sprite layer gives the others: the SPRT reader, the
// instances' sprite services (sizes, boxes, animation speed and the precise
// collision tests) and the extensions' asynchronous image loads.
void Sprite_InstallServices();
// Back to the program-start state (tests, the next game): every sprite and
// name freed, the name index too.
void Sprite_Reset();
