#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Runs the test suite of a build beside a stated load, as a desktop busy with other work would be:
#
#   scripts/under-load.sh [--runs N] [--load-cores C] [--workers W] [--no-qemu] [--copies K] [ctest argument...]
#
# The load is W processes that only use the processor (stress-ng --cpu when it is installed, else
# busy shell loops), held to the first C cores (default: all but two, at least one) and four per
# core by default, so W = 4 × C; with W = 0 the machine's other work is the only load. Beside it the suite runs as `scripts/dev.sh test` runs it: the
# tests without QEMU side by side on every core, then the QEMU tests one at a time (not with
# --no-qemu). Arguments left over go to both ctest runs (e.g. -R Rfb). The suite runs N times
# (default 3) with the same load; each run's outcome and the load average seen while it ran are
# printed, and the script fails when any run failed. With --copies K, each run starts instead K copies at
# once of each test in the script's set (COPIED_TESTS: those that hold a stand-in process to a short limit of
# the product's) and tells how many passed.
# Needs a build (scripts/dev.sh test).
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${ZOVOZU_BUILD_DIR:-$ROOT/build}"
CORES="$(nproc)"
RUNS=3
LOAD_CORES=$((CORES > 3 ? CORES - 2 : 1))
WORKERS=""
QEMU=1
COPIES=0
# The tests that give a stand-in process a short limit of the product's: each as its program and its name.
COPIED_TESTS=(
    "tests/platform/virtualization/virtualization_tests QemuMachineStartTest.AStartHeldUpAfterQemuOpensItsMonitorEndsByItselfWithinTheAnswerLimit"
    "tests/runtime/runtime_tests QEMUExecutorTest.AStopBesideAStalledTPMEmulatorEndsQEMUAndAllOfSwtpmAsStopped"
    "tests/viewmodels/viewmodels_tests LibraryViewModelTest.AStartHeldUpByAStalledDiskBeforeItsMachineEndsAtItsLimitOrAtStop"
    "tests/platform/virtualization/virtualization_tests QemuMachineSaveTest.ASaveIsGivenUpOnceItStopsMovingAndRunsOnWhileItMoves"
)
CTEST_ARGUMENTS=()
while [ "$#" -gt 0 ]; do
    case "$1" in
        --runs) RUNS="$2"; shift 2 ;;
        --load-cores) LOAD_CORES="$2"; shift 2 ;;
        --workers) WORKERS="$2"; shift 2 ;;
        --no-qemu) QEMU=0; shift ;;
        --copies) COPIES="$2"; shift 2 ;;
        -h|--help) sed -n '4,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) CTEST_ARGUMENTS+=("$1"); shift ;;
    esac
done
WORKERS="${WORKERS:-$((4 * LOAD_CORES))}"
if [ "$LOAD_CORES" -lt 1 ] || [ "$LOAD_CORES" -gt "$CORES" ]; then
    echo "--load-cores must lie between 1 and $CORES." >&2
    exit 2
fi
if [ ! -f "$BUILD/CTestTestfile.cmake" ]; then
    echo "No test build in $BUILD: build first (scripts/dev.sh test)." >&2
    exit 1
fi

load_pids=()
stop_load() {
    if [ "${#load_pids[@]}" -gt 0 ]; then
        kill "${load_pids[@]}" 2>/dev/null || true
        wait "${load_pids[@]}" 2>/dev/null || true
        load_pids=()
    fi
}
trap stop_load EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

load_cpus="0-$((LOAD_CORES - 1))"
if [ "$WORKERS" -eq 0 ]; then
    load_text="no load of its own (the machine's other work)"
elif command -v stress-ng >/dev/null; then
    load_text="stress-ng --cpu $WORKERS on cores $load_cpus of $CORES"
    taskset -c "$load_cpus" stress-ng --cpu "$WORKERS" --quiet &
    load_pids+=("$!")
