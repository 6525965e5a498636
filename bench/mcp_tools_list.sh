#!/usr/bin/env bash
# tools/list round trips through the official SDK client: the assistant server against a trivial
# stdio server answering the same bytes. Builds the release preset first.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
cmake --preset release >/dev/null
cmake --build build/release --target vyre-ridirad-aduvode >/dev/null
(cd app/mcp/e2e && [[ -d node_modules ]] || npm ci --no-audit --no-fund --loglevel=error)
cd app/mcp/e2e && VYRE_BUILD="$root/build/release" node bench-tools-list.mjs "${1:-300}"
