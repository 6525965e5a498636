#!/usr/bin/env python3
"""A drive with telemetry through `vyre-devhost repl`: the fake game plays a scenario through the
game's shared-memory pages while the program measures it.

    e2e_telemetry.py VYRE_DEVHOST SOURCE_ROOT VYRE_FAKE_TELEMETRY

Exit 0 when every row passes, 77 when the devhost has no repl mode (skipped), 1 otherwise.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_drive  # noqa: E402  (World, check and the session)
from e2e_drive import World, check, start_args  # noqa: E402

player = os.path.abspath(sys.argv[3])

# One second standing, four seconds drifting at 50 km/h about 21 degrees sideways, a pause of 1.5 s,
# three seconds straight at 80 km/h.
SCENARIO = """# seconds status speed gas brake gear steer vel_x vel_y vel_z
fps 60
1.0 2 0 0 0 1 0 0 0 0
4.0 2 50 0.8 0 3 -0.3 5.0 0 12.96
1.5 3 0 0 0 3 0 0 0 0
3.0 2 80 1.0 0 4 0.0 0 0 22.22
"""


def telemetry_world(scenario=True, drift=True):
    w = World()
    w.env["VYRE_SHM_PREFIX"] = "vyre-e2e-%d-" % os.getpid()
    # The fake game's frames and the program's FPS meter and sampler on one stepped clock: what
    # they measure is the scenario's, however loaded the machine is.
    w.env["VYRE_STEPPED_CLOCK"] = "2"
    if scenario:
        with open(os.path.join(w.game, "fake_telemetry.txt"), "w") as f:
            f.write(SCENARIO)
        os.symlink(player, os.path.join(w.game, "fake_telemetry_player"))
    if not drift:
        open(os.path.join(w.game, "fake_no_drift"), "w").close()
    # One run only: the restart would play nothing and only lengthen the drive.
    open(os.path.join(w.game, "fake_no_restart"), "w").close()
    return w


def app_data(w):
    return os.path.join(w.env["APPDATA"], "com.vyre.ridiradaduvode")


def telemetry_row():
    w = telemetry_world()
    try:
        a = w.repl([
            {"cmd": "set_root", "args": {"path": w.game}},
            {"cmd": "start", "args": start_args()},
            {"cmd": "wait_idle"},
            {"cmd": "take_outcome"},
            {"cmd": "history_list"},
        ])
        check(len(a) == 5, "five answers: %r" % a)
        out = a[3].get("ok") or {}
        check(out.get("error") is None, "no error: %r" % out.get("error"))
        fps = out.get("fps") or {}
        check(abs(fps.get("avg", 0) - 60) < 6, "about 60 frames a second: %r" % fps)
        check(fps.get("windows", 0) >= 8, "windows measured after the warm-up: %r" % fps)
        at = out.get("session_at")
        check(isinstance(at, int), "the drive's key: %r" % at)
        summary = out.get("summary") or {}
        check(summary.get("angle_ok") is True, "the angle test passed: %r" % summary)
        check(summary.get("drifts") == 1, "one drift: %r" % summary)
        check(3.0 <= summary.get("longest_drift", 0) <= 4.5, "a drift of about four seconds: %r" % summary)
        check(70 <= summary.get("top_speed", 0) <= 80, "top speed 80: %r" % summary)
        check(6.0 <= summary.get("seconds", 0) <= 8.5, "about seven live seconds, the pause left out: %r" % summary)

        rec_path = os.path.join(app_data(w), "sessions", "%s.json" % at)
        check(os.path.isfile(rec_path), "the recording file")
        with open(os.path.join(app_data(w), "history.jsonl")) as f:
            lines = f.read().splitlines()
        check(len(lines) == 1, "one history line: %r" % lines)
        line = json.loads(lines[0]) if lines else {}
        check(line.get("at") == at and line.get("has_telemetry") is True and line.get("summary") == summary,
              "the line carries the key, the telemetry flag and the summary: %r" % line)
        check(line.get("drift") == {"points": 4321, "combos": 7, "levels": 3}, "the drift score: %r" % line)
        check(line.get("mode") == "drift" and line.get("car_id") == "bmw_m3_e30_drift", "mode and car: %r" % line)

        with open(os.path.join(app_data(w), "fps.json")) as f:
            fps_log = json.load(f)
        check(fps_log.get("last_session", {}).get("fps") == fps and fps_log["last_session"].get("at") == at
              and fps_log.get("last_tune") is None, "the FPS log keeps the drive's figures: %r" % fps_log)

        listed = a[4].get("ok") or []
        check(len(listed) == 1 and listed[0] == line, "history_list: %r" % listed)

        b = w.repl([{"cmd": "history_telemetry", "args": {"at": at}},
                    {"cmd": "history_telemetry", "args": {"at": at + 1}}])
        rec = b[0].get("ok") or {}
        check(rec.get("hz") == 10.0 and rec.get("angle_ok") is True and rec.get("position_ok") is True,
              "the recording's flags: %r" % {k: rec.get(k) for k in ("hz", "angle_ok", "position_ok")})
        n = len(rec.get("speed", []))
        check(60 <= n <= 85 and all(len(rec.get(k, [])) == n for k in
                                    ("angle", "steer", "gas", "brake", "gear", "x", "z")),
              "eight lists of one length: %d" % n)
        check(max(rec.get("x", [0])) == 250.0, "positions from the reading that moves: %r" % rec.get("x", [])[:3])
        check(2 in rec.get("gear", []) and 3 in rec.get("gear", []), "gears shown one lower")
        check(b[1] == {"ok": None}, "no recording for another key: %r" % b[1])
        # No page is left behind.
        check(not any(n.startswith(w.env["VYRE_SHM_PREFIX"]) for n in os.listdir("/dev/shm")), "pages removed")
    finally:
        w.close()


def no_line_row():
    w = telemetry_world(scenario=False, drift=False)
    try:
        a = w.repl([
            {"cmd": "set_root", "args": {"path": w.game}},
            {"cmd": "start", "args": start_args()},
            {"cmd": "wait_idle"},
            {"cmd": "take_outcome"},
            {"cmd": "history_list"},
        ])
        out = a[3].get("ok") or {}
        check(out.get("error") is None, "no error: %r" % out.get("error"))
        check(out.get("session_at") is None and out.get("summary") is None and out.get("fps") is None,
              "no key, summary or figures: %r" % out)
        check(a[4] == {"ok": []}, "an empty history: %r" % a[4])
        check(not os.path.exists(os.path.join(app_data(w), "history.jsonl")), "no history file")
        check(not os.path.exists(os.path.join(app_data(w), "fps.json")), "no FPS log")
    finally:
        w.close()


if not os.path.isdir("/dev/shm"):
    print("no POSIX shared memory here; skipped", file=sys.stderr)
    sys.exit(77)
telemetry_row()
no_line_row()
sys.exit(1 if e2e_drive.failures else 0)
