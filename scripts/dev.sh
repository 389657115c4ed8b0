#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# One entry point for working on Zovozu VM Lab on Debian 12:
#   scripts/dev.sh app    install what is missing, build the application, start it
#   scripts/dev.sh test   install what is missing, build everything, run the whole test suite
#   scripts/dev.sh sanitize  the same tests in a build of its own with AddressSanitizer and
#                            UndefinedBehaviorSanitizer (slow; not part of CI)
#   scripts/dev.sh linux-test-guest  only build the small arm64 Linux guest that the QEMU
#                            tests boot (test builds it too; it is kept in the build folder)
#
# Packages are installed with apt-get (as root, or through sudo when run by a user). Builds use
# every core unless ZOVOZU_BUILD_JOBS names how many jobs to run at once.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${ZOVOZU_BUILD_DIR:-$ROOT/build}"

PACKAGES=(
    cmake ninja-build clang-16 libclang-rt-16-dev clang-format-16 llvm-16 ccache pkg-config
    qt6-base-dev libgl-dev libxkbcommon-dev qcoro-qt6-dev
    nlohmann-json3-dev libarchive-dev zlib1g-dev libcurl4-openssl-dev
    libgtest-dev libgmock-dev
    fuse3 libfuse3-dev wget
    xvfb xauth dbus tigervnc-viewer libxtst-dev
    adwaita-icon-theme libqt6svg6 fonts-dejavu-core
    qemu-efi-aarch64 swtpm ipxe-qemu seabios
    libseccomp2 libcap-ng0
    dosfstools mtools cpio patch
    libarchive-tools unzip python3
    shellcheck
)

# Debian 12's clang 16, building against libstdc++ 12.
CXX_COMPILER=clang++-16

# What runs a command as root for a user who is not.
SUDO=sudo

# Says on standard error why the set-up stops and what to do, then ends it.
setup_stops() {
    echo "dev.sh: $*" >&2
    exit 1
}

# Stops the set-up, saying what to do, when it is not root and cannot become root: sudo is missing, or it
# refuses (a wrong password, or a user it does not allow). Asked once, before the first command that needs
# root, so that a refusal is told as sudo's own and never taken for the failure of that command.
require_root() {
    [ "$(id -u)" -ne 0 ] || return 0
    if ! command -v "$SUDO" > /dev/null 2>&1; then
        setup_stops "Installing what is missing needs root, and $SUDO is not installed." \
            "Run scripts/dev.sh as root, or install sudo and allow your user to use it, then run it again."
    fi
    [ -z "${ROOT_ALLOWED:-}" ] || return 0
    if ! "$SUDO" true; then
        setup_stops "$SUDO refused to run commands as root for $(id -un) (its reason is above), so the set-up cannot install what" \
            "is missing. Run scripts/dev.sh again and give your password when $SUDO asks for it; if $SUDO says that you are not" \
            "allowed, have an administrator add you to the sudo group (then log in again), or run scripts/dev.sh as root."
    fi
    ROOT_ALLOWED=1
}

as_root() {
    require_root
    if [ "$(id -u)" -eq 0 ]; then "$@"; else "$SUDO" "$@"; fi
}

# What to do when apt-get could not reach a mirror: the sentence that ends such a stop.
NETWORK_ADVICE="Check the network connection (and the proxy in the apt configuration, if this network needs one), then run the set-up again."

# The fetches that apt-get's output in file $1 says failed, one "host: reason" a line, each host once. apt-get update
# tells a list it could not fetch only as a warning ("W: Failed to fetch <url>  <reason>") and still exits 0.
apt_fetch_failures() {
    sed -n 's/^[WE]: Failed to fetch [a-z+]*:\/\/\([^/ ]*\)[^ ]*  *\(.*\)$/\1: \2/p' "$1" | awk -F': ' '!seen[$1]++'
}

# The fetch failures of $1 in one phrase: "mirror.invalid (Temporary failure resolving 'mirror.invalid')".
fetch_failures_phrase() {
    echo "$1" | sed 's/^\([^ ]*\): \(.*\)$/\1 (\2)/' | paste -sd ';' - | sed 's/;/; /g'
}

# Why fetches failed, from their failures $1 (as apt_fetch_failures gives them), with what to do. A mirror that
# answered with an HTTP error (404 Not Found) was reached: the lists are older than the mirror, or it is mid-update.
fetch_failure_sentence() {
    if ! echo "$1" | grep -qv '^[^ ]*: [0-9][0-9][0-9] '; then
        echo "The mirror answered: $(fetch_failures_phrase "$1"); the package lists are older than the mirror, or it is" \
            "in the middle of an update. Run apt-get update, then the set-up again (in an hour or two, if it stops here again)."
    else
        echo "It could not reach the network: $(fetch_failures_phrase "$1"). $NETWORK_ADVICE"
    fi
}

# The packages that apt-get's output in file $1 says no apt source offers, on one line.
apt_unavailable_packages() {
    sed -n -e 's/^E: Unable to locate package \(.*\)$/\1/p' \
        -e "s/^E: Package '\\([^']*\\)' has no installation candidate\$/\\1/p" \
        -e "s/^E: Version '[^']*' for '\\([^']*\\)' was not found\$/\\1/p" "$1" | awk '!seen[$0]++' | paste -sd ' ' -
}

