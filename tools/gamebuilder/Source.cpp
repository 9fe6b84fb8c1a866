/*
 * Turns the line-based source text of a game into a GameFile. Outside a block, SourceReader::Feed
 * looks up a line's first word in the Declarations table and calls its handler, which records the
 * values in the reader's game. A handler that opens a block also returns a BlockReader, and the
 * lines up to end go to that reader. Record blocks append their record first and find it again by
 * index on later lines. References to other assets are kept as names or numbers without a lookup
 * here. Finish must follow the last line, and BuildFromSource runs the whole path to bytes.
 */
#include "gamebuilder/Source.h"
#include "gamebuilder/SourceParts.h"

#include "gamebuilder/Assembler.h"
#include "gamebuilder/FontRaster.h"
#include "gamebuilder/TextureImage.h"

#include "Files/Code/Code_Instruction.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <cmath>
#include <limits>

namespace gamebuilder
{

namespace
{

using BlockPtr = std::unique_ptr<BlockReader>;

// The count n includes the keyword itself, so a declaration with one value passes 2 and window,
// with two values, passes 3. Handlers call this before they index into the line, which makes their
// fixed positions valid.
void Count(const Line& line, size_t n, std::string_view usage)
{
    if (line.size() != n)
        line.fail("expected: " + std::string(usage));
}

// The bare word null and the quoted text "null" are different: the first gives an absent string,
// the second a string of four letters. An empty pair of quotes gives a present but empty string.
// The callers count on fail not returning, which is why no value follows it.
OptString ParseOptString(const Line& line, const Token& t, const char* what)
{
    if (t.kind == Token::Kind::String)
        return t.text;
    if (t.isWord("null"))
        return std::nullopt;
    line.fail(std::string("expected a quoted string or null for ") + what);
}

// The accepted range is that of T itself, so the cast cannot change the value: Int<uint8_t> takes
// 0 to 255 and Int<int32_t> the full signed range. Position k counts from the keyword at 0, so the
// first value of a line is at 1.
template <typename T> T Int(const Line& line, size_t k, const char* what)
{
    return static_cast<T>(
        ParseInt(line, line[k], std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), what));
}

} // namespace

// Accepts both the signed and the unsigned way of writing 32 bits. The cast wraps negative
// numbers, so -1 becomes 4294967295 and -2 becomes 4294967294, while 4294967295 is taken as it is.
// This lets a source write -1 for a field with all bits set.
uint32_t U32Token(const Line& line, const Token& t, const char* what)
{
    return static_cast<uint32_t>(ParseInt(line, t, INT32_MIN, UINT32_MAX, what));
}

namespace
{
// The same rule as U32Token, for the token at position k of the line. The caller must have checked
// that the line is long enough.
uint32_t U32(const Line& line, size_t k, const char* what)
{
    return U32Token(line, line[k], what);
}

// Returns a chunk tag after checking that it has exactly four characters. The token may be a word
// or a quoted string, since the kind is not looked at, so a tag containing a space can be given in
// quotes.
std::string Tag(const Line& line, const Token& t)
{
    std::string tag = t.text;
    if (tag.size() != 4)
        line.fail("chunk tag '" + tag + "' must be four characters");
    // The accepted characters are 0x20 to 0x7E. A byte of 0x80 or more is refused whether char is
    // signed or not: as a negative number it fails the first test, as a positive one the second.
    for (char c : tag)
        if (c < 0x20 || c >= 0x7F)
            line.fail("chunk tag '" + tag + "' must be printable ASCII");
    return tag;
}

// A reference is kept as an index or as a name, together with its line for later messages. No
// lookup happens here, so a source may refer to a code block that is declared further down.
CodeRef ParseCodeRef(const Line& line, const Token& t)
{
    // A word that begins with a digit is read as an index: 12 gives index 12, while main gives a
    // name. A sign does not count here, so -1 goes to ParseName, unlike in the places that test
    // with IsNumber. The cast to unsigned char is needed because isdigit is undefined for negative
    // char values.
    if (t.isWord() && !t.text.empty() && std::isdigit(static_cast<unsigned char>(t.text[0])))
        return CodeRef{static_cast<uint32_t>(ParseInt(line, t, 0, UINT32_MAX, "code index")), line.number};
    return CodeRef{ParseName(line, t, "code block name"), line.number};
}

// Tries the word as a target name first and falls back to a signed number, so a kind without a
// name can still be written. A quoted token skips the name lookup.
int32_t ParseKind(const Line& line, const Token& t)
{
    if (t.isWord())
        if (auto v = TargetByName(t.text))
            return *v;
    return static_cast<int32_t>(ParseInt(line, t, INT32_MIN, INT32_MAX, "kind"));
}

// ---- header -----------------------------------------------------------------

#define SIMPLE(name, usage, body)                                                                            \
    BlockPtr name(SourceReader& r, const Line& line)                                                         \
    {                                                                                                        \
        Header& h = r.game.header;                                                                           \
        (void)h;                                                                                             \
        Count(line, 2, usage);                                                                               \
        body;                                                                                                \
        return nullptr;                                                                                      \
    }

// Each use of the macro defines one handler: it checks for the keyword plus one value, stores one
// header field and returns nullptr, so no block opens. A repeated line overwrites the earlier
// value. The body is pasted as a macro argument, so a comma in it must stand inside parentheses; a
// template with two arguments would be split in the wrong place.
SIMPLE(HeaderTag, "header_tag GEN8|GEN7|GENL", h.tag = Tag(line, line[1]))
SIMPLE(Bytecode, "bytecode <0-255>", h.bytecodeVersion = Int<uint8_t>(line, 1, "bytecode version"))
SIMPLE(DebugDisabled, "debug_disabled <0-255>", h.debugDisabled = Int<uint8_t>(line, 1, "debug_disabled"))
SIMPLE(ConfigName, "config_name \"text\"|null", h.configName = ParseOptString(line, line[1], "config_name"))
SIMPLE(GameName, "game_name \"text\"|null", h.gameName = ParseOptString(line, line[1], "game_name"))
SIMPLE(DisplayName, "display_name \"text\"|null",
       h.displayName = ParseOptString(line, line[1], "display_name"))
SIMPLE(LastInstanceId, "last_instance_id <int32>",
       h.lastInstanceId = Int<int32_t>(line, 1, "last_instance_id"))
SIMPLE(LastTileId, "last_tile_id <int32>", h.lastTileId = Int<int32_t>(line, 1, "last_tile_id"))
SIMPLE(GameId, "game_id <int32>", h.gameId = Int<int32_t>(line, 1, "game_id"))
SIMPLE(MajorVersion, "major_version <int32>", h.majorVersion = Int<int32_t>(line, 1, "major_version"))
SIMPLE(InfoFlags, "info_flags <u32>", h.infoFlags = U32(line, 1, "info_flags"))
SIMPLE(SteamAppId, "steam_app_id <u32>", h.steamAppId = U32(line, 1, "steam_app_id"))
SIMPLE(DebuggerPort, "debugger_port <u32>", h.debuggerPort = U32(line, 1, "debugger_port"))
SIMPLE(GameSpeed, "game_speed <frames per second>",
       h.gameSpeed = static_cast<float>(ParseDouble(line, line[1], "game_speed")))
#undef SIMPLE

BlockPtr Window(SourceReader& r, const Line& line)
{
    // Both numbers are required in one line, so the width cannot change without restating the
    // height.
    Count(line, 3, "window <width> <height>");
    r.game.header.windowWidth = Int<int32_t>(line, 1, "window width");
    r.game.header.windowHeight = Int<int32_t>(line, 2, "window height");
    return nullptr;
}

// Stores the room indices in the order they are written.
BlockPtr RoomOrder(SourceReader& r, const Line& line)
{
    // The list is replaced, not extended: after two room_order lines the second one counts. The
    // keyword alone leaves an empty order, which is why no minimum length is checked.
    r.game.header.roomOrder.clear();
    for (size_t k = 1; k < line.size(); ++k)
        r.game.header.roomOrder.push_back(U32(line, k, "room index"));
    return nullptr;
}

// Places raw bytes at an offset of the header. The minimum of three tokens means the keyword, the
// offset and at least one token of hex.
BlockPtr HeaderBytes(SourceReader& r, const Line& line)
{
    if (line.size() < 3)
        line.fail("expected: header_bytes <offset> <hex bytes>");
    // The offset is limited to 0 to 255 here. The line number travels along with the bytes so that
    // a later message can point at this declaration.
    int offset = static_cast<int>(ParseInt(line, line[1], 0, 0xFF, "header offset"));
    r.game.header.SetOpaque(offset, ParseHexBytes(line, 2), line.number);
    return nullptr;
}

// ---- strings, variables, functions ------------------------------------------

BlockPtr StringDecl(SourceReader& r, const Line& line)
{
    // The check on the token kind below is needed as well as the count, since a bare word would
    // also make two tokens. Strings are appended in source order and duplicates stay separate
    // entries.
    Count(line, 2, "string \"text\"");
    if (line[1].kind != Token::Kind::String)
        line.fail("string takes a quoted string");
    r.game.strings.push_back(line[1].text);
    return nullptr;
}

// Adds one variable. The record is filled as a local and moved into the list at the end, so a line
// that fails halfway leaves no partial entry behind.
BlockPtr VarDecl(SourceReader& r, const Line& line)
{
    if (line.size() < 2)
        line.fail("expected: var <name> [kind=K] [id=N]");
    VariableDecl d;
    d.name = ParseName(line, line[1], "variable name");
    d.line = line.number;
    // The keys are optional, and a key that is left out keeps the default of VariableDecl. The
    // last branch takes whatever is not kind, so a key added to this list needs its own branch or
    // it would be stored as the id.
    for (const KeyValue& kv : ParseKeyValues(line, 2, {"kind", "id"}))
    {
        if (kv.key == "kind")
            d.kind = ParseKind(line, kv.value);
        else
            d.id = static_cast<int32_t>(ParseInt(line, kv.value, INT32_MIN, INT32_MAX, "id"));
    }
    r.game.variables.push_back(std::move(d));
    return nullptr;
}

// Overrides one or more of the three counts. Fields whose key is missing are not touched, so the
// values may be spread over several vari lines.
BlockPtr VariCountsDecl(SourceReader& r, const Line& line)
{
    if (line.size() < 2)
        line.fail("expected: vari [globals=N] [instances=N] [max_locals=N]");
    for (const KeyValue& kv : ParseKeyValues(line, 1, {"globals", "instances", "max_locals"}))
    {
        // The value is parsed before the key is examined because the three counts share one range.
        // The key is passed as the description, so a message names the count that was wrong.
        uint32_t v = static_cast<uint32_t>(ParseInt(line, kv.value, 0, UINT32_MAX, kv.key.c_str()));
        if (kv.key == "globals")
            r.game.vari.globals = v;
        else if (kv.key == "instances")
            r.game.vari.instances = v;
        else
            r.game.vari.maxLocals = v;
    }
    return nullptr;
}

// Appends a function name without looking for an earlier one of the same name, so the list follows
// the source line by line.
BlockPtr FunctionDecl(SourceReader& r, const Line& line)
{
    Count(line, 2, "function <name>");
    r.game.functions.push_back(ParseName(line, line[1], "function name"));
    return nullptr;
}

// ---- code -------------------------------------------------------------------

class CodeReader : public BlockReader
{
public:
    // Holds the place of the block that CodeDecl has just appended. The lines of the block are
    // handed to AssembleLine one at a time, so instructions go into the code in source order.
    explicit CodeReader(size_t index) : m_index(index) {}
    void Line(SourceReader& r, const gamebuilder::Line& line) override
    {
        // A code line inside a code block nearly always means that the previous block lacks its
        // end. Without this test the line would reach the assembler and give a message that hides
        // the cause.
        if (line[0].isWord("code"))
            line.fail("code blocks cannot nest (missing end?)");
        AssembleLine(r.game.code[m_index], line);
    }

private:
    size_t m_index; // the vector may grow while the block is open
};

// Opens a code block: the entry is appended at once, then the reader fills it line by line until
// end.
BlockPtr CodeDecl(SourceReader& r, const Line& line)
{
    if (line.size() < 2)
        line.fail("expected: code <name> [args=N] [locals=N] [flags=F]");
    // The reference stays valid for this function because nothing else is appended to the list
    // here. It must not be kept longer, since a later emplace_back may move the elements.
    CodeBlock& b = r.game.code.emplace_back();
    b.name = ParseName(line, line[1], "code block name");
    b.line = line.number;
    // The tokens from position 2 on hold the optional args, locals and flags, which ParseEntryInfo
    // puts into the new block.
    ParseEntryInfo(line, 2, b, false);
    return std::make_unique<CodeReader>(r.game.code.size() - 1);
}

// ---- scripts and code lists ---------------------------------------------------

BlockPtr ScriptDecl(SourceReader& r, const Line& line)
{
    // The three forms are told apart by the tokens. With script - the slot is Empty, with a quoted
    // third token it holds Text, and otherwise the third token refers to code by name or index, in
    // which case the kind keeps its default.
    Script s;
    s.line = line.number;
    if (line.size() == 2 && line[1].isWord("-"))
        s.kind = Script::Kind::Empty;
    else
    {
        // The empty form has two tokens and is handled above, so what reaches this point must have
        // the keyword, a name or null, and a body.
        Count(line, 3, "script <name> <code block|index|\"text\"> or script -");
        if (line[1].isWord("null"))
            s.name = std::nullopt;
        else
            s.name = ParseName(line, line[1], "script name");
        // The kind of the token decides, not its content: a quoted "12" is script text, while a
        // bare 12 is code index 12.
        if (line[2].kind == Token::Kind::String)
        {
            s.kind = Script::Kind::Text;
            s.text = line[2].text;
        }
        else
            s.code = ParseCodeRef(line, line[2]);
    }
    r.game.scripts.push_back(std::move(s));
    return nullptr;
}

// Shared by glob and gmen, which differ only in the list they pass. References are appended, so
// several lines build one list in source order. The usage message takes the keyword from the line
// itself and so fits both.
BlockPtr CodeListDecl(std::vector<CodeRef>& list, const Line& line)
{
    if (line.size() < 2)
        line.fail("expected: " + line[0].text + " <code block|index>...");
    for (size_t k = 1; k < line.size(); ++k)
        list.push_back(ParseCodeRef(line, line[k]));
    return nullptr;
}

BlockPtr GlobDecl(SourceReader& r, const Line& line)
{
    return CodeListDecl(r.game.glob, line);
}
BlockPtr GmenDecl(SourceReader& r, const Line& line)
{
    return CodeListDecl(r.game.gmen, line);
}

// ---- options, languages, debug information -------------------------------------

OptionsChunk& Options(SourceReader& r, const Line& line)
{
    // Options may be absent from a game, so the lines that change them need an options line first.
    // This keeps the choice between the new and old layout explicit instead of creating a chunk
    // with a layout nobody asked for.
    if (!r.game.options)
        line.fail("declare the options chunk first: options new|old");
    return *r.game.options;
}

// Creates the options with their layout. The other option lines work on the object made here,
// through Options.
BlockPtr OptionsDecl(SourceReader& r, const Line& line)
{
    if (line.size() < 2 || !(line[1].isWord("new") || line[1].isWord("old")))
        line.fail("expected: options new|old [marker=N] [version=N]");
    // Starts from default values and replaces the whole object at the end. A second options line
    // therefore drops flags, values, text and constants set since the first, so it belongs before
    // those lines.
    OptionsChunk o;
    o.oldLayout = line[1].isWord("old");
    for (const KeyValue& kv : ParseKeyValues(line, 2, {"marker", "version"}))
    {
        const int32_t v =
            static_cast<int32_t>(ParseInt(line, kv.value, INT32_MIN, INT32_MAX, kv.key.c_str()));
        if (kv.key == "marker")
            o.marker = v;
        else
            o.layoutVersion = v;
    }
    r.game.options = o;
    return nullptr;
}

// Switches one of 64 flags without touching the others, so the lines may come in any order and the
// last one for a number wins.
BlockPtr OptionDecl(SourceReader& r, const Line& line)
{
    Count(line, 3, "option <0-63> on|off");
    OptionsChunk& o = Options(r, line);
    const int n = static_cast<int>(ParseInt(line, line[1], 0, 63, "option number"));
    // The constant must be 64 bits wide: with a plain int the shift would be undefined from bit 31
    // or 32 upwards. For example option 3 on sets 8, and option 40 on sets 2 to the power of 40.
    // Switching off masks with the complement, so 3 off clears 8 again.
    if (line[2].isWord("on"))
        o.flags |= 1ull << n;
    else if (line[2].isWord("off"))
        o.flags &= ~(1ull << n);
    else
        line.fail("expected on or off");
    return nullptr;
}

BlockPtr OptionValueDecl(SourceReader& r, const Line& line)
{
    Count(line, 3, "option_value a|b|c|window_colour|e <int32>");
    OptionsChunk& o = Options(r, line);
    // The upper limit is that of unsigned numbers, so a colour may be written with its top bit
    // set. The cast wraps it into the signed field: 4294967295 is stored as -1, the same as
    // writing -1.
    const int32_t v = static_cast<int32_t>(ParseInt(line, line[2], INT32_MIN, UINT32_MAX, "option value"));
    const std::string& which = line[1].text;
    if (which == "a")
        o.valueA = v;
    else if (which == "b")
        o.valueB = v;
    else if (which == "c")
        o.valueC = v;
    else if (which == "window_colour")
        o.windowColour = v;
    else if (which == "e")
        o.optionE = v;
    else
        line.fail("expected a, b, c, window_colour or e");
    return nullptr;
}

BlockPtr OptionTextDecl(SourceReader& r, const Line& line)
{
    Count(line, 2, "option_text \"text\"|null");
    Options(r, line).textD = ParseOptString(line, line[1], "option_text");
    return nullptr;
}

// Appends one pair of name and value. Either side can be null independently, and pairs are neither
// sorted nor merged, so two constants of the same name stay two entries.
BlockPtr ConstantDecl(SourceReader& r, const Line& line)
{
    Count(line, 3, "constant \"name\"|null \"value\"|null");
    Options(r, line).constants.emplace_back(ParseOptString(line, line[1], "constant name"),
                                            ParseOptString(line, line[2], "constant value"));
    return nullptr;
}

// Fills the language chunk from keys and language lines, in any mixture. Its target is the single
// chunk in the game, so no index is needed.
class LanguagesReader : public BlockReader
{
public:
    void Line(SourceReader& r, const gamebuilder::Line& line) override
    {
        // The dereference is valid because LanguagesDecl sets the optional before it returns this
        // reader, and Feed sends lines here only while that block is open.
        LanguageChunk& l = *r.game.languages;
        if (line[0].isWord("keys"))
        {
            // Keys are appended, so a long list can be split over several lines. Their order
            // matters to a maintainer: strings in a language line are likewise stored by position,
            // without naming a key.
            for (size_t k = 1; k < line.size(); ++k)
                l.keys.push_back(ParseOptString(line, line[k], "key"));
        }
        else if (line[0].isWord("language"))
        {
            // Name and region are both required, though either may be null; the strings after them
            // may be missing altogether. For example language "English" "en" makes an entry with
            // no strings.
            if (line.size() < 3)
                line.fail("expected: language \"name\"|null \"region\"|null \"string\"...");
            LanguageEntry e;
            e.line = line.number;
            e.name = ParseOptString(line, line[1], "language name");
            e.region = ParseOptString(line, line[2], "language region");
            for (size_t k = 3; k < line.size(); ++k)
                e.strings.push_back(ParseOptString(line, line[k], "string"));
            l.languages.push_back(std::move(e));
        }
        else
            line.fail("expected keys or language inside languages");
    }
};

BlockPtr LanguagesDecl(SourceReader& r, const Line& line)
{
    Count(line, 1, "languages ... end");
    // Assigning a fresh chunk means that a second languages block replaces the first one instead
    // of adding to it.
    r.game.languages = LanguageChunk{};
    return std::make_unique<LanguagesReader>();
}

// Finds the debug record of a code block or appends one, so debug_source and debug_lines for the
// same block can come in either order and end up in one record. The references are compared as
// written, without resolving a name to an index. The returned reference is meant for immediate
// use: a later call may append and move the records.
DebugCodeInfo& DebugFor(SourceReader& r, const Line& line, const Token& t)
{
    CodeRef ref = ParseCodeRef(line, t);
    for (DebugCodeInfo& d : r.game.debug.codes)
        if (d.code.target == ref.target)
            return d;
    // The new record has no source text, an empty line list and hasLines set to false. That flag
    // is what keeps a block without debug_lines apart from one whose list was given but is empty.
    r.game.debug.codes.push_back(DebugCodeInfo{ref, std::nullopt, {}, false});
    return r.game.debug.codes.back();
}

BlockPtr DebugSourceDecl(SourceReader& r, const Line& line)
{
    Count(line, 3, "debug_source <code block|index> \"text\"|null");
    DebugFor(r, line, line[1]).source = ParseOptString(line, line[2], "source text");
    return nullptr;
}

BlockPtr DebugLinesDecl(SourceReader& r, const Line& line)
{
    // The keyword and the reference make two tokens and each pair adds two more, so a well-formed
    // line has an even count. debug_lines main 0 10 4 25 has six tokens and gives the pairs (0,
    // 10) and (4, 25).
    if (line.size() < 2 || line.size() % 2 != 0)
        line.fail("expected: debug_lines <code block|index> [<code offset> <source position>]...");
    DebugCodeInfo& d = DebugFor(r, line, line[1]);
    // Set even when no pair follows, so a line with just the code block declares an empty table.
    // Further debug_lines for the same block append to it.
    d.hasLines = true;
    for (size_t k = 2; k + 1 < line.size(); k += 2)
        d.lines.emplace_back(U32(line, k, "code offset"), U32(line, k + 1, "source position"));
    return nullptr;
}

// Instance names are told apart by position alone: each line appends one, and null keeps a place
// without a name.
BlockPtr DebugInstanceDecl(SourceReader& r, const Line& line)
{
    Count(line, 2, "debug_instance \"name\"|null");
    r.game.debug.instanceNames.push_back(ParseOptString(line, line[1], "instance name"));
    return nullptr;
}

// ---- objects ------------------------------------------------------------------

} // namespace

