#!/usr/bin/env bash
# Builds the web page for the browser tests: SOURCE_DIR, the web build folder, and the native
# build whose generators it uses. With KYV_WEB_SITE set (a folder built already) it does nothing.
# Exit 77 (skipped) where emscripten is absent.
set -euo pipefail
source_dir=$1 web_build=$2 host_build=$3
if [ -n "${KYV_WEB_SITE:-}" ]; then
    echo "using the web build in $KYV_WEB_SITE"
    exit 0
fi
if ! command -v emcmake >/dev/null || ! command -v emcc >/dev/null; then
    echo "SKIPPED: emscripten (emcmake, emcc) is not installed"
    exit 77
fi
emcmake cmake -S "$source_dir" -B "$web_build" -G Ninja -DKYV_WEB=ON -DKYV_HOST_BUILD="$host_build" >/dev/null
cmake --build "$web_build" -j 4
