#!/usr/bin/env bash
# Builds the libFuzzer harnesses (<library>/fuzz/<name>_fuzz.cpp) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a while. Not part of CI.
#
#   scripts/fuzz.sh [seconds per harness, default 180] [harness name ...]
#
# A harness links the sources of the platform layer, of ac-core and of its own library. Seeds are
# taken from <library>/fuzz/seeds/<name>/ and a dictionary from <library>/fuzz/<name>.dict when
# present; the growing corpus and any crash inputs stay in build/fuzz/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

secs=${1:-180}
shift || true
wanted=("$@")

find_clang() {
  cxx=""
  for c in clang++-16 clang++-17 clang++-18 clang++; do
    if command -v "$c" >/dev/null && "$c" --version | grep -qE 'version (1[6-9]|[2-9][0-9])'; then cxx=$c; return; fi
  done
}
find_clang
if [[ -z "$cxx" ]]; then
  # Debian 12's default clang (14) cannot compile libstdc++ 12's std::expected; clang 16 can.
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq clang-16 libclang-rt-16-dev >/dev/null 2>&1 ||
    { "${sudo_cmd[@]}" apt-get update -qq >/dev/null && DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq clang-16 libclang-rt-16-dev >/dev/null; } || true
  find_clang
fi
if [[ -z "$cxx" ]]; then
  echo "fuzz.sh: needs clang 16 or later (apt-get install clang-16 libclang-rt-16-dev)" >&2
  exit 1
fi
launcher=""
command -v ccache >/dev/null && launcher=ccache

out=build/fuzz
mkdir -p "$out/obj" "$out/corpus" "$out/artifacts"
# libstdc++ 12 offers std::expected only when the compiler reports C++20 concepts in full; clang
# 16 implements what <expected> needs but still reports the older value.
flags=(-std=c++2b -g -O1 -fno-omit-frame-pointer -U__cpp_concepts -D__cpp_concepts=202002L
       -fsanitize=address,undefined -fno-sanitize-recover=undefined -Wno-builtin-macro-redefined)
includes=()
for d in */include */*/include; do includes+=(-I "$d"); done
# Headers of system libraries that live in their own folders (the Secret Service's, over GLib).
read -r -a syscflags <<<"$(pkg-config --cflags libsecret-1)"
includes+=("${syscflags[@]}")

# Compiles one source into build/fuzz/obj (ccache makes repeated builds cheap); a source the fuzz
# build cannot compile is reported and left out (a harness that needs it then fails to link).
compile_one() {
  local src=$1 obj="$out/obj/${1//\//_}.o"
  if $launcher "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link "${includes[@]}" -c "$src" -o "$obj" 2>"$obj.log"; then
    echo "$obj"
  else
    rm -f "$obj"
    echo "fuzz.sh: skipping $src (does not compile here, see $obj.log)" >&2
  fi
}
export -f compile_one
export out cxx launcher
export flags_s="${flags[*]}" includes_s="${includes[*]}"

# Compiles the .cpp files under the given folders, four at a time, into one archive.
build_archive() {
  local name=$1; shift
  local objs
  mapfile -t objs < <(find "$@" -name '*.cpp' 2>/dev/null | sort |
    xargs -r -P 4 -I{} bash -c 'flags=($flags_s); includes=($includes_s); compile_one "$1"' _ {})
  rm -f "$out/lib$name.a"
  ar qc "$out/lib$name.a" "${objs[@]}"
}

# System libraries the archives use (ICU for Unicode case mapping, libsodium, curl and libsecret
# for the platform layer's HTTP client and sealed data, libarchive and zlib for the archive readers).
read -r -a syslibs <<<"$(pkg-config --libs icu-uc icu-i18n tbb libsodium libcurl libsecret-1 libarchive zlib libxxhash) -lpthread"

build_archive platform platform/src platform/linux
build_archive ac-core ac-core/src

status=0
for harness in */fuzz/*_fuzz.cpp; do
  lib=${harness%%/*}
  name=$(basename "$harness" _fuzz.cpp)
  if ((${#wanted[@]})) && [[ ! " ${wanted[*]} " == *" $name "* ]]; then continue; fi
  libs=()
  if [[ "$lib" != platform && "$lib" != ac-core ]]; then
    # The application keeps its sources in one folder per part (lib/src, launch/src, ...).
    build_archive "$lib" "$lib/src" "$lib"/*/src
    libs+=("$out/lib$lib.a")
  fi
  libs+=("$out/libac-core.a" "$out/libplatform.a")
  echo "== building $name"
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "${includes[@]}" "$harness" "${libs[@]}" "${syslibs[@]}" -o "$out/$name"

  corpus="$out/corpus/$name"
  mkdir -p "$corpus" "$out/artifacts/$name"
  seeds=()
  [[ -d "$lib/fuzz/seeds/$name" ]] && seeds+=("$lib/fuzz/seeds/$name")
  dict=()
  [[ -f "$lib/fuzz/$name.dict" ]] && dict+=(-dict="$lib/fuzz/$name.dict")
  echo "== running $name for ${secs}s"
  if ! "$out/$name" "$corpus" "${seeds[@]}" "${dict[@]}" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
       -max_len=65536 -print_final_stats=1 -artifact_prefix="$out/artifacts/$name/" 2>"$out/$name.log"; then
    echo "fuzz.sh: $name found a failure; see $out/$name.log and $out/artifacts/$name/" >&2
    tail -40 "$out/$name.log" >&2
    status=1
  else
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)|cov:' "$out/$name.log" | tail -3
  fi
done
exit $status
