#!/usr/bin/env python3
"""The building page in the real window with the real backend, under Xvfb and WebKitWebDriver.

    building_e2e.py APP REGEX_SHIM

A model hub on loopback serves the tiny model fixtures. The page is given a profile and, as the
connect page would have gathered them, one account and its messages; its build button then
starts the run, which downloads both models, hands the messages to the backend with
set_raw_emails and runs the pipeline to the classification, and the UI lands on "/review" with
the build saved as complete. What the backend then holds is read through the page's bridge.
Every process started here is ended by pid.
"""

import http.server
import json
import os
import subprocess
import sys
import threading
import time

from window_support import (Failure, ProxyTrap, WindowRun, check, check_layout, check_only_fonts_left, invoke,
                            private_environment, report_failure, start_driver, start_xvfb, write_config)

APP = os.path.abspath(sys.argv[1])
SHIM = os.path.abspath(sys.argv[2])
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
REFERENCE = os.path.join(SOURCE, "tests", "fixtures", "tokenizers")

# The hub's paths of the four model files, and the fixture each one serves.
HUB_FILES = {
    "/sentence-transformers/all-MiniLM-L6-v2/resolve/main/onnx/model.onnx":
        os.path.join(SOURCE, "tests", "fixtures", "onnx", "embedder.onnx"),
    "/sentence-transformers/all-MiniLM-L6-v2/resolve/main/tokenizer.json":
        os.path.join(REFERENCE, "all-MiniLM-L6-v2", "tokenizer.json"),
    "/dslim/distilbert-NER/resolve/main/onnx/model.onnx":
        os.path.join(SOURCE, "tests", "fixtures", "onnx", "token_classifier.onnx"),
    "/dslim/distilbert-NER/resolve/main/onnx/tokenizer.json":
        os.path.join(SOURCE, "tests", "fixtures", "ner", "tokenizer.json"),
}

PROFILE = {"name": "Ada Lovelace", "email": "ada@gmail.com", "role": "Counsel", "industry": "Law"}
ACCOUNT = {"provider": "gmail", "email": "ada@gmail.com", "status": "connected", "emailCount": 4}


def raw(n, subject, body):
    return {"id": "raw-%d" % n, "from": "ada@gmail.com", "to": ["bob@example.org"], "cc": [], "subject": subject,
            "date": "Mon, %d Jan 2024 10:00:00 +0000" % n, "body": body, "message_id": "<m%d@example.org>" % n}


CONTRACT = ("Hi Bob,\n\nPlease send the signed contract to carol.smith@example.org before Friday. "
            "Call me on 020 7946 0958 if anything in clause 4 is unclear.\n\nBest,\nAda")
MAILS = [
    raw(1, "Contract review", CONTRACT),
    raw(2, "Contract review", CONTRACT),  # a repeat under another Message-ID: de-duplication drops it
    raw(3, "Dinner on Saturday", "Hi Bob,\n\nShall we meet for dinner on Saturday with the kids? I will book a table.\n\nAda"),
    raw(4, "Invoice for March", "Hello,\n\nThe invoice for the March engagement is attached; payment is due in 30 days.\n\nAda"),
]


class ModelHub:
    """Serves the fixtures whole with their length; every other path is a 404."""

    def __init__(self):
        served = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                served.append(self.path)
                source = HUB_FILES.get(self.path)
                if source is None:
                    self.send_error(404)
                    return
                with open(source, "rb") as f:
                    data = f.read()
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.served = served
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# Hands the connect page's gathering to the progress store: finds the store's context value
# above the layout's React node and calls its operations, as the connect page does after a fetch.
GATHER = """
const [account, mails] = arguments;
const node = document.querySelector('aside');
const key = node && Object.keys(node).find((k) => k.startsWith('__reactFiber$'));
let fiber = key ? node[key] : null;
while (fiber && !(fiber.memoizedProps && fiber.memoizedProps.value
                  && typeof fiber.memoizedProps.value.addEmails === 'function')) fiber = fiber.return;
if (!fiber) return 'no progress store';
fiber.memoizedProps.value.addConnectedAccount(account);
fiber.memoizedProps.value.addEmails(mails);
return 'ok';
"""

CLICK = """
const [selector, text] = arguments;
const target = [...document.querySelectorAll(selector)].find((e) => e.textContent.includes(text) && !e.disabled);
if (!target) return false;
target.click();
return true;
"""


def wait_for(driver, script, what, *args, seconds=30):
    deadline = time.monotonic() + seconds
    value = None
    while time.monotonic() < deadline:
        value = driver.run(script, *args)
        if value:
            return value
        time.sleep(0.1)
    raise Failure("%s: gave up, last %r" % (what, value))


