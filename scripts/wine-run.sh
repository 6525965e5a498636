#!/usr/bin/env bash
# Runs a Windows test program under Wine: wine-run.sh [--display] <prefix folder> <program.exe> [args...]
# The prefix is made on first use (once, under a lock); a persistent wineserver keeps later starts
# quick. No display is needed. Wine's home is a folder beside the prefix, so the prefix's
# Documents and Desktop links and the Recycle Bin (the desktop's Trash) stay out of the real home.
# --display: the program shows windows on $DISPLAY (an X server of its caller's, e.g. from
# xvfb-run); its prefix must be one that only display runs use, and its server does not outlive
# the program (the next run has another X server).
set -euo pipefail
display=
if [[ "${1:-}" == --display ]]; then
  display=1
  shift
fi
prefix="$1"
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
export HOME="$prefix-home"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DOCUMENTS_DIR
mkdir -p "$HOME"
if [[ -n "$display" ]]; then
  (
    flock 9
    if [[ "$(cat "$prefix/.vyre-ready" 2>/dev/null)" != "$HOME" ]]; then
      rm -rf "$prefix"
      mkdir -p "$prefix"
      wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
      wineserver -w 9>&-
      echo "$HOME" >"$prefix/.vyre-ready"
    fi
  ) 9>"$prefix.lock"
  status=0
  wine "$@" || status=$?
  wineserver -k 2>/dev/null || true
  exit "$status"
fi
(
  flock 9
  if [[ "$(cat "$prefix/.vyre-ready" 2>/dev/null)" != "$HOME null-graphics" ]]; then
    rm -rf "$prefix"
    mkdir -p "$prefix"
    DISPLAY= wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
    # Wine's display-less graphics driver: programs can make windows (and be asked to close them)
    # without an X server.
    DISPLAY= wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1 9>&- || true
    wineserver -w 9>&-
    echo "$HOME null-graphics" >"$prefix/.vyre-ready"
  fi
  # A server that stays up between the programs (it ends by itself a minute after the last one),
  # and Wine's own background programs started here with their output going nowhere: started by
  # a test instead, they would hold its output pipe open and ctest would wait for them.
  wineserver -p60 </dev/null >/dev/null 2>&1 9>&- || true
  DISPLAY= wine cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
) 9>"$prefix.lock"
# The program's output goes through a file of its own: a background program that Wine starts for
# it (the desktop, a console host) can outlive it with its output handles, and if those were
# ctest's pipe ctest would wait for them.
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
err=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
status=0
DISPLAY= wine "$@" >"$out" 2>"$err" || status=$?
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit "$status"
