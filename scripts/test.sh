#!/usr/bin/env bash
# Builds Tavlo with its tests (installing missing Debian packages first) and
# runs every test: core unit tests, end-to-end tests of the executables, and
# screen tests under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
[ -f build/dev/CMakeCache.txt ] || cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev "$@"
