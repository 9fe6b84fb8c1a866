/*
 * Turns the text form of bytecode into Instruction records, one line at a time.
 * CodeBlock::Assemble splits the text into lines and passes them in order to AssembleLine, which
 * deals with label, .word, local and entry lines directly; for the rest it splits the mnemonic at
 * its dots, looks it up in kMnemonics and parses the operands according to the row's Form. Names
 * of functions, variables and labels are stored as text beside an operand kind and are not
 * resolved here. State passes between lines through the block: its body keeps source order, and
 * its last child receives later local lines. EncodeOldWord works separately, on finished
 * instruction words.
 */
#include "gamebuilder/Assembler.h"

#include "Files/Code/Code_Instruction.h"

#include <bit>
#include <cctype>
#include <cstring>

namespace gamebuilder
{

namespace
{

// Selects the operand syntax, and so the case taken in AssembleLine's switch. Mnemonics with the
// same operand layout share a Form and differ by the opcode in their table row.
enum class Form
{
    Push,     // push.T value
    PushV,    // pushv.T target
    PushVar,  // push.l.v / push.g.v / push.b.v variable
    PushImm,  // push.i.T immediate
    Pop,      // pop.T1.T2 variable | pop.e.T2 depth adjust
    PopV,     // popv.T1.T2 target
    Dup,      // dup.T n | dup.T swap a b
    Conv,     // conv.T1.T2 [mode=N]
    Operator, // add.T1.T2 [mode=N] [unsigned]
    Set,      // set.T1.T2 kind
    Branch,   // b @label
    Call,     // call.i function argc | call.v argc
    PushEnv,  // pushenv @label | pushenv struct [@label]
    PopEnv,   // popenv @label | popenv exit
    Plain,    // ret.T, exit.T, popz.T
    Break     // break [imm] and the named sub-operations
};

// One row of the mnemonic table. The base may itself contain a dot, which is why AssembleLine
// tries a one-part base and then a two-part one.
struct Mnemonic
{
    std::string_view base;
    uint8_t opcode;
    Form form;
    // The exact number of data types that must follow the base. With 2 for add, add.i.i is
    // accepted, while add.i is reported as having the wrong number of types.
    int suffixes;
};

// The number of suffixes keeps overlapping names apart. push.l has one part after push, so it is
// push with type l; push.l.v has two, which the push row refuses, so the push.l row takes it with
// type v.
constexpr Mnemonic kMnemonics[] = {
    {"push", VM_OP_PUSH, Form::Push, 1},
    {"pushv", VM_OP_PUSHV, Form::PushV, 1},
    {"push.l", VM_OP_PUSH_LOCAL, Form::PushVar, 1},
    {"push.g", VM_OP_PUSH_GLOBAL, Form::PushVar, 1},
    {"push.b", VM_OP_PUSH_BUILTIN, Form::PushVar, 1},
    {"push.i", VM_OP_PUSH_I, Form::PushImm, 1},
    {"pop", VM_OP_POP, Form::Pop, 2},
    {"popv", VM_OP_POPV, Form::PopV, 2},
    {"dup", VM_OP_DUP, Form::Dup, 1},
    {"conv", VM_OP_CONV, Form::Conv, 2},
    {"mul", VM_OP_MUL, Form::Operator, 2},
    {"div", VM_OP_DIV, Form::Operator, 2},
    {"rem", VM_OP_REM, Form::Operator, 2},
    {"mod", VM_OP_MOD, Form::Operator, 2},
    {"add", VM_OP_ADD, Form::Operator, 2},
    {"sub", VM_OP_SUB, Form::Operator, 2},
    {"and", VM_OP_AND, Form::Operator, 2},
    {"or", VM_OP_OR, Form::Operator, 2},
    {"xor", VM_OP_XOR, Form::Operator, 2},
    {"neg", VM_OP_NEG, Form::Operator, 2},
    {"not", VM_OP_NOT, Form::Operator, 2},
    {"shl", VM_OP_SHL, Form::Operator, 2},
    {"shr", VM_OP_SHR, Form::Operator, 2},
    {"set", VM_OP_SET, Form::Set, 2},
    {"b", VM_OP_B, Form::Branch, 0},
    {"bt", VM_OP_BT, Form::Branch, 0},
    {"bf", VM_OP_BF, Form::Branch, 0},
    {"call", VM_OP_CALL, Form::Call, 1},
    {"pushenv", VM_OP_PUSHENV, Form::PushEnv, 0},
    {"popenv", VM_OP_POPENV, Form::PopEnv, 0},
    {"ret", VM_OP_RET, Form::Plain, 1},
    {"exit", VM_OP_EXIT, Form::Plain, 1},
    {"popz", VM_OP_POPZ, Form::Plain, 1},
    {"break", VM_OP_BREAK, Form::Break, 0},
};

struct NamedValue
{
    std::string_view name;
    int32_t value;
};

// Read in both directions, by TargetByName and TargetName. Both return the first matching row, so
// if two names ever shared a value, the earlier one would be the name given back.
constexpr NamedValue kTargets[] = {
    {"self", VM_TARGET_SELF},
    {"other", VM_TARGET_OTHER},
    {"all", VM_TARGET_ALL},
    {"noone", VM_TARGET_NOONE},
    {"global", VM_TARGET_GLOBAL},
    {"builtin", VM_TARGET_BUILTIN},
    {"local", VM_TARGET_LOCAL},
    {"localid", VM_TARGET_LOCAL_BY_ID},
    {"stack", VM_TARGET_STACK},
    {"member", VM_TARGET_MEMBER},
    {"scope", VM_TARGET_SCOPE},
    {"outer", VM_TARGET_OUTER_LOCAL},
    {"outerarg", VM_TARGET_OUTER_ARGUMENT},
    {"unset", VM_TARGET_UNSET},
    {"argument", VM_TARGET_ARGUMENT},
    {"static", VM_TARGET_STATIC},
};

constexpr NamedValue kComparisons[] = {
    {"lt", VM_CMP_LT},       {"le", VM_CMP_LE},         {"eq", VM_CMP_EQ},         {"ne", VM_CMP_NE},
    {"ge", VM_CMP_GE},       {"gt", VM_CMP_GT},         {"js_lt", VM_CMP_JS_LT},   {"js_gt", VM_CMP_JS_GT},
    {"js_le", VM_CMP_JS_LE}, {"js_ge", VM_CMP_JS_GE},   {"in", VM_CMP_IN},         {"js_eq", VM_CMP_JS_EQ},
    {"js_ne", VM_CMP_JS_NE}, {"seq", VM_CMP_STRICT_EQ}, {"sne", VM_CMP_STRICT_NE},
};

constexpr NamedValue kCodeFlags[] = {
    {"arguments", VM_CODE_FLAG_ARGUMENTS_OBJECT},
    {"keep_locals", VM_CODE_FLAG_KEEP_LOCALS},
    {"no_locals", VM_CODE_FLAG_NO_LOCALS},
};

// Tries the 16 type codes in turn and returns the one whose letters equal the suffix.
std::optional<int> TypeByLetter(std::string_view s)
{
    // Codes without a letter are skipped. Otherwise the empty suffix of a mnemonic such as "push."
    // would match one of them and be taken for a type.
    for (int t = 0; t < 16; ++t)
        if (VM_TypeLetter(t)[0] != '\0' && s == VM_TypeLetter(t))
            return t;
    return std::nullopt;
}

// The count includes the mnemonic itself, so an instruction with one operand expects 2. Callers
// check it before reading line[1] and beyond.
void ExpectCount(const Line& line, size_t count, const char* usage)
{
    if (line.size() != count)
        line.fail(std::string("expected: ") + usage);
}

// Accepts a name from kTargets or a signed 16-bit number. The result is still signed; the caller
// masks it to 16 bits before putting it into the word.
int32_t ParseTarget(const Line& line, const Token& t)
{
    if (t.isWord())
        if (auto v = TargetByName(t.text))
            return *v;
    // Looking at the first character before calling ParseInt makes a misspelt name end in the
    // "unknown instance target" message below.
    if (t.isWord() && !t.text.empty() &&
        (std::isdigit(static_cast<unsigned char>(t.text[0])) || t.text[0] == '-'))
        return static_cast<int32_t>(ParseInt(line, t, -32768, 32767, "instance target"));
    line.fail("unknown instance target '" + t.text + "'");
}

// Returns the name without its @. Whether the label exists is not checked, so a branch may name a
// label that is defined further down.
std::string ParseLabelRef(const Line& line, const Token& t)
{
    if (!t.isWord() || t.text.size() < 2 || t.text[0] != '@' || !IsIdentifier(t.text.substr(1)))
        line.fail("expected a label such as @loop, got '" + t.text + "'");
    return t.text.substr(1);
}

// Parses "[array,stacktop,ref]target.name" into the instruction.
void ParseVariable(const Line& line, const Token& t, Instruction& ins)
{
    if (!t.isWord())
        line.fail("expected a variable such as self.x");
    std::string_view s = t.text;
    // The starting flags describe a plain self.x: no array index, and the target held in the
    // instruction. array and stacktop each clear one of these bits, while ref adds one.
    uint32_t flags = VM_VAR_NO_INDEX | VM_VAR_TARGET_IMMEDIATE;
    // Several bracket groups may follow one another, so [array][ref]self.x gives the same flags as
    // [array,ref]self.x.
    while (!s.empty() && s[0] == '[')
    {
        size_t close = s.find(']');
        if (close == std::string_view::npos)
            line.fail("missing ] in variable modifiers");
        std::string_view mods = s.substr(1, close - 1);
        s.remove_prefix(close + 1);
        while (!mods.empty())
        {
            // With no comma left, find returns npos, so substr takes the whole remainder and mods
            // becomes empty, which ends the loop.
            size_t comma = mods.find(',');
            std::string_view m = mods.substr(0, comma);
            mods = comma == std::string_view::npos ? std::string_view{} : mods.substr(comma + 1);
            if (m == "array")
                flags &= ~VM_VAR_NO_INDEX;
            else if (m == "stacktop")
                flags &= ~VM_VAR_TARGET_IMMEDIATE;
            else if (m == "ref")
                flags |= VM_VAR_BY_REFERENCE;
            else
                line.fail("unknown variable modifier '" + std::string(m) + "' (array, stacktop or ref)");
        }
    }
    size_t dot = s.find('.');
    if (dot == std::string_view::npos || dot == 0)
        line.fail("expected target.name for the variable, got '" + t.text + "'");
    std::string_view targetText = s.substr(0, dot);
    std::string_view name = s.substr(dot + 1);
    if (!IsIdentifier(name))
        line.fail("bad variable name '" + std::string(name) + "'");

    int32_t target = 0;
    int immediate = 0;
    // Names are tried before numbers. A named target is used both as the target and as the 16-bit
    // immediate.
    if (auto named = TargetByName(targetText))
    {
        target = *named;
        immediate = target;
    }
    else
    {
        Token tt{Token::Kind::Word, std::string(targetText)};
        if (targetText.empty() ||
            !(std::isdigit(static_cast<unsigned char>(targetText[0])) || targetText[0] == '-'))
            line.fail("unknown instance target '" + std::string(targetText) + "'");
        // One number range covers two kinds of target. From VM_TARGET_INSTANCE_BASE upwards it is
        // an instance, stored as its distance from the base with VM_VAR_INSTANCE_ID set, so base +
        // 5 is stored as 5. Below that it is stored directly and must not exceed 32767, because
        // the field is 16 bits wide.
        int64_t v = ParseInt(line, tt, -32768, VM_TARGET_INSTANCE_BASE + 32767, "instance target");
        target = static_cast<int32_t>(v);
        if (v >= VM_TARGET_INSTANCE_BASE)
        {
            flags |= VM_VAR_INSTANCE_ID;
            immediate = static_cast<int>(v - VM_TARGET_INSTANCE_BASE);
        }
        else if (v > 32767)
            line.fail("object index " + std::to_string(v) + " does not fit the 16-bit target field");
        else
            immediate = static_cast<int>(v);
    }
    // Replaces the low half of the word and keeps the opcode and types in the upper half. The mask
    // matters for negative targets: -5 becomes 0xFFFB instead of spreading its sign bits over the
    // opcode.
    ins.word = (ins.word & 0xFFFF0000u) | (static_cast<uint32_t>(immediate) & 0xFFFFu);
    ins.operand = Instruction::Operand::Variable;
    ins.raw = flags;
    ins.text = std::string(name);
    // Negative targets are kept as the variable's kind. An object index or instance number is zero
    // or above here and is recorded as VM_TARGET_SELF.
    ins.varKind = target < 0 ? target : VM_TARGET_SELF;
}

// A constant of type `type` for push (0xC0).
void ParsePushValue(const Line& line, int type, Instruction& ins)
{
    auto need = [&](size_t n, const char* usage) { ExpectCount(line, n, usage); };
    // The type decides both the accepted syntax and where the value goes: into raw, into text with
    // an operand kind for a later step, or, for immediates, into the word itself. The cases check
    // the token count before they touch line[1].
    switch (type)
    {
    case VM_TYPE_DOUBLE:
        need(2, "push.d <number>");
        ins.operand = Instruction::Operand::Raw;
        // Stores the bit pattern of the number, not a converted integer: 1.0 becomes
        // 0x3FF0000000000000.
        ins.raw = std::bit_cast<uint64_t>(ParseDouble(line, line[1], "push.d"));
        return;
    case VM_TYPE_FLOAT:
        need(2, "push.f <number>");
        ins.operand = Instruction::Operand::Raw;
        // The number is rounded to float first and then stored as its 32-bit pattern, so 1.0
        // becomes 0x3F800000.
        ins.raw = std::bit_cast<uint32_t>(static_cast<float>(ParseDouble(line, line[1], "push.f")));
        return;
    case VM_TYPE_INT:
        need(2, "push.i <int32, function name or @label>");
        // push.i has three meanings, told apart by the token: @name is a label's offset, a quoted
        // string or identifier is a function, and what remains must be a number.
        if (line[1].isWord() && !line[1].text.empty() && line[1].text[0] == '@')
        {
            ins.operand = Instruction::Operand::Offset;
            ins.text = ParseLabelRef(line, line[1]);
            return;
        }
        if (line[1].kind == Token::Kind::String || IsIdentifier(line[1].text))
        {
            ins.operand = Instruction::Operand::Function;
            ins.text = ParseName(line, line[1], "function name");
            return;
        }
        ins.operand = Instruction::Operand::Raw;
        // The range joins signed and unsigned 32-bit values, so -1 and 4294967295 both give
        // 0xFFFFFFFF.
        ins.raw = static_cast<uint32_t>(ParseInt(line, line[1], INT32_MIN, UINT32_MAX, "push.i"));
        return;
    case VM_TYPE_LONG:
        need(2, "push.l <int64>");
        ins.operand = Instruction::Operand::Raw;
        ins.raw = static_cast<uint64_t>(ParseInt(line, line[1], INT64_MIN, INT64_MAX, "push.l"));
        return;
    case VM_TYPE_BOOL:
        need(2, "push.b true|false");
        ins.operand = Instruction::Operand::Raw;
        if (line[1].isWord("true"))
            ins.raw = 1;
        else if (line[1].isWord("false"))
            ins.raw = 0;
        else
            ins.raw = static_cast<uint32_t>(ParseInt(line, line[1], 0, UINT32_MAX, "push.b"));
        return;
    case VM_TYPE_VARIABLE:
        need(2, "push.v <target.name>");
        ParseVariable(line, line[1], ins);
        return;
    case VM_TYPE_STRING:
        need(2, "push.s \"text\"");
        if (line[1].kind != Token::Kind::String)
            line.fail("push.s takes a quoted string");
        ins.operand = Instruction::Operand::String;
        ins.text = line[1].text;
        return;
    case VM_TYPE_DEBUGSTR:
        need(2, "push.ds <index>");
        ins.operand = Instruction::Operand::Raw;
        ins.raw = static_cast<uint32_t>(ParseInt(line, line[1], 0, UINT32_MAX, "push.ds"));
        return;
    case VM_TYPE_IMMEDIATE:
        need(2, "push.e <int16>");
        // The value sits in the low 16 bits of the word, with no separate operand. OR is enough
        // because AssembleLine built the word with an immediate of 0.
        ins.word |= static_cast<uint32_t>(ParseInt(line, line[1], -32768, 32767, "push.e")) & 0xFFFFu;
        return;
    default:
        // Types without an operand push nothing; an immediate may still be given.
        if (line.size() == 2)
            ins.word |= static_cast<uint32_t>(ParseInt(line, line[1], -32768, 32767, "immediate")) & 0xFFFFu;
        else
            need(1, "push.<type> [immediate]");
        return;
    }
}

// Reads the optional settings from token `first` to the end of the line, in either order. It
// returns the mode, 0 when none is given, and reports the unsigned flag through isUnsigned.
uint8_t ParseMode(const Line& line, size_t first, bool allowUnsigned, bool& isUnsigned)
{
    int mode = 0;
    bool seenMode = false;
    isUnsigned = false;
    for (size_t k = first; k < line.size(); ++k)
    {
        const Token& t = line[k];
        // The !isUnsigned and !seenMode tests make a repeated setting fall through to the failure
        // branch instead of silently replacing the first.
        if (allowUnsigned && t.isWord("unsigned") && !isUnsigned)
            isUnsigned = true;
        else if (t.isWord() && t.text.rfind("mode=", 0) == 0 && !seenMode)
        {
            Token v{Token::Kind::Word, t.text.substr(5)};
            mode = static_cast<int>(ParseInt(line, v, 0, 15, "operator mode"));
            seenMode = true;
        }
        else
            line.fail("unexpected '" + t.text + "' (mode=N" +
                      std::string(allowUnsigned ? " or unsigned" : "") + " expected)");
    }
    return static_cast<uint8_t>(mode);
}

} // namespace

// A leading digit selects the numeric form; otherwise the text is split at '|' and the named bits
// are ORed together, so a repeated name does no harm. Empty text gives 0.
uint8_t ParseCodeFlags(const Line& line, const Token& t)
{
    std::string_view rest = t.text;
    if (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest[0])))
        return static_cast<uint8_t>(ParseInt(line, t, 0, 7, "flags"));
    uint8_t flags = 0;
    while (!rest.empty())
    {
        size_t bar = rest.find('|');
        std::string_view n = rest.substr(0, bar);
        rest = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
        bool found = false;
        for (const NamedValue& f : kCodeFlags)
            if (f.name == n)
            {
                flags |= static_cast<uint8_t>(f.value);
                found = true;
            }
        if (!found)
            line.fail("unknown code flag '" + std::string(n) +
                      "' (arguments, keep_locals, no_locals or 0-7)");
    }
    return flags;
}

