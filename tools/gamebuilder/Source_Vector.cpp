// The vector_* lines of a vector sprite (inside sprite ... end) and of a
// ".zrs" file (vector_file ... end): items, sub-shapes, fills, meshes,
// bitmaps, the timeline, frames, display objects and masks.
#include "gamebuilder/SourceParts.h"

#include <array>
#include <cstring>
#include <type_traits>

namespace gamebuilder
{

namespace
{

// Unlike a plain line[k], this reports a missing token by name, so a caller may ask for a position
// it has not checked.
int32_t I32At(const Line& line, size_t k, const char* what)
{
    if (k >= line.size())
        line.fail(std::string("expected ") + what);
    return static_cast<int32_t>(ParseInt(line, line[k], INT32_MIN, INT32_MAX, what));
}

float FloatAt(const Line& line, size_t k, const char* what)
{
    if (k >= line.size())
        line.fail(std::string("expected ") + what);
    return ParseFloat(line, line[k], what);
}

// "a,b,c": n comma-separated numbers.
template <typename T, size_t N> std::array<T, N> List(const Line& line, const Token& t, const char* what)
{
    // The element type picks the parser: float lists go through ParseFloat, others through
    // ParseInt with the signed 32-bit range.
    std::array<T, N> out{};
    size_t start = 0;
    for (size_t i = 0; i < N; ++i)
    {
        const size_t comma = t.text.find(',', start);
        // A comma must follow every number but the last. For N = 4, "1,2,3" fails at the third
        // number, which has no comma, and "1,2,3,4,5" fails at the fourth, which has one.
        if ((comma == std::string::npos) != (i + 1 == N))
            line.fail(std::string(what) + " takes " + std::to_string(N) + " comma-separated numbers");
        // For the last number comma is npos, and substr cuts the oversized length at the end of
        // the text. "10,20" gives "10" from position 0 and then "20" from position 3.
        const Token part{Token::Kind::Word, t.text.substr(start, comma - start)};
        if constexpr (std::is_same_v<T, float>)
            out[i] = ParseFloat(line, part, what);
        else
            out[i] = static_cast<T>(ParseInt(line, part, INT32_MIN, INT32_MAX, what));
        // After the last number this wraps round to 0, but the loop has ended and start is not
        // read again.
        start = comma + 1;
    }
    return out;
}

// ParseHexBytes works on a line from a given token onwards, so the single token is wrapped in a
// line of its own. The line number is copied so that errors still point at the source.
std::vector<uint8_t> HexWord(const Line& line, const Token& t)
{
    Line one;
    one.number = line.number;
    one.tokens = {t};
    return ParseHexBytes(one, 0);
}

// Sub-lines belong to the item added last, which must be of kind 1. A vector_bitmap line after a
// shape therefore closes it to further sub-shapes. The reference is valid only until items grows
// again.
VectorItemDef& LastShape(const Line& line, VectorDef& v)
{
    if (v.items.empty() || v.items.back().kind != 1)
        line.fail("no vector_shape before this line");
    return v.items.back();
}

// Fills, line colours and meshes go to the newest sub-shape of the newest shape, so a
// vector_subshape line has to come before them.
VectorSubShapeDef& LastSubShape(const Line& line, VectorDef& v)
{
    VectorItemDef& shape = LastShape(line, v);
    if (shape.subShapes.empty())
        line.fail("no vector_subshape before this line");
    return shape.subShapes.back();
}

// The tokens of a line split into positional ones and key=value ones
// (whose keys must be allowed).
struct Split
{
    std::vector<Token> positional;
    std::vector<KeyValue> keys;
};

// Starts at token first. Keys may stand anywhere among the positional tokens, whose own order is
// kept, so callers can count and index them as if no keys were there.
Split SplitLine(const Line& line, size_t first, std::initializer_list<std::string_view> allowed)
{
    Split s;
    Line keyed;
    keyed.number = line.number;
    for (size_t k = first; k < line.size(); ++k)
    {
        const Token& t = line[k];
        // A quoted string containing '=' is not a word, so it stays positional.
        if (t.isWord() && t.text.find('=') != std::string::npos)
        {
            keyed.tokens.push_back(t);
            // In file="image" the quoted value can arrive as a token of its own after "file=". It
            // is moved along with its key and skipped, or it would be counted as positional.
            if (t.text.back() == '=' && k + 1 < line.size() && line[k + 1].kind == Token::Kind::String)
                keyed.tokens.push_back(line[++k]);
        }
        else
            s.positional.push_back(t);
    }
    s.keys = ParseKeyValues(keyed, 0, allowed);
    return s;
}

// Parses one fill and appends it to the current sub-shape. The fill is built in a local and added
// last, so a line that fails leaves the sub-shape's fills unchanged.
void Fill(const Line& line, VectorDef& v)
{
    VectorSubShapeDef& sub = LastSubShape(line, v);
    if (line.size() < 2)
        line.fail("expected: vector_fill solid|linear|radial|bitmap|<kind> ...");
    VectorFillDef f;
    const Token& kind = line[1];
    if (kind.isWord("solid"))
    {
        if (line.size() != 3)
            line.fail("expected: vector_fill solid <colour>");
        f.kind = 1;
        f.colour = U32Token(line, line[2], "colour");
    }
    else if (kind.isWord("linear") || kind.isWord("radial"))
    {
        const Split s = SplitLine(line, 2, {"entry"});
        // Six matrix numbers come first, then ratio and colour in pairs: 6 tokens mean no stops, 8
        // mean one, and 7 is an error. The lower bound is tested first because the unsigned
        // subtraction would wrap below 6.
        if (s.positional.size() < 6 || (s.positional.size() - 6) % 2 != 0)
            line.fail("expected: vector_fill linear|radial <a> <b> <c> <d> <e> <f> [entry=N] [<ratio> "
                      "<colour>]...");
        f.kind = 2;
        f.gradientType = kind.isWord("radial") ? 1 : 0;
        for (size_t i = 0; i < 6; ++i)
            f.matrix[i] = ParseFloat(line, s.positional[i], "matrix");
        // With 10 positional tokens the stops come from tokens 6 and 7, then 8 and 9.
        for (size_t i = 6; i < s.positional.size(); i += 2)
            f.stops.emplace_back(U32Token(line, s.positional[i], "ratio"),
                                 U32Token(line, s.positional[i + 1], "colour"));
        // entry is the only key SplitLine lets through here, so the key is not compared. The mode,
        // stroke and version loops rely on the same thing.
        for (const KeyValue& kv : s.keys)
            f.pageIndex = static_cast<int32_t>(ParseInt(line, kv.value, -1, INT32_MAX, "entry"));
    }
    else if (kind.isWord("bitmap"))
    {
        const Split s = SplitLine(line, 2, {"mode"});
        // Seven is the bitmap id plus six matrix numbers, which is why the matrix is read from i +
        // 1.
        if (s.positional.size() != 7)
            line.fail("expected: vector_fill bitmap <bitmap id> <a> <b> <c> <d> <e> <f> [mode=N]");
        f.kind = 3;
        f.bitmapId = static_cast<int32_t>(ParseInt(line, s.positional[0], INT32_MIN, INT32_MAX, "bitmap id"));
        for (size_t i = 0; i < 6; ++i)
            f.matrix[i] = ParseFloat(line, s.positional[i + 1], "matrix");
        for (const KeyValue& kv : s.keys)
            f.addressMode = static_cast<int32_t>(ParseInt(line, kv.value, INT32_MIN, INT32_MAX, "mode"));
    }
    else
    {
        if (line.size() != 2)
            line.fail("expected: vector_fill <kind>");
        // A plain number stores only the kind, and the other fields keep their defaults.
        f.kind = I32At(line, 1, "fill kind");
    }
    sub.fills.push_back(std::move(f));
}

// Adds one mesh, built from a polygon outline, to the current sub-shape.
void Mesh(const Line& line, VectorDef& v)
{
    VectorSubShapeDef& sub = LastSubShape(line, v);
    const Split s = SplitLine(line, 1, {"stroke"});
    // Eight tokens are the two styles and three points, the fewest that make a polygon. Styles and
    // points both come in pairs, so an odd count means half a point.
    if (s.positional.size() < 8 || s.positional.size() % 2 != 0)
        line.fail("expected: vector_mesh <fill style> <line style> [stroke=W] <x> <y> <x> <y> <x> <y>...");
    VectorMeshDef m;
    m.fillStyle = static_cast<int32_t>(ParseInt(line, s.positional[0], -1, INT32_MAX, "fill style"));
    m.lineStyle = static_cast<int32_t>(ParseInt(line, s.positional[1], -1, INT32_MAX, "line style"));
    std::vector<float> points;
    for (size_t i = 2; i < s.positional.size(); ++i)
        points.push_back(ParseFloat(line, s.positional[i], "point"));
    // The width used when the line has no stroke= key.
    float stroke = 20.0f;
    for (const KeyValue& kv : s.keys)
        stroke = ParseFloat(line, kv.value, "stroke");
    // The points go in as a flat x, y list, which the check above has made even in length and at
    // least six long.
    VectorPolygonMesh(m, points, stroke);
    sub.meshes.push_back(std::move(m));
}

// Adds an item of kind 2 to the same list as the shapes, so a vector_subshape line needs a new
// vector_shape after it.
void Bitmap(SourceReader& r, const Line& line, VectorDef& v)
{
    const Split s = SplitLine(line, 1, {"entry", "file", "a", "b", "c", "alpha"});
    if (s.positional.size() != 4)
        line.fail("expected: vector_bitmap <id> <format> <width> <height> [entry=N] [file=\"image\"] [a=HEX] "
                  "[b=HEX] [c=HEX] [alpha=HEX]");
    VectorItemDef b;
    b.kind = 2;
    b.id = static_cast<int32_t>(ParseInt(line, s.positional[0], INT32_MIN, INT32_MAX, "id"));
    b.format = U32Token(line, s.positional[1], "format");
    b.width = static_cast<int32_t>(ParseInt(line, s.positional[2], INT32_MIN, INT32_MAX, "width"));
    b.height = static_cast<int32_t>(ParseInt(line, s.positional[3], INT32_MIN, INT32_MAX, "height"));
    // file and a both write b.a, and alpha and b both write b.b, so when a line gives both, the
    // one handled later in this loop replaces the other. alpha passes through VectorAlphaBlock
    // first, while b is stored as given.
    for (const KeyValue& kv : s.keys)
    {
        if (kv.key == "entry")
            b.pageIndex = static_cast<int32_t>(ParseInt(line, kv.value, -1, INT32_MAX, "entry"));
        else if (kv.key == "file")
            b.a = ReadImageFile(r, line, kv.value.text);
        else if (kv.key == "a")
            b.a = HexWord(line, kv.value);
        else if (kv.key == "b")
            b.b = HexWord(line, kv.value);
        else if (kv.key == "c")
            b.c = HexWord(line, kv.value);
        else
            b.b = VectorAlphaBlock(HexWord(line, kv.value));
    }
    v.items.push_back(std::move(b));
}

// Adds a display object to the newest frame, so the order of vector_frame and vector_object lines
// decides which frame owns it. Keys left out keep the defaults of VectorObjectDef.
void Object(const Line& line, VectorDef& v)
{
    if (v.frames.empty())
        line.fail("no vector_frame before this line");
    const Split s = SplitLine(line, 1, {"clip", "multiply", "add", "matrix", "present", "bounds"});
    if (s.positional.size() != 2)
        line.fail("expected: vector_object <item> <depth> [clip=N] [multiply=r,g,b,a] [add=r,g,b,a] "
                  "[matrix=a,b,c,d,e,f] [present=0|1] [bounds=l,r,t,b]");
    VectorObjectDef o;
    o.item = static_cast<int32_t>(ParseInt(line, s.positional[0], INT32_MIN, INT32_MAX, "item"));
    o.depth = static_cast<int32_t>(ParseInt(line, s.positional[1], INT32_MIN, INT32_MAX, "depth"));
    // The lists have fixed lengths: four integers for multiply and add, six floats for matrix,
    // four for bounds. The last branch takes the remaining key as present, so a new key needs its
    // own branch before it.
    for (const KeyValue& kv : s.keys)
    {
        if (kv.key == "clip")
            o.clipDepth = static_cast<int32_t>(ParseInt(line, kv.value, INT32_MIN, INT32_MAX, "clip"));
        else if (kv.key == "multiply")
            o.multiply = List<int32_t, 4>(line, kv.value, "multiply");
        else if (kv.key == "add")
            o.add = List<int32_t, 4>(line, kv.value, "add");
        else if (kv.key == "matrix")
            o.matrix = List<float, 6>(line, kv.value, "matrix");
        else if (kv.key == "bounds")
            o.bounds = List<float, 4>(line, kv.value, "bounds");
        else
            o.present = static_cast<int32_t>(ParseInt(line, kv.value, INT32_MIN, INT32_MAX, "present"));
    }
    v.frames.back().objects.push_back(o);
}

// Reads four numbers grouped by axis, both x limits before both y limits. The corners on a
// vector_shape line are ordered left, top, right, bottom instead.
std::array<float, 4> Bounds(const Line& line, size_t first)
{
    return {FloatAt(line, first, "min x"), FloatAt(line, first + 1, "max x"),
            FloatAt(line, first + 2, "min y"), FloatAt(line, first + 3, "max y")};
}

// Reads a vector_file block by passing each line to VectorLine, so files and sprites share one set
// of vector_* lines. vector_data is refused here, because only the sprite reader knows it.
class VectorFileReader : public BlockReader
{
public:
    explicit VectorFileReader(size_t index) : m_index(index) {}
    void Line(SourceReader& r, const gamebuilder::Line& line) override
    {
        if (!VectorLine(r, line, r.game.vectorFiles[m_index].data))
            line.fail("expected a vector_* line inside vector_file");
    }

private:
    // An index instead of a reference, because vectorFiles may move its elements when another file
    // is added.
    size_t m_index;
};

} // namespace

// Returns true when the line was handled and false when its first word is not a known vector_*
// word, leaving that error to the caller. A known word with bad arguments fails here. Nothing is
// remembered between calls except in v, whose last item, sub-shape and frame are the targets of
// the lines that follow.
bool VectorLine(SourceReader& r, const Line& line, VectorDef& v)
{
    const std::string& what = line[0].text;
    if (!line[0].isWord() || what.rfind("vector_", 0) != 0)
        return false;
    if (what == "vector_header")
    {
        if (line.size() < 2)
            line.fail("expected: vector_header <version> [<JPEG tables as hex>]");
        // Replaces the version set by vector_format= on a sprite or version= on a vector_file.
        v.version = U32Token(line, line[1], "version");
        v.jpegTables = ParseHexBytes(line, 2);
    }
    else if (what == "vector_shape")
    {
        if (line.size() != 6)
            line.fail("expected: vector_shape <id> <left> <top> <right> <bottom>");
        VectorItemDef shape;
        shape.kind = 1;
        shape.id = I32At(line, 1, "id");
        // The corners are tokens 2 to 5, after the keyword and the id.
        for (size_t i = 0; i < 4; ++i)
            shape.bounds[i] = FloatAt(line, 2 + i, "bounds");
        v.items.push_back(std::move(shape));
    }
    else if (what == "vector_subshape")
    {
        if (line.size() != 1)
            line.fail("expected: vector_subshape");
        // The sub-shape starts empty and is filled by the vector_fill, vector_line and vector_mesh
        // lines after it.
        LastShape(line, v).subShapes.emplace_back();
    }
    else if (what == "vector_fill")
        Fill(line, v);
    else if (what == "vector_line")
    {
        if (line.size() != 2)
            line.fail("expected: vector_line <colour>");
        LastSubShape(line, v).lineColours.push_back(U32Token(line, line[1], "colour"));
    }
    else if (what == "vector_mesh")
        Mesh(line, v);
    else if (what == "vector_bitmap")
        Bitmap(r, line, v);
    else if (what == "vector_item")
    {
        if (line.size() != 3)
            line.fail("expected: vector_item <kind> <id>");
        // Stores only a kind and an id. LastShape looks at nothing but the kind, so an item
        // declared with kind 1 also accepts sub-shapes.
        VectorItemDef item;
        item.kind = I32At(line, 1, "kind");
        item.id = I32At(line, 2, "id");
        v.items.push_back(std::move(item));
    }
    else if (what == "vector_timeline")
    {
        // Width and height come together or not at all. Without them the values already in v stay
        // as they are.
        if (line.size() != 5 && line.size() != 7)
            line.fail("expected: vector_timeline <min x> <max x> <min y> <max y> [<width> <height>]");
        v.bounds = Bounds(line, 1);
        if (line.size() == 7)
        {
            v.width = I32At(line, 5, "width");
            v.height = I32At(line, 6, "height");
        }
    }
    else if (what == "vector_frame")
    {
        if (line.size() != 5)
            line.fail("expected: vector_frame <min x> <max x> <min y> <max y>");
        // Since C++17 the right-hand side is evaluated first, so the frame is added only after its
        // bounds have parsed.
        v.frames.emplace_back().bounds = Bounds(line, 1);
    }
    else if (what == "vector_object")
        Object(line, v);
    else if (what == "vector_mask")
        v.masks.push_back(VectorMaskRuns(MaskRows(line)));
    else
        return false;
    return true;
}

// Opens a vector_file block. The definition is completed in a local and then moved into the list,
// so a bad name or key adds no entry.
std::unique_ptr<BlockReader> VectorFileDecl(SourceReader& r, const Line& line)
{
    if (line.size() < 2)
        line.fail("expected: vector_file \"name.zrs\" [version=N] ... end");
    VectorFileDef f;
    f.name = ParseName(line, line[1], "file name");
    for (const KeyValue& kv : ParseKeyValues(line, 2, {"version"}))
        f.data.version = U32Token(line, kv.value, "version");
    r.game.vectorFiles.push_back(std::move(f));
    // The new entry is the last one, so its index is the size less one.
    return std::make_unique<VectorFileReader>(r.game.vectorFiles.size() - 1);
}

} // namespace gamebuilder
