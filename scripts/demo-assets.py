#!/usr/bin/env python3
"""Makes the demo game's pictures and sounds.

    scripts/demo-assets.py OUTDIR

Every picture is drawn here pixel by pixel and written as PNG by the small
writer below (Python's standard library only); the sounds are synthesised
by sox. The same input always gives the same files, so the game file built
from them is reproducible.
"""

import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

# ---- PNG -------------------------------------------------------------------


class Picture:
    """RGBA pixels, row 0 at the top; (0, 0, 0, 0) is transparent."""

    def __init__(self, width, height, fill=(0, 0, 0, 0)):
        self.width = width
        self.height = height
        self.pixels = [list(fill) for _ in range(width * height)]

    def get(self, x, y):
        return self.pixels[y * self.width + x]

    def put(self, x, y, colour):
        x, y = int(x), int(y)
        if 0 <= x < self.width and 0 <= y < self.height:
            if len(colour) == 3:
                colour = (*colour, 255)
            a = colour[3] / 255.0
            if a >= 1.0:
                self.pixels[y * self.width + x] = list(colour)
                return
            old = self.pixels[y * self.width + x]
            out_a = a + old[3] / 255.0 * (1 - a)
            if out_a <= 0:
                return
            mixed = [
                round((colour[i] * a + old[i] * old[3] / 255.0 * (1 - a)) / out_a) for i in range(3)
            ]
            self.pixels[y * self.width + x] = mixed + [round(out_a * 255)]

    def rect(self, x0, y0, w, h, colour):
        for y in range(y0, y0 + h):
            for x in range(x0, x0 + w):
                self.put(x, y, colour)

    def ellipse(self, cx, cy, rx, ry, colour):
        """A filled ellipse, centre and radii in pixels (pixel centres tested)."""
        if rx <= 0 or ry <= 0:
            return
        for y in range(int(cy - ry) - 1, int(cy + ry) + 2):
            for x in range(int(cx - rx) - 1, int(cx + rx) + 2):
                dx = (x + 0.5 - cx) / rx
                dy = (y + 0.5 - cy) / ry
                if dx * dx + dy * dy <= 1.0:
                    self.put(x, y, colour)

    def blit(self, other, ox, oy):
        for y in range(other.height):
            for x in range(other.width):
                c = other.get(x, y)
                if c[3]:
                    self.put(ox + x, oy + y, c)

    def write_png(self, path):
        raw = bytearray()
        for y in range(self.height):
            raw.append(0)  # filter: none
            for x in range(self.width):
                raw.extend(bytes(self.get(x, y)))

        def chunk(tag, data):
            body = tag + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", header))
            f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
            f.write(chunk(b"IEND", b""))


def strip(frames):
    """Frames of one size side by side: a sprite strip."""
    w, h = frames[0].width, frames[0].height
    out = Picture(w * len(frames), h)
    for i, frame in enumerate(frames):
        out.blit(frame, i * w, 0)
    return out


def outline(picture, colour):
    """A one-pixel outline around every opaque pixel."""
    out = Picture(picture.width, picture.height)
    for y in range(picture.height):
        for x in range(picture.width):
            if picture.get(x, y)[3]:
                continue
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                nx, ny = x + dx, y + dy
                if 0 <= nx < picture.width and 0 <= ny < picture.height and picture.get(nx, ny)[3] > 128:
                    out.put(x, y, colour)
                    break
    out.blit(picture, 0, 0)
    return out


# ---- sprites ---------------------------------------------------------------