# The packages whose dependencies apt-get's output in file $1 says cannot be met, on one line.
apt_unmet_packages() {
    sed -n 's/^ *\([^ ]*\) : \(Pre\)\{0,1\}Depends: .*/\1/p' "$1" | awk '!seen[$0]++' | paste -sd ' ' -
}

# A disk counts as full below this many MiB free: a few of the build's objects with their debug information take that.
FULL_DISK_MIB=256

# The first of the folders $@ whose disk is full, with its free space ("/home/me/build (12 MiB free)"), or nothing.
full_folder() {
    local folder free
    for folder in "$@"; do
        if [ -z "$folder" ] || [ ! -e "$folder" ]; then continue; fi
        free="$(df -Pk -- "$folder" 2>/dev/null | awk 'NR == 2 { print int($4 / 1024) }')"
        if [ -n "$free" ] && [ "$free" -lt "$FULL_DISK_MIB" ]; then
            echo "$folder ($free MiB free)"
            return
        fi
    done
}

# The sentence that stops the set-up when the disk of folder $1 (as full_folder says it) is full, after what failed.
full_disk_advice() {
    echo "The disk is full: $1. Free space on that disk, then run the set-up again."
}

# The folders a build writes into besides its own: the temporary folder and ccache's cache.
build_scratch_folders() {
    echo "${TMPDIR:-/tmp}"
    if command -v ccache > /dev/null 2>&1; then ccache -k cache_dir 2>/dev/null || true; fi
}

# Why apt-get failed, from its output in file $1, as the sentences of a stop: the network when a fetch failed (here
# or in the update before, whose failures are in APT_LISTS_NOT_FETCHED), the packages that cannot be had, a full
# disk with its folder, the packages whose dependencies cannot be met. Nothing when its output says none of these.
explain_apt_failure() {
    local log="$1" failures unavailable unmet folder
    failures="$(apt_fetch_failures "$log")"
    [ -n "$failures" ] || failures="${APT_LISTS_NOT_FETCHED:-}"
    unavailable="$(apt_unavailable_packages "$log")"
    if [ -n "$failures" ]; then
        local known=""
        [ -z "$unavailable" ] || known="It knows no $unavailable, as the package lists could not be fetched. "
        echo "$known$(fetch_failure_sentence "$failures")"
    elif [ -n "$unavailable" ]; then
        echo "No apt source offers $unavailable. Check that the apt sources hold Debian $(debian_codename)'s main component" \
            "and that apt-get update succeeds, then run the set-up again."
    elif folder="$(sed -n "s/^E: You don't have enough free space in \(.*\)\.$/\1/p" "$log" | head -n 1)" && [ -n "$folder" ]; then
        local full
        full="$(full_folder "$folder")"
        full_disk_advice "${full:-$folder}"
    elif grep -q 'No space left on device' "$log"; then
        folder="$(full_folder /var/cache/apt/archives /var/lib/dpkg /usr "${TMPDIR:-/tmp}")"
        full_disk_advice "${folder:-the disk apt-get wrote to}"
    elif unmet="$(apt_unmet_packages "$log")" && [ -n "$unmet" ]; then
        echo "The dependencies of $unmet cannot be met from the apt sources (apt-get's lines above name them)." \
            "Run apt-get update, then the set-up again; if it stops here again, remove what holds those dependencies back."
    fi
}

# Runs apt-get as root with arguments $2..., its output kept aside: nothing is printed unless it fails, and then
# its last lines and a sentence saying that it could not $1, why and what to do. An update that could not fetch
# some lists goes on with the lists apt had, says so, and keeps the failures in APT_LISTS_NOT_FETCHED: an install
# that fails after it is told as the network's failure.
apt_get_quietly() {
    local what="$1" log reason failures
    shift
    require_root
    log="$(mktemp "${TMPDIR:-/tmp}/dev.sh-apt-get.XXXXXX")"
    if ! as_root env DEBIAN_FRONTEND=noninteractive apt-get "$@" > "$log" 2>&1; then
        tail -n 20 "$log" >&2
        reason="$(explain_apt_failure "$log")"
        setup_stops "apt-get could not $what; its last lines are above and its whole output is in $log." \
            "${reason:-Check the network connection and the apt sources (apt-get update), then run the set-up again.}"
    fi
    failures="$(apt_fetch_failures "$log")"
    if [ -n "$failures" ]; then
        APT_LISTS_NOT_FETCHED="$failures"
        echo "dev.sh: apt-get could not fetch some package lists, so it uses those it had before:" \
            "$(fetch_failures_phrase "$failures")." >&2
    fi
    rm -f "$log"
}

# Installs packages $2... as the step that $1 names, on one line, with how long it usually takes.
install_packages() {
    local step="$1"
    shift
    echo "$step: ${*} (usually a minute or two)"
    apt_get_quietly "update its package lists" update -qq
    apt_get_quietly "install what this step needs" install -y -qq --no-install-recommends "$@"
}

install_missing_packages() {
    local missing=()
    for package in "${PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        install_packages "Installing the packages the build and the tests need" "${missing[@]}"
    fi
}

# QEMU 10 comes from Debian 12's backports suite: QEMU 7.2 cannot migrate a machine
# whose folders virtiofsd shares, so it could not save any VM's state.
QEMU_PACKAGES=(qemu-system-arm qemu-system-common qemu-system-data qemu-utils)
QEMU_SERIES=10
BACKPORTS_SUITE=bookworm-backports

