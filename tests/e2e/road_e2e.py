#!/usr/bin/env python3
"""The whole road of one knowledge base in the real window, from a fresh start to the saved
archive, and its cloud half once more in serverless mode. On the way the review is walked
with real key presses, and the serverless half runs at twice the scale, where every page
state must reflow into the narrow viewport and leave axe-core nothing but colour contrast.

    road_e2e.py APP REGEX_SHIM ROAD_SERVICES SOURCE_DIR

Everything outside the application is started here and ended by pid: road_services (a
private keyring on its own bus, a private Dovecot with the user's sent mail, the token
endpoint, the browser that plays the sign-in, the model hub), the fake cloud service, a
proxy that lets the serverless host through to that fake and refuses everything else,
Xvfb and WebKitWebDriver. HOME is fresh. Exits non-zero on the first failed check.
"""

import base64
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request
import zipfile

from window_support import (Failure, WindowRun, answer_dialog, check, check_layout, free_port, invoke,
                            private_environment, start_driver, start_xvfb, write_config)
from road_support import CloudProxy, Page, Services, new_session
from page_walk import Keys, Narrow, check_keyboard_scroll, check_route, choose_in_sidebar, scroll_down, walk_review

APP = os.path.abspath(sys.argv[1])
SHIM = os.path.abspath(sys.argv[2])
SERVICES = os.path.abspath(sys.argv[3])
SOURCE = os.path.abspath(sys.argv[4])

PROFILE = {"name": "  Ann Road  ", "role": "Solutions Architect", "industry": "Software",
           "description": "Integration projects for mid-sized retailers.", "rate": "0.5", "currency": "GBP"}
BUILD_STEPS = ["Checking NER model", "Checking embedding model", "Loading emails into pipeline", "Enabling NER scrubbing",
               "Scrubbing PII from emails", "Deduplicating emails", "Embedding emails", "Clustering emails",
               "Classifying work vs personal"]
# Personal data of the fixture mail that must never reach the cloud service.
PERSONAL = ["020 7946 0958", "brian.client@customer.test", "carol.finance", "Carol Finance", "evan.legal",
            "ann.road@example.test", "dana@supplier.test", "Brian Client"]
PERSONAL_SUBJECT = "Dinner on Sunday"
EDITED_SUBJECT = "Release checklist for Friday"
EDIT = " Edited during review."


