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
# can be tried without the game, drive included: the game folder's executable is the fake game
# (tools/fake_game/acs.sh, which writes a result), the runtime libraries the system check looks for
# are stand-ins in the game's Proton prefix, and a fake Steam (tools/fake_steam) runs as long as the
# program. The home and its game are made once and kept between runs (made anew when the generated
# folder is older than this script's demo version). None of this touches a normal start.
demo_steam_pid=""
if [[ "${1:-}" == --demo ]]; then
  shift
  cmake --build --preset release -j "$(nproc)" --target vyre-fakegame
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
  # The fake game: asks for one restart on its first run, then writes a drift result each time.
  install -m 755 "$root/tools/fake_game/acs.sh" "$game/acs.exe"
  printf '%s' "$docs" >"$game/fake_docs.txt"
  export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
  export XDG_CACHE_HOME="$home/.cache" XDG_DOCUMENTS_DIR="$home/Documents"
  unset APPDATA LOCALAPPDATA WINDIR
  # A logged-in Steam for as long as the demo runs (its registry names ~/.steam/steam, the link).
  rm -rf "$demo/tmp" && mkdir -p "$demo/tmp"
  demo_steam_pid=$(TMPDIR="$demo/tmp" sh "$root/tools/fake_steam/fake_steam.sh" "$home")
  trap 'kill "$demo_steam_pid" 2>/dev/null || true' EXIT
  echo "run.sh: demo home $HOME, game folder $game, fake Steam $demo_steam_pid"
fi
exe="$root/build/release/app/vyre-ridirad-aduvode"
run=("$exe" "$@")
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  run=(xvfb-run -a -s "-screen 0 1920x1080x24" "$exe" "$@")
fi
# The demo waits for the program so its fake Steam ends with it; a normal start becomes the program.
if [[ -n "$demo_steam_pid" ]]; then
  status=0
  "${run[@]}" || status=$?
  exit "$status"
fi
exec "${run[@]}"
