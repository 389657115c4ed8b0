#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Drives scripts/dev.sh's own steps where they stop or report, without network or root: apt-get, apt-cache,
# dpkg's tools, id and ctest are fakes.
# shellcheck disable=SC2034 # the settings made after sourcing dev.sh are read by its functions
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
FAKES="$WORK/bin"
mkdir -p "$FAKES"

fake() {
    printf '#!/bin/sh\n%s\n' "$2" > "$FAKES/$1"
    chmod +x "$FAKES/$1"
}

# A user, not root, unless FAKE_ROOT is set.
fake id '
case "$1" in
    -un) [ -n "${FAKE_ROOT:-}" ] && echo root || echo tester ;;
    *) [ -n "${FAKE_ROOT:-}" ] && echo 0 || echo 1000 ;;
esac'
# sudo: runs the command, or refuses as sudo does for a user it does not allow when FAKE_SUDO_REFUSES is set.
fake sudo '
if [ -n "${FAKE_SUDO_REFUSES:-}" ]; then echo "tester is not in the sudoers file." >&2; exit 1; fi
exec "$@"'
# apt-get: an update or install that fails with FAKE_APT_FAILURE; an install prints as much as dpkg does. The
# sources hold a mirror for bookworm (none with FAKE_NO_MIRROR), and one for bookworm-backports with FAKE_BACKPORTS.
# Offline (FAKE_OFFLINE), an update warns of each list it could not fetch and exits 0, as apt-get does, and a
# download fails; an install that fails prints the lines of FAKE_INSTALL_FAILURE.
fake apt-get '
offline() { echo "W: Failed to fetch http://mirror.invalid/debian/dists/bookworm/InRelease  Temporary failure resolving '"'"'mirror.invalid'"'"'" >&2
    echo "W: Some index files failed to download. They have been ignored, or old ones used instead." >&2; }
case "$1" in
    indextargets) [ -n "${FAKE_NO_MIRROR:-}" ] && exit 0; echo "http://mirror.invalid/debian bookworm"
        [ -z "${FAKE_BACKPORTS:-}" ] || echo "http://mirror.invalid/debian bookworm-backports" ;;
    update) [ -z "${FAKE_APT_FAILURE:-}" ] || { echo "E: $FAKE_APT_FAILURE" >&2; exit 100; }
        [ -z "${FAKE_OFFLINE:-}" ] || offline ;;
    install) i=0; while [ $i -lt 500 ]; do echo "Selecting previously unselected package p$i."; i=$((i + 1)); done
        [ -z "${FAKE_APT_FAILURE:-}" ] || { echo "E: $FAKE_APT_FAILURE" >&2; exit 100; }
        [ -z "${FAKE_INSTALL_FAILURE:-}" ] || { printf "%b\\n" "$FAKE_INSTALL_FAILURE" >&2; exit 100; } ;;
    download) [ -z "${FAKE_DOWNLOAD_FAILURE:-}" ] || { echo "E: $FAKE_DOWNLOAD_FAILURE" >&2; exit 100; }
        [ -z "${FAKE_OFFLINE:-}" ] || { offline; exit 100; } ;;
esac'
fake apt-cache 'echo "linux-image-arm64"; echo "  Depends: linux-image-6.1.0-99-arm64"'
# Every package is missing.
fake dpkg-query 'exit 1'
# df -Pk: 100 GiB free, but only 12 MiB on the disk of the folder FAKE_FULL_FOLDER.
fake df '
for folder; do :; done
[ "$folder" = "${FAKE_FULL_FOLDER:-}" ] && free=12288 || free=104857600
echo "Filesystem 1024-blocks Used Available Capacity Mounted on"
echo "/dev/fake 209715200 1 $free 1% /"'
# cmake: a set-up of a build folder that fails with FAKE_CONFIGURE_FAILURE, and a build that fails with FAKE_BUILD_FAILURE
# as ninja does.
fake cmake '
case "$1" in
    --build) [ -z "${FAKE_BUILD_FAILURE:-}" ] && exit 0
        echo "FAILED: views/CMakeFiles/zovozu_views.dir/library/VMCardDelegate.cpp.o"
        echo "$FAKE_BUILD_FAILURE"
        echo "ninja: build stopped: subcommand failed."
        exit 1 ;;
    *) [ -z "${FAKE_CONFIGURE_FAILURE:-}" ] && exit 0
        echo "CMake Error at CMakeLists.txt:9 (find_package): $FAKE_CONFIGURE_FAILURE" >&2
        exit 1 ;;
