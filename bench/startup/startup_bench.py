#!/usr/bin/env python3
"""Start-up time and memory of the shell beside a bare WebKitGTK program, in one run.

Both programs are started alternately (A B B A ...) and load the same page from a loopback
HTTP server run by this script. For each start it measures

  time    exec -> the page's load event, seen from outside: the page's onload handler fetches
          /loaded?run=N from this server, which timestamps the request. Neither program needs
          a hook for it. The "loaded <uri>" line that both print at WebKit's load-finished
          (kelvo-shell-runner --report-loads, bare-webview --report-loads) is timed as well
          and shown as a cross-check.
  memory  the whole process tree (UI process, WebKitWebProcess, WebKitNetworkProcess and any
          other descendant), sampled after the load and a settle time, counting each physical
          page once: for every mapping that /proc/PID/smaps shows resident, the page frame
          numbers of its present pages are read from /proc/PID/pagemap and the distinct ones
          are counted. Shared libraries, the page cache of mapped files and memory shared
          between the processes count once. Needs root (without it the kernel hides frame
          numbers); otherwise the sum of Pss is shown instead, which splits shared pages by
          the number of sharers, including sharers outside the tree.

Run it under a display and a session bus, as a user's desktop would have them:

  xvfb-run -a dbus-run-session -- python3 startup_bench.py --shell BIN --bare BIN

Without a session bus GTK starts a D-Bus daemon of its own at each start and adds ~30 ms.
Both programs get the same fresh XDG_DATA_HOME / XDG_CACHE_HOME / XDG_CONFIG_HOME for the
whole run, so every start after the warm-up ones finds its data folder already there, as a
user's second start does.

Lines "kelvo-stamp NAME MONOTONIC_US" on standard error (temporary instrumentation, compiled
into a local build while looking for the cost of a start-up step, never committed) are shown
under each start, as milliseconds since exec; the web processes inherit standard error, so
their stamps show too.

Memory after start-up falls into one of two states about 20 MiB apart, for both programs
alike: in the larger one the web process holds some 21 MiB more anonymous memory and the UI
process one more 4 MiB frame buffer (rendering state of WebKit's software GL path on a machine
without a GPU). Which one a start lands in is chance, so the median can swing with the mix;
the minimum over the starts and the medians of each state, shown beside it, compare like with
like.

--breakdown shows where the memory difference lies, by process and mapping.
"""

import argparse
import array
import http.server
import os
import queue
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PAGE = """<!doctype html>
<html lang="en">
<meta charset="utf-8">
<title>start-up benchmark</title>
<style>body { font: 16px sans-serif; margin: 2em; }</style>
<h1>Start-up benchmark</h1>
<p>A small page: the cost measured is the program's, not the page's.</p>
<script>
  window.addEventListener('load', () => { fetch('/loaded' + location.search, {cache: 'no-store'}); });
</script>
</html>
"""

PAGE_SHIFT = 12
PFN_MASK = (1 << 55) - 1
PRESENT = 1 << 63


class Beacons:
    """Timestamps of /loaded requests, by run token."""

    def __init__(self):
        self.lock = threading.Lock()
        self.arrived = {}
        self.event = threading.Condition(self.lock)

    def record(self, token, when):
        with self.lock:
            self.arrived.setdefault(token, when)
            self.event.notify_all()

    def wait(self, token, deadline):
        with self.lock:
            while token not in self.arrived:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.event.wait(left)
            return self.arrived[token]


def make_server(beacons):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            now = time.monotonic_ns()
            path, _, query = self.path.partition("?")
            if path == "/loaded":
                beacons.record(query, now)
                body = b""
                ctype = "text/plain"
            elif path == "/":
                body = PAGE.encode()
                ctype = "text/html; charset=utf-8"
            else:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name, from the state on (fields[0] is
    the state, [1] the parent, [11] and [12] utime and stime), or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return None
    # The command name may hold spaces and parentheses: the fields follow the last ')'.
    return stat[stat.rindex(b")") + 2:].split()


def children_map():
    kids = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        fields = stat_fields(name)
        if fields is not None:
            kids.setdefault(int(fields[1]), []).append(int(name))
    return kids


def process_tree(root):
    kids = children_map()
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(kids.get(pid, []))
    return tree


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


# start-end perms offset dev inode [path]
VMA_RE = re.compile(rb"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \d+ *(.*)$")


def resident_ranges(pid):
    """(start, end, path, perms) of every mapping with resident pages, and the sums of Rss and
    Pss (KiB)."""
    ranges, rss, pss = [], 0, 0
    current = None
    with open(f"/proc/{pid}/smaps", "rb") as f:
        for line in f:
            m = VMA_RE.match(line)
            if m:
                current = (int(m.group(1), 16), int(m.group(2), 16),
                           m.group(4).decode(errors="replace").strip(), m.group(3).decode())
                continue
            if line.startswith(b"Rss:"):
                kib = int(line.split()[1])
                rss += kib
                if kib and current:
                    ranges.append(current)
            elif line.startswith(b"Pss:"):
                pss += int(line.split()[1])
    return ranges, rss, pss


