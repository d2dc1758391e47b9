#!/usr/bin/env bash
# Builds and runs the benchmarks (optimised build). Each benchmark program
# measures against a baseline in the same run; read the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
[ -f build/bench/CMakeCache.txt ] || cmake --preset bench >/dev/null
cmake --build --preset bench
for b in build/bench/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" "$@"
done
