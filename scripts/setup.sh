#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test the program, then the
# front end's npm packages. Quiet when everything is already there.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential g++ cmake ninja-build ccache pkg-config git clang lld
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libsimdjson-dev libcurl4-openssl-dev libarchive-dev zlib1g-dev libzstd-dev libsodium-dev
  libtbb-dev libicu-dev libxxhash-dev libtomlplusplus-dev libcpp-httplib-dev libsecret-1-dev
  libwxgtk-webview3.2-dev libwebkit2gtk-4.0-dev libbrotli-dev libfontconfig-dev libstb-dev
  xvfb xauth x11-utils libxtst-dev libgtk-3-dev imagemagick luajit chromium minisign 7zip libarchive-tools
  nodejs npm python3
  g++-mingw-w64-x86-64-posix wine wine64 osslsigncode openssl
  libz-mingw-w64-dev dpkg-dev make
  nsis
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node may come from elsewhere than Debian; only ask apt for it when no node runs at all.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The front end and the end-to-end checks each have their own npm packages.
for dir in "$root/app/web" "$root/app/e2e" "$root/app/mcp/e2e"; do
  if [[ -f "$dir/package-lock.json" ]]; then
    stamp="$dir/node_modules/.lock-stamp"
    if [[ ! -f "$stamp" ]] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
      cp "$dir/package-lock.json" "$stamp"
    fi
  fi
done
