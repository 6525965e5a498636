#!/usr/bin/env bash
# Builds the Windows installer VyreRidiradAduvode-<version>-setup.exe from the Windows build, and
# with a signing key also its minisign signature and the update manifest latest.json.
#
#   scripts/build-installer.sh [--build DIR] [--program EXE] [--out DIR]
#                              [--sign-key FILE --base-url URL [--pubkey FILE] [--notes FILE]]
#
#   --build DIR      the Windows build folder (default: build/windows-cross)
#   --program EXE    the program to package (default: DIR/app/vyre-ridirad-aduvode.exe); the
#                    release's version is the ProductVersion of its version resource
#   --out DIR        where the files go (default: DIR/installer)
#   --sign-key FILE  a minisign secret key (also VYRE_RELEASE_SIGN_KEY): signs the installer and
#                    writes latest.json. minisign asks for the key's password when it has one.
#   --base-url URL   the folder URL the installer is published under (also VYRE_RELEASE_BASE_URL);
#                    the manifest's download URL is URL/VyreRidiradAduvode-<version>-setup.exe
#   --pubkey FILE    the public key the program checks its updates with (default: the build's
#                    VYRE_UPDATE_PUBKEY): a signature it would refuse is not published
#   --notes FILE     release notes for the manifest (UTF-8 text)
#
# Prints the paths it wrote. Needs makensis (Debian's nsis), minisign and python3.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

die() {
  echo "build-installer: $*" >&2
  exit 1
}

build="$root/build/windows-cross"
program="" out="" notes=""
sign_key="${VYRE_RELEASE_SIGN_KEY:-}"
base_url="${VYRE_RELEASE_BASE_URL:-}"
pubkey=""
while (($#)); do
  case "$1" in
    --build | --program | --out | --sign-key | --base-url | --pubkey | --notes)
      (($# >= 2)) || die "$1 needs a value"
      case "$1" in
        --build) build="$2" ;;
        --program) program="$2" ;;
        --out) out="$2" ;;
        --sign-key) sign_key="$2" ;;
        --base-url) base_url="$2" ;;
        --pubkey) pubkey="$2" ;;
        --notes) notes="$2" ;;
      esac
      shift 2
      ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'
      exit 0
      ;;
    *) die "unknown argument: $1 (see --help)" ;;
  esac
done
program="${program:-$build/app/vyre-ridirad-aduvode.exe}"
out="${out:-$build/installer}"

for cmd in makensis x86_64-w64-mingw32-windres python3; do
  command -v "$cmd" >/dev/null 2>&1 || die "$cmd is missing (scripts/setup.sh installs it)"
done
[[ -f "$program" ]] || die "no Windows program at $program (build it with the windows-cross preset, or name it with --program)"
[[ "$(basename "$program")" == vyre-ridirad-aduvode.exe ]] ||
  die "the program must be named vyre-ridirad-aduvode.exe, not $(basename "$program")"

# The version is the program's own, from its version resource.
resources="$(x86_64-w64-mingw32-windres -i "$program" -O rc 2>/dev/null)" ||
  die "$program has no resources to read its version from"
version="$(sed -n 's/^ *VALUE "ProductVersion", "\(.*\)"$/\1/p' <<<"$resources" | head -n1)"
[[ -n "$version" ]] || die "$program has no ProductVersion in its version resource"
[[ "$version" =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?$ ]] ||
  die "the program's version \"$version\" is not major.minor.patch[-pre-release]"
# The four numbers Windows shows (a pre-release shows as its release).
version4="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.${BASH_REMATCH[3]}.0"
for n in "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "${BASH_REMATCH[3]}"; do
  ((n <= 65535)) || die "the version $version has a number above 65535, which Windows cannot show"
done

if [[ -n "$sign_key" ]]; then
  command -v minisign >/dev/null 2>&1 || die "minisign is missing (scripts/setup.sh installs it)"
  [[ -f "$sign_key" ]] || die "no signing key at $sign_key"
  [[ "$base_url" =~ ^https?://[^[:space:]]+$ ]] || die "--base-url must be an http(s) URL with the signing key, not \"$base_url\""
fi

name="VyreRidiradAduvode-$version-setup.exe"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT

# The package's files and the lines that install and remove exactly those.
cp "$program" "$stage/vyre-ridirad-aduvode.exe"
: >"$stage/install_files.nsh"
: >"$stage/uninstall_files.nsh"
for f in "$stage"/*.exe; do
  base="$(basename "$f")"
  printf 'File "%s"\n' "$f" >>"$stage/install_files.nsh"
  printf 'Delete "$INSTDIR\\%s"\n' "$base" >>"$stage/uninstall_files.nsh"
done

rm -f "$out/$name" "$out/$name.minisig"
makensis -V2 -WX -INPUTCHARSET UTF8 -DVERSION="$version" -DVERSION4="$version4" -DSTAGE="$stage" \
  -DOUTFILE="$out/$name" "$root/installer/installer.nsi" >"$stage/makensis.log" 2>&1 ||
  {
    cat "$stage/makensis.log" >&2
    die "makensis failed"
  }
echo "$out/$name"

[[ -n "$sign_key" ]] || exit 0

# The public key the program trusts: a signature it would refuse must not reach the manifest.
if [[ -z "$pubkey" ]]; then
  cached="$(sed -n 's/^VYRE_UPDATE_PUBKEY:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
  [[ -n "$cached" ]] || die "no --pubkey given and $build has no VYRE_UPDATE_PUBKEY"
  base64 -d <<<"$cached" >"$stage/program.pub" 2>/dev/null || die "the build's VYRE_UPDATE_PUBKEY is not base64"
  pubkey="$stage/program.pub"
fi
[[ -f "$pubkey" ]] || die "no public key at $pubkey"

rm -f "$out/latest.json"
minisign -S -s "$sign_key" -m "$out/$name" -x "$stage/$name.minisig" -t "$name $version" >&2 ||
  die "minisign could not sign $out/$name"
minisign -V -q -p "$pubkey" -m "$out/$name" -x "$stage/$name.minisig" >/dev/null ||
  die "the signature does not verify with $pubkey: the program would refuse this update"
mv "$stage/$name.minisig" "$out/$name.minisig"
echo "$out/$name.minisig"

python3 - "$out/latest.json" "$version" "${base_url%/}/$name" "$out/$name.minisig" "$out/$name" "$notes" <<'EOF'
import base64, datetime, json, os, sys
path, version, url, sig_file, package, notes_file = sys.argv[1:]
manifest = {"version": version}
if notes_file:
    with open(notes_file, encoding="utf-8") as f:
        manifest["notes"] = f.read()
manifest["pub_date"] = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
with open(sig_file, "rb") as f:
    signature = base64.b64encode(f.read()).decode("ascii")
manifest["platforms"] = {
    "windows-x86_64": {"url": url, "signature": signature, "size": os.path.getsize(package)}
}
tmp = path + ".tmp"
with open(tmp, "w", encoding="utf-8") as f:
    json.dump(manifest, f, indent=2, ensure_ascii=False)
    f.write("\n")
os.replace(tmp, path)
EOF
echo "$out/latest.json"
