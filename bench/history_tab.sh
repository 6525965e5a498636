#!/usr/bin/env bash
# The first paint of the Progress tab with a history of 10,000 drives (and of 10), in headless
# Chromium against the real core. Builds the front end and the release preset first.
#   bench/history_tab.sh [runs]     (default 9)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
(cd app/web && npx vite build --logLevel error)
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-3}" --target vyre-devhost >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
exec node --no-warnings bench/history_tab.mjs "$@"
