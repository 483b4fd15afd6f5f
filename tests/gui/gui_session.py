"""The window under test and what the tests ask of it: finding and waiting for its controls,
its size on the X server, keys typed to it, and the checks shared by the cases."""

import os
import subprocess
import time

import xwindow

# What a phone-sized screen leaves the window, as its installed metadata promises.
NARROWEST = 360
TAB, RETURN = 0xFF09, 0xFF0D  # X key symbols

started = time.monotonic()


def say(text):
    print(f"== [+{time.monotonic() - started:.1f}s] {text}", flush=True)


def check(what, condition):
    if not condition:
        raise AssertionError(what)
    say(f"ok   {what}")


def gone_within(process, seconds):
    try:
        process.wait(timeout=seconds)
        return True
    except subprocess.TimeoutExpired:
        return False


class Window:
    """One window of the application: the process that shows it and its accessible tree.
    With PRIMARY, the application already runs in that process: the program started here
    only asks it for a window and ends."""

    def __init__(self, stack, program, log, environment=None, primary=None):
        import accessibility as a11y

        self.a11y, self.stack = a11y, stack
        self.environment = stack.child_environment(environment)
        launched = subprocess.Popen(
            [program], env=self.environment, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
        )
        if primary is not None:
            if launched.wait(timeout=30) != 0:
                raise AssertionError(f"a second start ended with status {launched.returncode}")
            launched = primary
        self.process = launched
        self.app = a11y.wait_for("the window's application on the accessibility bus",
                                 a11y.application(self.process.pid), seconds=60)
        self.frame = a11y.wait_for("the window", lambda: a11y.find(self.app, "Kolvex", "frame"))
        self.xid = a11y.wait_for("the window on the X server",
                                 lambda: xwindow.window_id("Kolvex", self.environment))

    def min_width(self):
        """The narrowest the window can be, from its X size hints, once the layout has
        settled: the largest of the hints read over a second."""
        widths = []
        deadline = time.monotonic() + 1
        while time.monotonic() < deadline:
            size = xwindow.minimum_size(self.xid, self.environment)
            if size:
                widths.append(size[0])
            time.sleep(0.1)
        if not widths:
            raise AssertionError("the window sets no minimum size")
        return max(widths)

    def resize(self, width, height=760):
        """The size a user drags the window to; the X server may not allow less than the
        window's minimum size, as a window manager would not."""
        xwindow.resize(self.xid, width, height, self.environment["DISPLAY"])
        self.a11y.wait_for(f"the window to be {width} px wide", lambda: (
            xwindow.size(self.xid, self.environment) or (0, 0))[0] == width)
        # Drawn at the new size once the frame after it is out.
        time.sleep(0.5)

    def press(self, *keysyms):
        """Keys as the user types them, to the window given the keyboard focus."""
        xwindow.focus(self.xid, self.environment["DISPLAY"])
        for keysym in keysyms:
            xwindow.press(keysym, self.environment["DISPLAY"])

    def find(self, name, role=None, seconds=20):
        return self.a11y.wait_for(f"'{name}' in the window",
                                  lambda: self.a11y.find(self.app, name, role), seconds)

    def label(self, description, seconds=20):
        return self.a11y.wait_for(f"the label '{description}'",
                                  lambda: self.a11y.find_described(self.app, description), seconds)

    def view(self):
        """The view the window shows, as its subtitle names it."""
        return self.a11y.text_of(self.label("View"))

    def wait_view(self, name, seconds=20):
        self.a11y.wait_for(f"the view '{name}' (now '{self.view()}')",
                           lambda: self.view() == name, seconds)

    def close(self):
        """Closes the window; the application ends with it, as no block runs."""
        self.a11y.act(self.frame, "window.close")
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("the application did not end when its window was closed")
        if self.process.returncode != 0:
            raise AssertionError(f"the application ended with status {self.process.returncode}")

    def close_keeping_application(self):
        """Closes the window while a block runs: the application stays for its end."""
        self.a11y.act(self.frame, "window.close")
        self.a11y.wait_for("the window to close",
                           lambda: xwindow.window_id("Kolvex", self.environment) is None)
        if gone_within(self.process, 2):
            raise AssertionError("the application ended with its window while a block runs")

    def end(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=20)