// Flags are written as 0 or 1; any other number is refused by the range instead of counting as
// true. This helper and a few others here stand outside the unnamed namespace, so they have
// external linkage and changing a signature affects callers beyond this file.
bool ParseFlag(const Line& line, const Token& t, const char* what)
{
    return ParseInt(line, t, 0, 1, what) != 0;
}

namespace
{

} // namespace

// Parses in double precision and rounds once to float, so a decimal such as 0.1 is stored as the
// nearest value that a float can hold.
float ParseFloat(const Line& line, const Token& t, const char* what)
{
    return static_cast<float>(ParseDouble(line, t, what));
}

namespace
{

} // namespace

// Separates indices from names where a declaration accepts both. The test looks at the start of
// the word: a digit, or a sign with something after it. So 7 and -1 are numbers, a lone - is not
// and stays free to mean an empty slot or no action, and a word like 3x counts as a number and is
// then left to ParseInt.
bool IsNumber(const Token& t)
{
    if (!t.isWord() || t.text.empty())
        return false;
    const char c = t.text[0];
    return std::isdigit(static_cast<unsigned char>(c)) || ((c == '-' || c == '+') && t.text.size() > 1);
}

namespace
{

// Accepts an event name or its number. The names do not cover the whole range: there is none for
// 11, for instance, which has to be written as a number. Negative numbers are refused.
int32_t ParseEventType(const Line& line, const Token& t)
{
    static const std::pair<const char*, int32_t> kTypes[] = {
        {"create", 0},      {"destroy", 1},  {"alarm", 2},    {"step", 3},       {"collision", 4},
        {"keyboard", 5},    {"mouse", 6},    {"other", 7},    {"draw", 8},       {"keypress", 9},
        {"keyrelease", 10}, {"cleanup", 12}, {"gesture", 13}, {"precreate", 14},
    };
    for (const auto& [name, type] : kTypes)
        if (t.isWord(name))
            return type;
    return static_cast<int32_t>(ParseInt(line, t, 0, INT32_MAX, "event type"));
}

// Adds vertices and events to the object whose declaration opened the block. Both kinds of line
// can be mixed, and each list keeps source order.
class ObjectReader : public BlockReader
{
public:
    explicit ObjectReader(size_t index) : m_index(index) {}
    void Line(SourceReader& r, const gamebuilder::Line& line) override
    {
        // The object is looked up anew for each line, and the reference lives only as long as this
        // call.
        ObjectDef& o = r.game.objects[m_index];
        if (line[0].isWord("vertex"))
        {
            Count(line, 3, "vertex <x> <y>");
            o.vertices.emplace_back(ParseFloat(line, line[1], "vertex x"),
                                    ParseFloat(line, line[2], "vertex y"));
        }
        else if (line[0].isWord("event"))
        {
            Count(line, 4, "event <type> <subtype|object> <code block|index|-|null>");
            ObjectEvent e;
            e.line = line.number;
            e.type = ParseEventType(line, line[1]);
            // A numeric subtype is stored directly and may use the unsigned range, so 4294967295
            // becomes -1. A name is kept apart in subtypeObject, as with event collision and the
            // name of the other object, so that the object may be declared later.
            if (IsNumber(line[2]))
                e.subtype = static_cast<int32_t>(ParseInt(line, line[2], INT32_MIN, UINT32_MAX, "subtype"));
            else
                e.subtypeObject = ParseName(line, line[2], "subtype object");
            // The last token has four forms. A dash gives an event without actions, null gives
            // NullAction, a number is written as it stands, and a name becomes a reference to a
            // code block. The order of the tests matters little, except that they must precede the
            // name branch, which would take - and null as names.
            const Token& a = line[3];
            if (a.isWord("-"))
                e.actions = ObjectEvent::Actions::None;
            else if (a.isWord("null"))
                e.actions = ObjectEvent::Actions::NullAction;
            else if (IsNumber(a))
            {
                e.actions = ObjectEvent::Actions::RawIndex;
                e.rawIndex = static_cast<int32_t>(ParseInt(line, a, INT32_MIN, INT32_MAX, "code index"));
            }
            else
                e.code = CodeRef{ParseName(line, a, "code block name"), line.number};
            o.events.push_back(std::move(e));
        }
        else
            line.fail("expected vertex or event inside object");
    }

private:
    size_t m_index; // the vector may grow while the block is open
};

// Appends an object and reads its properties from the declaration line; vertices and events follow
// in the block. Properties that are not given keep the defaults of ObjectDef.
BlockPtr ObjectDecl(SourceReader& r, const Line& line)
{
    if (line.size() < 2)
        line.fail("expected: object <name>|null [key=value]... end, or object -");
    ObjectDef& o = r.game.objects.emplace_back();
    o.line = line.number;
    if (line.size() == 2 && line[1].isWord("-"))
    {
        // An empty slot still takes a place in the list, so the indices of later objects count it.
        // Since nullptr opens no block, object - must not be followed by end.
        o.empty = true;
        return nullptr;
    }
    if (line[1].isWord("null"))
        o.name = std::nullopt;
    else
        o.name = ParseName(line, line[1], "object name");
    for (const KeyValue& kv :
         ParseKeyValues(line, 2,
                        {"sprite", "visible", "solid", "depth", "persistent", "parent", "mask", "physics",
                         "sensor", "shape", "density", "restitution", "group", "linear_damping",
                         "angular_damping", "friction", "awake", "kinematic", "event_types"}))
    {
        // The chain has one branch for each listed key, and the last branch takes event_types. A
        // key added to the list above without a branch of its own would overwrite eventTypes.
        const std::string& k = kv.key;
        const Token& v = kv.value;
        if (k == "sprite")
            o.sprite = U32Token(line, v, "sprite");
        else if (k == "visible")
            o.visible = ParseFlag(line, v, "visible");
        else if (k == "solid")
            o.solid = ParseFlag(line, v, "solid");
        else if (k == "depth")
            o.depth = static_cast<int32_t>(ParseInt(line, v, INT32_MIN, INT32_MAX, "depth"));
        else if (k == "persistent")
            o.persistent = ParseFlag(line, v, "persistent");
        else if (k == "parent")
        {
            // The parent may be an index, negative numbers included, or a name. The name is stored
            // in its own field and not looked up, so a parent can be declared after its children.
            if (IsNumber(v))
                o.parent = static_cast<int32_t>(ParseInt(line, v, INT32_MIN, INT32_MAX, "parent"));
            else
                o.parentName = v.text;
        }
        else if (k == "mask")
            o.mask = static_cast<int32_t>(ParseInt(line, v, INT32_MIN, INT32_MAX, "mask"));
        else if (k == "physics")
            o.usesPhysics = ParseFlag(line, v, "physics");
        else if (k == "sensor")
            o.sensor = ParseFlag(line, v, "sensor");
        else if (k == "shape")
            o.shape = static_cast<int32_t>(ParseInt(line, v, INT32_MIN, INT32_MAX, "shape"));
        else if (k == "density")
            o.density = ParseFloat(line, v, "density");
        else if (k == "restitution")
            o.restitution = ParseFloat(line, v, "restitution");
        else if (k == "group")
            o.collisionGroup = static_cast<int32_t>(ParseInt(line, v, INT32_MIN, INT32_MAX, "group"));
        else if (k == "linear_damping")
            o.linearDamping = ParseFloat(line, v, "linear_damping");
        else if (k == "angular_damping")
            o.angularDamping = ParseFloat(line, v, "angular_damping");
        else if (k == "friction")
            o.friction = ParseFloat(line, v, "friction");
        else if (k == "awake")
            o.awake = ParseFlag(line, v, "awake");
        else if (k == "kinematic")
            o.kinematic = ParseFlag(line, v, "kinematic");
        else
            o.eventTypes = static_cast<uint32_t>(ParseInt(line, v, 0, UINT32_MAX, "event_types"));
    }
    // The new object is the last in the list, so its index is the size minus one. The index is
    // taken here, before any later declaration can append.
    return std::make_unique<ObjectReader>(r.game.objects.size() - 1);
}

// ---- shaders ------------------------------------------------------------------

class ShaderReader : public BlockReader
{
public:
    explicit ShaderReader(size_t index) : m_index(index) {}
    void Line(SourceReader& r, const gamebuilder::Line& line) override
    {
        ShaderDef& s = r.game.shaders[m_index];
        const Token& k = line[0];
        if (k.isWord("vertex") || k.isWord("fragment"))
        {
            // One line of the program; lines are joined with newlines.
            Count(line, 2, "vertex|fragment \"text\"");
            // The slots are counted from 0 here and from 1 in source lines, so vertex writes the
            // slot that source 3 sets, and fragment the one of source 4. Using both forms for one
            // slot depends on order: source replaces what was gathered, and a following vertex
            // line appends to it.
            OptString& source = s.sources[k.isWord("vertex") ? 2 : 3];
            // A slot that has no text yet starts as empty, and a newline follows each line, the
            // last one too. The lines "a" and "b" give "a\nb\n". A null line adds just the
            // newline.
            source = source.value_or("") + ParseOptString(line, line[1], "source line").value_or("") + "\n";
        }
        else if (k.isWord("source"))
        {
            Count(line, 3, "source <1-8> \"text\"|null");
            // The range of 1 to 8 guards the array access below, where one is subtracted to get
            // the slot.
            const int64_t n = ParseInt(line, line[1], 1, 8, "source number");
            s.sources[n - 1] = ParseOptString(line, line[2], "source text");
        }
        else if (k.isWord("attribute"))
        {
            Count(line, 2, "attribute <name>");
            // Attributes keep the order of their lines, and a repeated name is stored twice.
            s.attributes.push_back(ParseName(line, line[1], "attribute name"));
        }
        else
            line.fail("expected vertex, fragment, source or attribute inside shader");
    }

private:
    size_t m_index; // the vector may grow while the block is open
};

BlockPtr ShaderDecl(SourceReader& r, const Line& line)
{
    if (line.size() < 2)
        line.fail("expected: shader <name>|null [type=N] [extended=V] ... end, or shader -");
    ShaderDef& s = r.game.shaders.emplace_back();
    s.line = line.number;
    // The empty slot opens no block and so takes no end, but it holds its index for the shaders
    // after it.
    if (line[1].isWord("-"))
    {
        s.empty = true;
        return nullptr;
    }
    // With null the name keeps its default and the shader is still a full entry with a block; this
    // differs from the dash, which marks the slot itself as empty.
    if (!line[1].isWord("null"))
        s.name = ParseName(line, line[1], "shader name");
    for (const KeyValue& kv : ParseKeyValues(line, 2, {"type", "extended"}))
    {
        if (kv.key == "type")
            s.type = static_cast<int32_t>(ParseInt(line, kv.value, INT32_MIN, INT32_MAX, "type"));
        else
            s.extendedVersion = static_cast<int32_t>(ParseInt(line, kv.value, INT32_MIN, INT32_MAX, "extended"));
    }
    return std::make_unique<ShaderReader>(r.game.shaders.size() - 1);
}

// ---- timelines ----------------------------------------------------------------

class TimelineReader : public BlockReader
{
public:
    explicit TimelineReader(size_t index) : m_index(index) {}
    void Line(SourceReader& r, const gamebuilder::Line& line) override
    {
        TimelineDef& t = r.game.timelines[m_index];
        if (!line[0].isWord("moment"))
            line.fail("expected moment inside timeline");
        Count(line, 3, "moment <time> <code block|index|-|null>");
        // The action token follows the same four forms as the last token of an object event: a
        // dash, null, a raw index, or the name of a code block.
        TimelineMoment m;
        m.line = line.number;
        m.time = static_cast<int32_t>(ParseInt(line, line[1], INT32_MIN, INT32_MAX, "moment time"));
        const Token& a = line[2];
        if (a.isWord("-"))
            m.actions = ObjectEvent::Actions::None;
        else if (a.isWord("null"))
            m.actions = ObjectEvent::Actions::NullAction;
        else if (IsNumber(a))
        {
            // A number goes into rawIndex instead of a code reference, so it can hold values that
            // belong to no block, including negative ones.
            m.actions = ObjectEvent::Actions::RawIndex;
            m.rawIndex = static_cast<int32_t>(ParseInt(line, a, INT32_MIN, INT32_MAX, "code index"));
        }
        else
            m.code = CodeRef{ParseName(line, a, "code block name"), line.number};
        t.moments.push_back(std::move(m));
    }

private:
    size_t m_index; // the vector may grow while the block is open
};

// A timeline has no properties of its own, so the line has exactly two tokens. For a dash the slot
// is marked empty and no block opens.
BlockPtr TimelineDecl(SourceReader& r, const Line& line)
{
    if (line.size() != 2)
        line.fail("expected: timeline <name>|null ... end, or timeline -");
    TimelineDef& t = r.game.timelines.emplace_back();
    t.line = line.number;
    if (line[1].isWord("-"))
    {
        t.empty = true;
        return nullptr;
    }
    if (line[1].isWord("null"))
        t.name = std::nullopt;
    else
        t.name = ParseName(line, line[1], "timeline name");
    return std::make_unique<TimelineReader>(r.game.timelines.size() - 1);
}

// ---- paths --------------------------------------------------------------------

class PathReader : public BlockReader
{
public:
    explicit PathReader(size_t index) : m_index(index) {}
    void Line(SourceReader& r, const gamebuilder::Line& line) override
    {
        PathDef& p = r.game.paths[m_index];
        if (!line[0].isWord("point"))
            line.fail("expected point inside path");
        // The speed is optional, so a point has three or four tokens. Without it the default of
        // PathPointDef stays in place, which is why the field is assigned only in the longer form.
        if (line.size() != 3 && line.size() != 4)
            line.fail("expected: point <x> <y> [<speed>]");
        PathPointDef point;
        point.x = ParseFloat(line, line[1], "point x");
        point.y = ParseFloat(line, line[2], "point y");
        if (line.size() == 4)
            point.speed = ParseFloat(line, line[3], "point speed");
        p.points.push_back(point);
    }

private:
    size_t m_index; // the vector may grow while the block is open
};

// Opens a path with its settings; the points come from the block. A path without points is
// accepted here, as nothing checks the list when the block ends.
BlockPtr PathDecl(SourceReader& r, const Line& line)
{
    if (line.size() < 2)
        line.fail("expected: path <name>|null [key=value]... end, or path -");
    PathDef& p = r.game.paths.emplace_back();
    p.line = line.number;
    if (line.size() == 2 && line[1].isWord("-"))
    {
        p.empty = true;
        return nullptr;
    }
    if (line[1].isWord("null"))
        p.name = std::nullopt;
    else
        p.name = ParseName(line, line[1], "path name");
    for (const KeyValue& kv : ParseKeyValues(line, 2, {"kind", "closed", "precision"}))
    {
        const Token& v = kv.value;
        if (kv.key == "kind")
        {
            // The two words stand for 0 and 1, and any other 32-bit number is stored unchanged.
            if (v.isWord("straight"))
                p.kind = 0;
            else if (v.isWord("smooth"))
                p.kind = 1;
            else
                p.kind = static_cast<int32_t>(ParseInt(line, v, INT32_MIN, INT32_MAX, "kind"));
        }
        else if (kv.key == "closed")
            p.closed = ParseFlag(line, v, "closed");
        else
            p.precision = static_cast<int32_t>(ParseInt(line, v, INT32_MIN, INT32_MAX, "precision"));
    }
    return std::make_unique<PathReader>(r.game.paths.size() - 1);
}

// ---- extensions ------------------------------------------------------------------

// A function name word; "-" stands for the empty string.
OptString ExtensionName(const Token& t)
{
    if (t.isWord("-"))
        return std::string();
    return t.text;
}

// The words string and real map to 1 and 2; another type has to be given as a number. Used both
// for return types and for the items of an argument list.
int32_t ExtensionType(const Line& line, const Token& t, const char* what)
{
    if (t.isWord("string"))
        return 1;
    if (t.isWord("real"))
        return 2;
    return static_cast<int32_t>(ParseInt(line, t, INT32_MIN, INT32_MAX, what));
}

// Reads files and functions of an extension. Functions are attached to the most recent file, so
// the order of the lines carries the nesting: a file line, then its functions, then the next file.
class ExtensionReader : public BlockReader
{
public:
    explicit ExtensionReader(size_t index) : m_index(index) {}
    void Line(SourceReader& r, const gamebuilder::Line& line) override
    {
        ExtensionPackageDef& p = r.game.extensions[m_index];
        if (line[0].isWord("file"))
            File(p, line);
        else if (line[0].isWord("function"))
            Function(p, line);
        else
            line.fail("expected file or function inside extension");
    }

private:
    static void File(ExtensionPackageDef& p, const gamebuilder::Line& line)
    {
        if (line.size() < 2)
            line.fail("expected: file \"name\"|null|- [init=NAME] [final=NAME] [kind=N]");
        // The file is appended before its line is fully checked. That does no harm because a
        // failed check ends the reading of the source.
        ExtensionFileDef& f = p.files.emplace_back();
        f.line = line.number;
        // The bare dash marks an empty file slot, which holds its position in the list but can
        // take no functions; Function refuses them.
        if (line[1].isWord("-"))
        {
            f.empty = true;
            if (line.size() != 2)
                line.fail("an empty file takes nothing more");
            return;
        }
        // The name must be quoted or null, so a file actually named with a dash can still be
        // written as "-".
        f.fileName = ParseOptString(line, line[1], "file name");
        for (const KeyValue& kv : ParseKeyValues(line, 2, {"init", "final", "kind"}))
        {
            // Both names go through ExtensionName, which turns a dash into a present but empty
            // string. Leaving out the key is different: the default of the field then stays.
            if (kv.key == "init")
                f.initName = ExtensionName(kv.value);
            else if (kv.key == "final")
                f.finalName = ExtensionName(kv.value);
            else
                f.kind = static_cast<int32_t>(ParseInt(line, kv.value, INT32_MIN, INT32_MAX, "kind"));
        }
    }