def mapping_label(pid, root, root_exe, path, perms):
    """Where a page is, for the breakdown: the process (the root is "UI") and the mapped file's
    name, or the kind of anonymous memory. The program's own executable (`root_exe`) has one
    label for both programs."""
    process = "UI" if pid == root else command_name(pid)
    if not path:
        where = "[anon]"
    elif path.startswith("[") or path.startswith("/memfd:"):
        where = path
    elif pid == root and path == root_exe:
        where = "(the program's executable)"
    else:
        where = os.path.basename(path)
    return f"{process:15.15s} {where} {perms}"


def tree_memory(root, use_pagemap, breakdown=None):
    """Distinct resident pages of the tree (bytes, or None), Pss sum and Rss sum (bytes). With a
    `breakdown` dict, also the number of distinct pages under each mapping_label(), each page
    counted under the first process that maps it (the UI process is read first)."""
    frames = set()
    rss_total = pss_total = 0
    names = []
    root_exe = os.path.realpath(f"/proc/{root}/exe") if breakdown is not None else None
    for pid in process_tree(root):
        try:
            ranges, rss, pss = resident_ranges(pid)
        except OSError:
            continue  # gone meanwhile
        names.append(f"{command_name(pid)} {rss / 1024:.0f}")
        rss_total += rss
        pss_total += pss
        if not use_pagemap:
            continue
        try:
            fd = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
        except OSError:
            continue
        try:
            for start, end, path, perms in ranges:
                first = start >> PAGE_SHIFT
                count = (end - start) >> PAGE_SHIFT
                entries = array.array("Q")
                entries.frombytes(os.pread(fd, count * 8, first * 8))
                present = {e & PFN_MASK for e in entries if e & PRESENT}
                if breakdown is not None:
                    new = len(present - frames)
                    if new:
                        label = mapping_label(pid, root, root_exe, path, perms)
                        breakdown[label] = breakdown.get(label, 0) + new
                frames.update(present)
        except OSError:
            pass
        finally:
            os.close(fd)
    distinct = (len(frames) << PAGE_SHIFT) if use_pagemap else None
    return distinct, pss_total * 1024, rss_total * 1024, names


def pagemap_usable():
    """Frame numbers are only shown to root (CAP_SYS_ADMIN); others read zeros."""
    try:
        fd = os.open("/proc/self/pagemap", os.O_RDONLY)
    except OSError:
        return False
    try:
        buf = bytearray(4096)
        buf[0] = 1  # make sure the page is present
        address = id(buf)  # inside the object, a present page of ours
        entry = array.array("Q")
        entry.frombytes(os.pread(fd, 8, (address >> PAGE_SHIFT) * 8))
        return bool(entry[0] & PRESENT) and (entry[0] & PFN_MASK) != 0
    finally:
        os.close(fd)


def end_tree(proc):
    tree = process_tree(proc.pid)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    # The web and network processes leave when their connection closes; wait so that runs
    # never overlap.
    deadline = time.monotonic() + 10
    for pid in tree[1:]:
        while os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline:
            fields = stat_fields(pid)
            if fields is None or fields[0] == b"Z":
                break
            time.sleep(0.01)
        if os.path.exists(f"/proc/{pid}"):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


def read_lines(stream, sink):
    for raw in iter(stream.readline, b""):
        sink.put((time.monotonic_ns(), raw.decode(errors="replace").rstrip("\n")))
    sink.put((time.monotonic_ns(), None))


class Result:
    def __init__(self):
        self.beacon_ms = None
        self.loaded_ms = None
        self.distinct = None
        self.pss = None
        self.rss = None
        self.names = []
        self.stamps = []
        self.breakdown = {}