# Debian 12 packages no virtiofsd that migrates (and QEMU 10 ships none), and newer Debian binaries
# need a newer glibc. The daemon is built here from Debian unstable's crate packages: virtiofsd 1.14
# is the first whose vhost-user-backend (0.22 and later) keeps a guest's notice of a request that
# comes while QEMU stops or starts its queues; 1.13 lost it, and the guest's calls into the shared
# folder then hung after a pause or a restore.
VIRTIOFSD_PROGRAM=/usr/local/libexec/virtiofsd
VIRTIOFSD_MINIMUM=1.14.0
VIRTIOFSD_SOURCE_SUITE=unstable
# Crates whose versions the build must reach, with the least version of each.
VIRTIOFSD_CRATE_MINIMUMS=(vhost-user-backend=0.22.0)
VIRTIOFSD_BUILD_PACKAGES=(cargo-web rustc-web libseccomp-dev libcap-ng-dev patch)
# Fixes carried until virtiofsd has them; each patch says why. The build's stamp beside the program
# names them, so that a build without them is replaced.
VIRTIOFSD_PATCHES=("$ROOT"/scripts/virtiofsd/*.patch)
VIRTIOFSD_STAMP="$VIRTIOFSD_PROGRAM.setup"

# Prints the URI of the machine's own Debian mirror for `suite` (empty when it has none).
apt_mirror_for_suite() {
    apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' \
        | awk -v suite="$1" '$2 == suite { print $1; exit }'
}

# Writes an apt configuration of its own into the folder $1, whose only source is suite $3's main
# component at mirror $2; apt-get run with APT_CONFIG="$1/apt.conf" then fetches packages into
# that folder and leaves the machine's sources, state and installed packages as they are. With an
# architecture as $4, apt works for that architecture alone. Downloads go to "$1/debs".
write_private_apt_config() {
    local apt="$1" mirror="$2" suite="$3" arch="${4:-}"
    local options="signed-by=/usr/share/keyrings/debian-archive-keyring.gpg"
    if [ -n "$arch" ]; then
        options="arch=$arch $options"
    fi
    mkdir -p "$apt"/{lists/partial,archives/partial,sources.list.d,preferences.d,debs}
    : > "$apt/status"
    echo "deb [$options] $mirror $suite main" > "$apt/sources.list"
    cat > "$apt/apt.conf" <<EOF
Dir::Etc::SourceList "$apt/sources.list";
Dir::Etc::SourceParts "$apt/sources.list.d";
Dir::Etc::Preferences "$apt/preferences";
Dir::Etc::PreferencesParts "$apt/preferences.d";
Dir::State::Lists "$apt/lists";
Dir::State::status "$apt/status";
Dir::Cache::Archives "$apt/archives";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
Acquire::Languages "none";
APT::Sandbox::User "root";
EOF
    if [ -n "$arch" ]; then
        cat >> "$apt/apt.conf" <<EOF
APT::Architecture "$arch";
APT::Architectures { "$arch"; };
EOF
    fi
}

debian_codename() {
    . /etc/os-release && echo "$VERSION_CODENAME"
}

# What to do when the apt sources name no Debian mirror for suite $1: the sentence that ends a stop.
add_mirror_advice() {
    echo "Add one to the apt sources (a line \"deb <a Debian mirror> $1 main\" in /etc/apt/sources.list, with the address" \
        "of Debian's mirror or of your network's mirror or proxy), run apt-get update, then run the set-up again."
}

package_version() {
    dpkg-query -W -f='${Status} ${Version}\n' "$1" 2>/dev/null | awk '$3 == "installed" { print $4 }'
}

install_qemu() {
    local stale=()
    for package in "${QEMU_PACKAGES[@]}"; do
        case "$(package_version "$package")" in
            1:"$QEMU_SERIES".*|"$QEMU_SERIES".*) ;;
            *) stale+=("$package") ;;
        esac
    done
    [ "${#stale[@]}" -gt 0 ] || return 0

    if [ -z "$(apt_mirror_for_suite "$BACKPORTS_SUITE")" ]; then
        local mirror sources="/etc/apt/sources.list.d/$BACKPORTS_SUITE.sources"
        mirror="$(apt_mirror_for_suite "$(debian_codename)")"
        if [ -z "$mirror" ]; then
            setup_stops "No Debian mirror for $(debian_codename) in the apt sources; cannot add $BACKPORTS_SUITE, which QEMU $QEMU_SERIES" \
                "comes from. $(add_mirror_advice "$(debian_codename)")"
        fi
        echo "Adding $BACKPORTS_SUITE to the apt sources"
        require_root
        if ! printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
            "$mirror" "$BACKPORTS_SUITE" | as_root tee "$sources" > /dev/null; then
            setup_stops "Could not write $sources (tee's reason is above), so $BACKPORTS_SUITE, which QEMU $QEMU_SERIES comes from," \
                "is not in the apt sources. Check that /etc/apt/sources.list.d can be written as root, then run the set-up again."
        fi
    fi
    echo "Installing QEMU $QEMU_SERIES from $BACKPORTS_SUITE: ${QEMU_PACKAGES[*]} (usually a minute or two)"
    apt_get_quietly "update its package lists" update -qq
    apt_get_quietly "install QEMU $QEMU_SERIES from $BACKPORTS_SUITE" install -y -qq --no-install-recommends -t "$BACKPORTS_SUITE" "${QEMU_PACKAGES[@]}"
}

# The version virtiofsd at $1 reports ("virtiofsd 1.14.0" prints 1.14.0), or nothing.
virtiofsd_version() {
    [ -x "$1" ] || return 0
    "$1" --version 2>/dev/null | awk '$1 == "virtiofsd" { print $2; exit }'
}

# What the stamp of a build by this set-up holds: the daemon's version and the patches applied to it.
virtiofsd_stamp() {
    echo "virtiofsd $1"
    cat "${VIRTIOFSD_PATCHES[@]}" | sha256sum | cut -d' ' -f1
}

installed_virtiofsd_is_current() {
    local version
    version="$(virtiofsd_version "$VIRTIOFSD_PROGRAM")"
    [ -n "$version" ] && dpkg --compare-versions "$version" ge "$VIRTIOFSD_MINIMUM" \
        && [ "$(cat "$VIRTIOFSD_STAMP" 2>/dev/null)" = "$(virtiofsd_stamp "$version")" ]
}

# The version of the one crate `name` that Cargo.lock $2 names, or nothing.
locked_crate_version() {
    awk -v name="$1" '$0 == "name = \"" name "\"" { getline; gsub(/^version = "|"$/, ""); print; exit }' "$2"
}

# The program that builds virtiofsd: Debian's cargo, not one that rustup put first in PATH.
VIRTIOFSD_CARGO=/usr/bin/cargo
VIRTIOFSD_RUSTC=/usr/bin/rustc

# Says that the set-up stops, and why, on standard error; then ends it.
virtiofsd_setup_fails() {
    echo "$*" >&2
    echo "The set-up stops here: shared folders need virtiofsd $VIRTIOFSD_MINIMUM or later at $VIRTIOFSD_PROGRAM." >&2
    exit 1
}

# Fetches the package lists of the apt configuration in $APT_CONFIG, apt-get's output going to file $1. When it
# could not, prints that output on standard error, why and what to do on standard output, and returns 1. Its one
# source is all there is, so a list it could not fetch is a failure even when apt-get update exits 0 with a warning.
fetch_package_lists() {
    local output="$1" status=0 reason failures
    apt-get update -qq > "$output" 2>&1 || status=$?
    failures="$(apt_fetch_failures "$output")"
    [ "$status" -ne 0 ] || [ -n "$failures" ] || return 0
    cat "$output" >&2
    if [ -n "$failures" ]; then
        reason="$(fetch_failure_sentence "$failures")"
    else
        reason="$(explain_apt_failure "$output")"
    fi
    echo "${reason:-Check the network connection and that the mirror answers, then run the set-up again.}"
    return 1
}

# Updates the package lists of the apt configuration in $APT_CONFIG for $1 (the suite and its mirror), apt-get's
# output going to file $2, or stops the set-up saying that this failed, why and what to do.
update_package_lists() {
    local reason
    reason="$(fetch_package_lists "$2")" \
        || virtiofsd_setup_fails "apt-get update failed for $1, so its packages cannot be looked up. $reason"
}

# Why apt-get download failed, from its output in file $1: the network, the packages that cannot be had, a full disk.
explain_download_failure() {
    local reason
    reason="$(explain_apt_failure "$1")"
    echo "${reason:-$NETWORK_ADVICE}"
}

# Applies the fix $1 to the virtiofsd source in $2 (version $3). A fix that the source already holds (upstream
# took it) is passed over. One that neither applies nor is there any more is passed over with a warning: each
# fix carried here mends a rare fault, and virtiofsd without it is the daemon as upstream ships it.
apply_virtiofsd_fix() {
    local fix="$1" source="$2" version="$3" name
    name="$(basename "$fix")"
    if [ ! -f "$fix" ]; then
        virtiofsd_setup_fails "The fix $fix is missing; run scripts/dev.sh from its place in the repository."
    fi
    if patch -d "$source" -p1 --forward --dry-run --quiet < "$fix" > /dev/null 2>&1; then
        patch -d "$source" -p1 --forward --quiet < "$fix"
    elif patch -d "$source" -p1 --reverse --force --dry-run --quiet < "$fix" > /dev/null 2>&1; then
        echo "virtiofsd $version already holds the fix $name; it is not applied again."
    else
        echo "Warning: the fix $name does not apply to virtiofsd $version (upstream changed the lines it mends);" \
            "virtiofsd is built without it, so the rare fault it mends (see the top of $fix) can occur." >&2
    fi
}

# Names, in a sentence of the set-up's own, the crate that cargo's output $1 (of a failed build of virtiofsd
# $2 from the crates of Debian $3) says is missing, with what the user can do.
explain_virtiofsd_build_failure() {
    local output="$1" version="$2" suite="$3" crate requirement full
    # shellcheck disable=SC2046 # one folder a line, none with spaces in the usual set-ups
    full="$(full_folder "$(dirname "$output")" $(build_scratch_folders))"
    if [ -n "$full" ]; then
        virtiofsd_setup_fails "cargo could not build virtiofsd $version." "$(full_disk_advice "$full")"
    fi
    crate="$(sed -n 's/.*no matching package named `\([^`]*\)` found.*/\1/p' "$output" | head -n 1)"
    requirement="$(sed -n 's/.*failed to select a version for the requirement `\([^`]*\)`.*/\1/p' "$output" | head -n 1)"
    local advice="Debian $suite has moved on since virtiofsd $version was packaged there; run the set-up again once its librust-virtiofsd-dev is rebuilt for the crates it now holds (usually within days)."
    if [ -n "$crate" ]; then
        virtiofsd_setup_fails "virtiofsd $version needs the crate $crate, which Debian $suite's crate packages no longer hold. $advice"
    elif [ -n "$requirement" ]; then
        virtiofsd_setup_fails "virtiofsd $version needs the crate $requirement, a version that Debian $suite's crate packages no longer hold. $advice"
    fi
    virtiofsd_setup_fails "cargo could not build virtiofsd $version from Debian $suite's crate packages (its output is above)."
}

