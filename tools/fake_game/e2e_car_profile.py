#!/usr/bin/env python3
"""A drive with a car profile through `vyre-devhost repl`, with the fake game and a fake Steam.

    e2e_car_profile.py VYRE_DEVHOST SOURCE_ROOT

The car's profile is saved from one set of values, the player's own values are put in place, and
a drive runs: the game sees the profile's values, and afterwards the player's values are back,
keys the player's file lacked included. Exit 0 when every check passes, 77 when the devhost has no
repl mode (skipped), 1 otherwise.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_world  # noqa: E402
from e2e_world import SESSION, World, check, failures  # noqa: E402

e2e_world.configure(sys.argv[1], sys.argv[2])

CAR = "[STEER]\r\nLOCK=360\r\nFF_GAIN=0.55\r\n[FF_ENHANCEMENT]\r\nROAD=0.9\r\n"
PLAYER = "; my wheel\r\n[STEER]\r\nLOCK=900\r\nFF_GAIN=1\r\n"


def ini_value(text, section, key):
    current = None
    for line in text.replace("\r\n", "\n").split("\n"):
        if line.startswith("["):
            current = line.strip("[]")
        elif current == section and line.startswith(key + "="):
            return line.split("=", 1)[1]
    return None


def main():
    w = World()
    try:
        controls = os.path.join(w.docs, "cfg", "controls.ini")
        os.makedirs(os.path.dirname(controls), exist_ok=True)
        with open(controls, "w", newline="") as f:
            f.write(CAR)
        a = w.repl([
            {"cmd": "set_root", "args": {"path": w.game}},
            {"cmd": "car_profile_save", "args": {"carId": SESSION["car_id"]}},
        ])
        check(a[0] == {"ok": None}, "set_root: %r" % a[0])
        profile = a[1].get("ok") or {}
        check(profile.get("lock") == 360, "the profile holds the car's lock: %r" % a[1])

        with open(controls, "w", newline="") as f:
            f.write(PLAYER)
        during = os.path.join(w.game, "fake_during_run")
        with open(during, "w") as f:
            f.write('#!/bin/sh\ncp "$(cat fake_docs.txt)/cfg/controls.ini" seen_controls.ini\n')
        os.chmod(during, 0o755)
        a = w.repl([
            {"cmd": "start", "args": {"session": SESSION}},
            {"cmd": "wait_idle"},
            {"cmd": "take_outcome"},
        ])
        check(a[0] == {"ok": None}, "start: %r" % a[0])
        out = a[2].get("ok") or {}
        check(out.get("error") is None, "no error: %r" % out)
        with open(os.path.join(w.game, "seen_controls.ini"), newline="") as f:
            seen = f.read()
        check(ini_value(seen, "STEER", "LOCK") == "360", "the game sees the car's lock: %r" % seen)
        check(ini_value(seen, "STEER", "FF_GAIN") == "0.55", "the game sees the car's gain: %r" % seen)
        check(ini_value(seen, "FF_ENHANCEMENT", "ROAD") == "0.9", "the game sees the car's road: %r" % seen)
        with open(controls, newline="") as f:
            after = f.read()
        check(ini_value(after, "STEER", "LOCK") == "900", "the player's lock is back: %r" % after)
        check(ini_value(after, "STEER", "FF_GAIN") == "1", "the player's gain is back: %r" % after)
        check(ini_value(after, "FF_ENHANCEMENT", "ROAD") is None, "the key the player lacked is gone: %r" % after)
        check(after.startswith("; my wheel\r\n"), "the player's note is kept: %r" % after)
    finally:
        w.close()


main()
sys.exit(1 if failures else 0)
