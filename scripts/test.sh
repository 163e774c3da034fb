#!/usr/bin/env bash
# Builds every preset and runs every test: Linux, Linux under ASan+UBSan, the threaded tests under
# TSan, and the Windows program's tests under Wine + Xvfb. Both Windows builds (32- and 64-bit)
# compile in every run; the 32-bit product's tests run where this machine runs 32-bit programs,
# the 64-bit build's tests (64-bit Wine) where it cannot.
#
# Most tests wait on real time (recordings, reconnects, a browser's page), which leaves the
# processor half idle. So the first preset is built at once, and every other build (the fuzzers'
# too) runs behind it at the lowest priority while the tests of the presets already built run:
# the tests keep the processor they need, the builds take what is left. The fuzzers, once built,
# run beside the last tests at normal priority (their limits are wall time). Tests
# run one per core while a preset still to be tested is being built, and two per core once none
# is (only what no test waits for is left behind them). Each background build's output goes to
# build/logs/<preset>-build.log and is shown when it fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/test-env.sh

presets=(linux linux-asan linux-tsan windows-x64 windows-x86)
[ $# -gt 0 ] && presets=("$@")
fuzz=$([ $# -eq 0 ] && echo yes || echo no)
windows_tested=$(windows_test_preset)
windows_note=
# A Windows preset's tests run only where this machine can run them; windows-x86 asked for on a
# machine that cannot has the windows-x64 tests run in its place.
tests_run_for() {
  case "$1" in
    windows-x86 | windows-x64) [ "$1" = "$windows_tested" ] ;;
    *) true ;;
  esac
}
if [[ " ${presets[*]} " == *" windows-x86 "* ]] && [ "$windows_tested" = windows-x64 ]; then
  windows_note="=== windows-x86: programs built; its tests need 32-bit programs, which this machine cannot run: the windows-x64 tests ran instead"
  [[ " ${presets[*]} " == *" windows-x64 "* ]] || presets+=(windows-x64)
fi

# The presets whose tests run, in the order they run (the Windows tests early: they take
# longest), then those that only build.
tested=() built_only=()
for preset in linux windows-x64 windows-x86 linux-asan linux-tsan; do
  [[ " ${presets[*]} " == *" $preset "* ]] || continue
  if tests_run_for "$preset"; then tested+=("$preset"); else built_only+=("$preset"); fi
done
for preset in "${presets[@]}"; do
  [[ " ${tested[*]} ${built_only[*]} " == *" $preset "* ]] || tested+=("$preset")
done

build_preset() {
  local preset=$1
  cmake --preset "$preset" >/dev/null
  if ! tests_run_for "$preset"; then
    # Its test programs are the other Windows build's, which compile and run in this run: the
    # programs themselves are what this width adds, and building only them keeps the run short.
    cmake --build --preset "$preset" -j "$(nproc)" --target qiongzhi qiongzhi-cli
  elif [ "$preset" = linux-tsan ]; then
    # Only the threaded suites run under TSan: the rest of the tree is not built for it.
    cmake --build --preset "$preset" -j "$(nproc)" --target qz_threaded_tests
  else
    cmake --build --preset "$preset" -j "$(nproc)"
  fi
}

started=$SECONDS
took() { echo "$((SECONDS - $1)) s"; }
status=0
failures=()
logs="$root/build/logs"
done_dir=$(mktemp -d)
builder=
# The builder has normally ended by then: a kill that finds nothing must not fail the run (set -e
# reaches into this trap, and its status would become the script's).
trap 'if [ -n "$builder" ]; then kill "$builder" 2>/dev/null || true; fi; rm -rf "$done_dir"' EXIT
mkdir -p "$logs"
: >"$logs/background.log"

first=${tested[0]}
echo "=== $first: build"
phase=$SECONDS
build_ok=yes
build_preset "$first" || build_ok=no
echo "$build_ok" >"$done_dir/$first"
echo "=== $first: built in $(took $phase)"

# Every other build, one after another, at the lowest priority; each says when it is done. The
# fuzzers' build comes before the programs that only build, so their run (below) overlaps the
# last tests.
background=("${tested[@]:1}")
[ "$fuzz" = yes ] && background+=(fuzz)
background+=("${built_only[@]}")
(
  renice -n 19 -p "$BASHPID" >/dev/null
  for item in "${background[@]}"; do
    phase=$SECONDS
    case $item in
      fuzz) fuzz/run.sh --build-only >"$logs/fuzz-build.log" 2>&1 && result=yes || result=no ;;
      *) build_preset "$item" >"$logs/$item-build.log" 2>&1 && result=yes || result=no ;;
    esac
    echo "$item built in $(took $phase): $result" >>"$logs/background.log"
    echo "$result" >"$done_dir/$item"
  done
) &
builder=$!