# Builds virtiofsd offline from Debian unstable's librust-*-dev packages, fetched with an apt
# configuration of its own, so the machine's sources, state and installed packages stay as they are.
# An older virtiofsd that the set-up installed before is replaced.
install_virtiofsd() {
    installed_virtiofsd_is_current && return 0

    local missing=()
    for package in "${VIRTIOFSD_BUILD_PACKAGES[@]}"; do
        [ -n "$(package_version "$package")" ] || missing+=("$package")
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        # The Rust toolchain stays installed: a later virtiofsd is built with it again.
        install_packages "Installing the Rust toolchain and libraries that build virtiofsd, kept for later builds" "${missing[@]}"
    fi

    local work="$BUILD/virtiofsd"
    local apt="$work/apt" crates="$work/crates" mirror
    mirror="$(apt_mirror_for_suite "$(debian_codename)")"
    if [ -z "$mirror" ]; then
        virtiofsd_setup_fails "No Debian mirror for $(debian_codename) in the apt sources; cannot fetch virtiofsd's crates." \
            "$(add_mirror_advice "$(debian_codename)")"
    fi
    rm -rf "$work"
    mkdir -p "$crates"
    write_private_apt_config "$apt" "$mirror" "$VIRTIOFSD_SOURCE_SUITE"
    echo "Building virtiofsd $VIRTIOFSD_MINIMUM or later from Debian $VIRTIOFSD_SOURCE_SUITE's crate packages (usually three to four minutes, once)"
    echo "Fetching virtiofsd's crate packages from Debian $VIRTIOFSD_SOURCE_SUITE (usually under a minute)"
    local candidate
    export APT_CONFIG="$apt/apt.conf"
    update_package_lists "Debian $VIRTIOFSD_SOURCE_SUITE at $mirror" "$apt/update.log"
    candidate="$(apt-cache policy librust-virtiofsd-dev | awk '$1 == "Candidate:" { print $2 }')"
    if [ -z "$candidate" ] || [ "$candidate" = "(none)" ] || ! dpkg --compare-versions "$candidate" ge "$VIRTIOFSD_MINIMUM"; then
        virtiofsd_setup_fails "Debian $VIRTIOFSD_SOURCE_SUITE at $mirror offers no librust-virtiofsd-dev $VIRTIOFSD_MINIMUM or later" \
            "(found: ${candidate:-nothing}). Run the set-up again once it does."
    fi
    if ! apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
            --no-replaces --no-enhances "librust-virtiofsd-dev=$candidate" > "$apt/depends" 2> "$apt/depends.log"; then
        cat "$apt/depends.log" >&2
        virtiofsd_setup_fails "apt-cache could not list the crate packages that librust-virtiofsd-dev $candidate depends on" \
            "(its reason is above): Debian $VIRTIOFSD_SOURCE_SUITE's lists at $mirror are likely in the middle of an update." \
            "Run the set-up again in an hour or two; it fetches the lists anew."
    fi
    grep '^librust-' "$apt/depends" | sort -u > "$apt/crate-packages" || true
    if [ ! -s "$apt/crate-packages" ]; then
        virtiofsd_setup_fails "apt-cache names no crate package that librust-virtiofsd-dev $candidate depends on, so Debian" \
            "$VIRTIOFSD_SOURCE_SUITE's lists at $mirror are incomplete. Run the set-up again in an hour or two; it fetches the lists anew."
    fi
    if ! (cd "$apt/debs" && xargs apt-get download -qq < "$apt/crate-packages" > "$apt/download.log" 2>&1); then
        cat "$apt/download.log" >&2
        virtiofsd_setup_fails "Could not fetch virtiofsd's crate packages from Debian $VIRTIOFSD_SOURCE_SUITE at $mirror" \
            "(apt-get's reason is above). $(explain_download_failure "$apt/download.log")"
    fi
    unset APT_CONFIG
    local deb
    for deb in "$apt/debs"/*.deb; do
        if ! dpkg-deb -x "$deb" "$crates"; then
            local full
            full="$(full_folder "$crates")"
            [ -z "$full" ] || virtiofsd_setup_fails "Could not unpack the crate package $(basename "$deb")." "$(full_disk_advice "$full")"
            virtiofsd_setup_fails "Could not unpack the crate package $(basename "$deb") (dpkg-deb's reason is above)." \
                "Check that $BUILD has room, then run the set-up again."
        fi
    done
    local registry="$crates/usr/share/cargo/registry" source version="${candidate%%-*}"
    source="$(find "$registry" -maxdepth 1 -name "virtiofsd-$version" | head -n 1)"
    if [ -z "$source" ]; then
        virtiofsd_setup_fails "librust-virtiofsd-dev $candidate from Debian $VIRTIOFSD_SOURCE_SUITE holds no virtiofsd $version crate."
    fi
    cp -r "$source" "$work/source"
    local fix
    for fix in "${VIRTIOFSD_PATCHES[@]}"; do
        apply_virtiofsd_fix "$fix" "$work/source" "$version"
    done
    mkdir -p "$work/cargo-home"
    printf '[source.crates-io]\nreplace-with = "debian"\n[source.debian]\ndirectory = "%s"\n' "$registry" > "$work/cargo-home/config.toml"
    echo "Compiling virtiofsd $version with cargo (usually three minutes; nothing is printed meanwhile)"
    # Warnings about the crate's own code are of no use to whoever runs the set-up.
    if ! (cd "$work/source" && CARGO_HOME="$work/cargo-home" RUSTC="$VIRTIOFSD_RUSTC" RUSTFLAGS=--cap-lints=allow \
            "$VIRTIOFSD_CARGO" build --release --offline --quiet 2> "$work/cargo.log"); then
        cat "$work/cargo.log" >&2
        explain_virtiofsd_build_failure "$work/cargo.log" "$version" "$VIRTIOFSD_SOURCE_SUITE"
    fi
    cat "$work/cargo.log" >&2
    local crate least locked
    for crate in "${VIRTIOFSD_CRATE_MINIMUMS[@]}"; do
        least="${crate#*=}"
        crate="${crate%%=*}"
        locked="$(locked_crate_version "$crate" "$work/source/Cargo.lock")"
        if [ -z "$locked" ] || ! dpkg --compare-versions "$locked" ge "$least"; then
            virtiofsd_setup_fails "virtiofsd was built with $crate ${locked:-(none)}, older than $least, with which a guest's shared folder can hang after a pause; it is not installed."
        fi
    done
    local built
    built="$(virtiofsd_version "$work/source/target/release/virtiofsd")"
    if [ -z "$built" ] || ! dpkg --compare-versions "$built" ge "$VIRTIOFSD_MINIMUM"; then
        virtiofsd_setup_fails "The virtiofsd built reports version ${built:-(none)}, not $VIRTIOFSD_MINIMUM or later; it is not installed."
    fi
    if ! as_root install -D -m 0755 "$work/source/target/release/virtiofsd" "$VIRTIOFSD_PROGRAM" \
        || ! virtiofsd_stamp "$built" | as_root tee "$VIRTIOFSD_STAMP" > /dev/null; then
        virtiofsd_setup_fails "Could not install the virtiofsd built at $work/source/target/release/virtiofsd into $VIRTIOFSD_PROGRAM" \
            "(install's reason is above). Check that $(dirname "$VIRTIOFSD_PROGRAM") can be written as root, then run the set-up again."
    fi
    "$VIRTIOFSD_PROGRAM" --version
}

# The small arm64 Linux guest that the QEMU tests boot: Debian 12's arm64 kernel, a static
# busybox running scripts/linux-test-guest/init from an initramfs, and systemd-boot as the
# removable-media boot loader, on a FAT disk image that the AArch64 firmware boots as it is.
LINUX_TEST_GUEST_SUITE=bookworm
LINUX_TEST_GUEST_DIR="$BUILD/linux-test-guest"
LINUX_TEST_GUEST_MODULES=(
    drivers/virtio/virtio_pci_legacy_dev drivers/virtio/virtio_pci_modern_dev drivers/virtio/virtio_pci
    fs/fuse/fuse fs/fuse/virtiofs drivers/virtio/virtio_balloon
)

# Fetches the packages once, with an apt configuration of its own for arm64 (nothing is installed
# into this machine's dpkg), and rebuilds the disk image whenever the init script changed.
build_linux_test_guest() {
    local out="$LINUX_TEST_GUEST_DIR"
    local apt="$out/apt" packages="$out/packages" image="$out/disk.img"
    local init="$ROOT/scripts/linux-test-guest/init" stamp
    stamp="$(sha256sum "$init" | cut -d' ' -f1) ${LINUX_TEST_GUEST_MODULES[*]}"
    if [ -f "$image" ] && [ "$(cat "$out/image.stamp" 2>/dev/null)" = "$stamp" ]; then
        return 0
    fi
    # An image that does not match its init any more is no image: the tests must not boot it.
    rm -f "$image" "$out/image.stamp"

    if [ ! -f "$packages/.complete" ]; then
        local mirror
        mirror="$(apt_mirror_for_suite "$LINUX_TEST_GUEST_SUITE")"
        if [ -z "$mirror" ]; then
            echo "No Debian mirror for $LINUX_TEST_GUEST_SUITE in the apt sources; cannot fetch the Linux test guest's packages." \
                "$(add_mirror_advice "$LINUX_TEST_GUEST_SUITE")" >&2
            return 1
        fi
        rm -rf "$apt" "$packages"
        mkdir -p "$packages"
        write_private_apt_config "$apt" "$mirror" "$LINUX_TEST_GUEST_SUITE" arm64
        echo "Fetching the Linux test guest's packages from Debian $LINUX_TEST_GUEST_SUITE (arm64; usually under a minute)"
        local kernel deb
        local reason
        if ! reason="$(APT_CONFIG="$apt/apt.conf" fetch_package_lists "$apt/update.log")"; then
            echo "Could not fetch the package lists of Debian $LINUX_TEST_GUEST_SUITE (arm64) from $mirror for the Linux test guest" \
                "(apt-get's reason is above). $reason" >&2
            return 1
        fi
        kernel="$(APT_CONFIG="$apt/apt.conf" apt-cache depends linux-image-arm64 | awk '/Depends: linux-image-/ { print $2; exit }')"
        if [ -z "$kernel" ]; then
            echo "Debian $LINUX_TEST_GUEST_SUITE (arm64) at $mirror names no kernel package for linux-image-arm64, so the Linux test guest" \
                "has no kernel. Run the set-up again once the mirror is complete." >&2
            return 1
        fi
        if ! (cd "$apt/debs" && APT_CONFIG="$apt/apt.conf" apt-get download -qq "$kernel" busybox-static systemd-boot-efi \
                > "$apt/download.log" 2>&1); then
            cat "$apt/download.log" >&2
            echo "Could not fetch the Linux test guest's packages ($kernel, busybox-static, systemd-boot-efi) from $mirror" \
                "(apt-get's reason is above). $(explain_download_failure "$apt/download.log")" >&2
            return 1
        fi
        for deb in "$apt/debs"/*.deb; do
            if ! dpkg-deb -x "$deb" "$packages"; then
                echo "Could not unpack $(basename "$deb") for the Linux test guest (dpkg-deb's reason is above)." \
                    "Check that $out has room, then run the set-up again." >&2
                return 1
            fi
        done
        touch "$packages/.complete"
    fi

    local kernel_image release
    kernel_image="$(find "$packages/boot" -maxdepth 1 -name 'vmlinuz-*' | head -n 1)"
    release="${kernel_image##*/vmlinuz-}"
    if [ -z "$kernel_image" ]; then
        rm -f "$packages/.complete"
        echo "The Linux test guest's kernel package holds no kernel; its packages are fetched again at the next run of the set-up." >&2
        return 1
    fi

    local staging="$out/staging"
    rm -rf "$staging"
    mkdir -p "$staging/initramfs/bin" "$staging/initramfs/lib/modules"
    cp "$packages/bin/busybox" "$staging/initramfs/bin/busybox"
    cp "$init" "$staging/initramfs/init"
    chmod 0755 "$staging/initramfs/init"
    local module
    for module in "${LINUX_TEST_GUEST_MODULES[@]}"; do
        cp "$packages/lib/modules/$release/kernel/$module.ko" "$staging/initramfs/lib/modules/"
    done
    (cd "$staging/initramfs" && find . | LC_ALL=C sort | cpio -o -H newc --quiet --owner=0:0) | gzip -9 > "$staging/initrd.img"
    cp "$kernel_image" "$staging/vmlinuz"
    printf 'default test-guest.conf\ntimeout 0\n' > "$staging/loader.conf"
    printf 'title Linux test guest\nlinux /vmlinuz\ninitrd /initrd.img\noptions console=ttyAMA0 rdinit=/init panic=-1 quiet\n' > "$staging/test-guest.conf"

    # A FAT file system over the whole disk, no partition table: the firmware boots it as removable media.
    local disk="$staging/disk.img"
    truncate -s 64M "$disk"
    mkfs.vfat -F 32 -n TESTGUEST "$disk" > /dev/null
    (
        export MTOOLS_SKIP_CHECK=1
        mmd -i "$disk" ::/EFI ::/EFI/BOOT ::/loader ::/loader/entries
        mcopy -i "$disk" "$packages/usr/lib/systemd/boot/efi/systemd-bootaa64.efi" ::/EFI/BOOT/BOOTAA64.EFI
        mcopy -i "$disk" "$staging/vmlinuz" ::/vmlinuz
        mcopy -i "$disk" "$staging/initrd.img" ::/initrd.img
        mcopy -i "$disk" "$staging/loader.conf" ::/loader/loader.conf
        mcopy -i "$disk" "$staging/test-guest.conf" ::/loader/entries/test-guest.conf
    )
    mv "$staging/vmlinuz" "$staging/initrd.img" "$out/"
    mv "$disk" "$image"
    echo "$stamp" > "$out/image.stamp"
    rm -rf "$staging"
    echo "Linux test guest: $image (kernel $release)"
}

