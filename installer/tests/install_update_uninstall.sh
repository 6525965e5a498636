#!/usr/bin/env bash
# The installer under Wine, in a fresh prefix, on an X server and a loopback port of its own:
#   0. a package signed with a key other than the program's gets no signature and no manifest;
#   1. a silent install (/S) of the older package puts the program, its uninstaller, the Start menu
#      entry and the Apps list entry in place, with the program's version in its resources;
#   2. the installed program's assistant mode answers while a window process has the switch on;
#   3. the newer package, published with a manifest signed by a test key on a loopback server,
#      goes in through the program's self-update (manifest, download, signature check, Windows
#      install) while the installed program runs: the installer (passive) waits for it to end,
#      replaces it and starts it again, and the newer version is the one that answers; the same
#      package with a signature of another key is refused and changes nothing;
#   4. a silent uninstall, started as the Apps list starts it, removes the program's files, its
#      Start menu entry and its Apps list entry.
# The player's data folders are never written by the installer or the uninstaller.
#
#   install_update_uninstall.sh --old EXE --new EXE --window EXE --work DIR [--runtime DIR]
# --old and --new are the program at two versions, --window the tests' window process (both under
# the program's file name), --work a folder of the test's own (emptied first), --runtime the
# WebView2 runtime folder the program's window runs on once the installer starts it (the tests'
# stand-in runtime: Wine has none).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

# Every run has an X server of its own: the passive installer shows its progress window.
if [[ -z "${VYRE_INSTALLER_TEST_X:-}" ]]; then
  VYRE_INSTALLER_TEST_X=1 exec xvfb-run -a "${BASH_SOURCE[0]}" "$@"
fi

old="" new="" window="" work="" runtime=""
while (($#)); do
  case "$1" in
    --old) old="$2" ;;
    --new) new="$2" ;;
    --window) window="$2" ;;
    --work) work="$2" ;;
    --runtime) runtime="$2" ;;
    *) echo "unknown argument $1" >&2 && exit 2 ;;
  esac
  shift 2
done
[[ -f "$old" && -f "$new" && -f "$window" && -n "$work" ]] || {
  echo "usage: $0 --old EXE --new EXE --window EXE --work DIR [--runtime DIR]" >&2
  exit 2
}

# Each step with the seconds since the start, so a slow one (a cold prefix on a loaded CI machine)
# shows in the log.
step() { echo "== [${SECONDS}s] $*"; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
expect_eq() { [[ "$2" == "$3" ]] || fail "$1: expected \"$3\", got \"$2\""; }

rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
export HOME="$work/home"
# The loopback server is reached directly, whatever proxy the machine names.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DOCUMENTS_DIR
mkdir -p "$HOME"

server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

# Waits (at most a minute) until FILE holds a line matching PATTERN.
wait_for_line() {
  local file="$1" pattern="$2"
  for _ in $(seq 600); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "nothing matching \"$pattern\" in $file within a minute: $(cat "$file" 2>/dev/null)"
}

# Waits (at most five minutes) until the command succeeds: for what a detached Windows process
# (the passive installer, the uninstaller's copy of itself) leaves once it is done.
wait_until() {
  for _ in $(seq 1500); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

# The version in an executable's version resource.
file_version() {
  x86_64-w64-mingw32-windres -i "$1" -O rc | sed -n 's/^ *VALUE "ProductVersion", "\(.*\)"$/\1/p' | head -n1
}

key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.vyre.ridiradaduvode'
reg_value() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"; }

# What a write into a folder would change: its folders, and each file's size, time and content.
snapshot() {
  (cd "$1" && find . -type d | sort && find . -type f -printf '%p %s %T@\n' | sort &&
    find . -type f -exec sha256sum {} + | sort)
}

# The process id the assistant switch names (its `gui_pid`), 0 without one.
gate_pid() {
  python3 -c 'import json, sys
try:
    print(int(json.load(open(sys.argv[1])).get("gui_pid", 0)))
except Exception:
    print(0)' "$data/mcp.json"
}

# Whether a process of the program's file name runs in the prefix (the window stand-in's included).
program_runs() { wine wmic process get Name 2>/dev/null | tr -d '\0\r' | grep -qi '^ *vyre-ridirad-aduvode\.exe'; }
program_ended() { ! program_runs; }

# Closes what runs of the program as the player would (its window asked to close), and waits
# until it has ended.
close_program() {
  program_runs || return 0
  wine taskkill /IM vyre-ridirad-aduvode.exe >/dev/null 2>&1 || true
  wait_until program_ended ||
    fail "the program did not end when its window was asked to close"
}

step "a fresh Wine prefix, and the packages built meanwhile"
# One Wine server for the whole run (a cold start costs seconds each time); it ends 30 seconds
# after its last process even if this script is killed, and at once when the script ends.
mkdir -p "$WINEPREFIX"
wineserver -p30
wineboot --init >"$work/wineboot.log" 2>&1 &
boot_pid=$!

old_version="$(file_version "$old")"
new_version="$(file_version "$new")"
[[ -n "$old_version" && -n "$new_version" ]] || fail "the programs have no version resource"
echo "packages: $old_version and $new_version, the newer signed with a test key"
minisign -G -W -f -p "$work/test.pub" -s "$work/test.key" >/dev/null
www="$work/www"
mkdir -p "$www/vizido"
python3 -u - "$www" "$work/server.log" >"$work/server.port" 2>"$work/server.err" <<'EOF2' &
import functools, http.server, sys
root, log_path = sys.argv[1], sys.argv[2]
log = open(log_path, "a")
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, fmt, *args):
        log.write("%s\n" % (fmt % args))
        log.flush()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=root))
