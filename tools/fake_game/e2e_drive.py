#!/usr/bin/env python3
"""A drive from start to outcome through `vyre-devhost repl`, with the fake game and a fake Steam.

    e2e_drive.py VYRE_DEVHOST SOURCE_ROOT

Everything lives in a private temporary home. The fake game asks for one restart on its first run
and writes its result file on the second. Exit 0 when every row passes, 77 when the devhost has no
repl mode (skipped), 1 otherwise.
"""
import json
import os
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_world  # noqa: E402
from e2e_world import SESSION, World, check, failures  # noqa: E402

e2e_world.configure(sys.argv[1], sys.argv[2])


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


if __name__ == "__main__":
    drive_row()
    failure_row("race.ini is a folder", race_ini_folder,
                lambda w: "I/O error at %s: Is a directory (os error 21)" % os.path.join(w.docs, "cfg", "race.ini"))
    failure_row("no executable", not_executable,
                lambda w: "could not start the game: Permission denied (os error 13)")
    refused_row()
    sys.exit(1 if failures else 0)
