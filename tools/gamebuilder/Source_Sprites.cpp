// sprite ... end: one entry of the SPRT chunk, its frames from PNG files or
// texture-page entries, its masks, nine-slice block, sequence record and the
// raw data of vector and skeleton sprites.
#include "gamebuilder/SourceParts.h"
#include "gamebuilder/TextureImage.h"

namespace gamebuilder
{

namespace
{

// The frames of a PNG file: the whole picture, or a horizontal strip cut
// into `count` frames (the columns left over on the right are not used).
void AddPictureFrames(SourceReader& r, const Line& line, SpriteDef& s, const std::string& file, int count)
{
    // DecodePNG fills in both sizes, and the rest of the function relies on rgba holding width *
    // height pixels of four bytes each.
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    try
    {
        // An Error thrown while reading or decoding is raised again through line.fail, so it is
        // reported against the source line that names the file.
        rgba = DecodePNG(ReadImageFile(r, line, file), &width, &height, file);
    }
    catch (const Error& e)
    {
        line.fail(e.message());
    }
    // The division rounds down: a picture 100 pixels wide with count 3 gives frames of 33, and
    // column 99 is dropped. The count is at least 1, because Frame passes 1 and the frames line
    // limits the number it parses to 1..4096.
    const int frameWidth = width / count;
    // The width comes out as 0 when there are more frames than columns, for example 3 / 4.
    if (frameWidth < 1)
        line.fail(file + " is too narrow for " + std::to_string(count) + " frames");
    for (int f = 0; f < count; ++f)
    {
        SpriteFrameDef frame;
        frame.kind = SpriteFrameDef::Kind::Picture;
        frame.width = frameWidth;
        frame.height = height;
        frame.line = line.number;
        // A frame's pixels are not contiguous in the strip, so they are gathered one row at a
        // time.
        for (int y = 0; y < height; ++y)
        {
            // Rows are stepped by the full picture width, so the unused columns on the right are
            // skipped too. With width 100, frameWidth 33, f = 2 and y = 1, the row starts at byte
            // (100 + 66) * 4 = 664.
            const uint8_t* row = rgba.data() + (size_t(y) * size_t(width) + size_t(f * frameWidth)) * 4;
            frame.rgba.insert(frame.rgba.end(), row, row + size_t(frameWidth) * 4);
        }
        // Frames are appended, so several frame and frames lines can be mixed in one sprite and
        // keep their source order.
        s.frames.push_back(std::move(frame));
    }
}

// Reads token k as a signed 32-bit number. It does not check that the line has that many tokens,
// so callers test line.size() first.
int32_t I32(const Line& line, size_t k, const char* what)
{
    return static_cast<int32_t>(ParseInt(line, line[k], INT32_MIN, INT32_MAX, what));
}

// Handles the lines between sprite and end, choosing the action by the first word of each. A
// repeated origin, size, bbox or nine_slice line replaces the earlier value, while frame, frames
// and mask lines add to what is there.
class SpriteReader : public BlockReader
{
public:
    explicit SpriteReader(size_t index) : m_index(index) {}
    void Line(SourceReader& r, const gamebuilder::Line& line) override
    {
        SpriteDef& s = r.game.sprites[m_index];
        const Token& what = line[0];
        // Both words take two numbers, so they share the parsing, and the word itself serves as
        // the name in error messages.
        if (what.isWord("origin") || what.isWord("size"))
        {
            if (line.size() != 3)
                line.fail("expected: " + what.text + " <x> <y>");
            const int32_t a = I32(line, 1, what.text.c_str()), b = I32(line, 2, what.text.c_str());
            if (what.isWord("origin"))
                s.xOrigin = a, s.yOrigin = b;
            else
                s.width = a, s.height = b;
        }
        else if (what.isWord("bbox"))
        {
            if (line.size() != 5)
                line.fail("expected: bbox <left> <top> <right> <bottom>");
            s.bbox = std::array<int32_t, 4>{I32(line, 1, "left"), I32(line, 2, "top"), I32(line, 3, "right"),
                                            I32(line, 4, "bottom")};
        }
        else if (what.isWord("frame"))
            Frame(r, line, s);
        else if (what.isWord("frames"))
        {
            if (line.size() != 3 || line[1].kind != Token::Kind::String)
                line.fail("expected: frames \"strip.png\" <count>");
            AddPictureFrames(r, line, s, line[1].text,
                             static_cast<int>(ParseInt(line, line[2], 1, 4096, "frame count")));
        }
        else if (what.isWord("mask"))
            Mask(line, s);
        else if (what.isWord("nine_slice"))
            NineSlice(line, s);
        else if (what.isWord("sequence"))
        {
            // "sequence use NAME": the record of a declared sequence.
            if (line.size() == 3 && line[1].isWord("use"))
                s.sequenceName = ParseName(line, line[2], "sequence");
            else
                s.sequence = ParseHexBytes(line, 1);
        }
        else if (what.isWord("vector_data"))
            s.vectorData = ParseHexBytes(line, 1);
        else if (what.isWord("skeleton"))
            s.skeletonBlock = ParseHexBytes(line, 1);
        else if (what.isWord("skeleton_files"))
            s.skeletonBlock = SkeletonBlock(r, line);
        else if (what.isWord() && what.text.rfind("vector_", 0) == 0)
        {
            // The first vector_* line creates the vector data, and a sprite without such lines
            // leaves it unset. The version starts from vector_format on the sprite line, which has
            // been parsed by then, and a vector_header line can replace it. vector_data must be
            // tested earlier in this chain, since it has the same prefix.
            if (!s.vector)
            {
                s.vector.emplace();
                s.vector->version = s.vectorFormat;
            }
            if (!VectorLine(r, line, *s.vector))
                line.fail("unknown vector line '" + what.text + "'");
        }
        else
            line.fail("expected origin, size, bbox, frame, frames, mask, nine_slice, sequence, vector_data, "
                      "vector_*, skeleton or skeleton_files inside sprite");
    }

private:
    // skeleton_files VERSION "skeleton.json" "skeleton.atlas" "page.png"...:
    // the skeleton data block with the JSON and atlas texts scrambled as the
    // runner unscrambles them, and the page images as they are (one for
    // versions 0 and 1, any number for 2 and 3).
    static std::vector<uint8_t> SkeletonBlock(SourceReader& r, const gamebuilder::Line& line)
    {
        // Four tokens are the keyword, the version and the two text files. The page files that
        // follow are counted further down.
        if (line.size() < 4 || line[2].kind != Token::Kind::String || line[3].kind != Token::Kind::String)
            line.fail(
                "expected: skeleton_files <version> \"skeleton.json\" \"skeleton.atlas\" \"page.png\"...");
        const uint32_t version =
            static_cast<uint32_t>(ParseInt(line, line[1], 0, 0x7FFFFFFF, "block version"));
        std::vector<uint8_t> json = ReadImageFile(r, line, line[2].text);
        std::vector<uint8_t> atlas = ReadImageFile(r, line, line[3].text);
        std::vector<std::vector<uint8_t>> pages;
        for (size_t k = 4; k < line.size(); ++k)
        {
            if (line[k].kind != Token::Kind::String)
                line.fail("expected a page file name");
            pages.push_back(ReadImageFile(r, line, line[k].text));
        }
        // The header for these versions reads pages[0], so it depends on this check.
        if (version <= 1 && pages.size() != 1)
            line.fail("block versions 0 and 1 hold exactly one page image");
        // Each byte is XORed with the low eight bits of a key that depends on its position: 0xA7
        // for byte 0, 0xA7 ^ 0x3D = 0x9A for byte 1, 0xA7 ^ 0x7A = 0xDD for byte 2. Applying it a
        // second time restores the input, and the length stays the same.
        const auto scramble = [](std::vector<uint8_t>& bytes)
        {
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] ^= uint8_t(0xA7u ^ (uint32_t(i) * 0x3Du));
        };
        scramble(json);
        scramble(atlas);
        std::vector<uint8_t> block;
        // Appends the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03
        // 02 01.
        const auto u32 = [&block](uint32_t v)
        {
            for (int b = 0; b < 4; ++b)
                block.push_back(uint8_t(v >> (8 * b)));
        };
        // A PNG's size from its header; 0 for other data.
        const auto size = [](const std::vector<uint8_t>& png, int at) -> uint32_t
        {
            // The length test keeps the reads in bounds: the callers pass offsets 16 and 20, so
            // the last byte read is 23.
            if (png.size() < 24 || png[1] != 'P' || png[2] != 'N' || png[3] != 'G')
                return 0;
            // PNG stores its sizes highest byte first, the reverse of u32: 00 00 01 00 is 256.
            return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 |
                   uint32_t(png[at + 3]);
        };
        // The header is seven words (28 bytes) for versions 0 and 1, and five words (20 bytes) for
        // later ones, which end it with the page count.
        u32(version);
        u32(0);
        u32(uint32_t(json.size()));
        u32(uint32_t(atlas.size()));
        if (version <= 1)
        {
            // Here the byte count comes before width and height. In the per-page records of later
            // versions it comes after them.
            u32(uint32_t(pages[0].size()));
            u32(size(pages[0], 16));
            u32(size(pages[0], 20));
        }
        else
            u32(uint32_t(pages.size()));
        block.insert(block.end(), json.begin(), json.end());
        block.insert(block.end(), atlas.begin(), atlas.end());
        for (const std::vector<uint8_t>& page : pages)
        {
            // Later versions put a 12-byte record in front of each page, so a reader can step from
            // one page to the next.
            if (version > 1)
            {
                u32(size(page, 16));
                u32(size(page, 20));
                u32(uint32_t(page.size()));
            }
            block.insert(block.end(), page.begin(), page.end());
        }
        return block;
    }

