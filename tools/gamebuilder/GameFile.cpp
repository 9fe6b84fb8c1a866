/*
 * Supplies the header's table of opaque fields, the checked way to set them and its effective
 * major version, appends code blocks to a game, and lists the default chunk order; both tables are
 * built once, on first use.
 */
#include "gamebuilder/GameFile.h"

namespace gamebuilder
{

const std::map<int, int>& Header::OpaqueFields()
{
    static const std::map<int, int> fields = {
        {0x02, 2}, {0x04, 4}, {0x18, 16}, {0x30, 12}, {0x48, 4}, {0x4C, 16}, {0x5C, 8}, {0x68, 8}, {0x70, 8},
    };
    return fields;
}

// The size must match the table exactly: offset 0x30 takes 12 bytes and nothing else. Setting a
// field again replaces its bytes.
void Header::SetOpaque(int offset, std::vector<uint8_t> bytes, int line)
{
    auto it = OpaqueFields().find(offset);
    if (it == OpaqueFields().end())
        throw Error(line, "no opaque header field at offset " + std::to_string(offset) +
                              " (0x02, 0x04, 0x18, 0x30, 0x48, 0x4c, 0x5c, 0x68, 0x70)");
    if (static_cast<int>(bytes.size()) != it->second)
        throw Error(line, "the header field at offset " + std::to_string(offset) + " takes " +
                              std::to_string(it->second) + " bytes, got " + std::to_string(bytes.size()));
    opaque[offset] = std::move(bytes);
}

int32_t Header::EffectiveMajorVersion() const
{
    if (bytecodeVersion < 8)
        return static_cast<int32_t>(roomOrder.size());
    return majorVersion.value_or(2);
}

// The returned reference points into the code vector, so a later AddCode may invalidate it. Empty
// assembly leaves the block without instructions.
CodeBlock& GameFile::AddCode(std::string name, std::string_view assembly)
{
    CodeBlock& b = code.emplace_back();
    b.name = std::move(name);
    if (!assembly.empty())
        b.Assemble(assembly);
    return b;
}

const std::vector<std::string>& DefaultChunkOrder()
{
    static const std::vector<std::string> order = {
        "GEN8", "GEN7", "GENL", "OPTN", "LANG", "EXTN", "SOND", "AGRP", "SPRT", "BGND", "PATH", "SCPT",
        "GLOB", "GMEN", "SHDR", "FONT", "TMLN", "OBJT", "FEDS", "ACRV", "SEQN", "TAGS", "ROOM", "DAFL",
        "EMBI", "TPAG", "TGIN", "NINE", "CODE", "VARI", "FUNC", "STRG", "TXTR", "AUDO",
    };
    return order;
}

} // namespace gamebuilder