print(server.server_address[1], flush=True)
server.serve_forever()
EOF2
server_pid=$!
wait_for_line "$work/server.port" '^[0-9]'
port="$(head -n1 "$work/server.port")"
"$root/scripts/build-installer.sh" --program "$old" --out "$work/old" >/dev/null
"$root/scripts/build-installer.sh" --program "$new" --out "$www/vizido" --sign-key "$work/test.key" \
  --pubkey "$work/test.pub" --base-url "http://127.0.0.1:$port/vizido" >/dev/null
# A key other than the program's signs nothing that reaches a manifest.
minisign -G -W -f -p "$work/other.pub" -s "$work/other.key" >/dev/null
if "$root/scripts/build-installer.sh" --program "$new" --out "$work/refused" --sign-key "$work/other.key" \
  --pubkey "$work/test.pub" --base-url "http://127.0.0.1:$port/vizido" >"$work/refused.log" 2>&1; then
  fail "a package signed with another key than the program's was published"
fi
grep -q "the program would refuse this update" "$work/refused.log" || fail "the refusal: $(cat "$work/refused.log")"
[[ ! -e "$work/refused/latest.json" && ! -e "$work/refused/VyreRidiradAduvode-$new_version-setup.exe.minisig" ]] ||
  fail "a refused signature or manifest was written"
old_setup="$work/old/VyreRidiradAduvode-$old_version-setup.exe"
[[ -f "$old_setup" && -f "$www/vizido/latest.json" ]] || fail "the packages were not built"
expect_eq "the installer's own version" "$(file_version "$old_setup")" "$old_version"

wait "$boot_pid" || fail "wineboot ended with exit code $?: $(cat "$work/wineboot.log")"
localappdata_win="$(wine cmd /c echo %LOCALAPPDATA% | tr -d '\r')"
appdata="$(winepath -u "$(wine cmd /c echo %APPDATA% | tr -d '\r')")"
localappdata="$(winepath -u "$localappdata_win")"
if [[ -n "$runtime" ]]; then
  WEBVIEW2_BROWSER_EXECUTABLE_FOLDER="$(winepath -w "$runtime")"
  export WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
fi
install_dir="$localappdata/Programs/Vyre Ridirad Aduvode"
shortcut="$appdata/Microsoft/Windows/Start Menu/Programs/Vyre Ridirad Aduvode.lnk"
data="$appdata/com.vyre.ridiradaduvode"
local_data="$localappdata/com.vyre.ridiradaduvode"
installed_exe_win="$localappdata_win\\Programs\\Vyre Ridirad Aduvode\\vyre-ridirad-aduvode.exe"
[[ "$(winepath -u "$installed_exe_win")" == "$install_dir/vyre-ridirad-aduvode.exe" ]] ||
  fail "the install folder's Windows path $installed_exe_win is not $install_dir"

# The player's data as it looks after some use: settings edited by hand (CRLF, a path beyond
# ASCII, a key from a newer version), backups, history, the switch file, the crash log.
mkdir -p "$data/backups" "$local_data/logs"
printf '{\r\n  "ac_root": "D:\\\\Spiele\\\\Straße\\\\assettocorsa",\r\n  "fullscreen": false,\r\n  "from_newer_version": 1\r\n}' >"$data/settings.json"
printf '[RACE]\r\nMODEL=ks_toyota_ae86_drift ; mine\r\n' >"$data/backups/doc_race.ini"
printf '{"at":"2026-01-02T10:00:00Z","points":1234}\n' >"$data/history.jsonl"
printf '{"enabled":false,"gui_pid":0}' >"$data/mcp.json"
printf 'an old crash\n' >"$local_data/logs/crash.log"
data_before="$(snapshot "$data")"
local_before="$(snapshot "$local_data")"

