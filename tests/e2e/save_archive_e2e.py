#!/usr/bin/env python3
"""The archive saved from the Done page of the real window, under Xvfb.

    save_archive_e2e.py APP REGEX_SHIM

Starts the fake cloud service (node ui/testing/fake-cloud.mjs PORT) serving one listed
knowledge base and its archive, points the application's configuration at it, opens the Done
page with a saved progress record that holds a build result (without an inline archive, as after
a restart), presses "Download Kelvane" and answers the shell's save dialog with xdotool. Checks
that the file at the chosen path holds the served archive byte for byte, that the default name
lands in the application's folder when the user just confirms, that a cancelled dialog writes
nothing and shows nothing, and that the export download carried no key. Every process it
starts is ended by pid.
"""

import base64
import io
import json
import os
import subprocess
import sys
import time
import urllib.request
import zipfile

from window_support import (Driver, Failure, ProxyTrap, WindowRun, answer_dialog, check, check_layout,
                            check_only_fonts_left, free_port, private_environment, report_failure, start_xvfb,
                            write_config)

APP = os.path.abspath(sys.argv[1])
SHIM = os.path.abspath(sys.argv[2])
UI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui")

# Straight to loopback, whatever proxy the test's own environment names.
DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def archive_bytes():
    """A real ZIP archive with an incompressible member, so every byte value crosses the page."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("index.faiss", os.urandom(200 * 1024))
        archive.writestr("manifest.json", json.dumps({"version": 3, "vectors": 9}))
    return buffer.getvalue()


def fake_request(origin, method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(origin + path, data=data, method=method, headers={"Content-Type": "application/json"})
    with DIRECT.open(request, timeout=10) as response:
        return json.loads(response.read())


def start_fake_cloud(processes, log):
    port = free_port()
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    processes.start(["node", os.path.join(UI, "testing", "fake-cloud.mjs"), str(port)], env, log)
    origin = "http://127.0.0.1:%d" % port
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            fake_request(origin, "GET", "/__fake/requests")
            return origin
        except OSError:
            time.sleep(0.1)
    raise Failure("the fake cloud service did not start")


def start_driver_in(processes, env, log, folder):
    """WebKitWebDriver started in `folder`, so the application it starts has that folder as its
    working directory, where the save dialog opens when no folder is suggested."""
    port = free_port()
    processes.start(["WebKitWebDriver", "--host=127.0.0.1", "--port=%d" % port], env, log, cwd=folder)
    driver = Driver(port, APP)
    driver.wait_ready()
    return driver


PAGE_STATE = """
const buttons = [...document.querySelectorAll('main button')];
const download = buttons.find((b) => b.textContent === 'Download Kelvane' || b.textContent === 'Saving...');
const alert = document.querySelector('main [role="alert"]');
return [download ? download.textContent : null, download ? download.disabled : null, alert ? alert.textContent : null];
"""


def wait_idle(driver):
    """Waits until the download button reads "Download Kelvane" and is enabled again; gives the
    error text shown, or None."""
    deadline = time.monotonic() + 30
    state = None
    while time.monotonic() < deadline:
        state = driver.run(PAGE_STATE)
        if state[0] == "Download Kelvane" and state[1] is False:
            return state[2]
        time.sleep(0.1)
    raise Failure("the download did not finish: %r" % (state,))


def download(driver, env, keys):
    driver.run("""
[...document.querySelectorAll('main button')].find((b) => b.textContent === 'Download Kelvane').click();
return null""")
    answer_dialog(env, keys)
    return wait_idle(driver)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    with WindowRun("vestriel-e2e-save-") as run:
        processes, work, log = run.processes, run.work, run.log
        proxy = run.close_later(ProxyTrap())
        env = private_environment(work, SHIM, proxy.port)
        started = time.monotonic()
        try:
            archive = archive_bytes()
            origin = start_fake_cloud(processes, log)
            entry = {"kelvane_id": "kelvane-7", "version": 3, "num_vectors": 9, "total_earned": 1.5,
                     "profile": {"name": "Ada Lovelace"}}
            fake_request(origin, "PUT", "/__fake/scenario",
                         {"kelvanes": [entry], "download": base64.b64encode(archive).decode()})
            write_config(env, {"backend": {"api_url": origin + "/api/v1", "api_key": "pod-key"}})

            env["DISPLAY"] = start_xvfb(processes, env, log)
            app_folder = os.path.join(work, "app-folder")
            os.makedirs(app_folder)
            driver = start_driver_in(processes, env, log, app_folder)
            driver.new_session()
            driver.wait_for_page()
            progress = {
                "profile": {"name": "Ada Lovelace", "email": "ada@example.org"},
                "connectedAccounts": [{"provider": "gmail", "email": "ada@example.org", "status": "connected", "emailCount": 4}],
                "projectId": "project-1", "buildComplete": True,
                "kelvaneResult": {"exportId": "kelvane-7", "numVectors": 9, "dimension": 384, "version": 3,
                                  "downloadUrl": origin + "/api/v1/export/kelvane-7/download"},
            }
            driver.run("localStorage.setItem('vestriel-progress', arguments[0]); location.href = 'vestriel://localhost/done';"
                       " return null", json.dumps(progress))
            time.sleep(0.4)
            driver.wait_for_page()
            check_layout(driver, "Your Kelvane")
            deadline = time.monotonic() + 30
            while driver.run(PAGE_STATE)[0] is None and time.monotonic() < deadline:
                time.sleep(0.1)

            # The user picks a path of their own.
            chosen = os.path.join(env["HOME"], "Archives", "my-kelvane.zip")
            os.makedirs(os.path.dirname(chosen))
            shown = download(driver, env, ["ctrl+a", "type:" + chosen, "Return"])
            check(shown is None, "the download showed %r" % shown)
            check(os.path.exists(chosen), "nothing was written to the chosen path")
            check(read(chosen) == archive, "the chosen file holds other bytes than the served archive")
            with zipfile.ZipFile(chosen) as saved:
                check(saved.testzip() is None, "the saved archive is damaged")

            # The user just confirms the suggested name.
            shown = download(driver, env, ["Return"])
            suggested = os.path.join(app_folder, "knowledge-kelvane-v3.zip")
            check(shown is None, "the second download showed %r" % shown)
            check(os.path.exists(suggested), "the suggested name was not used: %r" % os.listdir(app_folder))
            check(read(suggested) == archive, "the file of the suggested name holds other bytes")

            # Cancelling writes nothing and shows nothing.
            os.remove(suggested)
            shown = download(driver, env, ["Escape"])
            check(shown is None, "a cancelled dialog showed %r" % shown)
            check(not os.path.exists(suggested), "a cancelled dialog wrote a file")

            requests = [(r["method"], r["path"], "x-api-key" in r["headers"])
                        for r in fake_request(origin, "GET", "/__fake/requests")]
            download_request = ("GET", "/api/v1/export/kelvane-7/download", False)
            check(requests == [("GET", "/api/v1/kelvanes", True)] + [download_request] * 3,
                  "requests to the cloud: %r" % requests)
            driver.end_session()
            check_only_fonts_left(proxy)
            print("e2e save archive: passed in %.1f s" % (time.monotonic() - started))
            return 0
        except (Failure, OSError, subprocess.SubprocessError) as failure:
            return report_failure("save archive", failure, work, log)


if __name__ == "__main__":
    sys.exit(main())
