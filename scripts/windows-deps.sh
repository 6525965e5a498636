#!/usr/bin/env bash
# Builds the libraries of the Windows cross build (static, mingw-w64 GCC 12, posix threads) from
# Debian 12's source packages into one prefix, and prints the prefix's path on standard output.
#
# The prefix lives outside the clone, in $VYRE_WINDOWS_DEPS_CACHE (default
# ~/.cache/vyre/windows-deps), in a folder named by a key: this script and its build rules
# (windows-deps.mk), the tool chain file, the source packages' versions and the versions of the
# tool chain packages. A cached prefix makes this script quiet and instant; a new key builds in a
# work folder whose finished prefix is renamed into place at the end, so a killed build never
# leaves a prefix that looks finished. Prefixes unused for two weeks are removed.
#
# Sources come through apt with a sources list and state of this script's own (the system's apt
# set-up is untouched, no root needed): `apt-get source` downloads each package (kept in the
# cache) and dpkg-source unpacks it with Debian's patches applied.
#
# Environment: VYRE_WINDOWS_DEPS_CACHE (where prefixes are kept), VYRE_WINDOWS_DEPS_JOBS (parallel
# jobs, default nproc). CCACHE_DISABLE=1 builds without ccache (as a new machine would).
# VYRE_WINDOWS_DEPS_RECORD=1 builds once with every configure probe run and writes their results
# to scripts/windows-deps/*.cmake (the answers later builds are given), keeping no prefix.
set -euo pipefail
shopt -s inherit_errexit
# The whole script is read before it runs (one block), so editing or checking out another
# version of it during a long build cannot change what the running build does.
{
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${VYRE_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vyre/windows-deps}"
jobs="${VYRE_WINDOWS_DEPS_JOBS:-$(nproc)}"
say() { echo "windows-deps: $*" >&2; }

# Debian's source packages built here (windows-deps.mk unpacks each into a folder of its name).
packages=(bzip2 xz-utils libzstd brotli xxhash libarchive curl libsodium onetbb icu googletest cpp-httplib)
# Installed packages whose versions shape the result: the tool chain, Debian's mingw-w64 zlib and
# the header-only libraries copied from the Linux build's packages.
toolchain=(
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  binutils-mingw-w64-x86-64 libz-mingw-w64-dev nlohmann-json3-dev libtomlplusplus-dev cmake
)
# What the build needs; setup.sh installs whatever is missing.
installed() {
  dpkg-query -W -f='${Package}=${Version} ${db:Status-Status}\n' "${toolchain[@]}" 2>/dev/null |
    sed -n 's/ installed$//p'
}
tools=$(installed)
if [[ $(wc -l <<<"$tools") -ne ${#toolchain[@]} ]] || ! command -v make dpkg-source apt-get >/dev/null; then
  bash "$root/scripts/setup.sh"
  tools=$(installed)
fi

mkdir -p "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial" "$cache/downloads"
printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main\n' \
  >"$cache/apt/sources.list"
apt_opts=(
  -o Dir::Etc::sourcelist="$cache/apt/sources.list" -o Dir::Etc::sourceparts=-
  -o Dir::State::Lists="$cache/apt/lists" -o Dir::Cache="$cache/apt/cache"
  -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= -o Debug::NoLocking=1
)
# As root, apt would hand downloads to its own unprivileged user, who cannot write to this cache.
[[ $(id -u) -ne 0 ]] || apt_opts+=(-o APT::Sandbox::User=root)

# The source index, refreshed once a day (a failed refresh keeps the one there is).
versions=$(
  exec 9>"$cache/apt.lock"
  flock 9
  index=("$cache"/apt/lists/*_Sources*)
  if [[ ! -e "${index[0]}" ]] || [[ -n "$(find "$cache/apt/lists" -maxdepth 1 -name '*_InRelease' -mmin +1440)" ]]; then
    if ! apt-get "${apt_opts[@]}" -qq update >"$cache/apt/update.log" 2>&1; then
      index=("$cache"/apt/lists/*_Sources*)
      [[ -e "${index[0]}" ]] || { cat "$cache/apt/update.log" >&2; say "cannot read Debian's source index"; exit 1; }
      say "could not refresh Debian's source index, using the one from $(date -r "${index[0]}" +%F)"
    fi
    touch "$cache"/apt/lists/*_InRelease 2>/dev/null || true
    index=("$cache"/apt/lists/*_Sources*)
  fi
  # The versions read from the index, kept until the index changes.
  if [[ "$cache/apt/versions" -nt "${index[0]}" ]]; then
    cat "$cache/apt/versions"
    exit 0
  fi
  apt-cache "${apt_opts[@]}" showsrc --only-source "${packages[@]}" 2>/dev/null |
    awk '/^Package: /{p=$2} /^Version: /{print p "=" $2}' | sort -t= -k1,1 -k2,2V |
    awk -F= '{v[$1]=$0} END{for (p in v) print v[p]}' | sort >"$cache/apt/versions.new"
  for name in "${packages[@]}"; do
    grep -q "^$name=" "$cache/apt/versions.new" || { say "no source package $name in Debian's index"; exit 1; }
  done
  mv "$cache/apt/versions.new" "$cache/apt/versions"
  cat "$cache/apt/versions"
)

key=$(
  {
    cat "$root/scripts/windows-deps.sh" "$root/scripts/windows-deps.mk" "$root"/scripts/windows-deps/* \
        "$root/cmake/mingw-w64-x86_64.cmake"
    echo "$versions"
    echo "$tools"
  } | sha256sum | cut -c1-16
)
record="${VYRE_WINDOWS_DEPS_RECORD:-}"
[[ -z "$record" ]] || key="record-$key"
prefix="$cache/$key"
if [[ -z "$record" && -d "$prefix" ]]; then
  touch "$prefix/.last-used"
  echo "$prefix"
  exit 0
fi

exec 8>"$cache/$key.lock"
flock 8
if [[ -z "$record" && -d "$prefix" ]]; then # built by another run while this one waited
  echo "$prefix"
  exit 0
fi
start=$SECONDS
say "building the Windows libraries into $prefix ($jobs jobs)"

# Downloads: apt-get source skips files already there with the right checksums.
(cd "$cache/downloads" && apt-get "${apt_opts[@]}" -qq source --download-only $versions >/dev/null) || {
  say "downloading the source packages failed"
  exit 1
}

work="$cache/.work-$key"
rm -rf "$work"
mkdir -p "$work"
: >"$work/dsc.mk"
for line in $versions; do
  name=${line%%=*}
  version=${line#*=}
  echo "DSC_$name := ${name}_${version#*:}.dsc" >>"$work/dsc.mk"
done

make_vars=()
[[ -z "$record" ]] || make_vars+=(RECORD=1)
if command -v ccache >/dev/null 2>&1 && [[ "${CCACHE_DISABLE:-}" != 1 ]]; then
  # Paths below the work folder hashed relative to it, so a new key reuses earlier objects.
  export CCACHE_BASEDIR="$work" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=8G
  make_vars+=(CCACHE=ccache)
fi
# From inside the work folder, so the compile lines name its files by relative paths.
if ! (cd "$work" && make -f "$root/scripts/windows-deps.mk" -j "$jobs" --no-print-directory \
      ROOT="$root" WORK="$work" DL="$cache/downloads" PREFIX="$work/prefix" "${make_vars[@]}" >"$work/build.log" 2>&1); then
  tail -n 40 "$work/build.log" >&2
  say "build failed; the whole log is $work/build.log"
  exit 1
fi

if [[ -n "$record" ]]; then
  rm -rf "$work"
  say "configure answers written to scripts/windows-deps/ in $((SECONDS - start))s; run again to build with them"
  exit 0
fi

{
  echo "Static libraries for x86_64-w64-mingw32 built by scripts/windows-deps.sh (key $key)."
  echo "Debian source packages:"
  for line in $versions; do echo "  ${line%%=*} ${line#*=}"; done
  echo "Tool chain and packages used as they are:"
  sed 's/^/  /; s/=/ /' <<<"$tools"
} >"$work/prefix/windows-deps.txt"
touch "$work/prefix/.last-used"
mv "$work/prefix" "$prefix"
rm -rf "$work"

# Prefixes and work folders of other keys that nobody has used for two weeks.
for old in "$cache"/.work-* "$cache"/????????????????; do
  [[ -d "$old" && "$old" != "$prefix" ]] || continue
  used="$old/.last-used"
  [[ -e "$used" ]] || used="$old"
  if [[ -n "$(find "$used" -maxdepth 0 -mtime +14)" ]]; then
    rm -rf "$old" "$cache/$(basename "$old").lock"
  fi
done
find "$cache" -maxdepth 1 -name '*.lock' ! -name apt.lock -mtime +14 -delete 2>/dev/null || true

elapsed=$((SECONDS - start))
say "done in $((elapsed / 60))m$((elapsed % 60))s: $(du -sh "$prefix" | cut -f1) in $prefix"
echo "$prefix"
exit 0
}
