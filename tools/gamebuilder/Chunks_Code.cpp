// CODE, VARI and FUNC: the bytecode and the reference chains that the loader
// walks to write variable ids and function indices into it.
#include "gamebuilder/Assembler.h"
#include "gamebuilder/Build.h"

#include "Files/Code/Code_Instruction.h"

#include <algorithm>

namespace gamebuilder
{

namespace
{

// A reference site inside one block's bytecode, before the block has its place.
struct Site
{
    size_t offset; // of the instruction word, within the block's bytecode
    // Points into the game file's block, so the name, kind and line are still at hand when the
    // chains are built.
    const Instruction* ins;
};

// All offsets in here count from the start of the block; WriteCode adds the block's position once
// it is known.
struct AssembledBlock
{
    std::vector<uint8_t> bytes;
    std::map<std::string, size_t> labels;
    std::vector<Site> variables;
    std::vector<Site> functions;
};

void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&x);
    v.insert(v.end(), b, b + 4);
}

// Works in two passes: the first measures the instructions and places the labels, the second emits
// the words. Branches can thus name labels further down.
AssembledBlock AssembleBlock(BuildContext& ctx, const CodeBlock& block)
{
    AssembledBlock out;
    std::vector<size_t> offsets;
    size_t pos = 0;
    for (const Instruction& ins : block.body)
    {
        offsets.push_back(pos);
        if (ins.kind == Instruction::Kind::Label)
        {
            // A label gets the position of whatever follows it; one at the very end gets the
            // block's length.
            if (!out.labels.emplace(ins.text, pos).second)
                throw Error(ins.line, "label @" + ins.text + " defined twice");
        }
        // Must match the bytes the second pass emits for the instruction, or labels and sites
        // would point at the wrong words.
        pos += ins.Size();
    }

    for (size_t k = 0; k < block.body.size(); ++k)
    {
        const Instruction& ins = block.body[k];
        const size_t here = offsets[k];
        if (ins.kind == Instruction::Kind::Label)
            continue;
        if (ins.kind == Instruction::Kind::Word)
        {
            // Literal words go out untouched, without the conversion to the old encoding.
            Put32(out.bytes, ins.word);
            continue;
        }
        uint32_t word = ins.word;
        if (ins.operand == Instruction::Operand::Branch)
        {
            auto it = out.labels.find(ins.text);
            if (it == out.labels.end())
                throw Error(ins.line, "unknown label @" + ins.text);
            // Counted in words from the branch itself. From 8 to a label at 32 it is 6; from 32
            // back to 8 it is -6, stored in 23 bits as 0x7FFFFA.
            int64_t words = (static_cast<int64_t>(it->second) - static_cast<int64_t>(here)) / 4;
            if (!VM_BranchOffsetFits(words))
                throw Error(ins.line, "branch to @" + ins.text + " is too far for the 23-bit offset");
            // The top nine bits stay and the low 23 take the offset, where the mask cuts a
            // negative value to its two's complement field.
            word = (word & 0xFF800000u) | (static_cast<uint32_t>(words) & 0x7FFFFFu);
        }
        // Runs after the branch offset is in place, so the converter sees the finished word.
        if (ctx.oldFormat)
        {
            std::string why;
            auto old = EncodeOldWord(word, &why);
            if (!old)
                throw Error(ins.line, why);
            word = *old;
        }
        Put32(out.bytes, word);

        // Uses the original word, since the local copy may already hold the old encoding. The 4 is
        // the instruction word itself; what remains is 0, 4 or 8 bytes for the cases that test it.
        const int operandSize = VM_InstructionLength(ins.word) - 4;
        switch (ins.operand)
        {
        case Instruction::Operand::None:
        case Instruction::Operand::Branch:
        case Instruction::Operand::Raw:
            // Little-endian: the low word first.
            if (operandSize >= 4)
                Put32(out.bytes, static_cast<uint32_t>(ins.raw));
            if (operandSize == 8)
                Put32(out.bytes, static_cast<uint32_t>(ins.raw >> 32));
            break;
        case Instruction::Operand::Offset:
        {
            auto it = out.labels.find(ins.text);
            if (it == out.labels.end())
                throw Error(ins.line, "unknown label @" + ins.text);
            // Unlike a branch, this is the label's byte offset from the start of the block.
            Put32(out.bytes, static_cast<uint32_t>(it->second));
            break;
        }
        case Instruction::Operand::String:
            // The operand is the string's id and not a file offset, so it needs no relocation; ids
            // never change once given.
            Put32(out.bytes, ctx.Intern(ins.text));
            break;
        case Instruction::Operand::Variable:
            if (ctx.oldFormat && (ins.raw & VM_VAR_BY_REFERENCE))
                // Old chains read bit 28 as part of the distance.
                throw Error(ins.line, "[ref] access cannot be written for bytecode version 14 or older");
            // Only the flag bits are kept. The other bits stay zero until LinkChains puts the
            // distance there.
            Put32(out.bytes, static_cast<uint32_t>(ins.raw) & VM_VAR_FLAG_MASK);
            out.variables.push_back(Site{here, &ins});
            break;
        case Instruction::Operand::Function:
            // Placeholder for the chain distance; the function's name survives only in the
            // recorded site.
            Put32(out.bytes, 0);
            out.functions.push_back(Site{here, &ins});
            break;
        }
    }
    return out;
}