else
    load_text="$WORKERS busy loops on cores $load_cpus of $CORES (stress-ng is not installed)"
    for _ in $(seq "$WORKERS"); do
        taskset -c "$load_cpus" bash -c 'while :; do :; done' &
        load_pids+=("$!")
    done
fi
echo "Load: $load_text"

load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# The load average while a run lasts, sampled every 10 s, is given as its lowest and highest one-minute figure.
sample_load() {
    local low="" high=""
    while :; do
        local now
        now="$(cut -d' ' -f1 /proc/loadavg)"
        if [ -z "$low" ] || awk -v a="$now" -v b="$low" 'BEGIN { exit !(a < b) }'; then low="$now"; fi
        if [ -z "$high" ] || awk -v a="$now" -v b="$high" 'BEGIN { exit !(a > b) }'; then high="$now"; fi
        echo "$low $high" > "$1"
        sleep 10
    done
}

cd "$BUILD"
export ZOVOZU_REQUIRE_LINUX_TEST_GUEST="${ZOVOZU_REQUIRE_LINUX_TEST_GUEST:-1}"
export ZOVOZU_REQUIRE_FUSE="${ZOVOZU_REQUIRE_FUSE:-1}"
logs="$BUILD/under-load"
mkdir -p "$logs"
failed_runs=0

# Runs K copies at once of each test of the set; fails when a copy failed.
run_copies() {
    local log="$1" status=0 entry program name
    for entry in "${COPIED_TESTS[@]}"; do
        read -r program name <<< "$entry"
        local copies=() passed=0
        for copy in $(seq "$COPIES"); do
            QT_QPA_PLATFORM=offscreen "$BUILD/$program" --gtest_filter="$name" > "$log.$copy" 2>&1 &
            copies+=("$!")
        done
        for copy in "${!copies[@]}"; do
            if wait "${copies[$copy]}"; then
                passed=$((passed + 1))
            else
                { echo "== $name, copy $((copy + 1))"; cat "$log.$((copy + 1))"; } >> "$log"
            fi
            rm -f "$log.$((copy + 1))"
        done
        echo "$passed of $COPIES copies passed: $name" | tee -a "$log"
        [ "$passed" -eq "$COPIES" ] || status=1
    done
    return "$status"
}

for run in $(seq "$RUNS"); do
    log="$logs/run-$run-$(date +%Y%m%dT%H%M%S)-$$.log"
    figures="$(mktemp)"
    sample_load "$figures" &
    sampler=$!
    started=$(date +%s)
    status=0
    if [ "$COPIES" -gt 0 ]; then
        run_copies "$log" | sed 's/^/    /' || status=1
    else
        ctest --output-on-failure --timeout 300 -j "$CORES" -LE qemu "${CTEST_ARGUMENTS[@]}" > "$log" 2>&1 || status=1
        if [ "$QEMU" -eq 1 ]; then
            ctest --output-on-failure --timeout 300 -L qemu "${CTEST_ARGUMENTS[@]}" >> "$log" 2>&1 || status=1
        fi
    fi
    kill "$sampler" 2>/dev/null
    wait "$sampler" 2>/dev/null
    read -r low high < "$figures"
    rm -f "$figures"
    summary="$(grep -E '^[0-9]+% tests passed|^[0-9]+ of [0-9]+ copies passed' "$log" | sed 's/: .*//' | tr '\n' ';' | sed 's/;$//')"
    outcome=passed
    if [ "$status" -ne 0 ]; then
        outcome=FAILED
        failed_runs=$((failed_runs + 1))
    fi
    echo "Run $run of $RUNS: $outcome in $(( $(date +%s) - started )) s, load average $low to $high (now $(load_average)): ${summary:-no tests ran}"
    if [ "$status" -ne 0 ]; then
        grep -E '^\s+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Not Run|Exception)' "$log" | sed 's/^/    /'
        echo "    Log: $log"
    fi
done
stop_load
echo "$((RUNS - failed_runs)) of $RUNS runs passed beside $load_text."
[ "$failed_runs" -eq 0 ]
