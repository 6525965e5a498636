#!/usr/bin/env bash
# Times a mod scan of a generated car archive of about 1 GB followed by the installation of every
# car found (scan_mod_sources + install_mod_items into a fresh game folder) beside `bsdtar -xf` of
# the same archive into a fresh folder. The cars are those of a generated fake game folder, each
# padded with generated data. Prints the best of RUNS runs, peak RSS and the ratio.
#
#   bench/mod_install.sh            (RUNS=3, SIZE_MB=1024, CARS=40, WORK=build/bench-mods)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
runs=${RUNS:-3}
size_mb=${SIZE_MB:-1024}
cars=${CARS:-40}
work=${WORK:-$root/build/bench-mods}
jobs=${JOBS:-3}

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target mod_install_bench vyre-fakegame >/dev/null
bench="$root/build/release/bench/mod_install_bench"

mkdir -p "$work"
if [[ ! -f "$work/cars.zip" || "$(cat "$work/params" 2>/dev/null)" != "$size_mb $cars" ]]; then
  echo "generating ${cars} cars padded to ${size_mb} MB ..." >&2
  rm -rf "$work/game" "$work/cars.zip"
  "$root/build/release/tools/fake_game_folder/vyre-fakegame" "$work/game" --cars "$cars" --tracks 1 --no-odd >/dev/null
  python3 - "$work/game/content/cars" "$size_mb" <<'PY'
import os, random, sys
cars_dir, size_mb = sys.argv[1], int(sys.argv[2])
random.seed(11)
cars = sorted(os.listdir(cars_dir))
per_car = size_mb * 1024 * 1024 // len(cars)
for c in cars:
    left, n = per_car, 0
    while left > 0:
        size = min(left, random.choice([64 << 10, 512 << 10, 4 << 20]))
        body = random.randbytes(size // 2) + bytes(size - size // 2)
        with open(os.path.join(cars_dir, c, f"pad_{n:04d}.{'kn5' if n % 3 else 'dds'}"), "wb") as f:
            f.write(body)
        left -= size
        n += 1
PY
  (cd "$work/game/content" && 7zz a -tzip -mm=Deflate -mx=1 -mmt="$jobs" "$work/cars.zip" cars >/dev/null)
  rm -rf "$work/game"
  echo "$size_mb $cars" >"$work/params"
fi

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

ours=$(best_of "$bench" "$work/cars.zip" "$work/out/game")
ref=$(best_of bsdtar -xf "$work/cars.zip" -C "$work/out")
printf 'scan+install ours %6.2f s %7d KiB | bsdtar -xf %6.2f s %7d KiB | ratio %.3f\n' \
  "${ours% *}" "${ours#* }" "${ref% *}" "${ref#* }" "$(awk "BEGIN{print ${ours% *} / ${ref% *}}")"