step "silent install"
wine "$old_setup" /S || fail "the silent install ended with exit code $?"
cmp -s "$old" "$install_dir/vyre-ridirad-aduvode.exe" || fail "the program is not in $install_dir"
[[ -f "$install_dir/uninstall.exe" ]] || fail "no uninstaller in $install_dir"
[[ -f "$shortcut" ]] || fail "no Start menu entry at $shortcut"
expect_eq "the installed program's version" "$(file_version "$install_dir/vyre-ridirad-aduvode.exe")" "$old_version"
expect_eq "Apps list name" "$(reg_value DisplayName)" "Vyre Ridirad Aduvode"
expect_eq "Apps list version" "$(reg_value DisplayVersion)" "$old_version"
expect_eq "Apps list folder" "$(reg_value InstallLocation)" "${installed_exe_win%\\*}"
expect_eq "Apps list uninstaller" "$(reg_value UninstallString)" "\"${installed_exe_win%\\*}\\uninstall.exe\""
expect_eq "the data folder after the install" "$(snapshot "$data")" "$data_before"
expect_eq "the local data folder after the install" "$(snapshot "$local_data")" "$local_before"

# Starts the tests' window process (MODE and its arguments); it has the assistant switch on once
# it printed "ready", and goes on when its input (the file descriptor in window_in) is closed.
start_window() {
  rm -f "$work/window.in" "$work/window.out"
  mkfifo "$work/window.in"
  wine "$window" "$@" <"$work/window.in" >"$work/window.out" 2>&1 &
  window_pid=$!
  exec {window_in}>"$work/window.in"
  wait_for_line "$work/window.out" '^ready'
}

# The installed program's assistant mode, asked initialize, tools/list and get_status: checks that
# each request was answered and sets assistant_version to the version it gives. It must not hold
# the window's input open, nor must what Wine starts for it (the desktop process, for the first
# program that makes a window).
ask_assistant() {
  local replies
  replies="$(printf '%s\n' \
    '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"installer-test","version":"1"}}}' \
    '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
    '{"jsonrpc":"2.0","id":2,"method":"tools/list"}' \
    '{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_status","arguments":{}}}' |
    wine "$installed_exe_win" --mcp {window_in}>&-)" || fail "the assistant mode ended with exit code $?"
  assistant_version="$(
    python3 - "$replies" <<'EOF'
import json, sys
lines = sys.argv[1].split("\n")
replies = {r["id"]: r for r in map(json.loads, lines)}
assert sorted(replies) == [1, 2, 3], "one answer per request"
assert all("result" in r for r in replies.values()), "no errors"
assert any(t["name"] == "get_status" for t in replies[2]["result"]["tools"])
assert not replies[3]["result"].get("isError"), "get_status succeeds"
print(replies[1]["result"]["serverInfo"]["version"])
EOF
  )" || fail "the assistant's answers: $replies"
}

step "the installed program's assistant mode"
start_window hold
ask_assistant
expect_eq "the assistant's version" "$assistant_version" "$old_version"
exec {window_in}>&-
wait "$window_pid" || fail "the window process ended with exit code $?"

step "an update the program's key does not sign is refused"
# The self-update, not this script, reads the manifest from the loopback server, downloads the
# package and checks its signature. A manifest whose signature comes from another key: the
# self-update refuses it and the installed program stays as it is.
manifest_url="http://127.0.0.1:$port/vizido/latest.json"
python3 - "$www/vizido/latest.json" "$www/vizido/other-key.json" "$www/vizido/VyreRidiradAduvode-$new_version-setup.exe" "$work/other.key" <<'EOF' || fail "the manifest signed with another key"
import base64, json, os, subprocess, sys, tempfile
manifest, out, package, key = sys.argv[1:]
m = json.load(open(manifest, encoding="utf-8"))
with tempfile.TemporaryDirectory() as d:
    sig = os.path.join(d, "package.minisig")
    subprocess.run(["minisign", "-S", "-s", key, "-m", package, "-x", sig], check=True, stdout=subprocess.DEVNULL)
    m["platforms"]["windows-x86_64"]["signature"] = base64.b64encode(open(sig, "rb").read()).decode()
json.dump(m, open(out, "w", encoding="utf-8"))
EOF
test_pub_win="$(winepath -w "$work/test.pub")"
start_window update "http://127.0.0.1:$port/vizido/other-key.json" "$test_pub_win" "$old_version"
exec {window_in}>&-
if wait "$window_pid"; then fail "an update signed with another key was installed: $(cat "$work/window.out")"; fi
grep -q "The signature was created with a different key than the one provided" "$work/window.out" ||
  fail "the refusal of a package signed with another key: $(cat "$work/window.out")"
