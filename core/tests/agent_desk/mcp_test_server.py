#!/usr/bin/env python3
"""A small tool server for the tool-server client's tests: JSON-RPC 2.0, one message a line on
standard input and output. Its tools misbehave on purpose (hang, crash, huge replies)."""
import json
import os
import subprocess
import sys
import time


def send(msg):
    sys.stdout.write(json.dumps(msg) + "\n")
    sys.stdout.flush()


PAGES = [
    [{"name": "echo", "description": "Repeats\nits text", "inputSchema": {"type": "object", "properties": {"text": {"type": "string"}}}},
     {"name": "fail", "description": "Always fails", "inputSchema": {"type": "object"}}],
    [{"name": "env", "inputSchema": {"type": "object", "properties": {"name": {}, "other": {}}}},
     {"name": "hang"}, {"name": "crash"}, {"name": "big"}, {"name": "spawn"}, {"name": "pid"}],
]


def call(name, args):
    if name == "echo":
        # The server asks something of its own first; the client must answer and carry on.
        send({"jsonrpc": "2.0", "id": "srv-1", "method": "roots/list", "params": {}})
        sys.stdout.write("a log line that is not JSON\n")
        return {"content": [{"type": "text", "text": args.get("text", "")}, {"type": "text", "text": "second"}]}
    if name == "fail":
        return {"content": [{"type": "text", "text": "it went wrong"}], "isError": True}
    if name == "env":
        return {"content": [{"type": "text", "text": os.environ.get(args["name"], "<unset>")}]}
    if name == "hang":
        if "mark" in args:  # says the call has arrived
            open(args["mark"], "w").close()
        time.sleep(3600)
    if name == "crash":
        sys.stderr.write("fatal: the tool server fell over\n")
        sys.stderr.flush()
        os._exit(3)
    if name == "big":
        return {"content": [{"type": "text", "text": "x" * (2 * 1024 * 1024)}]}
    if name == "spawn":
        child = subprocess.Popen(["sleep", "300"])
        with open(args["pid_file"], "w") as f:
            f.write(str(child.pid))
        return {"content": [{"type": "text", "text": "spawned"}]}
    if name == "pid":
        return {"content": [{"type": "text", "text": str(os.getpid())}]}
    return None


for line in sys.stdin:
    line = line.strip()
    if not line:
        continue
    msg = json.loads(line)
    if "id" not in msg or "method" not in msg:
        continue  # notifications and answers to our own requests
    method, mid = msg["method"], msg["id"]
    if method == "initialize":
        send({"jsonrpc": "2.0", "id": mid, "result": {"protocolVersion": msg["params"]["protocolVersion"],
                                                       "capabilities": {"tools": {}},
                                                       "serverInfo": {"name": "test", "version": "1"}}})
    elif method == "tools/list":
        cursor = msg.get("params", {}).get("cursor")
        page = int(cursor) if cursor else 0
        result = {"tools": PAGES[page]}
        if page + 1 < len(PAGES):
            result["nextCursor"] = str(page + 1)
        send({"jsonrpc": "2.0", "id": mid, "result": result})
    elif method == "tools/call" and msg["params"]["name"] == "deep":
        # An answer with an unused member nested far deeper than any real answer.
        levels = 100000
        sys.stdout.write('{"jsonrpc":"2.0","id":%s,"result":{"content":[]},"a":%s%s}\n' % (json.dumps(mid), "[" * levels, "]" * levels))
        sys.stdout.flush()
    elif method == "tools/call":
        result = call(msg["params"]["name"], msg["params"].get("arguments", {}))
        if result is None:
            send({"jsonrpc": "2.0", "id": mid, "error": {"code": -32602, "message": "unknown tool"}})
        else:
            send({"jsonrpc": "2.0", "id": mid, "result": result})
    else:
        send({"jsonrpc": "2.0", "id": mid, "error": {"code": -32601, "message": "Method not found"}})
