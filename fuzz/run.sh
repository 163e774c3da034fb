#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (default 60 s).
# Exit status non-zero when a target finds a crash; the input is left in build/fuzz/findings.
# usage: fuzz/run.sh [seconds] | fuzz/run.sh --build-only
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
seconds=${1:-60}
build="$root/build/fuzz"
command -v clang++ >/dev/null || { echo "fuzz: clang++ missing (scripts/setup.sh installs it)" >&2; exit 1; }
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"
[ "$seconds" = --build-only ] && exit 0
mkdir -p "$build/findings"
targets=(capture_request_fuzzer settings_ini_fuzzer cookies_merge_fuzzer record_playlist_fuzzer)
# Runs one target for the time given; its log and result stay in the build folder.
run_target() {
  local target=$1
  local corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  local seeds="$here/${target%%_*}/corpus"
  # libFuzzer's progress runs to megabytes: it goes to a log, and only a finding is shown.
  "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/findings/" "$corpus" "$seeds" >"$build/$target.log" 2>&1
}
# Each target uses one core: as many run side by side as the machine has cores, so every target
# still gets its whole time of one core.
cores=$(nproc)
status=0
for ((first = 0; first < ${#targets[@]}; first += cores)); do
  batch=("${targets[@]:first:cores}")
  pids=()
  for target in "${batch[@]}"; do
    echo "=== fuzz: $target for ${seconds}s"
    run_target "$target" &
    pids+=($!)
  done
  for i in "${!batch[@]}"; do
    log="$build/${batch[$i]}.log"
    if ! wait "${pids[$i]}"; then
      grep -v -E '^#[0-9]+' "$log" | tail -60
      status=1
    else
      grep -E '^(Done|stat::number_of_executed_units)' "$log" || true
    fi
  done
done
exit $status
