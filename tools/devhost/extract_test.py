#!/usr/bin/env python3
"""vyre-devhost extract: progress lines with the file name as source, then the outcome line."""
import json
import os
import subprocess
import sys
import tempfile
import zipfile

devhost = sys.argv[1]
with tempfile.TemporaryDirectory() as tmp:
    src = os.path.join(tmp, "My Car.zip")
    with zipfile.ZipFile(src, "w") as z:
        for i in range(20):
            z.writestr(f"car/file{i}.ini", f"[HEADER]\r\nVERSION={i}\r\n")
    out = subprocess.run([devhost, "extract", src, os.path.join(tmp, "stage", "1")],
                         capture_output=True, text=True, env=dict(os.environ, LC_ALL="C"))
    lines = [json.loads(l) for l in out.stdout.splitlines()]
    assert out.returncode == 0, out
    assert lines[-1] == {"ok": None}, lines
    events = [(l["event"], l["payload"]["source"], l["payload"]["stage"], l["payload"]["done"], l["payload"]["total"])
              for l in lines[:-1]]
    want = [("mod-progress", "My Car.zip", "extract", d, 20) for d in (0, 16, 20)]
    assert events == want, events
    with open(os.path.join(tmp, "stage", "1", "car", "file7.ini")) as f:
        assert f.read() == "[HEADER]\nVERSION=7\n", "content"

    bad = os.path.join(tmp, "notes.txt")
    open(bad, "w").write("x")
    out = subprocess.run([devhost, "extract", bad, os.path.join(tmp, "stage", "2")], capture_output=True, text=True)
    assert out.returncode == 1, out
    assert json.loads(out.stdout) == {"error": bad + ": unsupported file type (use .zip, .7z, .rar or a folder)"}, out.stdout
print("ok")
