#!/bin/sh
# A stand-in for the game's executable, for tests and demonstrations of a drive. Copy it into a
# game folder as acs.exe and put the game user folder's path into fake_docs.txt beside it.
#
# Each run is counted in fake_runs (in the game folder, its working folder). The first run asks the
# launcher for a restart the way the game does: it sets ACTIVE=1 in [RESTART] of cfg/race.ini and
# exits. Every later run writes out/race_out.json with one player, one session and a drift score,
# and exits. When fake_exit_code exists, its number is the exit code. When fake_during_run exists
# (a program), each run calls it first, as the game's in-game apps would act while it runs.
set -eu
docs=$(cat fake_docs.txt)
runs=$(cat fake_runs 2>/dev/null || echo 0)
runs=$((runs + 1))
echo "$runs" > fake_runs
if [ -x fake_during_run ]; then ./fake_during_run || true; fi
race="$docs/cfg/race.ini"
# With fake_keep_race present, each run keeps a copy of the race.ini it was started with.
if [ -e fake_keep_race ]; then cp "$race" "race_seen_$runs.ini"; fi

# The value of KEY in [SECTION] of an INI file (CRLF or LF).
ini_value() {
  awk -v want="[$2]" -v key="$3" 'BEGIN { s = "" }
       { line = $0; sub(/\r$/, "", line) }
       line ~ /^\[/ { s = line; next }
       s == want && index(line, key "=") == 1 { print substr(line, length(key) + 2); exit }' "$1" 2>/dev/null
}

if [ "$(ini_value "$race" BENCHMARK ACTIVE)" = 1 ]; then
  video="$docs/cfg/video.ini"
  echo "VSYNC=$(ini_value "$video" VIDEO VSYNC) FPS_CAP_MS=$(ini_value "$video" VIDEO FPS_CAP_MS)" >> fake_bench_seen
  if [ -e fake_bench_exit ]; then exit 0; fi
  if [ -e fake_bench.txt ]; then
    while read -r pair avg min; do
      key=${pair%%=*}
      if [ -n "$key" ] && [ "$key=$(ini_value "$video" VIDEO "$key")" = "$pair" ]; then
        mkdir -p "$docs/benchmarks"
        printf 'Benchmark results\r\nFPS: AVG=%s MIN=%s%% MAX=999\r\n' "$avg" "$min" > "$docs/benchmarks/acbench_$runs.txt"
        break
      fi
    done < fake_bench.txt
  fi
  if [ -e fake_telemetry.txt ] && [ -x fake_telemetry_player ]; then ./fake_telemetry_player fake_telemetry.txt; fi
  while :; do sleep 1; done
fi

if [ "$runs" -eq 1 ] && [ ! -e fake_no_restart ]; then
  tmp="$race.fake"
  awk 'BEGIN { s = "" }
       /^\[/ { s = $0; sub(/\r$/, "", s) }
       { line = $0; sub(/\r$/, "", line)
         if (s == "[RESTART]" && line ~ /^ACTIVE=/) { printf "ACTIVE=1\r\n"; next }
         print }' "$race" > "$tmp"
  mv "$tmp" "$race"
else
  if [ -e fake_telemetry.txt ] && [ -x fake_telemetry_player ]; then
    ./fake_telemetry_player fake_telemetry.txt
  fi
  mkdir -p "$docs/out"
  extras='[{"name":"drift","points":4321,"combos":7,"levels":3}]'
  if [ -e fake_no_drift ]; then extras='[]'; fi
  car=$(sed -n 's/^MODEL=\([^\r]*\)\r*$/\1/p' "$race" | head -n 1)
  track=$(sed -n 's/^TRACK=\([^\r]*\)\r*$/\1/p' "$race" | head -n 1)
  printf '\357\273\277{"track":"%s","players":[{"name":"Player","car":"%s","skin":""}],"sessions":[{"name":"Drift Session","type":6,"laps":[],"bestLaps":[]}],"extras":%s}' \
    "$track" "$car" "$extras" > "$docs/out/race_out.json"
fi
if [ -e fake_exit_code ]; then exit "$(cat fake_exit_code)"; fi
exit 0
