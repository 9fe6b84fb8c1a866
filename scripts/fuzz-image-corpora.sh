#!/bin/sh
# Seeds the image decoders' fuzz corpora from the decoder tests' fixtures:
# PNG, JPEG and GIF files as they are, and compressed texture pages written
# from PNG fixtures by tvximage (plain and bzip2-wrapped).
set -eu
out="$1"
fixtures=tests/Files/Graphics_API/fixtures
for kind in png jpeg gif qoif; do mkdir -p "$out/corpus-$kind"; done
cp "$fixtures"/*.png tests/Files/Graphics_API/pngsuite/*.png "$out/corpus-png/"
cp "$fixtures"/*.jpg "$out/corpus-jpeg/"
cp "$fixtures"/*.gif "$out/corpus-gif/"
for png in "$fixtures"/png_rgba8.png "$fixtures"/png_p4_trns.png "$fixtures"/png_g16.png; do
    name=$(basename "$png" .png)
    "$out/tvximage" "$png" -o "$out/corpus-qoif/$name.fioq"
    "$out/tvximage" "$png" -o "$out/corpus-qoif/$name.2zoq" --bzip2
done
