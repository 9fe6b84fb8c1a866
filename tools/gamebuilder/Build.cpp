// Laying the chunks out into one file image.
#include "gamebuilder/Build.h"
#include "gamebuilder/Sequences.h"

#include "Files/Code/Code_Instruction.h"

#include <algorithm>
#include <memory>

namespace gamebuilder
{

// Turns a parsed game file into the bytes of one container image. The build context first numbers
// the code entries and owns the single string table, handing out ids while the chunk writers fill
// their payloads in table order. Payloads hold zero placeholders plus relocation records, since no
// writer knows where its chunk will land. GameFile::Build then picks the chunks and their order,
// lays them out and replaces the placeholders with file offsets. Requested damage is applied last,
// so that it is not overwritten by the regular lengths and references.
BuildContext::BuildContext(const GameFile& g)
    : game(g), oldFormat(g.header.bytecodeVersion <= VM_OLD_FORMAT_LAST_VERSION)
{
    for (const CodeBlock& b : g.code)
    {
        // Entries keep pointers into the game file's code list, so the game file must outlive the
        // context and its code must not change meanwhile. Blocks and children share one name
        // space.
        auto add = [&](const CodeEntryInfo* info, const ChildEntry* child)
        {
            if (info->name.empty())
                throw Error(info->line, "a code entry needs a name");
            if (m_entryIndex.count(info->name))
                throw Error(info->line, "code entry " + info->name + " declared twice");
            // Taken before the push, so the size is the index the new entry is about to get.
            m_entryIndex[info->name] = static_cast<uint32_t>(m_entries.size());
            m_entries.push_back(CodeEntry{info, &b, child});
        };
        add(&b, nullptr);
        for (const ChildEntry& c : b.children)
            add(&c, &c);
    }
}

uint32_t BuildContext::Intern(std::string_view text)
{
    // A late text would get an id with no place in the written table, and its references could not
    // be resolved.
    if (m_stringsPlaced)
        throw Error(0, "internal: string interned after the string table was written");
    auto it = m_stringIds.find(text);
    // A known text gives back its first id, so interning "a", "b", "a" yields 0, 1, 0 and stores
    // two strings.
    if (it != m_stringIds.end())
        return it->second;
    uint32_t id = static_cast<uint32_t>(m_strings.size());
    m_strings.emplace_back(text);
    m_stringIds.emplace(std::string(text), id);
    return id;
}

void BuildContext::StringRef(Chunk& c, const OptString& text)
{
    if (!text)
    {
        // An unset text becomes a plain zero without a relocation, so nothing enters the string
        // table and Build leaves the zero alone.
        c.U32(0);
        return;
    }
    c.relocs.push_back(Chunk::Reloc{c.Size(), Anchor{}, static_cast<int32_t>(Intern(*text))});
    c.U32(0);
}

void BuildContext::SetStringText(uint32_t id, Anchor text)
{
    // Grows to the full string count on the first call, so texts may be placed in any id order.
    if (m_stringAnchors.size() < m_strings.size())
        m_stringAnchors.resize(m_strings.size());
    m_stringAnchors[id] = text;
}

uint32_t BuildContext::CodeIndex(const CodeRef& ref) const
{
    // A number is passed through as written; only names are looked up, in the order the
    // constructor gave the entries.
    if (const uint32_t* index = std::get_if<uint32_t>(&ref.target))
        return *index;
    const std::string& name = std::get<std::string>(ref.target);
    auto it = m_entryIndex.find(name);
    if (it == m_entryIndex.end())
        throw Error(ref.line, "unknown code block " + name);
    return it->second;
}

namespace
{

bool HasCode(const GameFile& g)
{
    // CODE, VARI and FUNC share this test, so they appear together or not at all. One declared
    // variable is enough, even when there is no code.
    return !g.code.empty() || !g.variables.empty() || !g.functions.empty();
}
std::string Fixed(const char* tag)
{
    // The table stores plain function pointers that return std::string. A lambda returning the
    // literal itself would have the return type const char* and would not convert.
    return tag;
}

void CheckTag(const std::string& tag, int line)
{
    // Layout copies the tag verbatim and counts on an eight-byte chunk header, so any other length
    // would shift the offsets. Bytes from 0x80 up fail the range test whether char is signed or
    // not.
    bool ok = tag.size() == 4;
    for (char c : tag)
        ok = ok && c >= 0x20 && c < 0x7F;
    if (!ok)
        throw Error(line, "chunk tag '" + tag + "' must be four printable ASCII characters");
}

} // namespace

const std::vector<ChunkWriterDef>& ChunkWriters()
{
    // The first row takes its tag from the header, which is why Build checks that tag before
    // anything else.
    static const std::vector<ChunkWriterDef> writers = {
        {[](const GameFile& g) { return g.header.tag; }, [](const GameFile&) { return true; }, WriteGen8},
        {[](const GameFile&) { return Fixed("OPTN"); },
         [](const GameFile& g) { return g.options.has_value(); }, WriteOptn},
        {[](const GameFile&) { return Fixed("LANG"); },
         [](const GameFile& g) { return g.languages.has_value(); }, WriteLang},
        {[](const GameFile&) { return Fixed("PATH"); }, [](const GameFile& g) { return !g.paths.empty(); },
         WritePath},
        {[](const GameFile&) { return Fixed("EXTN"); },
         [](const GameFile& g) { return !g.extensions.empty(); }, WriteExtn},
        {[](const GameFile&) { return Fixed("SCPT"); }, [](const GameFile& g) { return !g.scripts.empty(); },
         WriteScpt},
        {[](const GameFile&) { return Fixed("GLOB"); }, [](const GameFile& g) { return !g.glob.empty(); },
         WriteGlob},
        {[](const GameFile&) { return Fixed("GMEN"); }, [](const GameFile& g) { return !g.gmen.empty(); },
         WriteGmen},
        {[](const GameFile&) { return Fixed("TMLN"); },
         [](const GameFile& g) { return !g.timelines.empty(); }, WriteTmln},
        {[](const GameFile&) { return Fixed("OBJT"); }, [](const GameFile& g) { return !g.objects.empty(); },
         WriteObjt},
        {[](const GameFile&) { return Fixed("ACRV"); },
         [](const GameFile& g) { return !g.animCurves.empty(); }, WriteAcrv},
        // Before ROOM: a room names sequences by their index.
        {[](const GameFile&) { return Fixed("SEQN"); }, SeqnPresent, WriteSeqn},
        {[](const GameFile&) { return Fixed("ROOM"); }, [](const GameFile& g) { return !g.rooms.empty(); },
         WriteRoom},
        {[](const GameFile&) { return Fixed("SHDR"); }, [](const GameFile& g) { return !g.shaders.empty(); },
         WriteShdr},
        {[](const GameFile&) { return Fixed("FEDS"); },
         [](const GameFile& g) { return !g.effectDescriptions.empty(); }, WriteFeds},
        {[](const GameFile&) { return Fixed("TPAG"); },
         [](const GameFile& g) { return !g.textureEntries.empty(); }, WriteTpag},
        {[](const GameFile&) { return Fixed("TXTR"); },
         [](const GameFile& g) { return !g.texturePages.empty(); }, WriteTxtr},
        // After TPAG: sprite frames refer to the entries it placed.
        {[](const GameFile&) { return Fixed("SPRT"); }, [](const GameFile& g) { return !g.sprites.empty(); },
         WriteSprt},
        {[](const GameFile&) { return Fixed("TGIN"); },
         [](const GameFile& g) { return !g.textureGroups.empty(); }, WriteTgin},
        {[](const GameFile&) { return Fixed("EMBI"); },
         [](const GameFile& g) { return !g.embeddedImages.empty(); }, WriteEmbi},
        {[](const GameFile&) { return Fixed("FONT"); }, [](const GameFile& g) { return !g.fonts.empty(); },
         WriteFont},
        {[](const GameFile&) { return Fixed("BGND"); }, [](const GameFile& g) { return !g.backgrounds.empty(); },
         WriteBgnd},
        {[](const GameFile&) { return Fixed("SOND"); }, [](const GameFile& g) { return !g.sounds.empty(); },
         WriteSond},
        {[](const GameFile&) { return Fixed("AGRP"); },
         [](const GameFile& g) { return !g.audioGroups.empty(); }, WriteAgrp},
        {[](const GameFile&) { return Fixed("AUDO"); }, [](const GameFile& g) { return !g.sounds.empty(); },
         WriteAudo},
        {[](const GameFile&) { return Fixed("TAGS"); }, [](const GameFile& g) { return g.tags.has_value(); },
         WriteTags},
        {[](const GameFile&) { return Fixed("CODE"); }, HasCode, WriteCode},
        {[](const GameFile&) { return Fixed("VARI"); }, HasCode, WriteVari},
        {[](const GameFile&) { return Fixed("FUNC"); }, HasCode, WriteFunc},
        // Last: every other writer has interned its strings by now.
        {[](const GameFile&) { return Fixed("STRG"); }, [](const GameFile&) { return true; }, WriteStrg},
    };
    return writers;
}

std::vector<uint8_t> GameFile::Build() const
{
    CheckTag(header.tag, 0);
    BuildContext ctx(*this);
    // Listed strings come first and so get the lowest ids in their listed order; texts met by the
    // writers follow. A repeated string takes no second slot.
    for (const std::string& s : strings)
        ctx.Intern(s);

    // Anchors and the placement map hold chunk addresses, so each chunk is allocated on its own:
    // growth of this vector must not move them.
    std::vector<std::unique_ptr<Chunk>> chunks;
    for (const ChunkWriterDef& w : ChunkWriters())
    {
        if (!w.present(*this))
            continue;
        auto c = std::make_unique<Chunk>();
        c->tag = w.tag(*this);
        w.write(ctx, *c);
        chunks.push_back(std::move(c));
    }
    // Raw chunks carry no relocations, so their payload goes out as given. One may share its tag
    // with a typed chunk, which then comes first among equals because it was made first.
    for (const RawChunk& r : rawChunks)
    {
        CheckTag(r.tag, r.line);
        auto c = std::make_unique<Chunk>();
        c->tag = r.tag;
        c->bytes = r.payload;
        c->line = r.line;
        chunks.push_back(std::move(c));
    }

    // Omitted chunks stay alive (references into them name them in errors) but are never placed.
    std::vector<bool> taken(chunks.size(), false);
    // Marks every chunk of the tag as taken, which hides it from all placement passes below.
    // Naming the same tag in the explicit order therefore ends in an error.
    for (const std::string& tag : omit)
    {
        bool any = false;
        for (size_t i = 0; i < chunks.size(); ++i)
            if (chunks[i]->tag == tag)
                taken[i] = any = true;
        if (!any)
            throw Error(0, "omit " + tag + ": the file holds no such chunk");
    }

    // Placement: one chunk per tag of the explicit order, then the default
    // order, then the rest in the order they were made.
    std::vector<Chunk*> placed;
    // Takes the next chunk with the tag, or all of them.
    auto takeTag = [&](const std::string& tag, bool all)
    {
        bool any = false;
        for (size_t i = 0; i < chunks.size() && (all || !any); ++i)
            if (!taken[i] && chunks[i]->tag == tag)
            {
                taken[i] = true;
                placed.push_back(chunks[i].get());
                any = true;
            }
        return any;
    };
    // A tag listed twice takes two different chunks, since each call skips those already taken.
    // With too few chunks of the tag the second call fails.
    for (const std::string& tag : order)
        if (!takeTag(tag, false))
            throw Error(0, "order names " + tag + ", which the file does not hold");
    // The result is ignored here because a file need not hold every default tag.
    for (const std::string& tag : DefaultChunkOrder())
        takeTag(tag, true);
    // Chunks of one tag stay together: leftovers made as X, Y, X are placed as X, X, Y.
    for (size_t i = 0; i < chunks.size(); ++i)
        if (!taken[i])
            takeTag(chunks[i]->tag, true);

    // Lay out.
    std::map<const Chunk*, size_t> payloadAt;
    std::vector<uint8_t> image = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
    Chunk* previous = nullptr;
    for (Chunk* c : placed)
    {
        // A chunk read with file alignment starts on a 4-byte boundary: the
        // chunk before it takes the padding.
        while (c->alignInFile && previous != nullptr && (image.size() + 8) % 4 != 0)
        {
            // The padding joins the previous chunk's payload and its length field is rewritten, so
            // walking the file by lengths still lands on the next header. The 8 in the test is
            // this chunk's own tag and length. Existing anchors stay valid because the bytes go at
            // the end.
            previous->bytes.push_back(0);
            image.push_back(0);
            const uint32_t grown = static_cast<uint32_t>(previous->Size());
            std::memcpy(image.data() + payloadAt[previous] - 4, &grown, 4);
        }
        previous = c;
        image.insert(image.end(), c->tag.begin(), c->tag.end());
        uint32_t len = static_cast<uint32_t>(c->Size());
        image.insert(image.end(), reinterpret_cast<uint8_t*>(&len), reinterpret_cast<uint8_t*>(&len) + 4);
        // The start of the payload, past the header; the length field is always found four bytes
        // before it.
        payloadAt[c] = image.size();
        image.insert(image.end(), c->bytes.begin(), c->bytes.end());
    }
    // Also covers the 32-bit casts of chunk lengths above, as no chunk is larger than the whole
    // image.
    if (image.size() - 8 > UINT32_MAX)
        throw Error(0, "the file is larger than 4 GB");

    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(image.data() + at, &v, 4); };
    for (Chunk* c : placed)
        for (const Chunk::Reloc& r : c->relocs)
        {
            // Only placed chunks are walked, so references held by an omitted chunk are dropped,
            // while references into one fail below.
            Anchor a = r.stringId >= 0 ? ctx.StringAnchor(r.stringId) : r.target;
            auto it = payloadAt.find(a.chunk);
            if (it == payloadAt.end())
            {
                std::string into = r.stringId >= 0 ? "STRG" : (a.chunk ? a.chunk->tag : "?");
                throw Error(0, c->tag + " refers into " + into + ", which is not written");
            }
            // With the target payload at 1000, an anchor offset of 24 and an addend of 4, the
            // placeholder becomes 1028.
            put32(payloadAt[c] + r.at, static_cast<uint32_t>(it->second + a.offset + r.addend));
        }
    // The container length leaves out its own eight-byte header: an image of 108 bytes stores 100.
    put32(4, static_cast<uint32_t>(image.size() - 8));