def archive(name):
    """A small real ZIP archive."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("index.faiss", os.urandom(256))
        z.writestr("metadata.json", json.dumps({"name": name}))
    return out.getvalue()


POD_ARCHIVE = archive("pod")
INLINE_ARCHIVE = archive("serverless")
KELVANE = {"kelvane_id": "kelvane-1", "version": "1", "num_vectors": 3,
           "num_vectors_by_type": {"rules": 1, "memories": 0, "opinions": 0},
           "kelvane_context": {"role": "Solutions Architect", "industry": "Software"},
           "profile": {"name": "Ann Road", "currency": "GBP", "rate_per_query": 0.5}, "total_earned": 0}

EARNINGS = {"currency": "GBP", "total_earned": 12.5, "total_queries": 1234, "rate_per_query": 0.5,
            "sessions": [{"session_id": "session-%d" % n, "created_at": "2026-03-0%dT10:20:30Z" % n, "queries": 400 + n,
                          "amount_earned": 4.25, "status": "paid" if n == 1 else "pending"} for n in (1, 2)]}
# The page's viewport at 200 %: the window's 1200 x 800 pixels at GDK_SCALE=2.
NARROW_VIEWPORT = (600, 400)


class Road:
    def __init__(self, work, env, driver, services, cloud):
        self.work = work
        self.env = env
        self.driver = driver
        self.services = services
        self.cloud = cloud

    # -- Profile -----------------------------------------------------------------------
    def profile(self, page):
        check_layout(self.driver, "Profile Setup")
        page.wait_text("Tell us about yourself")
        page.type(page.wait_element("input[placeholder='Your full name']"), PROFILE["name"])
        page.type(page.wait_element("form input[type=email]"), self.services.user)
        page.type(page.wait_element("input[placeholder^='e.g. Software Engineer']"), PROFILE["role"])
        page.type(page.wait_element("input[placeholder^='e.g. Technology']"), PROFILE["industry"])
        page.type(page.wait_element("textarea"), PROFILE["description"])
        page.select(page.wait_element("form select"), PROFILE["currency"])
        page.type(page.wait_element("input[type=number]"), PROFILE["rate"])
        page.click(page.button("Update"))
        page.wait_path("/connect")

    # -- Connect -----------------------------------------------------------------------
    def connect(self, page):
        check_layout(self.driver, "Connect Email")
        field = page.wait_element("input[type=email]")
        page.type(field, self.services.user + "\ue007")
        # A company domain: the page asks where the account is hosted.
        page.wait_text("Where is %s hosted?" % self.services.user)
        page.click(page.button("Gmail / Google Workspace"))
        page.wait_text("Gmail -- 5 emails", timeout=120, fail_on=["Failed to connect account"])
        status = self.services.status()
        signed_in = [r for r in status["token_requests"] if r["grant_type"] == "authorization_code"]
        check(len(signed_in) == 1 and signed_in[0]["code"] == "road-code", "token requests %r" % status["token_requests"])
        check("/o/oauth2/v2/auth?" in status["browser_url"] and "client_id=road-client" in status["browser_url"],
              "the browser was given %r" % status["browser_url"])

    # -- Building ----------------------------------------------------------------------
    def building(self, page, first=True):
        page.listen_progress()
        page.watch_texts(BUILD_STEPS + ["Building Your Kelvane"])
        asked = len(self.services.status()["hub_targets"])
        page.click(page.button("Build Kelvane (5 emails)"))
        page.wait_path("/review", timeout=240, fail_on_box=True)
        missing = [label for label in BUILD_STEPS + ["Building Your Kelvane"] if label not in page.seen_texts()]
        check(not missing, "building steps never shown: %r" % missing)
        if first:
            self.check_downloads(page)
        else:
            # Models already on disk are not fetched again.
            check(len(self.services.status()["hub_targets"]) == asked and not page.progress(),
                  "the models were downloaded again")

    def check_downloads(self, page):
        events = page.progress()
        for name in ("ner-model-download-progress", "model-download-progress"):
            # One run of counts per file (the model, then its tokenizer), each up to its total.
            seen = [e["payload"] for e in events if e["event"] == name]
            files = {}
            for payload in seen:
                files.setdefault(payload["total"], []).append(payload["downloaded"])
            check(len(files) == 2, "%s: %r" % (name, seen))
            for total, counts in files.items():
                check(counts == sorted(counts) and counts[-1] == total, "%s counts %r of %d" % (name, counts, total))
            check(any(len(counts) > 1 for counts in files.values()), "%s: no progress within a file: %r" % (name, seen))
        models = os.path.join(self.env["XDG_DATA_HOME"], "com.vestriel.app", "models")
        for folder, fixture in (("ner", "tests/fixtures/onnx/token_classifier.onnx"),
                                ("minilm-l6-v2", "tests/fixtures/onnx/embedder.onnx")):
            with open(os.path.join(models, folder, "model.onnx"), "rb") as got, open(os.path.join(SOURCE, fixture), "rb") as want:
                check(got.read() == want.read(), "the downloaded %s model differs from the hub's" % folder)
            check(os.path.isfile(os.path.join(models, folder, "tokenizer.json")), "no %s tokenizer" % folder)

    # -- Review ------------------------------------------------------------------------
    def review(self, page, edit=True):
        check_layout(self.driver, "Review Emails")
        page.wait_text("Select All", timeout=30, fail_on_box=True)
        page.click(page.button("Select All"))
        rows = page.run("return document.querySelectorAll('input[type=checkbox]').length")
        personal = page.row_checkbox(PERSONAL_SUBJECT)
        check(page.run("return arguments[0].checked", personal), "Select All left %r unticked" % PERSONAL_SUBJECT)
        page.click(personal)
        check(not page.run("return arguments[0].checked", personal), "%r is still ticked" % PERSONAL_SUBJECT)
        if edit:
            page.click(page.text_element(EDITED_SUBJECT))
            body = page.wait_element("textarea")
            page.type(body, EDIT)
            check(page.run("return arguments[0].value", body).endswith(EDIT), "the body edit did not take")
        page.click(page.button("Submit %d Emails for Processing" % (rows - 1)))
        page.wait_text("Submit for Cloud Processing")
        page.click(page.button("Submit"))
        # The fake service answers at once: the processing page may be over before it is seen.
        page.until(lambda: page.run("return location.pathname") in ("/processing", "/done"), "the route /processing",
                   30, fail_on_box=True)

    # -- Processing --------------------------------------------------------------------
    def processing(self, page, transport, edited):
        # Its layout, unless the page has already moved on to the result.
        title = "const h = document.querySelector('header h1'); return h && h.textContent"
        page.until(lambda: page.run(title) == "Processing" or page.run("return location.pathname") == "/done",
                   "the Processing layout", 30)
        page.wait_path("/done", timeout=120, fail_on_box=True)
        requests = self.cloud.requests()
        ingest = [r for r in requests if r.get("action") == "ingest_emails"]
        check(len(ingest) == 1 and ingest[0]["transport"] == transport, "ingest requests %r" % ingest)
        body = ingest[0]["body"]
        records = (body["input"] if transport == "serverless" else body)["emails"]
        subjects = [r["subject"] for r in records]
        check(PERSONAL_SUBJECT not in subjects, "the unticked message was uploaded: %r" % subjects)
        if edited:
            bodies = [r["body"] for r in records if r["subject"] == EDITED_SUBJECT]
            check(len(bodies) == 1 and bodies[0].endswith(EDIT), "the edited body went up as %r" % bodies)
        check(records, "nothing was uploaded")
        for record in records:
            check(not any("cc" in key for key in record), "copy recipients uploaded: %r" % sorted(record))
            check(all(r["original"] == "" for r in record["pii_replacements"]), "an original was uploaded: %r" % record)
            check(record["pii_replacements"], "no redaction in %r" % record["subject"])
            text = json.dumps(record)
            leaked = [p for p in PERSONAL if p in text]
            check(not leaked, "personal data uploaded: %r in %r" % (leaked, record["subject"]))

    # -- Done --------------------------------------------------------------------------
    def done(self, page, name, expected):
        check_layout(self.driver, "Your Kelvane")
        page.click(page.button("Download Kelvane", timeout=30))
        target = os.path.join(self.work, "saved", name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        answer_dialog(self.env, ["ctrl+a", "type:" + target, "Return"])
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if os.path.exists(target) and os.path.getsize(target) == len(expected):
                break
            time.sleep(0.1)
        with open(target, "rb") as f:
            check(f.read() == expected, "the saved archive differs from the service's")
        page.wait_text("Download Kelvane")
        check(not page.error_box(), "error after the download: %r" % page.error_box())


def check_readme_commands():
    """The README's two set-up commands, in a fresh clone of the sources."""
    with open(os.path.join(SOURCE, "README.md")) as f:
        commands = [line.strip() for line in f.read().split("## Tests")[0].splitlines() if line.startswith("    ")]
    check(commands == ["scripts/run", "scripts/test"], "the README's set-up commands: %r" % commands)
    if not os.path.isdir(os.path.join(SOURCE, ".git")) and not os.path.isfile(os.path.join(SOURCE, ".git")):
        return
    clone = tempfile.mkdtemp(prefix="vestriel-clone-")
    try:
        subprocess.run(["git", "clone", "-q", "--no-hardlinks", SOURCE, clone], check=True, capture_output=True, timeout=120)
        for command in commands:
            path = os.path.join(clone, command)
            check(os.access(path, os.X_OK), "%s is not executable in a fresh clone" % command)
            subprocess.run(["bash", "-n", path], check=True, timeout=30)
        with open(os.path.join(clone, "scripts", "run")) as f:
            check("scripts/setup" in f.read(), "scripts/run does not install what is missing")
    finally:
        shutil.rmtree(clone, ignore_errors=True)


