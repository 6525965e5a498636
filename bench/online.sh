#!/usr/bin/env bash
# Online servers: the lobby list reader against nlohmann::json::parse of the same body, and one
# ping of 500 loopback responders against the 150 ms the probes alone take. Extra arguments go to
# both runs (--runs N).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-3}" --target online_bench >/dev/null
"$root/build/release/bench/online_bench" lobby "$@"
"$root/build/release/bench/online_bench" ping "$@"
