#!/usr/bin/env bash
# Frame times of the Cars grid with 2,000 cars while it scrolls, against the idle frame, in headless
# Chromium and in the program's window under Xvfb (WebKitGTK, software rendering). Builds the front
# end and the release preset first.
#   bench/library_grid.sh [chromium|window|both] [passes]     (default: both, 3 passes)
# VYRE_GRID_PROFILE=FOLDER also profiles the scrolled frames, VYRE_GRID_CSS=<css> adds a style sheet
# first; a floor row shows the same scrolling with everything but the cards and their scrolling box
# hidden (library_grid.mjs).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if [[ -z "${VYRE_BENCH_INNER:-}" ]]; then
  (cd app/web && npx vite build --logLevel error)
  cmake --preset release >/dev/null
  cmake --build --preset release -j "${JOBS:-3}" --target vyre-ridirad-aduvode vyre-devhost >/dev/null
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  VYRE_BENCH_INNER=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
exec node --experimental-websocket --no-warnings bench/library_grid.mjs "$@"
