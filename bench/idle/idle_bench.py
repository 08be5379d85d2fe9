#!/usr/bin/env python3
"""Cost at rest: the CPU and memory of the shell's whole process tree while a page sits open,
beside a bare WebKitGTK window showing the same page, in one run.

For each page (the demo panel, whose breathing circle animates for ever, and a static page)
the programs are started alternately (shell, bare, bare, shell, ...). After the page's load and
a settle time, the CPU time of the whole tree (UI process, WebKitWebProcess,
WebKitNetworkProcess and any other descendant: utime + stime from /proc/PID/stat) is read at
the start and the end of a window of --seconds. At the end the tree's Pss is summed and, as
root, its distinct resident pages are counted as the start-up benchmark counts them (Pss
splits a shared library's pages among every process on the machine that maps it, so other
WebKit programs running beside the benchmark move it; the distinct count does not).
Medians are printed with the ratios shell/bare.

The bare window runs with WebKit's defaults but for its sandbox, which it turns on as the shell
always does (--sandbox), once more with compositing off (--hardware-acceleration never), so the
memory of the tree with compositing off can be set against the same program with it on.

Run it under a display and a session bus:

  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \\
      python3 idle_bench.py --shell BIN --bare BIN --demo-panel DIR
"""

import argparse
import http.server
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "startup"))
from startup_bench import (  # noqa: E402
    end_tree, pagemap_usable, process_tree, stat_fields, tree_memory)

STATIC_PAGE = b"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>static</title></head>
<body style="font-family: sans-serif; margin: 3em">
<h1>A page that does not move</h1>
<p>Text, a form and an image, and nothing that animates.</p>
<form><label>Name <input value="Kelvo"></label> <button type="button">Save</button></form>
<svg width="120" height="120"><circle cx="60" cy="60" r="50" fill="#1f9488"/></svg>
</body></html>
"""


def make_server(demo_dir):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=demo_dir, **kwargs)

        def do_GET(self):
            if self.path == "/static.html":
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(STATIC_PAGE)))
                self.end_headers()
                self.wfile.write(STATIC_PAGE)
                return
            super().do_GET()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        fields = stat_fields(pid)
        if fields is not None:
            total += int(fields[11]) + int(fields[12])  # utime, stime
    return total


def run_once(argv, env, settle, seconds, timeout, use_pagemap):
    """CPU share of one core (percent), Pss and distinct resident memory (bytes, or None
    without root) of the tree at rest."""
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + timeout
        while True:
            line = proc.stdout.readline()
            if not line:
                raise RuntimeError(f"{argv[0]} ended before its page loaded")
            if line.startswith(b"loaded "):
                break
            if time.monotonic() > deadline:
                raise RuntimeError(f"{argv[0]}: no load within {timeout} s")
        time.sleep(settle)
        pids = process_tree(proc.pid)
        hz = os.sysconf("SC_CLK_TCK")
        before, started = cpu_ticks(pids), time.monotonic()
        time.sleep(seconds)
        after, ended = cpu_ticks(pids), time.monotonic()
        distinct, pss, _, _ = tree_memory(proc.pid, use_pagemap)
        return 100.0 * (after - before) / hz / (ended - started), pss, distinct
    finally:
        end_tree(proc)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--shell", required=True, help="kelvo-shell-runner")
    parser.add_argument("--bare", required=True, help="bare-webview")
    parser.add_argument("--demo-panel", required=True, help="the demo panel's folder")
    parser.add_argument("-n", type=int, default=4, help="starts of each program per page")
    parser.add_argument("--seconds", type=float, default=10.0, help="measuring window")
    parser.add_argument("--settle", type=float, default=3.0, help="wait after the load")
    parser.add_argument("--timeout", type=float, default=60.0)
    args = parser.parse_args()

    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        sys.exit("no display: run under xvfb-run (see --help)")
    server = make_server(os.path.abspath(args.demo_panel))
    base = f"http://127.0.0.1:{server.server_address[1]}"
    pages = {"demo panel": f"{base}/index.html", "static page": f"{base}/static.html"}

    home = tempfile.mkdtemp(prefix="kelvo-idle-bench.")
    env = dict(os.environ)
    for var, sub in (("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                     ("XDG_CONFIG_HOME", "config")):
        env[var] = os.path.join(home, sub)
    programs = {
        "shell": lambda url: [args.shell, url, "--report-loads"],
        "bare": lambda url: [args.bare, url, "--report-loads", "--sandbox"],
        "bare, compositing off": lambda url: [args.bare, url, "--report-loads", "--sandbox",
                                              "--hardware-acceleration", "never"],
    }
    use_pagemap = pagemap_usable()
    results = {}
    try:
        for page, url in pages.items():
            order = list(programs)
            for i in range(args.n):
                for name in (order if i % 2 == 0 else list(reversed(order))):
                    cpu, pss, distinct = run_once(programs[name](url), env, args.settle,
                                                  args.seconds, args.timeout, use_pagemap)
                    results.setdefault((page, name), []).append((cpu, pss, distinct or 0))
                    print(f"  {page:12s} {name:22s} cpu {cpu:6.1f} %   pss "
                          f"{pss / 2**20:6.1f} MiB   distinct {(distinct or 0) / 2**20:6.1f} MiB",
                          flush=True)
    finally:
        server.shutdown()
        subprocess.run(["rm", "-rf", home])

    def med(page, name, index):
        return statistics.median(r[index] for r in results[(page, name)])

    print()
    print(f"{'page':12s} {'program':22s} {'cpu (median)':>13s} {'pss (median)':>13s} "
          f"{'distinct (median)':>18s}")
    for (page, name) in results:
        print(f"{page:12s} {name:22s} {med(page, name, 0):11.1f} % "
              f"{med(page, name, 1) / 2**20:9.1f} MiB {med(page, name, 2) / 2**20:14.1f} MiB")
    print()
    goals = {"demo panel": 0.25, "static page": 1.1}
    ok = True
    for page, goal in goals.items():
        shell, bare = med(page, "shell", 0), med(page, "bare", 0)
        # A page at rest may cost next to nothing; a floor of 0.5 % of a core keeps a ratio
        # of two near-zero figures from swinging on a single clock tick.
        ratio = max(shell, 0.5) / max(bare, 0.5)
        within = ratio <= goal
        ok &= within
        print(f"idle CPU, {page}: shell/bare {ratio:.3f}x (goal <= {goal}x) "
              f"{'ok' if within else 'OVER'}")
    for page in pages:
        for index, what in ((1, "Pss"), (2, "distinct")):
            on = med(page, "bare", index)
            if not on:
                continue  # distinct pages need root
            off = med(page, "bare, compositing off", index)
            print(f"memory ({what}), {page}: compositing off/on {off / on:.3f}x; "
                  f"shell/bare {med(page, 'shell', index) / on:.3f}x")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
