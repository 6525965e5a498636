#!/usr/bin/env bash
# Times the install of a generated Custom Shaders Patch archive of FILES small files (40,000 by
# default, about the patch's own count) into an extension folder: once over an install of the same
# archive with its trusted log (each entry looked up among the logged files, nothing rewritten),
# against the same install without a log into an empty folder (every file written) as the
# reference. Prints the best of RUNS runs of each and the ratio.
#
#   bench/csp_install.sh            (RUNS=3, FILES=40000, WORK=build/bench-csp)
#   BENCH=path/to/csp_install_bench bench/csp_install.sh     (another build of the subject)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
runs=${RUNS:-3}
files=${FILES:-40000}
work=${WORK:-$root/build/bench-csp}
jobs=${JOBS:-3}

if [[ -z "${BENCH:-}" ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$jobs" --target csp_install_bench >/dev/null
fi
bench=${BENCH:-$root/build/release/bench/csp_install_bench}

mkdir -p "$work"
if [[ ! -f "$work/patch.zip" || "$(cat "$work/params" 2>/dev/null)" != "$files" ]]; then
  echo "generating an archive of ${files} files ..." >&2
  rm -rf "$work/src" "$work/patch.zip"
  python3 - "$work/src" "$files" <<'PY'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2])
random.seed(7)
for i in range(n):
    d = os.path.join(root, "extension", "lua", f"group{i % 200:03d}", f"module{i % 37:02d}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"File_{i:06d}.lua"), "wb") as f:
        f.write(random.randbytes(random.randint(50, 400)))
PY
  (cd "$work/src" && bsdtar -a -cf "$work/patch.zip" extension)
  rm -rf "$work/src"
  echo "$files" >"$work/params"
fi

best_of() {
  local prepare=$1
  shift
  local best=""
  for _ in $(seq "$runs"); do
    eval "$prepare"
    sync
    /usr/bin/time -o "$work/time" -f "%e" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    local t
    t=$(tail -1 "$work/time")
    if [[ -z "$best" ]] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
  done
  echo "$best"
}

fresh=$(best_of 'rm -rf "$work/ext"; mkdir -p "$work/ext"' "$bench" fresh "$work/patch.zip" "$work/ext" "$work/log.txt")
# The install the trusted runs go over, and its log.
rm -rf "$work/ext" && mkdir -p "$work/ext"
"$bench" fresh "$work/patch.zip" "$work/ext" "$work/log.txt" 2>/dev/null
trusted=$(best_of ':' "$bench" trusted "$work/patch.zip" "$work/ext" "$work/log.txt")
printf '%d files: trusted log %6.2f s | without a log (reference) %6.2f s | ratio %.3f\n' \
  "$files" "$trusted" "$fresh" "$(awk "BEGIN{print $trusted / $fresh}")"
