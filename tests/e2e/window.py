#!/usr/bin/env python3
"""End-to-end runs of the host's window and screenshots (kestrel --window, --screenshot).

    window.py CASE --build BUILD_DIR

The window runs happen on an X server of the test's own (Xvfb, started on a free display and
stopped afterwards); the test plays real X input into it through the XTEST extension
(python3-xlib). The demo is served by nginx as in the other runs; the window cases use the
demo's bundles with the hall of tests/e2e/window_hall/ (a panel with a button and an input
field, and a log line at each change of the screen size). Exit code 0 = pass, 1 = fail,
77 = skipped.

Pictures are compared channel by channel: a pixel matches when no channel differs by more than
PIXEL_TOLERANCE, and two pictures match when at most MISMATCH_SHARE of their pixels do not
(a glyph's columns may be sampled a pixel apart by the window's driver and by the off-screen
one).
"""
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from kestrel_e2e import SOURCE, Deployment, Run, Skip, check, demo_stage, main  # noqa: E402
from nginx_fixture import Nginx  # noqa: E402

PIXEL_TOLERANCE = 8      # out of 255, per channel
MISMATCH_SHARE = 0.01    # of the picture's pixels
REFERENCE = os.path.join(HERE, "window_data")

# Colours of the demo (examples/demo), as 8-bit RGB after blending.
LOADING_BACKGROUND = (20, 26, 36)     # LoadingUI2's Background (0.08, 0.1, 0.14)
LOADING_TRACK = (41, 48, 64)          # its Slider's track (0.16, 0.19, 0.25), the fill at 0
PANEL = (26, 31, 41)                  # DemoPanel's Image (0.1, 0.12, 0.16, 0.95) over it
BUTTON = (51, 115, 204)               # btnStart's Image (0.2, 0.45, 0.8)


# --- PNG ------------------------------------------------------------------------------------

class Picture:
    def __init__(self, width, height, rgba):
        self.width, self.height, self.rgba = width, height, rgba

    def at(self, x, y):
        """The (r, g, b) of the pixel at x, y (origin top left)."""
        i = (y * self.width + x) * 4
        return tuple(self.rgba[i:i + 3])