    static void Function(ExtensionPackageDef& p, const gamebuilder::Line& line)
    {
        if (line.size() < 3)
            line.fail("expected: function <name>|null <id> [external=NAME] [kind=N] [returns=real|string|N] "
                      "[args=TYPE,...]");
        // The first test also protects the access to back(), which is undefined for an empty list.
        // An empty slot cannot own functions, so a function after file - is an error and not an
        // addition to an earlier file.
        if (p.files.empty() || p.files.back().empty)
            line.fail("a function belongs to the file declared before it");
        ExtensionFunctionDef& fn = p.files.back().functions.emplace_back();
        fn.line = line.number;
        if (!line[1].isWord("null"))
            fn.name = ParseName(line, line[1], "function name");
        fn.id = static_cast<int32_t>(ParseInt(line, line[2], INT32_MIN, INT32_MAX, "function id"));
        // The external name starts out equal to the function name, and this has to happen before
        // the keys are read so that external can override it. With external=null it becomes
        // absent; without the key a null function name is copied too.
        fn.externalName = fn.name;
        for (const KeyValue& kv : ParseKeyValues(line, 3, {"external", "kind", "returns", "args"}))
        {
            if (kv.key == "external")
                fn.externalName = kv.value.isWord("null") ? OptString() : OptString(kv.value.text);
            else if (kv.key == "kind")
                fn.kind = static_cast<int32_t>(ParseInt(line, kv.value, INT32_MIN, INT32_MAX, "kind"));
            else if (kv.key == "returns")
                fn.returnType = ExtensionType(line, kv.value, "return type");
            else
            {
                // Splits the list at its commas and converts each item: args=real,string gives the
                // types 2 and 1. Because the loop runs while start is at most the length, an empty
                // value or a trailing comma yields one empty item, which is handed to
                // ExtensionType like the others.
                std::string list = kv.value.text;
                size_t start = 0;
                while (start <= list.size())
                {
                    const size_t comma = list.find(',', start);
                    const std::string item =
                        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                    // The item is wrapped as a word token so that ExtensionType can be reused,
                    // with this line still supplying the position for messages.
                    fn.argTypes.push_back(
                        ExtensionType(line, Token{Token::Kind::Word, item}, "argument type"));
                    if (comma == std::string::npos)
                        break;
                    start = comma + 1;
                }
            }
        }
    }

