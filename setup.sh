#!/usr/bin/env bash
# Sets the project up on a Debian machine and runs it.
#   ./setup.sh show   install what is missing, build, run the show (live; without a display it
#                     renders the show to kyv.mp4 and says so)
#   ./setup.sh test   install what is missing, build, run every test
#   ./setup.sh web    install what is missing, build the web page, serve it on 127.0.0.1
#                     (PORT, default 8000) and print its address
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(build-essential cmake ninja-build pkg-config g++ clang libsdl2-dev libpng-dev libimagequant-dev
          libgtest-dev libgmock-dev libbenchmark-dev ffmpeg imagemagick xvfb xauth)
# The web page: emscripten builds it, Chromium and Firefox run its tests (node drives them,
# npm installs the driver), python3 serves it.
WEB_PACKAGES=(emscripten node-acorn chromium firefox-esr nodejs python3)

install_packages() {
    local missing=()
    for p in "${PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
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
    install_packages "${WEB_PACKAGES[@]}"
    install_web_driver
    build build
    # the live back-end's tests need a display: a virtual one, with SDL's dummy sound
    SDL_AUDIODRIVER=dummy xvfb-run -a -s "-screen 0 1024x768x24" ctest --test-dir build --output-on-failure -j "$(nproc)"
    ;;
web)
    install_packages "${WEB_PACKAGES[@]}"
    emcmake cmake -S . -B build-web -G Ninja -DKYV_WEB=ON >/dev/null
    cmake --build build-web -j "$(nproc)"
    port=${PORT:-8000}
    echo "The page: $(du -cb build-web/site/index.html build-web/site/*.js build-web/site/kyv.wasm \
                             build-web/site/kyv.00? | tail -1 | cut -f1) bytes in build-web/site"
    echo "Open http://127.0.0.1:$port/ (Ctrl-C stops the server)"
    exec python3 -m http.server "$port" --bind 127.0.0.1 --directory build-web/site
    ;;
*)
    echo "usage: $0 show|test|web" >&2
    exit 2
    ;;
esac