def player_frames():
    """A round blue walker, 24 x 24, four frames of a bobbing walk."""
    frames = []
    for i in range(4):
        p = Picture(24, 24)
        bob = (0, 1, 0, 1)[i]
        feet = ((7, 15), (8, 14), (9, 13), (8, 14))[i]
        for fx in feet:
            p.ellipse(fx + 0.5, 20.5, 3, 2, (30, 50, 120))
        p.ellipse(12, 11 + bob, 9, 9, (60, 140, 255))
        p.ellipse(10, 8 + bob, 4, 3, (140, 200, 255))  # shine
        for ex in (9, 15):
            p.ellipse(ex, 11 + bob, 2.2, 2.8, (255, 255, 255))
            p.put(ex, 11 + bob, (20, 20, 40))
            p.put(ex, 12 + bob, (20, 20, 40))
        frames.append(outline(p, (15, 25, 60)))
    return frames


def coin_frames():
    """A spinning gold coin, 16 x 16, eight frames."""
    frames = []
    for i in range(8):
        p = Picture(16, 16)
        width = abs(math.cos(i * math.pi / 8)) * 6.5 + 1.0
        p.ellipse(8, 8, width, 7, (200, 140, 20))
        p.ellipse(8, 8, max(width - 1.5, 0.5), 5.5, (255, 210, 60))
        if width > 3:
            p.rect(8 - 1, 5, 2, 6, (255, 245, 170))
        frames.append(outline(p, (90, 60, 10)))
    return frames


def enemy_frames():
    """A red spiky ball, 20 x 20, four frames of turning spikes."""
    frames = []
    for i in range(4):
        p = Picture(20, 20)
        for k in range(8):
            angle = (k + i / 4.0) * math.pi / 4
            for r in range(6, 10):
                p.put(10 + math.cos(angle) * r, 10 + math.sin(angle) * r, (150, 20, 20))
        p.ellipse(10, 10, 6.5, 6.5, (230, 50, 40))
        p.put(7, 9, (255, 255, 255))
        p.put(12, 9, (255, 255, 255))
        p.rect(7, 12, 6, 1, (80, 0, 0))
        frames.append(outline(p, (60, 0, 0)))
    return frames


# ---- the ground --------------------------------------------------------------

TILE = 32


def tileset():
    """32 x 32 tiles in a row: grass, grass with flowers, path, stone wall."""
    rng = random.Random(33)
    tiles = []
    grass = Picture(TILE, TILE, (58, 120, 58, 255))
    for _ in range(70):
        x, y = rng.randrange(TILE), rng.randrange(TILE)
        shade = rng.choice(((48, 104, 48), (72, 140, 66), (64, 128, 60)))
        grass.put(x, y, shade)
        grass.put(x, y - 1, shade)
    tiles.append(grass)
    flowers = Picture(TILE, TILE)
    flowers.blit(grass, 0, 0)
    for _ in range(4):
        x, y = rng.randrange(3, TILE - 3), rng.randrange(3, TILE - 3)
        petal = rng.choice(((250, 240, 120), (240, 130, 200), (250, 250, 250)))
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
            flowers.put(x + dx, y + dy, petal)
        flowers.put(x, y, (230, 160, 30))
    tiles.append(flowers)
    path = Picture(TILE, TILE, (170, 140, 96, 255))
    for _ in range(40):
        x, y = rng.randrange(TILE), rng.randrange(TILE)
        path.put(x, y, rng.choice(((150, 122, 82), (190, 160, 116))))
    tiles.append(path)
    wall = Picture(TILE, TILE, (110, 110, 120, 255))
    for row in range(4):
        y0 = row * 8
        offset = 0 if row % 2 == 0 else 8
        for x0 in range(-16 + offset, TILE, 16):
            wall.rect(x0 + 1, y0 + 1, 14, 6, (140, 140, 152))
            wall.rect(x0 + 1, y0 + 1, 14, 1, (170, 170, 182))
    tiles.append(wall)
    return tiles


