// tvxdump: lists the chunks of a game data file (or of an audio group file),
// the extension packages, the texture pages, texture-page entries, texture
// groups and embedded images, the sounds, audio groups and audio data,
// disassembles every code entry with the runtime's own instruction printer
// and lists the fonts with their glyphs, the backgrounds and tilesets, the
// sprites, the paths, the asset tags, the game shaders, the animation curves
// and sequences, the rooms' physics worlds and layers (or the backgrounds and
// tiles of rooms without layers) as the runtime reads them; or prints a
// debug-information file (".zrdebug").
#include "App_Services.h"
#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_DebugInfo.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_VMBuffer.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_CodeFixup.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Animation/Skeleton_Kit.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Support_Random.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Files/Support/Support_Console.h"
#include "Files/Tags/TagManager.h"
#include "Files/TimeLine/Sequence_Load.h"
#include "Files/TimeLine/Sequence_Manager.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

// Sends text from runtime code that writes to a tagIConsole straight to standard output, in order
// with the tool's own printf calls. DumpCode hands it to the disassembler, and DumpTags installs
// it as the debug log while the tag reader runs.
struct StdoutConsole final : tagIConsole
{
    // In the format attribute the implicit this counts as argument 1, so the format string is 2
    // and the variadic part starts at 3. The return value is vprintf's: the number of characters
    // written, or a negative value on an output error.
    int Output(const char* format, ...) override __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        const int n = std::vprintf(format, args);
        va_end(args);
        return n;
    }
};

// The stream decides the exit code as well as the place of the text: help that was asked for goes
// to stdout and returns 0, a wrong command line goes to stderr and returns 2.
int Usage(std::FILE* to)
{
    std::fprintf(to, "usage: tvxdump <game data file | debug-information file (.zrdebug)>\n");
    return to == stdout ? 0 : 2;
}

// Runs a loader step; a load error is printed and the dump goes on.
template <typename F> void Step(const char* what, F&& step)
{
    // ZrTXSException is the one type caught, so anything else a loader throws leaves the tool.
    // Callers set their result inside the lambda; when the loader throws, that assignment does not
    // happen and the caller's flag keeps its initial false.
    try
    {
        step();
    }
    catch (const ZrTXSException& e)
    {
        std::printf("%s: %s", what, e.Message());
        // The test for an empty message must come first, because strlen - 1 would wrap around on
        // an empty text and index far outside it. A message that already ends in a newline gets no
        // second one.
        if (*e.Message() == '\0' || e.Message()[std::strlen(e.Message()) - 1] != '\n')
            std::printf("\n");
    }
}

// Works in two passes: the opcodes of the CODE chunk are remapped first, then the entries of
// g_GameFile are disassembled. The entry table comes from the pre-scan, so main has to run
// GameFile_PreScan before this, and the remap must not be moved behind the listing.
void DumpCode(uint8_t* base, uint32_t size)
{
    GameFileChunk chunk;
    GameFileChunkWalker walker(base, size);
    while (walker.Next(&chunk))
    {
        if (chunk.tag == GameFile_Tag("CODE"))
            Step("CODE", [&] { Code_RemapOpcodes(chunk.payload, chunk.length, base, size); });
    }

    StdoutConsole console;
    // Holds the bytecode pointer of the last entry that was disassembled. Sharing is noticed
    // between neighbours in the table; an entry that cannot be read leaves the pointer as it is.
    const uint8_t* previous = nullptr;
    for (uint32_t i = 0; i < g_GameFile.codeCount; ++i)
    {
        GameFileCodeEntry entry;
        if (!GameFile_GetCodeEntry(i, &entry))
        {
            std::printf("\ncode %u: none\n", i);
            continue;
        }
        // argumentWord packs two values: the low 13 bits are the argument count and the bits above
        // them are flags. For example 0x2001 prints as arguments 1, flags 1.
        std::printf("\ncode %u %s: length %u, locals %u, arguments %u, flags %u, start %08x\n", i,
                    entry.name != nullptr ? entry.name : "<no name>", entry.length, entry.locals,
                    entry.argumentWord & 0x1FFFu, unsigned(entry.argumentWord >> 13), entry.startOffset);
        // Several entries can run the same bytecode from different start offsets. The listing is
        // printed once, and each following entry just names the offset where it enters that code.
        if (entry.bytecode == previous)
        {
            std::printf("    (runs the code above from %08x)\n", entry.startOffset);
            continue;
        }
        previous = entry.bytecode;
        VMBuffer buffer(int32_t(entry.length), entry.locals, entry.argumentWord, entry.bytecode, true);
        VM_DisassembleCode(entry.name, &buffer, &console);
    }
}

// Passing a null pointer to %s is undefined, so optional names go through here before they are
// printed. Image::Text below is a different function: it takes a file offset, not a pointer.
const char* Text(const char* s)
{
    return s != nullptr ? s : "<null>";
}

// The extension packages of the EXTN chunk, as the runner reads them.
void DumpExtensions(uint8_t* base, uint32_t size)
{
    GameFileChunk chunk;
    GameFileChunkWalker walker(base, size);
    // The same walk is used by each dump function: Next fills chunk and returns false when there
    // is nothing more to read. Each function makes its own walker and starts again from the front
    // of the file, so the functions do not depend on each other's position.
    while (walker.Next(&chunk))
    {
        if (chunk.tag != GameFile_Tag("EXTN"))
            continue;
        // The result is not kept in a flag here. After a load error the loop below simply lists
        // whatever the package table reports, with unfilled slots shown as none.
        Step("EXTN", [&] { Extension_Load(chunk.payload, chunk.length); });
        std::printf("\nEXTN: %d packages\n", Extension_PackageCount());
        for (int32_t i = 0; i < Extension_PackageCount(); ++i)
        {
            const CExtensionPackage* p = Extension_GetPackage(i);
            if (p == nullptr)
            {
                std::printf("  package %d: none\n", i);
                continue;
            }
            std::printf("  package %d %s (kept %s, %s)\n", i, Text(p->m_name), Text(p->m_kept1),
                        Text(p->m_kept2));
            for (int32_t j = 0; j < p->FileCount(); ++j)
            {
                const CExtensionFile* f = p->File(j);
                std::printf("    file %d %s: init %s, final %s, kind %d\n", j, Text(f->m_fileName),
                            Text(f->m_initName), Text(f->m_finalName), f->m_kind);
                for (int32_t k = 0; k < f->FunctionCount(); ++k)
                {
                    const CExtensionFunction* fn = f->Function(k);
                    std::printf("      function %s id %d: external %s, kind %d, returns %s, %d arguments",
                                Text(fn->m_name), fn->m_id, Text(fn->m_externalName), fn->m_kind,
                                fn->m_returnType == EXTENSION_TYPE_STRING ? "string" : "real",
                                fn->m_argCount);
                    // Two bounds apply: the declared argument count and the number of types a
                    // function can hold. With a count of 2 this prints something like " (real,
                    // string)"; a larger count than EXTENSION_MAX_ARG_TYPES still appears in full
                    // in the number printed before the list.
                    for (int32_t a = 0; a < fn->m_argCount && a < EXTENSION_MAX_ARG_TYPES; ++a)
                        std::printf("%s%s", a == 0 ? " (" : ", ",
                                    fn->GetArgType(a) == EXTENSION_TYPE_STRING ? "string" : "real");
                    // Closes the bracket that the first pass of the loop opened. With a count of 0
                    // or below, neither bracket is printed.
                    std::printf("%s\n", fn->m_argCount > 0 ? ")" : "");
                }
            }
        }
        // The packages are released before the walk goes on, after the last use of the pointers
        // taken from Extension_GetPackage.
        Extension_FreeAll();
    }
}

// The paths as the runner reads them: its own reader over the path chunk.
void DumpPaths(uint8_t* base, uint32_t size)
{
    GameFileChunk chunk;
    GameFileChunkWalker walker(base, size);
    while (walker.Next(&chunk))
    {
        if (chunk.tag != GameFile_Tag("PATH"))
            continue;
        // Becomes true only when the loader returns true. It stays false when Path_Load throws,
        // since Step catches the error before the assignment, and the function then ends without
        // listing.
        bool read = false;
        Step("PATH", [&] { read = Path_Load(chunk.payload, chunk.length); });
        if (!read)
            return;
        for (int32_t i = 0; i < Path_Number(); ++i)
        {
            const CPath* path = Path_Find(i);
            // The index runs over the whole table, and a slot may be empty. Printing it as none
            // keeps the printed numbers equal to the path indices.
            if (path == nullptr)
            {
                std::printf("\npath %d: none\n", i);
                continue;
            }
            std::printf("\npath %d %s: %s, %s, precision %d, %d points, length %g\n", i, Path_GetName(i),
                        path->GetKind() == PATH_KIND_SMOOTH ? "smooth" : "straight",
                        path->GetClosed() ? "closed" : "open", path->GetPrecision(), path->GetNumber(),
                        double(path->GetLength()));
            for (int32_t k = 0; k < path->GetNumber(); ++k)
            {
                const CPathPoint p = path->GetPoint(k);
                std::printf("    %g %g speed %g\n", double(p.x), double(p.y), double(p.speed));
            }
        }
        Path_FreeAll();
    }
}

