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
    DISPLAY= wineboot --init >/dev/null 2>&1 || true
    wineserver -w
    touch "$prefix/.vyre-ready"
  fi
  # A server that stays up between the programs (it ends by itself once the prefix is unused).
  wineserver -p60 >/dev/null 2>&1 || true
) 9>"$prefix.lock"
DISPLAY= exec wine "$@"