    // Adds one frame. The file form shares AddPictureFrames with the frames line; the other two
    // forms store no pixels.
    static void Frame(SourceReader& r, const gamebuilder::Line& line, SpriteDef& s)
    {
        if (line.size() == 2 && line[1].kind == Token::Kind::String)
        {
            // A count of 1 makes the frame as wide as the picture.
            AddPictureFrames(r, line, s, line[1].text, 1);
            return;
        }
        SpriteFrameDef frame;
        frame.line = line.number;
        if (line.size() == 2 && line[1].isWord("none"))
            frame.kind = SpriteFrameDef::Kind::None;
        else if (line.size() == 3 && line[1].isWord("entry"))
        {
            // A number is kept as an index and anything else must parse as a name. The kind is not
            // set here, so an entry frame keeps the default of SpriteFrameDef.
            if (IsNumber(line[2]))
                frame.entry = I32(line, 2, "entry index");
            else
                frame.entry = ParseName(line, line[2], "texture entry name");
        }
        else
            line.fail("expected: frame \"file.png\", frame entry <name|index>, or frame none");
        s.frames.push_back(std::move(frame));
    }

    // Each line adds one mask, with one string per row. An explicit mask switches automatic masks
    // off, even after masks=auto on the sprite line.
    static void Mask(const gamebuilder::Line& line, SpriteDef& s)
    {
        s.autoMasks = false;
        s.masks.push_back(MaskRows(line));
    }

