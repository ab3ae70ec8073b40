#!/usr/bin/env bash
# Builds and runs every test in three builds:
#   1. checked: Debug assertions at -O1 with AddressSanitizer and UndefinedBehaviorSanitizer,
#      every unit test, then the Windowed ones under Xvfb;
#   2. ThreadSanitizer at -O1: the tests that run threads against each other;
#   3. Release, as the plug-in ships (LTO): the hosting tests load the built VST3 and LV2, then a
#      short run of the benchmarks.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
started=$SECONDS

bash "$root/scripts/install-deps.sh"

step () { echo "== [$((SECONDS - started)) s] $*"; }

# Tests whose names hold "Windowed" need a real window: they run alone under Xvfb with the openbox
# window manager.
run_windowed () {
    xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
        openbox >/dev/null 2>&1 &
        wm=$!
        sleep 1
        ctest --test-dir "$0" --output-on-failure -j 1 -R Windowed
        status=$?
        kill "$wm" 2>/dev/null
        exit $status' "$1"
}

# Each build folder is made once and then rebuilt incrementally; a compiler cache only costs a
# second preprocessing pass of every file here.
export CCACHE_DISABLE=1

export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

step "Checked build (Debug assertions, -O1, AddressSanitizer + UndefinedBehaviorSanitizer): unit tests"
cmake -G Ninja -S "$root" -B "$root/build/check" -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE=ON \
    -DQUILLET_OPTIMISED_CHECKS=ON -DQUILLET_BUILD_BENCHMARKS=OFF -DQUILLET_BUILD_HOSTING_TESTS=OFF
cmake --build "$root/build/check" --target QuilletTests
step "Checked build: unit tests"
ctest --test-dir "$root/build/check" --output-on-failure -j "$jobs" -E Windowed
step "Checked build: the Windowed tests under Xvfb with the openbox window manager"
run_windowed "$root/build/check"

step "ThreadSanitizer build (-O1): the tests that run threads against each other (names holding \"Concurrent\")"
cmake -G Ninja -S "$root" -B "$root/build/tsan" -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE_THREAD=ON -DQUILLET_CONCURRENT_TESTS_ONLY=ON \
    -DQUILLET_OPTIMISED_CHECKS=ON -DQUILLET_BUILD_BENCHMARKS=OFF -DQUILLET_BUILD_HOSTING_TESTS=OFF
cmake --build "$root/build/tsan" --target QuilletTests
step "ThreadSanitizer: tests"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir "$root/build/tsan" --output-on-failure -j "$jobs" -R Concurrent

step "Release build (LTO): the plug-in, the hosting tests and the benchmarks"
cmake -G Ninja -S "$root" -B "$root/build/bench" -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build/bench" --target QuilletHostingTests QuilletBenchmarks QuilletPeerBenchmarks
step "Release: hosting tests (the built VST3 and LV2 through JUCE's hosting classes)"
# The unit test executable is not built here; its placeholder test is left out.
ctest --test-dir "$root/build/bench" --output-on-failure -j "$jobs" -E "Windowed|_NOT_BUILT"
step "Release: the Windowed hosting tests under Xvfb"
run_windowed "$root/build/bench"

step "Release: benchmarks (short run to prove they work)"
HOME="$root/build/bench/bench-home" "$root/build/bench/benchmarks/QuilletBenchmarks" --benchmark_min_time=0.01
# The modules against their peers from calf-plugins (skipped, with a note, where those are missing).
HOME="$root/build/bench/bench-home" "$root/build/bench/benchmarks/peers/QuilletPeerBenchmarks_artefacts/Release/QuilletPeerBenchmarks" --benchmark_min_time=0.01

step "All tests passed"
