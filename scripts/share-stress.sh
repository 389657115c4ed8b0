#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# The long form of the QEMU tests that pause, resume, save and restore the Linux test guest while it
# writes to its shared folder without a pause: a guest whose share loses a request stops writing.
#
#   scripts/share-stress.sh [pause-cycles] [saves] [virtiofsd ...]
#
# Runs each test once for every virtiofsd named (the installed one when none is), with
# pause-cycles pauses and resumes (default 10000) and saves each taken while a request waits
# (default 300), and prints one line of outcome per run. ZOVOZU_SHARE_SEED fixes the random
# holds; ZOVOZU_SHARE_STALL_SECONDS (default 60 here) is how long a writer may go without a
# line before its share counts as hung. Needs a build (scripts/dev.sh test) and its Linux test guest.
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${ZOVOZU_BUILD_DIR:-$ROOT/build}"
TESTS="$BUILD/tests/runtime/runtime_linux_guest_tests"
CYCLES="${1:-10000}"
SAVES="${2:-300}"
shift $(( $# < 2 ? $# : 2 ))
DAEMONS=("$@")
[ "${#DAEMONS[@]}" -gt 0 ] || DAEMONS=("")

if [ ! -x "$TESTS" ]; then
    echo "No $TESTS: build first (scripts/dev.sh test)." >&2
    exit 1
fi
export ZOVOZU_REQUIRE_LINUX_TEST_GUEST=1 QT_QPA_PLATFORM=offscreen
export ZOVOZU_SHARE_STALL_SECONDS="${ZOVOZU_SHARE_STALL_SECONDS:-60}"
logs="$BUILD/share-stress"
mkdir -p "$logs"
status=0
for daemon in "${DAEMONS[@]}"; do
    name="$( { [ -n "$daemon" ] && "$daemon" --version; } 2>/dev/null || echo "installed virtiofsd")"
    for test in AGuestWritingWithoutAPauseWritesOnAfterEveryPauseAndResume AGuestSavedWhileARequestWaitsOnItsShareWritesOnAfterTheRestore; do
        log="$logs/$test-$(date +%Y%m%dT%H%M%S)-$$.log"
        started=$(date +%s)
        if ZOVOZU_TEST_VIRTIOFSD="$daemon" ZOVOZU_SHARE_CYCLES="$CYCLES" ZOVOZU_SHARE_SAVES="$SAVES" \
                "$TESTS" --gtest_filter="LinuxGuestSaveRestoreTest.$test" > "$log" 2>&1; then
            outcome="passed"
        else
            outcome="FAILED: $(grep -m1 -o 'the share hung[^:]*\|request(s) waited at the save\|no pause caught a request waiting' "$log" || echo "see the log")"
            status=1
        fi
        echo "$name | $test | $outcome | $(( $(date +%s) - started )) s | $(grep -m1 -o 'seed [0-9]*' "$log") | $log"
    done
done
exit "$status"
