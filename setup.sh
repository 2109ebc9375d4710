#!/usr/bin/env bash
# Sets the project up on a Debian machine and runs it.
#   ./setup.sh show   install what watching needs, build the programs, run the show (live; without
#                     a display it renders the show to build/kyv.mp4 and says so)
#   ./setup.sh test   install the rest too (tests, benchmarks, packaging and its checks), build
#                     everything, run every test
#   ./setup.sh web    install what the web page needs, build it, serve it on 127.0.0.1
#                     (PORT, default 8000, or the next free port above it) and print its address
set -euo pipefail
cd "$(dirname "$0")"

# What building and watching the show needs (every build makes the man pages: help2man).
SHOW_PACKAGES=(
    build-essential
    cmake
    help2man
    ninja-build
    pkg-config
    g++
    libsdl2-dev
    libpng-dev
    libimagequant-dev
    libcli11-dev
    libsoxr-dev
    libflac-dev
    ffmpeg
    console-setup-linux
    zlib1g-dev
)
# What the tests, the benchmarks, the package and its checks (lintian, hardening-check from
# devscripts) and the fuzz build need besides.
TEST_PACKAGES=(
    clang
    libgtest-dev
    libgmock-dev
    libbenchmark-dev
    imagemagick
    xvfb
    xauth
    dpkg-dev
    lintian
    devscripts
    libspeexdsp-dev
)
# The web page: emscripten builds it, Chromium and Firefox run its tests (node drives them,
# npm installs the driver), python3 serves it.
WEB_PACKAGES=(
    emscripten
    node-acorn
    chromium
    firefox-esr
    nodejs
    python3
)

APT_LOG=build/setup-apt.log

install_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    mkdir -p "$(dirname "$APT_LOG")"
    echo "Installing ${missing[*]} (apt-get's output: $APT_LOG)"
    if ! { $sudo apt-get update && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"; } \
            >"$APT_LOG" 2>&1; then
        echo "Installing packages failed; the end of $APT_LOG:" >&2
        tail -n 20 "$APT_LOG" >&2
        exit 1
    fi
}

# The browser tests' driver (puppeteer-core) from npm, as package-lock.json pins it.
install_web_driver() {
    if ! command -v npm >/dev/null; then install_packages npm; fi
    local lock=tests/web/package-lock.json installed=tests/web/node_modules/.package-lock.json
    if [ ! -f "$installed" ] || [ "$lock" -nt "$installed" ]; then
        (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
    fi
}

build() {
    cmake --preset release "$@" >/dev/null
    cmake --build --preset release -j "$(nproc)"
}

case "${1:-}" in
show)
    install_packages "${SHOW_PACKAGES[@]}"
    build -DKYV_TESTS=OFF -DKYV_BENCH=OFF
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        exec ./build/kyv
    fi
    echo "No display here: rendering the show to build/kyv.mp4 instead."
    ./build/kyv --headless --video build/kyv.mp4
    echo "The show is in $(pwd)/build/kyv.mp4"
    ;;
test)
    install_packages "${SHOW_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WEB_PACKAGES[@]}"
    install_web_driver
    build -DKYV_TESTS=ON -DKYV_BENCH=ON
    # the live back-end's tests need a display: a virtual one (the preset sets SDL's dummy sound)
    xvfb-run -a -s "-screen 0 1024x768x24" ctest --preset release -j "$(nproc)"
    ;;
web)
    install_packages "${SHOW_PACKAGES[@]}" "${WEB_PACKAGES[@]}"
    emcmake cmake -S . -B build-web -G Ninja -DKYV_WEB=ON >/dev/null
    cmake --build build-web -j "$(nproc)"
    echo "The page: $(du -cb build-web/site/index.html build-web/site/*.js build-web/site/kyv.wasm \
                             build-web/site/kyv.00? | tail -1 | cut -f1) bytes in build-web/site"
    # From PORT up: a port that is taken is one line, and the next free one is used.
    exec python3 web/serve.py build-web/site "${PORT:-8000}"
    ;;
*)
    echo "usage: $0 show|test|web" >&2
    exit 2
    ;;
esac