def read_png(path):
    """An 8-bit RGBA or RGB PNG without interlacing (what the host writes)."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "%s is not a PNG file" % path)
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    check(depth == 8 and colour in (2, 6) and interlace == 0, "%s: unexpected PNG form %r" % (path, header))
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    out = bytearray(width * height * 4)
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        for x in range(width):
            o = (y * width + x) * 4
            out[o:o + channels] = line[x * channels:(x + 1) * channels]
            if channels == 3:
                out[o + 3] = 255
        previous = line
    return Picture(width, height, out)


def close_to(got, want):
    return all(abs(a - b) <= PIXEL_TOLERANCE for a, b in zip(got, want))


def expect_colours(picture, points, what):
    """points: [(x, y, (r, g, b), name)] with y from the top."""
    for x, y, want, name in points:
        got = picture.at(x, y)
        check(close_to(got, want), "%s: %s at (%d, %d) is %r, expected %r" % (what, name, x, y, got, want))


def expect_same(a, b, what):
    check((a.width, a.height) == (b.width, b.height),
          "%s: sizes differ, %dx%d against %dx%d" % (what, a.width, a.height, b.width, b.height))
    differ = 0
    for i in range(0, len(a.rgba), 4):
        if any(abs(a.rgba[i + c] - b.rgba[i + c]) > PIXEL_TOLERANCE for c in range(3)):
            differ += 1
    share = differ / float(a.width * a.height)
    check(share <= MISMATCH_SHARE, "%s: %d pixels (%.2f %%) differ by more than %d" %
          (what, differ, share * 100, PIXEL_TOLERANCE))


# --- X server and input ----------------------------------------------------------------------

def xlib():
    try:
        import Xlib  # noqa: F401
    except ImportError:
        # Debian's python3-xlib, when the interpreter running the tests is another one.
        sys.path.append("/usr/lib/python3/dist-packages")
    try:
        from Xlib import X, XK, display
        from Xlib.ext import xtest
        from Xlib.protocol import event
    except ImportError:
        raise Skip("python3-xlib is not installed (scripts/bootstrap installs it)")
    return X, XK, display, xtest, event


class Xvfb:
    """An X server on a free display, of one 1280x720 screen."""

    def __init__(self, ws):
        if shutil.which("Xvfb") is None:
            raise Skip("Xvfb is not installed (scripts/bootstrap installs it)")
        self.log = ws.sub("xvfb.log")

    def __enter__(self):
        read, write = os.pipe()
        with open(self.log, "wb") as log:
            self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x720x24", "-nolisten", "tcp"],
                                         pass_fds=(write,), stdout=log, stderr=log)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as r:
            while not number.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    break
                number += chunk
        check(number.strip().isdigit(), "Xvfb did not start (see %s)" % self.log)
        self.name = ":" + number.decode().strip()
        X, XK, display, xtest, event = xlib()
        self.X, self.XK, self.xtest, self.event = X, XK, xtest, event
        self.d = display.Display(self.name)
        return self

    def __exit__(self, *exc):
        try:
            self.d.close()
        finally:
            self.proc.terminate()
            self.proc.wait(10)
        return False

    def find_window(self, title="Kestrel", timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for w in self.d.screen().root.query_tree().children:
                try:
                    if w.get_wm_name() == title and w.get_attributes().map_state == self.X.IsViewable:
                        return w
                except Exception:
                    pass
            time.sleep(0.05)
        raise AssertionError("no window %r appeared on %s" % (title, self.name))

    def click(self, window, x, y):
        """A left click at x, y of the window (origin top left)."""
        at = window.translate_coords(self.d.screen().root, 0, 0)
        self.xtest.fake_input(self.d, self.X.MotionNotify, x=x - at.x, y=y - at.y)
        self.d.sync()
        time.sleep(0.1)
        self.xtest.fake_input(self.d, self.X.ButtonPress, 1)
        self.d.sync()
        time.sleep(0.1)
        self.xtest.fake_input(self.d, self.X.ButtonRelease, 1)
        self.d.sync()

    def key(self, keysym_name):
        code = self.d.keysym_to_keycode(self.XK.string_to_keysym(keysym_name))
        self.xtest.fake_input(self.d, self.X.KeyPress, code)
        self.xtest.fake_input(self.d, self.X.KeyRelease, code)
        self.d.sync()
        time.sleep(0.05)

    def focus(self, window):
        window.set_input_focus(self.X.RevertToParent, self.X.CurrentTime)
        self.d.sync()

    def resize(self, window, width, height):
        window.configure(width=width, height=height)
        self.d.sync()

    def close(self, window):
        """What a window manager's close button does: WM_DELETE_WINDOW."""
        protocols = self.d.intern_atom("WM_PROTOCOLS")
        delete = self.d.intern_atom("WM_DELETE_WINDOW")
        message = self.event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, self.X.CurrentTime, 0, 0, 0]))
        window.send_event(message)
        self.d.sync()


# --- the host ---------------------------------------------------------------------------------

