#!/usr/bin/env bash
# Sets the project up on a Debian machine and runs it.
#   ./setup.sh show   install what is missing, build, run the show (live; without a display it
#                     renders the show to kyv.mp4 and says so)
#   ./setup.sh test   install what is missing, build, run every test
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(build-essential cmake ninja-build pkg-config g++ clang libsdl2-dev libpng-dev libimagequant-dev
          libgtest-dev libgmock-dev libbenchmark-dev libsoxr-dev libspeexdsp-dev ffmpeg imagemagick xvfb xauth)

install_packages() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

build() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)"
}

case "${1:-}" in
show)
    install_packages
    build build
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        exec ./build/kyv
    fi
    echo "No display here: rendering the show to kyv.mp4 instead."
    ./build/kyv --headless --video kyv.mp4
    echo "The show is in $(pwd)/kyv.mp4"
    ;;
test)
    install_packages
    build build
    # the live back-end's tests need a display: a virtual one, with SDL's dummy sound
    SDL_AUDIODRIVER=dummy xvfb-run -a -s "-screen 0 1024x768x24" ctest --test-dir build --output-on-failure -j "$(nproc)"
    ;;
*)
    echo "usage: $0 show|test" >&2
    exit 2
    ;;
esac
