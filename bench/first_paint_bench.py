#!/usr/bin/env python3
"""How long the application takes from its start to its first page on screen, stage by stage,
against a bare WebKitGTK window that opens the same built UI from the same kind of scheme.

    bench/first_paint_bench.py APP [--reps R] [--bus none|session] [--env NAME=VALUE] [--also NAME=VALUE]

APP is a VESTRIEL_TEST_HOOKS build (only that build writes the start-up timing), best without
sanitizers, e.g. build/hooks-release/vestriel; its built UI (ui-dist beside it) is the page of
the baselines. Under one Xvfb, taking turns R times (default 7, after one discarded warm-up
round), it starts:
- app: APP with VESTRIEL_STARTUP_TIMING set;
- webkit: bench/first_paint_baseline.py, a bare WebKitGTK window (python3-gi) serving the same
  ui-dist: no backend, no bridge (the configuration call fails at once, as the first page then
  follows), no settings of ours; the cost of WebKitGTK itself on this machine;
- snapshot: the same bare window with the first page as the UI draws it (its markup taken from
  the webkit side once, before the rounds, with its style sheet) but without the script: the
  cost of drawing this page's first frame, without the cost of running the UI to get there;
- static: the same bare window with a static page holding the first page's outline, the floor
  of the webview (no script, almost nothing to draw).
Each side keeps its own private HOME across the rounds, as a user's second start does. All sides
write "vestriel-timing STAGE SECONDS" lines (CLOCK_MONOTONIC); this script takes them from the
moment it started the process, up to "first-page-on-screen": the first frame GTK paints into
the window after the page has drawn its first page (a mutation observer sees the layout
appear, then the frame after it; read back from the X server's pixels, the sidebar shows
within a few milliseconds of this mark). It prints the median of each stage per side, the app's
first page against the baselines', and the target (under one second).

--env NAME=VALUE sets a variable for every side (a WebKit setting under test). The last stage
needs a frame painted after the page's report, which the composited mode gives: without it
(WEBKIT_DISABLE_COMPOSITING_MODE) a page that is drawn at once may never report it.
--also NAME=VALUE adds a side: APP again with that variable set, in the same rounds (to see
what a WebKit setting changes, e.g. WEBKIT_SKIA_ENABLE_CPU_RENDERING=1).
--bus none (default) runs as the tests do: no session bus (connections to it fail at once), no
accessibility bridge. --bus session gives each run a private dbus-daemon with the standard
session configuration and the accessibility bridge on, as on a desktop.
Every process started here is ended by pid.
"""

import argparse
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from window_support import Failure, Processes, start_xvfb  # noqa: E402

STAGES = ["run", "gtk-initialised", "view-created", "window-shown", "window-painted", "load-started",
          "load-committed", "page-script-start", "dom-content-loaded", "load-finished", "first-call-received",
          "first-reply-sent", "loading-screen-committed", "first-page-committed", "loading-screen-drawn",
          "first-page-drawn", "first-page-on-screen"]
LAST = "first-page-on-screen"
TARGET = 1.0

STATIC_PAGE = """<!doctype html>
<html lang="en"><head><meta charset="UTF-8" /><title>Vestriel</title></head>
<body style="margin:0;background:#f6f4ef;font-family:sans-serif"><div id="root"><div style="display:flex;height:100vh">
<aside style="width:256px;background:#fff">Vestriel</aside><main style="flex:1;padding:24px">Profile Setup</main>
</div></div></body></html>
"""


def environment(work, display, bus_address):
    home = os.path.join(work, "home")
    runtime = os.path.join(work, "run")
    os.makedirs(home, exist_ok=True)
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("VESTRIEL_")}
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_RUNTIME_DIR": runtime,
        "GSETTINGS_BACKEND": "memory",
        "GIO_USE_VFS": "local",
        "DISPLAY": display,
        "VESTRIEL_STARTUP_TIMING": "1",
    })
    if bus_address:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus_address
        env.pop("NO_AT_BRIDGE", None)
    else:
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(runtime, "no-bus")
        env["NO_AT_BRIDGE"] = "1"
    env.pop("WAYLAND_DISPLAY", None)
    return env


def start_session_bus(processes, work, log):
    """A private session bus with the standard session configuration; gives its address."""
    read_end, write_end = os.pipe()
    env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
    env["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    processes.start(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=%d" % write_end],
                    env, log, pass_fds=(write_end,))
    os.close(write_end)
    text = b""
    deadline = time.monotonic() + 10
    while not text.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
        piece = os.read(read_end, 256) if ready else b""
        if not piece:
            break
        text += piece
    os.close(read_end)
    if not text.endswith(b"\n"):
        raise Failure("dbus-daemon did not report its address")
    return text.decode().strip()


def run_once(args, env, log, timeout=30, until=LAST):
    """Starts one window, gives {stage: seconds since start} once its first page is on screen
    (or the stage `until` has come)."""
    started = time.monotonic()
    process = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, start_new_session=True)
    stages = {}
    buffer = b""
    try:
        deadline = started + timeout
        while until not in stages and time.monotonic() < deadline:
            ready, _, _ = select.select([process.stderr], [], [], max(0.0, deadline - time.monotonic()))
            piece = os.read(process.stderr.fileno(), 65536) if ready else b""
            if not piece:
                break
            buffer += piece
            *lines, buffer = buffer.split(b"\n")
            for line in lines:
                words = line.decode(errors="replace").split()
                if len(words) == 3 and words[0] == "vestriel-timing":
                    stages.setdefault(words[1], float(words[2]) - started)
                else:
                    log.write(line + b"\n")
    finally:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        process.stderr.close()
    if until not in stages:
        raise Failure("%s showed no first page within %d s (stages: %s)" % (args[-1], timeout, sorted(stages)))
    return stages


