#!/usr/bin/env python3
"""Music during a drive, end to end through `vyre-devhost repl`: a fake music service, the fake game
(which calls the in-game music bridge while it runs, as the in-game app does) and a fake Steam.

    e2e_music.py VYRE_DEVHOST SOURCE_ROOT

Exit 0 when every row passes, 77 when the devhost has no repl mode (skipped), 1 otherwise.
"""
import json
import os
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_world  # noqa: E402
from e2e_world import SESSION, World, check, failures  # noqa: E402

e2e_world.configure(sys.argv[1], sys.argv[2])
CLIENT_ID = "0123456789abcdefABCDEF0123456789"


class FakeMusic:
    """The Web API under /v1 and the token endpoint; records every request."""

    def __init__(self):
        self.seen = []
        self.refuse_play = 0
        self.lock = threading.Lock()
        owner = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self, status, body=None):
                data = json.dumps(body).encode() if body is not None else b""
                self.send_response(status)
                self.send_header("Content-Length", str(len(data)))
                if data:
                    self.send_header("Content-Type", "application/json")
                self.end_headers()
                self.wfile.write(data)

            def handle_any(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length).decode() if length else ""
                with owner.lock:
                    owner.seen.append((self.command, self.path, body))
                path = self.path.split("?")[0]
                if path == "/api/token":
                    form = urllib.parse.parse_qs(body)
                    reply = {"access_token": "at", "expires_in": 3600}
                    if form.get("grant_type") == ["authorization_code"]:
                        reply["refresh_token"] = "rt"
                    return self.answer(200, reply)
                if path == "/v1/me":
                    return self.answer(200, {"id": "uid", "display_name": "Kei"})
                if path == "/v1/me/player" and self.command == "GET":
                    return self.answer(200, {"is_playing": True, "progress_ms": 10,
                                             "item": {"name": "Song", "uri": "spotify:track:1", "duration_ms": 1000},
                                             "device": {"name": "PC", "volume_percent": 40}})
                if path == "/v1/me/player/devices":
                    return self.answer(200, {"devices": [{"id": "dev1", "name": "Phone"}, {"id": "dev2", "name": "PC"}]})
                if path == "/v1/me/player/play":
                    with owner.lock:
                        refuse = owner.refuse_play > 0
                        owner.refuse_play -= 1 if refuse else 0
                    if refuse:
                        return self.answer(404, {"error": {"status": 404, "message": "Player command failed: No active device found", "reason": "NO_ACTIVE_DEVICE"}})
                return self.answer(204)

            do_GET = do_POST = do_PUT = do_DELETE = handle_any

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def plays(self):
        with self.lock:
            return [(p, b) for (m, p, b) in self.seen if m == "PUT" and p.startswith("/v1/me/player/play")]

    def wait_plays(self, n):
        for _ in range(100):
            if len(self.plays()) >= n:
                break
            time.sleep(0.05)
        return self.plays()


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


DURING_RUN = """#!/usr/bin/env python3
# What the in-game music app does while the game runs: read bridge.json and ask for the state.
import json, os, urllib.request
seen = {"bridge": None, "state": None}
try:
    with open(os.path.join("apps", "lua", "vyre_music", "bridge.json")) as f:
        seen["bridge"] = json.load(f)
    b = seen["bridge"]
    if b.get("port", 0) > 0:
        url = "http://127.0.0.1:%d/state?t=%s" % (b["port"], b["token"])
        seen["state"] = json.loads(urllib.request.urlopen(url, timeout=10).read())
except Exception as e:
    seen["failure"] = repr(e)
with open("fake_bridge_seen.jsonl", "a") as f:
    f.write(json.dumps(seen) + "\\n")
"""