// Changes just the settings that are present and leaves the other fields of info as they were.
// local= appends to localNames instead of replacing the list.
void ParseEntryInfo(const Line& line, size_t first, CodeEntryInfo& info, bool withLocalList)
{
    std::vector<KeyValue> kvs = withLocalList
                                    ? ParseKeyValues(line, first, {"args", "locals", "flags", "local"})
                                    : ParseKeyValues(line, first, {"args", "locals", "flags"});
    for (const KeyValue& kv : kvs)
    {
        if (kv.key == "args")
            info.args = static_cast<uint16_t>(ParseInt(line, kv.value, 0, VM_ARGWORD_COUNT_MASK, "args"));
        else if (kv.key == "locals")
            info.locals = static_cast<uint16_t>(ParseInt(line, kv.value, 0, 0xFFFF, "locals"));
        else if (kv.key == "flags")
            info.flags = ParseCodeFlags(line, kv.value);
        else if (kv.key == "local")
        {
            // Splits at commas and adds the names in order without an index: local=a,b appends a
            // and then b. An explicit index can be given with a separate local line.
            std::string_view rest = kv.value.text;
            while (!rest.empty())
            {
                size_t comma = rest.find(',');
                std::string_view n = rest.substr(0, comma);
                rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
                if (!IsIdentifier(n))
                    line.fail("bad local name '" + std::string(n) + "'");
                info.localNames.push_back(LocalName{std::string(n), std::nullopt});
            }
        }
    }
}

