#!/usr/bin/env python3
"""The real window under Xvfb, driven by WebKitWebDriver.

    window_e2e.py APP REGEX_SHIM

Starts its own Xvfb (a free display number) and WebKitWebDriver (a free port), drives the
application through two sessions with one private HOME, checks what the page can reach and
what it cannot, and ends every process it started by pid. Exits non-zero on the first
failed check.
"""

import base64
import json
import os
import subprocess
import sys
import threading
import time

from window_support import (Failure, ProxyTrap, WindowRun, answer_save_dialog, check, check_layout,
                            check_only_fonts_left, invoke, private_environment, report_failure, start_driver,
                            start_xvfb, write_config, xdotool)

APP = os.path.abspath(sys.argv[1])
SHIM = os.path.abspath(sys.argv[2])

CONFIG_KEYS = ["backend_mode", "api_url", "runpod_endpoint_id", "runpod_api_key", "api_key", "org_name", "org_subtitle"]


def check_no_display(env):
    bare = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "LD_PRELOAD")}
    result = subprocess.run([APP], env=bare, capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
    lines = result.stderr.decode(errors="replace").splitlines()
    check(result.returncode == 101, "no display: exit status %d, expected 101" % result.returncode)
    check(len(lines) == 1, "no display: %d lines on standard error, expected one: %r" % (len(lines), lines))


def check_window(driver, env):
    title, width, height = driver.run("return [document.title, innerWidth, innerHeight]")
    check(title == "Vestriel", "page title %r" % title)
    check((width, height) == (1200, 800), "page size %dx%d" % (width, height))
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vestriel$", "getwindowgeometry"], env=env,
                           capture_output=True, text=True, timeout=20).stdout
    check("Geometry: 1200x800" in found, "window geometry: %r" % found)
    window = xdotool(env, "search", "--onlyvisible", "--name", "^Vestriel$").split()[0]
    icon = subprocess.run(["xprop", "-id", window, "_NET_WM_ICON"], env=env, capture_output=True, text=True,
                          timeout=20).stdout
    check("Icon (32 x 32)" in icon, "window icon: %r" % icon[:80])
    check(driver.url() == "vestriel://localhost/", "start address %r" % driver.url())
    theme = driver.run("return getComputedStyle(document.documentElement).getPropertyValue('--color-primary').trim()")
    check(theme == "#b8c98a", "theme colour %r" % theme)
    check_layout(driver, "Profile Setup")


def check_app_config(driver, api_url):
    reply = invoke(driver, "get_app_config", {})
    check(reply[0] == "ok", "get_app_config: %r" % reply)
    pairs = json.loads(reply[1], object_pairs_hook=list)
    check([k for k, _ in pairs] == CONFIG_KEYS, "get_app_config keys %r" % [k for k, _ in pairs])
    config = dict(pairs)
    check(config["backend_mode"] == "pod" and config["api_url"] == api_url and config["org_name"] is None,
          "get_app_config %r" % config)


class PlainService:
    """The configured cloud address: answers "pong" without any CORS header, which only the
    webview's allowlist lets the page read."""

    def __init__(self):
        import http.server

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", "4")
                self.end_headers()
                self.wfile.write(b"pong")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def check_cloud_reachable(driver, api_url):
    # (address, readable): the same server under a host that is not configured stays cross-origin.
    cases = [(api_url + "/ping", True), (api_url.replace("127.0.0.1", "localhost") + "/ping", False)]
    for url, readable in cases:
        reply = driver.run_async("""
const [url, done] = arguments;
fetch(url).then((r) => r.text()).then((t) => done('read:' + t), (e) => done('failed:' + e));
""", url)
        check((reply == "read:pong") == readable, "fetch %s from the page: %r" % (url, reply))


