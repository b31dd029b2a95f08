#!/usr/bin/env python3
"""The review page in the real window with the real bridge and backend, at mailbox size.

    bench/review_window_bench.py APP [--shim REGEX_SHIM] [--messages N] [--baseline M] [--reps R]

APP is a VESTRIEL_TEST_HOOKS build (only that build lets WebDriver drive the window), e.g.
build/vestriel (sanitizers on: pass --shim build/libposix_regex_shim.so, as the window tests
do) or a test-hooks build without sanitizers:

    cmake -S . -B build/hooks-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DVESTRIEL_TEST_HOOKS=ON -DVESTRIEL_SANITIZE=OFF -DVESTRIEL_TESTS=OFF
    cmake --build build/hooks-release -j 3 --target vestriel
    bench/review_window_bench.py build/hooks-release/vestriel

Two windows run side by side under one Xvfb, each with its own WebKitWebDriver and private
HOME holding the tiny embedding model of tests/fixtures: the baseline with M messages (default
500) and the measured one with N (default 20000). Each window generates its messages in the
page (about 2 KB of text with names, addresses and phone numbers each; the first one has a
20 KB body), hands them to the backend through the bridge and runs the local pipeline
(set_raw_emails, scrub, de-duplication, embedding, clustering, classification). Then, taking
turns between the two windows R times (default 5), it times the review page's first render
(from the navigation until the rows are drawn, the two list fetches and their parsing
included) and each action, from the event to the next frame the webview draws; then real key
presses sent to each window with xdotool (a word typed into the search field letter by letter
and taken back, a letter typed into an open row's body and taken back, with and without a
search), each from the page's keydown to the next frame drawn after its input. It prints the
medians of both, their ratio (how much the page slows down with the list), and the target.
The figures are the webview's own clock. The webview's processes are never sanitized, so the
sanitizer build slows only the backend's share (at 2,000 messages its pipeline ran 2 to 7
times slower than the test-hooks build without sanitizers), and on a busy machine WebDriver
can lose its window during the long commands: measure with the build without sanitizers.
The shell has the webview paint on the CPU unless WEBKIT_SKIA_ENABLE_CPU_RENDERING is set
already; under Xvfb that halves the time of each action against painting through Mesa's
software GL, which the webview picks otherwise.
Every process started here is ended by pid.
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from window_support import (Failure, Processes, ProxyTrap, check, check_layout, private_environment,  # noqa: E402
                            start_driver, start_xvfb, write_config, xdotool)

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
MODEL_FILES = {
    "model.onnx": os.path.join(SOURCE, "tests", "fixtures", "onnx", "embedder.onnx"),
    "tokenizer.json": os.path.join(SOURCE, "tests", "fixtures", "tokenizers", "all-MiniLM-L6-v2", "tokenizer.json"),
}

# Builds the messages in the page (a fixed seed), so that the driver does not carry them. It
# yields between slices: a page that keeps its thread for seconds is taken for a hung one.
GENERATE = r"""
const [count, done] = arguments;
let seed = 12345;
const next = () => (seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0) / 4294967296;
const pick = (list) => list[Math.floor(next() * list.length)];
const words = ('budget contract meeting quarter review proposal client invoice schedule project deadline draft '
  + 'analysis report figures margin forecast supplier delivery clause payment renewal audit hiring team '
  + 'offsite travel booking agenda minutes decision risk compliance policy update migration release '
  + 'roadmap pricing discount customer feedback support ticket escalation vendor lease office holiday '
  + 'dinner weekend family birthday garden football concert recipe school ').trim().split(/\s+/);
