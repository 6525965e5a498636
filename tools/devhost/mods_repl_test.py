#!/usr/bin/env python3
"""Mods end to end through `vyre-devhost repl`: a scan of an archive and a folder, the review
answer, a clean install into a game folder with the Trash on its device, and a cancel."""
import io
import json
import os
import subprocess
import sys
import tempfile
import zipfile

devhost = sys.argv[1]
with tempfile.TemporaryDirectory() as tmp:
    home = os.path.join(tmp, "home")
    game = os.path.join(tmp, "game")
    os.makedirs(os.path.join(game, "apps"))
    os.makedirs(os.path.join(game, "content", "cars", "old_car", "ui"))
    open(os.path.join(game, "acs.exe"), "w").write("MZ")
    open(os.path.join(game, "content", "cars", "old_car", "ui", "ui_car.json"), "w").write('{"name":"Old","version":"1"}')
    open(os.path.join(game, "content", "cars", "old_car", "stale.txt"), "w").write("old")
    drops = os.path.join(tmp, "drops")
    os.makedirs(os.path.join(drops, "pack", "apps", "python", "myapp"))
    open(os.path.join(drops, "pack", "apps", "python", "myapp", "myapp.py"), "w").write("print()")
    src = os.path.join(drops, "Old Car.zip")
    with zipfile.ZipFile(src, "w") as z:
        z.writestr("ui/ui_car.json", '{"name":"New","version":"2"}')
        z.writestr("sfx/old_car.bank", "")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(tmp, "xdg"), XDG_CONFIG_HOME=os.path.join(home, ".config"),
               APPDATA=os.path.join(home, "appdata"), LOCALAPPDATA=os.path.join(home, "local"), LC_ALL="C")
    env.pop("AC_INSTALL_DELETE_INSTEAD_OF_RECYCLE", None)
    os.makedirs(home)
    p = subprocess.Popen([devhost, "repl"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)

    def ask(cmd, args=None):
        p.stdin.write(json.dumps({"cmd": cmd, "args": args or {}}) + "\n")
        p.stdin.flush()
        events = []
        while True:
            line = json.loads(p.stdout.readline())
            if "event" in line:
                events.append(line)
                continue
            return line, events

    assert ask("set_root", {"path": game})[0] == {"ok": None}
    scan, events = ask("mod_scan", {"paths": [src, os.path.join(drops, "pack")]})
    job = scan["ok"]["job_id"]
    items = scan["ok"]["items"]
    assert [(i["kind"], i["id"], i["origin"]) for i in items] == [("car", "old_car", "Old Car.zip"), ("app", "myapp", "pack")], items
    assert items[0]["existing"] == {"name": "Old", "version": "1"}, items[0]
    assert events[-1] == {"event": "mod-progress", "payload": {"stage": "extract", "source": "Old Car.zip", "done": 2, "total": 2, "job_id": job}}, events
    installed, events = ask("mod_install", {"jobId": job, "choices": [[1, "install"], {"index": 0, "action": "clean"}]})
    assert installed == {"ok": [
        {"index": 0, "kind": "car", "id": "old_car", "name": "New", "ok": True, "message": None},
        {"index": 1, "kind": "app", "id": "myapp", "name": "Myapp", "ok": True, "message": None}]}, installed
    assert [e["payload"] for e in events] == [
        {"stage": "install", "source": "New", "done": 0, "total": 2, "job_id": job},
        {"stage": "install", "source": "Myapp", "done": 1, "total": 2, "job_id": job},
        {"stage": "install", "source": "", "done": 2, "total": 2, "job_id": job}], events
    assert not os.path.exists(os.path.join(game, "content", "cars", "old_car", "stale.txt"))
    assert os.path.exists(os.path.join(tmp, "xdg", "Trash", "files", "old_car", "stale.txt"))
    assert os.path.exists(os.path.join(game, "apps", "python", "myapp", "myapp.py"))
    assert not os.path.exists(os.path.join(game, "content", ".vizido-staging"))

    again, _ = ask("mod_install", {"jobId": job, "choices": []})
    assert again == {"error": "This install session has expired. Add the files again."}, again
    scan2, _ = ask("mod_scan", {"paths": [src]})
    assert ask("mod_cancel", {"jobId": scan2["ok"]["job_id"]})[0] == {"ok": None}
    assert ask("wait_idle")[0] == {"ok": None}
    assert not os.path.exists(os.path.join(game, "content", ".vizido-staging"))
    p.stdin.close()
    assert p.wait(timeout=30) == 0
print("ok")
