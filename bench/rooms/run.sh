#!/usr/bin/env bash
# Click to answer of the main window and the rooms window ("直播间列表") while 500 watched rooms,
# 8 of them recording, update the list, against the same windows over one quiet room, measured in
# the same run. Target: every click answered within 100 ms. Runs on the session's display, or on a
# virtual one (Xvfb) when there is none.
# usage: bench/rooms/run.sh [clicks per run, default 200] [build dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
clicks=${1:-200}
build=${2:-$root/build/linux}
[ -d "$build" ] || cmake --preset linux >/dev/null
cmake --build "$build" --target qz_rooms_click_bench >/dev/null
if [ -z "${DISPLAY:-}" ]; then
  command -v Xvfb >/dev/null || { echo "missing: Xvfb (scripts/setup.sh installs it)"; exit 1; }
  export DISPLAY=:96
  Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true' EXIT
  for _ in $(seq 50); do xdpyinfo -display "$DISPLAY" >/dev/null 2>&1 && break; sleep 0.1; done
fi
"$build/bench/rooms/qz_rooms_click_bench" "$clicks"