# The QEMU tests that boot the Linux guest fail when it is missing; the rest of the set-up goes on.
prepare_linux_test_guest() {
    if ! "$ROOT/scripts/dev.sh" linux-test-guest; then
        echo "The Linux test guest could not be built (why is said above); the QEMU tests that boot it will fail." \
            "Once the cause is mended, scripts/dev.sh linux-test-guest builds it alone." >&2
    fi
}

# Configures a build folder unless it is already set up for CXX_COMPILER. A folder made with
# another compiler starts again from a fresh cache: CMake cannot switch the compiler of a cache.
configure() {
    local folder="$1"
    shift
    local cached=""
    if [ -f "$folder/CMakeCache.txt" ]; then
        cached="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$folder/CMakeCache.txt")"
    fi
    if [ -f "$folder/build.ninja" ] && [ "$(basename "$cached")" = "$CXX_COMPILER" ]; then
        return
    fi
    if ! cmake --fresh -S "$ROOT" -B "$folder" -G Ninja -DCMAKE_CXX_COMPILER="$CXX_COMPILER" "$@"; then
        setup_stops "CMake could not set up the build in $folder; its first \"CMake Error\" above says why. Where it names a" \
            "missing package or program, install it (scripts/dev.sh installs every one in PACKAGES), then run the set-up again."
    fi
}