class Screens:
    def __init__(self, stack, directory):
        self.stack, self.directory, self.count = stack, directory, 0

    def save(self, name):
        self.count += 1
        path = os.path.join(self.directory, f"{self.count:02d}-{name}.png")
        self.stack.screenshot(path)
        say(f"screenshot {os.path.basename(path)}")


def check_fits(window, state):
    width = window.min_width()
    check(f"{state}, the narrowest the window can be is {width} px (at most {NARROWEST})",
          width <= NARROWEST)


def start_reason(window):
    return window.a11y.text_of(window.label("Why Start is unavailable"))


def check_start_reason(window, reason):
    a11y = window.a11y
    a11y.wait_for(f"Start's reason '{reason}' (now '{start_reason(window)}')",
                  lambda: start_reason(window) == reason)
    start = window.find("Start Block…", "push button")
    check(f"Start says why it can't be used: '{reason}'",
          a11y.sensitive(start) == (reason == ""))


def pressed(node):
    """A toggle button held down: GTK 4.8 tells it as pressed, not checked."""
    import pyatspi

    return node.getState().contains(pyatspi.STATE_PRESSED)


def focused(node):
    import pyatspi

    return node.getState().contains(pyatspi.STATE_FOCUSED)


def focused_node(window):
    import pyatspi

    return pyatspi.findDescendant(window.frame, lambda n: n is not None and focused(n))


def tab_until(window, target, limit=60):
    """Presses Tab until TARGET has the focus, as a keyboard user reaches it; every stop on the
    way, as (role, name)."""
    stops = []
    for _ in range(limit):
        if focused(target):
            return stops
        window.press(TAB)
        try:
            node = window.a11y.wait_for("a control with the focus", lambda: focused_node(window),
                                        seconds=1)
            stops.append((node.getRoleName(), node.name))
        except window.a11y.Timeout:
            # The text inside an entry row has no node of its own: the row, named by its
            # title, stands for it.
            pass
    raise AssertionError(f"Tab did not reach '{target.name}' in {limit} presses: {stops}")


def unnamed(stop):
    role, name = stop
    # GTK 4.8 names a node by its type when nothing else names it.
    return not name or name.startswith(("gtkmm__", "Gtk", "Adw"))


def answer_dialog(window, answer, seconds=20):
    """Presses ANSWER in the open dialog; the dialog's texts. A dialog answered before may
    still be in the tree for a moment: only a shown one counts."""
    import pyatspi

    a11y = window.a11y

    def open_dialog_button():
        for node in window.app:
            if node is None or node == window.frame or closed(node):
                continue
            button = a11y.find(node, answer, "push button")
            if button is not None and not button.getState().contains(pyatspi.STATE_DEFUNCT):
                return node, button
        return None

    dialog, button = a11y.wait_for(f"a dialog with '{answer}'", open_dialog_button, seconds)
    texts = a11y.texts_below(dialog)
    a11y.act(button, "click")
    a11y.wait_for("the dialog to close", lambda: closed(dialog, window.app))
    return texts


def closed(dialog, app=None):
    """DIALOG is gone: out of APP's windows (when given), or its node defunct. GTK 4.8 never
    marks its dialogs as showing."""
    import pyatspi

    try:
        if app is not None and not any(node == dialog for node in app):
            return True
        return dialog.getState().contains(pyatspi.STATE_DEFUNCT)
    except Exception:  # the node is gone from the tree
        return True


def extents(node):
    import pyatspi

    box = node.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    return box.y, box.y + box.height


def check_stacked(window, what, above, below):
    """Every node of ABOVE ends before the node BELOW begins: no text is drawn over it."""
    bottom = max(extents(node)[1] for node in above)
    top = extents(below)[0]
    check(f"{what} end above what follows ({bottom} <= {top})", bottom <= top)