class MusicWorld(World):
    def __init__(self, music, patch=True):
        super().__init__()
        self.login_port = free_port()
        self.env.update({
            "VYRE_MUSIC_API_BASE": "http://127.0.0.1:%d/v1" % music.port,
            "VYRE_MUSIC_ACCOUNTS_BASE": "http://127.0.0.1:%d" % music.port,
            "VYRE_MUSIC_DEVELOPER_BASE": "http://127.0.0.1:%d" % music.port,
            "VYRE_MUSIC_LOGIN_PORT": str(self.login_port),
        })
        if patch:
            open(os.path.join(self.game, "dwrite.dll"), "wb").close()
            os.makedirs(os.path.join(self.game, "extension"))
        path = os.path.join(self.game, "fake_during_run")
        with open(path, "w") as f:
            f.write(DURING_RUN)
        os.chmod(path, 0o755)

    def login(self):
        """spotify_set_client_id and spotify_login, playing the browser from the open line."""
        p = subprocess.Popen([e2e_world.devhost, "repl"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=self.env)
        p.stdin.write(json.dumps({"cmd": "spotify_set_client_id", "args": {"clientId": CLIENT_ID}}) + "\n")
        p.stdin.write(json.dumps({"cmd": "spotify_login"}) + "\n")
        p.stdin.flush()
        url = None
        for line in p.stderr:
            if line.startswith("open "):
                url = line[5:].strip()
                break
        check(url is not None, "the login opened an address")
        if url:
            state = urllib.parse.parse_qs(urllib.parse.urlparse(url).query)["state"][0]
            urllib.request.urlopen("http://127.0.0.1:%d/callback?code=c&state=%s" %
                                   (self.login_port, urllib.parse.quote(state)), timeout=10).read()
        out, _ = p.communicate(timeout=60)
        answers = [json.loads(l) for l in out.splitlines() if l.strip()]
        check(answers[-1:] == [{"ok": {"id": "uid", "name": "Kei", "image": None}}], "logged in: %r" % answers)

    def seen_during_run(self):
        try:
            with open(os.path.join(self.game, "fake_bridge_seen.jsonl")) as f:
                return [json.loads(l) for l in f if l.strip()]
        except OSError:
            return []

    def bridge_file(self):
        try:
            with open(os.path.join(self.game, "apps", "lua", "vyre_music", "bridge.json")) as f:
                return f.read()
        except OSError:
            return None


def drive(w, prefs):
    reqs = [{"cmd": "set_root", "args": {"path": w.game}}]
    reqs += [{"cmd": "music_prefs_set", "args": p} for p in prefs]
    reqs += [{"cmd": "start", "args": {"session": SESSION}}, {"cmd": "wait_idle"}, {"cmd": "take_outcome"}]
    a = w.repl(reqs)
    check(a[len(prefs) + 1] == {"ok": None}, "start: %r" % a)
    return a


CAR = {"kind": "car", "id": SESSION["car_id"], "playlist": {"uri": "spotify:playlist:car", "name": "Car"}}
TRACK = {"kind": "track", "id": SESSION["track_id"], "playlist": {"uri": "spotify:playlist:track", "name": "Track"}}


def bridge_row():
    music = FakeMusic()
    w = MusicWorld(music)
    try:
        w.login()
        drive(w, [CAR, TRACK])
        seen = w.seen_during_run()
        check(len(seen) >= 1, "the game ran: %r" % seen)
        for s in seen:
            b = s.get("bridge") or {}
            check(43716 <= b.get("port", 0) <= 43725, "bridge.json names the bridge's port: %r" % s)
            check(len(b.get("token", "")) == 32, "a 32-character token: %r" % s)
            check((s.get("state") or {}).get("title") == "Song", "the bridge answers the state: %r" % s)
        check(w.bridge_file() == '{"port":0,"token":""}', "port 0 afterwards: %r" % w.bridge_file())
        if seen and seen[0].get("bridge"):
            c = socket.socket()
            refused = c.connect_ex(("127.0.0.1", seen[0]["bridge"]["port"])) != 0
            c.close()
            check(refused, "the bridge's port is closed after the drive")
        plays = music.wait_plays(1)
        check(len(plays) == 1 and json.loads(plays[0][1]) == {"context_uri": "spotify:playlist:car"},
              "the car's playlist, not the track's: %r" % plays)
        for name in ["manifest.ini", "vyre_music.lua", "icon.png"]:
            check(os.path.isfile(os.path.join(w.game, "apps", "lua", "vyre_music", name)), "the app's " + name)
    finally:
        w.close()
        music.server.shutdown()


def track_playlist_on_first_device_row():
    music = FakeMusic()
    music.refuse_play = 1
    w = MusicWorld(music)
    try:
        w.login()
        drive(w, [TRACK])
        plays = music.wait_plays(2)
        check(len(plays) == 2, "a refused play is asked again: %r" % plays)
        if len(plays) == 2:
            check(plays[0][0] == "/v1/me/player/play" and json.loads(plays[0][1]) == {"context_uri": "spotify:playlist:track"},
                  "the track's playlist: %r" % plays)
            check(plays[1][0] == "/v1/me/player/play?device_id=dev1", "on the first listed device: %r" % plays)
    finally:
        w.close()
        music.server.shutdown()


def no_bridge_row(name, patch, login):
    music = FakeMusic()
    w = MusicWorld(music, patch=patch)
    try:
        if login:
            w.login()
        app = os.path.join(w.game, "apps", "lua", "vyre_music")
        os.makedirs(app)
        with open(os.path.join(app, "bridge.json"), "w") as f:
            f.write('{"port":43716,"token":"old"}')
        drive(w, [CAR])
        for s in w.seen_during_run():
            check(s.get("bridge") == {"port": 0, "token": ""}, name + ": no bridge during the drive: %r" % s)
        check(w.bridge_file() == '{"port":0,"token":""}', name + ": port 0: %r" % w.bridge_file())
        if not login:
            time.sleep(0.3)
            check(music.plays() == [], name + ": no playlist without a login")
    finally:
        w.close()
        music.server.shutdown()


bridge_row()
track_playlist_on_first_device_row()
no_bridge_row("without the patch", patch=False, login=True)
no_bridge_row("without a login", patch=True, login=False)
if failures:
    print("%d check(s) failed" % len(failures), file=sys.stderr)
    sys.exit(1)
print("music end to end: all checks passed")