class Host:
    """kestrel running in the background; its log is read as it grows."""

    def __init__(self, tools, ws, package, label, extra=(), display=None):
        self.log_path = ws.sub(label + ".log")
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        if display:
            env["DISPLAY"] = display
        cmd = [tools.kestrel, "--package", package, "--data", ws.sub(label + "-data"), "--log-file", self.log_path]
        self.err = open(self.log_path + ".stderr", "wb")
        self.proc = subprocess.Popen(cmd + list(extra), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self.err, env=env)

    def lines(self):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, errors="replace") as f:
            return f.read().splitlines()

    def appears(self, text, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(text in line for line in self.lines()):
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.05)
        return False

    def wait_for(self, text, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(text in line for line in self.lines()):
                return
            if self.proc.poll() is not None and not any(text in line for line in self.lines()):
                break
            time.sleep(0.05)
        raise AssertionError("no %r in the log within %ds\n--- log:\n%s" % (text, timeout, self.run().tail()))

    def finish(self, timeout=30):
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            rc = "timeout after %ds" % timeout
        self.err.close()
        return Run(rc, self.log_path)

    def run(self):
        return Run(self.proc.poll(), self.log_path)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.err.close()


class WindowHall:
    """The demo's hall with the window tests' Main and panel, published and served by nginx."""

    def __init__(self, tools, ws):
        self.tools, self.ws = tools, ws

    def __enter__(self):
        hall = self.ws.sub("hall")
        demo = os.path.join(SOURCE, "examples", "demo")
        shutil.copytree(os.path.join(demo, "hall"), hall)
        if os.path.isdir(os.path.join(demo, "game")):
            shutil.copytree(os.path.join(demo, "game"), self.ws.sub("game"))
        here = os.path.join(HERE, "window_hall")
        shutil.copyfile(os.path.join(here, "Main.lua"), os.path.join(hall, "lua", "BaseLogic", "Main.lua"))
        shutil.copyfile(os.path.join(here, "WindowPanel.prefab"), os.path.join(hall, "bundles", "demo_ui_plat", "WindowPanel.prefab"))
        with open(os.path.join(hall, "index.txt"), "a") as f:
            f.write("1002|demo_ui_plat|WindowPanel|GameObject\n")
        self.web = Nginx(self.ws.sub("www"))
        self.web.start()
        base = self.web.base_url
        r = subprocess.run([self.tools.pack, "publish", hall, "-o", self.ws.sub("www"), "--force", "--server", base],
                           capture_output=True, text=True)
        check(r.returncode == 0, "kestrel-pack publish failed: " + r.stdout + r.stderr)
        self.package = self.ws.sub("package")
        demo_stage.write_package(self.package, base, [base])
        return self

    def __exit__(self, *exc):
        self.web.stop()
        return False


# The window hall's panel: 640 x 320 in the middle of a 1280 x 720 screen; the button's centre
# is 150 px left of the screen's centre, the input field's 150 px right.
BUTTON_AT = (640 - 150, 360)
FIELD_AT = (640 + 150, 360)


def window_case(body):
    """Runs body(x, window, host) against the window hall in a window on its own X server."""
    def case(tools, ws):
        with Xvfb(ws) as x, WindowHall(tools, ws) as hall:
            host = Host(tools, ws, hall.package, "window", extra=("--window",), display=x.name)
            try:
                window = x.find_window()
                host.wait_for("window: panel WindowPanel start")
                body(x, window, host)
            finally:
                host.stop()
    case.__doc__ = body.__doc__
    return case


@window_case
def case_window_click(x, window, host):
    """A click at the button's centre reaches the hall's click listener, once."""
    x.click(window, *BUTTON_AT)
    host.wait_for("window: button btnOk clicked")
    x.click(window, 20, 20)  # outside the panel: nothing
    time.sleep(0.3)
    clicks = [line for line in host.lines() if "window: button btnOk clicked" in line]
    check(len(clicks) == 1, "expected one click, got %d" % len(clicks), host.run().tail())


@window_case
def case_window_type(x, window, host):
    """Typing into the input field after a click on it: its text follows, Backspace included."""
    x.click(window, *FIELD_AT)
    time.sleep(0.2)
    x.focus(window)
    for k in ("k", "e", "s"):
        x.key(k)
    host.wait_for("window: input kes")
    x.key("BackSpace")
    host.wait_for("window: input ke")
    x.key("Return")  # the edit ends; typing goes nowhere
    time.sleep(0.2)
    x.key("z")
    time.sleep(0.3)
    check(not any("window: input kez" in line for line in host.lines()), "typed text reached a field after Return",
          host.run().tail())


@window_case
def case_window_resize(x, window, host):
    """Resizing the window changes Screen.width and Screen.height."""
    host.wait_for("window: screen 1280 x 720")
    # A loaded machine may let the window miss a resize that lands while it is still settling:
    # another size is asked for then (what is tested is that a resize the window sees reaches
    # the scripts).
    for w, h in ((800, 600), (640, 480), (960, 540)):
        x.resize(window, w, h)
        if host.appears("window: screen %d x %d" % (w, h), timeout=8):
            host.wait_for("host: window resized to %d x %d" % (w, h))
            return
    raise AssertionError("no resize reached Screen.width\n--- log:\n" + host.run().tail())


@window_case
def case_window_close(x, window, host):
    """Closing the window ends the run like a quit: exit code 0, the shell hears it."""
    x.close(window)
    run = host.finish(timeout=20)
    log = run.tail()
    check(run.rc == 0, "exit code %r after closing the window, expected 0" % (run.rc,), log)
    check(run.has("host: the window was closed"), "the close was not logged", log)


def screenshot(tools, ws, package, label, at, display=None):
    path = ws.sub(label + ".png")
    extra = ["--fast", "--screenshot", path, "--at", str(at)]
    if display:
        extra.append("--window")
    host = Host(tools, ws, package, label, extra=extra, display=display)
    run = host.finish(timeout=60)
    check(run.rc == 0, "%s: exit code %r, expected 0" % (label, run.rc), run.tail())
    check(run.has("host: screenshot " + path + " written"), "%s: no screenshot line" % label, run.tail())
    return read_png(path)


def case_screenshot_demo(tools, ws):
    """Headless screenshots of the demo: the loading screen and the panel as each first appears
    (--at @PATH: a bundle opens in its own time, so a fixed moment of the fast game clock would
    catch the panel or not), each with its colours at known points and against its reference
    picture."""
    with Deployment(tools, ws) as dep:
        loading = screenshot(tools, ws, dep.package, "loading", "@LoadingUI2")
        panel = screenshot(tools, ws, dep.package, "panel", "@UIRoot/DemoPanel")
    expect_colours(loading, [(20, 20, LOADING_BACKGROUND, "background"), (1260, 700, LOADING_BACKGROUND, "background"),
                             (640, 370, LOADING_TRACK, "progress bar")], "loading screen")
    expect_colours(panel, [(20, 20, LOADING_BACKGROUND, "background"), (300, 180, PANEL, "panel"),
                           (580, 445, BUTTON, "button"), (565, 440, BUTTON, "button corner"),
                           (700, 478, BUTTON, "button")], "demo panel")
    for name, picture in (("loading", loading), ("panel", panel)):
        reference = os.path.join(REFERENCE, "demo_%s.png" % name)
        if os.environ.get("KESTREL_UPDATE_REFERENCE") == "1":
            os.makedirs(REFERENCE, exist_ok=True)
            shutil.copyfile(ws.sub(name + ".png"), reference)
        expect_same(picture, read_png(reference), "%s against %s" % (name, reference))


def case_screenshot_too_late(tools, ws):
    """A screenshot due after the shell has quit is not written, and the run does not end with 0."""
    with Deployment(tools, ws) as dep:
        path = ws.sub("late.png")
        host = Host(tools, ws, dep.package, "late", extra=["--fast", "--screenshot", path, "--at", "600"])
        run = host.finish(timeout=60)
    log = run.tail()
    check(run.rc == 1, "exit code %r, expected 1" % (run.rc,), log)
    check(run.has("demo: done, quitting with 0"), "the demo did not end by itself", log)
    check(bool(run.matching(r"ERROR kestrel: the run ended at [0-9.]+ s, before the screenshot at 600 s: no picture was written")),
          "no line saying why", log)
    check(not os.path.exists(path), "a picture was written", log)


def case_window_matches_headless(tools, ws):
    """The window's screenshot of the demo panel is the headless one, within the tolerance."""
    with Deployment(tools, ws) as dep:
        headless = screenshot(tools, ws, dep.package, "headless", "@UIRoot/DemoPanel")
        with Xvfb(ws) as x:
            windowed = screenshot(tools, ws, dep.package, "windowed", "@UIRoot/DemoPanel", display=x.name)
    expect_same(windowed, headless, "window against headless")


CASES = {
    "screenshot_demo": case_screenshot_demo,
    "screenshot_too_late": case_screenshot_too_late,
    "window_matches_headless": case_window_matches_headless,
    "window_click": case_window_click,
    "window_type": case_window_type,
    "window_resize": case_window_resize,
    "window_close": case_window_close,
}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__, prefix="window-"))