// Groups sites into chains in file order and writes each site's distance to
// the next one into its operand (0 for the last).
void LinkChains(Chunk& c, std::vector<ReferenceChain>& chains, bool variables, bool oldFormat)
{
    for (ReferenceChain& chain : chains)
    {
        for (size_t i = 0; i < chain.sites.size(); ++i)
        {
            // The operand word directly after the instruction word.
            const size_t at = chain.sites[i].offset + 4;
            // Measured from instruction to instruction: sites at 100, 140 and 200 give 40, 60 and
            // 0. All sites lie in this chunk, so the differences hold wherever the chunk lands.
            const int64_t distance = i + 1 < chain.sites.size()
                                         ? int64_t(chain.sites[i + 1].offset) - int64_t(chain.sites[i].offset)
                                         : 0;
            if (!variables)
            {
                // A function operand has no flags, so the distance takes the whole word.
                c.PutU32(at, static_cast<uint32_t>(distance));
                continue;
            }
            const int bits = oldFormat ? VM_VAR_CHAIN_BITS_OLD : VM_VAR_CHAIN_BITS;
            // Positive distances keep the sign bit (and so bit 27) clear.
            if (distance >= (int64_t(1) << (bits - 1)))
                throw Error(chain.line,
                            "the references to " + chain.name + " lie too far apart for the chain");
            // Merges the distance with the flags AssembleBlock left in the operand.
            c.PutU32(at, (c.GetU32(at) & VM_VAR_FLAG_MASK) | static_cast<uint32_t>(distance));
        }
    }
}

// Appends a site to the chain of its name and kind, starting a chain on first use. Callers must
// add sites in ascending order, as LinkChains expects distances that are not negative.
void AddSite(std::vector<ReferenceChain>& chains, std::map<std::pair<std::string, int32_t>, size_t>& index,
             const std::string& name, int32_t kind, Anchor site, int line)
{
    auto key = std::make_pair(name, kind);
    auto it = index.find(key);
    if (it == index.end())
    {
        // The map holds positions and not pointers, because the vector may move its chains as it
        // grows.
        it = index.emplace(key, chains.size()).first;
        ReferenceChain chain;
        chain.name = name;
        chain.kind = kind;
        chain.line = line;
        chains.push_back(std::move(chain));
    }
    chains[it->second].sites.push_back(site);
}

} // namespace