def make_snapshot(baseline, dist, folder, display, log):
    """A folder with the UI's first page as drawn, without the script that draws it."""
    env = environment(folder, display, None)
    markup = os.path.join(folder, "drawn.html")
    run_once(baseline + [dist, markup], env, log, until="dumped")
    with open(markup) as f:
        text = f.read()
    text = re.sub(r"<script\b[^>]*>\s*</script>", "", text)
    page = os.path.join(folder, "page")
    shutil.copytree(os.path.join(dist, "assets"), os.path.join(page, "assets"),
                    ignore=lambda _dir, names: [n for n in names if n.endswith(".js")])
    with open(os.path.join(page, "index.html"), "w") as f:
        f.write("<!doctype html>\n" + text)
    return page


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("app")
    parser.add_argument("--reps", type=int, default=7)
    parser.add_argument("--bus", choices=["none", "session"], default="none")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="set in every side's environment (e.g. a WebKit setting under test)")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=VALUE",
                        help="add a side app+NAME: APP again with this variable set, in the same rounds")
    options = parser.parse_args()
    app = os.path.abspath(options.app)
    dist = os.path.join(os.path.dirname(app), "ui-dist")
    if not os.path.isfile(os.path.join(dist, "index.html")):
        raise Failure("no built UI at " + dist)

    work = tempfile.mkdtemp(prefix="vestriel-first-paint-")
    processes = Processes()
    log_path = os.path.join(work, "log")
    results = {}
    try:
        with open(log_path, "ab") as log:
            display = start_xvfb(processes, {**os.environ}, log)
            static = os.path.join(work, "static")
            os.makedirs(static)
            with open(os.path.join(static, "index.html"), "w") as f:
                f.write(STATIC_PAGE)
            baseline = ["/usr/bin/python3", os.path.join(HERE, "first_paint_baseline.py")]
            snapshot = make_snapshot(baseline, dist, os.path.join(work, "snapshot"), display, log)
            sides = [("app", [app]), ("webkit", baseline + [dist]), ("snapshot", baseline + [snapshot]),
                     ("static", baseline + [static])]
            extra = {}
            for item in options.also:
                name = "app+" + item.split("=", 1)[0]
                sides.append((name, [app]))
                extra[name] = [item.split("=", 1)]
            envs = {}
            for name, _ in sides:
                side_work = os.path.join(work, name)
                bus = start_session_bus(processes, side_work, log) if options.bus == "session" else None
                envs[name] = environment(side_work, display, bus)
                envs[name].update(item.split("=", 1) for item in options.env)
                envs[name].update(extra.get(name, []))
            results = {name: [] for name, _ in sides}
            for round_number in range(options.reps + 1):
                order = sides if round_number % 2 == 0 else list(reversed(sides))
                for name, args in order:
                    stages = run_once(args, envs[name], log)
                    if round_number > 0:  # the first round warms the caches and makes the folders
                        results[name].append(stages)
    except Failure as failure:
        print("first_paint_bench: %s (log: %s)" % (failure, log_path), file=sys.stderr)
        processes.stop_all()
        return 1
    processes.stop_all()
    shutil.rmtree(work, ignore_errors=True)

    print("seconds from process start, medians of %d runs each, --bus %s %s"
          % (options.reps, options.bus, " ".join("--env " + item for item in options.env)))
    names = [name for name in results]
    widths = {name: max(9, len(name) + 2) for name in names}
    print("%-26s" % "stage" + "".join("%*s" % (widths[name], name) for name in names))
    for stage in STAGES:
        row = []
        for name in names:
            values = [r[stage] for r in results[name] if stage in r]
            row.append("%*.3f" % (widths[name], statistics.median(values)) if values else "%*s" % (widths[name], "-"))
        print("%-26s" % stage + "".join(row))
    first = {name: statistics.median(r[LAST] for r in results[name]) for name in results}
    print("first page on screen: app %.3f s; " % first["app"]
          + ", ".join("%s %.3f s (app/that %.2f)" % (n, first[n], first["app"] / first[n]) for n in names[1:]))
    # From the moment each side has its webview and asks for the page: WebKit and the page only,
    # without the start of the process (the baselines' Python loads its modules before that).
    after = {name: statistics.median(r[LAST] - r["view-created"] for r in results[name]) for name in results}
    print("first page on screen after view-created: " + ", ".join("%s %.3f s" % (n, after[n]) for n in names))
    print("app runs: " + " ".join("%.2f" % r[LAST] for r in results["app"]))
    print("target: app under %.1f s: %s" % (TARGET, "met" if first["app"] < TARGET else "not met"))
    print("uptime:" + subprocess.run(["uptime"], capture_output=True, text=True).stdout.rstrip())
    return 0


if __name__ == "__main__":
    sys.exit(main())
