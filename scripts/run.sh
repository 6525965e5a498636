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
# can be tried without the game. The home and its game are made once and kept between runs.
if [[ "${1:-}" == --demo ]]; then
  shift
  cmake --build --preset release -j "$(nproc)" --target vyre-fakegame
  demo="$root/build/demo"
  steam="$demo/home/.local/share/Steam"
  game="$steam/steamapps/common/assettocorsa"
  if [[ ! -f "$game/acs.exe" ]]; then
    rm -rf "$game"
    "$root/build/release/tools/fake_game_folder/vyre-fakegame" "$game" --cars 60 --skins 5 --tracks 16 --layouts 3 --csp
    mkdir -p "$demo/home/.steam" "$demo/home/Documents/Assetto Corsa/cfg"
    printf '"Registry"\n{\n\t"HKCU"\n\t{\n\t\t"Software"\n\t\t{\n\t\t\t"Valve"\n\t\t\t{\n\t\t\t\t"Steam"\n\t\t\t\t{\n\t\t\t\t\t"SteamPath"\t\t"%s"\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n' \
      "$steam" >"$demo/home/.steam/registry.vdf"
    printf '"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"%s"\n\t\t"apps"\n\t\t{\n\t\t\t"244210"\t\t"0"\n\t\t}\n\t}\n}\n' \
      "$steam" >"$steam/steamapps/libraryfolders.vdf"
  fi
  export HOME="$demo/home" XDG_CONFIG_HOME="$demo/home/.config" XDG_DATA_HOME="$demo/home/.local/share"
  export XDG_CACHE_HOME="$demo/home/.cache" XDG_DOCUMENTS_DIR="$demo/home/Documents"
  unset APPDATA LOCALAPPDATA
  echo "run.sh: demo home $HOME, game folder $game"
fi
exe="$root/build/release/app/vyre-ridirad-aduvode"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$exe" "$@"
fi
exec "$exe" "$@"
