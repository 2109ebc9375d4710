#!/usr/bin/env bash
# What the live window costs: runs kyv live on a virtual display (Xvfb, whose OpenGL is the
# software llvmpipe) with SDL's dummy sound for a while, then prints the share of one core the
# process used and its resident memory (now and at most).
#   bench/live_window.sh [KYV] [SECONDS]      (defaults: build/kyv, 30)
# SDL_RENDER_DRIVER=opengl or =software in the environment forces a renderer, for comparing.
set -euo pipefail
kyv=${1:-build/kyv}
seconds=${2:-30}
[ -x "$kyv" ] || { echo "no program $kyv" >&2; exit 2; }
kyv=$(realpath "$kyv")

measure() {
    SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} "$kyv" >/dev/null 2>&1 &
    local pid=$! ticks start end
    sleep 3   # past the window's opening
    read -r start < <(awk '{print $14 + $15}' "/proc/$pid/stat")
    sleep "$seconds"
    read -r end < <(awk '{print $14 + $15}' "/proc/$pid/stat")
    ticks=$(getconf CLK_TCK)
    local rss hwm
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
    hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    awk -v d="$((end - start))" -v t="$ticks" -v s="$seconds" -v rss="$rss" -v hwm="$hwm" \
        'BEGIN { printf "kyv live: %.1f%% of one core over %d s, RSS %.1f MB (at most %.1f MB)\n", 100 * d / t / s, s, rss / 1024, hwm / 1024 }'
}

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$kyv" "$seconds"
fi
measure
