#!/usr/bin/env python3
"""Graphics auto-tunes through `vyre-devhost repl` with the fake game in benchmark mode and a fake
Steam.

    e2e_autotune.py VYRE_DEVHOST SOURCE_ROOT

Exit 0 when every row passes, 77 when the devhost has no repl mode (skipped), 1 otherwise.
"""
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_drive  # noqa: E402
from e2e_drive import World, check  # noqa: E402

# The player's video settings: every preset setting, in the form the settings writer keeps.
VIDEO = ("[VIDEO]\r\nVSYNC=1\r\nAASAMPLES=8\r\nANISOTROPIC=2\r\nSHADOW_MAP_SIZE=512\r\nFPS_CAP_MS=16\r\n\r\n"
         "[ASSETTOCORSA]\r\nWORLD_DETAIL=1\r\n\r\n"
         "[EFFECTS]\r\nSMOKE=1\r\nRENDER_SMOKE_IN_MIRROR=0\r\nMOTION_BLUR=1\r\n\r\n"
         "[POST_PROCESS]\r\nENABLED=1\r\nQUALITY=1\r\nGLARE=1\r\nDOF=1\r\n\r\n"
         "[CUBEMAP]\r\nSIZE=256\r\nFACES_PER_FRAME=2\r\nFARPLANE=100\r\n\r\n"
         "[MIRROR]\r\nHQ=0\r\nSIZE=256\r\n\r\n")


def tune_world(figures=None, exit_early=False):
    w = World()
    os.makedirs(os.path.join(w.game, "content", "benchmark"))
    with open(os.path.join(w.game, "content", "benchmark", "benchmark.acr"), "w") as f:
        f.write("replay")
    os.makedirs(os.path.join(w.docs, "cfg"), exist_ok=True)
    with open(os.path.join(w.docs, "cfg", "video.ini"), "w", newline="") as f:
        f.write(VIDEO)
    if figures:
        # Quality, balanced and competitive are told apart by their shadow map size.
        with open(os.path.join(w.game, "fake_bench.txt"), "w") as f:
            for size, (avg, low) in zip(("4096", "2048", "1024"), figures):
                f.write("SHADOW_MAP_SIZE=%s %s %s\n" % (size, avg, low))
    if exit_early:
        open(os.path.join(w.game, "fake_bench_exit"), "w").close()
    return w


def tune(w, target, then=()):
    """Runs a tune; the outcome, fps_info's answer and the answers to the requests `then`."""
    a = w.repl([
        {"cmd": "set_root", "args": {"path": w.game}},
        {"cmd": "autotune_start", "args": {"target": target}},
        {"cmd": "wait_idle"},
        {"cmd": "take_autotune"},
        {"cmd": "take_autotune"},
        {"cmd": "fps_info"},
    ] + list(then))
    check(len(a) == 6 + len(then), "one answer each: %r" % a)
    check(a[1] == {"ok": None}, "the tune starts: %r" % a[1])
    check(a[4] == {"ok": None}, "the outcome is taken once: %r" % a[4])
    return (a[3].get("ok") or {}), (a[5].get("ok") or {}), a[6:]


def read(w, *parts):
    with open(os.path.join(w.docs, *parts), "rb") as f:
        return f.read()


def seen(w):
    try:
        with open(os.path.join(w.game, "fake_bench_seen")) as f:
            return f.read().split("\n")[:-1]
    except OSError:
        return []


def after_runs(w, name, runs):
    check(seen(w) == ["VSYNC=0 FPS_CAP_MS=0"] * runs, name + ": each run played without VSYNC and cap: %r" % seen(w))
    check(b"[BENCHMARK]\r\nACTIVE=0\r\n" in read(w, "cfg", "race.ini"), name + ": benchmark switched off")
    video = read(w, "cfg", "video.ini")
    check(b"VSYNC=0\r\n" in video and b"FPS_CAP_MS=16\r\n" in video,
          name + ": VSYNC as the preset sets it, the player's FPS cap back")


