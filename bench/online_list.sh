#!/usr/bin/env bash
# The Online tab's filtering and sorting of 5,000 servers, per filter setting, against one plain
# sort of the same rows by players (bench/online_list.mjs). Needs app/web's node_modules.
#   bench/online_list.sh [rounds]      (default 300)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exec node "$root/bench/online_list.mjs" "$@"
