// SPRT: the sprite entries (classic and extended layouts, every kind), with
// their frames as references to texture-page entries and their masks at one
// bit per pixel; and the packing of sprite pictures onto a texture page.
#include "gamebuilder/Build.h"
#include "gamebuilder/Sequences.h"
#include "gamebuilder/TextureImage.h"

#include <algorithm>

namespace gamebuilder
{

namespace
{

// Ties the packed entries to their page: PackSpriteFrames uses it both as the page's name and as
// the pageName of each entry it makes.
constexpr const char* kFramePage = "__sprite_frames";
// The width at which a new shelf starts, not a hard limit. A picture wider than this gets a shelf
// of its own and widens the page.
constexpr int kPageWidth = 1024;

bool Solid(const SpriteFrameDef& f, int x, int y)
{
    // Four bytes per pixel, rows from the top, alpha last. In a picture 10 wide, pixel (3, 2) has
    // its alpha at (2 * 10 + 3) * 4 + 3 = 95. Alpha of 1 already counts as solid.
    return f.rgba[(size_t(y) * size_t(f.width) + size_t(x)) * 4 + 3] != 0;
}

// The extent of a picture's pixels with alpha; false when it has none.
bool OpaqueBounds(const SpriteFrameDef& f, int* left, int* top, int* right, int* bottom)
{
    *left = f.width;
    *top = f.height;
    *right = *bottom = -1;
    // The box starts inside out, so the first solid pixel sets all four sides. The bounds are
    // inclusive: solid columns 2 to 5 give left 2 and right 5, a width of 4. Without a solid pixel
    // right stays -1, and the values must not be used as a box.
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            if (Solid(f, x, y))
            {
                *left = std::min(*left, x);
                *top = std::min(*top, y);
                *right = std::max(*right, x);
                *bottom = std::max(*bottom, y);
            }
    return *right >= 0;
}

// What a sprite leaves to its pictures: size, box and masks.
void FillFromPictures(SpriteDef& s)
{
    const SpriteFrameDef* first = nullptr;
    bool allPictures = !s.frames.empty();
    for (const SpriteFrameDef& f : s.frames)
    {
        if (f.kind != SpriteFrameDef::Kind::Picture)
        {
            // One frame that is not a picture rules out automatic masks for the whole sprite, as
            // its pixels are not at hand here. Size and box are still taken from the pictures
            // there are.
            allPictures = false;
            continue;
        }
        if (first == nullptr)
            first = &f;
        else if (f.width != first->width || f.height != first->height)
            throw Error(f.line, "the frames of a sprite have one size: " + std::to_string(f.width) + " x " +
                                    std::to_string(f.height) + " after " + std::to_string(first->width) +
                                    " x " + std::to_string(first->height));
    }
    // Without pictures the sprite stays as it is, and WriteSprt applies its own defaults to what
    // is unset.
    if (first == nullptr)
        return;
    if (!s.width)
        s.width = first->width;
    if (!s.height)
        s.height = first->height;
    if (!s.bbox)
    {
        // The union of the solid areas, as left, top, right, bottom. Frames solid in columns 2 to
        // 5 and 4 to 9 give 2 to 9. A fully clear frame adds nothing, and if all pictures are
        // clear the box becomes the full picture.
        std::array<int32_t, 4> box = {first->width, first->height, -1, -1};
        for (const SpriteFrameDef& f : s.frames)
        {
            int l, t, r, b;
            if (f.kind == SpriteFrameDef::Kind::Picture && OpaqueBounds(f, &l, &t, &r, &b))
                box = {std::min(box[0], l), std::min(box[1], t), std::max(box[2], r), std::max(box[3], b)};
        }
        s.bbox = box[2] >= 0 ? box : std::array<int32_t, 4>{0, 0, first->width - 1, first->height - 1};
    }
    // Masks given by the sprite are kept. Otherwise each frame gets one, in frame order, in the
    // '#' and '.' rows that PackedMasks reads. This needs the pixels, so it has to run before
    // PackSpriteFrames clears them.
    if (s.autoMasks && s.masks.empty() && s.collisionKind == 1 && allPictures)
    {
        for (const SpriteFrameDef& f : s.frames)
        {
            std::vector<std::string> rows;
            for (int y = 0; y < f.height; ++y)
            {
                std::string row;
                for (int x = 0; x < f.width; ++x)
                    row += Solid(f, x, y) ? '#' : '.';
                rows.push_back(std::move(row));
            }
            s.masks.push_back(std::move(rows));
        }
    }
}

// The masks of a sprite, one bit per pixel, rows of ceil(width / 8) bytes,
// the leftmost pixel in the top bit.
std::vector<uint8_t> PackedMasks(const SpriteDef& s, int32_t width, int32_t height)
{
    std::vector<uint8_t> out;
    // Rounded up to whole bytes: a width of 10 takes 2 bytes, with the last 6 bits left at zero.
    const size_t rowBytes = (size_t(std::max(width, 0)) + 7) / 8;
    for (const std::vector<std::string>& mask : s.masks)
    {
        // The masks are stored without sizes of their own, so a mask with a row too many or too
        // few would shift the data after it. The same goes for the row width below.
        if (int32_t(mask.size()) != height)
            throw Error(s.line, "a mask of this sprite has " + std::to_string(mask.size()) + " rows, not " +
                                    std::to_string(height));
        for (const std::string& row : mask)
        {
            if (int32_t(row.size()) != width)
                throw Error(s.line, "a mask row of this sprite is " + std::to_string(row.size()) +
                                        " pixels wide, not " + std::to_string(width));
            std::vector<uint8_t> bits(rowBytes, 0);
            for (size_t x = 0; x < row.size(); ++x)
                if (row[x] == '#')
                    bits[x / 8] |= uint8_t(0x80 >> (x % 8));
            out.insert(out.end(), bits.begin(), bits.end());
        }
    }
    return out;
}

// Writes one word per frame and no count, which is the caller's part. A frame of kind None keeps
// its place as a zero word.
void FrameRefs(BuildContext& ctx, Chunk& c, const SpriteDef& s)
{
    for (const SpriteFrameDef& f : s.frames)
    {
        if (f.kind == SpriteFrameDef::Kind::None)
        {
            c.U32(0);
            continue;
        }
        if (f.kind == SpriteFrameDef::Kind::Picture)
            throw Error(f.line, "a sprite picture is not on a texture page (PackSpriteFrames)");
        int32_t index = 0;
        // The entry is either a number, used as it is, or a name to look up. PackSpriteFrames
        // leaves names.
        if (const int32_t* n = std::get_if<int32_t>(&f.entry))
            index = *n;
        else
            index = ctx.TextureEntryIndex(std::get<std::string>(f.entry), f.line);
        // The range test comes first so that the list is not read out of bounds. An entry with no
        // chunk has no place to refer to and is treated as missing.
        if (index < 0 || size_t(index) >= ctx.textureEntries.size() ||
            ctx.textureEntries[size_t(index)].chunk == nullptr)
            throw Error(f.line, "sprite frame: no texture entry " + std::to_string(index));
        c.Ref(ctx.textureEntries[size_t(index)]);
    }
}

void MaskBlock(Chunk& c, const SpriteDef& s, int32_t width, int32_t height)
{
    c.U32(static_cast<uint32_t>(s.masks.size()));
    c.Bytes(PackedMasks(s, width, height));
}

} // namespace

void PackSpriteFrames(GameFile& game)
{
    // Sizes, boxes and masks come from the pixels, so this runs for the sprites before the last
    // loop clears the pictures. It must also see them uncut, since the packing below keeps only
    // the solid part.
    for (SpriteDef& s : game.sprites)
        FillFromPictures(s);

    // Each picture cut to its pixels with alpha and put on shelves, one
    // pixel apart.
    struct Placed
    {
        // A pointer into game.sprites, so that list must not grow or move until the last loop is
        // done.
        SpriteDef* sprite;
        size_t frame;
        int x, y, left, top, width, height;
    };
    std::vector<Placed> placed;
    // x and y are the next free spot, shelf is the height of the tallest picture on the current
    // shelf.
    int x = 0, y = 0, shelf = 0, pageWidth = 1, pageHeight = 1;
    for (SpriteDef& s : game.sprites)
        for (size_t i = 0; i < s.frames.size(); ++i)
        {
            const SpriteFrameDef& f = s.frames[i];
            if (f.kind != SpriteFrameDef::Kind::Picture)
                continue;
            int l, t, r, b;
            if (!OpaqueBounds(f, &l, &t, &r, &b))
                l = t = r = b = 0;
            const int w = r - l + 1, h = b - t + 1;
            // At x = 1000 a picture 24 wide still fits, as 1024 is not over the limit, but one 40
            // wide starts a new shelf. If the old shelf was at y = 0 and 20 high, the new one is
            // at y = 21. The test of x keeps an oversized picture from opening a second shelf when
            // it is already at the start of one.
            if (x > 0 && x + w > kPageWidth)
            {
                x = 0;
                y += shelf + 1;
                shelf = 0;
            }
            placed.push_back(Placed{&s, i, x, y, l, t, w, h});
            pageWidth = std::max(pageWidth, x + w);
            pageHeight = std::max(pageHeight, y + h);
            shelf = std::max(shelf, h);
            x += w + 1;
        }
    if (placed.empty())
        return;

    // Filled with zeros, so the gaps between pictures are fully transparent.
    std::vector<uint8_t> page(size_t(pageWidth) * size_t(pageHeight) * 4, 0);
    for (const Placed& p : placed)
    {
        const SpriteFrameDef& f = p.sprite->frames[p.frame];
        // Copied row by row, because the picture and the page have different widths. The source
        // starts at the cut corner, the target at the packed spot.
        for (int row = 0; row < p.height; ++row)
            std::copy_n(f.rgba.begin() +
                            ptrdiff_t((size_t(p.top + row) * size_t(f.width) + size_t(p.left)) * 4),
                        size_t(p.width) * 4,
                        page.begin() + ptrdiff_t((size_t(p.y + row) * size_t(pageWidth) + size_t(p.x)) * 4));
    }
    TexturePageDef pageDef;
    pageDef.name = kFramePage;
    pageDef.file = kFramePage;
    pageDef.data = EncodePNG(page.data(), pageWidth, pageHeight);
    game.texturePages.push_back(std::move(pageDef));

    for (const Placed& p : placed)
    {
        SpriteFrameDef& f = p.sprite->frames[p.frame];
        TexturePageEntryDef e;
        // The pointer difference is the sprite's index, so frame 0 of sprite 3 becomes
        // "__sprite3_0".
        e.name = "__sprite" + std::to_string(p.sprite - game.sprites.data()) + "_" + std::to_string(p.frame);
        e.pageName = kFramePage;
        e.x = int16_t(p.x);
        e.y = int16_t(p.y);
        e.w = int16_t(p.width);
        e.h = int16_t(p.height);
        // Offset and original size record where the cut part sat. A picture 32 wide with solid
        // columns 5 to 20 gives w 16, xOffset 5 and originalWidth 32.
        e.xOffset = int16_t(p.left);
        e.yOffset = int16_t(p.top);
        e.originalWidth = int16_t(f.width);
        e.originalHeight = int16_t(f.height);
        e.line = f.line;
        // From here on the frame is an ordinary named entry, which FrameRefs can resolve. The name
        // is copied before e is moved into the list. As no pictures remain, a second call would
        // add no further page.
        f.kind = SpriteFrameDef::Kind::Entry;
        f.entry = e.name;
        f.rgba.clear();
        game.textureEntries.push_back(std::move(e));
    }
}

void WriteSprt(BuildContext& ctx, Chunk& c)
{
    const GameFile& g = ctx.game;
    const bool v2 = IsVersion2(g);
    const std::vector<size_t> records = WriteRecordTable(c, g.sprites);
    for (size_t i = 0; i < g.sprites.size(); ++i)
    {
        const SpriteDef& s = g.sprites[i];
        if (s.empty)
            continue;
        c.ResolveHere(records[i]);
        ctx.StringRef(c, s.name);
        // A vector sprite's size and box default to its timeline's bounds
        // (twentieths of a pixel).
        const std::array<float, 4> b = s.vector ? s.vector->bounds : std::array<float, 4>{0, 20, 0, 20};
        const int32_t width = s.width.value_or(int32_t(b[1] / 20)),
                      height = s.height.value_or(int32_t(b[3] / 20));
        const std::array<int32_t, 4> box = s.bbox.value_or(
            s.vector ? std::array<int32_t, 4>{int32_t(b[0] / 20), int32_t(b[2] / 20), width, height}
                     : std::array<int32_t, 4>{0, 0, width - 1, height - 1});
        // The box is stored as left, right, bottom, top.
        for (int32_t v :
             {width, height, box[0], box[2], box[3], box[1], int32_t(s.transparent), int32_t(s.smooth),
              int32_t(s.preload), s.bboxMode, s.collisionKind, s.xOrigin, s.yOrigin})
            c.I32(v);
        const uint32_t frames = static_cast<uint32_t>(s.frames.size());
        size_t sequenceRef = SIZE_MAX, nineSliceRef = SIZE_MAX;
        // Unless the sprite says otherwise, version 2 games use the extended layout and others the
        // classic one.
        if (!s.extended.value_or(v2))
        {
            // The sprite may fix this word itself. In version 2 a zero here is followed by the
            // real count, so a fixed 0 with 5 frames gives 0, 5.
            const int32_t word = s.frameCountWord.value_or(int32_t(frames));
            c.I32(word);
            if (v2 && word == 0)
                c.U32(frames);
            FrameRefs(ctx, c, s);
            MaskBlock(c, s, width, height);
            continue;
        }
        // Stands where the classic layout has its frame count.
        c.I32(-1);
        c.U32(s.entryVersion);
        c.I32(s.kind);
        if (v2)
        {
            c.F32(s.speed);
            c.U32(s.speedType);
            if (s.entryVersion >= 2)
            {
                // Only the word is reserved here; the sequence itself goes after the sprite's
                // body. Below entry version 2 there is no such word, and sequenceRef keeps
                // SIZE_MAX, so no sequence is written later either. The nine-slice word works the
                // same way from version 3.
                if (s.sequence || s.sequenceName)
                    sequenceRef = c.ForwardRef();
                else
                    c.U32(0);
            }
            if (s.entryVersion >= 3)
            {
                if (s.nineSlice)
                    nineSliceRef = c.ForwardRef();
                else
                    c.U32(0);
            }
        }
        if (s.kind == 0)
        {
            if (v2)
                c.U32(frames);
            FrameRefs(ctx, c, s);
            MaskBlock(c, s, width, height);
        }
        else if (s.kind == 1)
        {
            c.U32(s.vectorFormat);
            if (int32_t(s.vectorFormat) >= 8)
            {
                c.U32(frames);
                FrameRefs(ctx, c, s);
            }
            // A described timeline wins over ready-made bytes.
            c.Bytes(s.vector ? EncodeVectorData(*s.vector) : s.vectorData);
        }
        else if (s.kind == 2)
            c.Bytes(s.skeletonBlock);
        if (sequenceRef != SIZE_MAX)
        {
            // A name wins over raw sequence bytes. The named record is built here and so needs
            // padding before its reference is resolved, while raw bytes are copied unchanged.
            // Either way four zero bytes come first.
            if (s.sequenceName)
            {
                // A declared sequence's record, read with file alignment.
                c.alignInFile = true;
                c.Align(4);
                c.ResolveHere(sequenceRef);
                c.Zeros(4);
                WriteSequenceRecord(ctx, c, SequenceByName(ctx.game, *s.sequenceName, s.line));
            }
            else
            {
                c.ResolveHere(sequenceRef);
                c.Zeros(4);
                c.Bytes(*s.sequence);
            }
        }
        if (nineSliceRef != SIZE_MAX)
        {
            // Resolved after the sequence, so the reference points past whatever length that took.
            c.ResolveHere(nineSliceRef);
            const NineSliceDef& n = *s.nineSlice;
            for (int32_t v : {n.left, n.top, n.right, n.bottom, int32_t(n.enabled)})
                c.I32(v);
            for (int32_t mode : n.tileModes)
                c.I32(mode);
        }
    }
}

} // namespace gamebuilder