const first = ['Alice', 'Bruno', 'Chiara', 'Daniel', 'Elena', 'Farid', 'Greta', 'Hugo', 'Ines', 'Jonas'];
const last = ['Moreau', 'Schmidt', 'Rossi', 'Novak', 'Silva', 'Keller', 'Dubois', 'Larsen', 'Costa', 'Weber'];
function body(bytes) {
  const name = pick(first), surname = pick(last);
  let text = `Hi ${name},\n\n`;
  while (text.length < bytes) {
    const roll = next();
    if (roll < 0.02) text += `Write to ${name.toLowerCase()}.${surname.toLowerCase()}@example.org about it. `;
    else if (roll < 0.03) text += `Call me on 020 7946 ${String(Math.floor(next() * 10000)).padStart(4, '0')}. `;
    else if (roll < 0.04) text += `${pick(first)} ${pick(last)} agreed. `;
    else {
      const sentence = Array.from({ length: 8 + Math.floor(next() * 10) }, () => pick(words)).join(' ');
      text += sentence.charAt(0).toUpperCase() + sentence.slice(1) + '. ';
    }
  }
  return text + `\n\nBest,\nAda Lovelace\n`;
}
const mails = [];
const slice = () => {
  for (let i = mails.length; i < count && i < mails.length + 500; i++) {
    mails.push({
      id: `raw-${i}`, from: 'Ada Lovelace <ada@gmail.com>', to: [`${pick(first).toLowerCase()}@example.org`], cc: [],
      subject: Array.from({ length: 3 + Math.floor(next() * 4) }, () => pick(words)).join(' '),
      date: new Date(Date.UTC(2024, 0, 1) + i * 3600000).toUTCString(),
      body: body(i === 0 ? 20000 : 1800 + Math.floor(next() * 400)), message_id: `<m${i}@example.org>`,
    });
  }
  if (mails.length < count) return setTimeout(slice, 0);
  window.__benchMails = mails;
  done(mails.length);
};
slice();
"""

# One backend command through the real bridge, started here and polled for (WebDriver gives up
# on a script that runs for more than about half a minute); leaves ['ok', size of the reply]
# or the failure in window.__benchReply.
COMMAND = r"""
const [name, args] = arguments;
const sent = name === 'set_raw_emails' ? { emails: window.__benchMails } : args;
window.__benchReply = null;
window.__VESTRIEL__.invoke(name, sent).then(
  (value) => { window.__benchReply = ['ok', Array.isArray(value) ? value.length : value]; },
  (reason) => { window.__benchReply = ['failed', String(reason)]; });
