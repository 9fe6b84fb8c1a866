#!/usr/bin/env python3
"""Seeds the fuzz corpora of the readers that take no game file: skeleton
atlases with their JSON (fuzz_skeleton), controller mapping texts
(fuzz_gamepad), the game's own input recordings (fuzz_recording), raw
input frames (fuzz_rawinput) and the debugger's code fragments
(fuzz_fragments, made by the tests' debugger client).

    scripts/fuzz-input-corpora.py build-fuzz
"""
import os
import struct
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SKELETONS = os.path.join(ROOT, "tests/Files/Animation/fixtures")
RIG = os.path.join(ROOT, "fuzz/skeleton")
MAPPINGS = os.path.join(ROOT, "tests/Files/IO/controller-mappings/gamecontrollerdb.txt")
sys.path.insert(0, os.path.join(ROOT, "tests/peers"))
import txdebug  # noqa: E402  (the fragments as the debugger client writes them)

# The test pad of fuzz_gamepad and the mapping lines that fit it.
PAD_GUID = "030000005e0400008e02000010010000"

# Sizes of the input state, as the input layer has them.
KEYS = 256
MICE = 10
BUTTONS = 5
KEYBOARD_STRING = 1025
RECORDING_VERSION = 20817


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(directory, name, data):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def skeleton_input(atlas, json):
    """The target's input: a first byte that splits the rest exactly between
    the atlas and the JSON (blanks between the two absorb the rounding)."""
    for pad in range(0, 512):
        body = atlas + b"\n" * pad + json
        for first in range(256):
            if (len(body)) * first // 255 == len(atlas) + pad:
                return bytes([first]) + body
            if (len(body)) * first // 255 > len(atlas) + pad:
                break
    raise SystemExit("no split byte for an atlas of %d bytes" % len(atlas))


def skeletons(out):
    pairs = {
        "hero": ("hero.atlas", "hero.json"),
        "three": ("three.atlas", "three.json"),
        "broken": ("hero.atlas", "broken.json"),
    }
    for name, (atlas, json) in pairs.items():
        write(out, name, skeleton_input(read(os.path.join(SKELETONS, atlas)), read(os.path.join(SKELETONS, json))))
    write(out, "rig", skeleton_input(read(os.path.join(RIG, "rig.atlas")), read(os.path.join(RIG, "rig.json"))))


def gamepads(out):
    lines = read(MAPPINGS).decode("utf-8").splitlines()
    linux = [l for l in lines if "platform:Linux" in l]
    pad = [l for l in linux if l.startswith(PAD_GUID)]
    write(out, "pad", (pad[0] + "\n").encode())
    # The same pad with every kind of binding: half axes, inverted axes,
    # axes as buttons, buttons and hats as axes, indices past the device's.
    variants = [
        PAD_GUID + ",Halves,a:b0,b:b1,leftx:-a0,lefty:+a1,rightx:a3~,righty:a4~,lefttrigger:+a2,"
        "righttrigger:-a5,dpup:-a7,dpdown:+a7,dpleft:-a6,dpright:+a6,platform:Linux,",
        PAD_GUID + ",Crossed,a:a0,b:+a1,x:h0.1,y:h0.4,leftx:b0,lefty:h0.2,rightx:b254,righty:a62,"
        "leftshoulder:h3.8,rightshoulder:b11,guide:b8,start:b7,back:b6,leftstick:b9,rightstick:b10,"
        "platform:Linux,",
        "# a comment line\n" + PAD_GUID + ",Sparse,a:b0,platform:Linux,\r\n" + PAD_GUID + ",Newest,x:b3,wobble:b1,"
        "y:z9,platform:Windows,",
        PAD_GUID + ",Cut,a:b0,b:b1,nocolon,x:b2,",
    ]
    for i, text in enumerate(variants):
        write(out, "pad-%d" % i, (text + "\n").encode())
    # Lines of other pads as the database holds them.
    write(out, "database", ("\n".join(linux[:60]) + "\n").encode())


