// Building blocks of the chunk writers. A writer fills one chunk payload;
// references to strings and to positions in any chunk are written as
// placeholders and resolved once every chunk has its place in the file.
//
// Adding a chunk: put its data into GameFile, write a function
// `void WriteXxxx(BuildContext&, Chunk&)` and add a row to ChunkWriters()
// (Build.cpp). Writers run in that table's order, so a writer may use what
// earlier ones recorded in the context (CODE records the variable and
// function reference chains for VARI and FUNC); STRG runs last. Where the
// chunk lands in the file follows DefaultChunkOrder() unless the file's
// `order` says otherwise.
#pragma once

#include "gamebuilder/GameFile.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace gamebuilder
{

struct Chunk;

// A position inside a chunk's payload; becomes an absolute file offset.
struct Anchor
{
    const Chunk* chunk = nullptr;
    uint32_t offset = 0;
};

struct Chunk
{
    struct Reloc
    {
        size_t at;          // payload offset of the u32 placeholder
        Anchor target;      // resolved to an absolute file offset ...
        int32_t stringId;   // ... or, when >= 0, to the text of this string
        int64_t addend = 0; // added to the resolved offset
    };

    std::string tag;
    std::vector<uint8_t> bytes;
    std::vector<Reloc> relocs;
    int line = 0;
    // The payload must start on a 4-byte boundary of the file (its readers
    // align to the file): the chunk before it is padded when needed.
    bool alignInFile = false;

    size_t Size() const { return bytes.size(); }
    Anchor At(size_t offset) const { return Anchor{this, static_cast<uint32_t>(offset)}; }

    void U8(uint8_t v) { bytes.push_back(v); }
    void U16(uint16_t v) { Raw(&v, 2); }
    void U32(uint32_t v) { Raw(&v, 4); }
    void I32(int32_t v) { Raw(&v, 4); }
    void U64(uint64_t v) { Raw(&v, 8); }
    void I64(int64_t v) { Raw(&v, 8); }
    void F32(float v) { Raw(&v, 4); }
    void Bytes(const std::vector<uint8_t>& v) { bytes.insert(bytes.end(), v.begin(), v.end()); }
    void Zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    void Align(size_t n)
    {
        while (bytes.size() % n)
            bytes.push_back(0);
    }
    void PutU32(size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
    uint32_t GetU32(size_t at) const
    {
        uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }

    // u32 absolute file offset of an anchor (in this or another chunk).
    void Ref(Anchor a)
    {
        relocs.push_back(Reloc{bytes.size(), a, -1});
        U32(0);
    }
    // A reference whose target is known only later: ResolveHere points it
    // at the chunk's end at that time.
    size_t ForwardRef()
    {
        Ref(At(0));
        return relocs.size() - 1;
    }
    void ResolveHere(size_t reloc) { relocs[reloc].target = At(Size()); }

private:
    void Raw(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
};

// One code entry of the CODE chunk: a code block or one of its children.
struct CodeEntry
{
    const CodeEntryInfo* info = nullptr;
    const CodeBlock* block = nullptr; // the block whose bytecode the entry runs
    const ChildEntry* child = nullptr;
    uint16_t Locals() const { return info->locals.value_or(static_cast<uint16_t>(info->localNames.size())); }
};

// A chain of instructions that name one variable or function, in file order.
struct ReferenceChain
{
    std::string name;
    int32_t kind = 0;          // variable-table kind (current format); unused for functions
    std::vector<Anchor> sites; // the instruction words
    int line = 0;              // first reference
};

class BuildContext
{
public:
    explicit BuildContext(const GameFile& game);

    const GameFile& game;
    const bool oldFormat; // bytecode version 14 or older

    // Strings: every reference to a text goes through the one table.
    uint32_t Intern(std::string_view text);
    void StringRef(Chunk& c, const OptString& text);
    const std::vector<std::string>& Strings() const { return m_strings; }
    // The STRG writer places each text, then closes the table: interning
    // after that is an error.
    void SetStringText(uint32_t id, Anchor text);
    void CloseStrings() { m_stringsPlaced = true; }

    // Code entries in CODE order (each block, then its children).
    const std::vector<CodeEntry>& Entries() const { return m_entries; }
    uint32_t CodeIndex(const CodeRef& ref) const;

    // Filled by the CODE writer.
    std::vector<ReferenceChain> variableChains;
    std::vector<ReferenceChain> functionChains;

    Anchor StringAnchor(int32_t id) const { return m_stringAnchors[id]; }

    // Filled by the TPAG writer: where each texture-page entry was written.
    std::vector<Anchor> textureEntries;
    // Texture pages and entries by name (an error naming the line when none
    // has it).
    int32_t TexturePageIndex(const std::string& name, int line) const;
    int32_t TextureEntryIndex(const std::string& name, int line) const;

private:
    std::vector<std::string> m_strings;
    std::map<std::string, uint32_t, std::less<>> m_stringIds;
    std::vector<Anchor> m_stringAnchors;
    bool m_stringsPlaced = false;
    std::vector<CodeEntry> m_entries;
    std::map<std::string, uint32_t, std::less<>> m_entryIndex;
};

struct ChunkWriterDef
{
    std::string (*tag)(const GameFile&);
    bool (*present)(const GameFile&);
    void (*write)(BuildContext&, Chunk&);
};

// Every typed writer, in the order they run.
const std::vector<ChunkWriterDef>& ChunkWriters();

// The typed writers.
// A table of records: the count, then a reference per record, 0 for an
// empty slot (of the tables whose records can be empty). The references are
// returned (SIZE_MAX for the empty slots), to be resolved where each record
// is written.
template <typename Def> std::vector<size_t> WriteRecordTable(Chunk& c, const std::vector<Def>& defs)
{
    c.U32(static_cast<uint32_t>(defs.size()));
    std::vector<size_t> records;
    for (const Def& d : defs)
    {
        bool empty = false;
        if constexpr (requires { d.empty; })
            empty = d.empty;
        if (empty)
        {
            c.U32(0);
            records.push_back(SIZE_MAX);
        }
        else
            records.push_back(c.ForwardRef());
    }
    return records;
}

// Whether the file is read in version-2 mode: its header has a major
// version word (bytecode 8 and later) above 1.
bool IsVersion2(const GameFile& g);

// The index of the object of that name; an error on the given source line
// when none has it.
int32_t ObjectIndexByName(const GameFile& g, const std::string& name, int line);

void WriteGen8(BuildContext& ctx, Chunk& c);
void WriteTags(BuildContext& ctx, Chunk& c);
void WriteOptn(BuildContext& ctx, Chunk& c);
void WriteLang(BuildContext& ctx, Chunk& c);
void WriteCode(BuildContext& ctx, Chunk& c);
void WriteVari(BuildContext& ctx, Chunk& c);
void WriteFunc(BuildContext& ctx, Chunk& c);
void WriteScpt(BuildContext& ctx, Chunk& c);
void WriteGlob(BuildContext& ctx, Chunk& c);
void WriteGmen(BuildContext& ctx, Chunk& c);
void WriteStrg(BuildContext& ctx, Chunk& c);
void WritePath(BuildContext& ctx, Chunk& c);
void WriteTmln(BuildContext& ctx, Chunk& c);
void WriteObjt(BuildContext& ctx, Chunk& c);
void WriteRoom(BuildContext& ctx, Chunk& c);
void WriteShdr(BuildContext& ctx, Chunk& c);
void WriteFeds(BuildContext& ctx, Chunk& c);
void WriteTpag(BuildContext& ctx, Chunk& c);
void WriteTxtr(BuildContext& ctx, Chunk& c);
void WriteTgin(BuildContext& ctx, Chunk& c);
void WriteEmbi(BuildContext& ctx, Chunk& c);
void WriteFont(BuildContext& ctx, Chunk& c);
void WriteBgnd(BuildContext& ctx, Chunk& c);
void WriteSprt(BuildContext& ctx, Chunk& c);
void WriteSond(BuildContext& ctx, Chunk& c);
void WriteAgrp(BuildContext& ctx, Chunk& c);
void WriteAudo(BuildContext& ctx, Chunk& c);
// An AUDO payload of the entries (u32 length, bytes); each entry offset is
// the payload offset plus base.
std::vector<uint8_t> AudoPayload(const std::vector<const SoundDef*>& sounds, uint32_t base);
void WriteExtn(BuildContext& ctx, Chunk& c);

// The instance (tile) ids the rooms declare, with the default ids filled
// in, room by room; and the largest of them (0 when there is none). The
// header's last instance (tile) id is raised to the largest.
std::vector<std::vector<int32_t>> RoomInstanceIds(const GameFile& g);
std::vector<std::vector<int32_t>> RoomTileIds(const GameFile& g);
int32_t LargestRoomInstanceId(const GameFile& g);
int32_t LargestRoomTileId(const GameFile& g);

} // namespace gamebuilder