// Assembles all blocks, computes every position, writes the chunk to match and finally links the
// chains. The positions are computed ahead of the writing, so a change to what is written needs
// the same change in the layout arithmetic.
void WriteCode(BuildContext& ctx, Chunk& c)
{
    const std::vector<CodeEntry>& entries = ctx.Entries();
    std::vector<AssembledBlock> blocks;
    for (const CodeBlock& b : ctx.game.code)
    {
        // Without children, entries and blocks correspond one to one, which lets the old-format
        // loops below use one index for both.
        if (ctx.oldFormat && !b.children.empty())
            throw Error(b.children.front().line, "entry " + b.children.front().name +
                                                     ": blocks inside another block's code need bytecode "
                                                     "version 15 or newer");
        blocks.push_back(AssembleBlock(ctx, b));
    }

    // Where each block's bytecode and each entry go.
    const size_t count = entries.size();
    std::vector<size_t> codeAt(blocks.size());
    std::vector<size_t> entryAt(count);
    // The count word and one reference per entry come first: with three entries the rest starts at
    // 16.
    size_t pos = 4 + 4 * count;
    if (ctx.oldFormat)
    {
        for (size_t i = 0; i < count; ++i)
        {
            // Each old entry is its header followed directly by its bytecode. The header constant
            // must equal what writeEntryHead puts out.
            entryAt[i] = pos;
            codeAt[i] = pos + VM_CODE_OLD_ENTRY_HEADER; // no children: one entry per block
            pos += VM_CODE_OLD_ENTRY_HEADER + blocks[i].bytes.size();
        }
    }
    else
    {
        // All bytecode first, then the entries that point back at it.
        for (size_t b = 0; b < blocks.size(); ++b)
        {
            codeAt[b] = pos;
            pos += blocks[b].bytes.size();
        }
        for (size_t i = 0; i < count; ++i)
            entryAt[i] = pos + VM_CODE_ENTRY_SIZE * i;
    }

    c.U32(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i)
        c.Ref(c.At(entryAt[i]));

    // Valid because the entries point into this same vector; the assembled blocks are in the same
    // order.
    auto blockIndex = [&](const CodeBlock* b) { return static_cast<size_t>(b - ctx.game.code.data()); };
    auto writeEntryHead = [&](const CodeEntry& e, size_t length)
    {
        ctx.StringRef(c, e.info->name);
        c.U32(static_cast<uint32_t>(length));
    };
    if (ctx.oldFormat)
    {
        for (size_t i = 0; i < count; ++i)
        {
            writeEntryHead(entries[i], blocks[i].bytes.size());
            c.Bytes(blocks[i].bytes);
        }
    }
    else
    {
        // Each block's bytecode is written once; its children refer to the same bytes.
        for (const AssembledBlock& b : blocks)
            c.Bytes(b.bytes);
        for (size_t i = 0; i < count; ++i)
        {
            const CodeEntry& e = entries[i];
            const size_t b = blockIndex(e.block);
            // A block's own entry starts at its first byte, a child at the offset of its label.
            size_t start = 0;
            if (e.child)
            {
                auto it = blocks[b].labels.find(e.child->label);
                if (it == blocks[b].labels.end())
                    throw Error(e.child->line,
                                "entry " + e.child->name + ": unknown label @" + e.child->label);
                start = it->second;
            }
            // Both values share one 16-bit word, 13 bits for the arguments and 3 for the flags, so
            // larger ones would spill over. The old format stores neither.
            if (e.info->args > VM_ARGWORD_COUNT_MASK || e.info->flags > 7)
                throw Error(e.info->line,
                            "code entry " + e.info->name + ": args above 8191 or flags above 7");
            // A child states the length of the whole block too; its start offset at the end of the
            // entry sets it apart.
            writeEntryHead(e, blocks[b].bytes.size());
            c.U16(e.Locals());
            c.U16(VM_MakeArgumentWord(e.info->args, e.info->flags));
            // The bytecode position is stored relative to this field, so it needs no relocation.
            // For an entry at 200 the field lies at 212, and bytecode at 16 gives -196; the result
            // is negative because the bytecode comes first.
            const int64_t field = static_cast<int64_t>(entryAt[i]) + VM_CODE_ENTRY_BYTECODE_FIELD;
            c.I32(static_cast<int32_t>(static_cast<int64_t>(codeAt[b]) - field));
            c.U32(static_cast<uint32_t>(start));
        }
    }

    // Reference chains, in file order: blocks lie in order, sites in order within a block.
    std::map<std::pair<std::string, int32_t>, size_t> varIndex, funcIndex;
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        // The old format has no variable kinds, so there all references to a name fall into one
        // chain.
        for (const Site& s : blocks[b].variables)
            AddSite(ctx.variableChains, varIndex, s.ins->text, ctx.oldFormat ? 0 : s.ins->varKind,
                    c.At(codeAt[b] + s.offset), s.ins->line);
        for (const Site& s : blocks[b].functions)
            AddSite(ctx.functionChains, funcIndex, s.ins->text, 0, c.At(codeAt[b] + s.offset), s.ins->line);
    }
    // Patches operands inside the chunk's bytes, so the bytecode must already be written and every
    // site collected.
    LinkChains(c, ctx.variableChains, true, ctx.oldFormat);
    LinkChains(c, ctx.functionChains, false, ctx.oldFormat);
}

