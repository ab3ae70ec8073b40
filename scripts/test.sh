#!/usr/bin/env bash
# Builds and runs every test in three builds:
#   1. checked: Debug assertions at -O1 with AddressSanitizer and UndefinedBehaviorSanitizer,
#      every unit test, then the Windowed ones under Xvfb;
#   2. ThreadSanitizer at -O1: the tests that run threads against each other;
#   3. Release, as the plug-in ships (LTO): the hosting tests load the built VST3 and LV2, then a
#      short run of the benchmarks.
# The three builds compile side by side: the checked build first in line, the other two at the
# lowest priority, so they take the cores the checked build and its tests leave idle (the
# framework's largest files compile alone for minutes). Each build's output goes to build/logs and is shown
# when it fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
started=$SECONDS

bash "$root/scripts/install-deps.sh"

step () { echo "== [$((SECONDS - started)) s] $*"; }

# Tests whose names hold "Windowed" need a real window: they run alone under Xvfb with the openbox
# window manager. run_windowed BUILD_DIR TEST_REGEX
run_windowed () {
    xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
        openbox >/dev/null 2>&1 &
        wm=$!
        # The tests need the window manager running: wait until it has announced itself on the
        # root window (bounded, for a busy machine); without it the windows die, so stop here.
        announced=0
        for _ in $(seq 600); do
            if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
                announced=1
                break
            fi
            sleep 0.1
        done
        if [ "$announced" != 1 ]; then
            echo "The openbox window manager did not announce itself within 60 s; the Windowed tests need it." >&2
            kill "$wm" 2>/dev/null
            exit 1
        fi
        ctest --test-dir "$0" --no-tests=error --output-on-failure -j 1 -R "$1"
        status=$?
        kill "$wm" 2>/dev/null
        exit $status' "$1" "$2"
}

# Each build folder is made once and then rebuilt incrementally; a compiler cache only costs a
# second preprocessing pass of every file here.
export CCACHE_DISABLE=1

export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

logs="$root/build/logs"
mkdir -p "$logs"

# The test builds compile the product's and the tests' own files in batches (unity builds).
common=(-G Ninja -S "$root" -DQUILLET_UNITY_BUILD=ON)

step "Configuring the three builds"
cmake "${common[@]}" -B "$root/build/check" -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE=ON \
    -DQUILLET_OPTIMISED_CHECKS=ON -DQUILLET_BUILD_BENCHMARKS=OFF -DQUILLET_BUILD_HOSTING_TESTS=OFF >"$logs/check-configure.log"
cmake "${common[@]}" -B "$root/build/tsan" -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE_THREAD=ON \
    -DQUILLET_CONCURRENT_TESTS_ONLY=ON -DQUILLET_OPTIMISED_CHECKS=ON -DQUILLET_BUILD_BENCHMARKS=OFF \
    -DQUILLET_BUILD_HOSTING_TESTS=OFF >"$logs/tsan-configure.log"
cmake "${common[@]}" -B "$root/build/bench" -DCMAKE_BUILD_TYPE=Release >"$logs/bench-configure.log"

# A failing step stops the script; builds still running in the background stop with it.
# (cmake's ninja stops its compilers when it is stopped).
trap 'for p in $(jobs -p); do pkill -TERM -P "$p" 2>/dev/null; kill "$p" 2>/dev/null; done; true' EXIT

# build NAME NICENESS JOBS TARGET...: builds in the background; its process id lands in pid_NAME.
build () {
    local name=$1 niceness=$2 parallel=$3
    shift 3
    nice -n "$niceness" cmake --build "$root/build/$name" -j "$parallel" --target "$@" >"$logs/$name-build.log" 2>&1 &
    printf -v "pid_$name" '%s' $!
}

# finish NAME: waits for a build started above; shows its log and stops here if it failed.
finish () {
    local pid_var="pid_$1"
    if ! wait "${!pid_var}"; then
        echo "The $1 build failed:"
        tail -n 200 "$logs/$1-build.log"
        exit 1
    fi
}

# The checked build gets a job per core. The other two run at the lowest priority, on what the
# checked build and its tests leave over (the tests keep their timing), with half as many jobs
# each to bound the memory of many compilers at once.
background_jobs=$(( jobs > 1 ? jobs / 2 : 1 ))
step "Building: checked (first in line), ThreadSanitizer and Release (lower priority)"
build check 0 "$jobs" QuilletTests
build tsan 19 "$background_jobs" QuilletTests
build bench 19 "$background_jobs" QuilletHostingTests QuilletBenchmarks QuilletPeerBenchmarks

finish check
step "Checked build (Debug assertions, -O1, AddressSanitizer + UndefinedBehaviorSanitizer): unit tests"
ctest --no-tests=error --test-dir "$root/build/check" --output-on-failure -j "$jobs" -E Windowed
step "Checked build: the Windowed tests under Xvfb with the openbox window manager"
run_windowed "$root/build/check" Windowed

finish tsan
step "ThreadSanitizer (-O1): the tests that run threads against each other (names holding \"Concurrent\")"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --no-tests=error --test-dir "$root/build/tsan" --output-on-failure -j "$jobs" -R Concurrent

finish bench
step "Release (LTO): hosting tests (the built VST3 and LV2 through JUCE's hosting classes)"
# Only the hosting tests are built here, not the unit tests.
ctest --no-tests=error --test-dir "$root/build/bench" --output-on-failure -j "$jobs" -R QuilletHosting -E Windowed
step "Release: the Windowed hosting tests under Xvfb"
run_windowed "$root/build/bench" "QuilletHosting.*Windowed"

step "Release: benchmarks (short run to prove they work)"
HOME="$root/build/bench/bench-home" "$root/build/bench/benchmarks/QuilletBenchmarks" --benchmark_min_time=0.01
# The modules against their peers from calf-plugins (skipped, with a note, where those are missing).
HOME="$root/build/bench/bench-home" "$root/build/bench/benchmarks/peers/QuilletPeerBenchmarks_artefacts/Release/QuilletPeerBenchmarks" --benchmark_min_time=0.01

step "All tests passed"
