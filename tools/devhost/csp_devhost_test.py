#!/usr/bin/env python3
"""Custom Shaders Patch end to end against a fake release service (VYRE_CSP_SERVICE_BASE): check,
install and the same release again through `vyre-devhost repl`; two installs at once and a cancel
during a slow download through `vyre-devhost serve` (the repl answers one command at a time)."""
import http.server
import io
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zipfile

devhost = sys.argv[1]


def zip_bytes(files):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            z.writestr(name, data)
    return buf.getvalue()


MAIN = zip_bytes([("dwrite.dll", "LOADER"), ("extension/", ""),
                  ("extension/config/data_manifest.ini", "[VERSION]\r\nSHADERS_PATCH=0.2.5\r\nSHADERS_PATCH_BUILD=3100\r\n"),
                  ("extension/lua/x.lua", "print(1)")])
DATA = zip_bytes([("MODS/Shaders Lights Patch - Data/extension/data/d.bin", "D" * 1000)])
RELEASES = [{"version": "0.2.5", "build": 3100, "size": len(MAIN), "chunk": "fx-1", "chunkSize": len(DATA), "tags": ["recommended"]},
            {"version": "slow", "build": 3000, "size": 100_000_000}]
hits = {}
slow_started = threading.Event()


class Service(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def do_GET(self):
        hits[self.path] = hits.get(self.path, 0) + 1
        if self.path == "/csp-service/patch/get/slow":
            self.send_response(200)
            self.send_header("Content-Length", "100000000")
            self.end_headers()
            slow_started.set()
            try:
                for _ in range(2000):
                    self.wfile.write(b"x" * 65536)
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass
            return
        body = {"/csp-service/patch/manifest": json.dumps(RELEASES).encode(), "/csp-service/patch/get/0.2.5": MAIN,
                "/csp-service/patch/chunk/fx-1": DATA}.get(self.path)
        if body is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


service = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Service)
service.daemon_threads = True
threading.Thread(target=service.serve_forever, daemon=True).start()
base = "http://127.0.0.1:%d/csp-service/" % service.server_address[1]

with tempfile.TemporaryDirectory() as tmp:
    home = os.path.join(tmp, "home")
    game = os.path.join(tmp, "game")
    os.makedirs(os.path.join(game, "apps"))
    os.makedirs(os.path.join(game, "content", "cars"))
    os.makedirs(home)
    open(os.path.join(game, "acs.exe"), "w").write("MZ")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(tmp, "xdg"), XDG_CONFIG_HOME=os.path.join(home, ".config"),
               APPDATA=os.path.join(home, "appdata"), LOCALAPPDATA=os.path.join(home, "local"), LC_ALL="C",
               VYRE_CSP_SERVICE_BASE=base)

    p = subprocess.Popen([devhost, "repl"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)

    def ask(cmd, args=None):
        p.stdin.write(json.dumps({"cmd": cmd, "args": args or {}}) + "\n")
        p.stdin.flush()
        events = []
        while True:
            line = json.loads(p.stdout.readline())
            if "event" in line:
                events.append(line)
            else:
                return line, events

    assert ask("set_root", {"path": game})[0] == {"ok": None}
    check, _ = ask("csp_check")
    assert check == {"ok": {"installed": None, "latest": {"version": "0.2.5", "build": 3100, "total_size": len(MAIN) + len(DATA),
                                                          "tags": ["recommended"]}, "update_available": False}}, check
    done, events = ask("csp_install", {"version": "0.2.5"})
    assert done == {"ok": None}, done
    assert events[-1] == {"event": "csp-progress", "payload": {"stage": "done", "done": 1, "total": 1, "kept": []}}, events
    assert {"event": "csp-progress", "payload": {"stage": "download", "done": len(MAIN) + len(DATA),
                                                 "total": len(MAIN) + len(DATA)}} in events, events
    assert open(os.path.join(game, "dwrite.dll")).read() == "LOADER"
    log = open(os.path.join(game, "extension", "installed.log")).read()
    assert "version: 0.2.5\nbuild: 3100\n" in log and "\nchunk: fx-1\nfile: data\\d.bin:" in log, log
    check, _ = ask("csp_check")
    assert check["ok"]["installed"] == {"version": "0.2.5", "build": 3100, "chunk": "fx-1", "unfinished": False}, check
    again, events = ask("csp_install", {"version": "0.2.5"})
    assert again == {"ok": None} and [e["payload"]["stage"] for e in events] == ["done"], (again, events)
    assert hits["/csp-service/patch/get/0.2.5"] == 1 and hits["/csp-service/patch/chunk/fx-1"] == 1, hits
    assert open(os.path.join(game, "extension", "installed.log")).read() == log
    assert ask("csp_install", {"version": "9"})[0] == {"error": "This CSP version is not available. Check for updates again."}
    p.stdin.close()
    assert p.wait(timeout=30) == 0

    # The bridge: a slow install, a second one refused, a cancel.
    s = subprocess.Popen([devhost, "serve"], stdout=subprocess.PIPE, text=True, env=env)
    try:
        url = s.stdout.readline().strip()
        origin, token = url.split("/?token=")

        def invoke(cmd, args=None):
            req = urllib.request.Request(origin + "/__vyre/invoke?token=" + token,
                                         data=json.dumps({"cmd": cmd, "args": json.dumps(args or {})}).encode(),
                                         headers={"Content-Type": "application/json"})
            return json.loads(urllib.request.urlopen(req, timeout=60).read())

        assert invoke("set_root", {"path": game})["ok"]
        assert invoke("csp_check")["ok"]
        first = {}
        t = threading.Thread(target=lambda: first.update(invoke("csp_install", {"version": "slow"})))
        t.start()
        assert slow_started.wait(20)
        second = invoke("csp_install", {"version": "0.2.5"})
        assert second == {"ok": False, "error": "CSP is already being installed."}, second
        assert invoke("csp_cancel") == {"ok": True, "value": None}
        t.join(30)
        assert first == {"ok": False, "error": "Cancelled."}, first
        assert open(os.path.join(game, "dwrite.dll")).read() == "LOADER"
        # Neither the archive nor its partial file is left in the download folder.
        assert os.listdir(os.path.join(home, "local", "com.vyre.ridiradaduvode", "csp")) == [], os.listdir(os.path.join(home, "local", "com.vyre.ridiradaduvode", "csp"))
    finally:
        s.terminate()
        s.wait(timeout=30)
service.shutdown()
print("ok")
