#!/usr/bin/env bash
# Sets up what is missing, builds the program and starts it (under xvfb-run when there is no
# display). Arguments are passed to the program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
# The program embeds the front end's build.
(cd app/web && npx vite build --logLevel error)
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vyre-ridirad-aduvode
exe="$root/build/release/app/vyre-ridirad-aduvode"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$exe" "$@"
fi
exec "$exe" "$@"
