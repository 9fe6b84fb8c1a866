// GEN8, STRG, SCPT, GLOB and GMEN.
#include "gamebuilder/Build.h"

#include "Files/Code/Code_Instruction.h"

#include <algorithm>

namespace gamebuilder
{

namespace
{

// Turns the game definition held by the build context into chunk bytes, where the order of the
// write calls is the file layout. Header fields depend on the bytecode version, and raw fields
// without supplied bytes are filled with zeros. The string and script tables take two passes:
// positions are computed first, then the offsets and records are written to match. WriteStrg ends
// by closing the context's string list, so chunks that add strings have to be written before it.
void Opaque(const Header& h, Chunk& c, int offset)
{
    auto it = h.opaque.find(offset);
    if (it != h.opaque.end())
        c.Bytes(it->second);
    else
        c.Zeros(static_cast<size_t>(Header::OpaqueFields().at(offset)));
}

void RoomOrder(const Header& h, Chunk& c)
{
    c.U32(static_cast<uint32_t>(h.roomOrder.size()));
    for (uint32_t r : h.roomOrder)
        c.U32(r);
}

void CodeList(BuildContext& ctx, Chunk& c, const std::vector<CodeRef>& list)
{
    c.U32(static_cast<uint32_t>(list.size()));
    for (const CodeRef& r : list)
        c.U32(ctx.CodeIndex(r));
}

} // namespace

void WriteGen8(BuildContext& ctx, Chunk& c)
{
    const Header& h = ctx.game.header;
    const int v = h.bytecodeVersion;
    // With three rooms in the order, an explicit major version of 3 passes and 2 throws, because
    // one word has to serve as both.
    if (v < 8 && h.majorVersion && *h.majorVersion != static_cast<int32_t>(h.roomOrder.size()))
        throw Error(0, "below bytecode version 8 the major version word holds the room-order count (" +
                           std::to_string(h.roomOrder.size()) + "); major_version " +
                           std::to_string(*h.majorVersion) + " cannot be written");

    // Checked before the first byte goes out, because a field of the wrong size would shift the
    // rest of the header.
    for (const auto& [offset, bytes] : h.opaque)
    {
        auto field = Header::OpaqueFields().find(offset);
        if (field == Header::OpaqueFields().end() || static_cast<int>(bytes.size()) != field->second)
            throw Error(0,
                        "header field at offset " + std::to_string(offset) + ": no such field or wrong size");
    }

    c.U8(h.debugDisabled);
    c.U8(h.bytecodeVersion);
    Opaque(h, c, 0x02);
    Opaque(h, c, 0x04);
    ctx.StringRef(c, h.configName);
    // The stored id can only be raised here: 100010 in the header with 100025 in a room gives
    // 100025.
    c.I32(std::max(h.lastInstanceId, LargestRoomInstanceId(ctx.game)));
    c.I32(std::max(h.lastTileId, LargestRoomTileId(ctx.game)));
    c.I32(h.gameId);
    Opaque(h, c, 0x18);
    ctx.StringRef(c, h.gameName);
    if (v < 8)
    {
        // Word 11 is the room-order count itself.
        RoomOrder(h, c);
        return;
    }
    c.I32(h.EffectiveMajorVersion());
    Opaque(h, c, 0x30);
    c.I32(h.windowWidth);
    c.I32(h.windowHeight);
    c.U32(h.infoFlags);
    Opaque(h, c, 0x48);
    Opaque(h, c, 0x4C);
    Opaque(h, c, 0x5C);
    if (v >= 10)
        ctx.StringRef(c, h.displayName);
    if (v >= 11)
        Opaque(h, c, 0x68);
    if (v >= 12)
        Opaque(h, c, 0x70);
    if (v >= 13)
        c.U32(h.steamAppId);
    if (v >= 14)
        c.U32(h.debuggerPort);
    RoomOrder(h, c);
    if (v >= 14 && h.EffectiveMajorVersion() > 1)
    {
        c.Zeros(40);
        c.F32(h.gameSpeed);
    }
}

void WriteStrg(BuildContext& ctx, Chunk& c)
{
    const std::vector<std::string>& strings = ctx.Strings();
    // Each entry is a u32 length, the text and a NUL, starting on a 4-byte
    // boundary so that readers may load the length word directly.
    std::vector<size_t> at(strings.size());
    // Positions count from the chunk start, past the count and the offset table. For "ab" and "c"
    // the first entry starts at 12 and ends at 19, so the second is rounded up to 20.
    size_t pos = 4 + 4 * strings.size();
    for (size_t i = 0; i < strings.size(); ++i)
    {
        pos = (pos + 3) & ~size_t(3);
        at[i] = pos;
        pos += 4 + strings[i].size() + 1;
    }
    c.U32(static_cast<uint32_t>(strings.size()));
    for (size_t i = 0; i < strings.size(); ++i)
        c.Ref(c.At(at[i]));
    for (size_t i = 0; i < strings.size(); ++i)
    {
        // This padding must match the rounding in the first pass, or the offsets already written
        // miss their entries.
        c.Align(4);
        c.U32(static_cast<uint32_t>(strings[i].size()));
        c.bytes.insert(c.bytes.end(), strings[i].begin(), strings[i].end());
        c.U8(0);
        // The context gets the position of the text itself, 4 bytes past the length word that the
        // table points at.
        ctx.SetStringText(static_cast<uint32_t>(i), c.At(at[i] + 4));
    }
    c.Align(4);
    ctx.CloseStrings();
}

void WriteScpt(BuildContext& ctx, Chunk& c)
{
    const std::vector<Script>& scripts = ctx.game.scripts;
    std::vector<size_t> at(scripts.size());
    // Records are 8 bytes and empty slots take none: with the middle one of three scripts empty,
    // the table holds positions 16, 0 and 24.
    size_t pos = 4 + 4 * scripts.size();
    for (size_t i = 0; i < scripts.size(); ++i)
        if (scripts[i].kind != Script::Kind::Empty)
        {
            at[i] = pos;
            pos += 8;
        }
    c.U32(static_cast<uint32_t>(scripts.size()));
    for (size_t i = 0; i < scripts.size(); ++i)
    {
        if (scripts[i].kind == Script::Kind::Empty)
            c.U32(0);
        else
            c.Ref(c.At(at[i]));
    }
    for (const Script& s : scripts)
    {
        if (s.kind == Script::Kind::Empty)
            continue;
        ctx.StringRef(c, s.name);
        if (s.kind == Script::Kind::Code)
            c.U32(ctx.CodeIndex(s.code));
        else
            ctx.StringRef(c, s.text);
    }
}

void WriteGlob(BuildContext& ctx, Chunk& c)
{
    CodeList(ctx, c, ctx.game.glob);
}
void WriteGmen(BuildContext& ctx, Chunk& c)
{
    CodeList(ctx, c, ctx.game.gmen);
}

} // namespace gamebuilder