def bridge_value(driver, name, args=None):
    reply = invoke(driver, name, args or {})
    check(reply[0] == "ok", "%s: %r" % (name, reply))
    return json.loads(reply[1])


def run_build(driver):
    driver.run("window.__old = true; localStorage.setItem('vestriel-progress', arguments[0]); location.reload(); return null",
               json.dumps({"profile": PROFILE}))
    wait_for(driver, "return window.__old === undefined && document.readyState === 'complete'", "the reload")
    check_layout(driver, "Profile Setup")
    gathered = driver.run(GATHER, ACCOUNT, MAILS)
    check(gathered == "ok", "gathering the messages: %r" % gathered)
    wait_for(driver, CLICK, "the Connect link", "aside nav a", "Connect")
    check_layout(driver, "Connect Email")
    wait_for(driver, CLICK, "the build button", "main button", "Build Kelvane (4 emails)")
    check_layout(driver, "Build Kelvane")
    line = driver.run("const p = document.querySelector('main h2 + p'); return p && p.textContent")
    check(line == "Processing 4 emails locally on your device. This may take a few minutes.", "count line %r" % line)
    # The whole run: two model downloads and the pipeline on the tiny models.
    deadline = time.monotonic() + 45
    while time.monotonic() < deadline:
        state = driver.run("""
const alert = document.querySelector('[role="alert"]');
return [location.pathname, document.querySelector('header h1').textContent, alert && alert.textContent]""")
        check(state[2] is None, "the run failed: %r" % state[2])
        if state[0] == "/review" and state[1] == "Review Emails":
            return
        time.sleep(0.2)
    raise Failure("the run did not reach /review: %r" % (state,))


def check_results(driver, env, hub):
    saved = json.loads(driver.run("return localStorage.getItem('vestriel-progress')"))
    check(saved["buildComplete"] is True, "buildComplete %r" % saved.get("buildComplete"))
    check(saved["connectedAccounts"] == [ACCOUNT], "accounts %r" % saved["connectedAccounts"])
    check(sorted(hub.served) == sorted(HUB_FILES), "hub requests %r" % hub.served)
    models = os.path.join(env["XDG_DATA_HOME"], "com.vestriel.app", "models")
    for folder in ("ner", "minilm-l6-v2"):
        for name in ("model.onnx", "tokenizer.json"):
            check(os.path.isfile(os.path.join(models, folder, name)), "missing %s/%s" % (folder, name))

    scrubbed = bridge_value(driver, "get_scrubbed_emails")
    check([e["original_id"] for e in scrubbed] == [m["id"] for m in MAILS], "scrubbed ids %r" % scrubbed)
    contract = scrubbed[0]["body_scrubbed"]
    check("carol.smith@example.org" not in contract and "[EMAIL]" in contract, "scrubbed body %r" % contract)
    check("020 7946 0958" not in contract, "phone number left in %r" % contract)
    deduped = bridge_value(driver, "get_deduped_emails")
    kept = [e["original_id"] for e in deduped]
    check(len(kept) == 3 and kept[1:] == ["raw-3", "raw-4"] and kept[0] in ("raw-1", "raw-2"), "deduped %r" % kept)
    verdicts = bridge_value(driver, "get_email_classifications")
    check(len(verdicts) == 3 and all(v["label"] in ("work", "personal") for v in verdicts), "verdicts %r" % verdicts)
    labels = bridge_value(driver, "get_cluster_labels")
    check(len(labels) == 3, "cluster labels %r" % labels)


def main():
    with WindowRun("vestriel-building-e2e-") as run:
        processes, work, log = run.processes, run.work, run.log
        proxy = run.close_later(ProxyTrap())
        hub = run.close_later(ModelHub())
        env = private_environment(work, SHIM, proxy.port)
        env["VESTRIEL_MODEL_HUB"] = hub.base
        # No cloud call is made on this road; the address leads nowhere.
        write_config(env, {"backend": {"api_url": "http://127.0.0.1:9/api/v1"}})
        started = time.monotonic()
        try:
            env["DISPLAY"] = start_xvfb(processes, env, log)
            driver = start_driver(processes, env, log, APP)
            driver.new_session()
            driver.wait_for_page()
            check_layout(driver, "Profile Setup")
            run_build(driver)
            check_results(driver, env, hub)
            driver.end_session()
            check_only_fonts_left(proxy)
            print("e2e building: passed in %.1f s" % (time.monotonic() - started))
            return 0
        except (Failure, OSError, subprocess.SubprocessError, KeyError, ValueError) as failure:
            return report_failure("building", failure, work, log)


if __name__ == "__main__":
    sys.exit(main())