esac'
# ctest: the half that FAKE_FAILING_HALF names ("others" or "qemu") fails; each run is noted in $WORK/ctest-runs.
fake ctest '
case " $* " in *" -L qemu "*) half=qemu ;; *) half=others ;; esac
echo "$half" >> "$WORK_DIR/ctest-runs"
[ "${FAKE_FAILING_HALF:-}" != "$half" ]'

# Runs the shell function call $1 of a sourced dev.sh in a shell of its own; its output goes to $WORK/output,
# its status to $WORK/status.
run_step() {
    rm -f "$WORK/ctest-runs"
    (
        set -e
        export PATH="$FAKES:$PATH" WORK_DIR="$WORK" TMPDIR="$WORK"
        source "$ROOT/scripts/dev.sh"
        BUILD="$WORK/build"
        LINUX_TEST_GUEST_DIR="$BUILD/linux-test-guest"
        mkdir -p "$BUILD"
        eval "$1"
    ) > "$WORK/output" 2>&1
    echo $? > "$WORK/status"
    [ -z "${SHOW_OUTPUT:-}" ] || cat "$WORK/output"
}

failures=0
check() {
    local what="$1"
    shift
    if ! "$@"; then
        echo "FAILED: $what" >&2
        sed 's/^/    | /' "$WORK/output" >&2
        failures=$((failures + 1))
    fi
}
says() { grep -qF -- "$1" "$WORK/output"; }
succeeded() { [ "$(cat "$WORK/status")" = 0 ]; }
lines() { [ "$(wc -l < "$WORK/output")" = "$1" ]; }

echo "A user without sudo is told to run the set-up as root or to install sudo"
run_step 'SUDO=no-such-sudo; install_missing_packages'
check "fails" eval '! succeeded'
check "says why and what to do" says "dev.sh: Installing what is missing needs root, and no-such-sudo is not installed. Run scripts/dev.sh as root, or install sudo"
check "no shell error" eval '! says "command not found"'
FAKE_ROOT=1 run_step 'SUDO=no-such-sudo; install_missing_packages'
check "root needs no sudo" succeeded

echo "A sudo that refuses is told as sudo's refusal, not as the network's fault"
# With bookworm-backports missing, the first command as root writes its source; with it present, apt-get updates.
for backports in "" 1; do
    FAKE_SUDO_REFUSES=1 FAKE_BACKPORTS="$backports" run_step 'debian_codename() { echo bookworm; }; install_qemu'
    check "fails (backports ${backports:-missing})" eval '! succeeded'
    check "with sudo's own reason (backports ${backports:-missing})" says "tester is not in the sudoers file."
    check "says sudo refused, and what to do (backports ${backports:-missing})" \
        says "dev.sh: sudo refused to run commands as root for tester (its reason is above), so the set-up cannot install what is missing. Run scripts/dev.sh again and give your password"
    check "sends the user nowhere near the network (backports ${backports:-missing})" eval '! says "network"'
    check "ends with its own sentence (backports ${backports:-missing})" eval 'tail -n 1 "$WORK/output" | grep -q "^dev.sh: sudo refused"'
done
FAKE_SUDO_REFUSES=1 run_step 'install_missing_packages'
check "a package install stops alike" says "dev.sh: sudo refused to run commands as root for tester"
check "without blaming apt-get" eval '! says "apt-get could not"'
FAKE_SUDO_REFUSES=1 FAKE_ROOT=1 run_step 'install_missing_packages'
check "root is never asked through sudo" succeeded

echo "Sources without a Debian mirror say what to add"
FAKE_NO_MIRROR=1 run_step 'debian_codename() { echo bookworm; }; install_qemu'
check "fails" eval '! succeeded'
check "says why" says "dev.sh: No Debian mirror for bookworm in the apt sources; cannot add bookworm-backports, which QEMU 10 comes from."
check "says what to do" says 'Add one to the apt sources (a line "deb <a Debian mirror> bookworm main" in /etc/apt/sources.list'
FAKE_NO_MIRROR=1 run_step 'VIRTIOFSD_PROGRAM="$WORK/virtiofsd"; debian_codename() { echo bookworm; }; install_virtiofsd'
check "fails" eval '! succeeded'
check "says why" says "No Debian mirror for bookworm in the apt sources; cannot fetch virtiofsd's crates."
check "says what to do" says 'Add one to the apt sources (a line "deb <a Debian mirror> bookworm main"'

