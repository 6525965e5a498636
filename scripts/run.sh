#!/usr/bin/env bash
# Sets up what is missing, builds the program and starts it (under xvfb-run when there is no
# display). Arguments are passed to the program; `scripts/run.sh --demo` starts it on a generated
# fake game folder in a private home instead of the real one.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
# The program embeds the front end's build.
(cd app/web && npx vite build --logLevel error)
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vyre-ridirad-aduvode
# --demo: start on a generated fake game folder inside a private home (build/demo), so the program
# can be tried without the game, every screen with something on it: the game folder's executable is
# the fake game (tools/fake_game/acs.sh, which writes a result and plays a drive's telemetry through
# the game's shared-memory pages, so the drive gets charts), the runtime libraries the system check
# looks for are stand-ins in the game's Proton prefix, and a fake Steam (tools/fake_steam) and the
# demo's online world (tools/demo/demo_services.mjs: a lobby of drift servers, one of them with a car
# to download, and a Custom Shaders Patch release service) run on 127.0.0.1 as long as the program.
# The home and its game are made once and kept between runs (made anew when the generated folder is
# older than this script's demo version). None of this touches a normal start.
demo_steam_pid=""
demo_services_pid=""
if [[ "${1:-}" == --demo ]]; then
  shift
  cmake --build --preset release -j "$(nproc)" --target vyre-fakegame vyre-fake-telemetry
  demo="$root/build/demo"
  home="$demo/home"
  steam="$home/.local/share/Steam"
  game="$steam/steamapps/common/assettocorsa"
  docs="$home/Documents/Assetto Corsa"
  version=2 # pictures that tell the cards apart, a game that drives
  if [[ "$(cat "$demo/version" 2>/dev/null || true)" != "$version" ]]; then
    rm -rf "$game"
    "$root/build/release/tools/fake_game_folder/vyre-fakegame" "$game" --cars 60 --skins 5 --tracks 16 --layouts 3 --csp
    mkdir -p "$home/.steam" "$docs/cfg"
    printf '"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"%s"\n\t\t"apps"\n\t\t{\n\t\t\t"244210"\t\t"0"\n\t\t}\n\t}\n}\n' \
      "$steam" >"$steam/steamapps/libraryfolders.vdf"
    # Steam's usual link from ~/.steam/steam to its folder.
    ln -sfn "$steam" "$home/.steam/steam"
    # The runtime libraries: small 64-bit PE stand-ins where Proton keeps the game's system folder.
    system32="$steam/steamapps/compatdata/244210/pfx/drive_c/windows/system32"
    mkdir -p "$system32"
    for dll in msvcr120.dll msvcp120.dll msvcr100.dll d3dx11_43.dll d3dcompiler_43.dll xinput1_3.dll; do
      # "MZ", the header's offset (0x80) at 60, "PE\0\0" and the x64 machine (0x8664) there; 256 bytes.
      { printf 'MZ'; head -c 58 /dev/zero; printf '\200'; head -c 67 /dev/zero; printf 'PE\0\0\144\206'; head -c 122 /dev/zero; } \
        >"$system32/$dll"
    done
    echo "$version" >"$demo/version"
  fi
  # The fake game: asks for one restart on its first run, then plays the drive's telemetry and
  # writes a drift result each time.
  install -m 755 "$root/tools/fake_game/acs.sh" "$game/acs.exe"
  printf '%s' "$docs" >"$game/fake_docs.txt"
  cp "$root/tools/demo/drift_scenario.txt" "$game/fake_telemetry.txt"
  ln -sfn "$root/build/release/tools/vyre-fake-telemetry" "$game/fake_telemetry_player"
  export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
  export XDG_CACHE_HOME="$home/.cache" XDG_DOCUMENTS_DIR="$home/Documents"
  # The game's pages under names of the demo's own.
  export VYRE_SHM_PREFIX="vyre-demo-$$-"
  unset APPDATA LOCALAPPDATA WINDIR
  rm -rf "$demo/tmp" && mkdir -p "$demo/tmp"
  demo_stop() {
    [[ -n "$demo_steam_pid" ]] && kill "$demo_steam_pid" 2>/dev/null
    [[ -n "$demo_services_pid" ]] && kill "$demo_services_pid" 2>/dev/null
    return 0
  }
  trap demo_stop EXIT
  # A logged-in Steam for as long as the demo runs (its registry names ~/.steam/steam, the link).
  demo_steam_pid=$(TMPDIR="$demo/tmp" sh "$root/tools/fake_steam/fake_steam.sh" "$home")
  # The online world: the lobby and its servers, and the patch's release service, on 127.0.0.1.
  services="$demo/tmp/services.json"
  node "$root/tools/demo/demo_services.mjs" "$game" >"$services" </dev/null &
  demo_services_pid=$!
  for _ in $(seq 100); do
    [[ -s "$services" ]] && break
    kill -0 "$demo_services_pid" 2>/dev/null || { echo "run.sh: the demo's services did not start" >&2; exit 1; }
    sleep 0.1
  done
  lobby=$(sed -n 's/.*"lobby":"\([^"]*\)".*/\1/p' "$services")
  csp=$(sed -n 's/.*"csp":"\([^"]*\)".*/\1/p' "$services")
  [[ -n "$lobby" && -n "$csp" ]] || { echo "run.sh: the demo's services gave no addresses" >&2; exit 1; }
  export VYRE_LOBBY_HOST="$lobby" VYRE_LOBBY_FALLBACK_HOST="$lobby" VYRE_CSP_SERVICE_BASE="$csp"
  echo "run.sh: demo home $HOME, game folder $game, fake Steam $demo_steam_pid, lobby $lobby, patch releases $csp"
fi
exe="$root/build/release/app/vyre-ridirad-aduvode"
run=("$exe" "$@")
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  run=(xvfb-run -a -s "-screen 0 1920x1080x24" "$exe" "$@")
fi
# The demo waits for the program so its fake Steam and services end with it; a normal start becomes
# the program.
if [[ -n "$demo_steam_pid" ]]; then
  status=0
  "${run[@]}" || status=$?
  exit "$status"
fi
exec "${run[@]}"
