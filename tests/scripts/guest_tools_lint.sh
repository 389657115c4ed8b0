#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Lints the Linux guest's tools (the scripts named as arguments) with shellcheck, looked for when the test runs:
# a build folder set up before shellcheck was installed still lints them, and one on a machine without it fails,
# saying so, instead of leaving the lint out unseen.
set -euo pipefail

if ! command -v shellcheck > /dev/null 2>&1; then
    echo "shellcheck is not installed, so the Linux guest's tools cannot be linted. Install it (apt-get install shellcheck;" \
        "scripts/dev.sh installs it with the other PACKAGES), then run this test again." >&2
    exit 1
fi
exec shellcheck --shell=bash --severity=warning "$@"