std::optional<int32_t> TargetByName(std::string_view name)
{
    for (const NamedValue& t : kTargets)
        if (t.name == name)
            return t.value;
    return std::nullopt;
}

// The returned view points into the constant table, so it stays valid after the call.
std::string_view TargetName(int32_t target)
{
    for (const NamedValue& t : kTargets)
        if (t.value == target)
            return t.name;
    return {};
}

// Size in bytes. A label takes no room, so it stands at the position of whatever follows it. For
// an ordinary instruction the length is worked out from the word, so the opcode and types must be
// in place before this is called.
int Instruction::Size() const
{
    switch (kind)
    {
    case Kind::Label:
        return 0;
    case Kind::Word:
        return 4;
    case Kind::Op:
        return VM_InstructionLength(word);
    }
    return 0;
}

// Moves the instruction to its old slot while keeping the top three flag bits and, except for set,
// the low 24 bits. The slot ranges shift by different amounts: pop to shr move down by 4, b to
// exit move up by 1, and set spreads over slots 17 to 22.
std::optional<uint32_t> EncodeOldWord(uint32_t word, std::string* why)
{
    const uint32_t flags = word & 0xE0000000u;
    const uint32_t slot = VM_Slot(word);
    uint32_t oldSlot = 0;
    uint32_t low = word & 0x00FFFFFFu;
    if (slot == VM_SLOT_PUSH)
        oldSlot = 0;
    else if (slot >= VM_SLOT_POP && slot <= VM_SLOT_SHR)
        oldSlot = slot - 4;
    else if (slot == VM_SLOT_SET)
    {
        // The comparison kind moves into the opcode; the loader writes it back.
        uint32_t kind = (word >> 8) & 0xFF;
        // A set word with flag bits is refused as well as one with a kind outside the range, since
        // the old slot number has to express the comparison by itself.
        if (kind < VM_CMP_LT || kind > VM_CMP_GT || flags != 0)
        {
            if (why)
                *why = "set with comparison kind " + std::to_string(kind) +
                       " cannot be written for bytecode version 14 or older (kinds 1-6 only)";
            return std::nullopt;
        }
        // Kind 3, for example, gives slot 19, and bits 8 to 15, which held the 3, are cleared.
        oldSlot = 16 + kind;
        low &= 0xFFFF00FFu;
    }
    else if (slot >= VM_SLOT_B && slot <= VM_SLOT_EXIT)
        oldSlot = slot + 1;
    else if (slot == VM_SLOT_POPZ || slot == VM_SLOT_BREAK)
        oldSlot = VM_SLOT_BREAK;
    else
    {
        if (why)
            *why = std::string(VM_OpcodeName(VM_Opcode(word), word)) +
                   " cannot be written for bytecode version 14 or older";
        return std::nullopt;
    }
    // The new slot goes into bits 24 to 28, between the kept flags and the low 24 bits.
    return flags | (oldSlot << 24) | low;
}