    size_t m_index;
};

// Opens an extension. The name may be followed by up to two kept strings, which are read by
// position, so the second one needs the first, if only as null.
BlockPtr ExtensionDecl(SourceReader& r, const Line& line)
{
    if (line.size() < 2 || line.size() > 4)
        line.fail("expected: extension <name>|null [\"kept\"|null [\"kept\"|null]] ... end, or extension -");
    ExtensionPackageDef& p = r.game.extensions.emplace_back();
    p.line = line.number;
    if (line[1].isWord("-"))
    {
        if (line.size() != 2)
            line.fail("an empty extension slot takes nothing more");
        p.empty = true;
        return nullptr;
    }
    if (!line[1].isWord("null"))
        p.name = ParseName(line, line[1], "extension name");
    if (line.size() > 2)
        p.kept1 = ParseOptString(line, line[2], "kept string");
    if (line.size() > 3)
        p.kept2 = ParseOptString(line, line[3], "kept string");
    return std::make_unique<ExtensionReader>(r.game.extensions.size() - 1);
}

// ---- sounds and audio groups -----------------------------------------------------

std::vector<uint8_t> ReadDataFile(const SourceReader& r, const Line& line, const std::string& name)
{
    // A name that starts with a slash is used as it stands, and so is any name when there is no
    // base directory. Otherwise the file is sought below the base directory: with base game and
    // name snd/a.ogg the path is game/snd/a.ogg.
    const std::string path = name.empty() || name[0] == '/' || r.baseDirectory.empty()
                                 ? name
                                 : r.baseDirectory + "/" + name;
    // Binary mode matters on platforms that translate line endings in text mode, where it would
    // alter the sound data.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        line.fail("cannot read sound data file " + path);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Maps the four words to their numbers; other kinds are written as numbers and stored unchanged.
int32_t SoundKind(const Line& line, const Token& t)
{
    static const std::pair<const char*, int32_t> names[] = {
        {"stream", 1}, {"wav", 101}, {"ogg", 102}, {"decompress", 103}};
    for (const auto& [name, kind] : names)
        if (t.isWord(name))
            return kind;
    return static_cast<int32_t>(ParseInt(line, t, INT32_MIN, INT32_MAX, "sound kind"));
}

// Reads a sound in one line, with its data taken from a file. Some fields depend on others, so the
// keys are gathered first and the derived values are filled in after the loop.
BlockPtr SoundDecl(SourceReader& r, const Line& line)
{
    if (line.size() < 2)
        line.fail("expected: sound <name>|null [key=value]..., or sound -");
    SoundDef& s = r.game.sounds.emplace_back();
    s.line = line.number;
    if (line[1].isWord("-"))
    {
        if (line.size() != 2)
            line.fail("an empty sound slot takes nothing more");
        s.empty = true;
        return nullptr;
    }
    s.name = line[1].isWord("null") ? OptString() : OptString(ParseName(line, line[1], "sound name"));
    // An optional tells a kind that was written from one that was not. The choice by content can
    // then wait until the data has been read, and the order of the keys on the line makes no
    // difference.
    std::optional<int32_t> kind;
    std::string dataName;
    for (const KeyValue& kv : ParseKeyValues(line, 2, {"data", "file", "kind", "volume", "group", "data_index"}))
    {
        if (kv.key == "data")
        {
            // The name is remembered as written, without the base directory, because the default
            // file name is taken from it below.
            dataName = kv.value.text;
            s.data = ReadDataFile(r, line, dataName);
        }
        else if (kv.key == "file")
            s.fileName = ParseOptString(line, kv.value, "file");
        else if (kv.key == "kind")
            kind = SoundKind(line, kv.value);
        else if (kv.key == "volume")
            s.volume = static_cast<float>(ParseDouble(line, kv.value, "volume"));
        else if (kv.key == "group")
            s.group = static_cast<int32_t>(ParseInt(line, kv.value, INT32_MIN, INT32_MAX, "group"));
        else
            s.dataIndex = static_cast<int32_t>(ParseInt(line, kv.value, INT32_MIN, INT32_MAX, "data_index"));
    }
    // The kind follows the data: Ogg Vorbis plays compressed, anything else
    // as a WAV.
    const bool ogg = s.data && s.data->size() >= 4 && std::equal(s.data->begin(), s.data->begin() + 4, "OggS");
    // An explicit kind wins over the content. Otherwise data that starts with the four bytes OggS
    // gives 102, and everything else, including a sound with no data or with fewer than four
    // bytes, gives 101.
    s.kind = kind.value_or(ogg ? 102 : 101);
    // When no file name has been set, the part after the last slash of the data name is used:
    // snd/door.ogg gives door.ogg, and a name without a slash is taken whole.
    if (!s.fileName && !dataName.empty())
        s.fileName = dataName.substr(dataName.rfind('/') == std::string::npos ? 0 : dataName.rfind('/') + 1);
    return nullptr;
}

// Groups are known by position, so a null group is still appended and keeps the numbers of those
// after it.
BlockPtr AudioGroupDecl(SourceReader& r, const Line& line)
{
    Count(line, 2, "audio_group <name>|null");
    r.game.audioGroups.push_back(line[1].isWord("null") ? OptString()
                                                        : OptString(ParseName(line, line[1], "audio group name")));
    return nullptr;
}

// ---- rooms --------------------------------------------------------------------

int32_t I32Value(const Line& line, const Token& t, const char* what)
{
    return static_cast<int32_t>(ParseInt(line, t, INT32_MIN, INT32_MAX, what));
}

// A code word: a code block name, or an entry index written as it is.
CodeWord ParseCodeWord(const Line& line, const Token& t)
{
    // Exactly one of the two fields is set, the other keeps its default. Since IsNumber accepts a
    // sign, a value such as -1 is stored raw and not taken for a name.
    CodeWord w;
    if (IsNumber(t))
        w.raw = I32Value(line, t, "code index");
    else
        w.code = CodeRef{ParseName(line, t, "code block name"), line.number};
    return w;
}

// Used for background and view numbers. Its range of 0 to 7 is the bounds check for the array
// access that follows in both callers.
size_t SlotIndex(const Line& line, const Token& t, const char* what)
{
    return static_cast<size_t>(ParseInt(line, t, 0, 7, what));
}

// Accepts the name of a layer type or any signed number, so types without a name here can still be
// written.
int32_t ParseLayerType(const Line& line, const Token& t)
{
    static const std::pair<const char*, int32_t> kTypes[] = {
        {"background", 1}, {"instances", 2}, {"assets", 3},       {"tilemap", 4},
        {"empty", 5},      {"effect", 6},    {"legacy_tiles", 7},
    };
    for (const auto& [name, type] : kTypes)
        if (t.isWord(name))
            return type;
    return I32Value(line, t, "layer type");
}

// Reads the body of a room. Most lines append a record to the room itself; elements and properties
// go to the last layer declared, so they must follow their layer line.
class RoomReader : public BlockReader
{
public:
    explicit RoomReader(size_t index) : m_index(index) {}
    void Line(SourceReader& r, const gamebuilder::Line& line) override
    {
        RoomDef& room = r.game.rooms[m_index];
        const Token& k = line[0];
        if (k.isWord("caption"))
        {
            Count(line, 2, "caption \"text\"|null");
            room.caption = ParseOptString(line, line[1], "caption");
        }
        else if (k.isWord("background"))
            Background(room, line);
        else if (k.isWord("view"))
            View(room, line);
        else if (k.isWord("instance"))
            Instance(room, line);
        else if (k.isWord("tile"))
            Tile(room, line);
        else if (k.isWord("layer"))
            Layer(room, line);
        else if (k.isWord("asset_tile"))
            AssetTile(LastLayer(room, line), line);
        else if (k.isWord("legacy_tile"))
            LegacyTile(LastLayer(room, line), line);
        else if (k.isWord("asset_sprite"))
            AssetSprite(LastLayer(room, line), line);
        else if (k.isWord("asset_sequence"))
            AssetSequence(LastLayer(room, line), line);
        else if (k.isWord("property"))
            Property(LastLayer(room, line), line);
        else if (k.isWord("sequence"))
        {
            Count(line, 2, "sequence <index>");
            room.sequences.push_back(I32Value(line, line[1], "sequence index"));
        }
        else
            line.fail("expected caption, background, view, instance, tile, layer, asset_tile, asset_sprite, "
                      "asset_sequence, legacy_tile, property or sequence inside room");
    }

private:
    static void Background(RoomDef& room, const gamebuilder::Line& line)
    {
        if (line.size() < 2)
            line.fail("expected: background <0-7> [key=value]...");
        // The slot already exists in the room and is changed in place. A second line for the same
        // number changes just the keys it names and leaves the others as they were.
        RoomBackgroundDef& b = room.backgrounds[SlotIndex(line, line[1], "background number")];
        for (const KeyValue& kv : ParseKeyValues(line, 2,
                                                 {"visible", "foreground", "index", "x", "y", "htiled",
                                                  "vtiled", "hspeed", "vspeed", "stretch"}))
        {
            // The last branch takes stretch, so a key added to the list needs a branch before it.
            const std::string& key = kv.key;
            const Token& v = kv.value;
            if (key == "visible")
                b.visible = ParseFlag(line, v, "visible");
            else if (key == "foreground")
                b.foreground = ParseFlag(line, v, "foreground");
            else if (key == "index")
                b.index = I32Value(line, v, "index");
            else if (key == "x")
                b.x = I32Value(line, v, "x");
            else if (key == "y")
                b.y = I32Value(line, v, "y");
            else if (key == "htiled")
                b.htiled = ParseFlag(line, v, "htiled");
            else if (key == "vtiled")
                b.vtiled = ParseFlag(line, v, "vtiled");
            else if (key == "hspeed")
                b.hspeed = I32Value(line, v, "hspeed");
            else if (key == "vspeed")
                b.vspeed = I32Value(line, v, "vspeed");
            else
                b.stretch = ParseFlag(line, v, "stretch");
        }
    }

    static void View(RoomDef& room, const gamebuilder::Line& line)
    {
        if (line.size() < 2)
            line.fail("expected: view <0-7> [key=value]...");
        // As with backgrounds, the view is an existing slot, and repeated lines for one number add
        // up key by key.
        RoomViewDef& w = room.views[SlotIndex(line, line[1], "view number")];
        for (const KeyValue& kv :
             ParseKeyValues(line, 2,
                            {"visible", "x", "y", "width", "height", "port_x", "port_y", "port_width",
                             "port_height", "border_x", "border_y", "speed_x", "speed_y", "object"}))
        {
            const std::string& key = kv.key;
            const Token& v = kv.value;
            if (key == "visible")
                w.visible = ParseFlag(line, v, "visible");
            else if (key == "object")
            {
                // The object may be an index or a name. The two are kept in separate fields, and
                // the name is not looked up here.
                if (IsNumber(v))
                    w.object = I32Value(line, v, "object");
                else
                    w.objectName = v.text;
            }
            else
            {
                // The remaining twelve keys are plain numbers, so the value is parsed once and
                // then stored in the field that matches its key.
                const int32_t n = I32Value(line, v, key.c_str());
                // This table of pointers and the table of key names below are matched by position:
                // port_x is the fifth name and portX the fifth pointer. An entry added to one, or
                // moved, needs the same change in the other, or values land in the wrong field
                // without a message.
                int32_t* fields[] = {&w.x,       &w.y,       &w.width,     &w.height,
                                     &w.portX,   &w.portY,   &w.portWidth, &w.portHeight,
                                     &w.borderX, &w.borderY, &w.speedX,    &w.speedY};
                static const char* const kKeys[] = {"x",        "y",        "width",      "height",
                                                    "port_x",   "port_y",   "port_width", "port_height",
                                                    "border_x", "border_y", "speed_x",    "speed_y"};
                for (size_t i = 0; i < sizeof kKeys / sizeof kKeys[0]; ++i)
                    if (key == kKeys[i])
                        *fields[i] = n;
            }
        }
    }

    // Adds an instance with its object and position. The three are required and positional; the
    // remaining properties are optional keys.
    static void Instance(RoomDef& room, const gamebuilder::Line& line)
    {
        if (line.size() < 4)
            line.fail("expected: instance <object> <x> <y> [key=value]...");
        RoomInstanceDef& i = room.instances.emplace_back();
        i.line = line.number;
        // Sets either the index or the name of the object. A number may be negative, since
        // I32Value takes the full signed range.
        if (IsNumber(line[1]))
            i.object = I32Value(line, line[1], "object index");
        else
            i.objectName = ParseName(line, line[1], "object name");
        i.x = I32Value(line, line[2], "x");
        i.y = I32Value(line, line[3], "y");
        for (const KeyValue& kv : ParseKeyValues(line, 4,
                                                 {"id", "creation", "precreation", "xscale", "yscale",
                                                  "image_speed", "image_index", "colour", "angle", "layer"}))
        {
            const std::string& key = kv.key;
            const Token& v = kv.value;
            // Both code keys accept a block name or a raw index through ParseCodeWord. The layer
            // key comes last and is stored as text, so an instance can name a layer that is
            // declared further down.
            if (key == "id")
                i.id = I32Value(line, v, "id");
            else if (key == "creation")
                i.creation = ParseCodeWord(line, v);
            else if (key == "precreation")
                i.preCreation = ParseCodeWord(line, v);
            else if (key == "xscale")
                i.xscale = ParseFloat(line, v, "xscale");
            else if (key == "yscale")
                i.yscale = ParseFloat(line, v, "yscale");
            else if (key == "image_speed")
                i.imageSpeed = ParseFloat(line, v, "image_speed");
            else if (key == "image_index")
                i.imageIndex = I32Value(line, v, "image_index");
            else if (key == "colour")
                i.colour = U32Token(line, v, "colour");
            else if (key == "angle")
                i.angle = ParseFloat(line, v, "angle");
            else
                i.layer = v.text;
        }
    }

    // Adds a tile directly to the room, in contrast to asset_tile and legacy_tile, which belong to
    // a layer. The third number is the background the tile is cut from.
    static void Tile(RoomDef& room, const gamebuilder::Line& line)
    {
        if (line.size() < 4)
            line.fail("expected: tile <x> <y> <background> [key=value]...");
        RoomTileDef& t = room.tiles.emplace_back();
        t.x = I32Value(line, line[1], "x");
        t.y = I32Value(line, line[2], "y");
        t.background = I32Value(line, line[3], "background");
        for (const KeyValue& kv : ParseKeyValues(
                 line, 4, {"left", "top", "width", "height", "depth", "id", "xscale", "yscale", "colour"}))
        {
            const std::string& key = kv.key;
            const Token& v = kv.value;
            if (key == "left")
                t.left = I32Value(line, v, "left");
            else if (key == "top")
                t.top = I32Value(line, v, "top");
            else if (key == "width")
                t.width = I32Value(line, v, "width");
            else if (key == "height")
                t.height = I32Value(line, v, "height");
            else if (key == "depth")
                t.depth = I32Value(line, v, "depth");
            else if (key == "id")
                t.id = I32Value(line, v, "id");
            else if (key == "xscale")
                t.xscale = ParseFloat(line, v, "xscale");
            else if (key == "yscale")
                t.yscale = ParseFloat(line, v, "yscale");
            else
                t.colour = U32Token(line, v, "colour");
        }
    }

    // Returns the layer that element lines refer to. The reference is used within the same call,
    // before another layer can be appended and move the list.
    static RoomLayerDef& LastLayer(RoomDef& room, const gamebuilder::Line& line)
    {
        if (room.layers.empty())
            line.fail("asset_tile, asset_sprite, legacy_tile and property belong to a layer declared before them");
        return room.layers.back();
    }

    // asset_tile X Y SPRITE [left= top= width= height= xscale= yscale= colour=]
    static void AssetTile(RoomLayerDef& l, const gamebuilder::Line& line)
    {
        TileLine(l.tiles, line, "asset_tile", false);
    }

    // legacy_tile X Y SPRITE [the keys of asset_tile, depth= id=]
    static void LegacyTile(RoomLayerDef& l, const gamebuilder::Line& line)
    {
        TileLine(l.legacyTiles, line, "legacy_tile", true);
    }

    // The common reader of asset_tile and legacy_tile, which store the same record in different
    // lists. The flag decides whether depth and id are accepted as keys; word puts the right
    // keyword into the message.
    static void TileLine(std::vector<RoomLayerDef::AssetTile>& tiles, const gamebuilder::Line& line,
                         const std::string& word, bool depthAndId)
    {
        if (line.size() < 4)
            line.fail("expected: " + word + " <x> <y> <sprite> [key=value]...");
        RoomLayerDef::AssetTile& t = tiles.emplace_back();
        t.x = I32Value(line, line[1], "x");
        t.y = I32Value(line, line[2], "y");
        t.sprite = I32Value(line, line[3], "sprite");
        // With the flag off, depth and id are not in the list given to ParseKeyValues, so for
        // asset_tile those two fields keep their defaults.
        const std::vector<KeyValue> values =
            depthAndId ? ParseKeyValues(line, 4, {"left", "top", "width", "height", "xscale", "yscale", "colour",
                                                  "depth", "id"})
                       : ParseKeyValues(line, 4, {"left", "top", "width", "height", "xscale", "yscale", "colour"});
        for (const KeyValue& kv : values)
        {
            // The conditional yields a reference to the chosen field, so one assignment serves
            // both scales.
            if (kv.key == "xscale" || kv.key == "yscale")
                (kv.key == "xscale" ? t.xscale : t.yscale) = ParseFloat(line, kv.value, kv.key.c_str());
            else if (kv.key == "colour")
                t.colour = U32Token(line, kv.value, "colour");
            else
            {
                // Picks the integer field by key and falls through to id at the end. A key added
                // to the lists above would therefore be stored as the id unless it gets its own
                // case here.
                int32_t& field = kv.key == "left"     ? t.left
                                 : kv.key == "top"    ? t.top
                                 : kv.key == "width"  ? t.width
                                 : kv.key == "height" ? t.height
                                 : kv.key == "depth"  ? t.depth
                                                      : t.id;
                field = I32Value(line, kv.value, kv.key.c_str());
            }
        }
    }

    // asset_sprite NAME|null SPRITE X Y [xscale= yscale= colour= image_speed=
    // speed_type= image_index= angle=]
    static void AssetSprite(RoomLayerDef& l, const gamebuilder::Line& line)
    {
        if (line.size() < 5)
            line.fail("expected: asset_sprite <name>|null <sprite> <x> <y> [key=value]...");
        // The sprite element is appended to the last layer in source order. A null name leaves the
        // name field at its default, and the element is stored all the same.
        RoomLayerDef::AssetSprite& a = l.sprites.emplace_back();
        if (!line[1].isWord("null"))
            a.name = ParseName(line, line[1], "sprite element name");
        a.sprite = I32Value(line, line[2], "sprite");
        a.x = I32Value(line, line[3], "x");
        a.y = I32Value(line, line[4], "y");
        for (const KeyValue& kv : ParseKeyValues(
                 line, 5, {"xscale", "yscale", "colour", "image_speed", "speed_type", "image_index", "angle"}))
        {
            if (kv.key == "xscale")
                a.xscale = ParseFloat(line, kv.value, "xscale");
            else if (kv.key == "yscale")
                a.yscale = ParseFloat(line, kv.value, "yscale");
            else if (kv.key == "colour")
                a.colour = U32Token(line, kv.value, "colour");
            else if (kv.key == "image_speed")
                a.imageSpeed = ParseFloat(line, kv.value, "image_speed");
            else if (kv.key == "speed_type")
                a.speedType = I32Value(line, kv.value, "speed_type");
            else if (kv.key == "image_index")
                a.imageIndex = ParseFloat(line, kv.value, "image_index");
            else
                a.angle = ParseFloat(line, kv.value, "angle");
        }
    }

    // A sequence element of an asset layer: the sequence by index or name.
    static void AssetSequence(RoomLayerDef& l, const gamebuilder::Line& line)
    {
        if (line.size() < 5)
            line.fail("expected: asset_sequence <name>|null <sequence> <x> <y> [key=value]...");
        RoomLayerDef::AssetSequence& a = l.sequenceElements.emplace_back();
        a.line = line.number;
        if (!line[1].isWord("null"))
            a.name = ParseName(line, line[1], "sequence element name");
        // A sequence can be given by number or by name. The name goes into a field of its own and
        // is not looked up here; the stored line number serves for later messages.
        if (IsNumber(line[2]))
            a.sequence = I32Value(line, line[2], "sequence");
        else
            a.sequenceName = ParseName(line, line[2], "sequence");
        a.x = I32Value(line, line[3], "x");
        a.y = I32Value(line, line[4], "y");
        for (const KeyValue& kv : ParseKeyValues(
                 line, 5, {"xscale", "yscale", "colour", "speed", "speed_type", "head", "angle"}))
        {
            if (kv.key == "xscale")
                a.xscale = ParseFloat(line, kv.value, "xscale");
            else if (kv.key == "yscale")
                a.yscale = ParseFloat(line, kv.value, "yscale");
            else if (kv.key == "colour")
                a.colour = U32Token(line, kv.value, "colour");
            else if (kv.key == "speed")
                a.speed = ParseFloat(line, kv.value, "speed");
            else if (kv.key == "speed_type")
                a.speedType = I32Value(line, kv.value, "speed_type");
            else if (kv.key == "head")
                a.headPosition = ParseFloat(line, kv.value, "head");
            else
                a.angle = ParseFloat(line, kv.value, "angle");
        }
    }

    // property real|colour|string NAME "VALUE"|null
    static void Property(RoomLayerDef& l, const gamebuilder::Line& line)
    {
        // The four tokens are fixed: the type, the name and the value are required, though the
        // value may be null.
        Count(line, 4, "property real|colour|string <name> \"value\"|null");
        RoomLayerDef::EffectProperty& p = l.properties.emplace_back();
        // The words real, colour and string map to 0, 1 and 2. The value itself stays text for
        // each of them and is not checked against the type.
        if (line[1].isWord("real"))
            p.type = 0;
        else if (line[1].isWord("colour"))
            p.type = 1;
        else if (line[1].isWord("string"))
            p.type = 2;
        else
            p.type = I32Value(line, line[1], "property type");
        p.name = ParseName(line, line[2], "property name");
        p.value = ParseOptString(line, line[3], "property value");
    }

    // Declares a layer, which becomes the target of the element lines after it. Settings of
    // several layer types share this one list of keys, and nothing here checks that a key suits
    // the type.
    static void Layer(RoomDef& room, const gamebuilder::Line& line)
    {
        if (line.size() < 2)
            line.fail("expected: layer <name>|null [key=value]...");
        RoomLayerDef& l = room.layers.emplace_back();
        l.line = line.number;
        if (line[1].isWord("null"))
            l.name = std::nullopt;
        else
            l.name = ParseName(line, line[1], "layer name");
        for (const KeyValue& kv : ParseKeyValues(line, 2,
                                                 {"id", "type", "depth", "x", "y", "hspeed", "vspeed",
                                                  "visible", "effect_enabled", "instances", "effect", "sprite",
                                                  "htiled", "vtiled", "stretch", "colour", "bg_visible", "foreground",
                                                  "image_index", "image_speed", "speed_type", "tileset", "columns",
                                                  "rows", "cells"}))
        {
            const std::string& key = kv.key;
            const Token& v = kv.value;
            // The chain follows the list of keys, and its last branch reads instances. A new key
            // must be tested before that branch, or its value would be split as a list of ids.
            if (key == "effect")
                l.effectType = v.text;
            else if (key == "sprite")
                l.sprite = I32Value(line, v, "sprite");
            else if (key == "htiled")
                l.htiled = ParseFlag(line, v, "htiled");
            else if (key == "vtiled")
                l.vtiled = ParseFlag(line, v, "vtiled");
            else if (key == "stretch")
                l.stretch = ParseFlag(line, v, "stretch");
            else if (key == "colour")
                l.colour = U32Token(line, v, "colour");
            else if (key == "bg_visible")
                l.bgVisible = ParseFlag(line, v, "bg_visible");
            else if (key == "foreground")
                l.foreground = ParseFlag(line, v, "foreground");
            else if (key == "image_index")
                l.imageIndex = ParseFloat(line, v, "image_index");
            else if (key == "image_speed")
                l.imageSpeed = ParseFloat(line, v, "image_speed");
            else if (key == "speed_type")
                l.speedType = I32Value(line, v, "speed_type");
            else if (key == "tileset")
                l.tileset = I32Value(line, v, "tileset");
            else if (key == "columns")
                l.columns = I32Value(line, v, "columns");
            else if (key == "rows")
                l.rows = I32Value(line, v, "rows");
            else if (key == "cells")
            {
                // Comma-separated cell words.
                std::string list = v.text;
                // For the value 3,9 the first pass cuts 3 and moves to position 2; there is no
                // further comma, so min gives the length 3 and the second pass cuts 9. The next
                // start is 4 and the loop ends. As start must be below the length, an empty value
                // adds no cell and a trailing comma is ignored.
                size_t start = 0;
                while (start < list.size())
                {
                    const size_t comma = std::min(list.find(',', start), list.size());
                    const Token word{Token::Kind::Word, list.substr(start, comma - start)};
                    // Cells use the unsigned range so that a value with its top bits set can be
                    // written directly. Each cells key on a line appends to the same list.
                    l.cells.push_back(U32Token(line, word, "cell"));
                    start = comma + 1;
                }
            }
            else if (key == "id")
                l.id = I32Value(line, v, "id");
            else if (key == "type")
                l.type = ParseLayerType(line, v);
            else if (key == "depth")
                l.depth = I32Value(line, v, "depth");
            else if (key == "x")
                l.x = ParseFloat(line, v, "x");
            else if (key == "y")
                l.y = ParseFloat(line, v, "y");
            else if (key == "hspeed")
                l.hspeed = ParseFloat(line, v, "hspeed");
            else if (key == "vspeed")
                l.vspeed = ParseFloat(line, v, "vspeed");
            else if (key == "visible")
                l.visible = ParseFlag(line, v, "visible");
            else if (key == "effect_enabled")
                l.effectEnabled = ParseFlag(line, v, "effect_enabled");
            else
            {
                // A comma-separated list of instance ids.
                std::string list = v.text;
                // Works like the splitting of cells, with one difference: start may equal the
                // length. An empty value or a trailing comma therefore hands an empty word to
                // I32Value instead of being skipped.
                size_t start = 0;
                while (start <= list.size())
                {
                    const size_t comma = std::min(list.find(',', start), list.size());
                    const Token id{Token::Kind::Word, list.substr(start, comma - start)};
                    l.instanceIds.push_back(I32Value(line, id, "instance id"));
                    start = comma + 1;
                }
            }
        }
    }

    size_t m_index; // the vector may grow while the block is open
};

// Appends a room and reads its settings; backgrounds, views, instances and layers follow in the
// block.
BlockPtr RoomDecl(SourceReader& r, const Line& line)
{
    if (line.size() < 2)
        line.fail("expected: room <name>|null [key=value]... end, or room -");
    RoomDef& room = r.game.rooms.emplace_back();
    room.line = line.number;
    if (line.size() == 2 && line[1].isWord("-"))
    {
        // The empty room has a place in the list and so counts for room indices, but it has no
        // block and no end.
        room.empty = true;
        return nullptr;
    }
    if (line[1].isWord("null"))
        room.name = std::nullopt;
    else
        room.name = ParseName(line, line[1], "room name");
    for (const KeyValue& kv :
         ParseKeyValues(line, 2,
                        {"width", "height", "speed", "persistent", "colour", "show_colour", "creation",
                         "views_enabled", "clear_view_background", "clear_display_buffer", "version",
                         "physics", "gravity_x", "gravity_y", "pixels_to_metres", "backgrounds", "views"}))
    {
        // Settings that are not written keep the defaults of RoomDef. The final branch takes
        // views, so a new key has to be handled before it.
        const std::string& k = kv.key;
        const Token& v = kv.value;
        if (k == "width")
            room.width = I32Value(line, v, "width");
        else if (k == "height")
            room.height = I32Value(line, v, "height");
        else if (k == "speed")
            room.speed = I32Value(line, v, "speed");
        else if (k == "persistent")
            room.persistent = ParseFlag(line, v, "persistent");
        else if (k == "colour")
            room.colour = U32Token(line, v, "colour");
        else if (k == "show_colour")
            room.showColour = ParseFlag(line, v, "show_colour");
        else if (k == "creation")
            room.creation = ParseCodeWord(line, v);
        else if (k == "views_enabled")
            room.viewsEnabled = ParseFlag(line, v, "views_enabled");
        else if (k == "clear_view_background")
            room.clearViewBackground = ParseFlag(line, v, "clear_view_background");
        else if (k == "clear_display_buffer")
            room.clearDisplayBuffer = ParseFlag(line, v, "clear_display_buffer");
        else if (k == "version")
            room.version = static_cast<uint32_t>(ParseInt(line, v, 0, 0xFFFF, "version"));
        else if (k == "physics")
            room.physics = ParseFlag(line, v, "physics");
        else if (k == "gravity_x")
            room.gravityX = ParseFloat(line, v, "gravity_x");
        else if (k == "gravity_y")
            room.gravityY = ParseFloat(line, v, "gravity_y");
        else if (k == "pixels_to_metres")
            room.pixelsToMetres = ParseFloat(line, v, "pixels_to_metres");
        else if (k == "backgrounds")
            room.backgroundCount = static_cast<uint32_t>(ParseInt(line, v, 0, 1000, "backgrounds"));
        else
            room.viewCount = static_cast<uint32_t>(ParseInt(line, v, 0, 1000, "views"));
    }
    return std::make_unique<RoomReader>(r.game.rooms.size() - 1);
}

// ---- texture pages, entries, groups and embedded images ----------------------

} // namespace

// Reads an image as raw bytes without decoding it, so the same function serves pages that keep
// their file and images that are decoded later. Paths follow the same rule as sound data: absolute
// names stay, others are placed below the base directory if there is one.
std::vector<uint8_t> ReadImageFile(const SourceReader& r, const Line& line, const std::string& name)
{
    std::string path = name;
    if (!path.empty() && path[0] != '/' && !r.baseDirectory.empty())
        path = r.baseDirectory + "/" + path;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        line.fail("cannot read the image file " + path);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace
{

// Declares a page from one of three sources: an image file, hex bytes in the line, or nothing. The
// keys are handled after that choice because format depends on it.
BlockPtr TexturePageDecl(SourceReader& r, const Line& line)
{
    constexpr const char* kUsage =
        "texture_page <name> \"file.png\" [format=png|fioq|2zoq|raw|raw16] [scalable=0|1] [mip=N], "
        "texture_page <name> data <hex bytes>, or texture_page <name> none";
    if (line.size() < 3)
        line.fail(std::string("expected: ") + kUsage);
    TexturePageDef p;
    p.line = line.number;
    p.name = ParseName(line, line[1], "texture page name");
    // The position where the keys start. With a file or none they follow the third token.
    size_t keys = 3;
    if (line[2].isWord("none"))
    {
        p.format = TexturePageDef::Format::None;
    }
    else if (line[2].isWord("data"))
    {
        p.format = TexturePageDef::Format::Data;
        p.data = ParseHexBytes(line, 3);
        // In the data form the rest of the line is hex, so the start of the keys is moved to the
        // end of the line and no token is read twice. That form therefore takes no format,
        // scalable or mip.
        keys = line.size();
    }
    else
    {
        // A bare word other than none and data is refused, so a file name has to be quoted and a
        // file named none can be written as "none".
        if (line[2].kind != Token::Kind::String)
            line.fail(std::string("expected: ") + kUsage);
        p.file = line[2].text;
        p.data = ReadImageFile(r, line, p.file);
    }
    for (const KeyValue& kv : ParseKeyValues(line, keys, {"format", "scalable", "mip"}))
    {
        if (kv.key == "format")
        {
            static const std::pair<const char*, TexturePageDef::Format> kFormats[] = {
                {"png", TexturePageDef::Format::Png},   {"fioq", TexturePageDef::Format::Fioq},
                {"2zoq", TexturePageDef::Format::Fioq2}, {"raw", TexturePageDef::Format::Raw},
                {"raw16", TexturePageDef::Format::Raw16}};
            bool known = false;
            for (const auto& [word, format] : kFormats)
                if (kv.value.isWord(word))
                    p.format = format, known = true;
            // The file name is set only in the file form, so an empty one here means the page is
            // none and has no image to convert. An unknown format word fails by the same test.
            // Without the key a page from a file keeps the default format.
            if (!known || p.file.empty())
                line.fail("format is png, fioq, 2zoq, raw or raw16, for a page from a file");
        }
        else if (kv.key == "scalable")
            p.scalable = ParseFlag(line, kv.value, "scalable");
        else
            p.mipWord = U32Token(line, kv.value, "mip");
    }
    r.game.texturePages.push_back(std::move(p));
    return nullptr;
}

// Describes a rectangle on a page. The name, the page and the four numbers are positional, and six
// further sizes and offsets can follow as keys.
BlockPtr TextureEntryDecl(SourceReader& r, const Line& line)
{
    TexturePageEntryDef e;
    e.line = line.number;
    if (line.size() == 2 && line[1].isWord("-"))
    {
        // An empty slot is stored as well, so entries after it keep their positions.
        e.empty = true;
        r.game.textureEntries.push_back(std::move(e));
        return nullptr;
    }
    if (line.size() < 7)
        line.fail("expected: texture_entry <name> <page|index> <x> <y> <w> <h> [x_offset=N] [y_offset=N] "
                  "[crop_width=N] [crop_height=N] [original_width=N] [original_height=N], or texture_entry -");
    e.name = ParseName(line, line[1], "texture entry name");
    // A page can be given by number or by name. The number must fit into 16 signed bits, like the
    // coordinates, even though the field is cast to 32 bits.
    if (IsNumber(line[2]))
        e.page = static_cast<int32_t>(ParseInt(line, line[2], INT16_MIN, INT16_MAX, "page index"));
    else
        e.pageName = ParseName(line, line[2], "texture page name");
    // Checks and converts in one place, so a coordinate outside -32768 to 32767 fails with its
    // name in the message instead of being cut off.
    auto i16 = [&](const Token& t, const char* what)
    { return static_cast<int16_t>(ParseInt(line, t, INT16_MIN, INT16_MAX, what)); };
    e.x = i16(line[3], "x");
    e.y = i16(line[4], "y");
    e.w = i16(line[5], "w");
    e.h = i16(line[6], "h");
    for (const KeyValue& kv : ParseKeyValues(
             line, 7, {"x_offset", "y_offset", "crop_width", "crop_height", "original_width", "original_height"}))
    {
        // Parsed ahead of the branches since the six keys have the same type and range. Keys that
        // are left out keep the defaults of the entry, and nothing is derived from the width and
        // height here.
        const int16_t v = i16(kv.value, kv.key.c_str());
        if (kv.key == "x_offset")
            e.xOffset = v;
        else if (kv.key == "y_offset")
            e.yOffset = v;
        else if (kv.key == "crop_width")
            e.cropWidth = v;
        else if (kv.key == "crop_height")
            e.cropHeight = v;
        else if (kv.key == "original_width")
            e.originalWidth = v;
        else
            e.originalHeight = v;
    }
    r.game.textureEntries.push_back(std::move(e));
    return nullptr;
}

// Gathers the members of one texture group. The five kinds of line may be repeated and mixed; each
// appends to its own list.
class TextureGroupReader : public BlockReader
{
public:
    explicit TextureGroupReader(size_t index) : m_index(index) {}
    void Line(SourceReader& r, const gamebuilder::Line& line) override
    {
        TextureGroupDef& g = r.game.textureGroups[m_index];
        // Appends the numbers of the current line to the list it is given. It captures by
        // reference and is used within this call, so neither the line nor the group can go out of
        // scope.
        auto numbers = [&](std::vector<int32_t>& out)
        {
            for (size_t k = 1; k < line.size(); ++k)
                out.push_back(static_cast<int32_t>(ParseInt(line, line[k], INT32_MIN, INT32_MAX, "index")));
        };
        if (line[0].isWord("textures"))
        {
            for (size_t k = 1; k < line.size(); ++k)
            {
                // Pages can be named or numbered, even mixed on one line, and the list keeps which
                // form was used. Sprites, skeletons, fonts and tilesets go through the lambda and
                // accept numbers alone.
                if (IsNumber(line[k]))
                    g.textures.emplace_back(
                        static_cast<int32_t>(ParseInt(line, line[k], INT32_MIN, INT32_MAX, "page index")));
                else
                    g.textures.emplace_back(ParseName(line, line[k], "texture page name"));
            }
        }
        else if (line[0].isWord("sprites"))
            numbers(g.sprites);
        else if (line[0].isWord("skeletons"))
            numbers(g.skeletons);
        else if (line[0].isWord("fonts"))
            numbers(g.fonts);
        else if (line[0].isWord("tilesets"))
            numbers(g.tilesets);
        else
            line.fail("expected textures, sprites, skeletons, fonts or tilesets inside texture_group");
    }

private:
    size_t m_index;
};

// A group is always a block: an empty one still needs its end. The null name is stored as absent.
BlockPtr TextureGroupDecl(SourceReader& r, const Line& line)
{
    Count(line, 2, "texture_group <name>|null ... end");
    TextureGroupDef& g = r.game.textureGroups.emplace_back();
    g.line = line.number;
    g.name = line[1].isWord("null") ? OptString() : OptString(ParseName(line, line[1], "texture group name"));
    return std::make_unique<TextureGroupReader>(r.game.textureGroups.size() - 1);
}

BlockPtr TextureGroupVersionDecl(SourceReader& r, const Line& line)
{
    Count(line, 2, "texture_group_version <u32>");
    r.game.textureGroupVersion = U32(line, 1, "texture group version");
    return nullptr;
}

// Links a name to a texture entry. The first value must be quoted or null, while the entry is a
// name as used in texture_entry, so the two tokens are parsed by different rules.
BlockPtr EmbeddedImageDecl(SourceReader& r, const Line& line)
{
    Count(line, 3, "embedded_image \"name\"|null <texture entry>|null");
    EmbeddedImageDef e;
    e.line = line.number;
    e.name = ParseOptString(line, line[1], "embedded image name");
    if (!line[2].isWord("null"))
        e.entry = ParseName(line, line[2], "texture entry name");
    r.game.embeddedImages.push_back(std::move(e));
    return nullptr;
}

BlockPtr EffectDescriptionDecl(SourceReader& r, const Line& line)
{
    // The runner reads every entry offset of the table as an entry, so the
    // table has no empty slots.
    if (line.size() == 2 && line[1].isWord("-"))
        line.fail("effect descriptions have no empty slot (effect_description null null writes an entry "
                  "without texts)");
    // Runs after the test for a dash, so that source - gets its own explanation and not just the
    // usage text. Both texts may be null, and the entry is appended even then.
    Count(line, 3, "effect_description \"name\"|null \"json\"|null");
    EffectDescriptionDef& d = r.game.effectDescriptions.emplace_back();
    d.line = line.number;
    d.name = ParseOptString(line, line[1], "effect name");
    d.json = ParseOptString(line, line[2], "effect description");
    return nullptr;
}

BlockPtr EmbeddedImageVersionDecl(SourceReader& r, const Line& line)
{
    Count(line, 2, "embedded_image_version <u32>");
    r.game.embeddedImageVersion = U32(line, 1, "embedded image version");
    return nullptr;
}

// ---- tags -------------------------------------------------------------------

TagsChunk& Tags(SourceReader& r)
{
    if (!r.game.tags)
        r.game.tags.emplace();
    return *r.game.tags;
}

// Keeps the list of names free of duplicates and in the order of first appearance. With the tags
// red, blue, red the list is red, blue. The search is linear, so its cost grows with the number of
// distinct names.
void AddTagName(TagsChunk& t, const std::string& name)
{
    if (std::find(t.names.begin(), t.names.end(), name) == t.names.end())
        t.names.push_back(name);
}

// The number of a kind is its position in the table: object is 0, sprite 1, background 4 and
// animcurve 12. Entries must not be reordered, and the loop bound of 13 has to follow the length
// of the table.
int32_t AssetKind(const Line& line, const Token& t)
{
    static const char* const kKinds[] = {"object", "sprite", "sound",    "room",   "background", "path",     "script",
                                         "font",   "timeline", "tileset", "shader", "sequence",   "animcurve"};
    for (int32_t k = 0; k < 13; ++k)
        if (t.isWord(kKinds[k]))
            return k;
    return static_cast<int32_t>(ParseInt(line, t, 0, 255, "asset kind"));
}

// Tags must be quoted, so a bare word or a number is an error, and null is not accepted as a tag.
std::string TagText(const Line& line, const Token& t)
{
    if (t.kind != Token::Kind::String)
        line.fail("expected a quoted tag name");
    return t.text;
}

// Attaches tags to one asset, given by kind and index. At least the kind and the index are needed;
// with no tag after them the asset gets an empty list.
BlockPtr AssetTagsDecl(SourceReader& r, const Line& line)
{
    if (line.size() < 3)
        line.fail("expected: asset_tags <kind> <index> \"tag\"...");
    TagsChunk& t = Tags(r);
    AssetTagsDef a;
    a.kind = AssetKind(line, line[1]);
    a.index = Int<int32_t>(line, 2, "asset index");
    for (size_t k = 3; k < line.size(); ++k)
    {
        a.tags.push_back(TagText(line, line[k]));
        // Each tag used by an asset is also entered in the list of names, so a source need not
        // declare its tags. Reading back the stored copy avoids parsing the token again.
        AddTagName(t, a.tags.back());
    }
    t.assets.push_back(std::move(a));
    return nullptr;
}

// Enters names without tying them to an asset. Placed before the asset_tags lines it fixes the
// order of the names, since a name keeps the place of its first appearance.
BlockPtr TagNamesDecl(SourceReader& r, const Line& line)
{
    TagsChunk& t = Tags(r);
    for (size_t k = 1; k < line.size(); ++k)
        AddTagName(t, TagText(line, line[k]));
    return nullptr;
}

BlockPtr TagsVersionDecl(SourceReader& r, const Line& line)
{
    Count(line, 2, "tags_version <u32>");
    Tags(r).version = U32(line, 1, "tags version");
    return nullptr;
}

// ---- file shape ---------------------------------------------------------------

BlockPtr ChunkDecl(SourceReader& r, const Line& line)
{
    if (line.size() < 2)
        line.fail("expected: chunk <TAG> [hex bytes]");
    RawChunk c;
    c.tag = Tag(line, line[1]);
    c.payload = ParseHexBytes(line, 2);
    c.line = line.number;
    r.game.rawChunks.push_back(std::move(c));
    return nullptr;
}

// Tags are appended, so several order lines continue one list. A tag is checked for its form alone
// and need not belong to a declared chunk.
BlockPtr OrderDecl(SourceReader& r, const Line& line)
{
    if (line.size() < 2)
        line.fail("expected: order <TAG>...");
    for (size_t k = 1; k < line.size(); ++k)
        r.game.order.push_back(Tag(line, line[k]));
    return nullptr;
}

// The tags go into a set, so naming one twice or over several lines has the same effect as naming
// it once.
BlockPtr OmitDecl(SourceReader& r, const Line& line)
{
    if (line.size() < 2)
        line.fail("expected: omit <TAG>...");
    for (size_t k = 1; k < line.size(); ++k)
        r.game.omit.insert(Tag(line, line[k]));
    return nullptr;
}

// Records deviations to be applied to the finished file, without changing the records of the game
// itself. Single values such as the magic, the container length and the truncated size are
// replaced by a later line, while pokes and appended bytes add up.
BlockPtr MalformDecl(SourceReader& r, const Line& line)
{
    Malformations& m = r.game.malform;
    // The line may consist of the keyword alone, so the length is tested before the second token
    // is read. The empty text then matches none of the cases and ends in the usage message.
    const std::string what = line.size() >= 2 ? line[1].text : "";
    if (what == "magic")
    {
        Count(line, 3, "malform magic \"XXXX\"|reversed");
        // The word reversed stands for MROF, the letters of FORM backwards. Any other token is
        // taken literally and must have four bytes, which the test below ensures before they are
        // copied one by one.
        std::string magic = line[2].isWord("reversed") ? "MROF" : line[2].text;
        if (magic.size() != 4)
            line.fail("the magic has four bytes");
        m.magic = std::array<char, 4>{magic[0], magic[1], magic[2], magic[3]};
    }
    else if (what == "container_length")
    {
        Count(line, 3, "malform container_length <u32>");
        m.containerLength = U32(line, 2, "container length");
    }
    else if (what == "chunk_length")
    {
        Count(line, 4, "malform chunk_length <TAG> <u32>");
        // One length is kept per tag: a second line for the same chunk overwrites the first, and
        // other chunks are unaffected.
        m.chunkLength[Tag(line, line[2])] = U32(line, 3, "chunk length");
    }
    else if (what == "poke")
    {
        Count(line, 5, "malform poke <TAG> <payload offset> <u32>");
        // Pokes are kept in source order with their line number. The offset counts from the start
        // of the payload of the named chunk, and it is not compared with the size here since the
        // payload is not built yet.
        m.pokes.push_back(Malformations::Poke{Tag(line, line[2]), U32(line, 3, "offset"),
                                              U32(line, 4, "value"), line.number});
    }
    else if (what == "append")
    {
        if (line.size() < 3)
            line.fail("expected: malform append <hex bytes>");
        std::vector<uint8_t> bytes = ParseHexBytes(line, 2);
        m.append.insert(m.append.end(), bytes.begin(), bytes.end());
    }
    else if (what == "truncate")
    {
        Count(line, 3, "malform truncate <size>");
        m.truncate = static_cast<size_t>(ParseInt(line, line[2], 0, UINT32_MAX, "size"));
    }
    else
        line.fail("expected: malform magic|container_length|chunk_length|poke|append|truncate ...");
    return nullptr;
}

// ---- fonts ----------------------------------------------------------------------

// A code point: a number, or a string of one character (UTF-8).
uint32_t ParseCodePoint(const Line& line, const Token& t, const char* what)
{
    // Numbers cover U+0000 to U+FFFF, the same range as a character in quotes. Note that a quoted
    // digit is a character: "5" gives 53, its code, and a bare 5 gives 5.
    if (t.kind != Token::Kind::String)
        return static_cast<uint32_t>(ParseInt(line, t, 0, 0xFFFF, what));
    const std::string& s = t.text;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    uint32_t c = 0;
    size_t n = 0;
    if (s.empty())
        line.fail(std::string(what) + ": an empty string");
    // The lead byte tells the length, and its remaining bits are joined with six from each
    // following byte. The two bytes C3 A9 give 3 shifted by 6, which is 0xC0, plus 0x29, so 0xE9.
    // The three bytes E2 82 AC give 0x2000, 0x80 and 0x2C, so 0x20AC.
    if (p[0] < 0x80)
        c = p[0], n = 1;
    else if ((p[0] & 0xE0) == 0xC0 && s.size() >= 2)
        c = (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu), n = 2;
    else if ((p[0] & 0xF0) == 0xE0 && s.size() >= 3)
        c = (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu), n = 3;
    // n stays 0 for a lead byte of a four-byte character, a stray continuation byte or a character
    // that is cut short. Comparing it with the size refuses a string of more than one character.
    if (n == 0 || n != s.size())
        line.fail(std::string(what) + ": expected one character of U+0000 to U+FFFF");
    return c;
}

// The characters of a UTF-8 string.
std::vector<uint32_t> CodePoints(const Line& line, const std::string& text)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i < text.size();)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        // Takes the length from the lead byte in order to cut out one character. Bytes that start
        // no character of up to three bytes get 4, which leads to the error in ParseCodePoint, so
        // characters beyond U+FFFF are refused and not skipped.
        const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        // Reuses ParseCodePoint on a token made from the piece. A character cut off at the end of
        // the text gives a shorter piece, as substr stops at the end, and fails there.
        out.push_back(ParseCodePoint(line, Token{Token::Kind::String, text.substr(i, n)}, "chars"));
        i += n;
    }
    return out;
}

