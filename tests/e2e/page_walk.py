"""The pages as a keyboard user and a user at 200 % zoom meet them in the real window: real key
presses through xdotool (WebKitGTK gives some keys other names than Chromium does), focus
and scroll position after route changes, the review's confirmation and search under the
keyboard, and at a 600 px wide viewport the reflow checks of reflow_check.js and axe-core.
"""

import os
import time

from window_support import Failure, check, xdotool

HERE = os.path.dirname(os.path.abspath(__file__))

# The focused element, told apart as a user would: "body", "heading NAME", or the tag and name.
FOCUSED = """
const e = document.activeElement;
if (e === null || e === document.body) return 'body';
const name = (e.getAttribute('aria-label') || e.getAttribute('placeholder') || e.textContent || '').replace(/\\s+/g, ' ').trim();
if (e.id === 'page-heading') return 'heading ' + name;
if (e.tagName === 'MAIN') return 'main ' + (document.getElementById(e.getAttribute('aria-labelledby'))?.textContent ?? '');
return (e.tagName.toLowerCase() + ' ' + name.slice(0, 80)).trim();
"""

MAIN_SCROLL = "const m = document.querySelector('main'); return [m.scrollTop, m.scrollHeight - m.clientHeight]"


class Keys:
    """Key presses into the application's window, as the X server delivers a user's."""

    def __init__(self, env):
        self.env = env

    def window(self):
        found = xdotool(self.env, "search", "--onlyvisible", "--name", "^Vestriel$").split()
        check(found, "no window to type into")
        return found[-1]

    def press(self, *keys):
        xdotool(self.env, "windowfocus", "--sync", self.window())
        for key in keys:
            xdotool(self.env, "key", "--clearmodifiers", key)
            time.sleep(0.15)

    def resize(self, width, height):
        """Sizes the window to `width` x `height` pixels of the screen, as a user does."""
        xdotool(self.env, "windowsize", "--sync", self.window(), str(width), str(height))

    def type(self, text):
        xdotool(self.env, "windowfocus", "--sync", self.window())
        xdotool(self.env, "type", "--delay", "40", text)
        time.sleep(0.2)


def focused(page):
    return page.run(FOCUSED)


def focus_settles(page, expected, what, timeout=5):
    """Waits until focus is on `expected` (a FOCUSED text); fails with what it is on."""
    deadline = time.monotonic() + timeout
    while True:
        now = focused(page)
        if now == expected:
            return
        if time.monotonic() > deadline:
            raise Failure("%s: focus on %r, expected %r" % (what, now, expected))
        time.sleep(0.1)


def scroll_down(page):
    """Scrolls the content area to its end; gives how far it went."""
    return page.run("const m = document.querySelector('main'); m.scrollTop = m.scrollHeight; return m.scrollTop")


def check_route(page, path, title):
    """After a route change: the new page is at its top, with focus on its title."""
    page.wait_path(path)
    focus_settles(page, "heading " + title, "after the route change to %s" % path)
    top = page.run(MAIN_SCROLL)[0]
    check(top == 0, "the route %s opened scrolled down by %d px" % (path, top))


def choose_in_sidebar(page, path, title):
    """Scrolls the page shown to its end, then follows the sidebar's link to `path`."""
    scroll_down(page)
    page.click(page.wait_element("aside a[href='%s']" % path))
    check_route(page, path, title)


def check_keyboard_scroll(page, keys, title):
    """A page without controls that scrolls: Tab from its title reaches the content area,
    which Page Down and the arrow keys then scroll."""
    top, room = page.run(MAIN_SCROLL)
    check(room > 0, "the %s page does not scroll at this size" % title)
    page.run("document.querySelector('main').scrollTop = 0; document.getElementById('page-heading').focus(); return null")
    keys.press("Tab")
    focus_settles(page, "main " + title, "Tab from the %s page's title" % title)
    keys.press("Page_Down")
    after_page = settled_scroll(page)
    check(after_page > 0, "Page Down did not scroll the %s page" % title)
    keys.press("Up")
    check(settled_scroll(page) < after_page, "the Up arrow did not scroll the %s page" % title)