// The line must have at least one token, because line[0] is read before any count check. Label,
// .word, local and entry lines are handled first and return early, so they do not reach the
// mnemonic lookup. Parsing is finished before the block is changed, so a line that fails to parse
// adds nothing to it.
void AssembleLine(CodeBlock& block, const Line& line)
{
    const Token& head = line[0];
    if (!head.isWord())
        line.fail("expected an instruction, got a string");
    const std::string& h = head.text;

    // Label definition.
    if (h.size() >= 3 && h[0] == '@' && h.back() == ':')
    {
        ExpectCount(line, 1, "@label: alone on its line");
        std::string name = h.substr(1, h.size() - 2);
        if (!IsIdentifier(name))
            line.fail("bad label name '" + name + "'");
        // The search covers the whole body, which the block shares with its child entries. A label
        // name can therefore be used once per block, not once per entry.
        for (const Instruction& i : block.body)
            if (i.kind == Instruction::Kind::Label && i.text == name)
                line.fail("label @" + name + " defined twice");
        Instruction ins;
        ins.kind = Instruction::Kind::Label;
        ins.line = line.number;
        ins.text = name;
        block.body.push_back(std::move(ins));
        return;
    }
    if (h == ".word")
    {
        ExpectCount(line, 2, ".word <u32>");
        Instruction ins;
        ins.kind = Instruction::Kind::Word;
        ins.line = line.number;
        // Accepts signed and unsigned spellings of the same 32 bits, so -1 is stored as
        // 0xFFFFFFFF.
        ins.word = static_cast<uint32_t>(ParseInt(line, line[1], INT32_MIN, UINT32_MAX, ".word"));
        block.body.push_back(std::move(ins));
        return;
    }
    if (h == "local")
    {
        if (line.size() != 2 && line.size() != 3)
            line.fail("expected: local <name> [index]");
        LocalName l;
        l.name = ParseName(line, line[1], "local name");
        if (line.size() == 3)
            l.index = static_cast<uint32_t>(ParseInt(line, line[2], 0, UINT32_MAX, "local index"));
        // A local line belongs to the most recent entry line, or to the block itself before the
        // first entry, so moving it past an entry changes its owner. The cast gives both arms of
        // the conditional a common type.
        CodeEntryInfo& owner =
            block.children.empty() ? static_cast<CodeEntryInfo&>(block) : block.children.back();
        owner.localNames.push_back(std::move(l));
        return;
    }
    if (h == "entry")
    {
        if (line.size() < 2)
            line.fail("expected: entry <name> [args=N] [locals=N] [flags=F] [local=a,b]");
        ChildEntry child;
        child.name = ParseName(line, line[1], "entry name");
        child.line = line.number;
        ParseEntryInfo(line, 2, child, true);
        // The entry starts here; its label cannot clash with user labels.
        child.label = "entry " + child.name;
        // The entry's position is marked by a label in the shared body, which adds no bytes. The
        // label text is copied from child here, before child is moved into the list below.
        Instruction ins;
        ins.kind = Instruction::Kind::Label;
        ins.line = line.number;
        ins.text = child.label;
        block.body.push_back(std::move(ins));
        block.children.push_back(std::move(child));
        return;
    }

    // An instruction: split the typed mnemonic.
    std::vector<std::string_view> parts;
    {
        // Cuts the mnemonic at its dots: "push.l.v" becomes push, l and v. The parts are views
        // into the line's token and are used only while that line is being assembled.
        std::string_view rest = h;
        while (true)
        {
            size_t dot = rest.find('.');
            parts.push_back(rest.substr(0, dot));
            if (dot == std::string_view::npos)
                break;
            rest.remove_prefix(dot + 1);
        }
    }
    const Mnemonic* found = nullptr;
    std::vector<int> types;
    bool baseKnown = false;
    // Tries a base of one part, then of two, and stops at the first row whose name and number of
    // suffixes both fit.
    for (size_t baseParts = 1; baseParts <= 2 && baseParts <= parts.size() && !found; ++baseParts)
    {
        std::string base;
        for (size_t i = 0; i < baseParts; ++i)
            base += (i ? "." : "") + std::string(parts[i]);
        for (const Mnemonic& m : kMnemonics)
        {
            if (m.base != base)
                continue;
            // Remembers that the name exists even if the number of types is wrong, so that the
            // error below can say which of the two was the problem.
            baseKnown = true;
            if (static_cast<size_t>(m.suffixes) != parts.size() - baseParts)
                continue;
            std::vector<int> ts;
            for (size_t i = baseParts; i < parts.size(); ++i)
            {
                auto t = TypeByLetter(parts[i]);
                // Base and count already fit at this point, so an unknown letter is reported at
                // once instead of trying further rows.
                if (!t)
                    line.fail("unknown data type '" + std::string(parts[i]) + "' in " + h +
                              " (d f i l b v s ds ~ u e)");
                ts.push_back(*t);
            }
            found = &m;
            types = std::move(ts);
            break;
        }
    }
    // The named break sub-operations.
    if (!found)
    {
        // The sub-codes run downwards from VM_BREAK_CHKINDEX, hence the decrement. A name found
        // here gives the same word as break followed by that sub-code as a number.
        for (int16_t sub = VM_BREAK_CHKINDEX; sub >= VM_BREAK_RESTOREAREF; --sub)
            if (h == VM_BreakName(sub))
            {
                ExpectCount(line, 1, h.c_str());
                Instruction ins;
                ins.line = line.number;
                ins.word = VM_MakeWord(VM_OP_BREAK, VM_TYPE_IMMEDIATE, VM_TYPE_IMMEDIATE, sub);
                block.body.push_back(std::move(ins));
                return;
            }
    }
    if (!found)
    {
        if (baseKnown)
            line.fail("wrong number of data types in '" + h + "'");
        line.fail("unknown instruction '" + h + "'");
    }

    Instruction ins;
    ins.line = line.number;
    // Missing types count as 0. That is harmless for the forms without suffixes, since branches,
    // pushenv, popenv and break build their word again below.
    const int t1 = types.size() > 0 ? types[0] : 0;
    const int t2 = types.size() > 1 ? types[1] : 0;
    ins.word = VM_MakeWord(found->opcode, t1, t2, 0);

    switch (found->form)
    {
    case Form::Push:
        ParsePushValue(line, t1, ins);
        break;
    case Form::PushV:
    case Form::PopV:
        ExpectCount(line, 2,
                    found->form == Form::PushV ? "pushv.<type> <target>" : "popv.<t1>.<t2> <target>");
        // The mask keeps a negative target inside the low 16 bits; without it, the sign bits would
        // overwrite the opcode and types.
        ins.word |= static_cast<uint32_t>(ParseTarget(line, line[1])) & 0xFFFFu;
        break;
    case Form::PushVar:
        if (t1 != VM_TYPE_VARIABLE)
            line.fail(std::string(found->base) + " takes the type v");
        ExpectCount(line, 2, "push.l.v|push.g.v|push.b.v <target.name>");
        ParseVariable(line, line[1], ins);
        break;
    case Form::PushImm:
        ExpectCount(line, 2, "push.i.<type> <int16>");
        ins.word |=
            static_cast<uint32_t>(ParseInt(line, line[1], -32768, 32767, "push.i immediate")) & 0xFFFFu;
        break;
    case Form::Pop:
        if (t1 == VM_TYPE_IMMEDIATE)
        {
            ExpectCount(line, 3, "pop.e.<type> <depth> <adjust>");
            // Two signed bytes share the immediate, with depth in the low one and adjust above it.
            // Depth 2 with adjust -1 gives 0xFF02.
            uint32_t depth = static_cast<uint32_t>(ParseInt(line, line[1], -128, 127, "pop.e depth")) & 0xFF;
            uint32_t adjust =
                static_cast<uint32_t>(ParseInt(line, line[2], -128, 127, "pop.e adjust")) & 0xFF;
            ins.word |= depth | (adjust << 8);
            break;
        }
        if (t1 != VM_TYPE_VARIABLE && t1 != VM_TYPE_INT)
            line.fail("pop takes type1 v, i or e");
        ExpectCount(line, 2, "pop.<t1>.<t2> <target.name>");
        ParseVariable(line, line[1], ins);
        break;
    case Form::Dup:
        // Bit 15 marks the swap form, with a in bits 0 to 10 and b in bits 11 to 14: swap 1 2
        // gives 0x8000 + 0x1000 + 1 = 0x9001. The plain count below stops at 0x7FFF so that it
        // cannot set the marker bit.
        if (line.size() == 4 && line[1].isWord("swap"))
        {
            uint32_t a = static_cast<uint32_t>(ParseInt(line, line[2], 0, 0x7FF, "dup swap top count"));
            uint32_t b = static_cast<uint32_t>(ParseInt(line, line[3], 0, 0xF, "dup swap count below"));
            ins.word |= 0x8000u | a | (b << 11);
            break;
        }
        ExpectCount(line, 2, "dup.<type> <n> or dup.<type> swap <a> <b>");
        ins.word |= static_cast<uint32_t>(ParseInt(line, line[1], 0, 0x7FFF, "dup count"));
        break;
    case Form::Conv:
    case Form::Operator:
    {
        bool isUnsigned = false;
        // The mode fills bits 8 to 11 and unsigned is bit 15, so shr with mode=2 unsigned adds
        // 0x8200. The unsigned setting is accepted for shr alone.
        uint8_t mode = ParseMode(line, 1, found->opcode == VM_OP_SHR, isUnsigned);
        ins.word |= uint32_t(mode) << 8;
        if (isUnsigned)
            ins.word |= 0x8000u;
        break;
    }
    case Form::Set:
    {
        ExpectCount(line, 2, "set.<t1>.<t2> <lt|le|eq|ne|ge|gt|...|N>");
        // -1 means that no name matched. The token is then read as a number from 0 to 15, which
        // also allows kinds that have no name in the table.
        int kind = -1;
        for (const NamedValue& c : kComparisons)
            if (line[1].isWord(c.name))
                kind = c.value;
        if (kind < 0)
            kind = static_cast<int>(ParseInt(line, line[1], 0, 15, "comparison kind"));
        ins.word |= uint32_t(kind) << 8;
        break;
    }
    case Form::Branch:
        ExpectCount(line, 2, "b|bt|bf @label");
        // Builds the word again because a branch holds an offset where other instructions hold
        // their types. A label leaves the offset at 0 and keeps its name in text; a number is
        // encoded at once and must fit 23 signed bits.
        ins.word = VM_MakeBranch(found->opcode, 0);
        if (line[1].isWord() && !line[1].text.empty() && line[1].text[0] == '@')
        {
            ins.operand = Instruction::Operand::Branch;
            ins.text = ParseLabelRef(line, line[1]);
        }
        else
            ins.word = VM_MakeBranch(
                found->opcode, static_cast<int32_t>(ParseInt(line, line[1], -0x400000, 0x3FFFFF, "offset")));
        break;
    case Form::Call:
        // call.v needs its own opcode, VM_OP_CALLV, so the word made from the table's VM_OP_CALL
        // row is replaced. The function is not named on the line, which carries just the argument
        // count.
        if (t1 == VM_TYPE_VARIABLE)
        {
            ExpectCount(line, 2, "call.v <argument count>");
            ins.word = VM_MakeWord(VM_OP_CALLV, t1, 0,
                                   static_cast<int>(ParseInt(line, line[1], 0, 0xFFFF, "argument count")));
            break;
        }
        if (t1 != VM_TYPE_INT)
            line.fail("call takes the type i (call.i) or v (call.v)");
        ExpectCount(line, 3, "call.i <function> <argument count>");
        ins.word |= static_cast<uint32_t>(ParseInt(line, line[2], 0, 0xFFFF, "argument count"));
        // A quoted string or identifier is kept as a function name; a number goes into raw as the
        // function index. In both cases the argument count is already in the low 16 bits.
        if (line[1].kind == Token::Kind::String || IsIdentifier(line[1].text))
        {
            ins.operand = Instruction::Operand::Function;
            ins.text = ParseName(line, line[1], "function name");
        }
        else
        {
            ins.operand = Instruction::Operand::Raw;
            ins.raw = static_cast<uint32_t>(ParseInt(line, line[1], INT32_MIN, UINT32_MAX, "function index"));
        }
        break;
    case Form::PushEnv:
    case Form::PopEnv:
    {
        // k is the position of the label token: 1 normally, 2 after the word struct.
        size_t k = 1;
        ins.word = VM_MakeBranch(found->opcode, 0);
        if (found->form == Form::PopEnv && line.size() == 2 && line[1].isWord("exit"))
        {
            // popenv exit has no label. The fixed pattern 0xF00000 takes the place of the offset,
            // and no branch operand is set.
            ins.word = (uint32_t(VM_OP_POPENV) << 24) | 0x00F00000u;
            break;
        }
        if (found->form == Form::PushEnv && line.size() >= 2 && line[1].isWord("struct"))
        {
            // Bit 23 marks the struct form and lies just above the 23-bit offset. The label is
            // optional here; without one the offset stays 0.
            ins.word |= 0x800000u;
            k = 2;
            if (line.size() == 2)
                break;
        }
        ExpectCount(line, k + 1,
                    found->form == Form::PushEnv ? "pushenv [struct] @label" : "popenv @label | popenv exit");
        ins.operand = Instruction::Operand::Branch;
        ins.text = ParseLabelRef(line, line[k]);
        break;
    }
    case Form::Plain:
        // The usage text is a temporary string that lives until the call has returned, so passing
        // its c_str() is valid.
        ExpectCount(line, 1, (std::string(found->base) + ".<type>").c_str());
        break;
    case Form::Break:
    {
        // A bare break has sub-code 0.
        int imm = 0;
        if (line.size() == 2)
            imm = static_cast<int>(ParseInt(line, line[1], -32768, 32767, "break sub-code"));
        else
            ExpectCount(line, 1, "break [sub-code]");
        ins.word = VM_MakeWord(VM_OP_BREAK, VM_TYPE_IMMEDIATE, VM_TYPE_IMMEDIATE, imm);
        break;
    }
    }
    // Instructions from the switch are appended here, so its cases leave with break and not with
    // return.
    block.body.push_back(std::move(ins));
}

// Appends to whatever the block already holds, so it can be called again to add more text.
// firstLine is handed to the tokenizer as the starting line number. If a line fails, the lines
// before it remain in the block. Returning the block allows calls to be chained.
CodeBlock& CodeBlock::Assemble(std::string_view text, int firstLine)
{
    for (const Line& line : TokenizeAll(text, firstLine))
        AssembleLine(*this, line);
    return *this;
}

} // namespace gamebuilder