// The tags as the runner reads them: its own TAGS reader, then the names
// and each asset's tags sorted by asset.
void DumpTags(uint8_t* base, uint32_t size)
{
    GameFileChunk chunk;
    GameFileChunkWalker walker(base, size);
    while (walker.Next(&chunk))
    {
        if (chunk.tag != GameFile_Tag("TAGS"))
            continue;
        bool read = false;
        StdoutConsole console;
        // The global debug log is replaced for the duration of the load and put back right after
        // it. Step catches a ZrTXSException, so the old pointer is restored after such a load
        // error too; without that, the global would keep pointing at a local console that is gone
        // once this pass of the loop ends.
        tagIConsole* const debugLog = g_pDebugLog;
        g_pDebugLog = &console; // the reader's version line
        Step("TAGS", [&] { read = TagManager_Load(chunk.payload, chunk.length); });
        g_pDebugLog = debugLog;
        if (!read)
            return;
        // Collects what the two visitor callbacks report. The callbacks capture nothing, so they
        // reach this object through the user pointer passed as the last argument of
        // TagManager_Visit.
        struct Listing
        {
            std::vector<std::string> names;
            std::vector<std::pair<int32_t, std::string>> assets;
        } listing;
        // The first callback receives one tag name at a time, the second one asset key with its
        // list of tags. Both copy the text into std::string, so the sorting and printing below
        // work on the tool's own data.
        TagManager_Visit([](const char* tag, void* user) { static_cast<Listing*>(user)->names.push_back(tag); },
                         [](int32_t key, const TagList* list, void* user) {
                             // Joins the tags of one asset in their stored order, each in quotes:
                             // two tags a and b become "a", "b". The separator is put before each
                             // tag but the first.
                             std::string tags;
                             for (int32_t i = 0; i < list->count; ++i)
                                 tags += std::string(i > 0 ? ", " : "") + "\"" + list->tags[i] + "\"";
                             static_cast<Listing*>(user)->assets.emplace_back(key, tags);
                         },
                         &listing);
        std::sort(listing.names.begin(), listing.names.end());
        // Pairs compare by key first and by text second. The key is a signed 32-bit value with the
        // asset kind in its top byte, so assets group by kind and then by index, and kinds of 128
        // and above, being negative keys, come before the others.
        std::sort(listing.assets.begin(), listing.assets.end());
        std::printf("\ntags: %zu names\n", listing.names.size());
        for (const std::string& name : listing.names)
            std::printf("    \"%s\"\n", name.c_str());
        // Splits the key: the top 8 bits are the asset kind and the low 24 bits the index, so
        // 0x02000005 prints as kind 2, index 5. The conversion to uint32_t before the shift keeps
        // a key with its top bit set from giving a negative kind.
        for (const auto& a : listing.assets)
            std::printf("asset kind %u index %d: %s\n", unsigned(uint32_t(a.first) >> 24), a.first & 0xFFFFFF,
                        a.second.c_str());
        // The names and keys were copied into listing, so the manager's data can be dropped while
        // listing still exists.
        TagManager_Reset();
    }
}

// ---- Rooms' layers -------------------------------------------------------------

const char* Named(const char* name)
{
    // Like Text, but writes a missing name as null without angle brackets, which is the form the
    // layer listing uses.
    return name != nullptr ? name : "null";
}

// A 48-byte tile record: of a room (its part of a background) or of a
// legacy-tiles element (of a sprite).
void DumpTileDef(const char* indent, const char* of, const RoomTileDef& t)
{
    // The colour word carries two values: the low 24 bits are the blend colour and the top byte is
    // the alpha. For example 0x80FFFFFF prints as blend 0xffffff and alpha 128 / 255, about 0.502.
    // The parameter of says what the record's index refers to, a background or a sprite.
    std::printf("%stile %d: %s %d part %d %d %d %d at %d %d depth %d scale %g %g blend 0x%06x alpha %g\n", indent,
                t.id, of, t.background, t.left, t.top, t.width, t.height, t.x, t.y, t.depth, double(t.xscale),
                double(t.yscale), t.colour & 0xFFFFFFu, double(t.colour >> 24) / 255.0);
}

// The element id starts the line and each case finishes it, so a new case has to print its own
// newline. m_kind alone selects the static_cast; nothing checks the object's real type, so the
// kind and the class must agree.
void DumpElement(const CLayerElement* e)
{
    std::printf("        %d ", e->m_id);
    switch (e->m_kind)
    {
    case LAYER_ELEMENT_BACKGROUND:
    {
        const LayerBackgroundData* d = static_cast<const CLayerBackgroundElement*>(e)->m_pData;
        std::printf("background %s: sprite %d%s%s%s%s%s blend 0x%06x alpha %g image %g speed %g (type %d)\n",
                    Named(e->m_pName), d->sprite, d->visible ? " visible" : "", d->foreground ? " foreground" : "",
                    d->htiled ? " htiled" : "", d->vtiled ? " vtiled" : "", d->stretch ? " stretch" : "",
                    unsigned(d->blend) & 0xFFFFFFu, double(d->alpha), double(d->imageIndex), double(d->imageSpeed),
                    d->speedType);
        break;
    }
    case LAYER_ELEMENT_INSTANCE:
        std::printf("instance %d\n", static_cast<const CLayerInstanceElement*>(e)->m_instanceId);
        break;
    case LAYER_ELEMENT_SPRITE:
    {
        const auto* s = static_cast<const CLayerSpriteElement*>(e);
        std::printf("sprite %s: sprite %d at %g %g scale %g %g angle %g blend 0x%06x alpha %g image %g speed %g "
                    "(type %d)\n",
                    Named(e->m_pName), s->m_sprite, double(s->m_x), double(s->m_y), double(s->m_xscale),
                    double(s->m_yscale), double(s->m_angle), s->m_blend & 0xFFFFFFu, double(s->m_alpha),
                    double(s->m_imageIndex), double(s->m_imageSpeed), s->m_speedType);
        break;
    }
    case LAYER_ELEMENT_TILEMAP:
    {
        const auto* t = static_cast<const CLayerTilemapElement*>(e);
        std::printf("tilemap %s: tileset %d, %d x %d cells\n", Named(e->m_pName), t->m_tileset, t->m_width,
                    t->m_height);
        // A tilemap without cells prints its header and no rows, because the null test is part of
        // the loop condition.
        for (int32_t r = 0; t->m_pCells != nullptr && r < t->m_height; ++r)
        {
            std::printf("           ");
            for (int32_t c = 0; c < t->m_width; ++c)
            {
                uint32_t cell;
                // Copies the 32 bits of the cell unchanged, so the listing shows the raw word,
                // flags included, whatever type the cell array has. The index is computed in 64
                // bits to keep row times width from overflowing: in a map 10 cells wide, row 2,
                // column 3 is cell 23.
                std::memcpy(&cell, t->m_pCells + int64_t(r) * t->m_width + c, 4);
                std::printf(" %08x", cell);
            }
            std::printf("\n");
        }
        break;
    }
    case LAYER_ELEMENT_TILE:
    {
        const auto* t = static_cast<const CLayerTileElement*>(e);
        std::printf("tile: sprite %d at %g %g part %d %d %d %d scale %g %g blend 0x%06x alpha %g\n", t->m_sprite,
                    double(t->m_x), double(t->m_y), t->m_left, t->m_top, t->m_width, t->m_height,
                    double(t->m_xscale), double(t->m_yscale), t->m_blend & 0xFFFFFFu, double(t->m_alpha));
        break;
    }
    case LAYER_ELEMENT_LEGACY_TILES:
    {
        // The element refers to tile records kept in a list, which may be missing; that counts as
        // 0 tiles. Null records are skipped below but still included in the printed count, so the
        // header can state more tiles than there are lines.
        const RoomDefinitionList* tiles = static_cast<const CLayerLegacyTilesElement*>(e)->m_pSourceTiles;
        const int64_t count = tiles != nullptr ? tiles->count : 0;
        std::printf("legacy tiles %s: %lld tiles\n", Named(e->m_pName), static_cast<long long>(count));
        for (int64_t i = 0; i < count; ++i)
        {
            if (tiles->records[i] != nullptr)
                DumpTileDef("            ", "sprite", RoomTileDef_Read(tiles->records[i]));
        }
        break;
    }
    case LAYER_ELEMENT_SEQUENCE:
    {
        const auto* q = static_cast<const CLayerSequenceElement*>(e);
        std::printf("sequence %s: sequence %d at %g,%g, scale %g,%g, angle %g, speed %g, head %g\n",
                    Named(e->m_pName), q->m_sequence, q->m_x, q->m_y, q->m_xscale, q->m_yscale, q->m_angle,
                    q->m_speed, q->m_headPosition);
        break;
    }
    // A kind without a case of its own still gets a complete line with its number, so the lines
    // after it stay readable.
    default:
        std::printf("kind %d\n", e->m_kind);
        break;
    }
}

// Follows the room's linked list of layers and, for each one, prints the layer, then its effect if
// it has one, then its elements. The flags are shown where they differ from the plain case:
// invisible for a hidden layer, effect-enabled when the effect switch is on.
void DumpLayers(const CRoom* room)
{
    // A resource layer holds its elements in the reverse of the order
    // read: list them in record order.
    for (const CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext)
    {
        std::printf("    layer %d %s: depth %d offset %g %g speed %g %g%s%s\n", layer->m_id, Named(layer->m_pName),
                    layer->m_depth, double(layer->m_xOffset), double(layer->m_yOffset), double(layer->m_hSpeed),
                    double(layer->m_vSpeed), layer->m_bVisible ? "" : " invisible",
                    layer->m_bEffectEnabled ? " effect-enabled" : "");
        if (const LayerEffectData* fx = layer->m_pEffectData)
        {
            std::printf("        effect %s%s\n", fx->type, fx->affectsSingleLayer ? " (this layer)" : "");
            for (const LayerEffectParam& param : fx->params)
            {
                std::printf("            %s:", param.name);
                // A parameter keeps its values in two lists, texts and numbers. Both are printed
                // on the parameter's line, the texts first, and an empty list adds nothing.
                for (const char* text : param.texts)
                    std::printf(" \"%s\"", text);
                for (float value : param.floats)
                    std::printf(" %g", double(value));
                std::printf("\n");
            }
        }
        for (const CLayerElement* e = layer->m_pLastElement; e != nullptr; e = e->m_pPrevious)
            DumpElement(e);
    }
}