cmp -s "$old" "$install_dir/vyre-ridirad-aduvode.exe" || fail "a refused update changed the installed program"

step "the update through the self-update, over the running program"
data_before_update="$(snapshot "$data" | grep -v mcp.json)"
# The window process that installs the update, and an assistant process of the installed program
# that runs meanwhile (an AI client's).
start_window update "$manifest_url" "$test_pub_win" "$old_version"
window_gate_pid="$(gate_pid)"
rm -f "$work/assistant.in" "$work/assistant.out"
mkfifo "$work/assistant.in"
# (It must not hold the window's input open.)
wine "$installed_exe_win" --mcp <"$work/assistant.in" >"$work/assistant.out" 2>&1 {window_in}>&- &
assistant_pid=$!
exec {assistant_in}>"$work/assistant.in"
echo '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}' >&"$assistant_in"
wait_for_line "$work/assistant.out" '"serverInfo"'
# Install: the package starts in passive mode and the window process ends; the assistant ends a
# second after it, then the installer replaces the program and starts it again.
exec {window_in}>&-
wait "$window_pid" || fail "the updating window process ended with exit code $?: $(cat "$work/window.out")"
wait "$assistant_pid" || fail "the assistant process ended with exit code $?"
tr -d '\r' <"$work/window.out" | grep -qx 'progress 1' || fail "the download's progress did not reach the end: $(cat "$work/window.out")"
exec {assistant_in}>&-
# The installer starts the program again as its last step.
# The installer starts the program again as its last step: the program, once started, names itself
# in the assistant switch.
started_again() { [[ "$(gate_pid)" != "$window_gate_pid" && "$(gate_pid)" != 0 ]]; }
wait_until started_again ||
  fail "the installer did not put the newer program in place and start it within five minutes"
close_program
cmp -s "$new" "$install_dir/vyre-ridirad-aduvode.exe" || fail "the program was not replaced by the newer one"
expect_eq "the updated program's version" "$(file_version "$install_dir/vyre-ridirad-aduvode.exe")" "$new_version"
expect_eq "Apps list version after the update" "$(reg_value DisplayVersion)" "$new_version"
expect_eq "the data folder after the update (but for the switch file)" "$(snapshot "$data" | grep -v mcp.json)" "$data_before_update"
expect_eq "the local data folder after the update" "$(snapshot "$local_data")" "$local_before"

step "the newer version answers"
start_window hold
ask_assistant
expect_eq "the assistant's version after the update" "$assistant_version" "$new_version"
exec {window_in}>&-
wait "$window_pid" || fail "the window process ended with exit code $?"

step "a silent install over the installed program, with another folder asked for"
# As a package manager runs it: the earlier install is updated in its own folder, and a silent
# install starts nothing.
data_before_reinstall="$(snapshot "$data")"
wine "$www/vizido/VyreRidiradAduvode-$new_version-setup.exe" /S "/D=$(winepath -w "$work/elsewhere")" ||
  fail "the silent install over the installed program ended with exit code $?"
[[ ! -e "$work/elsewhere" ]] || fail "a second copy went to the folder asked for: $(ls -A "$work/elsewhere")"
cmp -s "$new" "$install_dir/vyre-ridirad-aduvode.exe" || fail "the program in $install_dir is not the newer one"
expect_eq "Apps list folder after a silent install over it" "$(reg_value InstallLocation)" "${installed_exe_win%\\*}"
! program_runs || fail "a silent install started the program"
expect_eq "the data folder after a silent install over it" "$(snapshot "$data")" "$data_before_reinstall"

step "silent uninstall, as the Apps list starts it"
data_before_uninstall="$(snapshot "$data")"
uninstaller="$(reg_value UninstallString)"
uninstaller="${uninstaller#\"}"
uninstaller="${uninstaller%\"}"
wine "$uninstaller" /S || fail "the uninstaller ended with exit code $?"
# The uninstaller runs on from a copy of itself in the temporary folder; the Apps list entry is
# the last thing it removes.
apps_entry_gone() { ! wine reg query "$key" >/dev/null 2>&1; }
wait_until apps_entry_gone || fail "the uninstaller did not remove the Apps list entry within five minutes"
[[ ! -e "$install_dir" ]] || fail "the install folder is still there: $(ls -A "$install_dir")"
[[ ! -e "$shortcut" ]] || fail "the Start menu entry is still there"
expect_eq "the data folder after the uninstall" "$(snapshot "$data")" "$data_before_uninstall"
expect_eq "the local data folder after the uninstall" "$(snapshot "$local_data")" "$local_before"
step "passed"
