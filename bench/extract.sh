#!/usr/bin/env bash
# Times archive extraction (extract_archive, as a mod scan runs it) beside `bsdtar -xf` on the same
# generated archives: a zip (deflate) and a 7z (LZMA2) of about 1 GB in 20,000 files, and
# `7zz x -mmt1` on the 7z for scale. Every run gets a fresh destination; the best of RUNS runs is
# kept, runs of both sides alternating. Prints seconds, CPU seconds, peak RSS and the ratio.
#
#   bench/extract.sh            (RUNS=5, SIZE_MB=1024, FILES=20000, WORK=build/bench-extract)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
runs=${RUNS:-5}
size_mb=${SIZE_MB:-1024}
files=${FILES:-20000}
work=${WORK:-$root/build/bench-extract}
jobs=${JOBS:-3}

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target extract_bench >/dev/null
bench="$root/build/release/bench/extract_bench"

mkdir -p "$work"
if [[ ! -f "$work/set.zip" || ! -f "$work/set.7z" || "$(cat "$work/params" 2>/dev/null)" != "$size_mb $files" ]]; then
  echo "generating ${size_mb} MB in ${files} files ..." >&2
  rm -rf "$work/src" "$work/set.zip" "$work/set.7z"
  # Car-like content: half text (configuration and descriptions), half noise (textures, sounds),
  # spread over nested folders.
  python3 - "$work/src" "$size_mb" "$files" <<'PY'
import os, random, sys
root, size_mb, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(7)
per = size_mb * 1024 * 1024 // files
words = [b"SUSPENSION", b"WHEELBASE", b"TYRE", b"RADIUS", b"0.345", b"DRIFT", b"[HEADER]", b"VERSION=1", b"\r\n", b"=", b"; comment"]
text = b" ".join(random.choice(words) for _ in range(200000))
for i in range(files):
    d = os.path.join(root, f"car_{i // 500:03d}", "data" if i % 2 else "skins/default")
    os.makedirs(d, exist_ok=True)
    if i % 2:
        start = random.randrange(0, len(text) - per)
        body = text[start:start + per]
    else:
        body = random.randbytes(per)
    with open(os.path.join(d, f"file_{i:05d}.{'ini' if i % 2 else 'dds'}"), "wb") as f:
        f.write(body)
PY
  (cd "$work/src" && 7zz a -tzip -mm=Deflate -mx=5 -mmt="$jobs" "$work/set.zip" . >/dev/null)
  (cd "$work/src" && 7zz a -t7z -m0=LZMA2 -mx=1 -mmt="$jobs" "$work/set.7z" . >/dev/null)
  rm -rf "$work/src"
  echo "$size_mb $files" >"$work/params"
fi

# once COMMAND...: one run into a fresh $work/out; prints "<wall s> <peak RSS KiB> <user+sys s>".
once() {
  rm -rf "$work/out"
  mkdir -p "$work/out"
  sync
  /usr/bin/time -o "$work/time" -f "%e %M %U %S" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  rm -rf "$work/out"
  awk '{printf "%s %s %.2f\n", $1, $2, $3 + $4}' "$work/time"
}

# pair LABEL OURS... -- REF...: RUNS runs of each, alternating (so that a busy machine weighs on
# both alike); the best wall time of each side and the ratio.
pair() {
  local label=$1; shift
  local ours=() ref=()
  while [[ $1 != -- ]]; do ours+=("$1"); shift; done
  shift
  ref=("$@")
  local bo="" br="" line
  for _ in $(seq "$runs"); do
    line=$(once "${ours[@]}")
    if [[ -z "$bo" ]] || awk "BEGIN{exit !(${line%% *} < ${bo%% *})}"; then bo=$line; fi
    line=$(once "${ref[@]}")
    if [[ -z "$br" ]] || awk "BEGIN{exit !(${line%% *} < ${br%% *})}"; then br=$line; fi
  done
  read -r to mo co <<<"$bo"
  read -r tr mr cr <<<"$br"
  printf '%-4s ours %6.2f s (cpu %5.2f s, %6d KiB) | %s %6.2f s (cpu %5.2f s, %6d KiB) | ratio %.3f\n' \
    "$label" "$to" "$co" "$mo" "${ref[0]}" "$tr" "$cr" "$mr" "$(awk "BEGIN{print $to / $tr}")"
}

pair zip "$bench" "$work/set.zip" "$work/out" -- bsdtar -xf "$work/set.zip" -C "$work/out"
pair 7z "$bench" "$work/set.7z" "$work/out" -- bsdtar -xf "$work/set.7z" -C "$work/out"
pair 7z "$bench" "$work/set.7z" "$work/out" -- 7zz x -mmt1 -y "-o$work/out" "$work/set.7z"