    // Deliberate damage.
    auto firstWithTag = [&](const std::string& tag, int line) -> Chunk*
    {
        for (Chunk* c : placed)
            if (c->tag == tag)
                return c;
        throw Error(line, "malform: the file holds no " + tag + " chunk");
    };
    // Changes only the stored number; the payload and the chunks after it keep their places.
    for (const auto& [tag, len] : malform.chunkLength)
        put32(payloadAt[firstWithTag(tag, 0)] - 4, len);
    for (const Malformations::Poke& p : malform.pokes)
    {
        Chunk* c = firstWithTag(p.tag, p.line);
        // Widened before the addition, because in 32 bits 0xFFFFFFFE + 4 would wrap to 2 and pass.
        // The size includes any alignment padding added during layout.
        if (static_cast<uint64_t>(p.offset) + 4 > c->Size())
            throw Error(p.line, "malform poke: offset " + std::to_string(p.offset) + " lies outside the " +
                                    p.tag + " payload of " + std::to_string(c->Size()) + " bytes");
        put32(payloadAt[c] + p.offset, p.value);
    }
    if (malform.containerLength)
        put32(4, *malform.containerLength);
    if (malform.magic)
        std::memcpy(image.data(), malform.magic->data(), 4);
    // Appended after the container length was set, so that length does not count these bytes.
    image.insert(image.end(), malform.append.begin(), malform.append.end());
    if (malform.truncate)
    {
        // Measured with the appended bytes included, and run last so that the cut can fall
        // anywhere in the final image.
        if (*malform.truncate > image.size())
            throw Error(0, "malform truncate: " + std::to_string(*malform.truncate) +
                               " is beyond the file's " + std::to_string(image.size()) + " bytes");
        image.resize(*malform.truncate);
    }
    return image;
}

} // namespace gamebuilder