def ground_cells(columns, rows):
    """Which tile each cell of the room shows: walls round the edge, a cross
    of paths, grass with some flowers elsewhere."""
    rng = random.Random(7)
    cells = []
    for y in range(rows):
        row = []
        for x in range(columns):
            if x == 0 or y == 0 or x == columns - 1 or y == rows - 1:
                row.append(3)
            elif y in (rows // 2 - 1, rows // 2) or x in (columns // 2 - 1, columns // 2):
                row.append(2)
            else:
                row.append(1 if rng.random() < 0.12 else 0)
        cells.append(row)
    return cells


def ground(tiles, cells):
    out = Picture(len(cells[0]) * TILE, len(cells) * TILE)
    for y, row in enumerate(cells):
        for x, t in enumerate(row):
            out.blit(tiles[t], x * TILE, y * TILE)
    return out


# ---- lettering for the title and game-over pictures --------------------------

# A 5 x 7 block alphabet of the letters the pictures use.
GLYPHS = {
    "A": ".###.#...##...#######...##...##...#",
    "C": ".####" "#...." "#...." "#...." "#...." "#...." ".####",
    "D": "####.#...##...##...##...##...#####.",
    "E": "######....#....####.#....#....#####",
    "G": ".#####....#....#..###...##...#.###.",
    "I": "#####..#....#....#....#....#..#####",
    "L": "#....#....#....#....#....#....#####",
    "M": "#...###.###.#.##...##...##...##...#",
    "N": "#...###..##.#.##..###...##...##...#",
    "O": ".###.#...##...##...##...##...#.###.",
    "P": "####.#...##...#####.#....#....#....",
    "R": "####.#...##...#####.#..#.#...##...#",
    "S": ".#####....#.....###.....#....#####.",
    "T": "#####..#....#....#....#....#....#..",
    "V": "#...##...##...##...#.#.#..#.#...#..",
    "X": "#...##...#.#.#...#...#.#.#...##...#",
    " ": "." * 35,
}


def lettering(text, scale, colour, shadow):
    assert all(len(GLYPHS[ch]) == 35 for ch in text)
    width = (len(text) * 6 - 1) * scale + scale
    out = Picture(width, 7 * scale + scale)
    for pass_colour, shift in ((shadow, scale), (colour, 0)):
        for i, ch in enumerate(text):
            rows = GLYPHS[ch]
            for gy in range(7):
                for gx in range(5):
                    if rows[gy * 5 + gx] == "#":
                        out.rect(i * 6 * scale + gx * scale + shift, gy * scale + shift, scale, scale, pass_colour)
    return out


def centred(width, height, lines):
    out = Picture(width, height)
    y = 0
    for pic, gap in lines:
        out.blit(pic, (width - pic.width) // 2, y)
        y += pic.height + gap
    return out


def title_picture():
    return centred(
        460,
        110,
        [
            (lettering("TALVEXION", 8, (255, 214, 64), (120, 60, 10)), 12),
            (lettering("ARCADE", 4, (120, 200, 255), (20, 40, 90)), 0),
        ],
    )


def game_over_picture():
    return centred(440, 64, [(lettering("GAME OVER", 7, (255, 80, 60), (80, 10, 10)), 0)])


# ---- text in DejaVu Sans Bold --------------------------------------------------

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


class TrueTypeFont:
    """The outlines and advances of a TrueType file's simple glyphs: enough
    to draw Latin text (no hinting, no composite glyphs, no kerning)."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        count = struct.unpack_from(">H", self.data, 4)[0]
        self.tables = {}
        for i in range(count):
            tag, _, offset, length = struct.unpack_from(">4sIII", self.data, 12 + 16 * i)
            self.tables[tag.decode("latin-1")] = (offset, length)
        head = self.tables["head"][0]
        self.units_per_em = struct.unpack_from(">H", self.data, head + 18)[0]
        self.long_loca = struct.unpack_from(">h", self.data, head + 50)[0] == 1
        hhea = self.tables["hhea"][0]
        self.ascender, self.descender = struct.unpack_from(">hh", self.data, hhea + 4)
        self.metric_count = struct.unpack_from(">H", self.data, hhea + 34)[0]
        self.cmap = self._read_cmap()

    def _read_cmap(self):
        base = self.tables["cmap"][0]
        count = struct.unpack_from(">H", self.data, base + 2)[0]
        for i in range(count):
            platform, encoding, offset = struct.unpack_from(">HHI", self.data, base + 4 + 8 * i)
            sub = base + offset
            if (platform, encoding) in ((3, 1), (0, 3)) and struct.unpack_from(">H", self.data, sub)[0] == 4:
                return self._read_format4(sub)
        raise ValueError("no Unicode character map of format 4")

    def _read_format4(self, sub):
        segments = struct.unpack_from(">H", self.data, sub + 6)[0] // 2
        ends = struct.unpack_from(">%dH" % segments, self.data, sub + 14)
        starts_at = sub + 16 + 2 * segments
        starts = struct.unpack_from(">%dH" % segments, self.data, starts_at)
        deltas = struct.unpack_from(">%dh" % segments, self.data, starts_at + 2 * segments)
        ranges_at = starts_at + 4 * segments
        ranges = struct.unpack_from(">%dH" % segments, self.data, ranges_at)
        cmap = {}
        for i in range(segments):
            for code in range(starts[i], ends[i] + 1):
                if code > 0x24F:
                    break
                if ranges[i] == 0:
                    glyph = (code + deltas[i]) & 0xFFFF
                else:
                    at = ranges_at + 2 * i + ranges[i] + 2 * (code - starts[i])
                    glyph = struct.unpack_from(">H", self.data, at)[0]
                    glyph = (glyph + deltas[i]) & 0xFFFF if glyph else 0
                cmap[chr(code)] = glyph
        return cmap

    def advance(self, glyph):
        hmtx = self.tables["hmtx"][0]
        return struct.unpack_from(">H", self.data, hmtx + 4 * min(glyph, self.metric_count - 1))[0]

    def contours(self, glyph):
        """The glyph's closed outlines as lists of (x, y, on_curve) in font units."""
        loca = self.tables["loca"][0]
        if self.long_loca:
            start, end = struct.unpack_from(">II", self.data, loca + 4 * glyph)
        else:
            start, end = (2 * v for v in struct.unpack_from(">HH", self.data, loca + 2 * glyph))
        if start == end:
            return []
        at = self.tables["glyf"][0] + start
        count = struct.unpack_from(">h", self.data, at)[0]
        if count < 0:
            raise ValueError("composite glyph %d is not drawn" % glyph)
        ends = struct.unpack_from(">%dH" % count, self.data, at + 10)
        points = ends[-1] + 1
        at += 10 + 2 * count
        at += 2 + struct.unpack_from(">H", self.data, at)[0]
        flags = []
        while len(flags) < points:
            flag = self.data[at]
            at += 1
            flags.append(flag)
            if flag & 8:
                flags.extend([flag] * self.data[at])
                at += 1
        coordinates = []
        for short_bit, same_bit in ((2, 16), (4, 32)):
            value, values = 0, []
            for flag in flags:
                if flag & short_bit:
                    delta = self.data[at]
                    at += 1
                    value += delta if flag & same_bit else -delta
                elif not flag & same_bit:
                    value += struct.unpack_from(">h", self.data, at)[0]
                    at += 2
                values.append(value)
            coordinates.append(values)
        outlines, first = [], 0
        for last in ends:
            outlines.append(
                [(coordinates[0][i], coordinates[1][i], flags[i] & 1) for i in range(first, last + 1)])
            first = last + 1
        return outlines


def flatten(contour, steps=6):
    """A closed outline of on- and off-curve points as a polygon."""
    points = []
    n = len(contour)
    # Start from an on-curve point (or the midpoint of two off-curve ones).
    start = next((i for i in range(n) if contour[i][2]), None)
    if start is None:
        a, b = contour[0], contour[1]
        contour = [((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, 1)] + contour[1:] + contour[:1]
        start, n = 0, len(contour)
    ordered = contour[start:] + contour[:start]
    current = ordered[0]
    points.append(current[:2])
    i = 1
    while i <= n:
        p = ordered[i % n]
        if p[2]:
            points.append(p[:2])
            current = p
            i += 1
            continue
        nxt = ordered[(i + 1) % n]
        end = nxt if nxt[2] else ((p[0] + nxt[0]) / 2, (p[1] + nxt[1]) / 2, 1)
        for k in range(1, steps + 1):
            t = k / steps
            x = (1 - t) ** 2 * current[0] + 2 * (1 - t) * t * p[0] + t * t * end[0]
            y = (1 - t) ** 2 * current[1] + 2 * (1 - t) * t * p[1] + t * t * end[1]
            points.append((x, y))
        current = end
        i += 2 if nxt[2] else 1
    return points


def text_picture(font, text, pixels, colour, shadow=(0, 0, 0)):
    """The text set in the font pixels high (the em), anti-aliased by 4 x 4
    samples a pixel, with a one-pixel shadow down and to the right."""
    scale = pixels / font.units_per_em
    height = int(math.ceil((font.ascender - font.descender) * scale)) + 2
    edges, pen = [], 0.0
    for ch in text:
        glyph = font.cmap.get(ch, 0)
        for contour in font.contours(glyph):
            polygon = [(pen + x * scale, (font.ascender - y) * scale) for x, y in flatten(contour)]
            for a, b in zip(polygon, polygon[1:] + polygon[:1]):
                if a[1] != b[1]:
                    edges.append((a, b))
        pen += font.advance(glyph) * scale
    width = int(math.ceil(pen)) + 2
    coverage = [[0] * width for _ in range(height)]
    samples = 4
    for y in range(height):
        for sy in range(samples):
            yy = y + (sy + 0.5) / samples
            crossings = []
            for (x0, y0), (x1, y1) in edges:
                if (y0 <= yy < y1) or (y1 <= yy < y0):
                    crossings.append((x0 + (yy - y0) * (x1 - x0) / (y1 - y0), 1 if y1 > y0 else -1))
            crossings.sort()
            winding = 0
            for (xa, direction), nxt in zip(crossings, crossings[1:] + [None]):
                winding += direction
                if winding == 0 or nxt is None:
                    continue
                for sx in range(int(xa * samples), int(math.ceil(nxt[0] * samples))):
                    centre = (sx + 0.5) / samples
                    if xa <= centre < nxt[0] and 0 <= sx // samples < width:
                        coverage[y][sx // samples] += 1
    out = Picture(width + 1, height + 1)
    full = samples * samples
    for layer, (dx, dy) in ((shadow, (1, 1)), (colour, (0, 0))):
        for y in range(height):
            for x in range(width):
                if coverage[y][x]:
                    out.put(x + dx, y + dy, (*layer, round(255 * min(coverage[y][x], full) / full)))
    return out


def digits_strip(font, pixels, colour):
    """The digits 0-9 as frames of one size (DejaVu's digits share one advance)."""
    frames = [text_picture(font, d, pixels, colour) for d in "0123456789"]
    w = max(f.width for f in frames)
    h = max(f.height for f in frames)
    same = []
    for f in frames:
        p = Picture(w, h)
        p.blit(f, 0, 0)
        same.append(p)
    return strip(same)


# ---- sounds ----------------------------------------------------------------


def sox(*args):
    subprocess.run(["sox", "-V1", *map(str, args)], check=True)


def notes_file(path, notes, seconds, voice, workdir, tag):
    """A line of notes (sox note names, or None for a rest) of one length."""
    parts = []
    for i, note in enumerate(notes):
        part = os.path.join(workdir, "%s%03d.wav" % (tag, i))
        if note is None:
            sox("-n", "-r", 48000, "-c", 1, "-b", 16, part, "trim", 0, seconds)
        else:
            sox("-n", "-r", 48000, "-c", 1, "-b", 16, part, "synth", seconds, voice, note,
                "fade", "t", 0.005, seconds, seconds * 0.4, "vol", 0.6)
        parts.append(part)
    sox(*parts, path)


def sounds(outdir):
    with tempfile.TemporaryDirectory() as work:
        # Pickup: two quick rising square notes, loud and bright.
        a = os.path.join(work, "a.wav")
        b = os.path.join(work, "b.wav")
        sox("-n", "-r", 48000, "-c", 1, "-b", 16, a, "synth", 0.06, "square", 988, "fade", "t", 0, 0.06, 0.01)
        sox("-n", "-r", 48000, "-c", 1, "-b", 16, b, "synth", 0.14, "square", 1319, "fade", "t", 0, 0.14, 0.08)
        sox(a, b, os.path.join(outdir, "pickup.wav"), "norm", -0.5)
        # Hurt: a falling saw.
        sox("-n", "-r", 48000, "-c", 1, "-b", 16, os.path.join(outdir, "hurt.wav"),
            "synth", 0.35, "sawtooth", "300-60", "fade", "t", 0, 0.35, 0.2, "norm", -3)
        # Music: a plucked tune over a triangle bass, four bars, quiet (its
        # peak stays well under the pickup's, which the end-to-end test uses).
        tune = ["E5", "G5", "A5", "G5", "E5", "D5", "C5", "D5",
                "E5", "G5", "C6", "B5", "A5", "G5", "A5", None,
                "A5", "C6", "D6", "C6", "A5", "G5", "E5", "G5",
                "A5", "G5", "E5", "D5", "C5", "D5", "C5", None]
        bass = ["C3", "C3", "A2", "A2", "F2", "F2", "G2", "G2"]
        melody = os.path.join(work, "melody.wav")
        low = os.path.join(work, "bass.wav")
        notes_file(melody, tune, 0.25, "pluck", work, "m")
        notes_file(low, bass, 1.0, "triangle", work, "b")
        mixed = os.path.join(outdir, "music.wav")
        sox("-m", melody, low, mixed, "norm", -12)
        sox(mixed, "-C", 3, os.path.join(outdir, "music.ogg"))


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: demo-assets.py OUTDIR\n")
        return 2
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    strip(player_frames()).write_png(os.path.join(outdir, "player.png"))
    strip(coin_frames()).write_png(os.path.join(outdir, "coin.png"))
    strip(enemy_frames()).write_png(os.path.join(outdir, "enemy.png"))
    tiles = tileset()
    strip(tiles).write_png(os.path.join(outdir, "tiles.png"))
    ground(tiles, ground_cells(40, 24)).write_png(os.path.join(outdir, "ground.png"))
    title_picture().write_png(os.path.join(outdir, "title.png"))
    game_over_picture().write_png(os.path.join(outdir, "gameover.png"))
    # Everything else that is written is set in DejaVu Sans Bold.
    font = TrueTypeFont(DEJAVU)
    text_picture(font, "Press Enter", 22, (255, 230, 120)).write_png(os.path.join(outdir, "enter.png"))
    text_picture(font, "Arrow keys walk. Coins: 10 points. Spiky balls cost a life.", 13,
                 (220, 235, 255)).write_png(os.path.join(outdir, "help.png"))
    labels = [text_picture(font, text, 18, (255, 255, 255)) for text in ("Score", "Lives", "Best")]
    same = []
    for label in labels:
        frame = Picture(max(l.width for l in labels), max(l.height for l in labels))
        frame.blit(label, 0, 0)
        same.append(frame)
    strip(same).write_png(os.path.join(outdir, "labels.png"))
    digits_strip(font, 18, (255, 255, 255)).write_png(os.path.join(outdir, "digits.png"))
    Picture(640, 28, (0, 0, 0, 150)).write_png(os.path.join(outdir, "panel.png"))
    sounds(outdir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