    static void NineSlice(const gamebuilder::Line& line, SpriteDef& s)
    {
        // The optional values are positional, so the tile modes can only follow an explicit
        // enabled flag: 5 tokens without either, 6 with the flag, 11 with the flag and five modes.
        if (line.size() != 5 && line.size() != 6 && line.size() != 11)
            line.fail("expected: nine_slice <left> <top> <right> <bottom> [<enabled> [<5 tile modes>]]");
        NineSliceDef n;
        n.left = I32(line, 1, "left");
        n.top = I32(line, 2, "top");
        n.right = I32(line, 3, "right");
        n.bottom = I32(line, 4, "bottom");
        if (line.size() >= 6)
            n.enabled = ParseFlag(line, line[5], "enabled");
        if (line.size() == 11)
            for (size_t k = 0; k < 5; ++k)
                n.tileModes[k] = I32(line, 6 + k, "tile mode");
        // The block is replaced as a whole, so values left out of a second nine_slice line return
        // to their defaults instead of keeping the first line's.
        s.nineSlice = n;
    }

    size_t m_index; // the vector may grow while the block is open
};

} // namespace

// Returns the tokens after the keyword as rows, for both mask and vector_mask lines. An empty
// string passes the character test and stays as an empty row.
std::vector<std::string> MaskRows(const Line& line)
{
    std::vector<std::string> rows;
    for (size_t k = 1; k < line.size(); ++k)
    {
        if (line[k].kind != Token::Kind::String || line[k].text.find_first_not_of("#.") != std::string::npos)
            line.fail("a mask row is a string of '#' (solid) and '.'");
        rows.push_back(line[k].text);
    }
    return rows;
}

