#!/usr/bin/env bash
# Times the content scan against a plain read of the same description files on a generated game
# folder and prints both and their ratio. Arguments go to the benchmark (--cars, --skins,
# --tracks, --layouts, --runs).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-$(nproc)}" --target content_scan_bench >/dev/null
exec "$root/build/release/bench/content_scan_bench" "$@"
