/*
 * Turns a description of a saved game into its byte image. Write sends the global values, cameras
 * and kept rooms in turn through Out, which appends to one byte vector; rooms nest their layers
 * and instances, and values may nest arrays. The fields carry no names or tags, so the order of
 * the calls is the format: moving one call shifts what a reader finds from there on. Numbers go
 * out unpadded in the host's byte order.
 */
#include "TestSupport/SaveImage.h"

#include <cstring>
#include <stdexcept>

namespace saveimage
{

Value Value::Real(double d)
{
    Value v;
    v.kind = 0;
    v.real = d;
    return v;
}

Value Value::Text(const std::string& s)
{
    Value v;
    v.kind = 1;
    v.text = s;
    return v;
}

Value Value::Undefined()
{
    return Value{};
}

// This kind matches no case in Val, so four bytes of kind go out and no payload.
Value Value::Unset()
{
    Value v;
    v.kind = 0xFFFFFF;
    return v;
}

Value Value::Array(std::vector<Value> items)
{
    Value v;
    v.kind = 2;
    v.elements = std::move(items);
    return v;
}

namespace
{

class Out
{
public:
    std::vector<uint8_t> bytes;

    void Raw(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void S32(int32_t v) { Raw(&v, 4); }
    void U32(uint32_t v) { Raw(&v, 4); }
    void F32(float v) { Raw(&v, 4); }
    void F64(double v) { Raw(&v, 8); }
    void U64(int64_t v) { Raw(&v, 8); }
    void Bool(bool v) { S32(v ? 1 : 0); }
    // The zero byte is the only end mark, since no length is written; a zero inside the text would
    // look like its end.
    void Str(const std::string& s)
    {
        Raw(s.data(), s.size());
        bytes.push_back(0);
    }

    // Writes the kind, then a payload that depends on it. An array of two reals takes 4 bytes of
    // kind, 4 of count and twice 4 + 8, 32 in all.
    void Val(const Value& v)
    {
        U32(v.kind);
        switch (v.kind)
        {
        case 0:  // real
        case 13: // bool
            F64(v.real);
            break;
        case 1:
            Str(v.text);
            break;
        case 2:
            S32(int32_t(v.elements.size()));
            for (const Value& e : v.elements)
                Val(e);
            break;
        case 7:
            S32(int32_t(v.integer));
            break;
        case 3:
        case 10:
            U64(v.integer);
            break;
        default:
            break;
        }
    }

    // Walks the layout one letter per field: 's' takes the next text, any other letter the next
    // number, with separate counters for the two. 'i' and 'u' pick the integer forms and the rest
    // become floats. Missing entries are written as an empty text or 0, so a short element still
    // fills its record: "ififffufff" with no numbers gives 40 zero bytes.
    void Fields(const char* layout, const Element& e)
    {
        size_t n = 0, t = 0;
        for (const char* f = layout; *f != '\0'; ++f)
        {
            if (*f == 's')
            {
                Str(t < e.texts.size() ? e.texts[t] : "");
                ++t;
                continue;
            }
            const double d = n < e.numbers.size() ? e.numbers[n] : 0.0;
            ++n;
            if (*f == 'i')
                S32(int32_t(d));
            else if (*f == 'u')
                U32(uint32_t(d));
            else
                F32(float(d));
        }
    }

    // The method hides the type of the same name inside this class, hence the saveimage:: before
    // the parameter's type.
    void Instance(const saveimage::Instance& i)
    {
        S32(i.id);
        U32(i.flags);
        S32(i.object);
        S32(i.sprite);
        for (float f : {i.imageIndex, i.imageSpeed, i.xscale, i.yscale, i.angle, i.alpha})
            F32(f);
        U32(i.blend);
        S32(i.mask);
        for (float f : {i.depth, i.x, i.y, i.xstart, i.ystart, i.xprevious, i.yprevious, i.direction, i.speed,
                        i.friction, i.gravityDirection, i.gravity, i.hspeed, i.vspeed, i.bboxLeft,
                        i.bboxRight, i.bboxTop, i.bboxBottom})
            F32(f);
        Bool(i.persistent);
        // Alarms go out without a count, so writer and reader have to agree on their number.
        for (int32_t a : i.alarms)
            S32(a);
        // Timeline state shares the path block: without a path both are left out and only the zero
        // flag is written; with one, 52 bytes follow the flag.
        Bool(i.path.has_value());
        if (i.path)
        {
            const PathState& p = *i.path;
            S32(p.pathIndex);
            for (float f : {p.pathPosition, p.pathPrevious, p.pathSpeed, p.pathScale, p.pathOrientation})
                F32(f);
            S32(p.pathEndAction);
            F32(p.pathXOffset);
            F32(p.pathYOffset);
            S32(p.timelineIndex);
            for (float f : {p.timelinePrevious, p.timelinePosition, p.timelineSpeed})
                F32(f);
        }
        S32(i.layer);
        S32(int32_t(i.members.size()));
        for (const auto& [id, value] : i.members)
        {
            S32(id);
            Val(value);
        }
    }

    void Layer(const saveimage::Layer& l)
    {
        S32(l.id);
        Str(l.name);
        S32(l.depth);
        for (float f : {l.x, l.y, l.hspeed, l.vspeed})
            F32(f);
        Bool(l.visible);
        Bool(l.dynamic);
        for (int32_t v : {l.beginScript, l.endScript, l.effect, l.shader})
            S32(v);
        S32(int32_t(l.backgrounds.size()));
        for (const Element& e : l.backgrounds)
            Fields("iiiiiffiifffi", e);
        S32(int32_t(l.tilemaps.size()));
        for (const Tilemap& t : l.tilemaps)
        {
            S32(t.tileset);
            Str(t.name);
            F32(t.x);
            F32(t.y);
            S32(t.width);
            S32(t.height);
            F32(t.frame);
            // Cells have no count of their own; width and height give it, so a map of 4 by 3 needs
            // 12 cells here.
            for (uint32_t c : t.cells)
                U32(c);
            U32(t.mask);
        }
        S32(int32_t(l.sprites.size()));
        for (const Element& e : l.sprites)
            Fields("ififffufff", e);
        S32(int32_t(l.tiles.size()));
        for (const Element& e : l.tiles)
            Fields("iiffiifffufii", e);
    }

    void Room(const saveimage::Room& r)
    {
        Str(r.caption);
        S32(r.width);
        S32(r.height);
        S32(r.speed);
        Bool(r.persistent);
        U32(r.colour);
        Bool(r.showColour);
        Str(r.creationCode);
        // Backgrounds and views have no count before them, unlike the tiles, layers and instances
        // below.
        for (const Background& b : r.backgrounds)
        {
            Bool(b.visible);
            Bool(b.foreground);
            S32(b.index);
            F32(b.x);
            F32(b.y);
            Bool(b.htiled);
            Bool(b.vtiled);
            for (float f : {b.hspeed, b.vspeed, b.xscale, b.yscale})
                F32(f);
            S32(b.blend);
            F32(b.alpha);
        }
        Bool(r.viewsEnabled);
        for (const View& v : r.views)
        {
            Bool(v.visible);
            for (int32_t n : {v.x, v.y, v.width, v.height, v.portX, v.portY, v.portWidth, v.portHeight})
                S32(n);
            F32(v.angle);
            for (int32_t n : {v.borderX, v.borderY, v.speedX, v.speedY, v.object, v.surface, v.camera})
                S32(n);
        }
        S32(int32_t(r.tiles.size()));
        for (const Tile& t : r.tiles)
        {
            F32(t.x);
            F32(t.y);
            for (int32_t n : {t.background, t.left, t.top, t.width, t.height})
                S32(n);
            F32(t.depth);
            S32(t.id);
            F32(t.xscale);
            F32(t.yscale);
            S32(t.blend);
            F32(t.alpha);
            Bool(t.visible);
        }
        S32(int32_t(r.layers.size()));
        for (const saveimage::Layer& l : r.layers)
            Layer(l);
        S32(int32_t(r.active.size()));
        for (const saveimage::Instance& i : r.active)
            Instance(i);
        S32(int32_t(r.deactivated.size()));
        for (const saveimage::Instance& i : r.deactivated)
            Instance(i);
    }
};

} // namespace

std::vector<uint8_t> Write(const Save& s)
{
    Out o;
    o.S32(s.formatId);
    o.S32(s.gameId);
    o.S32(s.room);
    o.S32(s.roomCommand);
    o.S32(s.transitionKind);
    o.S32(s.score);
    o.Bool(s.showScore);
    o.Bool(s.scoreShown);
    o.Str(s.captionScore);
    o.S32(s.lives);
    o.Bool(s.showLives);
    o.Str(s.captionLives);
    o.F64(s.health);
    o.Bool(s.showHealth);
    o.Str(s.captionHealth);
    o.S32(s.cursorSprite);
    o.S32(s.stepCounter);
    o.Bool(s.drawingEnabled);
    o.S32(int32_t(s.globals.size()));
    for (const Value& v : s.globals)
        o.Val(v);
    o.S32(int32_t(s.definedFlags.size()));
    for (int32_t f : s.definedFlags)
        o.S32(f);
    o.S32(int32_t(s.cameras.size()));
    for (const auto& camera : s.cameras)
    {
        // An empty slot keeps its place as a zero flag alone.
        o.Bool(camera.has_value());
        if (!camera)
            continue;
        // Checked before the record's numbers are written, as the loop below reads exactly 111 of
        // them. The exception drops the whole image, which lives in o.
        if (camera->size() != 111)
            throw std::invalid_argument("a camera record has 111 numbers");
        for (size_t k = 0; k < 111; ++k)
        {
            // Numbers 1 to 105 are floats; 0 and 106 to 110 are integers. Both take four bytes, so
            // a record is 444 bytes after its flag.
            const bool isFloat = k >= 1 && k <= 105;
            if (isFloat)
                o.F32(float((*camera)[k]));
            else
                o.S32(int32_t((*camera)[k]));
        }
    }
    // The count stands apart from its rooms: the two last ids come between.
    o.S32(int32_t(s.keptRooms.size()));
    o.S32(s.lastInstanceId);
    o.S32(s.lastTileId);
    for (const auto& room : s.keptRooms)
    {
        o.Bool(room.has_value());
        if (room)
            o.Room(*room);
    }
    o.S32(s.virtualKeyMarker);
    o.S32(s.virtualKeySlots);
    // The bytes go out as they are, with no length of their own; the slot count before them is the
    // caller's figure and is not derived from their size.
    o.Raw(s.virtualKeyBytes.data(), s.virtualKeyBytes.size());
    return o.bytes;
}

} // namespace saveimage
