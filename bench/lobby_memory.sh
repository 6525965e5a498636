#!/usr/bin/env bash
# Peak memory of one online_list fetch of a large lobby answer (about 53 MB, under the 64 MiB cap),
# for four shapes of answer, each against two references on the same bytes: the download alone
# (the floor: the body is held once) and nlohmann::json::parse of it. Each figure is the peak
# resident set of its own process.
#   bench/lobby_memory.sh [megabytes]      (default 53)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
mb="${1:-53}"
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-3}" --target online_bench >/dev/null
bench="$root/build/release/bench/online_bench"
work="$(mktemp -d)"
trap 'kill "${server:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT
for shape in realistic cars capped tiny; do
  "$bench" lobby-body --shape "$shape" --mb "$mb" >"$work/list"
  "$bench" serve-lobby "$work/list" >"$work/port" &
  server=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  host="127.0.0.1:$(head -1 "$work/port")"
  echo "== $shape: $(stat -c %s "$work/list") bytes"
  "$bench" lobby-memory --host "$host"
  "$bench" lobby-memory --host "$host" --reference body
  "$bench" lobby-memory --host "$host" --reference dom
  kill "$server"
  wait "$server" 2>/dev/null || true
  rm -f "$work/port"
done