def reached_row():
    w = tune_world(figures=[(59.0, 40), (80, 50), (100, 70)])
    try:
        out, info, _ = tune(w, 60)
        report = out.get("report") or {}
        check(out.get("error") is None, "reached: no error: %r" % out)
        check([r["profile"] for r in report.get("runs", [])] == ["quality"], "reached: one run: %r" % report)
        check(report.get("chosen") == "quality" and report.get("reached") is True and report.get("cancelled") is False,
              "reached: quality chosen: %r" % report)
        fps = report["runs"][0]["fps"] if report.get("runs") else {}
        check(fps.get("avg") == 59.0 and fps.get("min") == 40.0 and fps.get("seconds") == 10.0,
              "reached: the result file's figures: %r" % fps)
        check(info.get("can_revert") is True and (info.get("log") or {}).get("last_tune", {}).get("report") == report,
              "reached: fps_info: %r" % info)
        after_runs(w, "reached", 1)
        check(b"SHADOW_MAP_SIZE=4096\r\n" in read(w, "cfg", "video.ini"), "reached: quality left in place")
    finally:
        w.close()


def undo_row():
    w = tune_world(figures=[(59.0, 40), (80, 50), (100, 70)])
    try:
        _, _, later = tune(w, 60, [{"cmd": "autotune_revert"}, {"cmd": "autotune_revert"}, {"cmd": "fps_info"}])
        check(later[0] == {"ok": None}, "undo: %r" % later[0])
        check(later[1] == {"error": "Nothing to undo."}, "undo twice: %r" % later[1])
        check((later[2].get("ok") or {}).get("can_revert") is False, "undo: nothing left: %r" % later[2])
        check(read(w, "cfg", "video.ini") == VIDEO.encode(), "undo: the player's video settings back")
    finally:
        w.close()


def missed_row():
    w = tune_world(figures=[(100, 80), (120, 90), (130, 95)])
    try:
        out, _, _ = tune(w, 144)
        report = out.get("report") or {}
        check([r["profile"] for r in report.get("runs", [])] == ["quality", "balanced", "competitive"],
              "missed: three runs: %r" % report)
        check([r["passed"] for r in report.get("runs", [])] == [False, False, False], "missed: none passed")
        check(report.get("chosen") == "competitive" and report.get("reached") is False
              and report.get("cancelled") is False, "missed: competitive chosen: %r" % report)
        after_runs(w, "missed", 3)
        check(b"SHADOW_MAP_SIZE=1024\r\n" in read(w, "cfg", "video.ini"), "missed: competitive left in place")
    finally:
        w.close()


def closed_early_row():
    w = tune_world(exit_early=True)
    try:
        out, info, _ = tune(w, 60)
        report = out.get("report") or {}
        check(out.get("error") is None and report.get("cancelled") is True and report.get("runs") == []
              and report.get("chosen") is None, "closed early: cancelled without a run: %r" % out)
        check(read(w, "cfg", "video.ini") == VIDEO.encode(), "closed early: video.ini byte-identical")
        check(info.get("can_revert") is False, "closed early: nothing to undo: %r" % info)
    finally:
        w.close()


def steam_missing_row():
    w = tune_world(figures=[(59.0, 40), (80, 50), (100, 70)])
    try:
        os.kill(w.steam_pid, signal.SIGKILL)
        # Steam is looked for by process name across the machine: another test's stand-in running
        # at the same time would count, so the row is passed over then.
        others = subprocess.run(["pgrep", "-x", "steam"], capture_output=True, text=True).stdout.split()
        if [p for p in others if int(p) != w.steam_pid]:
            print("steam missing: another process named steam runs on this machine; row passed over",
                  file=sys.stderr)
            return
        out, _, _ = tune(w, 60)
        report = out.get("report") or {}
        check(out.get("error") == "Steam is not running or no user logged in within 60 s",
              "steam missing: its message: %r" % out)
        check(report.get("cancelled") is True and report.get("runs") == [], "steam missing: cancelled: %r" % report)
        check(read(w, "cfg", "video.ini") == VIDEO.encode(), "steam missing: video.ini as before")
        check(seen(w) == [], "steam missing: the game never started")
    finally:
        w.close()


reached_row()
undo_row()
missed_row()
closed_early_row()
if os.environ.get("VYRE_E2E_QUICK") != "1":
    steam_missing_row()  # waits the full minute for Steam
sys.exit(1 if e2e_drive.failures else 0)