// Puts a font file below the base directory unless its path is absolute or there is no base
// directory. The file is not opened here.
std::string SourcePath(const SourceReader& r, const std::string& file)
{
    if (file.empty() || file[0] == '/' || r.baseDirectory.empty())
        return file;
    return r.baseDirectory + "/" + file;
}

// A glyph page made by the builder becomes a page and an entry covering it,
// both named after the asset.
std::string AddGeneratedPage(SourceReader& r, const std::string& name, const std::vector<uint8_t>& rgba, int width,
                             int height, const std::string& format, const Line& line)
{
    TexturePageDef& page = r.game.texturePages.emplace_back();
    // The prefix sets these names apart from the bare asset name. For a font called fnt_main both
    // the page and the entry are named page:fnt_main, and the entry name is what the caller
    // stores.
    page.name = "page:" + name;
    page.file = name;
    // The pixels are encoded as PNG whichever format is asked for; the format field then tells how
    // the page is to be stored. The buffer must hold four bytes for each pixel of width times
    // height.
    page.data = EncodePNG(rgba.data(), width, height);
    page.line = line.number;
    if (format == "fioq")
        page.format = TexturePageDef::Format::Fioq;
    else if (format != "png")
        line.fail("format: expected png or fioq");
    TexturePageEntryDef& entry = r.game.textureEntries.emplace_back();
    entry.name = page.name;
    entry.pageName = page.name;
    // Width and height are narrowed to the 16-bit fields of an entry, so the image has to stay
    // within 32767 pixels in each direction.
    entry.w = static_cast<int16_t>(width);
    entry.h = static_cast<int16_t>(height);
    entry.line = line.number;
    return entry.name;
}

