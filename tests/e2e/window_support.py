"""What the tests of the real window share: processes ended by pid, Xvfb, a WebDriver client
for WebKitWebDriver, calls into the page's bridge, the save dialog driven with xdotool, and a
private HOME with nothing of the user's environment in it.
"""

import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Processes:
    """Every process started here, each in a session of its own, ended by pid."""

    def __init__(self):
        self.started = []

    def start(self, args, env, log, **kwargs):
        process = subprocess.Popen(args, env=env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   start_new_session=True, **kwargs)
        self.started.append(process)
        return process

    def stop_all(self):
        for process in reversed(self.started):
            if process.poll() is None:
                # The group holds what the process started itself (the driver's application).
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for process in reversed(self.started):
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait()


def start_xvfb(processes, env, log):
    # Several servers starting at once can race for a display number; try again then.
    for attempt in range(3):
        display = try_start_xvfb(processes, env, log)
        if display:
            return display
    raise Failure("Xvfb did not report a display")


def try_start_xvfb(processes, env, log):
    read_end, write_end = os.pipe()
    processes.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                    env, log, pass_fds=(write_end,))
    os.close(write_end)
    # The server writes the number and then a newline; closing our end before the newline
    # arrives would make its second write fail, and the server exit.
    text = b""
    deadline = time.monotonic() + 20
    while not text.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
        piece = os.read(read_end, 64) if ready else b""
        if not piece:
            break
        text += piece
    os.close(read_end)
    number = text.decode().strip() if text.endswith(b"\n") else ""
    return ":" + number if number.isdigit() else None


class Driver:
    """A WebDriver client for WebKitWebDriver; each session starts the application `app`."""

    def __init__(self, port, app):
        self.base = "http://127.0.0.1:%d" % port
        self.app = app
        self.session = None

    def request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read() or b"null")
        except urllib.error.HTTPError as error:
            raise Failure("%s %s: %s %s" % (method, path, error.code, error.read()[:400]))

    def wait_ready(self):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                if self.request("GET", "/status", timeout=2)["value"]["ready"]:
                    return
            except (OSError, Failure):
                pass
            time.sleep(0.05)
        raise Failure("WebKitWebDriver did not become ready")

    def new_session(self):
        capabilities = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": self.app, "args": []}}}}
        self.session = self.request("POST", "/session", capabilities)["value"]["sessionId"]

    def end_session(self):
        self.request("DELETE", "/session/" + self.session)
        self.session = None

    def run(self, script, *args):
        return self.request("POST", "/session/%s/execute/sync" % self.session, {"script": script, "args": list(args)})["value"]

    def run_async(self, script, *args):
        return self.request("POST", "/session/%s/execute/async" % self.session, {"script": script, "args": list(args)})["value"]

    def url(self):
        return self.request("GET", "/session/%s/url" % self.session)["value"]

    def wait_for_page(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            state = self.run("return [document.readyState, typeof window.__VESTRIEL__, location.href]")
            if state[0] == "complete" and state[1] == "object":
                return state[2]
            time.sleep(0.1)
        raise Failure("the page did not load")


# Runs one call in the page; gives ("ok", value) or ("rejected", type of the reason, reason).
INVOKE = """
const [name, args, done] = arguments;
window.__VESTRIEL__.invoke(name, args === null ? undefined : args).then(
  (value) => done(['ok', JSON.stringify(value)]),
  (reason) => done(['rejected', typeof reason, String(reason)]));
"""


def invoke(driver, name, args=None):
    return driver.run_async(INVOKE, name, args)


def check_layout(driver, title):
    """The UI's layout is drawn (after its configuration step) with the header title of the route."""
    deadline = time.monotonic() + 30
    shown = None
    while time.monotonic() < deadline:
        shown = driver.run("const h = document.querySelector('header h1'); return h && h.textContent")
        if shown == title:
            return
        time.sleep(0.1)
    check(False, "layout title %r, expected %r" % (shown, title))


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=20).stdout


def answer_call(driver, env, name, args, keys, title):
    """Invokes `name` with `args` from the page, answers the dialog titled `title` (a regular
    expression) with `keys`, gives the call's result: ["ok", value] or ["rejected", type, text]."""
    driver.run("""
window.__answered = null;
window.__VESTRIEL__.invoke(arguments[0], arguments[1])
  .then((v) => { window.__answered = ['ok', v]; }, (e) => { window.__answered = ['rejected', typeof e, String(e)]; });
return null""", name, args)
    answer_dialog(env, keys, title)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        answered = driver.run("return window.__answered")
        if answered is not None:
            return answered
        time.sleep(0.1)
    raise Failure("the dialog of %s gave no answer" % name)


