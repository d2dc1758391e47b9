#!/usr/bin/env bash
# Builds Tavlo (installing missing Debian packages first) and launches it.
# The store is the SQLite file tavlo.db in the data folder.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
[ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
cmake --build --preset release --target tavlo
exec ./build/release/src/app/tavlo "$@"