def run_once(argv, url, token, beacons, env, settle, use_pagemap, timeout, breakdown):
    result = Result()
    lines = queue.Queue()
    t0 = time.monotonic_ns()
    proc = subprocess.Popen(argv[:1] + [f"{url}?{token}", "--report-loads"] + argv[1:], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    out = threading.Thread(target=read_lines, args=(proc.stdout, lines), daemon=True)
    err_lines = queue.Queue()
    err = threading.Thread(target=read_lines, args=(proc.stderr, err_lines), daemon=True)
    out.start()
    err.start()
    try:
        arrived = beacons.wait(token, time.monotonic() + timeout)
        if arrived is None:
            raise RuntimeError(f"{argv[0]}: no load within {timeout} s")
        result.beacon_ms = (arrived - t0) / 1e6
        # The load-finished line comes at about the same time; give it a moment.
        deadline = time.monotonic() + 5
        while result.loaded_ms is None and time.monotonic() < deadline:
            try:
                when, line = lines.get(timeout=0.1)
            except queue.Empty:
                continue
            if line is None:
                break
            if line.startswith("loaded "):
                result.loaded_ms = (when - t0) / 1e6
        time.sleep(settle)
        result.distinct, result.pss, result.rss, result.names = tree_memory(
            proc.pid, use_pagemap, result.breakdown if breakdown else None)
    finally:
        end_tree(proc)
        out.join(timeout=2)
        err.join(timeout=2)
        while not err_lines.empty():
            when, line = err_lines.get()
            if line and line.startswith("kelvo-stamp "):
                # "kelvo-stamp NAME MONOTONIC_US ...": the time the process wrote down itself,
                # or else the time the line was read.
                parts = line.split()
                at = (int(parts[2]) * 1000 - t0) / 1e6 if len(parts) > 2 and parts[2].isdigit() \
                    else (when - t0) / 1e6
                result.stamps.append((at, " ".join(parts[1:2] + parts[3:])))
            elif line and os.environ.get("KELVO_BENCH_VERBOSE"):
                print(f"  [{argv[0].rsplit('/', 1)[-1]}] {line}", file=sys.stderr)
    return result


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--shell", required=True, help="kelvo-shell-runner")
    parser.add_argument("--bare", required=True, help="bare-webview")
    parser.add_argument("-n", "--runs", type=int, default=10, help="measured starts of each")
    parser.add_argument("--warmup", type=int, default=1, help="unmeasured starts of each first")
    parser.add_argument("--settle", type=float, default=1.0, help="seconds between load and sample")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--breakdown", action="store_true",
                        help="show where the memory difference lies, by process and mapping")
    args = parser.parse_args()

    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        sys.exit("no display: run under xvfb-run -a dbus-run-session -- ...")
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("warning: no session bus; GTK will start a D-Bus daemon at each start "
              "(run inside dbus-run-session)", file=sys.stderr)
    use_pagemap = pagemap_usable()
    if not use_pagemap:
        print("warning: /proc/PID/pagemap hides frame numbers (not root): showing the sum of "
              "Pss instead of distinct pages", file=sys.stderr)

    home = tempfile.mkdtemp(prefix="kelvo-startup-bench-")
    env = dict(os.environ)
    for var, sub in (("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                     ("XDG_CONFIG_HOME", "config")):
        env[var] = os.path.join(home, sub)
        os.makedirs(env[var])

    beacons = Beacons()
    server = make_server(beacons)
    url = f"http://127.0.0.1:{server.server_address[1]}/"
    # The shell always runs its web process in WebKit's sandbox, so its baseline is the bare
    # program with the sandbox on ("bare"); the bare program without it ("unconfined") shows
    # what the sandbox itself costs.
    programs = {"shell": [os.path.abspath(args.shell)],
                "bare": [os.path.abspath(args.bare), "--sandbox"],
                "unconfined": [os.path.abspath(args.bare)]}
    results = {name: [] for name in programs}
    # The three in turn, each round starting with the next one: none always goes first.
    names = list(programs)
    order = []
    for i in range(args.warmup + args.runs):
        turn = names[i % 3:] + names[:i % 3]
        order.extend((name, i >= args.warmup) for name in turn)

    print(f"start-up: {args.runs} starts of each after {args.warmup} warm-up, settle "
          f"{args.settle:.1f} s, page {url}")
    try:
        for index, (name, measured) in enumerate(order):
            r = run_once(programs[name], url, f"run={index}", beacons, env, args.settle,
                         use_pagemap, args.timeout, args.breakdown)
            mem = r.distinct if r.distinct is not None else r.pss
            print(f"  {'' if measured else '(warm-up) '}{name:10s} load {r.beacon_ms:7.1f} ms  "
                  f"load-finished {r.loaded_ms or float('nan'):7.1f} ms  "
                  f"memory {mem / 2**20:6.1f} MiB  [Rss MiB: {', '.join(r.names)}]")
            for when, line in r.stamps:
                print(f"      {when:7.1f} ms  {line}")
            if measured:
                results[name].append(r)
    finally:
        server.shutdown()
        shutil.rmtree(home, ignore_errors=True)

    def summary(name, pick):
        rs = results[name]
        return {
            "load": pick(r.beacon_ms for r in rs),
            "finished": pick(r.loaded_ms for r in rs),
            "distinct": pick(r.distinct for r in rs) if use_pagemap else None,
            "pss": pick(r.pss for r in rs),
            "rss": pick(r.rss for r in rs),
        }

    def minimum(values):
        values = [v for v in values if v is not None]
        return min(values) if values else float("nan")

    shell, bare = summary("shell", median), summary("bare", median)
    shell_min, bare_min = summary("shell", minimum), summary("bare", minimum)
    print()
    print(f"{'':28s} {'median':>10s} {'':>10s} {'':>11s}  {'minimum':>10s}")
    print(f"{'':28s} {'shell':>10s} {'bare':>10s} {'shell/bare':>11s}  {'shell':>10s} "
          f"{'bare':>10s} {'shell/bare':>11s}")
    rows = [("exec -> page onload (ms)", "load", 1), ("exec -> load-finished (ms)", "finished", 1)]
    if use_pagemap:
        rows.append(("distinct memory (MiB)", "distinct", 2**20))
    rows += [("sum of Pss (MiB)", "pss", 2**20), ("sum of Rss (MiB)", "rss", 2**20)]
    for label, key, unit in rows:
        s, b = shell[key] / unit, bare[key] / unit
        sm, bm = shell_min[key] / unit, bare_min[key] / unit
        print(f"{label:28s} {s:10.1f} {b:10.1f} {s / b:10.3f}x  {sm:10.1f} {bm:10.1f} "
              f"{sm / bm:10.3f}x")
    mem_key = "distinct" if use_pagemap else "pss"
    by_state = memory_by_state(results, mem_key)
    if by_state:
        print()
        print("memory by state (starts in the same state compared with each other):")
        for name, shell_mem, bare_mem, counts in by_state:
            print(f"  {name:6s} shell {shell_mem / 2**20:6.1f} MiB  bare {bare_mem / 2**20:6.1f} MiB"
                  f"  {shell_mem / bare_mem:.3f}x  ({counts[0]} and {counts[1]} starts)")
    print()
    print(f"goals: time <= 1.05x: {shell['load'] / bare['load']:.3f}x; "
          f"memory <= 1.00x: {shell[mem_key] / bare[mem_key]:.3f}x "
          f"(minimum {shell_min[mem_key] / bare_min[mem_key]:.3f}x)")
    loose, loose_min = summary("unconfined", median), summary("unconfined", minimum)
    print()
    print("the sandbox's own cost (bare with the sandbox / bare without it):")
    for label, key, unit in rows:
        b, u = bare[key] / unit, loose[key] / unit
        bm, um = bare_min[key] / unit, loose_min[key] / unit
        print(f"  {label:26s} median {b:8.1f} / {u:8.1f} = {b / u:.3f}x   "
              f"minimum {bm:8.1f} / {um:8.1f} = {bm / um:.3f}x")

    if args.breakdown and use_pagemap:
        print_breakdown(results)


def memory_by_state(results, key):
    """The medians of each memory state that both programs reached, as (name, shell, bare,
    (shell starts, bare starts)). The states are told apart by the widest gap between the
    figures of all starts, when it is wider than 8 MiB; otherwise there is one state and
    nothing is returned (the medians above say it all)."""
    values = sorted(getattr(r, key) for runs in results.values() for r in runs
                    if getattr(r, key) is not None)
    if len(values) < 2:
        return []
    gap, cut = max((b - a, (a + b) / 2) for a, b in zip(values, values[1:]))
    if gap < 8 * 2**20:
        return []
    rows = []
    for name, inside in (("lower", lambda v: v < cut), ("upper", lambda v: v >= cut)):
        shell = [getattr(r, key) for r in results["shell"] if inside(getattr(r, key))]
        bare = [getattr(r, key) for r in results["bare"] if inside(getattr(r, key))]
        if shell and bare:
            rows.append((name, median(shell), median(bare), (len(shell), len(bare))))
    return rows


def print_breakdown(results):
    """Median distinct pages per mapping label, shell beside bare, largest differences first.
    A shared page counts under the first process that maps it, so a library's pages can move
    between the UI and the web process from one program to the other without costing anything;
    compare a library's rows together."""
    labels = set()
    for runs in results.values():
        for r in runs:
            labels.update(r.breakdown)
    rows = []
    for label in labels:
        shell = median([r.breakdown.get(label, 0) for r in results["shell"]]) * 4
        bare = median([r.breakdown.get(label, 0) for r in results["bare"]]) * 4
        rows.append((shell - bare, shell, bare, label))
    rows.sort(key=lambda row: -abs(row[0]))
    print()
    print("where the difference lies (median KiB of distinct pages; a shared page counts under "
          "the first process that maps it, the UI process first):")
    print(f"  {'shell-bare':>10s} {'shell':>8s} {'bare':>8s}  process, mapping")
    for diff, shell, bare, label in rows[:25]:
        if abs(diff) < 32:
            break
        print(f"  {diff:+10.0f} {shell:8.0f} {bare:8.0f}  {label}")


if __name__ == "__main__":
    main()
