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

from window_support import (Failure, ProxyTrap, WindowRun, answer_call, answer_save_dialog, check, check_layout,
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
        ("fs:seek", {"rid": 1, "offset": 0, "whence": 0}, "Command fs:seek not allowed by ACL"),
        ("fs:fstat", {"rid": 1}, "Command fs:fstat not allowed by ACL"),
        ("fs:ftruncate", {"rid": 1}, "Command fs:ftruncate not allowed by ACL"),
        ("fs:copy_file", {"fromPath": written, "toPath": written + ".copy"}, "Command fs:copy_file not allowed by ACL"),
        ("fs:rename", {"oldPath": written, "newPath": written + ".moved"}, "Command fs:rename not allowed by ACL"),
        ("window:close", {}, "Command window:close not allowed by ACL"),
        ("menu:new", {}, "menu:new is not supported by this shell"),
        ("tray:new", {}, "tray:new is not supported by this shell"),
        ("image:new", {}, "image:new is not supported by this shell"),
        ("fs:write_file", {"path": home + "/a\u0000b", "data": "aGk="}, "forbidden path: %s/a\u0000b" % home),
        ("fs:read_file", {"path": "/etc/passwd"}, "forbidden path: /etc/passwd"),
        ("fs:read_dir", {"path": home + "/.config"}, "forbidden path: %s/.config" % home),
        ("fs:open", {"path": "/etc/passwd", "options": {"read": True}}, "forbidden path: /etc/passwd"),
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
    check(not os.path.exists(os.path.join(home, "a")), "a path holding a NUL was cut short")

    together = driver.run_async("""
const done = arguments[0];
Promise.allSettled([window.__VESTRIEL__.invoke('get_deduped_emails'), window.__VESTRIEL__.invoke('get_app_config')])
  .then((r) => done(r.map((x) => x.status + ':' + (x.status === 'fulfilled' ? typeof x.value : typeof x.reason))));
""")
    check(together[1] == "fulfilled:object", "two calls in flight: %r" % together)
    check_long_calls(driver)


# A call text of several hundred kilobytes takes another road in the shell (it is read off the
# main thread); it must end where a short one does. Built in the page, so WebDriver carries
# only the case names. (name, expected: a reply value, or a rejection text or "*" prefix)
LONG_CALL = """
const [name, done] = arguments;
const padding = 'x'.repeat(400 * 1024);
const mails = Array.from({ length: 300 }, (_, i) => ({ id: 'raw-' + i, from: 'ada@example.org', to: [], cc: [],
  subject: 'Subject ' + i, date: '', body: 'Body ' + i + ' ' + 'y'.repeat(1500), message_id: '<' + i + '@x>' }));
const args = {
  set_raw_emails: { emails: mails },
  get_cluster_emails: { clusterId: 'one', padding },
  'fs:remove': { path: '/tmp/x', padding },
  'app:version': { padding },
}[name];
Promise.all([window.__VESTRIEL__.invoke(name, args).then((v) => ['ok', JSON.stringify(v)], (e) => ['rejected', typeof e, String(e)]),
             window.__VESTRIEL__.invoke('get_app_config', {}).then(() => 'ok', () => 'failed')]).then(done);
"""


def check_long_calls(driver):
    cases = [
        ("set_raw_emails", ["ok", "300"]),
        ("get_cluster_emails", "invalid args `clusterId` for command `get_cluster_emails`: *"),
        ("fs:remove", "Command fs:remove not allowed by ACL"),
        ("menu:new", "menu:new is not supported by this shell"),
    ]
    for name, expected in cases:
        reply, beside = driver.run_async(LONG_CALL, name)
        check(beside == "ok", "a short call beside the long %s: %r" % (name, beside))
        if isinstance(expected, list):
            check(reply == expected, "long %s: %r" % (name, reply))
            continue
        check(reply[0] == "rejected" and reply[1] == "string", "long %s rejects with a string: %r" % (name, reply))
        if expected.endswith("*"):
            check(reply[2].startswith(expected[:-1]), "long %s: %r" % (name, reply[2]))
        else:
            check(reply[2] == expected, "long %s: %r, expected %r" % (name, reply[2], expected))


def settle(driver, script, *args):
    """Runs an asynchronous page script that calls done(value); gives the value."""
    return driver.run_async("const done = arguments[arguments.length - 1];\n" + script, *args)


def check_facilities(driver, home):
    """The core and file-system facilities answer through the bridge in the real window."""
    folder = os.path.join(home, "e2e-files")
    # (name, args, the value the call resolves with)
    cases = [
        ("app:name", {}, "Vestriel"),
        ("app:version", {}, "0.1.0"),
        ("app:identifier", {}, "com.vestriel.app"),
        ("app:bundle_type", {}, None),
        ("window:title", {}, "Vestriel"),
        ("window:get_all_windows", {}, ["main"]),
        ("window:inner_size", {}, {"width": 1200, "height": 800}),
        ("window:is_resizable", {}, True),
        ("window:is_visible", {}, True),
        ("window:scale_factor", {}, 1.0),
        ("webview:get_all_webviews", {}, [{"label": "main", "windowLabel": "main"}]),
        ("webview:webview_size", {}, {"width": 1200, "height": 800}),
        ("path:join", {"paths": [home, "a", "..", "b.zip"]}, home + "/b.zip"),
        ("path:resolve_directory", {"directory": 21, "path": "e2e-files"}, folder),
        ("path:basename", {"path": home + "/k.zip", "ext": ".zip"}, "k"),
        ("fs:exists", {"path": folder}, False),
        ("fs:mkdir", {"path": folder + "/deep/er", "options": {"recursive": True}}, None),
        ("fs:write_file", {"path": folder + "/notes.txt", "data": base64.b64encode(b"one\ntwo\n").decode()}, None),
        ("fs:exists", {"path": "e2e-files/notes.txt", "options": {"baseDir": 21}}, True),
        ("fs:read_text_file", {"path": folder + "/notes.txt"}, "one\ntwo\n"),
        ("fs:read_file", {"path": folder + "/notes.txt"}, base64.b64encode(b"one\ntwo\n").decode()),
        ("fs:read_dir", {"path": folder}, [{"name": "deep", "isDirectory": True, "isFile": False, "isSymlink": False},
                                           {"name": "notes.txt", "isDirectory": False, "isFile": True, "isSymlink": False}]),
    ]
    # A reply this long is fetched by the page from the shell's scheme rather than handed over;
    # it must arrive whole, the text beyond ASCII included, and again on a second call.
    long_text = "Grüße, naïve café ✓ 東京 " * 12000
    cases += [
        ("fs:write_file", {"path": folder + "/long.txt", "data": base64.b64encode(long_text.encode()).decode()}, None),
        ("fs:read_text_file", {"path": folder + "/long.txt"}, long_text),
        ("fs:read_text_file", {"path": folder + "/long.txt"}, long_text),
    ]
    for name, args, expected in cases:
        reply = invoke(driver, name, args)
        check(reply[0] == "ok" and json.loads(reply[1]) == expected,
              "%s %r: %r, expected %r" % (name, str(args)[:200], str(reply)[:200], str(expected)[:200]))

    streamed = settle(driver, """
const call = (name, args) => window.__VESTRIEL__.invoke(name, args);
(async () => {
  const path = arguments[0] + '/stream.bin';
  const out = await call('fs:open', {path, options: {write: true, create: true, truncate: true}});
  const written = await call('fs:write', {rid: out, data: btoa('stream')});
  await call('resources:close', {rid: out});
  const input = await call('fs:open', {path, options: {read: true}});
  const first = await call('fs:read', {rid: input, len: 4});
  const rest = await call('fs:read', {rid: input, len: 100});
  const end = await call('fs:read', {rid: input, len: 100});
  await call('resources:close', {rid: input});
  const closed = await call('fs:read', {rid: input, len: 1}).then(() => 'read', (e) => e);
  const lines = await call('fs:read_text_file_lines', {path: arguments[0] + '/notes.txt'});
  const seen = [];
  for (;;) {
    const [line, finished] = await call('fs:read_text_file_lines_next', {rid: lines});
    if (finished) break;
    seen.push(line);
  }
  return [written, atob(first) + '|' + atob(rest) + '|' + end, closed === 'resource id ' + input + ' is invalid', seen];
})().then(done, (e) => done(['failed', String(e)]));
""", folder)
    check(streamed == [6, "stre|am|", True, ["one", "two"]], "streamed access: %r" % (streamed,))

    heard = settle(driver, """
const off = window.__VESTRIEL__.listen('e2e-ping', (e) => { off(); done(['heard', e.payload]); });
window.__VESTRIEL__.invoke('event:listen', {event: 'e2e-ping'})
  .then((id) => window.__VESTRIEL__.invoke('event:emit', {event: 'e2e-ping', payload: {n: id > 0 ? 1 : 0}}))
  .catch((e) => done(['failed', String(e)]));
""")
    check(heard == ["heard", {"n": 1}], "an event emitted by the page: %r" % (heard,))
    refused = invoke(driver, "event:emit", {"event": "bad name');", "payload": None})
    check(refused[0] == "rejected" and refused[2].startswith("invalid event name"), "a bad event name: %r" % (refused,))


def check_dialogs(driver, env, work):
    """The message dialogs answer as the page's dialog library expects; open widens the scope."""
    # (name, args, keys, the value the call resolves with)
    cases = [
        ("dialog:ask", {"message": "Keep it?", "title": "E2E Ask"}, ["Return"], True),
        ("dialog:ask", {"message": "Keep it?", "title": "E2E Ask", "kind": "warning"}, ["Escape"], False),
        ("dialog:confirm", {"message": "Go on?", "title": "E2E Confirm", "okButtonLabel": "Go",
                            "cancelButtonLabel": "Stop"}, ["Return"], True),
        ("dialog:confirm", {"message": "Go on?", "title": "E2E Confirm"}, ["Escape"], False),
        ("dialog:message", {"message": "Done", "title": "E2E Message"}, ["Return"], "Ok"),
        ("dialog:message", {"message": "Done", "title": "E2E Message", "kind": "error",
                            "okButtonLabel": "Understood"}, ["Return"], "Understood"),
        ("dialog:message", {"message": "<b>not markup</b>", "title": "E2E Message"}, ["Escape"], None),
    ]
    for name, args, keys, expected in cases:
        answered = answer_call(driver, env, name, args, keys, "^%s$" % args["title"])
        check(answered == ["ok", expected], "%s %r answered %r, expected %r" % (name, args, answered, expected))
    bad = invoke(driver, "dialog:message", {"message": "x", "kind": "fatal"})
    check(bad[0] == "rejected" and bad[2].startswith("invalid `kind`"), "an unknown kind: %r" % (bad,))

    elsewhere = os.path.join(work, "picked-elsewhere")
    os.makedirs(os.path.join(elsewhere, "folder", "deep"))
    for name, text in [("chosen.txt", "chosen"), ("beside.txt", "beside"), ("folder/deep/inner.txt", "inner")]:
        with open(os.path.join(elsewhere, name), "w") as f:
            f.write(text)
    chosen = os.path.join(elsewhere, "chosen.txt")
    check(invoke(driver, "fs:read_text_file", {"path": chosen})[0] == "rejected", "a file outside the scope was read")
    # The default path selects the file; the user confirms it.
    opened = answer_call(driver, env, "dialog:open", {"title": "E2E Open", "defaultPath": chosen}, ["alt+o"],
                         "^E2E Open$")
    check(opened == ["ok", chosen], "open dialog: %r" % (opened,))
    check(invoke(driver, "fs:read_text_file", {"path": chosen}) == ["ok", json.dumps("chosen")], "the opened file")
    beside = invoke(driver, "fs:read_text_file", {"path": os.path.join(elsewhere, "beside.txt")})
    check(beside[0] == "rejected" and beside[2].startswith("forbidden path: "), "a file beside the opened one: %r" % (beside,))

    folder = os.path.join(elsewhere, "folder")
    opened = answer_call(driver, env, "dialog:open", {"title": "E2E Folder", "directory": True, "recursive": True,
                                                      "multiple": True, "defaultPath": folder},
                         ["alt+o"], "^E2E Folder$")
    check(opened == ["ok", [folder]], "folder dialog: %r" % (opened,))
    inner = invoke(driver, "fs:read_text_file", {"path": os.path.join(folder, "deep", "inner.txt")})
    check(inner == ["ok", json.dumps("inner")], "a file deep in the opened folder: %r" % (inner,))
    cancelled = answer_call(driver, env, "dialog:open", {"title": "E2E Open"}, ["Escape"], "^E2E Open$")
    check(cancelled == ["ok", None], "a cancelled open dialog: %r" % (cancelled,))


def check_drop(driver, env, work, processes):
    """A file and a folder dragged onto the window become reachable; the page stays put."""
    dropped = os.path.join(work, "dropped")
    os.makedirs(os.path.join(dropped, "folder", "deep"))
    with open(os.path.join(dropped, "file.txt"), "w") as f:
        f.write("file")
    with open(os.path.join(dropped, "folder", "deep", "inner.txt"), "w") as f:
        f.write("inner")
    with open(os.path.join(dropped, "beside.txt"), "w") as f:
        f.write("beside")
    targets = [os.path.join(dropped, "file.txt"), os.path.join(dropped, "folder", "deep", "inner.txt")]
    for target in targets:
        check(invoke(driver, "fs:read_text_file", {"path": target})[0] == "rejected", "%s readable before the drop" % target)
    where = driver.url()
    uris = ["file://" + os.path.join(dropped, "file.txt"), "file://" + os.path.join(dropped, "folder"),
            "file:///no/such/place"]
    plain = {k: v for k, v in env.items() if k != "LD_PRELOAD"}
    source = processes.start(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)), "drop_source.py")]
                             + uris, plain, subprocess.PIPE)
    said = []
    while not said or said[-1] not in (b"ready", b""):
        said.append(source.stdout.readline().strip() if source.poll() is None else b"")
    check(said[-1] == b"ready", "the drop source did not start: %r" % said)
    window = xdotool(env, "search", "--onlyvisible", "--name", "^Vestriel$").split()[0]
    geometry = xdotool(env, "getwindowgeometry", "--shell", window)
    place = dict(line.split("=") for line in geometry.split())
    target_x = int(place["X"]) + int(place["WIDTH"]) // 2
    target_y = int(place["Y"]) + int(place["HEIGHT"]) // 2
    xdotool(env, "mousemove", "--sync", "100", "100")
    xdotool(env, "mousedown", "1")
    for step in range(1, 21):
        xdotool(env, "mousemove", "--sync", str(100 + (target_x - 100) * step // 20), str(100 + (target_y - 100) * step // 20))
        time.sleep(0.05)
    time.sleep(0.3)
    xdotool(env, "mouseup", "1")
    deadline = time.monotonic() + 10
    reply = None
    while time.monotonic() < deadline:
        reply = invoke(driver, "fs:read_text_file", {"path": targets[0]})
        if reply[0] == "ok":
            break
        time.sleep(0.2)
    check(reply == ["ok", json.dumps("file")], "a dropped file: %r" % (reply,))
    reply = invoke(driver, "fs:read_text_file", {"path": targets[1]})
    check(reply == ["ok", json.dumps("inner")], "deep below a dropped folder: %r" % (reply,))
    reply = invoke(driver, "fs:read_text_file", {"path": os.path.join(dropped, "beside.txt")})
    check(reply[0] == "rejected", "a file beside the dropped ones: %r" % (reply,))
    check(driver.url() == where, "the drop opened %s" % driver.url())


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
            check_facilities(driver, home)
            check_dialogs(driver, env, work)
            check_drop(driver, env, work, processes)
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
