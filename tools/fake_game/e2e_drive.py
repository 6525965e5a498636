#!/usr/bin/env python3
"""A drive from start to outcome through `vyre-devhost repl`, with the fake game and a fake Steam.

    e2e_drive.py VYRE_DEVHOST SOURCE_ROOT

Everything lives in a private temporary home. The fake game asks for one restart on its first run
and writes its result file on the second. Exit 0 when every row passes, 77 when the devhost has no
repl mode (skipped), 1 otherwise.
"""
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

devhost, source = sys.argv[1], sys.argv[2]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def pe_x64():
    b = bytearray(0x100)
    b[0:2] = b"MZ"
    b[60] = 0x80
    b[0x80:0x86] = b"PE\0\0\x64\x86"
    return bytes(b)


SESSION = {
    "car_id": "bmw_m3_e30_drift", "skin_id": None, "track_id": "drift", "layout_id": None,
    "mode": "drift", "duration_minutes": 30, "driver_name": "Ann", "nationality": "ITA",
    "penalties": False, "time_of_day_secs": 50400, "weather_id": "3_clear",
    "ambient_temp": 22, "road_temp": 28.0,
    "assists": {"ideal_line": False, "auto_blip": False, "stability_control": 0, "auto_brake": False,
                "auto_shifter": False, "abs": 0, "traction_control": 0, "auto_clutch": True,
                "visual_damage": False, "damage": 0, "fuel_rate": 1, "tyre_wear": 1,
                "tyre_blankets": True, "slipstream": 1},
}


class World:
    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="vyre-e2e-")
        self.home = os.path.join(self.tmp, "home")
        self.docs = os.path.join(self.home, "Documents", "Assetto Corsa")
        self.game = os.path.join(self.tmp, "games", "assetto corsa")
        os.makedirs(os.path.join(self.game, "apps"))
        os.makedirs(os.path.join(self.game, "content", "cars"))
        shutil.copy(os.path.join(source, "tools/fake_game/acs.sh"), os.path.join(self.game, "acs.exe"))
        os.chmod(os.path.join(self.game, "acs.exe"), 0o755)
        with open(os.path.join(self.game, "fake_docs.txt"), "w") as f:
            f.write(self.docs)
        system32 = os.path.join(self.tmp, "windows", "System32")
        os.makedirs(system32)
        for dll in ["msvcr120.dll", "msvcp120.dll", "msvcr100.dll", "d3dx11_43.dll", "d3dcompiler_43.dll",
                    "xinput1_3.dll"]:
            with open(os.path.join(system32, dll), "wb") as f:
                f.write(pe_x64())
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "APPDATA": os.path.join(self.tmp, "appdata"),
            "LOCALAPPDATA": os.path.join(self.tmp, "localappdata"),
            "XDG_DOCUMENTS_DIR": os.path.join(self.home, "Documents"),
            "XDG_RUNTIME_DIR": self.tmp,
            "WINDIR": os.path.join(self.tmp, "windows"),
        }
        os.makedirs(self.home, exist_ok=True)
        out = subprocess.run([os.path.join(source, "tools/fake_steam/fake_steam.sh"), self.home],
                             capture_output=True, text=True, env=self.env, check=True)
        self.steam_pid = int(out.stdout.strip())

    def close(self):
        try:
            os.kill(self.steam_pid, signal.SIGKILL)
        except OSError:
            pass
        shutil.rmtree(self.tmp, ignore_errors=True)

    def repl(self, requests):
        text = "".join(json.dumps(r) + "\n" for r in requests)
        p = subprocess.run([devhost, "repl"], input=text, capture_output=True, text=True, env=self.env,
                           timeout=120)
        if p.returncode == 2 and "usage" in p.stderr:
            print("vyre-devhost has no repl mode; skipped", file=sys.stderr)
            self.close()
            sys.exit(77)
        answers = [json.loads(l) for l in p.stdout.splitlines() if l.strip()]
        return [a for a in answers if "event" not in a]


def start_args():
    return {"session": SESSION}


def drive_row():
    w = World()
    try:
        a = w.repl([
            {"cmd": "set_root", "args": {"path": w.game}},
            {"cmd": "start", "args": start_args()},
            {"cmd": "wait_idle"},
            {"cmd": "take_outcome"},
            {"cmd": "take_outcome"},
            {"cmd": "start", "args": start_args()},
            {"cmd": "start", "args": start_args()},
            {"cmd": "wait_idle"},
        ])
        check(len(a) == 8, "eight answers: %r" % a)
        check(a[0] == {"ok": None}, "set_root: %r" % a[0])
        check(a[1] == {"ok": None}, "start answers null at once: %r" % a[1])
        out = a[3].get("ok") or {}
        check(out.get("error") is None, "no error: %r" % out)
        check(isinstance(out.get("duration_secs"), int), "a duration: %r" % out)
        check((out.get("result") or {}).get("drift") == {"points": 4321, "combos": 7, "levels": 3},
              "the drift score: %r" % out)
        check(a[4] == {"ok": None}, "the outcome is taken once: %r" % a[4])
        check(sorted(json.dumps(x) for x in a[5:7]) ==
              sorted([json.dumps({"ok": None}), json.dumps({"error": "A session is already running."})]),
              "two starts: one drive: %r" % a[5:7])
        with open(os.path.join(w.game, "fake_runs")) as f:
            runs = f.read().strip()
        check(runs == "3", "the game ran twice for the first drive and once more: %r" % runs)
        with open(os.path.join(w.docs, "cfg", "race.ini"), "rb") as f:
            race = f.read()
        check(b"[RESTART]\r\nACTIVE=0\r\n" in race, "restart switched off again")
    finally:
        w.close()


def failure_row(name, setup, expected):
    w = World()
    try:
        setup(w)
        a = w.repl([
            {"cmd": "set_root", "args": {"path": w.game}},
            {"cmd": "start", "args": start_args()},
            {"cmd": "wait_idle"},
            {"cmd": "take_outcome"},
        ])
        check(a[1] == {"ok": None}, name + ": start: %r" % a[1])
        out = a[3].get("ok") or {}
        check(out.get("error") == expected(w), name + ": error %r" % out.get("error"))
        check(out.get("result") is None, name + ": no result")
    finally:
        w.close()


def race_ini_folder(w):
    os.makedirs(os.path.join(w.docs, "cfg", "race.ini", "x"))


def not_executable(w):
    os.chmod(os.path.join(w.game, "acs.exe"), stat.S_IRUSR | stat.S_IWUSR)


def refused_row():
    w = World()
    try:
        os.remove(os.path.join(w.env["WINDIR"], "System32", "msvcr100.dll"))
        a = w.repl([
            {"cmd": "set_root", "args": {"path": w.game}},
            {"cmd": "start", "args": start_args()},
            {"cmd": "take_outcome"},
        ])
        check(a[1] == {"error": "System check failed. Open Settings \u2192 System check."},
              "failed system check refuses the start: %r" % a[1])
        check(a[2] == {"ok": None}, "no outcome after a refused start")
        check(not os.path.exists(os.path.join(w.docs, "cfg", "race.ini")), "nothing written")
    finally:
        w.close()


drive_row()
failure_row("race.ini is a folder", race_ini_folder,
            lambda w: "I/O error at %s: Is a directory (os error 21)" % os.path.join(w.docs, "cfg", "race.ini"))
failure_row("no executable", not_executable,
            lambda w: "could not start the game: Permission denied (os error 13)")
refused_row()
sys.exit(1 if failures else 0)
