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
    # The meadow's tileset: position 0 is the empty tile of a tilemap.
    strip([Picture(TILE, TILE)] + tileset()).write_png(os.path.join(outdir, "tiles.png"))
    # The writing is drawn by the game with draw_text in fonts the builder
    # makes from DejaVu Sans Bold; only the band behind the head-up display
    # is a picture.
    Picture(640, 28, (0, 0, 0, 150)).write_png(os.path.join(outdir, "panel.png"))
    sounds(outdir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
