#!/usr/bin/env bash
# Start-up benchmark of the window: the time from process start to the page's first paint (the page
# reports it through the bridge) and the idle memory (resident memory of the program and its web
# processes), beside a minimal wxWebView window showing a static page, in the same run and under the
# same X server. Both pick the web view's renderer with the same function (no GPU render node: the
# older renderer). Prints the medians side by side and their ratios.
#   bench/startup.sh [runs]        (default 7, at least 7; builds the release preset first)
# VYRE_BENCH_APP=<program> times another build of the program (an older commit's) instead.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs=${1:-7}
if ((runs < 7)); then echo "startup.sh: at least 7 runs" >&2; exit 2; fi
if [[ -z "${VYRE_BENCH_INNER:-}" ]]; then
  cd "$root"
  cmake --preset release >/dev/null
  cmake --build --preset release -j4 --target vyre-ridirad-aduvode vyre-bench-webview >/dev/null
  VYRE_BENCH_INNER=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$runs"
fi

app="${VYRE_BENCH_APP:-$root/build/release/app/vyre-ridirad-aduvode}"
ref="$root/build/release/bench/vyre-bench-webview"
work=$(mktemp -d)
trap 'rm -rf "$work" 2>/dev/null || true' EXIT

# A process and all its descendants (the web view's processes).
tree() {
  local pids=("$1") p
  while ((${#pids[@]})); do
    p=${pids[0]}; pids=("${pids[@]:1}"); echo "$p"
    for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do pids+=("$c"); done
  done
}

# Resident memory (KiB) of a process and its descendants.
tree_rss() {
  local sum=0 kb p
  for p in $(tree "$1"); do
    kb=$(awk '/^VmRSS:/ {print $2}' /proc/"$p"/status 2>/dev/null || true)
    sum=$((sum + ${kb:-0}))
  done
  echo "$sum"
}

# One run: prints "<microseconds to first paint> <idle KiB> <microseconds to the page's request>".
measure() {
  local log="$work/run.log" home="$work/home"
  rm -rf "$home" "$log"
  mkdir -p "$home/appdata/com.vyre.ridiradaduvode"
  echo '{"fullscreen": false}' >"$home/appdata/com.vyre.ridiradaduvode/settings.json"
  local start
  start=$(date +%s%6N)
  HOME="$home" APPDATA="$home/appdata" LOCALAPPDATA="$home/local" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home" VYRE_TRACE=1 \
    "$@" 2>"$log" &
  local pid=$!
  # The page's own report of its first paint; the bridge's report (the document's first frames)
  # for a page that sends none.
  local painted="" waited=0
  for _ in $(seq 1 400); do
    painted=$(awk '/^page-first-paint / {print $2; exit}' "$log" 2>/dev/null || true)
    [[ -n "$painted" ]] && break
    if grep -q '^first-paint ' "$log" 2>/dev/null; then
      waited=$((waited + 1))
      if ((waited > 40)); then painted=$(awk '/^first-paint / {print $2; exit}' "$log"); break; fi
    fi
    sleep 0.05
  done
  sleep 3 # idle
  local rss
  rss=$(tree_rss "$pid")
  local all
  all=$(tree "$pid")
  kill $all 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [[ -z "$painted" ]]; then echo "no first paint reported by $1" >&2; exit 1; fi
  local requested
  requested=$(awk '/^page-requested / {print $2; exit}' "$log")
  echo "$((painted - start)) $rss $((${requested:-$start} - start))"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)}'; }

: >"$work/app.txt"; : >"$work/ref.txt"
measure "$app" >/dev/null   # warm the disk cache for both
measure "$ref" >/dev/null
for _ in $(seq 1 "$runs"); do
  measure "$app" >>"$work/app.txt"
  measure "$ref" >>"$work/ref.txt"
done

app_t=$(cut -d' ' -f1 "$work/app.txt" | median); ref_t=$(cut -d' ' -f1 "$work/ref.txt" | median)
app_m=$(cut -d' ' -f2 "$work/app.txt" | median); ref_m=$(cut -d' ' -f2 "$work/ref.txt" | median)
app_r=$(cut -d' ' -f3 "$work/app.txt" | median); ref_r=$(cut -d' ' -f3 "$work/ref.txt" | median)
paste -d' ' "$work/app.txt" "$work/ref.txt" | awk '{
  printf "  run %2d: program %7.1f ms %6.1f MiB   reference %7.1f ms %6.1f MiB\n", NR, $1/1000, $2/1024, $4/1000, $5/1024 }'
renderer="default (DMA-BUF)"
if [[ -n "${WEBKIT_DISABLE_DMABUF_RENDERER:-}" ]] || ! compgen -G '/dev/dri/renderD*' >/dev/null; then renderer="older (no DMA-BUF)"; fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); renderer of both: $renderer"
awk -v at="$app_t" -v rt="$ref_t" -v am="$app_m" -v rm="$ref_m" -v ar="$app_r" -v rr="$ref_r" -v n="$runs" 'BEGIN {
  printf "start-up benchmark, medians of %d runs       program   reference   ratio   aim\n", n
  printf "  first paint (ms)                       %9.1f   %9.1f   %5.2f   1.30\n", at/1000, rt/1000, at/rt
  printf "  idle memory (MiB)                      %9.1f   %9.1f   %5.2f   1.20\n", am/1024, rm/1024, am/rm
  printf "  of the first paint: start to the page request %6.1f   %9.1f\n", ar/1000, rr/1000
  printf "                      the page request to paint %6.1f   %9.1f\n", (at-ar)/1000, (rt-rr)/1000
}'
