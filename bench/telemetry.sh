#!/usr/bin/env bash
# Times the history list, the recording with its summary and the reading of a recording against
# plain reads and passes of the same data and against simdjson's readers of the same files, and
# prints them and their ratios. Arguments go to the benchmark (--runs).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-3}" --target telemetry_bench >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
exec "$root/build/release/bench/telemetry_bench" "$@"
