#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Drives scripts/dev.sh's build of virtiofsd through each of its branches, without network: apt,
# dpkg's package tools and cargo are fakes over a crate registry made here; patch and dpkg's version
# comparison are the real ones.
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

# apt-get: one mirror, an update that fails when FAKE_UPDATE_FAILURE is set, downloads that leave empty .deb files
# (vhost-user-backend's fails when FAKE_DOWNLOAD_FAILURE is set). Offline (FAKE_OFFLINE), an update warns of the
# list it could not fetch and exits 0, as apt-get does.
fake apt-get '
case "$1" in
    indextargets) echo "http://mirror.invalid/debian bookworm" ;;
    update) [ -z "${FAKE_UPDATE_FAILURE:-}" ] || { echo "E: $FAKE_UPDATE_FAILURE" >&2; exit 100; }
        [ -z "${FAKE_OFFLINE:-}" ] || { echo "W: Failed to fetch http://mirror.invalid/debian/dists/unstable/InRelease  Temporary failure resolving '"'"'mirror.invalid'"'"'" >&2
            echo "W: Some index files failed to download. They have been ignored, or old ones used instead." >&2; } ;;
    download) shift; for name in "$@"; do case "$name" in
        -*) ;;
        *vhost-user-backend*) [ -z "${FAKE_DOWNLOAD_FAILURE:-}" ] || { echo "E: $FAKE_DOWNLOAD_FAILURE" >&2; exit 100; }; : > "$name.deb" ;;
        *) : > "$name.deb" ;;
    esac; done ;;
    *) exit 0 ;;
esac'
# apt-cache: the candidate FAKE_CANDIDATE; the dependencies are one package for each crate in the registry, or
# the failure FAKE_DEPENDS_FAILURE.
fake apt-cache '
case "$1" in
    policy) echo "librust-virtiofsd-dev:"; echo "  Installed: (none)"; echo "  Candidate: ${FAKE_CANDIDATE:-(none)}" ;;
    depends) [ -z "${FAKE_DEPENDS_FAILURE:-}" ] || { echo "E: $FAKE_DEPENDS_FAILURE" >&2; exit 100; }
        for crate in "$FAKE_REGISTRY"/*; do echo "librust-${crate##*/}-dev"; echo "  Depends: something"; done ;;
esac'
# dpkg-deb -x: unpacks the crate the package is named after into the registry folder of `dest`.
fake dpkg-deb '
name="${2##*/}"; name="${name#librust-}"; name="${name%-dev.deb}"
mkdir -p "$3/usr/share/cargo/registry" && cp -r "$FAKE_REGISTRY/$name" "$3/usr/share/cargo/registry/"'
fake dpkg-query 'echo "install ok installed 1.0"'
# df -Pk: 100 GiB free, but only 12 MiB on the disk of the folder FAKE_FULL_FOLDER.
fake df '
for folder; do :; done
[ "$folder" = "${FAKE_FULL_FOLDER:-}" ] && free=12288 || free=104857600
echo "Filesystem 1024-blocks Used Available Capacity Mounted on"
echo "/dev/fake 209715200 1 $free 1% /"'
fake sudo 'exec "$@"'
# cargo build: fails as rustc does on a full disk with FAKE_FULL_FOLDER; else each dependency of Cargo.toml must be in the registry at the version asked for, as cargo says offline.
fake cargo '
if [ -n "${FAKE_FULL_FOLDER:-}" ]; then echo "error: could not write output: No space left on device (os error 28)" >&2; exit 101; fi
registry="$(sed -n "s/^directory = \"\(.*\)\"$/\1/p" "$CARGO_HOME/config.toml")"
version="$(sed -n "s/^version = \"\(.*\)\"$/\1/p" Cargo.toml | head -n 1)"
: > Cargo.lock
sed -n "/^\[dependencies\]/,\$ s/^\([a-z-]*\) = \"\(.*\)\"$/\1 \2/p" Cargo.toml | while read -r crate wanted; do
    if ! ls -d "$registry/$crate"-* > /dev/null 2>&1; then
        echo "error: no matching package named \`$crate\` found"
        echo "location searched: directory source \`$registry\` (which is replacing registry \`crates-io\`)"
        exit 101
    fi
    found="$(ls -d "$registry/$crate-$wanted".* 2> /dev/null | head -n 1)"
    if [ -z "$found" ]; then
        echo "error: failed to select a version for the requirement \`$crate = \"^$wanted\"\`"
        exit 101
    fi
    printf "[[package]]\nname = \"%s\"\nversion = \"%s\"\n" "$crate" "${found##*/$crate-}" >> Cargo.lock
