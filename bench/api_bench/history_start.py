#!/usr/bin/env python3
"""Start time and memory of the real program with large bodies kept beside ApiBench's history.

Writes a data folder in a temporary HOME holding twelve history entries whose bodies (N MB each)
sit in their own files, with ApiBench (or another module) as the module shown last, starts the
program under an X server that is already running, and prints for each case the time until the
first frame was written (the test state file) and the resident memory (VmRSS / VmHWM) once the
window has settled. Run by hand:

    Xvfb :745 -screen 0 1280x800x24 &
    DISPLAY=:745 bench/api_bench/history_start.py build/test/gui/workdeck
"""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HEAD = 256 * 1024  # what the history file keeps inline of a body


def write_history(data, count, mb):
    bodies = os.path.join(data, "api_bench_send_history_bodies")
    os.makedirs(bodies, exist_ok=True)
    entries = []
    for i in range(count):
        line = b"line of a large plain text body %d\n" % i
        body = (line * (mb * 1024 * 1024 // len(line) + 1))[: mb * 1024 * 1024]
        name = "body_%d.bin" % i
        with open(os.path.join(bodies, name), "wb") as f:
            f.write(body)
        response = {
            "ok": True, "status": 200, "status_text": "OK", "elapsed_ms": 100, "body": "",
            "body_raw": base64.b64encode(body[:HEAD]).decode(), "body_bytes": len(body),
            "body_truncated": True, "content_type": "text/plain", "content_disposition": "",
            "preview_kind": "text", "headers": [["content-type", "text/plain"]], "set_cookies": [],
            "error": None, "timeline": [],
        }
        entries.append({
            "method": "GET", "url": "http://127.0.0.1/big/%d" % i, "status": 200, "status_text": "OK",
            "elapsed_ms": 100, "body_bytes": len(body), "error": None, "at": 1766900000 + i,
            "response": response, "body_file": name, "body_sha256": hashlib.sha256(body).hexdigest(),
        })
    with open(os.path.join(data, "api_bench_send_history.json"), "w") as f:
        json.dump({"entries": entries}, f, indent=2)


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def run(program, count, mb, active):
    home = tempfile.mkdtemp(prefix="wd_history_start_")
    try:
        data = os.path.join(home, ".local", "share", "Workdeck", "data")
        os.makedirs(data)
        with open(os.path.join(data, "shell.json"), "w") as f:
            json.dump({"active": active, "sidebar_visible": True,
                       "nav_modules": ["ink_slate", "flow_yard", "table_forge", "sql_pier", "api_bench"]}, f)
        if count:
            write_history(data, count, mb)
        state = os.path.join(home, "state.txt")
        env = dict(os.environ, HOME=home, XDG_DATA_HOME="", WORKDECK_TEST_STATE_FILE=state)
        subprocess.run(["sync"])
        start = time.monotonic()
        proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        first = None
        while time.monotonic() - start < 30:
            if os.path.exists(state):
                first = time.monotonic() - start
                break
            time.sleep(0.005)
        time.sleep(3)
        rss, hwm = status_kb(proc.pid, "VmRSS"), status_kb(proc.pid, "VmHWM")
        proc.terminate()
        proc.wait(timeout=20)
        return first, rss / 1024, hwm / 1024
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/test/gui/workdeck"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    cases = [(0, 0, "api_bench"), (12, 20, "api_bench"), (12, 50, "api_bench"), (12, 50, "ink_slate")]
    for count, mb, active in cases:
        results = [run(program, count, mb, active) for _ in range(rounds)]
        firsts = sorted(r[0] for r in results if r[0] is not None)
        median = firsts[len(firsts) // 2] if firsts else float("nan")
        print("%2d x %2d MB kept, %-9s shown last: first frame %.2f s (median of %d), RSS %.0f MB, peak %.0f MB" %
              (count, mb, active, median, len(firsts), max(r[1] for r in results), max(r[2] for r in results)))


if __name__ == "__main__":
    main()