def recording(flags, frames, name=b"seed"):
    """A recording as it is before compression."""
    header = struct.pack("<iII", RECORDING_VERSION, 1234, 3)
    header += struct.pack("<16I", *range(100, 116))
    header += struct.pack("<iii", 0, len(frames), flags) + name + b"\0"
    body = b""
    mice = MICE if flags & 2 else (1 if flags & 1 else 0)
    for step, frame in enumerate(frames):
        for device in range(mice):
            values = [10 * step + device, 5 * step, frame.get("last", 0), frame.get("button", 0)]
            for button in range(BUTTONS):
                held = button + 1 in frame.get("buttons", ())
                values += [int(held), int(not held and step % 2 == 1), int(held and step % 2 == 0)]
            values += [int(step == 1), int(step == 2)]
            body += struct.pack("<%di" % len(values), *values)
        if flags & 4:
            keys = frame.get("keys", ())
            values = [max(keys, default=0), keys[0] if keys else 0]
            for key in range(KEYS):
                down = key in keys
                values += [int(down), int(key == 65 and not down), int(down and step == 0)]
            values += [int(bool(keys)), 0, int(bool(keys))]
            body += struct.pack("<%di" % len(values), *values)
    return header + body


def recordings(out):
    frames = [{"keys": (65, 16), "buttons": (1,), "button": 1, "last": 1}, {"keys": (65,)}, {"buttons": (3,)}, {}]
    write(out, "mouse", recording(1, frames))
    write(out, "keyboard-mouse", recording(5, frames))
    write(out, "all-mice", recording(2, frames[:2]))
    write(out, "everything", recording(7, frames, b"named recording"))
    write(out, "short", recording(5, frames)[:-100])
    # One as its file is: the zlib stream itself.
    write(out, "compressed", zlib.compress(recording(4, frames[:2])))


def raw_frame(step, text, keys, buttons):
    chars = [ord(c) for c in text] + [0] * (KEYBOARD_STRING - len(text))
    frame = struct.pack("<i", ord(text[-1]) if text else 0)
    frame += struct.pack("<%di" % KEYBOARD_STRING, *chars)
    frame += struct.pack("<ii", keys[-1] if keys else 0, keys[0] if keys else 0)
    frame += bytes(int(k in keys) for k in range(KEYS))
    frame += bytes(int(k in keys and step == 1) for k in range(KEYS))
    frame += bytes(int(k in keys and step == 0) for k in range(KEYS))
    frame += struct.pack("<%di" % MICE, *([buttons[0] if buttons else 0] * MICE))
    frame += struct.pack("<%di" % MICE, *([buttons[-1] if buttons else 0] * MICE))
    for _ in range(3):
        frame += bytes(int(b + 1 in buttons) for _ in range(MICE) for b in range(BUTTONS))
    frame += bytes([step == 1] * MICE) + bytes([step == 2] * MICE) + bytes(8)
    frame += struct.pack("<ii", 20 * step, 10 * step)
    assert len(frame) == 5146
    return frame


def raw_inputs(out):
    frames = [raw_frame(0, "h", (72, 16), (1,)), raw_frame(1, "hi\u00e9", (73,), ()),
              raw_frame(2, "hi\u00e9\U0001F600", (), (2, 3))]
    write(out, "three-frames", b"".join(frames))
    write(out, "torn", frames[0] + frames[1][:1000])


def fragments(out):
    """Watches on the names of fuzz_fragments' game, and code that must be
    refused: the stack takers, a break word, an open with-block, words
    shorter than their handlers read."""
    write(out, "global", txdebug.fragment_push_global("counter"))
    write(out, "call", txdebug.fragment_code(["call", "txs_Script_add", "2", "3"]))
    write(out, "string", txdebug.fragment_code(["string", "some", "text"]))
    write(out, "spin", txdebug.fragment_code(["call", "txs_Script_spin"]))
    write(out, "deep", txdebug.fragment_code(["call", "txs_Script_deep"]))
    write(out, "array", txdebug.fragment_code(["call", "array_length", "7"]))
    for name, words in txdebug.HOSTILE_FRAGMENTS.items():
        write(out, name, txdebug.fragment_words(words))
    # The input that found push.g reading past a one-word fragment, as found.
    write(out, "pushg-e-found", bytes.fromhex("01000000780400000000000fc200000000000000000000000000000000"))


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: fuzz-input-corpora.py BUILD_DIR")
    build = sys.argv[1]
    skeletons(os.path.join(build, "corpus-skeleton"))
    gamepads(os.path.join(build, "corpus-gamepad"))
    recordings(os.path.join(build, "corpus-recording"))
    raw_inputs(os.path.join(build, "corpus-rawinput"))
    fragments(os.path.join(build, "corpus-fragments"))


if __name__ == "__main__":
    main()
