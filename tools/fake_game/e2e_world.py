"""The private world of an end-to-end check through `vyre-devhost`: a temporary home, a game folder
holding the fake game, the runtime libraries the system check wants, and a fake Steam.

Shared by the end-to-end scripts beside this file.
"""
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

failures = []
devhost = source = None


def configure(devhost_path, source_root):
    global devhost, source
    devhost, source = devhost_path, source_root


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