// Appends glyphs to a font. The lines add to whatever the declaration has already put there, so a
// font made from a file can be given further glyphs in its block.
class FontReader : public BlockReader
{
public:
    explicit FontReader(size_t index) : m_index(index) {}
    void Line(SourceReader& r, const gamebuilder::Line& line) override
    {
        FontDef& f = r.game.fonts[m_index];
        if (!line[0].isWord("glyph"))
            line.fail("expected glyph inside font");
        // The keyword, the code point and six numbers make eight tokens, and kerning adds them in
        // pairs. So 8, 10 or 12 tokens are valid, while 9 would leave a character without its
        // amount.
        if (line.size() < 8 || (line.size() - 8) % 2 != 0)
            line.fail("expected: glyph <code point> <x> <y> <w> <h> <shift> <offset> [<previous> <amount>]...");
        FontGlyphDef g;
        g.line = line.number;
        g.codePoint = ParseCodePoint(line, line[1], "glyph code point");
        // The order of the pointers is the order of the values in the line, so the first number
        // after the code point goes to x and the last to offset. Changing the line format means
        // changing this table.
        int16_t* fields[] = {&g.x, &g.y, &g.w, &g.h, &g.shift, &g.offset};
        for (size_t k = 0; k < 6; ++k)
            *fields[k] = static_cast<int16_t>(ParseInt(line, line[2 + k], INT16_MIN, INT16_MAX, "glyph field"));
        for (size_t k = 8; k < line.size(); k += 2)
        {
            const Token& previous = line[k];
            // The previous character can be quoted or given as a number. Numbers may be negative
            // or use the unsigned 16-bit range, and the cast below wraps the upper half: 65535 is
            // stored as -1, while 8364 stays as it is.
            const int64_t code = previous.kind == Token::Kind::String
                                     ? int64_t(ParseCodePoint(line, previous, "kerning code point"))
                                     : ParseInt(line, previous, INT16_MIN, 0xFFFF, "kerning code point");
            g.kerning.emplace_back(static_cast<int16_t>(code),
                                   static_cast<int16_t>(ParseInt(line, line[k + 1], INT16_MIN, INT16_MAX, "kerning")));
        }
        f.glyphs.push_back(std::move(g));
    }

private:
    size_t m_index; // the vector may grow while the block is open
};