done >&2 || exit 101
mkdir -p target/release
printf "#!/bin/sh\necho virtiofsd %s\n" "$version" > target/release/virtiofsd
chmod +x target/release/virtiofsd'

PATCH="$(ls "$ROOT"/scripts/virtiofsd/*.patch | head -n 1)"
# The lines the fix's hunks find, before and after it, as the source file.
hunk_lines() {
    awk -v keep="$1" '/^@@/ { inside = 1; next } inside && (substr($0, 1, 1) == " " || substr($0, 1, 1) == keep) { print substr($0, 2) }' "$PATCH"
}

# A registry with virtiofsd $1 (its patched file in state $2: original, fixed or changed) needing vhost-user-backend
# $3, and vhost-user-backend $4 (none: absent).
make_registry() {
    local registry="$WORK/registry" virtiofsd="$WORK/registry/virtiofsd-$1"
    rm -rf "$registry"
    mkdir -p "$virtiofsd/src"
    printf '[package]\nname = "virtiofsd"\nversion = "%s"\n\n[dependencies]\nvhost-user-backend = "%s"\n' "$1" "$3" > "$virtiofsd/Cargo.toml"
    case "$2" in
        original) hunk_lines - > "$virtiofsd/src/vhost_user.rs" ;;
        fixed) hunk_lines + > "$virtiofsd/src/vhost_user.rs" ;;
        changed) hunk_lines - | sed 's/process_queue_/process_the_queue_/' > "$virtiofsd/src/vhost_user.rs" ;;
    esac
    [ "$4" = none ] || mkdir -p "$registry/vhost-user-backend-$4"
    export FAKE_REGISTRY="$registry"
}