// A room without layers: the backgrounds it uses and its tiles.
void DumpLegacyRoom(int32_t index, const CRoom* room)
{
    // Both totals are worked out before anything is printed, so that a room with neither
    // backgrounds nor tiles leaves no trace in the output.
    const int64_t tiles = room->m_pTileDefs != nullptr ? room->m_pTileDefs->count : 0;
    int32_t backgrounds = 0;
    // A background slot counts when it is visible or names a background. This is the exact
    // opposite of the skip test in the loop below; change both together, or the number in the
    // header no longer matches the lines listed.
    for (const RoomBackground& b : room->m_backgrounds)
        backgrounds += b.visible || b.index >= 0 ? 1 : 0;
    if (backgrounds == 0 && tiles == 0)
        return;
    std::printf("\nroom %d %s: %d backgrounds, %lld tiles\n", index, Room_GetName(index), backgrounds,
                static_cast<long long>(tiles));
    for (int32_t n = 0; n < ROOM_BACKGROUND_COUNT; ++n)
    {
        const RoomBackground& b = room->m_backgrounds[n];
        // A hidden slot with index -1 is skipped, while a hidden slot with index 3 is listed
        // without the word visible. The printed number is the slot's own, so gaps in the numbering
        // are normal.
        if (!b.visible && b.index < 0)
            continue;
        std::printf("    background %d: %s%s %d at %g %g%s%s scale %g %g speed %g %g\n", n,
                    b.visible ? "visible " : "", b.foreground ? "foreground" : "background", b.index, double(b.x),
                    double(b.y), b.tileHorizontally ? " htiled" : "", b.tileVertically ? " vtiled" : "",
                    double(b.xscale), double(b.yscale), double(b.hspeed), double(b.vspeed));
    }
    for (int64_t i = 0; i < tiles; ++i)
    {
        // Null records are passed over, yet the header's tile count includes them.
        if (room->m_pTileDefs->records[i] != nullptr)
            DumpTileDef("    ", "background", RoomTileDef_Read(room->m_pTileDefs->records[i]));
    }
}

// Loads the ROOM chunk, then sends each room to one of two listings: DumpLayers when it has
// layers, DumpLegacyRoom when it has none. A failed load leaves read false, which makes the loop
// run zero times, and the rooms are freed in either case.
void DumpRooms(uint8_t* base, uint32_t size)
{
    GameFileChunk chunk;
    GameFileChunkWalker walker(base, size);
    while (walker.Next(&chunk))
    {
        if (chunk.tag != GameFile_Tag("ROOM"))
            continue;
        bool read = false;
        Step("ROOM", [&] { read = Room_Load(chunk.payload, chunk.length); });
        for (int32_t i = 0; read && i < Room_Number(); ++i)
        {
            const CRoom* room = Room_Data(i);
            // The physics line is separate from the room's own header, so a room with a physics
            // world and layers appears under two headings. The null test is repeated here because
            // this comes before the general skip of empty slots.
            if (room != nullptr && room->m_bPhysicsWorldEnabled)
                std::printf("\nroom %d %s: physics world, gravity %g %g, %g metres per pixel\n", i, Room_GetName(i),
                            double(room->m_gravityX), double(room->m_gravityY), double(room->m_pixelsToMetres));
            if (room == nullptr)
                continue;
            if (room->m_layerCount > 0)
            {
                std::printf("\nroom %d %s: %d layers\n", i, Room_GetName(i), room->m_layerCount);
                DumpLayers(room);
            }
            else
                DumpLegacyRoom(i, room);
        }
        Room_FreeAll();
    }
}

// ---- Shaders --------------------------------------------------------------------

// The shader table as the runner reads it (nothing is compiled here).
void DumpShaders(uint8_t* base, uint32_t size)
{
    GameFileChunk chunk;
    GameFileChunkWalker walker(base, size);
    while (walker.Next(&chunk))
    {
        if (chunk.tag != GameFile_Tag("SHDR"))
            continue;
        Step("SHDR", [&] { SHDR_Read(chunk.payload, chunk.length, false); });
        for (int32_t i = 0; i < Shader_Count(); ++i)
        {
            const CShader* s = Shader_Get(i);
            std::printf("\nshader %d %s: type %d, %d attributes", i, s->m_pName != nullptr ? s->m_pName : "null",
                        s->m_type, s->m_record.attributeCount);
            // The record's attribute count drives the loop over the names, so the name array must
            // hold at least that many pointers. The pointers themselves may be null.
            for (int32_t a = 0; a < s->m_record.attributeCount; ++a)
                std::printf("%s %s", a == 0 ? ":" : ",", s->m_pAttributeNames[a] != nullptr ? s->m_pAttributeNames[a] : "null");
            std::printf("\n");
            // There are eight source slots and the output numbers them from 1: slot 2 prints as
            // source 3, the vertex text, and slot 3 as source 4, the fragment text. Empty slots
            // are left out without renumbering the rest.
            for (int k = 0; k < 8; ++k)
            {
                if (s->m_pSources[k] == nullptr)
                    continue;
                std::printf("    source %d%s:\n", k + 1, k == 2 ? " (vertex)" : k == 3 ? " (fragment)" : "");
                // Prints the text line by line with an indent and without changing it: strchr
                // finds the line end and the %.*s precision cuts there. "a\nb" gives two lines, an
                // empty line in the middle is kept, and a newline at the very end adds no extra
                // line.
                for (const char* line = s->m_pSources[k]; *line != '\0';)
                {
                    const char* end = std::strchr(line, '\n');
                    const size_t n = end != nullptr ? size_t(end - line) : std::strlen(line);
                    std::printf("        %.*s\n", int(n), line);
                    // Steps over the newline only if there was one. On the last line without a
                    // newline this lands on the terminating zero and ends the loop; one more step
                    // would go past the text.
                    line += n + (end != nullptr ? 1 : 0);
                }
            }
        }
        Shader_FreeAll();
    }
}

// ---- Animation curves and sequences ---------------------------------------------

void DumpCurve(const CAnimCurve* curve, const char* indent)
{
    // Used for curves from the curve table, for curves owned by a track and for curves embedded in
    // a key. The caller passes the indent, so the same output nests at each of these depths. A
    // channel and all its points stay on one line.
    for (const CAnimCurveChannel* ch : curve->m_channels)
    {
        std::printf("%schannel %s: type %d, %d iterations, %d points", indent, Text(ch->m_name), ch->m_type,
                    ch->m_iterations, ch->m_points.Count());
        for (const CCurvePoint* p : ch->m_points)
            std::printf(" (%g, %g in %g,%g out %g,%g)", p->m_posx, p->m_value, p->m_inHandleX, p->m_inHandleY,
                        p->m_outHandleX, p->m_outHandleY);
        std::printf("\n");
    }
}

// Prints the payload of one key channel. The kind is either a track type or one of the event kinds
// KEY_MESSAGE and KEY_MOMENT, which lets DumpKeys use this function for tracks and for a
// sequence's messages and moments alike. The kind decides the cast, so it must match the object's
// class.
void DumpKeyData(const CTrackKeyBase* d, std::string indent)
{
    std::printf("%schannel %d: ", indent.c_str(), d->m_channel);
    switch (d->m_keyKind)
    {
    case TRACK_GRAPHIC:
        std::printf("sprite %d\n", static_cast<const CGraphicTrackKey*>(d)->m_spriteIndex);
        break;
    case TRACK_AUDIO:
    {
        const auto* a = static_cast<const CAudioTrackKey*>(d);
        std::printf("sound %d, emitter %d, mode %d\n", a->m_soundIndex, a->m_emitterIndex, a->m_playbackMode);
        break;
    }
    case TRACK_REAL:
    case TRACK_COLOUR:
    {
        // Real and colour keys share a base class that holds the curve fields. The value itself
        // lives in the two derived classes, hence the second look at the kind.
        const auto* k = static_cast<const CCurveTrackKey*>(d);
        if (d->m_keyKind == TRACK_REAL)
            std::printf("value %g", static_cast<const CRealTrackKey*>(d)->m_value);
        else
            std::printf("colour %08x", static_cast<const CColorTrackKey*>(d)->m_colour);
        // A key may refer to a curve by index, carry its own curve object, or both. The word
        // embedded announces that the points follow on the next lines, one level deeper.
        std::printf(", curve %d%s\n", k->m_curveIndex, k->m_curveObject != nullptr ? ", embedded:" : "");
        if (k->m_curveObject != nullptr)
            DumpCurve(k->m_curveObject, (indent + "    ").c_str());
        break;
    }
    case TRACK_BOOL:
        std::printf("%s\n", static_cast<const CBoolTrackKey*>(d)->m_value ? "true" : "false");
        break;
    case TRACK_STRING:
        std::printf("\"%s\"\n", Text(static_cast<const CStringTrackKey*>(d)->m_value));
        break;
    case TRACK_SEQUENCE:
        std::printf("sequence %d\n", static_cast<const CSequenceTrackKey*>(d)->m_sequence);
        break;
    case TRACK_SPRITE_FRAMES:
        std::printf("image %d\n", static_cast<const CSpriteFramesTrackKey*>(d)->m_imageIndex);
        break;
    case TRACK_INSTANCE:
        std::printf("object %d\n", static_cast<const CInstanceTrackKey*>(d)->m_objectIndex);
        break;
    case KEY_MESSAGE:
    {
        const auto* m = static_cast<const CMessageEventKey*>(d);
        std::printf("%d messages", m->m_eventCount);
        for (int32_t i = 0; i < m->m_eventCount; ++i)
            std::printf(" \"%s\"", Text(m->m_events[i]));
        std::printf("\n");
        break;
    }
    case KEY_MOMENT:
        std::printf("moment %s\n", Text(static_cast<const CMomentEventKey*>(d)->m_eventName));
        break;
    default:
        std::printf("kind %d\n", d->m_keyKind);
        break;
    }
}