// Declares a font, either described by hand with an existing texture entry or rasterised from a
// font file. The file form makes its page, entry and glyphs before the block is read.
BlockPtr FontDecl(SourceReader& r, const Line& line)
{
    if (line.size() < 2)
        line.fail("expected: font <name>|null [key=value]... end, or font -");
    FontDef& f = r.game.fonts.emplace_back();
    f.line = line.number;
    if (line.size() == 2 && line[1].isWord("-"))
    {
        f.empty = true;
        return nullptr;
    }
    if (line[1].isWord("null"))
        f.name = std::nullopt;
    else
        f.name = ParseName(line, line[1], "font name");
    // Gathers the settings for rasterising while the keys are read. They take effect only when
    // file is given, so aa, kerning, chars and format alone change nothing in the font.
    RasterFontRequest raster;
    bool rasterise = false;
    std::string format = "png";
    for (const KeyValue& kv : ParseKeyValues(line, 2,
                                             {"face", "size", "bold", "italic", "first", "charset", "antialias",
                                              "last", "entry", "scale_x", "scale_y", "ascender", "file", "aa",
                                              "kerning", "chars", "format"}))
    {
        const Token& v = kv.value;
        if (kv.key == "face")
            f.face = ParseOptString(line, v, "face");
        else if (kv.key == "size")
            f.size = ParseFloat(line, v, "size");
        else if (kv.key == "bold")
            f.bold = ParseFlag(line, v, "bold");
        else if (kv.key == "italic")
            f.italic = ParseFlag(line, v, "italic");
        else if (kv.key == "first")
            f.first = static_cast<uint32_t>(ParseInt(line, v, 0, 0xFFFF, "first"));
        else if (kv.key == "charset")
            f.charset = static_cast<uint32_t>(ParseInt(line, v, 0, 255, "charset"));
        else if (kv.key == "antialias")
            f.antialias = static_cast<int32_t>(ParseInt(line, v, 0, 254, "antialias"));
        else if (kv.key == "last")
            f.last = static_cast<int32_t>(ParseInt(line, v, INT32_MIN, INT32_MAX, "last"));
        else if (kv.key == "entry")
            f.entry = ParseName(line, v, "texture entry");
        else if (kv.key == "scale_x")
            f.scaleX = ParseFloat(line, v, "scale_x");
        else if (kv.key == "scale_y")
            f.scaleY = ParseFloat(line, v, "scale_y");
        else if (kv.key == "ascender")
            f.ascender = static_cast<int32_t>(ParseInt(line, v, INT32_MIN, INT32_MAX, "ascender"));
        else if (kv.key == "file")
        {
            // Reading the key only notes the path. The work waits until the loop has ended, since
            // size, first and last may come later on the line.
            raster.file = SourcePath(r, v.text);
            rasterise = true;
        }
        else if (kv.key == "aa")
            raster.antialias = ParseFlag(line, v, "aa");
        else if (kv.key == "kerning")
            raster.kerning = ParseFlag(line, v, "kerning");
        else if (kv.key == "chars")
            raster.characters = CodePoints(line, v.text);
        else
            format = v.text;
    }
    if (rasterise)
    {
        // The entry made below would overwrite one given by hand, so the two ways of supplying the
        // texture are kept exclusive.
        if (f.entry)
            line.fail("a font rasterised from a file makes its own texture entry");
        // Size and character range are shared with the plain font fields, so they are copied into
        // the request here, when their final values are known.
        raster.size = f.size;
        raster.first = static_cast<int32_t>(f.first);
        raster.last = f.last;
        const RasterFont font = RasteriseFont(raster, line.number);
        // The call appends to the pages and entries but not to the fonts, so the reference f
        // remains valid. A font without a name uses the word font for its page and entry.
        f.entry = AddGeneratedPage(r, f.name.value_or("font"), font.rgba, font.width, font.height, format, line);
        // The family name from the font file serves as the face when the line has set none.
        if (!f.face)
            f.face = font.familyName;
        if (!f.antialias)
            f.antialias = raster.antialias ? 1 : 0;
        // Copies the glyphs by position into the aggregate, so the order of the fields in
        // FontGlyphDef matters here. They all carry the line of the declaration, as there is no
        // glyph line behind them.
        for (const RasterGlyph& g : font.glyphs)
            f.glyphs.push_back(FontGlyphDef{g.codePoint, g.x, g.y, g.w, g.h, g.shift, g.offset, g.kerning, line.number});
    }
    return std::make_unique<FontReader>(r.game.fonts.size() - 1);
}

// ---- backgrounds ----------------------------------------------------------------

class BackgroundReader : public BlockReader
{
public:
    explicit BackgroundReader(size_t index) : m_index(index) {}
    void Line(SourceReader& r, const gamebuilder::Line& line) override
    {
        BackgroundDef& b = r.game.backgrounds[m_index];
        if (!line[0].isWord("tiles"))
            line.fail("expected tiles inside background");
        b.tileset = true;
        // BackgroundDecl may already have filled in a table where each tile shows itself. The
        // first tiles line throws that away; later lines must not clear again, which is what
        // m_explicitIds records.
        if (!m_explicitIds)
            b.tileIds.clear();
        m_explicitIds = true;
        if (line.size() < 2)
            line.fail("expected: tiles <tile id>...");
        // The ids are stored in one flat list, so tile and frame can be found by position only if
        // each tile has the same number of frames. The first line sets that number and the
        // following ones are compared with it.
        if (m_rows > 0 && b.framesPerTile != static_cast<int32_t>(line.size() - 1))
            line.fail("every tiles line gives the same number of frames");
        for (size_t k = 1; k < line.size(); ++k)
            b.tileIds.push_back(static_cast<uint32_t>(ParseInt(line, line[k], 0, UINT32_MAX, "tile id")));
        m_rows += 1;
        // These values replace any frames or tile_count given as keys. The lines tiles 0 1 and
        // tiles 2 3 leave the ids 0, 1, 2, 3 with two frames per tile and a tile count of 2.
        b.framesPerTile = static_cast<int32_t>(line.size() - 1);
        b.tileCount = m_rows;
    }

private:
    size_t m_index; // the vector may grow while the block is open
    bool m_explicitIds = false;
    int32_t m_rows = 0;
};