# How many jobs a build runs at once: ZOVOZU_BUILD_JOBS, else one per core.
build_jobs() {
    echo "${ZOVOZU_BUILD_JOBS:-$(nproc)}"
}

# Runs the build of folder $1 with the arguments $2...; a failed build stops the set-up with a sentence of its own
# after the build tool's last line.
build_folder() {
    local folder="$1"
    shift
    if ! cmake --build "$folder" -j "$(build_jobs)" "$@"; then
        local full
        # shellcheck disable=SC2046 # one folder a line, none with spaces in the usual set-ups
        full="$(full_folder "$folder" $(build_scratch_folders))"
        if [ -n "$full" ]; then
            setup_stops "The build in $folder failed, whatever the compiler said above about it." "$(full_disk_advice "$full")" \
                "The build goes on from where it stopped."
        fi
        setup_stops "The build in $folder failed; the first \"error:\" above says why. If the compiler was killed" \
            "(\"Killed signal terminated program\"), the machine ran out of memory: run the set-up again with fewer jobs at once," \
            "e.g. ZOVOZU_BUILD_JOBS=2 scripts/dev.sh ${COMMAND:-test}. Otherwise mend what the error names, then run the set-up" \
            "again; it builds only what is left."
    fi
}

# Builds the targets $@ (all of them when none is named).
build() {
    configure "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    local targets=()
    [ "$#" -eq 0 ] || targets=(--target "$@")
    build_folder "$BUILD" "${targets[@]}"
}