// Lists the declared variables first, in their order, then those only referenced, in order of
// first use. Needs the chains recorded by WriteCode.
void WriteVari(BuildContext& ctx, Chunk& c)
{
    struct Row
    {
        std::string name;
        int32_t kind;
        std::optional<int32_t> id;
        const ReferenceChain* chain = nullptr;
    };
    std::vector<Row> rows;
    auto find = [&](const std::string& name, int32_t kind) -> Row*
    {
        // In the current format one name may occur once per kind; in the old format the name alone
        // decides.
        for (Row& r : rows)
            if (r.name == name && (ctx.oldFormat || r.kind == kind))
                return &r;
        return nullptr;
    };
    for (const VariableDecl& d : ctx.game.variables)
    {
        if (find(d.name, d.kind))
            throw Error(d.line, "variable " + d.name + " declared twice");
        rows.push_back(Row{d.name, d.kind, d.id});
    }
    for (const ReferenceChain& chain : ctx.variableChains)
    {
        Row* r = find(chain.name, chain.kind);
        if (!r)
        {
            rows.push_back(Row{chain.name, chain.kind, std::nullopt});
            // Fetched again after the push; a row pointer is good only until the next row is
            // added.
            r = &rows.back();
        }
        r->chain = &chain;
    }

    if (ctx.oldFormat)
    {
        // Old rows hold just the name, the reference count and the first site, with no totals
        // ahead of them.
        for (const Row& r : rows)
        {
            ctx.StringRef(c, r.name);
            c.I32(r.chain ? static_cast<int32_t>(r.chain->sites.size()) : 0);
            if (r.chain)
                c.Ref(r.chain->sites.front());
            else
                c.U32(0);
        }
        return;
    }

    uint32_t globals = 0, instances = 0, maxLocals = 0;
    for (const Row& r : rows)
    {
        globals += r.kind == VM_TARGET_GLOBAL;
        instances += r.kind == VM_TARGET_SELF;
    }
    // The largest local count over all entries, children included.
    for (const CodeEntry& e : ctx.Entries())
        maxLocals = std::max<uint32_t>(maxLocals, e.Locals());
    // A value given in the game file replaces the counted one, even if the two differ.
    c.U32(ctx.game.vari.globals.value_or(globals));
    c.U32(ctx.game.vari.instances.value_or(instances));
    c.U32(ctx.game.vari.maxLocals.value_or(maxLocals));
    std::map<int32_t, int32_t> nextId;
    for (const Row& r : rows)
    {
        // Each kind counts its ids from 0, while built-ins all get the same constant. An explicit
        // id still uses up a number: three globals, the second with id 10, get 0, 10 and 2.
        int32_t id = r.kind == VM_TARGET_BUILTIN ? VM_TARGET_BUILTIN : nextId[r.kind]++;
        ctx.StringRef(c, r.name);
        c.I32(r.kind);
        c.I32(r.id.value_or(id));
        c.I32(r.chain ? static_cast<int32_t>(r.chain->sites.size()) : 0);
        if (r.chain)
            c.Ref(r.chain->sites.front());
        else
            c.U32(0);
    }
}

// Declared functions come first, then those only called, in order of first reference. Chains have
// unique names here because WriteCode gives every function the same kind.
void WriteFunc(BuildContext& ctx, Chunk& c)
{
    std::vector<std::pair<std::string, const ReferenceChain*>> rows;
    for (const std::string& f : ctx.game.functions)
    {
        for (const auto& r : rows)
            if (r.first == f)
                throw Error(0, "function " + f + " declared twice");
        rows.emplace_back(f, nullptr);
    }
    for (const ReferenceChain& chain : ctx.functionChains)
    {
        auto it =
            std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.first == chain.name; });
        if (it == rows.end())
            rows.emplace_back(chain.name, &chain);
        else
            it->second = &chain;
    }

    // The old table has no count word and begins with its first row.
    if (!ctx.oldFormat)
        c.U32(static_cast<uint32_t>(rows.size()));
    for (const auto& [name, chain] : rows)
    {
        ctx.StringRef(c, name);
        c.I32(chain ? static_cast<int32_t>(chain->sites.size()) : 0);
        // A declared function that is never referenced keeps its row, with a count of 0 and no
        // site.
        if (!chain)
            c.U32(0);
        else if (ctx.oldFormat)
            c.Ref(chain->sites.front()); // the loader reads the chain word at +4
        else
        {
            // A copy, so the chain recorded in the context keeps pointing at the instruction word.
            Anchor operand = chain->sites.front();
            operand.offset += 4; // the current loader starts at the operand itself
            c.Ref(operand);
        }
    }
    if (ctx.oldFormat)
        return;

    // Local-variable names of every code entry.
    c.U32(static_cast<uint32_t>(ctx.Entries().size()));
    for (const CodeEntry& e : ctx.Entries())
    {
        c.U32(static_cast<uint32_t>(e.info->localNames.size()));
        ctx.StringRef(c, e.info->name);
        for (size_t i = 0; i < e.info->localNames.size(); ++i)
        {
            const LocalName& l = e.info->localNames[i];
            // The index defaults to the position in the list, and an explicit one does not shift
            // the others: three names, the second with index 7, get 0, 7 and 2.
            c.U32(l.index.value_or(static_cast<uint32_t>(i)));
            ctx.StringRef(c, l.name);
        }
    }
}

} // namespace gamebuilder
