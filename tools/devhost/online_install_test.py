#!/usr/bin/env python3
"""Server content download end to end: `online_install` against a fake content host on 127.0.0.1
and a fake game folder, through `vyre-devhost repl`, and a cancel through the test bridge of
`vyre-devhost serve`, where calls run side by side.

    online_install_test.py VYRE_DEVHOST
"""
import http.server
import io
import json
import os
import subprocess
import sys
import tempfile
import threading
import urllib.parse
import urllib.request
import zipfile

devhost = sys.argv[1]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def zip_bytes(files):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, text in files.items():
            z.writestr(name, text)
    return buf.getvalue()


CAR = zip_bytes({"fast_car/ui/ui_car.json": '{"name":"Fast Car","version":"1"}', "fast_car/data.acd": "x"})
CAR2 = zip_bytes({"slow_car/ui/ui_car.json": '{"name":"Slow Car"}', "slow_car/data.acd": "x"})
CAR3 = zip_bytes({"drive_car/ui/ui_car.json": '{"name":"Drive Car"}', "drive_car/data.acd": "x"})
APP_ONLY = zip_bytes({"apps/python/myapp/myapp.py": "print('hi')"})


class Host(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.hits = []
        self.stall_started = threading.Event()
        self.release = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *a):
        pass

    def send_body(self, body, ctype="application/zip", length=True, extra=None):
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        if length:
            self.send_header("Content-Length", str(len(body)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = urllib.parse.urlparse(self.path).path
        self.server.hits.append(self.path)
        if path == "/files/Fast%20Car.zip":
            self.send_body(CAR)
        elif path == "/page":
            self.send_body(b"<html>sign in</html>", "Text/HTML; charset=UTF-8")
        elif path == "/nolength/slow.zip":
            self.send_body(CAR2, length=False)
        elif path == "/apponly.zip":
            self.send_body(APP_ONLY)
        elif path == "/uc":
            self.send_body(CAR3, "application/octet-stream")
        elif path == "/stall.zip":
            self.send_response(200)
            self.send_header("Content-Type", "application/zip")
            self.send_header("Content-Length", "10000000")
            self.end_headers()
            self.wfile.write(b"PK\x03\x04" + b"\0" * 4092)
            self.wfile.flush()
            self.server.stall_started.set()
            self.server.release.wait(60)
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()


def make_world(tmp):
    home = os.path.join(tmp, "home")
    game = os.path.join(tmp, "game")
    os.makedirs(os.path.join(game, "apps"))
    os.makedirs(os.path.join(game, "content", "cars"))
    os.makedirs(os.path.join(game, "content", "tracks"))
    with open(os.path.join(game, "acs.exe"), "w") as f:
        f.write("MZ")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(tmp, "xdg"),
               XDG_CONFIG_HOME=os.path.join(home, ".config"), APPDATA=os.path.join(home, "appdata"),
               LOCALAPPDATA=os.path.join(home, "local"), LC_ALL="C")
    return game, env


def repl(env, requests):
    text = "".join(json.dumps(r) + "\n" for r in requests)
    p = subprocess.run([devhost, "repl"], input=text, capture_output=True, text=True, env=env, timeout=120)
    lines = [json.loads(l) for l in p.stdout.splitlines() if l.strip()]
    # Each answer with the events sent before it.
    out, events = [], []
    for l in lines:
        if "event" in l:
            events.append(l)
        else:
            out.append((l, events))
            events = []
    return out


def staging(game):
    return os.path.join(game, "content", ".vizido-staging")


def repl_rows():
    host = Host()
    threading.Thread(target=host.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % host.server_address[1]
    with tempfile.TemporaryDirectory() as tmp:
        game, env = make_world(tmp)
        items = [
            {"url": "  " + base + "/files/Fast%20Car.zip\t", "label": "Fast Car"},
            {"url": " " + base + "/page ", "label": "Page"},
            {"url": base + "/missing.zip", "label": "Missing"},
            ["%s/nolength/slow.zip" % base, "Slow Car"],
            {"url": base + "/apponly.zip", "label": "App", "extra": 1},
            {"url": base + "/uc?id=7", "label": "Nameless"},
        ]
        a = repl(env, [
            {"cmd": "online_install", "args": {"items": []}},
            {"cmd": "online_install", "args": {"items": items}},
            {"cmd": "set_root", "args": {"path": game}},
            {"cmd": "online_install", "args": {"items": []}},
            {"cmd": "online_install", "args": {"items": items}},
            {"cmd": "online_install", "args": {"items": [{"url": base}]}},
            {"cmd": "online_install", "args": {"items": [["a", "b", "c"]]}},
            {"cmd": "online_cancel"},
        ])
        check(a[0][0] == {"error": "Set your Assetto Corsa folder first."}, "no game folder: %r" % (a[0][0],))
        check(a[3][0] == {"ok": []}, "empty list: %r" % (a[3][0],))
        check([e["payload"] for e in a[3][1]] ==
              [{"stage": "done", "label": "", "done": 0, "total": 0, "index": 0, "count": 0}],
              "one done event: %r" % a[3][1])
        res = a[4][0].get("ok") or []
        check(len(res) == 6, "six results: %r" % (a[4][0],))
        if len(res) == 6:
            check(res[0] == {"label": "Fast Car", "ok": True, "message": "Installed Fast Car", "open_url": None},
                  "car: %r" % res[0])
            page = base + "/page"
            check(res[1] == {"label": "Page", "ok": False, "message": "This link opens a web page (" + page +
                             "). Download it in your browser, then drop the file on the Mods page.",
                             "open_url": items[1]["url"]}, "web page: %r" % res[1])
            check(res[2] == {"label": "Missing", "ok": False, "message": "Download failed: HTTP 404",
                             "open_url": None}, "404: %r" % res[2])
            check(res[3]["ok"] and res[3]["message"] == "Installed Slow Car", "no length: %r" % res[3])
            check(res[4] == {"label": "App", "ok": False, "message": "No car, track or skin found in the download.",
                             "open_url": None}, "app only: %r" % res[4])
            check(res[5]["ok"] and res[5]["message"] == "Installed Drive Car", "nameless link: %r" % res[5])
        check(list(res[0].keys()) == ["label", "ok", "message", "open_url"] if res else False, "key order")
        ev = [e["payload"] for e in a[4][1] if e["event"] == "online-install"]
        check(ev and list(ev[0].keys()) == ["stage", "label", "done", "total", "index", "count"], "event keys")
        slow = [e for e in ev if e["label"] == "Slow Car" and e["stage"] == "download"]
        check(len(slow) >= 2 and all(e["total"] == 0 for e in slow), "no Content-Length: total 0: %r" % slow)
        check(slow and slow[-1]["done"] == len(CAR2), "all bytes counted: %r" % slow)
        fast = [e for e in ev if e["label"] == "Fast Car" and e["stage"] == "download"]
        check(fast[0] == {"stage": "download", "label": "Fast Car", "done": 0, "total": 0, "index": 1, "count": 6},
              "first event: %r" % fast[:1])
        check(fast[-1]["done"] == len(CAR) and fast[-1]["total"] == len(CAR), "announced size: %r" % fast[-1:])
        check(any(e["stage"] == "extract" for e in ev) and any(e["stage"] == "install" for e in ev),
              "extract and install forwarded")
        check(ev[-1] == {"stage": "done", "label": "", "done": 0, "total": 0, "index": 6, "count": 6},
              "final event: %r" % ev[-1:])
        for car in ["fast_car", "slow_car", "drive_car"]:
            check(os.path.isfile(os.path.join(game, "content", "cars", car, "ui", "ui_car.json")), car + " installed")
        check(not os.path.exists(os.path.join(game, "apps", "python", "myapp")), "the app is not installed")
        left = os.listdir(staging(game)) if os.path.isdir(staging(game)) else []
        check(left == [], "staging folder empty: %r" % left)
        check(host.hits.count("/page") == 1, "the page was asked for once, trimmed: %r" % host.hits)
        check("missing field `label`" in a[5][0].get("error", ""), "missing label: %r" % (a[5][0],))
        check("expected struct ContentRequest with 2 elements" in a[6][0].get("error", ""),
              "three values: %r" % (a[6][0],))
        check(a[7][0] == {"ok": None}, "cancel answers null")
    host.shutdown()


def bridge_cancel_row():
    host = Host()
    threading.Thread(target=host.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % host.server_address[1]
    with tempfile.TemporaryDirectory() as tmp:
        game, env = make_world(tmp)
        p = subprocess.Popen([devhost, "serve"], stdout=subprocess.PIPE, text=True, env=env)
        try:
            url = p.stdout.readline().strip()
            token = urllib.parse.parse_qs(urllib.parse.urlparse(url).query)["token"][0]
            root = url.split("/?")[0]

            def invoke(cmd, args):
                req = urllib.request.Request(root + "/__vyre/invoke?token=" + token,
                                             data=json.dumps({"cmd": cmd, "args": json.dumps(args)}).encode(),
                                             headers={"Content-Type": "application/json"})
                with urllib.request.urlopen(req, timeout=60) as r:
                    return json.loads(r.read())

            check(invoke("set_root", {"path": game}) == {"ok": True, "value": None}, "set_root")
            result = {}
            items = [[base + "/files/Fast%20Car.zip", "one"], [base + "/stall.zip", "two"], [base + "/third.zip", "three"]]
            t = threading.Thread(target=lambda: result.update(invoke("online_install", {"items": items})))
            t.start()
            check(host.stall_started.wait(30), "the second download started")
            seen = sorted(os.listdir(staging(game)))
            check(any(n.startswith("online-") for n in seen), "a run folder while it runs: %r" % seen)
            check(invoke("online_cancel", {}) == {"ok": True, "value": None}, "cancel answers")
            t.join(30)
            check(not t.is_alive(), "the run ends promptly after the cancel")
            value = result.get("value") or []
            check(len(value) == 2, "two results: %r" % result)
            if len(value) == 2:
                check(value[0]["ok"] and value[0]["message"] == "Installed Fast Car", "first: %r" % value[0])
                check(value[1] == {"label": "two", "ok": False, "message": "Download cancelled.", "open_url": None},
                      "second: %r" % value[1])
            check(not any("third" in h for h in host.hits), "the third is never requested: %r" % host.hits)
            left = os.listdir(staging(game)) if os.path.isdir(staging(game)) else []
            check(left == [], "no partial file, the run folder gone: %r" % left)
        finally:
            host.release.set()
            p.terminate()
            p.wait(30)
    host.shutdown()


repl_rows()
bridge_cancel_row()
sys.exit(1 if failures else 0)