void DumpKeys(const CKeyFrameStore* store, const std::string& indent)
{
    // A null store is accepted and prints nothing, because the test is part of the loop condition.
    for (int32_t i = 0; store != nullptr && i < store->GetNumKeys(); ++i)
    {
        const Keyframe* k = store->Key(i);
        std::printf("%skey %g, length %g%s%s\n", indent.c_str(), k->m_time, k->m_length,
                    k->m_stretch ? ", stretched" : "", k->m_disabled ? ", disabled" : "");
        // The channels of a key are in a hash map, so the loop goes through all its slots and not
        // through a list of channels. The output order is therefore the slot order, which need not
        // follow the channel numbers.
        for (int32_t s = 0; s < k->m_channels->Capacity(); ++s)
        {
            const KeyChannelMap::Entry* e = k->m_channels->EntryAt(s);
            // An unused slot shows itself by a missing entry or a zero hash. The value is tested
            // as well because DumpKeyData dereferences it at once.
            if (e != nullptr && e->hash != 0 && e->value != nullptr)
                DumpKeyData(e->value, indent + "    ");
        }
    }
}

// Siblings are handled by the loop and children by recursion, so the call depth equals the nesting
// depth of the tracks. A null first track ends the recursion, which is why the call for the
// subtracks needs no test. Each level adds four spaces to the indent.
void DumpTracks(const CSequenceBaseTrack* first, const std::string& indent)
{
    for (const CSequenceBaseTrack* t = first; t != nullptr; t = t->m_nextSibling)
    {
        std::printf("%strack %d \"%s\": type %d, subtype %d, traits %d%s%s%s", indent.c_str(), t->m_id,
                    Text(t->m_name), t->m_type, t->m_subType, t->m_traits, t->m_creationOnly ? ", creation only" : "",
                    t->IsVisible() ? "" : ", invisible", t->IsEnabled() ? "" : ", disabled");
        if (t->HasLink())
            std::printf(", linked to %d", t->m_linkId);
        // The interpolation field belongs to CSequenceParameterTrack. The cast is valid for these
        // two track types, so the type test must stay in front of it.
        if (t->m_type == TRACK_REAL || t->m_type == TRACK_COLOUR)
            std::printf(", interpolation %d", static_cast<const CSequenceParameterTrack*>(t)->m_interpolation);
        std::printf("\n");
        for (const CAnimCurve* curve : t->m_ownedCurves)
        {
            std::printf("%s    curve %d:\n", indent.c_str(), curve->m_id);
            DumpCurve(curve, (indent + "        ").c_str());
        }
        if (t->m_store != nullptr)
            DumpKeys(t->m_store, indent + "    ");
        DumpTracks(t->m_firstSubtrack, indent + "    ");
    }
}

// Loading and listing are separate: the walk loads curves and sequences in the order their chunks
// stand in the file, and nothing is printed until both tables are complete. The listing is thus
// always curves first, then sequences, whatever the chunk order.
void DumpSequences(uint8_t* base, uint32_t size)
{
    GameFileChunk chunk;
    GameFileChunkWalker walker(base, size);
    while (walker.Next(&chunk))
    {
        if (chunk.tag == GameFile_Tag("ACRV"))
            Step("ACRV", [&] { AnimCurve_Load(chunk.payload, chunk.length); });
        else if (chunk.tag == GameFile_Tag("SEQN"))
            Step("SEQN", [&] { Sequence_Load(chunk.payload, chunk.length); });
    }
    for (int32_t i = 0; i < AnimCurveManager_Capacity(); ++i)
    {
        const CAnimCurve* curve = AnimCurveManager_GetCurve(i);
        // Slots without a curve are passed over, and so are curves that are not marked as game
        // data. Curves that a track owns or a key embeds are printed with that track or key.
        if (curve == nullptr || !curve->m_gameData)
            continue;
        std::printf("\nanimcurve %d \"%s\": %d channels\n", curve->m_id, Text(curve->m_name),
                    curve->m_channels.Count());
        DumpCurve(curve, "    ");
    }
    for (int32_t i = 0; i < SequenceManager_SequenceCapacity(); ++i)
    {
        const CSequence* s = SequenceManager_GetSequence(i);
        if (s == nullptr)
            continue;
        std::printf("\nsequence %d \"%s\": loop mode %d, speed %g (type %d), length %g, origin %g,%g, "
                    "volume %g, %d event functions\n",
                    s->m_id, Text(s->m_name), s->m_loopMode, s->m_playbackSpeed, s->m_playbackSpeedType,
                    s->m_length, s->m_xorigin, s->m_yorigin, s->m_volume, s->m_eventFunctionCount);
        // The heading appears only when there are keys below it. Unlike the stores of tracks, the
        // message and moment stores are used without a null test, so a sequence must have both.
        if (s->m_messageKeys->GetNumKeys() > 0)
        {
            std::printf("    messages:\n");
            DumpKeys(s->m_messageKeys, "        ");
        }
        if (s->m_momentKeys->GetNumKeys() > 0)
        {
            std::printf("    moments:\n");
            DumpKeys(s->m_momentKeys, "        ");
        }
        DumpTracks(s->m_firstTrack, "    ");
    }
}

// ---- Texture pages, entries, groups and embedded images ----------------------

struct Image
{
    // A view of the raw file for the dump functions that decode records themselves. It does not
    // own the bytes, and the offsets given to its methods count from the start of the file, not
    // from a chunk.
    const uint8_t* base;
    uint32_t size;
    // Tells whether n bytes from at lie inside the file. The arguments are 64-bit so that a 32-bit
    // offset plus a length cannot wrap around and look small. In a file of 100 bytes, 4 bytes at
    // 96 fit and 4 bytes at 97 do not.
    bool Fits(uint64_t at, uint64_t n) const { return at + n <= size; }
    // Neither U32 nor I16 checks the range; the caller has to establish it first, with Fits or
    // with a test against the chunk's length.
    uint32_t U32(uint64_t at) const { return GameFile_ReadU32(base + at); }
    // Puts two little-endian bytes together and then makes the result signed, so the bytes FF FF
    // give -1 and not 65535.
    int16_t I16(uint64_t at) const { return int16_t(uint16_t(base[at] | base[at + 1] << 8)); }
    // The text at a file offset, or a note on why there is none.
    std::string Text(uint32_t at) const
    {
        // Offset 0 stands for no text. It has to be handled before the search, which would
        // otherwise read the start of the file as a string.
        if (at == 0)
            return "null";
        // Looks for the terminating zero between the offset and the end of the file before a
        // string is built from the pointer. A text that starts inside the file but does not end
        // there is reported as outside too.
        const void* end = at < size ? std::memchr(base + at, 0, size - at) : nullptr;
        return end != nullptr ? "\"" + std::string(reinterpret_cast<const char*>(base + at)) + "\""
                              : "<outside the file>";
    }
};

const char* KindName(ImageSourceKind kind)
{
    switch (kind)
    {
    case ImageSourceKind::Raw:
        return "RAW";
    case ImageSourceKind::Png:
        return "PNG";
    case ImageSourceKind::Qoif:
        return "fioq";
    case ImageSourceKind::QoifBzip2:
        return "2zoq";
    case ImageSourceKind::PowerVR:
        return "PowerVR";
    default:
        return "unknown";
    }
}

// Decodes the page table straight from the file bytes. The record as read here has no length for
// the texture data, so one pass collects all data offsets and a second one prints the pages,
// taking each length from the distance to the next offset.
void DumpTexturePages(const Image& f, const GameFileChunk& chunk)
{
    const uint64_t start = uint64_t(chunk.payload - f.base), end = start + chunk.length;
    // A chunk shorter than its own count word is taken as 0 pages. The table test below then fails
    // for it, because even an empty table needs 4 bytes, and the function returns there.
    const uint32_t count = chunk.length >= 4 ? f.U32(start) : 0;
    std::printf("\nTXTR: %u pages\n", count);
    // The multiplication is done in 64 bits on purpose. In 32 bits a count of 0x40000000 times 4
    // would become 0, pass the test and send the loops far outside the chunk.
    if (4 + uint64_t(count) * 4 > chunk.length)
    {
        std::printf("    the page table runs past the end of the chunk\n");
        return;
    }
    // Selects the record layout. In version 2 mode a record is 12 bytes: flags, mip and data
    // offset at 0, 4 and 8. Otherwise it is 8 bytes, with the data offset at 4 and no mip. The
    // three places that use v2 below must agree on this.
    const bool v2 = g_GameFile.version2Mode;
    std::vector<uint32_t> starts;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t at = f.U32(start + 4 + 4ull * i);
        if (f.Fits(at, v2 ? 12 : 8))
        {
            const uint32_t data = f.U32(at + (v2 ? 8 : 4));
            if (data != 0)
                starts.push_back(data);
        }
    }
    // The search with upper_bound further down needs the offsets in ascending order, and pages may
    // list their data in a different one.
    std::sort(starts.begin(), starts.end());
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t at = f.U32(start + 4 + 4ull * i);
        if (!f.Fits(at, v2 ? 12 : 8))
        {
            std::printf("    page %u: entry at %08x outside the file\n", i, at);
            continue;
        }
        const uint32_t flags = f.U32(at), mip = v2 ? f.U32(at + 4) : 0, data = f.U32(at + (v2 ? 8 : 4));
        std::printf("    page %u: flags %u%s", i, flags, (flags & 1) != 0 ? " (scalable)" : "");
        if (v2)
            std::printf(", mip %u", mip);
        if (data == 0)
        {
            std::printf(", no data\n");
            continue;
        }
        // Rejects data that does not begin inside the chunk before the length is worked out. For
        // an offset at or beyond the end, the subtraction from end would not give a meaningful
        // size.
        if (data < start || data >= end)
        {
            std::printf(", data %08x outside the chunk\n", data);
            continue;
        }
        // Finds the first offset greater than this page's. With data at 0x1000 and 0x1800 the
        // first page gets 0x800 bytes, and the last page runs to the end of the chunk. Because
        // equal offsets are stepped over, two pages that share the same data both get its full
        // length and not 0.
        auto next = std::upper_bound(starts.begin(), starts.end(), data);
        const uint64_t length = (next != starts.end() ? *next : end) - data;
        ImageSourceInfo info;
        // The result decides whether the width, height and raw format are printed. The kind's name
        // and the length appear either way, so data that cannot be read still has a line.
        const bool read = ImageSource_Read(f.base + data, size_t(length), &info);
        std::printf(", data %08x, %llu bytes, %s", data, static_cast<unsigned long long>(length),
                    KindName(info.kind));
        if (read)
            std::printf(" %d x %d", info.width, info.height);
        if (info.kind == ImageSourceKind::Raw && read)
            std::printf(" (%s)", info.rawKind == 1 ? "16-bit" : "32-bit");
        std::printf("\n");
    }
}