return null;
"""

# The kept list as the review page gets it: the time of the call through the bridge (the
# backend's JSON, the transfer and the page's parse) and the size of its JSON text.
FETCH = r"""
const done = arguments[arguments.length - 1];
const start = performance.now();
window.__VESTRIEL__.invoke('get_deduped_emails', {}).then((kept) => {
  const took = performance.now() - start;
  let bytes = 0;
  for (let i = 0; i < kept.length; i += 1000) bytes += JSON.stringify(kept.slice(i, i + 1000)).length;
  done([kept.length, bytes, took]);
}, (reason) => done(['failed', String(reason)]));
"""

PIPELINE = [("set_raw_emails", {}), ("update_settings", {"nerEnabled": False}), ("scrub_emails", {}),
            ("deduplicate_emails", {}), ("embed_emails", {}), ("cluster_emails", {}),
            ("classify_emails", {"jobTitle": "Counsel", "industry": "Law"})]

# Leaves the page for the profile and comes back to the review; the time runs until the rows
# are on the page and the next frame after them has been drawn.
FIRST_RENDER = r"""
const done = arguments[arguments.length - 1];
const go = (path) => { history.pushState({}, '', path); dispatchEvent(new PopStateEvent('popstate')); };
go('/');
setTimeout(() => {
  const start = performance.now();
  go('/review');
  const poll = () => {
    if (document.querySelector('[data-submit]') || document.querySelector('main [role="alert"]')) {
      const alert = document.querySelector('main [role="alert"]');
      if (alert) return done(['failed', alert.textContent]);
      document.body.getBoundingClientRect();
      requestAnimationFrame(() => setTimeout(() => done(performance.now() - start), 0));
      return;
    }
    setTimeout(poll, 1);
  };
  poll();
}, 300);
"""

# One action on the review page: the event, the page's own work, and the next drawn frame.
ACTION = r"""
const [action, done] = arguments;
const button = (text) => [...document.querySelectorAll('main button')].find((b) => b.textContent === text);
const header = (index) => document.querySelectorAll('[data-rows] > [data-row-id] [data-row-header]')[index];
const typeInto = (value) => {
  const input = document.querySelector('input[placeholder="Search emails..."]');
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
const actions = {
  'select all': () => button('Select All').click(),
  'deselect all': () => button('Deselect All').click(),
  'select all work': () => button('Select All Work').click(),
  'filter work': () => document.querySelector('[data-filter="work"]').click(),
  'filter all': () => document.querySelector('[data-filter="all"]').click(),
  'search set': () => typeInto('bu'),
  'search cleared': () => typeInto(''),
  'next page': () => button('Next').click(),
  'previous page': () => button('Previous').click(),
  'tick a row': () => document.querySelector('[data-rows] input[type="checkbox"]').click(),
  'open a row': () => header(1).click(),
  'close a row': () => header(1).click(),
  'open the 20 KB body': () => header(0).click(),
  'close the 20 KB body': () => header(0).click(),
};
const start = performance.now();
actions[action]();
const handled = performance.now();
document.body.getBoundingClientRect();
const laidOut = performance.now();
requestAnimationFrame(() => setTimeout(() => done([performance.now() - start, handled - start, laidOut - handled]), 0));
"""

# Each is done and then undone, so every repetition starts from the same page. "search set"
# puts a whole text into the field at once (as a paste does), and "search cleared" empties it.
ACTIONS = ["select all", "deselect all", "select all work", "filter work", "filter all", "search set",
           "search cleared", "next page", "previous page", "tick a row", "tick a row", "open a row", "close a row",
           "open the 20 KB body", "close the 20 KB body"]

# Real key presses, as X delivers them to the window: the time runs from the page's keydown to
# the next frame drawn after the field's input event (the page's handling and React's render
# included). Installed once per page; each input leaves its time in window.__keyTimes.
KEY_CLOCK = r"""
if (!window.__keyClock) {
  window.__keyClock = true;
  window.__keyTimes = [];
  document.addEventListener('keydown', (e) => {
    const now = performance.now();
    window.__keyStart = e.timeStamp > 0 && e.timeStamp <= now ? e.timeStamp : now;
  }, true);
  document.addEventListener('input', () => {
    const start = window.__keyStart;
    const handled = performance.now() - start;
    requestAnimationFrame(() => setTimeout(() => window.__keyTimes.push([performance.now() - start, handled]), 0));
  });
}
return null;
"""

# Puts focus in the search field (empty), or at the end of the open row's body; `search` is
# the search text to leave in the field.
KEY_TARGET = r"""
const [target, search, row, done] = arguments;
const field = document.querySelector('input[placeholder="Search emails..."]');
const set = (input, value) => {
  const proto = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
// React draws the page after the script's task, so each step waits for the one before to be
// drawn (a panel just opened is not to be timed with the first key).
const later = (step) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(step, 200)));
if (field.value !== search) set(field, search);
later(() => {
  const headers = document.querySelectorAll('[data-rows] > [data-row-id] [data-row-header]');
  const open = document.querySelector('[data-rows] textarea');
  if ((target === 'body') !== (open !== null)) headers[row].click();
  later(() => {
    const element = target === 'body' ? document.querySelector('[data-rows] textarea') : field;
    element.focus();
    element.setSelectionRange(element.value.length, element.value.length);
    window.__keyTimes = [];
    done(null);
  });
});
"""

# Per repetition, a word typed into the empty search field letter by letter and taken back
# with Backspace, each key timed; the words differ, so no repetition meets the results of an
# earlier one. Then a letter typed into the open row's body and taken back, without a search
# and under one that every row matches near its end.
SEARCH_WORDS = ["budget", "contract", "meeting", "quarter", "review", "schedule", "deadline", "invoice", "holiday",
                "football", "pricing", "minutes"]
KEY_ACTIONS = ["search keystroke", "search Backspace", "body keystroke", "body keystroke under a search"]


def window_ids(env):
    return set(xdotool(env, "search", "--onlyvisible", "--name", "^Vestriel$").split())


class Window:
    def __init__(self, processes, env, log, app, count):
        self.count = count
        self.env = env
        before = window_ids(env)
        self.driver = start_driver(processes, env, log, app)
        self.driver.new_session()
        self.driver.request("POST", "/session/%s/timeouts" % self.driver.session, {"script": 1800000})
        self.driver.wait_for_page()
        check_layout(self.driver, "Profile Setup")
        # The X window of this session, for the key presses: the one that was not there before.
        deadline = time.monotonic() + 20
        while not window_ids(env) - before:
            check(time.monotonic() < deadline, "no window of its own for %d messages" % count)
            time.sleep(0.1)
        self.window = sorted(window_ids(env) - before)[0]

    def run_async(self, script, *args, timeout=60):
        return self.driver.request("POST", "/session/%s/execute/async" % self.driver.session,
                                   {"script": script, "args": list(args)}, timeout=timeout)["value"]

    def load(self):
        started = time.monotonic()
        self.steps = []
        try:
            made = self.run_async(GENERATE, self.count, timeout=600)
        except Failure as failure:
            raise Failure("generating %d messages: %s" % (self.count, failure))
        check(made == self.count, "generating %d messages: %r" % (self.count, made))
        for name, args in PIPELINE:
            step = time.monotonic()
            self.driver.run(COMMAND, name, args)
            reply, misses = None, 0
            while reply is None:
                time.sleep(0.2)
                try:
                    reply = self.driver.run("return window.__benchReply")
                except Failure as failure:
                    # While a command keeps every core busy (more so under the sanitizers) the
                    # driver now and then fails a poll; only a run of failures ends the bench.
                    misses += 1
                    if misses > 20:
                        raise Failure("%s on %d messages: %s" % (name, self.count, failure))
                    time.sleep(1)
            check(reply[0] == "ok", "%s on %d messages: %r" % (name, self.count, reply))
            self.steps.append("%s %.1f s" % (name, time.monotonic() - step))
        self.driver.run("window.__benchMails = undefined; return null")
        self.kept, self.reply_bytes, self.fetched = self.fetch()
        print("  %d messages: %d kept, the list's JSON %.1f MB, loaded in %.0f s (%s)"
              % (self.count, self.kept, self.reply_bytes / 1e6, time.monotonic() - started, ", ".join(self.steps)),
              flush=True)

    def fetch(self):
        reply = self.run_async(FETCH, timeout=600)
        check(reply[0] != "failed", "get_deduped_emails: %r" % (reply,))
        return reply

    def first_render(self):
        value = self.run_async(FIRST_RENDER, timeout=120)
        check(not isinstance(value, list), "the review page: %r" % (value,))
        return value

    def action(self, name):
        return self.run_async(ACTION, name)

    def keystrokes(self, target, search, keys):
        """Presses `keys` in the window, focus at `target` ("search" or "body" of the second row)
        and `search` in the search field; gives the time of each, and of the page's handling in it."""
        self.driver.run(KEY_CLOCK)
        self.run_async(KEY_TARGET, target, search, 1)
        xdotool(self.env, "windowfocus", "--sync", self.window)
        for pressed, key in enumerate(keys, 1):
            xdotool(self.env, "key", "--clearmodifiers", key)
            # One key at a time: the next waits for the frame of the one before.
            deadline = time.monotonic() + 20
            while len(self.driver.run("return window.__keyTimes")) < pressed:
                check(time.monotonic() < deadline, "no input in %s after %s" % (target, key))
                time.sleep(0.02)
        return self.driver.run("return window.__keyTimes")