def check_calls(driver, home):
    written = os.path.join(home, "kelvane.zip")
    # (name, args, expected text of the rejection, or a prefix ending in "*"; None: resolves)
    cases = [
        ("scrub_emails", None, "Scrub error: *"),
        ("Scrub_emails", None, 'unknown command "Scrub_emails"'),
        ("get_cluster_emails", {}, "invalid args `clusterId` for command `get_cluster_emails`: *"),
        ("fs:remove", {"path": written}, "Command fs:remove not allowed by ACL"),
        ("fs:write_text_file", {"path": written}, "Command fs:write_text_file not allowed by ACL"),
        ("fs:scope-app-index", {}, "Command fs:scope-app-index not allowed by ACL"),
        ("window:set_title", {"title": "x"}, "Command window:set_title not allowed by ACL"),
        ("app:version", {}, "app:version is not supported by this shell"),
        ("fs:write_file", {"path": "/etc/vestriel-e2e", "data": "aGk="}, "forbidden path: /etc/vestriel-e2e"),
        ("fs:write_file", {"path": home + "/.profile", "data": "aGk="}, "forbidden path: %s/.profile" % home),
        ("fs:write_file", {"path": home + "/../../etc/x", "data": "aGk="}, "forbidden path: %s/../../etc/x" % home),
        ("fs:write_file", {"path": written, "data": base64.b64encode(b"PK\x03\x04 archive").decode()}, None),
    ]
    for name, args, expected in cases:
        reply = invoke(driver, name, args)
        if expected is None:
            check(reply == ["ok", "null"], "%s resolves with null: %r" % (name, reply))
            continue
        check(reply[0] == "rejected" and reply[1] == "string", "%s rejects with a string: %r" % (name, reply))
        if expected.endswith("*"):
            check(reply[2].startswith(expected[:-1]), "%s: %r" % (name, reply[2]))
        else:
            check(reply[2] == expected, "%s: %r, expected %r" % (name, reply[2], expected))
    with open(written, "rb") as f:
        check(f.read() == b"PK\x03\x04 archive", "fs:write_file wrote other bytes")
    check(not os.path.exists("/etc/vestriel-e2e"), "a forbidden write happened")

    together = driver.run_async("""
const done = arguments[0];
Promise.allSettled([window.__VESTRIEL__.invoke('get_deduped_emails'), window.__VESTRIEL__.invoke('get_app_config')])
  .then((r) => done(r.map((x) => x.status + ':' + (x.status === 'fulfilled' ? typeof x.value : typeof x.reason))));
""")
    check(together[1] == "fulfilled:object", "two calls in flight: %r" % together)


def check_navigation_lock(driver):
    for target in ["http://127.0.0.1:9/", "file:///etc/passwd", "data:text/html,hello", "about:blank",
                   "vestriel://elsewhere/"]:
        driver.run("location.href = arguments[0]; return null", target)
        time.sleep(0.4)
        where = driver.wait_for_page()
        check(where.startswith("vestriel://localhost/"), "location left the scheme for %s: %s" % (target, where))
    opened = driver.run("return window.open('http://127.0.0.1:9/') === null")
    check(opened, "window.open gave a window")
    driver.run("location.href = 'vestriel://localhost/connect'; return null")
    time.sleep(0.4)
    where = driver.wait_for_page()
    check(where == "vestriel://localhost/connect", "a route of the UI: %s" % where)
    check(driver.run("return document.getElementById('root') !== null"), "a route is answered with the page")
    check_layout(driver, "Connect Email")


def check_save_dialog(driver, env, work):
    # A file outside every pattern becomes writable once picked, and only that one file.
    picked = os.path.join(work, "elsewhere", "kelvane.zip")
    os.makedirs(os.path.dirname(picked))
    saved = answer_save_dialog(driver, env, ["ctrl+a", "type:" + picked, "Return"])
    check(saved == ["ok", picked], "save dialog: %r" % (saved,))
    data = base64.b64encode(b"zip bytes").decode()
    reply = invoke(driver, "fs:write_file", {"path": picked, "data": data})
    check(reply == ["ok", "null"], "writing the picked file: %r" % (reply,))
    with open(picked, "rb") as f:
        check(f.read() == b"zip bytes", "the picked file holds other bytes")
    unpicked = os.path.join(work, "elsewhere", "other.zip")
    reply = invoke(driver, "fs:write_file", {"path": unpicked, "data": data})
    check(reply == ["rejected", "string", "forbidden path: " + unpicked], "an unpicked file: %r" % (reply,))

    cancelled = answer_save_dialog(driver, env, ["Escape"])
    check(cancelled == ["ok", None], "a cancelled save dialog: %r" % (cancelled,))


def main():
    with WindowRun("vestriel-e2e-") as run:
        processes, work, log = run.processes, run.work, run.log
        proxy = run.close_later(ProxyTrap())
        service = run.close_later(PlainService())
        api_url = "http://127.0.0.1:%d/api/v1" % service.port
        env = private_environment(work, SHIM, proxy.port)
        home = env["HOME"]
        write_config(env, {"backend": {"api_url": api_url}})
        started = time.monotonic()
        try:
            check_no_display(env)
            env["DISPLAY"] = start_xvfb(processes, env, log)
            driver = start_driver(processes, env, log, APP)

            driver.new_session()
            driver.wait_for_page()
            check_window(driver, env)
            check_app_config(driver, api_url)
            check_cloud_reachable(driver, api_url)
            check_calls(driver, home)
            check_save_dialog(driver, env, work)
            driver.run("localStorage.setItem('vestriel-e2e', 'kept'); return null")
            check_navigation_lock(driver)
            driver.end_session()

            driver.new_session()
            driver.wait_for_page()
            kept = driver.run("return localStorage.getItem('vestriel-e2e')")
            check(kept == "kept", "localStorage after a restart: %r" % kept)
            driver.end_session()
            # Only the page's web fonts tried to leave the machine; the backend asked for nothing.
            check_only_fonts_left(proxy)
            print("e2e window: passed in %.1f s" % (time.monotonic() - started))
            return 0
        except (Failure, OSError, subprocess.SubprocessError) as failure:
            return report_failure("window", failure, work, log)


if __name__ == "__main__":
    sys.exit(main())