// The chunk begins with a count and that many file offsets. Each offset leads to a 22-byte record
// of eleven 16-bit values, of which the page number is the last, at 20, although it is printed
// first. The record's own offset is printed too, so that it can be matched with the entry offsets
// in the sprite listing.
void DumpTextureEntries(const Image& f, const GameFileChunk& chunk)
{
    const uint64_t start = uint64_t(chunk.payload - f.base);
    const uint32_t count = chunk.length >= 4 ? f.U32(start) : 0;
    std::printf("\nTPAG: %u entries\n", count);
    if (4 + uint64_t(count) * 4 > chunk.length)
    {
        std::printf("    the entry table runs past the end of the chunk\n");
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t at = f.U32(start + 4 + 4ull * i);
        if (at == 0)
        {
            std::printf("    entry %u: none\n", i);
            continue;
        }
        if (!f.Fits(at, 22))
        {
            std::printf("    entry %u: at %08x outside the file\n", i, at);
            continue;
        }
        std::printf("    entry %u at %08x: page %d, x %d y %d w %d h %d, offset %d %d, crop %d x %d, "
                    "original %d x %d\n",
                    i, at, f.I16(at + 20), f.I16(at), f.I16(at + 2), f.I16(at + 4), f.I16(at + 6),
                    f.I16(at + 8), f.I16(at + 10), f.I16(at + 12), f.I16(at + 14), f.I16(at + 16),
                    f.I16(at + 18));
    }
}

// Prints one counted list: a 32-bit count at the offset, followed by that many 32-bit values. The
// offset is checked before the count is read, and the count before the values are, so a damaged
// list costs one line and the caller can go on with the next.
void DumpList(const Image& f, const char* what, uint32_t at)
{
    std::printf("        %s:", what);
    if (!f.Fits(at, 4) || at == 0)
    {
        std::printf(" <list at %08x outside the file>\n", at);
        return;
    }
    const uint32_t n = f.U32(at);
    if (!f.Fits(uint64_t(at) + 4, uint64_t(n) * 4))
    {
        std::printf(" <%u values run past the end of the file>\n", n);
        return;
    }
    for (uint32_t k = 0; k < n; ++k)
        std::printf(" %d", int32_t(f.U32(uint64_t(at) + 4 + 4ull * k)));
    std::printf("\n");
}

// After a version and a count come offsets to group records of 24 bytes: the name's offset and the
// offsets of five lists, 4 + 5 * 4. A version above 1 is marked as not read, but the records are
// listed with the same layout all the same.
void DumpTextureGroups(const Image& f, const GameFileChunk& chunk)
{
    const uint64_t start = uint64_t(chunk.payload - f.base);
    if (chunk.length < 8)
    {
        std::printf("\nTGIN: too short\n");
        return;
    }
    const int32_t version = int32_t(f.U32(start));
    const uint32_t count = f.U32(start + 4);
    std::printf("\nTGIN: version %d, %u groups%s\n", version, count, version > 1 ? " (not read)" : "");
    if (8 + uint64_t(count) * 4 > chunk.length)
    {
        std::printf("    the group table runs past the end of the chunk\n");
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t at = f.U32(start + 8 + 4ull * i);
        if (!f.Fits(at, 24))
        {
            std::printf("    group %u: at %08x outside the file\n", i, at);
            continue;
        }
        std::printf("    group %u %s\n", i, f.Text(f.U32(at)).c_str());
        static const char* const kLists[] = {"textures", "sprites", "skeletons", "fonts", "tilesets"};
        // The order of kLists is the order of the offsets in the record: textures at 4, then in
        // steps of 4 up to tilesets at 20.
        for (int k = 0; k < 5; ++k)
            DumpList(f, kLists[k], f.U32(at + 4 + 4ull * k));
    }
}

// Unlike the other tables here, this one holds its records in place: after the version and the
// count, each image takes 8 bytes with the offset of its name and the offset of its texture-page
// entry. That is why the size test multiplies by 8.
void DumpEmbeddedImages(const Image& f, const GameFileChunk& chunk)
{
    const uint64_t start = uint64_t(chunk.payload - f.base);
    if (chunk.length < 8)
    {
        std::printf("\nEMBI: too short\n");
        return;
    }
    const uint32_t version = f.U32(start), count = f.U32(start + 4);
    std::printf("\nEMBI: version %u, %u images%s\n", version, count, version != 1 ? " (not read)" : "");
    if (8 + uint64_t(count) * 8 > chunk.length)
    {
        std::printf("    the image table runs past the end of the chunk\n");
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint64_t slot = start + 8 + 8ull * i;
        const uint32_t entry = f.U32(slot + 4);
        std::printf("    image %u %s: entry ", i, f.Text(f.U32(slot)).c_str());
        // Sorts out three cases: offset 0 means that the image has no entry, an offset without
        // room for a whole 22-byte entry is reported as outside the file, and any other is printed
        // as it stands.
        if (entry == 0)
            std::printf("none\n");
        else if (!f.Fits(entry, 22))
            std::printf("at %08x outside the file\n", entry);
        else
            std::printf("at %08x\n", entry);
    }
}

// The filter and effect descriptions: each entry's name and JSON text.
void DumpEffectDescriptions(const Image& f, const GameFileChunk& chunk)
{
    const uint64_t start = uint64_t(chunk.payload - f.base);
    if (chunk.length < 8)
    {
        std::printf("\nFEDS: too short\n");
        return;
    }
    // The count is the second word of the chunk; the first word is passed over and not shown. The
    // offsets start at byte 8.
    const uint32_t count = f.U32(start + 4);
    std::printf("\nFEDS: %u descriptions\n", count);
    if (8 + uint64_t(count) * 4 > chunk.length)
    {
        std::printf("    the entry table runs past the end of the chunk\n");
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t entry = f.U32(start + 8 + 4ull * i);
        if (entry == 0)
            std::printf("    description %u: none\n", i);
        else if (!f.Fits(entry, 8))
            std::printf("    description %u: at %08x outside the file\n", i, entry);
        else
            std::printf("    description %u %s: %s\n", i, f.Text(f.U32(entry)).c_str(), f.Text(f.U32(entry + 4ull)).c_str());
    }
}

// Hands each chunk to its function as it is met, so the sections appear in the order of the file.
// None of them needs another to have run before it, since each one works from the raw bytes.
void DumpTextures(uint8_t* base, uint32_t size)
{
    const Image f = {base, size};
    GameFileChunk chunk;
    GameFileChunkWalker walker(base, size);
    while (walker.Next(&chunk))
    {
        if (chunk.tag == GameFile_Tag("TPAG"))
            DumpTextureEntries(f, chunk);
        else if (chunk.tag == GameFile_Tag("TXTR"))
            DumpTexturePages(f, chunk);
        else if (chunk.tag == GameFile_Tag("TGIN"))
            DumpTextureGroups(f, chunk);
        else if (chunk.tag == GameFile_Tag("EMBI"))
            DumpEmbeddedImages(f, chunk);
        else if (chunk.tag == GameFile_Tag("FEDS"))
            DumpEffectDescriptions(f, chunk);
    }
}

// ---- Sounds ------------------------------------------------------------------


// The entry offsets of a counted table at the start of a payload; false
// when the table runs past the chunk.
bool Entries(const Image& file, const GameFileChunk& chunk, std::vector<uint32_t>* entries)
{
    // Shared by the three sound tables. It fails for a chunk too short for the count as well as
    // for a table that is too long. Zero offsets are kept, so a position in the vector stays equal
    // to the index in the table; the entries are appended, so the caller passes an empty vector.
    const uint64_t at = uint64_t(chunk.payload - file.base);
    if (chunk.length < 4)
        return false;
    const uint64_t n = file.U32(at);
    if (4 + 4 * n > chunk.length)
        return false;
    for (uint64_t i = 0; i < n; ++i)
        entries->push_back(file.U32(at + 4 + 4 * i));
    return true;
}

void DumpSounds(const Image& file, const GameFileChunk& chunk)
{
    std::vector<uint32_t> entries;
    if (!Entries(file, chunk, &entries))
    {
        std::printf("\nSOND: the entry table runs past the end of the chunk\n");
        return;
    }
    std::printf("\nsounds: %zu\n", entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const uint32_t at = entries[i];
        // The record is 36 bytes long as far as it is read: the last field used is the data index
        // at 32. A zero offset marks an unused slot and is tested before the range.
        if (at == 0)
            std::printf("sound %zu: none\n", i);
        else if (!file.Fits(at, 36))
            std::printf("sound %zu: outside the file\n", i);
        else
        {
            float volume;
            // The volume is stored as the bytes of a float at 20. memcpy avoids reading through a
            // float pointer, which would break the aliasing rules and might be misaligned.
            std::memcpy(&volume, file.base + at + 20, 4);
            std::printf("sound %zu %s: kind %d, file %s, volume %g, group %d, data %d\n", i,
                        file.Text(file.U32(at)).c_str(), int32_t(file.U32(at + 4)), file.Text(file.U32(at + 12)).c_str(),
                        double(volume), int32_t(file.U32(at + 28)), int32_t(file.U32(at + 32)));
        }
    }
}