// Adds a sprite and returns the reader for its block. "sprite -" returns null, as it is a single
// line with no block to read.
std::unique_ptr<BlockReader> SpriteDecl(SourceReader& r, const Line& line)
{
    if (line.size() < 2)
        line.fail("expected: sprite <name>|null [key=value]... end, or sprite -");
    // The entry is appended before the rest is parsed, so entries follow source order. The
    // reference holds for this function because nothing else here adds to the vector.
    SpriteDef& s = r.game.sprites.emplace_back();
    s.line = line.number;
    if (line.size() == 2 && line[1].isWord("-"))
    {
        s.empty = true;
        return nullptr;
    }
    if (line[1].isWord("null"))
        s.name = std::nullopt;
    else
        s.name = ParseName(line, line[1], "sprite name");
    for (const KeyValue& kv :
         ParseKeyValues(line, 2,
                        {"bbox_mode", "transparent", "smooth", "preload", "collision", "layout",
                         "frame_count", "version", "kind", "speed", "speed_type", "masks", "vector_format"}))
    {
        // collision and kind take a word for 0, 1 or 2, or else any signed 32-bit number. The last
        // branch takes whatever key is left as vector_format, so a key added to the list above
        // needs its own branch before it.
        const std::string& k = kv.key;
        const Token& v = kv.value;
        if (k == "bbox_mode")
            s.bboxMode = static_cast<int32_t>(ParseInt(line, v, INT32_MIN, INT32_MAX, "bbox_mode"));
        else if (k == "transparent")
            s.transparent = ParseFlag(line, v, "transparent");
        else if (k == "smooth")
            s.smooth = ParseFlag(line, v, "smooth");
        else if (k == "preload")
            s.preload = ParseFlag(line, v, "preload");
        else if (k == "collision")
            s.collisionKind =
                v.isWord("rectangle") ? 0
                : v.isWord("precise") ? 1
                : v.isWord("rotated")
                    ? 2
                    : static_cast<int32_t>(ParseInt(line, v, INT32_MIN, INT32_MAX, "collision"));
        else if (k == "layout")
        {
            // Both words are checked first, because the assignment below would take any other
            // value as classic.
            if (!v.isWord("classic") && !v.isWord("extended"))
                line.fail("layout is classic or extended");
            s.extended = v.isWord("extended");
        }
        else if (k == "frame_count")
            s.frameCountWord = static_cast<int32_t>(ParseInt(line, v, INT32_MIN, INT32_MAX, "frame_count"));
        else if (k == "version")
            s.entryVersion = U32Token(line, v, "version");
        else if (k == "kind")
            s.kind = v.isWord("bitmap")   ? 0
                     : v.isWord("vector") ? 1
                     : v.isWord("skeleton")
                         ? 2
                         : static_cast<int32_t>(ParseInt(line, v, INT32_MIN, INT32_MAX, "kind"));
        else if (k == "speed")
            s.speed = ParseFloat(line, v, "speed");
        else if (k == "speed_type")
            s.speedType = U32Token(line, v, "speed_type");
        else if (k == "masks")
        {
            if (!v.isWord("auto") && !v.isWord("none"))
                line.fail("masks is auto or none");
            s.autoMasks = v.isWord("auto");
        }
        else
            s.vectorFormat = U32Token(line, v, "vector_format");
    }
    // The reader gets the position of the sprite just appended.
    return std::make_unique<SpriteReader>(r.game.sprites.size() - 1);
}

} // namespace gamebuilder
