#!/usr/bin/env python3
"""A long run of the sanitized window, to show that nothing the sanitizers report turns up
late (JavaScriptCore's garbage collector and teardown run minutes after start). Not part of
ctest; run by hand on the test build:

    tests/e2e/sanitizer_soak.py build/vestriel build/libposix_regex_shim.so [IDLE_SECONDS]

Keeps the window open and idle for IDLE_SECONDS (default 300), checking every 10 s that the
application is alive, then walks through every page, closes the window, and fails when the
application died or its standard error holds a sanitizer report.
"""

import os
import subprocess
import sys
import tempfile
import time

from window_support import (Failure, Processes, ProxyTrap, check, private_environment, report_failure, start_driver,
                            start_xvfb)

APP = os.path.abspath(sys.argv[1])
SHIM = os.path.abspath(sys.argv[2])
IDLE_SECONDS = int(sys.argv[3]) if len(sys.argv) > 3 else 300

PAGES = ["/", "/connect", "/building", "/review", "/processing", "/done", "/improve", "/earnings", "/"]
REPORTS = ("runtime error:", "AddressSanitizer", "UndefinedBehaviorSanitizer", "LeakSanitizer")


def alive(app):
    return subprocess.run(["pgrep", "-f", "^" + app], capture_output=True).returncode == 0


def main():
    processes = Processes()
    proxy = ProxyTrap()
    work = tempfile.mkdtemp(prefix="vestriel-soak-")
    env = private_environment(work, SHIM, proxy.port)
    log_path = os.path.join(work, "services.log")
    log = open(log_path, "w")
    started = time.monotonic()
    try:
        env["DISPLAY"] = start_xvfb(processes, env, log)
        driver = start_driver(processes, env, log, APP)
        driver.new_session()
        driver.wait_for_page()
        while time.monotonic() - started < IDLE_SECONDS:
            time.sleep(10)
            check(alive(APP), "the application ended while idle, after %.0f s" % (time.monotonic() - started))
        for page in PAGES:
            driver.run("history.pushState({}, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate')); return null",
                       page)
            time.sleep(3)
            check(alive(APP), "the application ended on %s" % page)
            check(driver.run("return location.pathname") is not None, "no page on %s" % page)
        driver.end_session()
        time.sleep(5)
        log.flush()
        with open(log_path, errors="replace") as f:
            text = f.read()
        found = [line for line in text.splitlines() if any(r in line for r in REPORTS)]
        check(not found, "sanitizer reports: %r" % found[:5])
        print("soak: passed in %.0f s" % (time.monotonic() - started))
        return 0
    except Failure as failure:
        return report_failure("soak", failure, work, log)
    finally:
        processes.stop_all()
        proxy.close()


if __name__ == "__main__":
    sys.exit(main())
