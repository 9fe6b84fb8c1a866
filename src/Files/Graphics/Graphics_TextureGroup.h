// Texture groups and embedded images of the game data file, and the texture
// debug log.
//
// The TGIN chunk lists the texture groups: named sets of texture pages with
// the sprites, skeleton sprites, fonts and tilesets placed on them. Scripts
// ask whether a group's pages are in video memory, load them ahead of time,
// unload them and list a group's members. The EMBI chunk names the images
// the engine itself needs (the particle shapes) and points at their
// texture-page entries. Both are read once per game and point into the
// loaded file image. Main thread only.
#pragma once

#include <cstdint>

struct GLTexture;
struct TexturePageEntry;

struct TextureGroup
{
    const char* name; // in the file image; null for none
    int32_t textureCount;
    int32_t ownTextureCount;
    int32_t spriteCount;
    int32_t skeletonCount;
    int32_t fontCount;
    int32_t tilesetCount;
    // Texture ids: the group's own page list (page indices until the pages
    // exist), then the atlas pages of its skeleton sprites (owned).
    int32_t* textureIds;
    // The u32 index lists in the file image.
    const uint8_t* sprites;
    const uint8_t* skeletons;
    const uint8_t* fonts;
    const uint8_t* tilesets;
};

struct EmbeddedImage
{
    const char* name;        // null for none
    TexturePageEntry* entry; // null for none
};

// What texture groups need of skeleton sprites (installed by the asset
// layer; without it skeleton sprites have no atlas pages).
struct TextureGroupServices
{
    int32_t (*atlasTextureCount)(int32_t sprite);
    int32_t (*atlasTexture)(int32_t sprite, int32_t page);
    // After the EMBI chunk: the particle system looks up its shape images.
    void (*embeddedImagesLoaded)();
};
extern TextureGroupServices g_TextureGroupServices;

// Reads TGIN (version 1 or less; a later version is ignored). Offsets and
// counts that do not fit the file raise "Error on load\nTGIN: ..."; false
// then.
bool TGIN_Load(const uint8_t* payload, uint32_t length);
// Each group's own page indices become the pages' texture ids (after TXTR).
void TGIN_RemapTextures();
int32_t TextureGroup_Count();
const TextureGroup* TextureGroup_Get(int32_t index);
// The first group whose name equals the text exactly; null when none.
const TextureGroup* TextureGroup_Find(const char* name);
// The first group whose texture ids hold the id; null when none.
const TextureGroup* TextureGroup_FindByTexture(int32_t id);
// Value n of a member list (sprites, fonts ...) of a group.
int32_t TextureGroup_ListValue(const uint8_t* list, int32_t n);

// Reads EMBI (version 1 only), as TGIN_Load checks it.
bool EMBI_Load(const uint8_t* payload, uint32_t length);
int32_t EMBI_Count();
const EmbeddedImage* EMBI_Get(int32_t index);
// The first image whose name equals the text, or with substring its first
// whose name contains it; null when none.
const EmbeddedImage* EMBI_Find(const char* text, bool substring);

// texture_debug_messages: 0 nothing, 1 textures of a group, 2 or more every
// texture of the texture table.
void Texture_SetDebugLevel(int32_t level);
int32_t Texture_GetDebugLevel();
// "Texture unpacked - ..." and "Texture flushed - ..." lines for a texture
// of the table becoming resident or leaving video memory.
void Texture_LogUnpacked(const GLTexture* texture);
void Texture_LogFlushed(const GLTexture* texture);

// The chunk readers of this part of graphics (TXTR, TGIN, EMBI) into the
// game data file's main pass.
void Graphics_InstallChunkReaders();
// Groups, images and the debug level back to the start state.
void TextureGroup_Reset();