def start_cloud(processes, log):
    port = free_port()
    processes.start(["node", os.path.join(SOURCE, "ui", "testing", "fake-cloud.mjs"), str(port)], os.environ.copy(), log)
    cloud = FakeCloud(port)
    cloud.wait_ready()
    return cloud


class FakeCloud:
    def __init__(self, port):
        self.origin = "http://127.0.0.1:%d" % port
        self.api_url = self.origin + "/api/v1"

    def control(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.origin + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as response:
            return json.loads(response.read())

    def wait_ready(self):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                self.control("GET", "/__fake/requests")
                return
            except OSError:
                time.sleep(0.1)
        raise Failure("the fake cloud service did not start")

    def scenario(self, scenario):
        self.control("PUT", "/__fake/scenario", scenario)

    def requests(self):
        return self.control("GET", "/__fake/requests")


def main():
    with WindowRun("vestriel-road-") as run:
        processes, work, log = run.processes, run.work, run.log
        started = time.monotonic()
        try:
            check_readme_commands()
            cloud = start_cloud(processes, log)
            proxy = run.close_later(CloudProxy(work, cloud))
            services = run.close_later(Services(SERVICES, SOURCE, log))
            env = private_environment(work, SHIM, proxy.port)
            env.update({
                "DBUS_SESSION_BUS_ADDRESS": services.bus,
                "VESTRIEL_OAUTH_BASE_GMAIL": services.oauth_base,
                "VESTRIEL_OAUTH_BASE_OUTLOOK": services.oauth_base,
                "VESTRIEL_IMAP_GMAIL": services.imap,
                "VESTRIEL_IMAP_OUTLOOK": services.imap,
                "VESTRIEL_MODEL_HUB": services.hub,
                "SSL_CERT_FILE": services.cert_file,
                "PATH": services.browser_folder + ":" + env.get("PATH", "/usr/bin:/bin"),
            })
            oauth = {"gmail_client_id": "road-client", "gmail_client_secret": "road-secret", "microsoft_client_id": "road-ms"}
            write_config(env, {"backend": {"api_url": cloud.api_url}, "oauth": oauth})
            cloud.scenario({"kelvanes": [KELVANE], "download": base64.b64encode(POD_ARCHIVE).decode()})
            env["DISPLAY"] = start_xvfb(processes, env, log)
            driver = start_driver(processes, env, log, APP)

            # The pod road, from a fresh start.
            new_session(driver)
            page = Page(driver)
            road = Road(work, env, driver, services, cloud)
            road.profile(page)
            road.connect(page)
            road.building(page)
            keys = Keys(env)
            check_route(page, "/review", "Review Emails")
            walk_review(page, keys, EDITED_SUBJECT)
            # Away and back: the edit of the walk is dropped, and each page opens at its top.
            choose_in_sidebar(page, "/", "Profile Setup")
            choose_in_sidebar(page, "/review", "Review Emails")
            road.review(page)
            road.processing(page, "pod", edited=True)
            upsert = [r for r in cloud.requests() if r.get("action") == "upsert_profile"]
            check(upsert and upsert[0]["body"] == {"email": services.user, "name": "Ann Road", "role": PROFILE["role"],
                                                   "industry": PROFILE["industry"], "description": PROFILE["description"],
                                                   "rate_per_query": 0.5, "currency": "GBP"}, "profile sent as %r" % upsert[:1])
            road.done(page, "pod.zip", POD_ARCHIVE)
            choose_in_sidebar(page, "/", "Profile Setup")
            driver.end_session()

            # A restart keeps the sign-in, the profile and the result.
            new_session(driver)
            page = Page(driver)
            session = invoke(driver, "check_oauth_session", {"provider": "gmail"})
            check(session == ["ok", json.dumps({"signed_in": True, "username": services.user}, separators=(",", ":"))],
                  "the sign-in after a restart: %r" % (session,))
            saved = json.loads(driver.run("return localStorage.getItem('vestriel-progress')") or "null")
            check(saved and saved["profile"]["name"] == "Ann Road", "profile after a restart: %r" % saved)
            check(saved["kelvaneResult"]["exportId"] == "kelvane-1" and "kelvaneZipB64" not in saved["kelvaneResult"],
                  "result after a restart: %r" % saved.get("kelvaneResult"))
            check_layout(driver, "Profile Setup")
            name = page.run("return arguments[0].value", page.wait_element("input[placeholder='Your full name']"))
            check(name == "Ann Road", "the profile page after a restart shows %r" % name)
            page.click(page.wait_element("a[href='/done']"))
            page.wait_text("Kelvane Details", timeout=30)
            driver.end_session()

            # The cloud half once more, in serverless mode, the stored sign-in bringing the mail
            # back; at twice the scale, as a user with 200 % zoom sees it: every page state reflows
            # into the narrow viewport and leaves axe-core nothing but the theme's colours.
            write_config(env, {"backend": {"mode": "serverless", "api_url": cloud.api_url, "runpod_endpoint_id": "road-endpoint",
                                           "runpod_api_key": "road-key"}, "oauth": oauth})
            running = {"status": "running", "progress": 0, "total": 1}
            cloud.scenario({"kelvanes": [KELVANE], "build": {"export_id": "kelvane-2", "num_vectors": 3, "dimension": 8,
                                                             "version": "2", "kelvane_zip_b64": base64.b64encode(INLINE_ARCHIVE).decode()},
                            "extraction": [running, running, {"status": "done", "progress": 1, "total": 1}],
                            "earnings": EARNINGS})
            driver = start_driver(processes, dict(env, GDK_SCALE="2"), log, APP)
            road.driver = driver
            new_session(driver, accept_insecure_certs=True)
            page = Page(driver)
            # At twice the scale the window asks for 2400 x 1600 pixels; a 1200 x 800 screen holds
            # it at 1200 x 800, which leaves the page 600 x 400.
            keys.resize(1200, 800)
            narrow = Narrow(page, SOURCE)
            page.until(lambda: page.run("return innerWidth") == NARROW_VIEWPORT[0], "the narrow viewport")
            narrow.check_size(NARROW_VIEWPORT)
            check_layout(driver, "Profile Setup")
            narrow.check("the profile page")
            # Before any mail is gathered the building page stops at once, a page without controls;
            # it opens at its top however far down the profile was scrolled.
            check(scroll_down(page) > 0, "the profile page does not scroll at 200 %")
            page.run("history.pushState(null, '', '/building'); dispatchEvent(new PopStateEvent('popstate')); return null")
            check_route(page, "/building", "Build Kelvane")
            page.wait_text("No emails loaded. Go back and connect an account first.")
            narrow.check("a building run without mail")
            check_keyboard_scroll(page, keys, "Build Kelvane")
            choose_in_sidebar(page, "/connect", "Connect Email")
            page.wait_text("Gmail -- 5 emails", timeout=120)
            narrow.check("the connect page with its account")
            road.building(page, first=False)
            check_route(page, "/review", "Review Emails")
            page.wait_text("Select All", timeout=30)
            narrow.check("the review list")
            page.click(page.wait_element("[data-row-toggle]"))
            page.wait_element("[data-rows] table")
            narrow.check("a row open with its redactions")
            page.click(page.wait_element("[data-row-toggle]"))
            page.click(page.wait_element("[data-submit]"))
            page.wait_element("[role=dialog]")
            narrow.check("the confirmation")
            page.click(page.button("Go Back"))
            road.review(page, edit=False)
            page.wait_text("Extracting knowledge (0/1 clusters)", timeout=60, fail_on_box=True)
            narrow.check("processing")
            check_keyboard_scroll(page, keys, "Processing")
            road.processing(page, "serverless", edited=False)
            check_route(page, "/done", "Your Kelvane")
            page.wait_text("Download Kelvane", timeout=30)
            narrow.check("the done page")
            ingest = [r for r in cloud.requests() if r.get("action") == "ingest_emails"][0]
            check(ingest["headers"].get("authorization") == "Bearer road-key", "serverless key %r" % ingest["headers"])
            road.done(page, "serverless.zip", INLINE_ARCHIVE)
            downloads = [r for r in cloud.requests() if r.get("action") == "download"]
            check(not downloads, "the inline archive was fetched again: %r" % downloads)
            choose_in_sidebar(page, "/earnings", "Earnings")
            page.wait_element("main table")
            narrow.check("the earnings and their sessions")
            choose_in_sidebar(page, "/", "Profile Setup")
            driver.end_session()
            check(any(t.startswith("CONNECT api.runpod.ai:443") for t in proxy.targets), "no serverless request: %r" % proxy.targets)

            for target in proxy.targets:
                host = target.split(" ")[1] if " " in target else target
                check(host in ("fonts.googleapis.com:443", "fonts.gstatic.com:443", "api.runpod.ai:443"),
                      "an outside request: %r" % target)
            print("e2e road: passed in %.1f s" % (time.monotonic() - started))
            return 0
        except (Failure, OSError, subprocess.SubprocessError, KeyError, TypeError, ValueError) as failure:
            print("e2e road: FAILED after %.1f s: %s: %s" % (time.monotonic() - started, type(failure).__name__, failure))
            traceback.print_exc(file=sys.stdout)
            log.flush()
            with open(os.path.join(work, "services.log")) as f:
                sys.stdout.write(f.read()[-8000:])
            return 1


if __name__ == "__main__":
    sys.exit(main())