// A tileset image cut into tiles of w x h, each written with a border of
// bx, by pixels repeating its edge.
std::vector<uint8_t> BorderedTiles(const std::vector<uint8_t>& rgba, int width, int height, int w, int h, int bx,
                                   int by, int columns, int rows, int* outWidth, int* outHeight)
{
    // A cell is a tile plus its border on both sides. Tiles of 16 by 16 with a border of 2 make
    // cells of 20 by 20, so 4 columns and 2 rows give an image of 80 by 40.
    const int cellW = w + 2 * bx, cellH = h + 2 * by;
    *outWidth = columns * cellW;
    *outHeight = rows * cellH;
    // The sizes are converted to size_t before the multiplication, so a large image does not
    // overflow int. Four bytes are reserved for each pixel.
    std::vector<uint8_t> out(size_t(*outWidth) * size_t(*outHeight) * 4, 0);
    for (int t = 0; t < columns * rows; ++t)
    {
        // Source and target use the same column and row but different steps. With 4 columns, tile
        // 5 is in column 1, row 1: its source corner is (16, 16) and, with a border of 2, its cell
        // begins at (20, 20).
        const int sx = (t % columns) * w, sy = (t / columns) * h;
        const int dx = (t % columns) * cellW, dy = (t / columns) * cellH;
        // x and y run over the whole cell in tile coordinates, so negative values and values from
        // the tile size upwards lie in the border.
        for (int y = -by; y < h + by; ++y)
            for (int x = -bx; x < w + bx; ++x)
            {
                // The inner clamp repeats the nearest edge pixel of the same tile, so the border
                // takes no colour from a neighbour: with a tile width of 16, x = -2 reads column 0
                // and x = 17 reads column 15. The outer clamp keeps the read inside the image when
                // it is smaller than the single tile the caller rounds up to.
                const int px = std::clamp(sx + std::clamp(x, 0, w - 1), 0, width - 1);
                const int py = std::clamp(sy + std::clamp(y, 0, h - 1), 0, height - 1);
                // Adding the border to x and y turns them into positions from 0 within the cell.
                // Source and target offsets use their own image widths, since the bordered image
                // is wider.
                std::memcpy(&out[(size_t(dy + by + y) * size_t(*outWidth) + size_t(dx + bx + x)) * 4],
                            &rgba[(size_t(py) * size_t(width) + size_t(px)) * 4], 4);
            }
    }
    return out;
}

// Declares a background or a tileset. The image is processed after the keys, because its layout
// depends on the tile and border sizes, and the default tile table after that, because it needs
// the tile count.
BlockPtr BackgroundDecl(SourceReader& r, const Line& line)
{
    if (line.size() < 2)
        line.fail("expected: background <name>|null [key=value]... end, or background -");
    BackgroundDef& b = r.game.backgrounds.emplace_back();
    b.line = line.number;
    if (line.size() == 2 && line[1].isWord("-"))
    {
        b.empty = true;
        return nullptr;
    }
    if (line[1].isWord("null"))
        b.name = std::nullopt;
    else
        b.name = ParseName(line, line[1], "background name");
    std::string image;
    std::string format = "png";
    for (const KeyValue& kv : ParseKeyValues(line, 2,
                                             {"image", "entry", "transparent", "smooth", "preload", "version",
                                              "tile_width", "tile_height", "border_x", "border_y", "columns",
                                              "frames", "tile_count", "frame_time", "format"}))
    {
        const Token& v = kv.value;
        // Parses the value of the current key as a signed 32-bit number; it is made anew for each
        // key since it refers to v.
        auto integer = [&](const char* what) {
            return static_cast<int32_t>(ParseInt(line, v, INT32_MIN, INT32_MAX, what));
        };
        if (kv.key == "image")
            image = v.text;
        else if (kv.key == "entry")
            b.entry = ParseName(line, v, "texture entry");
        else if (kv.key == "transparent")
            b.transparent = ParseFlag(line, v, "transparent");
        else if (kv.key == "smooth")
            b.smooth = ParseFlag(line, v, "smooth");
        else if (kv.key == "preload")
            b.preload = ParseFlag(line, v, "preload");
        else if (kv.key == "version")
            b.tilesetVersion = integer("version");
        else if (kv.key == "frame_time")
            b.frameTime = ParseInt(line, v, INT64_MIN, INT64_MAX, "frame_time");
        else if (kv.key == "format")
            format = v.text;
        else
        {
            // Any of the keys handled in this branch marks the background as a tileset, even when
            // its value is 0. Version and frame_time are handled above and do not, nor does an
            // image by itself.
            b.tileset = true;
            const int32_t n = integer(kv.key.c_str());
            if (kv.key == "tile_width")
                b.tileWidth = n;
            else if (kv.key == "tile_height")
                b.tileHeight = n;
            else if (kv.key == "border_x")
                b.borderX = n;
            else if (kv.key == "border_y")
                b.borderY = n;
            else if (kv.key == "columns")
                b.columns = n;
            else if (kv.key == "frames")
                b.framesPerTile = n;
            else
                b.tileCount = n;
        }
    }
    if (!image.empty())
    {
        // As with fonts, a generated entry would replace one named by hand, so giving both is an
        // error.
        if (b.entry)
            line.fail("a background from an image makes its own texture entry");
        int width = 0, height = 0;
        std::vector<uint8_t> rgba;
        // An error from decoding or from reading the file is raised again through this line, so
        // the message points at the declaration that named the image.
        try
        {
            rgba = DecodePNG(ReadImageFile(r, line, image), &width, &height, image);
        }
        catch (const Error& e)
        {
            line.fail(e.message());
        }
        // Only a tileset with a known tile size can be cut. Other images go into the page
        // unchanged, and the size test also keeps the divisions below from dividing by zero.
        if (b.tileset && b.tileWidth > 0 && b.tileHeight > 0)
        {
            // Counts whole tiles: an image of 70 by 32 with tiles of 16 has 4 columns and 2 rows,
            // and the 6 pixels left over are dropped. At least one column and one row are assumed,
            // so an image smaller than a tile still gives one.
            const int columns = std::max(width / b.tileWidth, 1), rows = std::max(height / b.tileHeight, 1);
            // Values given as keys are kept and only zeros are filled in, here with 4 columns and
            // below with 8 tiles for that image. The cutting itself uses the counts measured from
            // the image.
            if (b.columns == 0)
                b.columns = columns;
            if (b.tileCount == 0)
                b.tileCount = columns * rows;
            // width and height are passed by value as the source size and by address for the
            // result, so overwriting them does not disturb the copying. From here on they describe
            // the bordered image that goes into the page.
            rgba = BorderedTiles(rgba, width, height, b.tileWidth, b.tileHeight, b.borderX, b.borderY, columns, rows,
                                 &width, &height);
        }
        b.entry = AddGeneratedPage(r, b.name.value_or("background"), rgba, width, height, format, line);
    }
    // Runs after the image has been handled so that a tile count measured from it is included.
    if (b.tileset && b.tileIds.empty())
    {
        // Without a table each tile shows itself.
        b.framesPerTile = 1;
        // With a tile count of 3 the table is 0, 1, 2, with one frame for each tile. A count of
        // zero or less adds nothing. Tiles lines in the block replace this table.
        for (int32_t t = 0; t < b.tileCount; ++t)
            b.tileIds.push_back(static_cast<uint32_t>(t));
    }
    return std::make_unique<BackgroundReader>(r.game.backgrounds.size() - 1);
}

} // namespace

// Maps a keyword to its usage text and handler. The table is built on the first call and shared by
// all readers. A new declaration needs an entry here to be recognised, and the keyword must be
// unique, as Feed stops at the first match.
const std::vector<Declaration>& SourceReader::Declarations()
{
    static const std::vector<Declaration> table = {
        {"header_tag", "header_tag GEN8|GEN7|GENL", HeaderTag},
        {"bytecode", "bytecode <0-255>", Bytecode},
        {"debug_disabled", "debug_disabled <0-255>", DebugDisabled},
        {"config_name", "config_name \"text\"|null", ConfigName},
        {"last_instance_id", "last_instance_id <int32>", LastInstanceId},
        {"last_tile_id", "last_tile_id <int32>", LastTileId},
        {"game_id", "game_id <int32>", GameId},
        {"game_name", "game_name \"text\"|null", GameName},
        {"major_version", "major_version <int32>", MajorVersion},
        {"window", "window <width> <height>", Window},
        {"info_flags", "info_flags <u32>", InfoFlags},
        {"display_name", "display_name \"text\"|null", DisplayName},
        {"steam_app_id", "steam_app_id <u32>", SteamAppId},
        {"debugger_port", "debugger_port <u32>", DebuggerPort},
        {"room_order", "room_order <room index>...", RoomOrder},
        {"game_speed", "game_speed <frames per second>", GameSpeed},
        {"header_bytes", "header_bytes <offset> <hex bytes>", HeaderBytes},
        {"string", "string \"text\"", StringDecl},
        {"var", "var <name> [kind=K] [id=N]", VarDecl},
        {"vari", "vari [globals=N] [instances=N] [max_locals=N]", VariCountsDecl},
        {"function", "function <name>", FunctionDecl},
        {"code", "code <name> [args=N] [locals=N] [flags=F] ... end", CodeDecl},
        {"script", "script <name> <code block|index|\"text\"> | script -", ScriptDecl},
        {"glob", "glob <code block|index>...", GlobDecl},
        {"gmen", "gmen <code block|index>...", GmenDecl},
        {"options", "options new|old [marker=N] [version=N]", OptionsDecl},
        {"option", "option <0-63> on|off", OptionDecl},
        {"option_value", "option_value a|b|c|window_colour|e <int32>", OptionValueDecl},
        {"option_text", "option_text \"text\"|null", OptionTextDecl},
        {"constant", "constant \"name\"|null \"value\"|null", ConstantDecl},
        {"languages", "languages ... end", LanguagesDecl},
        {"debug_source", "debug_source <code block|index> \"text\"|null", DebugSourceDecl},
        {"debug_lines", "debug_lines <code block|index> [<offset> <position>]...", DebugLinesDecl},
        {"debug_instance", "debug_instance \"name\"|null", DebugInstanceDecl},
        {"path", "path <name>|null [key=value]... end | path -", PathDecl},
        {"timeline", "timeline <name>|null ... end | timeline -", TimelineDecl},
        {"shader", "shader <name>|null [type=N] [extended=V] ... end | shader -", ShaderDecl},
        {"effect_description", "effect_description \"name\"|null \"json\"|null", EffectDescriptionDecl},
        {"object", "object <name>|null [key=value]... end | object -", ObjectDecl},
        {"sound", "sound <name>|null [data=\"file\"] [file=\"name\"] [kind=K] [volume=V] [group=N] [data_index=N] | sound -", SoundDecl},
        {"audio_group", "audio_group <name>|null", AudioGroupDecl},
        {"room", "room <name>|null [key=value]... end | room -", RoomDecl},
        {"texture_page", "texture_page <name> \"file.png\"|data|none ...", TexturePageDecl},
        {"texture_entry", "texture_entry <name> <page> <x> <y> <w> <h> [key=value]... | texture_entry -",
         TextureEntryDecl},
        {"sprite", "sprite <name>|null [key=value]... end | sprite -", SpriteDecl},
        {"vector_file", "vector_file \"name.zrs\" [version=N] ... end", VectorFileDecl},
        {"sequence", "sequence <name>|null [key=value]... end | sequence -", SequenceDecl},
        {"animcurve", "animcurve <name>|null ... end | animcurve -", AnimCurveDecl},
        {"texture_group", "texture_group <name>|null ... end", TextureGroupDecl},
        {"texture_group_version", "texture_group_version <u32>", TextureGroupVersionDecl},
        {"embedded_image", "embedded_image \"name\"|null <texture entry>|null", EmbeddedImageDecl},
        {"embedded_image_version", "embedded_image_version <u32>", EmbeddedImageVersionDecl},
        {"font", "font <name>|null [key=value]... end | font -", FontDecl},
        {"background", "background <name>|null [key=value]... end | background -", BackgroundDecl},
        {"extension", "extension <name>|null [\"kept\"|null [\"kept\"|null]] ... end | extension -",
         ExtensionDecl},
        {"asset_tags", "asset_tags <kind> <index> \"tag\"...", AssetTagsDecl},
        {"tag_names", "tag_names \"tag\"...", TagNamesDecl},
        {"tags_version", "tags_version <u32>", TagsVersionDecl},
        {"chunk", "chunk <TAG> [hex bytes]", ChunkDecl},
        {"order", "order <TAG>...", OrderDecl},
        {"omit", "omit <TAG>...", OmitDecl},
        {"malform", "malform <what> ...", MalformDecl},
    };
    return table;
}

// Takes one line of at least one token. While a block is open the line belongs to its reader, so a
// keyword such as room inside an object is judged by the object's reader and no blocks nest.
void SourceReader::Feed(const Line& line)
{
    if (m_block)
    {
        // Closing is handled here and not in the readers, so end means the same for each kind of
        // block, and a reader never sees it as an ordinary line.
        if (line[0].isWord("end"))
        {
            if (line.size() != 1)
                line.fail("end stands alone on its line");
            // End gives the reader a last chance to act on the game. The reader must still exist
            // during that call, so it is released afterwards.
            m_block->End(*this, line);
            m_block.reset();
            return;
        }
        m_block->Line(*this, line);
        return;
    }
    // A quoted first token is refused even if its text equals a keyword, which the comparison
    // below would not notice because it looks at the text alone.
    if (!line[0].isWord())
        line.fail("a line starts with a keyword, not a string");
    // Tested separately because end is not in the table and would otherwise be reported as an
    // unknown declaration.
    if (line[0].isWord("end"))
        line.fail("end without an open block");
    for (const Declaration& d : Declarations())
        if (line[0].text == d.keyword)
        {
            // A returned reader opens a block, and nullptr means the declaration was complete in
            // its one line. Forms such as room - return nullptr and so need no end.
            m_block = d.handle(*this, line);
            if (m_block)
            {
                // Remembered for the message in Finish, which has to point to the line where the
                // block was opened and not to the end of the text.
                m_blockLine = line.number;
                m_blockKeyword = line[0].text;
            }
            return;
        }
    line.fail("unknown declaration '" + line[0].text + "'");
}

// Must be called once after the last line. It refuses an open block first, so that frames are
// packed only when the whole source has been read.
void SourceReader::Finish()
{
    if (m_block)
        throw Error(m_blockLine, m_blockKeyword + " block has no end");
    // Packing changes the game, so it stands here, behind the check, and not in the handling of
    // single sprites.
    PackSpriteFrames(game);
}

// Parses a whole source. The base directory is set before the first line is fed, because handlers
// open image and sound files as soon as they meet them.
GameFile ParseSource(std::string_view text, std::string_view baseDirectory)
{
    SourceReader reader;
    reader.baseDirectory = std::string(baseDirectory);
    for (const Line& line : TokenizeAll(text))
        reader.Feed(line);
    reader.Finish();
    // A member of a local object is not moved automatically on return, so the move is written out;
    // without it the whole game, with its image and sound data, would be copied.
    return std::move(reader.game);
}

// Parses and builds in one step. An error in either stage leaves through the exception, so no
// partial result is returned.
std::vector<uint8_t> BuildFromSource(std::string_view text, std::string_view baseDirectory)
{
    return ParseSource(text, baseDirectory).Build();
}

} // namespace gamebuilder
