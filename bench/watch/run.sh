#!/usr/bin/env bash
# Watching rooms unattended, for as long as a user leaves it: 100 rooms on the loopback stand-in
# platform, 5 of them (r20, r40, ... r100) going live one after another in the first half of the
# run, at the default pacing (a round of 100 × 3 s = 300 s), for 10 minutes. Prints each live
# start's delay to its recording, the peak memory (RSS summed over the program's tree, and PSS,
# which counts the pages the browser's processes share once) and average CPU of the program with
# its browser, their memory at the end against after 2 minutes, and the CPU time per room check
# against the peer measured in the same run: a bare headless Chromium, already running, opening
# the same room pages in new tabs and closing them. A run shorter than a round (--minutes) shows
# only the live starts its checks happened to reach.
# usage: bench/watch/run.sh [--minutes M] [build dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
minutes=10
if [ "${1:-}" = "--minutes" ]; then
  minutes=$2
  shift 2
fi
build=${1:-$root/build/linux}
cmake --build "$build" --target qiongzhi qz_fixture_serve >/dev/null
for tool in ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/setup.sh installs it)"; exit 1; }
done
command -v chromium >/dev/null || command -v google-chrome >/dev/null || { echo "missing: chromium"; exit 1; }
exec python3 "$root/bench/watch/watch_bench.py" "$build/src/qiongzhi" "$build/tests/fixtures/qz_fixture_serve" "$minutes"