void DumpAudioGroups(const Image& file, const GameFileChunk& chunk)
{
    std::vector<uint32_t> entries;
    if (!Entries(file, chunk, &entries))
    {
        std::printf("\nAGRP: the entry table runs past the end of the chunk\n");
        return;
    }
    std::printf("\naudio groups: %zu\n", entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (!file.Fits(entries[i], 4))
            std::printf("audio group %zu: outside the file\n", i);
        else
            std::printf("audio group %zu %s\n", i, file.Text(file.U32(entries[i])).c_str());
    }
}

void DumpAudioData(const Image& file, const GameFileChunk& chunk)
{
    std::vector<uint32_t> entries;
    if (!Entries(file, chunk, &entries))
    {
        std::printf("\nAUDO: the entry table runs past the end of the chunk\n");
        return;
    }
    std::printf("\naudio data: %zu\n", entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const uint32_t at = entries[i];
        if (at == 0)
        {
            std::printf("audio data %zu: none\n", i);
            continue;
        }
        // The two tests depend on their order: the length word is read in the second one, after
        // the first has shown that it lies inside the file. The second then covers all the bytes
        // that the length promises.
        if (!file.Fits(at, 4) || !file.Fits(uint64_t(at) + 4, file.U32(at)))
        {
            std::printf("audio data %zu: outside the file\n", i);
            continue;
        }
        const uint32_t length = file.U32(at);
        const uint8_t* bytes = file.base + at + 4;
        const char* format = "unknown";
        // The length is compared before the bytes, so that a very short block is not read past its
        // end. The WAVE mark is at 8 to 11, hence the minimum of 12; the Ogg mark needs 4.
        // Anything else stays unknown.
        if (length >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WAVE", 4) == 0)
            format = "RIFF WAVE";
        else if (length >= 4 && std::memcmp(bytes, "OggS", 4) == 0)
            format = "Ogg Vorbis";
        std::printf("audio data %zu: offset %08x, %u bytes, %s\n", i, at, length, format);
    }
}

// Uses nothing but the raw file, no runtime tables, which is why main can call it before the
// pre-scan.
void DumpAudio(uint8_t* base, uint32_t size)
{
    const Image file{base, size};
    GameFileChunk chunk;
    GameFileChunkWalker walker(base, size);
    while (walker.Next(&chunk))
    {
        if (chunk.tag == GameFile_Tag("SOND"))
            DumpSounds(file, chunk);
        else if (chunk.tag == GameFile_Tag("AGRP"))
            DumpAudioGroups(file, chunk);
        else if (chunk.tag == GameFile_Tag("AUDO"))
            DumpAudioData(file, chunk);
    }
}


// ---- Fonts and backgrounds ----------------------------------------------------------

// The offsets of the TPAG table's entries (the file's first TPAG chunk).
std::vector<uint32_t> g_EntryOffsets;

// Fills g_EntryOffsets for EntryName and has to run before the first font or background is
// printed. The list is emptied first and filled from one TPAG chunk; the return after it keeps a
// later chunk from adding to the list and shifting the numbers.
void ReadEntryOffsets(uint8_t* base, uint32_t size)
{
    g_EntryOffsets.clear();
    GameFileChunk chunk;
    GameFileChunkWalker walker(base, size);
    while (walker.Next(&chunk))
    {
        if (chunk.tag != GameFile_Tag("TPAG") || chunk.length < 4)
            continue;
        const uint32_t count = GameFile_ReadU32(chunk.payload);
        // A table that is longer than its chunk is cut short, not refused. In a chunk of 12 bytes,
        // two offsets fit after the count: the last one may end exactly at the chunk's end. Zero
        // offsets stay in the list so that positions remain entry numbers.
        for (uint32_t i = 0; i < count && 4 + 4ull * i + 4 <= chunk.length; ++i)
            g_EntryOffsets.push_back(GameFile_ReadU32(chunk.payload + 4 + 4ull * i));
        return;
    }
}

// The entry a font or background draws from, as "entry N" of the TPAG
// table, or its file offset when the table does not list it.
std::string EntryName(const TexturePageEntry* entry)
{
    if (entry == nullptr)
        return "no entry";
    // The entry is a pointer into the loaded file, so subtracting the file's base gives its
    // offset, the same value that the TPAG table stores. This holds as long as g_GameFile.base is
    // the buffer from which the entry was taken.
    const uint32_t at = uint32_t(reinterpret_cast<const uint8_t*>(entry) - g_GameFile.base);
    for (size_t i = 0; i < g_EntryOffsets.size(); ++i)
        if (g_EntryOffsets[i] == at)
            return "entry " + std::to_string(i);
    // std::to_string writes the offset in decimal, whereas the TPAG listing prints hexadecimal:
    // entry at 4096 here is 00001000 there.
    return "entry at " + std::to_string(at);
}

void DumpFont(int32_t index, const CFontTX& f)
{
    std::printf("\nfont %d %s: face %s, size %g%s%s, characters %d-%d, charset %d, antialias %d, scale %g x %g, "
                "ascender %d, %s, %d glyphs, line height %d\n",
                index, Font_GetName(index), f.name != nullptr ? f.name : "<none>", double(f.size), f.bold ? " bold" : "",
                f.italic ? " italic" : "", f.first, f.last, f.charset, f.antialias, double(f.xScale), double(f.yScale),
                f.ascenderOffset, EntryName(f.texturePageEntry).c_str(), f.glyphCount, f.maxHeight);
    for (int32_t i = 0; i < f.glyphCount; ++i)
    {
        const FontGlyph& g = *f.glyphs[i];
        const uint32_t c = g.codePoint;
        // The character itself is shown only for printable ASCII, 32 to 126. Other code points
        // print a space, so control characters cannot disturb the output and the columns stay in
        // line.
        std::printf("    U+%04X %c  %d,%d %dx%d  shift %d  offset %d", c, c >= 32 && c < 127 ? char(c) : ' ', g.x, g.y,
                    g.w, g.h, g.shift, g.offset);
        // Each pair names the character that comes before this glyph and the change in distance,
        // printed with its sign. The cast to uint16_t limits the code to 16 bits, so it takes no
        // more than four hexadecimal digits.
        for (int32_t k = 0; k < g.kerningCount; ++k)
            std::printf("%s U+%04X %+d", k == 0 ? "  kerning" : ",", unsigned(uint16_t(g.Pairs()[k].previous)),
                        g.Pairs()[k].amount);
        std::printf("\n");
    }
}

void DumpBackground(int32_t index, const CBackground& b)
{
    std::printf("\nbackground %d %s: %d x %d%s%s%s, %s\n", index, Background_GetName(index), b.width, b.height,
                b.transparent ? ", transparent" : "", b.smooth ? ", smooth" : "", b.preload ? ", preload" : "",
                EntryName(b.texturePageEntry).c_str());
    // The tile ids are what makes a background a tileset. Without them the header line is all
    // there is to print, and the tile fields below are not touched.
    if (b.tileIds == nullptr)
        return;
    std::printf("    tiles %d x %d, border %d x %d, %d columns, %d tiles of %d frames, %lld us a frame\n",
                b.tileWidth, b.tileHeight, b.borderX, b.borderY, b.columns, b.tileCount, b.framesPerTile,
                static_cast<long long>(b.frameTime));
    for (int32_t t = 0; t < b.tileCount; ++t)
    {
        std::printf("    tile %d:", t);
        // Asks TileAt for each animation frame of the tile in turn, giving the frame number as a
        // float. The line thus lists framesPerTile tile ids, the first one being frame 0.
        for (int32_t f = 0; f < b.framesPerTile; ++f)
            std::printf(" %u", b.TileAt(t, float(f)));
        std::printf("\n");
    }
}

// Fonts and backgrounds as the runtime reads them.
void DumpFontsAndBackgrounds(uint8_t* base, uint32_t size)
{
    // EntryName looks up each font's and background's entry in this list. Without this call the
    // names would fall back to plain file offsets.
    ReadEntryOffsets(base, size);
    GameFileChunk chunk;
    GameFileChunkWalker walker(base, size);
    while (walker.Next(&chunk))
    {
        // Declared inside the loop so that each chunk starts with false; a successful FONT load
        // cannot make a failed BGND load look readable.
        bool read = false;
        if (chunk.tag == GameFile_Tag("FONT"))
        {
            Step("FONT", [&] { read = Font_Load(chunk.payload, chunk.length); });
            for (int32_t i = 0; read && i < Font_Number(); ++i)
            {
                if (const CFontTX* font = Font_Get(i))
                    DumpFont(i, *font);
                else
                    std::printf("\nfont %d: none\n", i);
            }
            Font_FreeAll();
        }
        else if (chunk.tag == GameFile_Tag("BGND"))
        {
            Step("BGND", [&] { read = Background_Load(chunk.payload, chunk.length); });
            for (int32_t i = 0; read && i < Background_Number(); ++i)
            {
                if (const CBackground* background = Background_Get(i))
                    DumpBackground(i, *background);
                else
                    std::printf("\nbackground %d: none\n", i);
            }
            Background_Free();
        }
    }
}

// A skeleton sprite: its block's version and sizes, and what was read
// from it.
void DumpSkeleton(const CSprite* s)
{
    // A file offset to the skeleton's data block, with 0 meaning that there is nothing to load. It
    // has to be tested before the header words are read from it.
    const uint32_t block = s->m_kept.skeletonBlock;
    if (block == 0)
    {
        std::printf("    skeleton data not loadable\n");
        return;
    }
    // The header words are read at 0, 8, 12 and 16 from the block. The version changes the meaning
    // of the last one: up to version 1 it is a size in bytes, from version 2 on a number of
    // textures, and the label follows it.
    const uint32_t version = GameFile_U32At(block);
    std::printf("    skeleton block version %u, json %u bytes, atlas %u bytes, %s %u\n", version,
                GameFile_U32At(uint64_t(block) + 8), GameFile_U32At(uint64_t(block) + 12),
                version <= 1 ? "texture bytes" : "textures", GameFile_U32At(uint64_t(block) + 16));
    const CSkeletonSprite* k = s->m_pSkeleton;
    // The block's sizes are printed before this test, so a skeleton that could not be built still
    // shows its header together with the reader's error text. Below this point k and its data may
    // be used.
    if (k == nullptr || !k->IsValid())
    {
        std::printf("    skeleton not readable: %s\n", g_SpineErrorBuffer);
        return;
    }
    const SkelSkeletonData* d = k->m_data;
    std::printf(
        "    skeleton %zu bones, %zu slots, %zu skins, %zu events, %zu animations, %d atlas pages%s\n",
        d->bones.size(), d->slots.size(), d->skins.size(), d->events.size(), d->animations.size(),
        k->GetAtlasTextureCount(), k->IsPremultiplied() ? " (premultiplied)" : "");
    for (const SkelAnimation* a : d->animations)
        std::printf("    animation %s: %.3f s, %zu timelines\n", a->name.c_str(), double(a->duration),
                    a->timelines.size());
}

// A vector sprite's items and timeline as the reader holds them.
void DumpVectorData(const CSprite* s)
{
    std::printf("    vector format %u, %d texture entries\n", s->m_kept.vectorFormat, s->m_vectorPageCount);
    // The shapes and the timeline are both needed for the rest. If either is missing, the format
    // line above is the whole output.
    if (s->m_pVectorShapes == nullptr || s->m_pVectorFrames == nullptr)
        return;
    static const char* const kFills[] = {"none", "solid", "gradient", "bitmap"};
    const TArray<SWFItem*>& items = s->m_pVectorShapes->items;
    for (int32_t i = 0; i < items.Count(); ++i)
    {
        const SWFItem* item = items[i];
        if (item->kind == SWF_ITEM_SHAPE)
        {
            const SWFShape* shape = static_cast<const SWFShape*>(item);
            std::printf("    item %d: shape %d, %d sub-shapes\n", i, item->id, shape->subShapes.Count());
            for (int32_t k = 0; k < shape->subShapes.Count(); ++k)
            {
                const SWFSubShape* sub = shape->subShapes[k];
                std::printf("      sub-shape %d:", k);
                for (const SWFFillStyle* f : sub->fillStyles)
                {
                    // A null fill style is treated as kind 0 and prints none. The casts below are
                    // reached only with a kind above, so they do not see the null pointer.
                    const int32_t kind = f != nullptr ? f->kind : 0;
                    // Kinds outside 0 to 3 are shown as none, which keeps the index inside the
                    // four names.
                    std::printf(" %s", kFills[kind >= 0 && kind <= 3 ? kind : 0]);
                    if (kind == SWF_FILL_SOLID)
                        std::printf(" %08x", static_cast<const SWFSolidFill*>(f)->colour);
                    else if (kind == SWF_FILL_GRADIENT)
                    {
                        const SWFGradient* g = static_cast<const SWFGradient*>(f);
                        std::printf(" %s (%d stops, entry %d)",
                                    g->type == SWF_GRADIENT_RADIAL ? "radial" : "linear", g->stops.Count(),
                                    g->pageIndex);
                    }
                    else if (kind == SWF_FILL_BITMAP)
                    {
                        const SWFBitmapFill* b = static_cast<const SWFBitmapFill*>(f);
                        // Address modes 0 and 2 print as repeat and all other values as clamp. The
                        // two numbers before it are the bitmap id in the fill and the index of the
                        // item that it was matched to.
                        std::printf(" (bitmap %d = item %d, %s)", b->bitmapId, b->bitmapIndex,
                                    b->addressMode == 0 || b->addressMode == 2 ? "repeat" : "clamp");
                    }
                    std::printf(";");
                }
                for (uint32_t colour : sub->lineColours)
                    std::printf(" line %08x;", colour);
                std::printf("\n");
                for (const SWFMesh* m : sub->meshes)
                    std::printf(
                        "        mesh fill %d line %d: %u fill vertices, %u triangles, %u line vertices, "
                        "%u triangles, fringe %u/%u fill, %u/%u line\n",
                        m->fillStyle, m->lineStyle, m->fillVertexCount, m->fillTriangleCount,
                        m->lineVertexCount, m->lineTriangleCount, m->fillFringeEdgeCount,
                        m->fillFringeNormalCount, m->lineFringeEdgeCount, m->lineFringeNormalCount);
            }
        }
        else if (item->kind == SWF_ITEM_BITMAP)
        {
            const SWFBitmap* b = static_cast<const SWFBitmap*>(item);
            // A bitmap has either a texture-page entry or a texture of its own. A pageIndex of 0
            // or more selects the entry; a negative one means that textureId is the number to
            // show, and the label changes with it.
            std::printf("    item %d: bitmap %d, %d x %d, %s %d\n", i, item->id, b->width, b->height,
                        b->pageIndex >= 0 ? "entry" : "texture",
                        b->pageIndex >= 0 ? b->pageIndex : b->textureId);
        }
        else
            std::printf("    item %d: kind %d, id %d\n", i, item->kind, item->id);
    }
    const SWFTimeline* t = s->m_pVectorFrames;
    std::printf("    timeline (%g, %g) - (%g, %g), %d frames, %d masks\n", double(t->minX), double(t->minY),
                double(t->maxX), double(t->maxY), t->frames.Count(), s->m_masks.Count());
    for (int32_t f = 0; f < t->frames.Count(); ++f)
    {
        const SWFFrame* frame = t->frames[f];
        std::printf("    vector frame %d (%g, %g) - (%g, %g):\n", f, double(frame->minX), double(frame->minY),
                    double(frame->maxX), double(frame->maxY));
        for (const SWFDisplayObject& o : frame->objects)
        {
            // o.item is the number that the item list above uses, so a placed object can be looked
            // up there. A clip depth is mentioned when it is above 0, and an object whose present
            // flag is 0 is listed but marked as absent.
            std::printf("      item %d depth %d", o.item, o.depth);
            if (o.clipDepth > 0)
                std::printf(" clips to %d", o.clipDepth);
            if (o.present == 0)
                std::printf(" (absent)");
            // Six of the matrix values are printed: 0, 4 and 12, then 1, 5 and 13. The colour
            // change is given as four factors and four addends.
            std::printf(", multiply %d %d %d %d, add %d %d %d %d, matrix %g %g %g %g %g %g\n", o.multiply[0],
                        o.multiply[1], o.multiply[2], o.multiply[3], o.add[0], o.add[1], o.add[2], o.add[3],
                        double(o.transform.m[0]), double(o.transform.m[4]), double(o.transform.m[12]),
                        double(o.transform.m[1]), double(o.transform.m[5]), double(o.transform.m[13]));
        }
    }
}

// The sprites as the runner reads them: its own reader over the sprite
// chunk, with each frame's entry and the masks of small sprites drawn as
// rows of '#' and '.'.
void DumpSprites(uint8_t* base, uint32_t size)
{
    // Indexed by m_kind, so the order of the names must follow the values of the sprite kinds. The
    // use below checks for 0 to 2 first and prints unknown kind for anything else.
    static const char* const kKinds[] = {"bitmap", "vector", "skeleton"};
    GameFileChunk chunk;
    GameFileChunkWalker walker(base, size);
    while (walker.Next(&chunk))
    {
        if (chunk.tag != GameFile_Tag("SPRT"))
            continue;
        bool read = false;
        Step("SPRT", [&] { read = Sprite_Load(chunk.payload, chunk.length); });
        for (int32_t i = 0; read && i < Sprite_TableSize(); ++i)
        {
            // Not const, because UnpackMasks further down changes the sprite.
            CSprite* s = Sprite_Get(i);
            if (s == nullptr)
            {
                std::printf("\nsprite %d: none\n", i);
                continue;
            }
            std::printf("\nsprite %d %s: %s, %d x %d, origin (%d, %d), radius %d\n", i, Sprite_GetName(i),
                        s->m_kind >= 0 && s->m_kind <= 2 ? kKinds[s->m_kind] : "unknown kind", s->m_width,
                        s->m_height, s->m_xOrigin, s->m_yOrigin, s->m_boundingRadius);
            std::printf(
                "    box mode %d (%g, %g, %g, %g), collision %s, transparent %d, smooth %d, preload %d\n",
                s->m_bboxMode, double(s->m_bboxLeft), double(s->m_bboxTop), double(s->m_bboxRight),
                double(s->m_bboxBottom),
                s->m_bPrecise      ? "precise"
                : s->m_bRotatedBox ? "rotated box"
                                   : "box",
                s->m_bTransparent, s->m_bSmooth, s->m_bPreload);
            std::printf("    speed %g (%s)", double(s->m_speed),
                        s->m_speedType == 1 ? "frames per game frame" : "frames per second");
            if (s->m_kept.sequenceRecord != 0)
                std::printf(", sequence record at %08x", s->m_kept.sequenceRecord);
            if (const CNineSliceData* n = s->GetNineSliceData())
                std::printf(", nine-slice %s (%d, %d, %d, %d) modes %d %d %d %d %d",
                            n->m_enabled ? "enabled" : "disabled", n->m_left, n->m_top, n->m_right,
                            n->m_bottom, n->m_tileModes[0], n->m_tileModes[1], n->m_tileModes[2],
                            n->m_tileModes[3], n->m_tileModes[4]);
            std::printf("\n");
            if (s->m_kind == SPRITE_KIND_VECTOR)
                DumpVectorData(s);
            if (s->m_kind == SPRITE_KIND_SKELETON)
                DumpSkeleton(s);
            // Frame entries are listed for bitmap sprites alone. The other two kinds get a count
            // of 0 here and were described by their own functions just before.
            const int32_t frames = s->m_kind == SPRITE_KIND_BITMAP ? s->m_frameCount : 0;
            for (int32_t f = 0; f < frames; ++f)
            {
                const TexturePageEntry* e = s->FrameEntry(f);
                if (e == nullptr)
                {
                    std::printf("    frame %d: none\n", f);
                    continue;
                }
                // Subtracting base turns the entry's pointer into its file offset, the same number
                // that the texture entry listing prints after "at". That requires the sprites to
                // have been loaded from this very buffer.
                std::printf("    frame %d: entry at %08x, page %d (%d, %d, %d x %d), offset (%d, %d)\n", f,
                            uint32_t(reinterpret_cast<const uint8_t*>(e) - base), e->texture, e->x, e->y,
                            e->w, e->h, e->xOffset, e->yOffset);
            }
            std::printf("    masks %d\n", s->m_packedMaskCount);
            // Keeps the output small: a sprite of 64 x 64 is drawn, one of 65 x 10 is not. The
            // mask count was printed already, and since the drawing is the last part of the loop,
            // continue skips nothing else.
            if (s->m_width > 64 || s->m_height > 64)
                continue;
            // The masks are read below as one byte per pixel, so they have to be unpacked before
            // m_masks is used.
            s->UnpackMasks();
            for (int32_t m = 0; m < s->m_masks.Count(); ++m)
            {
                std::printf("    mask %d:\n", m);
                for (int32_t y = 0; y < s->m_height; ++y)
                {
                    std::printf("      ");
                    // Pixels are stored row by row: in a sprite 16 wide, x 3 in row 2 is byte 35.
                    // A value other than 0 counts as solid.
                    for (int32_t x = 0; x < s->m_width; ++x)
                        std::printf("%c", s->m_masks[m].pixels[y * s->m_width + x] ? '#' : '.');
                    std::printf("\n");
                }
            }
        }
        Sprite_Free();
    }
}

} // namespace