echo "A failed build ends with a sentence of the set-up's own"
FAKE_BUILD_FAILURE="VMCardDelegate.cpp:12:1: error: unknown type name 'Wrong'" run_step 'COMMAND=app; build DuvuzodOvevav'
check "fails" eval '! succeeded'
check "with the compiler's reason" says "error: unknown type name 'Wrong'"
check "the last line is the set-up's, saying what to do" eval 'tail -n 1 "$WORK/output" | grep -qF "dev.sh: The build in $WORK/build failed; the first \"error:\" above says why. If the compiler was killed"'
check "names the command to run again with fewer jobs" says "ZOVOZU_BUILD_JOBS=2 scripts/dev.sh app."
FAKE_CONFIGURE_FAILURE="Could not find a package configuration file provided by \"Qt6\"" run_step 'build'
check "a failed set-up of the build fails" eval '! succeeded'
check "and says what to do" eval 'tail -n 1 "$WORK/output" | grep -qF "dev.sh: CMake could not set up the build in $WORK/build; its first \"CMake Error\" above says why."'

echo "The guest tools' lint looks for shellcheck as it runs and fails without it"
mkdir -p "$WORK/no-shellcheck" "$WORK/with-shellcheck"
printf '#!/bin/sh\necho "shellcheck $*" > "%s/shellcheck-call"\n' "$WORK" > "$WORK/with-shellcheck/shellcheck"
chmod +x "$WORK/with-shellcheck/shellcheck"
PATH="$WORK/no-shellcheck" /bin/bash "$ROOT/tests/scripts/guest_tools_lint.sh" agent.sh > "$WORK/output" 2>&1
echo $? > "$WORK/status"
check "fails without shellcheck" eval '! succeeded'
check "and says so, with what to do" says "shellcheck is not installed, so the Linux guest's tools cannot be linted. Install it"
PATH="$WORK/with-shellcheck" /bin/bash "$ROOT/tests/scripts/guest_tools_lint.sh" agent.sh clipboard.sh > "$WORK/output" 2>&1
echo $? > "$WORK/status"
check "runs shellcheck found on PATH" succeeded
check "on every script, as bash, warnings and worse" eval '[ "$(cat "$WORK/shellcheck-call")" = "shellcheck --shell=bash --severity=warning agent.sh clipboard.sh" ]'

echo "Packages are installed on one line"
run_step 'install_missing_packages'
check "succeeds" succeeded
check "says what it installs" says "Installing the packages the build and the tests need: cmake ninja-build"
check "one line, without the package manager's output" lines 1

echo "A failed install says so, with apt-get's last lines"
FAKE_APT_FAILURE="Unable to locate package qcoro-qt6-dev" run_step 'install_missing_packages'
check "fails" eval '! succeeded'
check "with apt-get's reason" says "E: Unable to locate package qcoro-qt6-dev"
check "says what failed and what to do" says "dev.sh: apt-get could not update its package lists; its last lines are above"
check "names the whole output" says "its whole output is in $WORK/dev.sh-apt-get."

echo "An install that fails names what went wrong in a sentence of its own"
# Each case: apt-get's last lines, what the set-up must say, and what it must not. A few packages stand for all
# of them, so that each case asks the fake dpkg-query a few times only.
few_packages='PACKAGES=(cmake ninja-build qcoro-qt6-dev swtpm libgtest-dev)'
network_failure="E: Failed to fetch http://mirror.invalid/debian/pool/main/c/cmake/cmake_3.25.1-1_amd64.deb  Temporary failure resolving 'mirror.invalid'"
while IFS='|' read -r apt_lines expected unwanted; do
    FAKE_FULL_FOLDER=/var/cache/apt/archives/ FAKE_INSTALL_FAILURE="$apt_lines" run_step "$few_packages; install_missing_packages"
    check "fails ($expected)" eval '! succeeded'
    check "says so: $expected" says "$expected"
    check "without the other cause: $expected" eval '! says "$unwanted"'
    check "without naming every package: $expected" eval '! says "could not install cmake ninja-build"'
    check "its last line is the set-up's: $expected" eval 'tail -n 1 "$WORK/output" | grep -q "^dev.sh: apt-get could not install"'
done <<CASES
E: Unable to locate package qcoro-qt6-dev|No apt source offers qcoro-qt6-dev. Check that the apt sources hold Debian|network
E: Unable to locate package qcoro-qt6-dev\nE: Package 'swtpm' has no installation candidate\nE: Unable to locate package qcoro-qt6-dev|No apt source offers qcoro-qt6-dev swtpm.|network
E: Version '9.9' for 'cmake' was not found|No apt source offers cmake.|network
$network_failure\nE: Unable to fetch some archives, maybe run apt-get update or try with --fix-missing?|It could not reach the network: mirror.invalid (Temporary failure resolving 'mirror.invalid'). Check the network connection|No apt source offers
E: Failed to fetch http://mirror.invalid/debian/pool/main/c/cmake/cmake_3.25.1-1_amd64.deb  404  Not Found [IP: 192.0.2.1 80]|The mirror answered: mirror.invalid (404  Not Found [IP: 192.0.2.1 80]); the package lists are older than the mirror|could not reach the network
E: You don't have enough free space in /var/cache/apt/archives/.|The disk is full: /var/cache/apt/archives/ (12 MiB free). Free space on that disk|network
Some packages could not be installed.\nThe following packages have unmet dependencies:\n libgtest-dev : Depends: googletest (= 1.12.1-0.2) but it is not going to be installed\nE: Unable to correct problems, you have held broken packages.|The dependencies of libgtest-dev cannot be met from the apt sources|network
CASES