def window_environment(work, name, shim, proxy_port):
    env = private_environment(os.path.join(work, name), shim or "", proxy_port)
    if not shim:
        for key in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS"):
            env.pop(key, None)
    write_config(env, {"backend": {"api_url": "http://127.0.0.1:9/api/v1"}})
    models = os.path.join(env["XDG_DATA_HOME"], "com.vestriel.app", "models", "minilm-l6-v2")
    os.makedirs(models, exist_ok=True)
    for name, source in MODEL_FILES.items():
        shutil.copyfile(source, os.path.join(models, name))
    return env


def report(title, target, baseline, measured, base_count, count, script=None):
    b, m = statistics.median(baseline), statistics.median(measured)
    verdict = "ok" if m < target else "OVER"
    page = "  (script %5.1f ms)" % statistics.median(script) if script else ""
    print("  %-22s %8.1f ms at %5d  %8.1f ms at %5d  ratio %5.2f  target < %d ms: %-4s%s"
          % (title, b, base_count, m, count, m / b if b > 0 else float("inf"), target, verdict, page), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("--shim", default=None)
    parser.add_argument("--messages", type=int, default=20000)
    parser.add_argument("--baseline", type=int, default=500)
    parser.add_argument("--reps", type=int, default=5)
    options = parser.parse_args()
    app = os.path.abspath(options.app)
    shim = os.path.abspath(options.shim) if options.shim else None

    processes = Processes()
    proxy = ProxyTrap()
    work = tempfile.mkdtemp(prefix="vestriel-review-bench-")
    log = open(os.path.join(work, "services.log"), "w")
    try:
        display_env = window_environment(work, "display", shim, proxy.port)
        display = start_xvfb(processes, display_env, log)
        windows = []
        for name, count in (("baseline", options.baseline), ("measured", options.messages)):
            env = window_environment(work, name, shim, proxy.port)
            env["DISPLAY"] = display
            windows.append(Window(processes, env, log, app, count))
        print("review page in the window of %s%s" % (app, " (sanitizers, shim preloaded)" if shim else ""), flush=True)
        for window in reversed(windows):
            window.load()
        base, measured = windows
        # The list is fetched once more only at load: each fetch leaves tens of megabytes for the
        # page's collector, and WebKit's heap has been seen to give up after a dozen of them.
        renders, fetches = ([], []), ([base.fetched], [measured.fetched])
        for _ in range(options.reps):
            for index, window in enumerate(windows):
                renders[index].append(window.first_render())
        print("medians of %d runs, taking turns; an action's time runs from its event to the next frame drawn,"
              % options.reps)
        print("the script part is the page's own handling of the event (React's render included):")
        report("first render", 500, renders[0], renders[1], base.kept, measured.kept)
        report("kept list via bridge", 500, fetches[0], fetches[1], base.kept, measured.kept)  # one run each
        times = {name: ([], [], []) for name in ACTIONS}
        for _ in range(options.reps):
            for name in ACTIONS:
                for index, window in enumerate(windows):
                    total, handled, _ = window.action(name)
                    times[name][index].append(total)
                    if index == 1:
                        times[name][2].append(handled)
        for name in dict.fromkeys(ACTIONS):
            report(name, 50, times[name][0], times[name][1], base.kept, measured.kept, times[name][2])
        keyed = {name: ([], [], []) for name in KEY_ACTIONS}
        for rep in range(options.reps):
            word = SEARCH_WORDS[rep % len(SEARCH_WORDS)]
            for index, window in enumerate(windows):
                runs = [("search keystroke", ("search", "", list(word))),
                        ("search Backspace", ("search", word, ["BackSpace"] * len(word))),
                        ("body keystroke", ("body", "", ["x", "BackSpace"])),
                        ("body keystroke under a search", ("body", "best", ["x", "BackSpace"]))]
                for name, args in runs:
                    for total, handled in window.keystrokes(*args):
                        keyed[name][index].append(total)
                        if index == 1:
                            keyed[name][2].append(handled)
                window.keystrokes("search", "", [])
        print("real key presses, from the keydown to the next frame drawn after the input (every key of %d runs):"
              % options.reps)
        for name in KEY_ACTIONS:
            report(name, 50, keyed[name][0], keyed[name][1], base.kept, measured.kept, keyed[name][2])
            report(name + ", slowest", 50, [max(keyed[name][0])], [max(keyed[name][1])], base.kept, measured.kept)
        return 0
    except (Failure, OSError) as failure:
        print("review window bench: FAILED: %s" % failure)
        log.flush()
        with open(os.path.join(work, "services.log")) as f:
            sys.stdout.write(f.read()[-12000:])
        return 1
    finally:
        processes.stop_all()
        proxy.close()
        log.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
