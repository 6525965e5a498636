#!/usr/bin/env python3
"""The Discord presence end to end through `vyre-devhost repl`: a fake Discord client on the run's
own socket, the fake game and a fake Steam.

    e2e_presence.py VYRE_DEVHOST SOURCE_ROOT

The presence follows the page the front end shows and a drive (and goes back to the menus after
it); a Discord client that starts after the program is found at the next command. Exit 0 when every
row passes, 1 otherwise.
"""
import json
import os
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_world  # noqa: E402
from e2e_world import SESSION, World, check, failures  # noqa: E402

e2e_world.configure(sys.argv[1], sys.argv[2])


class FakeDiscord:
    """Answers the handshake with a user and records every presence it is sent."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "discord-ipc-0")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(self.path)
        self.sock.listen(4)
        self.activities = []
        self.lock = threading.Lock()
        threading.Thread(target=self.serve, daemon=True).start()

    def read_frame(self, conn):
        head = b""
        while len(head) < 8:
            chunk = conn.recv(8 - len(head))
            if not chunk:
                return None
            head += chunk
        op, length = struct.unpack("<II", head)
        body = b""
        while len(body) < length:
            chunk = conn.recv(length - len(body))
            if not chunk:
                return None
            body += chunk
        return op, json.loads(body)

    def write_frame(self, conn, op, payload):
        body = json.dumps(payload).encode()
        conn.sendall(struct.pack("<II", op, len(body)) + body)

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            hello = self.read_frame(conn)
            if not hello:
                continue
            self.write_frame(conn, 1, {"evt": "READY", "data": {"user": {
                "id": "1234", "username": "kei", "global_name": "Kei", "avatar": None}}})
            while True:
                frame = self.read_frame(conn)
                if not frame:
                    break
                with self.lock:
                    self.activities.append(frame[1]["args"]["activity"])
                self.write_frame(conn, 1, {"cmd": "SET_ACTIVITY", "nonce": frame[1]["nonce"]})

    def wait_for(self, pred, what):
        for _ in range(300):
            with self.lock:
                if pred(self.activities):
                    return True
            time.sleep(0.02)
        check(False, what + ": %r" % self.activities)
        return False


class Repl:
    def __init__(self, w):
        self.p = subprocess.Popen([e2e_world.devhost, "repl"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True, env=w.env)
        self.events = []

    def call(self, cmd, args=None):
        req = {"cmd": cmd}
        if args is not None:
            req["args"] = args
        self.p.stdin.write(json.dumps(req) + "\n")
        self.p.stdin.flush()
        while True:
            line = json.loads(self.p.stdout.readline())
            if "event" in line:
                self.events.append(line)
                continue
            return line

    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=30)


def details(a):
    return a.get("details") if a else None


def presence_row():
    w = World()
    repl = None
    try:
        repl = Repl(w)
        info = repl.call("discord_info")["ok"]
        check(info["status"]["connected"] is False and info["status"]["error"] is None,
              "without Discord: not connected, no error: %r" % info)
        # Discord starts after the program: the next command finds it.
        discord = FakeDiscord(w.env["XDG_RUNTIME_DIR"])
        check(repl.call("set_root", {"path": w.game}) == {"ok": None}, "set_root")
        check(repl.call("discord_view", {"view": {"page": "cars", "car": "BMW M3 E30", "track": None}}) ==
              {"ok": None}, "discord_view")
        discord.wait_for(lambda acts: acts and acts[-1] and acts[-1].get("state") == "Picking a car",
                         "the cars page shows")
        info = repl.call("discord_info")["ok"]
        check(info["status"]["connected"] is True, "connected: %r" % info)
        check(info["status"]["user"] == {"id": "1234", "username": "kei", "display_name": "Kei",
                                         "avatar_url": None}, "the user: %r" % info)
        check(any(e["event"] == "discord-status" and e["payload"]["connected"] for e in repl.events),
              "a discord-status event said connected: %r" % repl.events)

        repl.call("discord_view", {"view": {"page": "drive", "car": "BMW M3 E30", "track": "Drift"}})
        check(repl.call("start", {"session": SESSION}) == {"ok": None}, "start")
        discord.wait_for(lambda acts: any(details(a) == "Drift challenge \u00b7 Drift" and a.get("state") ==
                                          "In a BMW M3 E30" for a in acts), "the drive shows")
        repl.call("wait_idle")
        discord.wait_for(lambda acts: acts[-1] and details(acts[-1]) == "In Vyre Ridirad Aduvode" and
                         acts[-1].get("state") == "Getting ready: BMW M3 E30", "back to the menus after the drive")
        drive = [a for a in discord.activities if details(a) == "Drift challenge \u00b7 Drift"][0]
        menus = discord.activities[-1]
        check(drive["timestamps"]["start"] >= menus["timestamps"]["start"],
              "the drive's timer starts at the drive, the menus' at program start")
        check([b["label"] for b in menus["buttons"]] == ["Join our Discord", "Get Vyre Ridirad Aduvode"],
              "two buttons, the invite first")
    finally:
        if repl:
            repl.close()
        w.close()


presence_row()
sys.exit(1 if failures else 0)