# Runs the set-up's virtiofsd build in a shell of its own; its output goes to $WORK/output, its status to $WORK/status.
run_setup() {
    rm -rf "$WORK/build" "$WORK/libexec"
    (
        set -e
        export PATH="$FAKES:$PATH"
        source "$ROOT/scripts/dev.sh"
        BUILD="$WORK/build"
        VIRTIOFSD_PROGRAM="$WORK/libexec/virtiofsd"
        VIRTIOFSD_STAMP="$VIRTIOFSD_PROGRAM.setup"
        VIRTIOFSD_CARGO="$FAKES/cargo"
        debian_codename() { echo bookworm; }
        install_virtiofsd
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
installed() { [ -x "$WORK/libexec/virtiofsd" ] && [ -f "$WORK/libexec/virtiofsd.setup" ]; }
source_has_fix() { grep -qF 'let _ = vring_state.enable_notification();' "$WORK/build/virtiofsd/source/src/vhost_user.rs"; }

# Each case: the registry, the candidate, an update failure, then what must hold.
echo "A fix that applies is applied"
make_registry 1.14.0 original 0.22 0.22.1
FAKE_CANDIDATE=1.14.0-1 run_setup
check "built and installed" succeeded
check "installed with its stamp" installed
check "the source holds the fix" source_has_fix
check "no warning" eval '! says Warning'

echo "A fix that upstream took is recognised and the build goes on"
make_registry 1.15.0 fixed 0.22 0.22.1
FAKE_CANDIDATE=1.15.0-1 run_setup
check "built and installed" succeeded
check "installed" installed
check "says the fix is there" says "virtiofsd 1.15.0 already holds the fix $(basename "$PATCH"); it is not applied again."
check "the fix is in once" eval '[ "$(grep -cF "let _ = vring_state.enable_notification();" "$WORK/build/virtiofsd/source/src/vhost_user.rs")" = 1 ]'

echo "A fix whose lines upstream changed is left out with a warning, and the build goes on"
make_registry 1.15.0 changed 0.22 0.22.1
FAKE_CANDIDATE=1.15.0-1 run_setup
check "built and installed" succeeded
check "installed" installed
check "warns" says "Warning: the fix $(basename "$PATCH") does not apply to virtiofsd 1.15.0"
check "the source is as it came" eval '! source_has_fix'

echo "A crate that left unstable is named"
make_registry 1.14.0 original 0.22 none
FAKE_CANDIDATE=1.14.0-1 run_setup
check "fails" eval '! succeeded'
check "nothing installed" eval '! installed'
check "names the crate" says "virtiofsd 1.14.0 needs the crate vhost-user-backend, which Debian unstable's crate packages no longer hold."
check "says what to do" says "run the set-up again once its librust-virtiofsd-dev is rebuilt"

echo "A crate version that left unstable is named"
make_registry 1.14.0 original 0.22 0.23.0
FAKE_CANDIDATE=1.14.0-1 run_setup
check "fails" eval '! succeeded'
check "names the version" says 'virtiofsd 1.14.0 needs the crate vhost-user-backend = "^0.22", a version that Debian unstable'

echo "A failed apt-get update is reported as that"
make_registry 1.14.0 original 0.22 0.22.1
FAKE_CANDIDATE=1.14.0-1 FAKE_UPDATE_FAILURE="Could not resolve 'mirror.invalid'" run_setup
check "fails" eval '! succeeded'
check "says the update failed" says "apt-get update failed for Debian unstable at http://mirror.invalid/debian"
check "with apt's reason" says "Could not resolve 'mirror.invalid'"
check "does not say unstable lacks virtiofsd" eval '! says "offers no"'

echo "Offline, the network is blamed, not Debian unstable"
make_registry 1.14.0 original 0.22 0.22.1
FAKE_OFFLINE=1 run_setup
check "fails" eval '! succeeded'
check "says the update failed, for want of the network" says "apt-get update failed for Debian unstable at http://mirror.invalid/debian, so its packages cannot be looked up. It could not reach the network: mirror.invalid (Temporary failure resolving 'mirror.invalid'). Check the network connection"
check "does not say unstable lacks virtiofsd" eval '! says "offers no"'

echo "A failed listing of the crate packages says so, with what to do"
make_registry 1.14.0 original 0.22 0.22.1
FAKE_CANDIDATE=1.14.0-1 FAKE_DEPENDS_FAILURE="Cache is out of sync, can't x-ref a package file" run_setup
check "fails" eval '! succeeded'
check "with apt's reason" says "E: Cache is out of sync"
check "says what failed and what to do" says "apt-cache could not list the crate packages that librust-virtiofsd-dev 1.14.0-1 depends on (its reason is above): Debian unstable's lists at http://mirror.invalid/debian are likely in the middle of an update. Run the set-up again in an hour or two"
check "nothing installed" eval '! installed'

echo "A build that stops on a full disk names the full folder"
make_registry 1.14.0 original 0.22 0.22.1
FAKE_CANDIDATE=1.14.0-1 FAKE_FULL_FOLDER="$WORK/build/virtiofsd" run_setup
check "fails" eval '! succeeded'
check "says the disk is full, with the folder" says "cargo could not build virtiofsd 1.14.0. The disk is full: $WORK/build/virtiofsd (12 MiB free). Free space on that disk"
check "nothing installed" eval '! installed'

echo "A crate package that cannot be fetched is reported with apt's reason"
make_registry 1.14.0 original 0.22 0.22.1
FAKE_CANDIDATE=1.14.0-1 FAKE_DOWNLOAD_FAILURE="Can't find a source to download version '0.22.1-1' of 'librust-vhost-user-backend-dev'" run_setup
check "fails" eval '! succeeded'
check "says so" says "Could not fetch virtiofsd's crate packages from Debian unstable at http://mirror.invalid/debian"
check "with apt's reason" says "Can't find a source to download version"
FAKE_CANDIDATE=1.14.0-1 FAKE_DOWNLOAD_FAILURE="Failed to fetch http://mirror.invalid/debian/pool/main/r/rust-vhost-user-backend/librust-vhost-user-backend-dev_0.22.1-1_all.deb  Temporary failure resolving 'mirror.invalid'" run_setup
check "offline, fails" eval '! succeeded'
check "offline, blames the network" says "(apt-get's reason is above). It could not reach the network: mirror.invalid (Temporary failure resolving 'mirror.invalid')."

echo "An unstable without virtiofsd 1.14 says so"
make_registry 1.13.2 original 0.21 0.21.0
FAKE_CANDIDATE=1.13.2-1 run_setup
check "fails" eval '! succeeded'
check "says what it found" says "offers no librust-virtiofsd-dev 1.14.0 or later (found: 1.13.2-1)"

echo "$failures failure(s)"
[ "$failures" = 0 ]
