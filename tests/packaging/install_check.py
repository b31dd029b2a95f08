#!/usr/bin/env python3
"""The Linux package: `cmake --install` of the build into a fresh prefix, then the layout,
the library resolution of the installed application, and that it starts from there.

    install_check.py BUILD_DIR ONNXRUNTIME_LIBRARY
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

BUILD = os.path.abspath(sys.argv[1])
ORT = os.path.abspath(sys.argv[2])


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def png_header(path):
    """(width, height, colour type) from the PNG's IHDR."""
    with open(path, "rb") as f:
        head = f.read(33)
    check(head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", "%s is not a PNG" % path)
    width, height, _, colour = struct.unpack(">IIBB", head[16:26])
    return width, height, colour


def bare_environment(home):
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_LIBRARY_PATH", "LD_PRELOAD", "DISPLAY", "WAYLAND_DISPLAY") and not k.startswith("VESTRIEL_")}
    env.update({"HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CONFIG_HOME": os.path.join(home, "config"),
                "ASAN_OPTIONS": "detect_leaks=0"})
    return env


def check_layout(prefix):
    app = os.path.join(prefix, "lib", "vestriel", "vestriel")
    check(os.path.isfile(app) and os.access(app, os.X_OK), "no executable %s" % app)
    library = os.path.join(prefix, "lib", "vestriel", "libonnxruntime.so.1")
    with open(library, "rb") as installed, open(ORT, "rb") as source:
        check(installed.read() == source.read(), "the installed ONNX Runtime differs from the build's")
    with open(os.path.join(prefix, "lib", "vestriel", "onnxruntime-LICENSE")) as f:
        notice = f.read()
    check("MIT License" in notice and "Copyright (c) Microsoft Corporation" in notice, "licence notice: %r" % notice[:200])

    link = os.path.join(prefix, "bin", "vestriel")
    check(os.path.islink(link), "bin/vestriel is not a link")
    check(os.path.realpath(link) == os.path.realpath(app), "bin/vestriel points at %s" % os.path.realpath(link))

    desktop = os.path.join(prefix, "share", "applications", "com.vestriel.app.desktop")
    with open(desktop) as f:
        lines = f.read().splitlines()
    check(lines[0] == "[Desktop Entry]", "desktop entry starts with %r" % lines[0])
    entry = dict(line.split("=", 1) for line in lines[1:] if "=" in line)
    expected = {"Type": "Application", "Name": "Vestriel", "Exec": "vestriel", "Icon": "vestriel", "Terminal": "false",
                "StartupWMClass": "vestriel"}
    for key, value in expected.items():
        check(entry.get(key) == value, "desktop entry %s=%r, expected %r" % (key, entry.get(key), value))
    if shutil.which("desktop-file-validate"):
        result = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
        check(result.returncode == 0, "desktop-file-validate: %s" % result.stdout)

    for side in (32, 128, 256):
        icon = os.path.join(prefix, "share", "icons", "hicolor", "%dx%d" % (side, side), "apps", "vestriel.png")
        check(png_header(icon) == (side, side, 6), "%s: %r, expected %dx%d RGBA" % (icon, png_header(icon), side, side))


def check_library_resolution(prefix):
    app = os.path.join(prefix, "lib", "vestriel", "vestriel")
    dynamic = subprocess.run(["readelf", "-d", app], capture_output=True, text=True, check=True).stdout
    check("[$ORIGIN]" in dynamic, "no $ORIGIN search path in the installed application:\n%s" % dynamic)
    env = bare_environment(tempfile.mkdtemp(prefix="vestriel-install-home-"))
    listed = subprocess.run(["ldd", app], capture_output=True, text=True, env=env).stdout
    found = [line.split("=>")[1].split("(")[0].strip() for line in listed.splitlines() if "libonnxruntime.so.1 =>" in line]
    check(found and os.path.realpath(found[0]) == os.path.realpath(os.path.join(prefix, "lib", "vestriel", "libonnxruntime.so.1")),
          "ldd %s finds ONNX Runtime at %r" % (app, found))
    # Started through the link (the loader takes $ORIGIN from the link's target), without a
    # display: the libraries load, then the shell gives up with its one line and status 101.
    result = subprocess.run([os.path.join(prefix, "bin", "vestriel")], env=env, capture_output=True, text=True,
                            timeout=60, stdin=subprocess.DEVNULL)
    lines = result.stderr.splitlines()
    check(result.returncode == 101 and len(lines) == 1, "the installed application without a display: status %d, %r"
          % (result.returncode, lines))
    shutil.rmtree(env["HOME"], ignore_errors=True)


def main():
    prefix = tempfile.mkdtemp(prefix="vestriel-install-")
    try:
        install = ["cmake", "--install", BUILD, "--prefix", prefix]
        # The test build has the test hooks: installing it must be asked for.
        plain = {k: v for k, v in os.environ.items() if k != "VESTRIEL_INSTALL_TEST_BUILD"}
        refused = subprocess.run(install, capture_output=True, text=True, env=plain)
        check(refused.returncode != 0 and "never installed" in refused.stderr,
              "a test-hooks build was installed without being asked for:\n%s%s" % (refused.stdout, refused.stderr))
        result = subprocess.run(install, capture_output=True, text=True, env={**plain, "VESTRIEL_INSTALL_TEST_BUILD": "1"})
        check(result.returncode == 0, "cmake --install failed:\n%s%s" % (result.stdout, result.stderr))
        check_layout(prefix)
        check_library_resolution(prefix)
        print("packaging: passed")
        return 0
    except (Failure, OSError, subprocess.SubprocessError) as failure:
        print("packaging: FAILED: %s" % failure)
        return 1
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
