#!/usr/bin/env bash
# Times the content scan against three references on a generated game folder, warm and cold: a plain
# read of the same description files on one thread, the same folders listed and files read with the
# scan's workers, and that with the existence checks the catalogue requires (the scan's floor).
# Prints the medians and the ratios. Arguments go to the benchmark
# (--cars, --skins, --tracks, --layouts, --runs, --cold-runs, --threads, --root, --only, --keep, --dump).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-3}" --target content_scan_bench >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# The generated folder goes under build/ (a disk file system: the cold runs drop its pages).
VYRE_BENCH_DIR="$root/build/release" exec "$root/build/release/bench/content_scan_bench" "$@"