def answer_save_dialog(driver, env, keys):
    """Opens the save dialog from the page, answers it with `keys`, gives the call's result."""
    return answer_call(driver, env, "dialog:save", {"defaultPath": "knowledge-kelvane-v1.zip",
                                                    "filters": [{"name": "ZIP Archive", "extensions": ["zip"]}]},
                       keys, "^Save File$")


def answer_dialog(env, keys, name="^Save File$"):
    """Waits for the window called `name` (the shell's save dialog unless named) and types
    `keys` into it: "type:TEXT" types the text, anything else is a key name for xdotool."""
    deadline = time.monotonic() + 20
    dialog = ""
    while not dialog and time.monotonic() < deadline:
        dialog = xdotool(env, "search", "--onlyvisible", "--name", name).split()
        dialog = dialog[0] if dialog else ""
        time.sleep(0.1)
    check(dialog, "the dialog %r did not open" % name)
    time.sleep(0.3)
    xdotool(env, "windowfocus", "--sync", dialog)
    for step in keys:
        if step.startswith("type:"):
            xdotool(env, "type", "--delay", "5", step[5:])
        else:
            xdotool(env, "key", step)
        time.sleep(0.1)


class ProxyTrap:
    """A proxy on loopback that answers every request with 502 and remembers the targets, so
    that the page's outside requests (the web fonts) never leave the machine."""

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.port = self.server.getsockname()[1]
        self.targets = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            with connection:
                connection.settimeout(5)
                try:
                    line = connection.recv(4096).split(b"\r\n", 1)[0].decode(errors="replace")
                    self.targets.append(line)
                    connection.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                except OSError:
                    pass

    def close(self):
        self.server.close()


def private_environment(work, shim, proxy_port):
    """An environment with its own HOME and XDG folders under `work`, no session bus, the
    regex shim preloaded and every outside request sent to the proxy on `proxy_port`."""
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
        "NO_AT_BRIDGE": "1",
        "GSETTINGS_BACKEND": "memory",
        "GIO_USE_VFS": "local",
        # No session bus: nothing may start one behind our back.
        "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(runtime, "no-bus"),
        "LD_PRELOAD": shim,
        "http_proxy": "http://127.0.0.1:%d" % proxy_port,
        "https_proxy": "http://127.0.0.1:%d" % proxy_port,
        "no_proxy": "127.0.0.1,localhost,::1",
        "ASAN_OPTIONS": "detect_leaks=0:verify_asan_link_order=0:abort_on_error=1",
        "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
    })
    env.pop("WAYLAND_DISPLAY", None)
    return env


def write_config(env, config):
    """Writes the user's config.json of the application under `env`."""
    folder = os.path.join(env["XDG_DATA_HOME"], "com.vestriel.app")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump(config, f)


def start_driver(processes, env, log, app):
    """Starts WebKitWebDriver on a free port (Xvfb must run already) and gives its client."""
    port = free_port()
    processes.start(["WebKitWebDriver", "--host=127.0.0.1", "--port=%d" % port], env, log)
    driver = Driver(port, app)
    driver.wait_ready()
    return driver


class WindowRun:
    """The frame of one window test, as a context manager: a work folder with its services.log,
    and the processes started for the test. On leaving, every process is ended by pid, then the
    helpers handed to close_later are closed (the last one first), the log is closed and the
    folder removed, however the test ended."""

    def __init__(self, prefix):
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.log = open(os.path.join(self.work, "services.log"), "w")
        self.processes = Processes()
        self._closers = []

    def close_later(self, helper):
        """Closes `helper` (anything with close()) when the run ends; gives it back."""
        self._closers.append(helper)
        return helper

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        try:
            self.processes.stop_all()
            for helper in reversed(self._closers):
                helper.close()
        finally:
            self.log.close()
            shutil.rmtree(self.work, ignore_errors=True)
        return False


# The UI's stylesheet asks for its web fonts; nothing else may try to leave the machine.
FONT_HOSTS = ("fonts.googleapis.com:443", "fonts.gstatic.com:443")


def check_only_fonts_left(proxy):
    for target in proxy.targets:
        method, _, rest = target.partition(" ")
        check(method == "CONNECT" and rest.split(" ")[0] in FONT_HOSTS, "an outside request: %r" % target)


def report_failure(name, failure, work, log):
    """Prints the failure and the end of the services' log; gives the exit status."""
    print("e2e %s: FAILED: %s" % (name, failure))
    log.flush()
    with open(os.path.join(work, "services.log")) as f:
        sys.stdout.write(f.read()[-6000:])
    return 1