namespace
{

uint32_t DebugWord(const std::vector<uint8_t>& f, uint64_t at)
{
    // A word that does not lie wholly inside the file reads as 0 instead of failing. DumpDebugFile
    // relies on this: a count or an offset from a damaged table becomes 0, and the loops that use
    // it end or find nothing.
    if (at + 4 > f.size())
        return 0;
    // Joins four bytes, lowest first, so 10 00 00 00 gives 16. Each byte becomes uint32_t before
    // the shift; as a plain int, a byte of 0x80 or more shifted by 24 would not fit the positive
    // range.
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}

// The zero-terminated text at an offset of the file, or null.
const char* DebugText(const std::vector<uint8_t>& f, uint32_t at)
{
    // Returns a pointer only if the terminating zero is also inside the file, so the caller can
    // use the result as a normal C string. The pointer is valid as long as the vector is not
    // changed.
    if (at == 0 || at >= f.size() || std::memchr(f.data() + at, 0, f.size() - at) == nullptr)
        return nullptr;
    return reinterpret_cast<const char*>(f.data() + at);
}

// A debug-information file (".zrdebug"): its chunks, the line table of every
// code index, the instance names and the source texts (their first line).
int DumpDebugFile(const char* name, const std::vector<uint8_t>& f)
{
    std::printf("%s: %zu bytes, debug information\n", name, f.size());
    // The word at 4 holds the file's length without the 8 header bytes: a file of 1000 bytes must
    // say 992. The size is tested first, as size() - 8 would wrap around for a shorter file. A
    // mismatch is reported, but the exit code stays 0.
    if (f.size() < 8 || DebugWord(f, 4) != f.size() - 8)
    {
        std::printf("size word %u does not match the length: no chunk is read\n", DebugWord(f, 4));
        return 0;
    }
    // Each chunk has an 8-byte header, a tag and a length, followed by its payload. The position
    // moves on by at least 8 each time, so the loop ends even with lengths of 0, and fewer than 8
    // bytes left at the end are ignored.
    for (uint64_t at = 8; at + 8 <= f.size();)
    {
        const std::string tag(reinterpret_cast<const char*>(f.data() + at), 4);
        const uint32_t length = DebugWord(f, at + 4);
        const uint64_t payload = at + 8;
        std::printf("%s  offset %08llx  length %u\n", tag.c_str(), static_cast<unsigned long long>(at), length);
        if (payload + length > f.size())
        {
            std::printf("    runs past the end of the file\n");
            break;
        }
        if (tag == "DBGI")
        {
            const uint32_t n = DebugWord(f, payload);
            // Two tables stand one behind the other: n words that give each code index its line
            // table, then a count m and the offsets of the m line tables. With n = 3 the first
            // words are at payload + 4, 8 and 12, and the second count is at payload + 16.
            const uint64_t tables = payload + 4 + 4ull * n;
            const uint32_t m = DebugWord(f, tables);
            // The limit of 1048576 entries keeps a damaged count from producing an almost endless
            // list, because reads beyond the file do not fail but return 0.
            for (uint32_t i = 0; i < n && i < 1u << 20; ++i)
            {
                const int32_t table = int32_t(DebugWord(f, payload + 4 + 4ull * i));
                // A negative number means that the code has no line table. The upper bound is
                // checked as well, since the number is used next as an index into the offsets.
                if (table < 0 || uint32_t(table) >= m)
                {
                    std::printf("    code %u: no line table\n", i);
                    continue;
                }
                const uint32_t offset = DebugWord(f, tables + 4 + 4ull * uint32_t(table));
                const uint32_t words = DebugWord(f, offset);
                std::printf("    code %u: line table %d,", i, table);
                // The table starts with its number of words and then holds pairs, printed as
                // first@second. With 4 words there are two pairs, at offset + 4 and + 8, then at +
                // 12 and + 16. A single word left over is ignored, and the second condition stops
                // at the end of the file.
                for (uint32_t w = 0; w + 1 < words && offset + 8ull + 4ull * w <= f.size(); w += 2)
                    std::printf(" %u@%u", DebugWord(f, offset + 4 + 4ull * w), DebugWord(f, offset + 8 + 4ull * w));
                std::printf("\n");
            }
        }
        else if (tag == "INST" || tag == "SCPT")
        {
            const uint32_t n = DebugWord(f, payload);
            // The second condition stops the list at the end of the chunk, whatever the count
            // says.
            for (uint32_t i = 0; i < n && 4ull + 4ull * i < length; ++i)
            {
                // The text is reached in two steps: the table gives the offset of a record, and
                // the record's first word gives the offset of the text. If either step leads
                // nowhere, the entry is printed as (none).
                const uint32_t record = DebugWord(f, payload + 4 + 4ull * i);
                const char* text = record != 0 ? DebugText(f, DebugWord(f, record)) : nullptr;
                std::string first = text != nullptr ? text : "(none)";
                // A source text can have many lines and only its first is wanted. Without a
                // newline, find returns npos and substr keeps the whole text.
                first = first.substr(0, first.find('\n'));
                std::printf("    %s %u: %s\n", tag == "INST" ? "instance" : "source", i, first.c_str());
            }
        }
        at = payload + length;
    }
    return 0;
}

bool EndsWith(const char* text, const char* tail)
{
    const size_t a = std::strlen(text), b = std::strlen(tail);
    // The lengths are compared first, because text + a - b would point before the text if the tail
    // were longer. The comparison is case-sensitive.
    return a >= b && std::strcmp(text + a - b, tail) == 0;
}

} // namespace

