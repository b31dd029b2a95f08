"""What the road test needs beyond the shared window harness: the road's services process,
a proxy that lets only the serverless host through (to the fake cloud service), and a
small page driver (elements found by text, clicks and typing through WebDriver, waits on
conditions)."""

import json
import os
import select
import socket
import ssl
import subprocess
import threading
import time

from window_support import Failure, check

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
SERVERLESS_HOST = "api.runpod.ai"


class Services:
    """road_services, started here and ended by closing its input (its services go by pid)."""

    def __init__(self, program, source, log):
        self.process = subprocess.Popen([program, source], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log,
                                        text=True, start_new_session=True)
        ready, _, _ = select.select([self.process.stdout], [], [], 60)
        line = self.process.stdout.readline() if ready else ""
        if not line:
            self.close()
            raise Failure("road_services did not start")
        for key, value in json.loads(line).items():
            setattr(self, key, value)

    def status(self):
        self.process.stdin.write("status\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
            except OSError:
                pass
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, 9)
                self.process.wait()


class CloudProxy:
    """The window's HTTP(S) proxy: a CONNECT to the serverless host gets TLS under a test
    certificate and is relayed to the fake cloud service; every other request gets 502. The
    targets are remembered."""

    def __init__(self, work, cloud):
        self.cloud_port = int(cloud.origin.rsplit(":", 1)[1])
        folder = os.path.join(work, "proxy")
        os.makedirs(folder)
        certificate, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-days", "2", "-subj", "/CN=" + SERVERLESS_HOST, "-addext", "subjectAltName=DNS:" + SERVERLESS_HOST,
                        "-keyout", key, "-out", certificate], check=True, capture_output=True, timeout=60)
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(certificate, key)
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(32)
        self.port = self.server.getsockname()[1]
        self.targets = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self.handle, args=(connection,), daemon=True).start()

    def handle(self, connection):
        with connection:
            connection.settimeout(30)
            try:
                head = b""
                while b"\r\n\r\n" not in head and len(head) < 65536:
                    piece = connection.recv(4096)
                    if not piece:
                        return
                    head += piece
                line = head.split(b"\r\n", 1)[0].decode(errors="replace")
                self.targets.append(line)
                parts = line.split(" ")
                if len(parts) < 2 or parts[0] != "CONNECT" or parts[1] != SERVERLESS_HOST + ":443":
                    connection.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                    return
                connection.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                inner = self.tls.wrap_socket(connection, server_side=True)
                with socket.create_connection(("127.0.0.1", self.cloud_port), timeout=30) as upstream:
                    relay(inner, upstream)
            except (OSError, ssl.SSLError):
                pass

    def close(self):
        self.server.close()


def relay(a, b):
    """Copies bytes both ways until one side closes."""
    a.setblocking(False)
    b.setblocking(False)
    sockets = [a, b]
    while True:
        pending = [s for s in sockets if isinstance(s, ssl.SSLSocket) and s.pending()]
        ready = pending or select.select(sockets, [], [], 30)[0]
        if not ready:
            return
        for source in ready:
            other = b if source is a else a
            try:
                data = source.recv(65536)
            except (ssl.SSLWantReadError, BlockingIOError):
                continue
            if not data:
                return
            other.setblocking(True)
            other.sendall(data)
            other.setblocking(False)


def new_session(driver, accept_insecure_certs=False):
    """A WebDriver session that starts the application; with `accept_insecure_certs` the
    webview takes the proxy's test certificate for the serverless host."""
    always = {"webkitgtk:browserOptions": {"binary": driver.app, "args": []}}
    if accept_insecure_certs:
        always["acceptInsecureCerts"] = True
    driver.session = driver.request("POST", "/session", {"capabilities": {"alwaysMatch": always}})["value"]["sessionId"]
    driver.wait_for_page()


# Page helpers: text is compared with its white space collapsed.
FIND = """
const [selector, text, prefix] = arguments;
const norm = (s) => s.replace(/\\s+/g, ' ').trim();
return [...document.querySelectorAll(selector)].find((e) => {
  const t = norm(e.textContent);
  return prefix ? t.startsWith(text) : t === text;
}) || null;
"""

ERROR_BOX = """
const box = document.querySelector('main .bg-red-50, .bg-red-50');
return box ? box.textContent.replace(/\\s+/g, ' ').trim() : null;
"""