def settled_scroll(page):
    """The content area's scroll position once a scroll that the keys started has ended (the
    webview animates it)."""
    last = None
    for _ in range(50):
        now = page.run(MAIN_SCROLL)[0]
        if now == last:
            return now
        last = now
        time.sleep(0.1)
    return last


SHOWN_SUBJECTS = "return [...document.querySelectorAll('[data-rows] [data-subject]')].map((s) => s.textContent)"


def walk_review(page, keys, subject):
    """The review under the keyboard: an edited row that leaves the search hands focus on, and
    Tab and Shift+Tab stay inside the confirmation. Leaves the page with its rows as loaded."""
    field = page.wait_element("input[placeholder='Search emails...']")
    page.run("arguments[0].focus(); return null", field)
    needle = subject.split()[1].lower()
    keys.type(needle)
    page.until(lambda: page.run(SHOWN_SUBJECTS) == [subject], "only %r found by %r" % (subject, needle))
    page.run("document.querySelector('[data-row-toggle]').focus(); return null")
    keys.press("Return")
    page.wait_element("[data-rows] input[type=text]")
    keys.press("Tab", "End")
    focus_settles(page, "input", "Tab from the open row's header")
    # Letters go from the end of the subject until the row no longer matches.
    for _ in range(len(subject)):
        keys.press("BackSpace")
        if page.run(SHOWN_SUBJECTS) == []:
            break
    check(page.run(SHOWN_SUBJECTS) == [], "the edited row stayed in the list")
    focus_settles(page, "input Search emails", "after the edited row left the list")
    keys.press("ctrl+a", "BackSpace")
    page.until(lambda: len(page.run(SHOWN_SUBJECTS)) > 1, "the rows back after the search was cleared")

    page.run("document.querySelector('[data-submit]').focus(); return null")
    keys.press("Return")
    page.wait_element("[role=dialog]")
    # (key, where focus is afterwards): Shift+Tab reaches the page as a key without a name.
    steps = [(None, "button Go Back"), ("Tab", "button Submit"), ("Tab", "button Go Back"), ("shift+Tab", "button Submit"),
             ("shift+Tab", "button Go Back"), ("shift+Tab", "button Submit"), ("Escape", "button Submit")]
    for key, expected in steps:
        if key:
            keys.press(key)
        focus_settles(page, expected, "in the confirmation after %s" % key)
    keys.press("shift+Tab", "Return")
    page.until(lambda: not page.run("return document.querySelector('[role=dialog]') !== null"), "the confirmation to close")
    submit = focused(page)
    check(submit.startswith("button Submit ") and submit.endswith(" Emails for Processing"),
          "focus after Go Back: %r" % submit)
    check(page.run("return location.pathname") == "/review", "Go Back left the page")


class Narrow:
    """The checks of a page state in a narrow window: reflow_check.js, then axe-core without
    its colour-contrast rule (the theme's colours are given)."""

    def __init__(self, page, source):
        self.page = page
        with open(os.path.join(HERE, "reflow_check.js")) as f:
            self.reflow = "return (" + f.read() + "\n)"
        with open(os.path.join(source, "ui", "node_modules", "axe-core", "axe.min.js")) as f:
            self.axe = f.read()

    def check_size(self, size):
        shown = self.page.run("return [innerWidth, innerHeight]")
        check(shown == list(size), "the narrow window's viewport is %r, expected %r" % (shown, size))

    def check(self, state):
        faults = self.page.run(self.reflow)
        check(not faults, "%s at %dpx: %s" % (state, self.page.run("return innerWidth"), "; ".join(faults[:6])))
        if not self.page.run("return typeof window.axe === 'object'"):
            self.page.run(self.axe + "\nreturn null")
        found = self.page.driver.run_async("""
const done = arguments[0];
window.axe.run(document, { rules: { 'color-contrast': { enabled: false } } }).then(
  (r) => done(r.violations.map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '))),
  (e) => done(['axe failed: ' + e]));
""")
        check(not found, "%s: axe-core finds %s" % (state, "; ".join(found)))
