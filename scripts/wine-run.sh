#!/usr/bin/env bash
# Runs a Windows test program under Wine: wine-run.sh <prefix folder> <program.exe> [args...]
# The prefix is made on first use (once, under a lock); a persistent wineserver keeps later starts
# quick. No display is needed.
set -euo pipefail
prefix="$1"
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
mkdir -p "$prefix"
(
  flock 9
  if [[ ! -f "$prefix/.vyre-ready" ]]; then
    DISPLAY= wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
    wineserver -w 9>&-
    touch "$prefix/.vyre-ready"
  fi
  # A server that stays up between the programs (it ends by itself a minute after the last one),
  # and Wine's own background programs started here with their output going nowhere: started by
  # a test instead, they would hold its output pipe open and ctest would wait for them.
  wineserver -p60 </dev/null >/dev/null 2>&1 9>&- || true
  DISPLAY= wine cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
) 9>"$prefix.lock"
DISPLAY= exec wine "$@"
