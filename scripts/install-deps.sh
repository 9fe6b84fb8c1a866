#!/bin/sh
# Installs the Debian packages that building, testing and running need.
# Quiet and quick when everything is already present.
set -eu

# The system OpenAL library is opened at run time by the audio device; sox,
# vorbis-tools and Python make the sound material of the audio tests, and
# Python and sox the demo game's pictures and sounds, and the DejaVu fonts its text;
# giflib-tools checks the GIF files the recording tests write; socat and
# Python's websockets are the network tests' and benchmarks' peers.
PACKAGES="
cmake ninja-build g++ make pkg-config ccache
libgtest-dev libgmock-dev libbenchmark-dev libboost-dev
zlib1g-dev libpng-dev libjpeg62-turbo-dev libgif-dev giflib-tools libbz2-dev libzip-dev
libjson-c-dev libcurl4-openssl-dev libssl-dev libfreetype-dev libutf8proc-dev libglm-dev fonts-dejavu-core
libx11-dev libxrandr-dev libxxf86vm-dev libgl-dev libglx-dev libgl1-mesa-dri
xvfb xauth xfonts-base xdotool
libopenal1 libvorbisidec-dev libogg-dev
libbox2d-dev
sox vorbis-tools python3
zip ca-certificates openssl
socat python3-websockets
"
# Extra packages for a named set, e.g. "bench" adds what the benchmarks need.
for set in "$@"; do
    case "$set" in
        bench) PACKAGES="$PACKAGES lua5.4 liblua5.4-dev love luajit" ;;
        fuzz) PACKAGES="$PACKAGES clang libclang-rt-14-dev" ;;
    esac
done

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "install-deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