# Runs both halves of the suite, whatever the first one's outcome, and ends with a line saying how each went;
# fails when either failed.
run_test_suite() {
    cd "$BUILD"
    # Under this command a missing Linux test guest fails its tests rather than skipping them,
    # and so does a power-cut folder (FUSE) that cannot be mounted.
    export ZOVOZU_REQUIRE_LINUX_TEST_GUEST=1
    export ZOVOZU_REQUIRE_FUSE=1
    local others=passed qemu=passed
    echo "Running the tests that start no QEMU, $(nproc) at a time (usually five to ten minutes)"
    ctest --output-on-failure --timeout 300 -j "$(nproc)" -LE qemu || others=failed
    # The QEMU tests emulate a whole machine; they run one at a time after the rest,
    # so that on a small machine they never compete with each other for the cores.
    echo "Running the QEMU tests, one at a time (usually five to ten minutes)"
    ctest --output-on-failure --timeout 300 -L qemu || qemu=failed
    echo "The tests that start no QEMU $others; the QEMU tests $qemu."
    [ "$others" = passed ] && [ "$qemu" = passed ]
}

# Sourced (as the set-up's tests do), it only defines its functions.
if [ "${BASH_SOURCE[0]}" != "$0" ]; then
    return 0
fi

COMMAND="${1:-}"
case "$COMMAND" in
    app)
        install_qemu
        install_missing_packages
        install_virtiofsd
        # The application and the programs it runs; the tests, the benchmarks and the test guest are not built.
        echo "Building the application (the first build usually takes 10 to 20 minutes; later ones only what changed)"
        build DuvuzodOvevav
        exec "$BUILD/app/DuvuzodOvevav"
        ;;
    test)
        install_qemu
        install_missing_packages
        install_virtiofsd
        echo "Building the application, the tests and the benchmarks (the first build usually takes 25 to 40 minutes)"
        build
        prepare_linux_test_guest
        run_test_suite
        ;;
    sanitize)
        install_qemu
        install_missing_packages
        install_virtiofsd
        SANITIZE_BUILD="${ZOVOZU_SANITIZE_BUILD_DIR:-$ROOT/build-sanitize}"
        configure "$SANITIZE_BUILD" -DCMAKE_BUILD_TYPE=Debug \
            -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
            -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
        build_folder "$SANITIZE_BUILD"
        cd "$SANITIZE_BUILD"
        # Leaks are reported, less those of system libraries that keep allocations for the process's lifetime (lsan.supp).
        # Stacks are read with clang 16's own symbolizer (llvm-16): the suppressions name functions,
        # which an unsymbolized stack does not have.
        SYMBOLIZER=/usr/bin/llvm-symbolizer-16
        export ASAN_SYMBOLIZER_PATH="$SYMBOLIZER"
        export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:external_symbolizer_path=$SYMBOLIZER"
        export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:external_symbolizer_path=$SYMBOLIZER"
        exec ctest --output-on-failure --timeout 900 -j "$(nproc)" -LE qemu
        ;;
    linux-test-guest)
        install_missing_packages
        build_linux_test_guest
        ;;
    *)
        echo "usage: $0 app|test|sanitize|linux-test-guest" >&2
        exit 2
        ;;
esac
