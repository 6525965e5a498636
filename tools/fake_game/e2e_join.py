#!/usr/bin/env python3
"""Joining a server through `vyre-devhost repl`, with the fake game and a fake Steam.

    e2e_join.py VYRE_DEVHOST SOURCE_ROOT

Checks the REMOTE section the game is started with, the password blanked after the drive, a second
join while the drive runs, no Steam user, and malformed requests that start nothing. Exit 0 when
every row passes, 77 when the devhost has no repl mode (skipped), 1 otherwise.
"""
import copy
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_world  # noqa: E402
from e2e_world import SESSION, World, check, failures  # noqa: E402

e2e_world.configure(sys.argv[1], sys.argv[2])

GUID = str(12345678 + 76561197960265728)

JOIN = {
    "car_id": "bmw_m3_e30_drift", "skin_id": "red", "track_id": "drift", "layout_id": None,
    "ip": "localhost", "tport": 9600, "cport": 8081, "server_name": "Night Drift",
    "password": "s3cret", "features": ["a", "b"], "driver_name": "Ann", "nationality": "ITA",
    "assists": SESSION["assists"],
}


def remote_section(text):
    """The REMOTE section's (key, value) pairs in file order."""
    out, inside = [], False
    for line in text.replace("\r\n", "\n").split("\n"):
        if line.startswith("["):
            inside = line.strip() == "[REMOTE]"
            continue
        if inside and "=" in line:
            k, v = line.split("=", 1)
            out.append((k, v))
    return out


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def join_row():
    w = World()
    try:
        open(os.path.join(w.game, "fake_keep_race"), "w").close()
        a = w.repl([
            {"cmd": "set_root", "args": {"path": w.game}},
            {"cmd": "online_join", "args": {"join": JOIN}},
            {"cmd": "online_join", "args": {"join": JOIN}},
            {"cmd": "wait_idle"},
            {"cmd": "take_outcome"},
        ])
        check(a[1] == {"ok": None}, "the join answers null: %r" % a[1])
        check(a[2] == {"error": "A session is already running."}, "a second join is refused: %r" % a[2])
        out = a[4].get("ok") or {}
        check(out.get("error") is None, "the drive ends without an error: %r" % out)
        seen = remote_section(read(os.path.join(w.game, "race_seen_1.ini")))
        # The launcher's race.ini already holds REMOTE with ACTIVE, which keeps its place.
        expected = [("ACTIVE", "1"), ("SERVER_IP", "127.0.0.1"), ("SERVER_PORT", "9600"), ("SERVER_HTTP_PORT", "8081"),
                    ("SERVER_NAME", "Night Drift"), ("REQUESTED_CAR", "bmw_m3_e30_drift"), ("GUID", GUID),
                    ("PASSWORD", "s3cret"), ("NAME", "Ann"), ("TEAM", ""), ("__CM_EXTENDED", "0"), ("__FEATURES", "a,b")]
        check(seen == expected, "REMOTE as the game saw it: %r" % seen)
        after = dict(remote_section(read(os.path.join(w.docs, "cfg", "race.ini"))))
        check(after.get("PASSWORD") == "", "the password is blank after the drive: %r" % after)
        check(after.get("ACTIVE") == "0", "REMOTE switched off after the drive: %r" % after)
    finally:
        w.close()


def plain_join_row():
    """No password and no features: PASSWORD empty, no __FEATURES; the array form of the request."""
    w = World()
    try:
        open(os.path.join(w.game, "fake_keep_race"), "w").close()
        j = copy.deepcopy(JOIN)
        del j["password"]
        j["features"] = []
        j["ip"] = "127.0.0.1"
        a = w.repl([
            {"cmd": "set_root", "args": {"path": w.game}},
            {"cmd": "online_join", "args": {"join": j}},
            {"cmd": "wait_idle"},
        ])
        check(a[1] == {"ok": None}, "the plain join answers null: %r" % a[1])
        seen = dict(remote_section(read(os.path.join(w.game, "race_seen_1.ini"))))
        check(seen.get("PASSWORD") == "", "PASSWORD empty without one: %r" % seen)
        check("__FEATURES" not in seen, "no __FEATURES for an empty list: %r" % seen)
    finally:
        w.close()


def no_steam_row():
    w = World()
    try:
        vdf = os.path.join(w.home, ".steam", "registry.vdf")
        text = read(vdf).replace('"12345678"', '"0"')
        with open(vdf, "w") as f:
            f.write(text)
        # A drive already runs nowhere, and the game folder is not set either: the Steam text comes
        # before any check of the session start.
        a = w.repl([{"cmd": "online_join", "args": {"join": JOIN}}, {"cmd": "take_outcome"}])
        check(a[0] == {"error": "Steam is not running or no user is logged in, and the server list needs "
                                "your Steam account."}, "no Steam user: %r" % a[0])
        check(a[1] == {"ok": None}, "nothing started: %r" % a[1])
    finally:
        w.close()


def malformed_row():
    w = World()
    try:
        bad = []
        for change in [("tport", 70000), ("cport", -1), ("features", ["a", 1]), ("password", None)]:
            j = copy.deepcopy(JOIN)
            j[change[0]] = change[1]
            bad.append(j)
        j = copy.deepcopy(JOIN)
        del j["car_id"]
        bad.append(j)
        bad.append(list(JOIN.values())[:12])
        answers = w.repl([{"cmd": "set_root", "args": {"path": w.game}}] +
                         [{"cmd": "online_join", "args": {"join": b}} for b in bad] +
                         [{"cmd": "online_join", "args": {}}, {"cmd": "take_outcome"}])
        for b, a in zip(bad + [None], answers[1:-1]):
            err = a.get("error", "")
            check(err.startswith("invalid args `join` for command `online_join`"), "refused %r: %r" % (b, a))
        check("invalid value: integer `70000`, expected u16" in answers[1].get("error", ""), "%r" % answers[1])
        check("missing field `car_id`" in answers[5].get("error", ""), "%r" % answers[5])
        check("expected struct OnlineJoinRequest with 13 elements" in answers[6].get("error", ""),
              "%r" % answers[6])
        check(answers[-1] == {"ok": None}, "nothing started: %r" % answers[-1])
        check(not os.path.exists(os.path.join(w.docs, "cfg", "race.ini")), "no race.ini written")
        check(not os.path.exists(os.path.join(w.game, "fake_runs")), "the game never ran")
    finally:
        w.close()


join_row()
plain_join_row()
no_steam_row()
malformed_row()
sys.exit(1 if failures else 0)