echo "Offline, the set-up says that the network did not answer, not that a package is missing"
FAKE_OFFLINE=1 FAKE_INSTALL_FAILURE="E: Unable to locate package qcoro-qt6-dev" run_step "$few_packages; install_missing_packages"
check "fails" eval '! succeeded'
check "tells the lists that were not fetched" says "apt-get could not fetch some package lists, so it uses those it had before: mirror.invalid (Temporary failure resolving 'mirror.invalid')."
check "blames the network" eval 'tail -n 1 "$WORK/output" | grep -qF "It knows no qcoro-qt6-dev, as the package lists could not be fetched. It could not reach the network: mirror.invalid (Temporary failure resolving '"'"'mirror.invalid'"'"'). Check the network connection"'
FAKE_OFFLINE=1 run_step "$few_packages; install_missing_packages"
check "an install that needs no new list goes on" succeeded
check "but says which lists it could not fetch" says "apt-get could not fetch some package lists"

echo "A build that stops on a full disk names the full folder"
for full in build tmp; do
    case "$full" in build) folder="$WORK/build" ;; tmp) folder="$WORK" ;; esac
    FAKE_FULL_FOLDER="$folder" FAKE_BUILD_FAILURE="fatal error: IO failure on output stream: No space left on device" \
        run_step 'COMMAND=app; build DuvuzodOvevav'
    check "fails ($full)" eval '! succeeded'
    check "says the disk is full, with the folder ($full)" says "The disk is full: $folder (12 MiB free). Free space on that disk, then run the set-up again."
    check "gives no advice about memory ($full)" eval '! says "fewer jobs"'
    check "its last line is the set-up's ($full)" eval 'tail -n 1 "$WORK/output" | grep -q "^dev.sh: The build in"'
done

echo "A test guest whose packages cannot be fetched says why"
FAKE_APT_FAILURE="Could not resolve 'mirror.invalid'" run_step 'build_linux_test_guest'
check "fails" eval '! succeeded'
check "with apt-get's reason" says "Could not resolve 'mirror.invalid'"
check "says what failed" says "Could not fetch the package lists of Debian bookworm (arm64) from http://mirror.invalid/debian for the Linux test guest"
FAKE_DOWNLOAD_FAILURE="Unable to locate package busybox-static" run_step 'build_linux_test_guest'
check "fails" eval '! succeeded'
check "names the packages" says "Could not fetch the Linux test guest's packages (linux-image-6.1.0-99-arm64, busybox-static, systemd-boot-efi)"
check "and that no source offers one" says "No apt source offers busybox-static."
FAKE_OFFLINE=1 run_step 'build_linux_test_guest'
check "offline, fails" eval '! succeeded'
check "offline, blames the network" says "Could not fetch the package lists of Debian bookworm (arm64) from http://mirror.invalid/debian for the Linux test guest (apt-get's reason is above). It could not reach the network: mirror.invalid (Temporary failure resolving 'mirror.invalid')."

echo "Both halves of the suite run and the last line says how each went"
for failing in "" others qemu; do
    FAKE_FAILING_HALF="$failing" run_step 'run_test_suite'
    check "both halves ran (${failing:-none failing})" eval '[ "$(tr "\n" " " < "$WORK/ctest-runs")" = "others qemu " ]'
    check "says the QEMU half began (${failing:-none failing})" says "Running the QEMU tests, one at a time"
    case "$failing" in
        "") check "passes" succeeded
            check "says both passed" eval '[ "$(tail -n 1 "$WORK/output")" = "The tests that start no QEMU passed; the QEMU tests passed." ]' ;;
        others) check "fails" eval '! succeeded'
            check "says which failed" eval '[ "$(tail -n 1 "$WORK/output")" = "The tests that start no QEMU failed; the QEMU tests passed." ]' ;;
        qemu) check "fails" eval '! succeeded'
            check "says which failed" eval '[ "$(tail -n 1 "$WORK/output")" = "The tests that start no QEMU passed; the QEMU tests failed." ]' ;;
    esac
done

echo "$failures failure(s)"
[ "$failures" = 0 ]