# Once built, the fuzzers run 40 s each at normal priority, beside the last tests. libFuzzer's
# limit on one input is wall time: at the lowest priority, beside four TSan tests on two cores, a
# fuzzer was starved long enough to "time out" on inputs that take milliseconds.
if [ "$fuzz" = yes ]; then
  (
    while [ ! -f "$done_dir/fuzz" ] && kill -0 "$builder" 2>/dev/null; do sleep 1; done
    phase=$SECONDS
    result=no
    [ "$(cat "$done_dir/fuzz" 2>/dev/null)" = yes ] && fuzz/run.sh 40 >"$logs/fuzz-run.log" 2>&1 && result=yes
    echo "fuzz-run ran in $(took $phase): $result" >>"$logs/background.log"
    echo "$result" >"$done_dir/fuzz-run"
  ) &
  fuzz_runner=$!
fi

# Waits for a background item (of `runner`, the builder unless given); true when it succeeded.
# Its log's end is shown when it failed.
wait_for_build() {
  local item=$1 log=${2:-$logs/$1-build.log} runner=${3:-$builder}
  while [ ! -f "$done_dir/$item" ] && kill -0 "$runner" 2>/dev/null; do sleep 1; done
  [ "$(cat "$done_dir/$item" 2>/dev/null)" = yes ] && return 0
  [ -f "$log" ] && tail -n 80 "$log"
  return 1
}

# How many tests run at once: one per core while a preset still to be tested is being built (the
# build must keep pace), two per core once every tested preset is built.
test_jobs() {
  local preset
  for preset in "${tested[@]}"; do
    [ -f "$done_dir/$preset" ] || { nproc; return; }
  done
  echo $((2 * $(nproc)))
}

for preset in "${tested[@]}"; do
  if [ "$preset" != "$first" ]; then
    echo "=== $preset: build (in the background, log in build/logs/$preset-build.log)"
    if ! wait_for_build "$preset"; then
      status=1
      failures+=("$preset: the build failed")
      continue
    fi
  elif [ "$build_ok" != yes ]; then
    status=1
    failures+=("$preset: the build failed")
    continue
  fi
  jobs=$(test_jobs)
  echo "=== $preset: test ($jobs at a time)"
  phase=$SECONDS
  failed_list="build/$preset/Testing/Temporary/LastTestsFailed.log"
  rm -f "$failed_list"
  if ! ctest --preset "$preset" -j "$jobs"; then
    status=1
    failures+=("$preset: $(tr '\n' ' ' < "$failed_list" 2>/dev/null || echo 'ctest failed')")
  fi
  echo "=== $preset: tested in $(took $phase)"
done
for preset in "${built_only[@]}"; do
  if wait_for_build "$preset"; then
    echo "=== $preset: programs built; its tests do not run on this machine (the $windows_tested tests do)"
  else
    status=1
    failures+=("$preset: the build failed")
  fi
done
# Each fuzzer ran 40 s beside the tests: the whole run on a fresh machine stays within its time.
if [ "$fuzz" = yes ]; then
  if ! wait_for_build fuzz; then
    status=1
    failures+=("fuzz: the fuzzers did not build")
  elif wait_for_build fuzz-run "$logs/fuzz-run.log" "$fuzz_runner"; then
    cat "$logs/fuzz-run.log"
  else
    status=1
    failures+=("fuzz: a target found a crash (inputs in build/fuzz/findings)")
  fi
fi
sed 's/^/=== background: /' "$logs/background.log"
echo "=== the whole run: $(took $started)"
# The last lines are what a CI log shows first: name every failure there.
[ -n "$windows_note" ] && echo "$windows_note"
if [ $status -eq 0 ]; then
  echo "=== all passed: ${presets[*]}"
else
  echo "=== FAILED"
  printf '  %s\n' "${failures[@]}"
fi
exit $status
