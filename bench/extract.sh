#!/usr/bin/env bash
# Times archive extraction (extract_archive, as a mod scan runs it) beside `bsdtar -xf` on the same
# generated archives: a zip (deflate) and a 7z (LZMA2) of about 1 GB in 20,000 files, and
# `7zz x -mmt1` on the 7z for scale. Every run gets a fresh destination; the best of RUNS runs is
# kept. Prints seconds, peak RSS and the ratio to bsdtar.
#
#   bench/extract.sh            (RUNS=3, SIZE_MB=1024, FILES=20000, WORK=build/bench-extract)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
runs=${RUNS:-3}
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

# best_of NAME COMMAND...: runs COMMAND (with DEST set to a fresh folder) RUNS times; prints the
# best wall time and the peak RSS of that run.
best_of() {
  local best="" rss=""
  for _ in $(seq "$runs"); do
    rm -rf "$work/out"
    mkdir -p "$work/out"
    sync
    /usr/bin/time -o "$work/time" -f "%e %M" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    local line t m
    line=$(tail -1 "$work/time")
    t=${line% *}
    m=${line#* }
    if [[ -z "$best" ]] || awk "BEGIN{exit !($t < $best)}"; then best=$t; rss=$m; fi
  done
  rm -rf "$work/out"
  echo "$best $rss"
}

report() {
  local label=$1 ours=$2 ref=$3
  local t_o=${ours% *} m_o=${ours#* } t_r=${ref% *} m_r=${ref#* }
  printf '%-4s ours %6.2f s %7d KiB | bsdtar %6.2f s %7d KiB | ratio %.3f\n' \
    "$label" "$t_o" "$m_o" "$t_r" "$m_r" "$(awk "BEGIN{print $t_o / $t_r}")"
}

zip_ours=$(best_of "$bench" "$work/set.zip" "$work/out")
zip_ref=$(best_of bsdtar -xf "$work/set.zip" -C "$work/out")
report zip "$zip_ours" "$zip_ref"
z7_ours=$(best_of "$bench" "$work/set.7z" "$work/out")
z7_ref=$(best_of bsdtar -xf "$work/set.7z" -C "$work/out")
report 7z "$z7_ours" "$z7_ref"
z7_7zz=$(best_of 7zz x -mmt1 -y "-o$work/out" "$work/set.7z")
printf '7z   7zz x -mmt1 %6.2f s %7d KiB\n' "${z7_7zz% *}" "${z7_7zz#* }"
