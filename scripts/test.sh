#!/usr/bin/env bash
# Builds and runs every test: unit tests and the hosting test (Debug), the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a short run of the benchmarks (Release).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

bash "$root/scripts/install-deps.sh"

echo "== Debug build: unit tests and hosting test"
cmake -G Ninja -S "$root" -B "$root/build/debug" -DCMAKE_BUILD_TYPE=Debug
cmake --build "$root/build/debug"
ctest --test-dir "$root/build/debug" --output-on-failure -j "$jobs" -E Windowed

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

echo "== Windowed tests (names holding \"Windowed\"): a real window under Xvfb with the openbox window manager"
run_windowed "$root/build/debug"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: unit tests"
cmake -G Ninja -S "$root" -B "$root/build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE=ON -DQUILLET_BUILD_BENCHMARKS=OFF -DQUILLET_BUILD_HOSTING_TESTS=OFF
cmake --build "$root/build/sanitize" --target QuilletTests
ASAN_OPTIONS=detect_leaks=0:halt_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$root/build/sanitize" --output-on-failure -j "$jobs" -E Windowed
echo "== AddressSanitizer + UndefinedBehaviorSanitizer: the Windowed tests under Xvfb"
ASAN_OPTIONS=detect_leaks=0:halt_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_windowed "$root/build/sanitize"

echo "== ThreadSanitizer: the tests that run threads against each other (names holding \"Concurrent\")"
cmake -G Ninja -S "$root" -B "$root/build/tsan" -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE_THREAD=ON -DQUILLET_BUILD_BENCHMARKS=OFF -DQUILLET_BUILD_HOSTING_TESTS=OFF
cmake --build "$root/build/tsan" --target QuilletTests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir "$root/build/tsan" --output-on-failure -j "$jobs" -R Concurrent

echo "== Release build: benchmarks (short run to prove they work)"
cmake -G Ninja -S "$root" -B "$root/build/bench" -DCMAKE_BUILD_TYPE=Release -DQUILLET_BUILD_TESTS=OFF
cmake --build "$root/build/bench" --target QuilletBenchmarks QuilletPeerBenchmarks
HOME="$root/build/bench/bench-home" "$root/build/bench/benchmarks/QuilletBenchmarks" --benchmark_min_time=0.01
# The modules against their peers from calf-plugins (skipped, with a note, where those are missing).
HOME="$root/build/bench/bench-home" "$root/build/bench/benchmarks/peers/QuilletPeerBenchmarks_artefacts/Release/QuilletPeerBenchmarks" --benchmark_min_time=0.01

echo "== All tests passed"
