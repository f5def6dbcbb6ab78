#!/usr/bin/python3
"""Start-up figures of the built application: from launch to the page's navigation start, to
its load event, and to the first render of the interface (the root element has children),
headless, each the median of several launches with a fresh profile.

    bench/startup_bench.py [--runs N] BINARY [BASELINE]

With a BASELINE binary (an older build), both are launched in turn, run by run, and the ratios
baseline / BINARY are printed beside the figures. The page is watched through the browser's
DevTools port on loopback (MLQ_TEST_CDP_PORT); nothing else is reached.
"""
import argparse
import base64
import json
import os
import re
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import tempfile
import time

TIMEOUT = 30.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http_get(port, path):
    with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
            head, sep, body = data.partition(b"\r\n\r\n")
            m = re.search(rb"(?i)content-length: *(\d+)", head)
            if sep and m and len(body) >= int(m.group(1)):
                return body
    return b""


class DevToolsSocket:
    """Just enough of a WebSocket client for DevTools calls (text frames, unfragmented)."""

    def __init__(self, port, path):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(
            f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
            f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n".encode())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("DevTools refused the socket")
            data += chunk
        self.buffer = data.split(b"\r\n\r\n", 1)[1]
        self.next_id = 0

    def close(self):
        self.sock.close()

    def _need(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("DevTools closed the socket")
            self.buffer += chunk

    def _frame(self):
        self._need(2)
        length, offset = self.buffer[1] & 127, 2
        if length == 126:
            self._need(4)
            length, offset = struct.unpack(">H", self.buffer[2:4])[0], 4
        elif length == 127:
            self._need(10)
            length, offset = struct.unpack(">Q", self.buffer[2:10])[0], 10
        self._need(offset + length)
        payload, self.buffer = self.buffer[offset:offset + length], self.buffer[offset + length:]
        return json.loads(payload)

    def call(self, method, params):
        self.next_id += 1
        data = json.dumps({"id": self.next_id, "method": method, "params": params}).encode()
        mask = os.urandom(4)
        head = bytes([0x81])
        if len(data) < 126:
            head += bytes([0x80 | len(data)])
        elif len(data) < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", len(data))
        n = len(data)
        masked = (int.from_bytes(data, "big") ^ int.from_bytes((mask * (n // 4 + 1))[:n], "big")).to_bytes(n, "big")
        self.sock.sendall(head + mask + masked)
        while True:
            message = self._frame()
            if message.get("id") == self.next_id:
                return message


PROBE = ("JSON.stringify([performance.timing.navigationStart, performance.timing.loadEventEnd,"
         " (document.getElementById('root') || {}).childElementCount || 0])")


def launch_once(binary):
    """Seconds from launch to (DevTools up, navigation start, load event, first render)."""
    home = tempfile.mkdtemp(prefix="mlq-startup-")
    os.makedirs(f"{home}/run", mode=0o700)
    port = free_port()
    env = dict(os.environ, MLQ_HEADLESS="1", MLQ_TEST_CDP_PORT=str(port), HOME=home,
               XDG_DATA_HOME=f"{home}/data", XDG_RUNTIME_DIR=f"{home}/run")
    t0 = time.time()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    devtools_up = rendered = None
    result = None
    sock = None
    try:
        while time.time() - t0 < TIMEOUT and sock is None:
            try:
                targets = json.loads(http_get(port, "/json/list") or b"[]")
            except OSError:
                targets = []
            if targets and devtools_up is None:
                devtools_up = time.time() - t0
            ours = [t for t in targets if t.get("type") == "page" and t.get("url", "").startswith("http://melodara")]
            if ours:
                sock = DevToolsSocket(port, "/devtools/" + ours[0]["webSocketDebuggerUrl"].split("/devtools/", 1)[1])
            else:
                time.sleep(0.005)
        while sock and time.time() - t0 < TIMEOUT:
            reply = sock.call("Runtime.evaluate", {"expression": PROBE, "returnByValue": True})
            value = reply.get("result", {}).get("result", {}).get("value")
            if value:
                nav, load, children = json.loads(value)
                if children and rendered is None:
                    rendered = time.time() - t0
                if load > 0 and rendered is not None:
                    result = (devtools_up, nav / 1000 - t0, load / 1000 - t0, rendered)
                    break
            time.sleep(0.005)
    finally:
        if sock:
            sock.close()
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("binary")
    parser.add_argument("baseline", nargs="?")
    args = parser.parse_args()
    binaries = [args.binary] + ([args.baseline] if args.baseline else [])
    runs = {b: [] for b in binaries}
    for _ in range(args.runs):
        for b in binaries:
            r = launch_once(b)
            if r:
                runs[b].append(r)
    names = ["browser's DevTools up", "navigation start", "load event", "interface rendered"]
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    print(f"start-up, headless, fresh profile, median of {args.runs} launches ({os.cpu_count()} cores, load {load})")
    medians = {b: [statistics.median(r[i] for r in runs[b]) if runs[b] else float("nan") for i in range(4)]
               for b in binaries}
    for i, name in enumerate(names):
        line = f"  launch to {name:<22} {medians[args.binary][i]:6.2f} s"
        if args.baseline:
            old = medians[args.baseline][i]
            line += f"   baseline {old:6.2f} s   baseline/new {old / medians[args.binary][i]:5.2f}"
        print(line)
    for b in binaries:
        if len(runs[b]) < args.runs:
            print(f"  {b}: {args.runs - len(runs[b])} launches gave no page within {TIMEOUT:.0f} s")


if __name__ == "__main__":
    main()