class Page:
    def __init__(self, driver):
        self.driver = driver

    def run(self, script, *args):
        return self.driver.run(script, *args)

    def element_id(self, element):
        if ELEMENT not in element:
            raise Failure("not an element reference: %r" % element)
        return element[ELEMENT]

    def until(self, probe, what, timeout=20, fail_on=None, fail_on_box=False):
        deadline = time.monotonic() + timeout
        while True:
            value = probe()
            if value:
                return value
            if fail_on_box:
                box = self.error_box()
                if box:
                    raise Failure("waiting for %s: the page shows %r" % (what, box))
            for text in fail_on or []:
                if self.run(FIND, "*", text, False):
                    raise Failure("waiting for %s: the page shows %r" % (what, text))
            if time.monotonic() > deadline:
                raise Failure("timed out waiting for %s (at %s)" % (what, self.run("return location.pathname")))
            time.sleep(0.1)

    def wait_element(self, selector, timeout=20):
        return self.until(lambda: self.run("return document.querySelector(arguments[0])", selector), selector, timeout)

    def text_element(self, text, timeout=20):
        # The innermost element with exactly that text.
        script = FIND.replace("document.querySelectorAll(selector)]", "document.querySelectorAll(selector)].reverse()")
        return self.until(lambda: self.run(script, "body *", text, False), repr(text), timeout)

    def wait_text(self, text, timeout=20, fail_on=None, fail_on_box=False):
        return self.until(lambda: self.run(FIND, "body *", text, False), repr(text), timeout, fail_on, fail_on_box)

    def button(self, text, timeout=20):
        """An enabled button with that text."""
        def probe():
            found = self.run(FIND, "button", text, False)
            return found if found and not self.run("return arguments[0].disabled", found) else None
        return self.until(probe, "button %r" % text, timeout)

    def wait_path(self, path, timeout=30, fail_on_box=False):
        self.until(lambda: self.run("return location.pathname") == path, "the route %s" % path, timeout,
                   fail_on_box=fail_on_box)

    def error_box(self):
        return self.run(ERROR_BOX)

    def click(self, element):
        self.run("arguments[0].scrollIntoView({block: 'center'}); return null", element)
        self.driver.request("POST", "/session/%s/element/%s/click" % (self.driver.session, self.element_id(element)), {})

    def type(self, element, text):
        self.driver.request("POST", "/session/%s/element/%s/value" % (self.driver.session, self.element_id(element)),
                            {"text": text})

    def select(self, element, value):
        # React reads a select's change through the native value setter and a change event.
        self.run("""
const [s, v] = arguments;
Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, v);
s.dispatchEvent(new Event('change', {bubbles: true}));
return null""", element, value)
        check(self.run("return arguments[0].value", element) == value, "the selector did not take %r" % value)

    def row_checkbox(self, subject):
        """The checkbox in the row card whose header shows `subject`."""
        found = self.run("""
const norm = (s) => s.replace(/\\s+/g, ' ').trim();
const label = [...document.querySelectorAll('body *')].reverse().find((e) => norm(e.textContent) === arguments[0]);
for (let e = label; e; e = e.parentElement) {
  const box = e.querySelector('input[type=checkbox]');
  if (box) return box;
}
return null""", subject)
        check(found, "no row %r" % subject)
        return found

    def listen_progress(self):
        self.run("""
window.__roadProgress = [];
for (const name of ['model-download-progress', 'ner-model-download-progress'])
  window.__VESTRIEL__.listen(name, (e) => window.__roadProgress.push(e));
return null""")

    def progress(self):
        return self.run("return window.__roadProgress")

    def watch_texts(self, texts):
        """Remembers which of `texts` the page shows at any moment from now on (while it is
        not reloaded), however briefly."""
        self.run("""
const texts = arguments[0];
window.__roadSeen = new Set();
const look = () => {
  const shown = document.body.textContent;
  for (const text of texts) if (shown.includes(text)) window.__roadSeen.add(text);
};
if (window.__roadObserver) window.__roadObserver.disconnect();
window.__roadObserver = new MutationObserver(look);
window.__roadObserver.observe(document.body, {childList: true, subtree: true, characterData: true});
look();
return null""", texts)

    def seen_texts(self):
        return self.run("return [...window.__roadSeen]")