// Checks the arguments, loads the whole file and prints its parts in a fixed order. Up to the
// chunk list a failure ends the run with a message and exit code 1; from there on, load errors are
// printed by Step and the run continues.
int main(int argc, char** argv)
{
    App_InstallServices();
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))
        return Usage(stdout);
    // Any other argument that begins with a dash is taken as an unknown option. A file with such a
    // name can be given with a path in front, as in ./-name.
    if (argc != 2 || argv[1][0] == '-')
        return Usage(stderr);

    MemoryManager::Init();
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "tvxdump: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    // The whole file is kept in this vector until main returns. The dump functions and the
    // runtime's tables hold pointers into it, so it must not be resized or moved after base has
    // been taken. The extra brackets around the first argument keep the line from being parsed as
    // a function declaration.
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Offsets and sizes in the format are 32-bit. This test has to come before the narrowing to
    // uint32_t below, which would silently cut off a larger size.
    if (image.size() > UINT32_MAX)
    {
        std::fprintf(stderr, "tvxdump: %s is too large\n", argv[1]);
        return 1;
    }
    // The file's name, not its content, selects this path. It comes before the container test
    // because a debug-information file is read by its own function, without the runtime's loaders.
    if (EndsWith(argv[1], ".zrdebug"))
        return DumpDebugFile(argv[1], image);
    uint8_t* base = image.data();
    const uint32_t size = uint32_t(image.size());
    if (!GameFile_IsContainer(base, size))
    {
        std::fprintf(stderr, "tvxdump: %s is not a game data file (bad magic or container length)\n",
                     argv[1]);
        return 1;
    }

    std::printf("%s: %u bytes\n", argv[1], size);
    GameFileChunk chunk;
    GameFileChunkWalker walker(base, size);
    while (walker.Next(&chunk))
        std::printf("%s  offset %08x  length %u\n", chunk.name, chunk.offset, chunk.length);
    // The walker stops in the same way at the end of the file and at a chunk that is too long; Bad
    // tells the two apart. The dump goes on afterwards with the chunks that could be walked.
    if (walker.Bad())
        std::printf("chunk at %08llx runs past the end of the file\n",
                    static_cast<unsigned long long>(walker.Position()));

    DumpAudio(base, size);

    // The pre-scan reads the code and string tables and writes the variable
    // ids into the bytecode, so that the listing names them.
    Step("pre-scan", [&] { GameFile_PreScan(base, size); });
    DumpExtensions(base, size);
    DumpTextures(base, size);
    DumpFontsAndBackgrounds(base, size);
    // Needs the pre-scan from above: the entry count, the names and the variable ids in the
    // bytecode come from it.
    DumpCode(base, size);
    DumpSprites(base, size);
    DumpPaths(base, size);
    DumpTags(base, size);
    DumpShaders(base, size);
    DumpSequences(base, size);
    DumpRooms(base, size);
    // Load errors caught by Step do not change the exit code, so a caller that wants to know about
    // them has to look at the output.
    return 0;
}
