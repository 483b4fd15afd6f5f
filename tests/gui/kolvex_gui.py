"""Drives the desktop window through its accessibility tree on a headless display, against
the service of the end-to-end sandbox. Run by /usr/bin/python3 as the sandbox's user whose
window it is. Each step saves a screenshot to the artifacts directory.

  kolvex_gui.py block --app KOLVEX --artifacts DIR --site NAME --application NAME
                      --program PATH --seconds N
  kolvex_gui.py planning --app KOLVEX --artifacts DIR --site NAME
  kolvex_gui.py other --app KOLVEX --artifacts DIR
  kolvex_gui.py unreachable --app KOLVEX --artifacts DIR
Exit status 77 when the display stack is not installed."""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from display_stack import DisplayStack, missing_programs  # noqa: E402
import xwindow  # noqa: E402

# What a phone-sized screen leaves the window, as its installed metadata promises.
NARROWEST = 360
TAB, RETURN = 0xFF09, 0xFF0D  # X key symbols

started = time.monotonic()


def say(text):
    print(f"== [+{time.monotonic() - started:.1f}s] {text}", flush=True)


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


# --- what the machine shows -------------------------------------------------------------


def addresses(name):
    try:
        return sorted({info[4][0] for info in socket.getaddrinfo(name, 80, type=socket.SOCK_STREAM)})
    except socket.gaierror:
        return []


def http_status(url):
    try:
        with urllib.request.urlopen(url, timeout=5) as reply:
            return reply.status
    except Exception:
        return 0


def connect(address, port=80):
    try:
        with socket.create_connection((address, port), timeout=3):
            return "connected"
    except ConnectionRefusedError:
        return "refused"
    except OSError:
        return "timeout"


def start_program(path):
    return subprocess.Popen([path, "600"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def gone_within(process, seconds):
    try:
        process.wait(timeout=seconds)
        return True
    except subprocess.TimeoutExpired:
        return False


# --- the cases ----------------------------------------------------------------------------


def check(what, condition):
    if not condition:
        raise AssertionError(what)
    say(f"ok   {what}")


def time_left(window):
    return window.a11y.text_of(window.label("Time left"))


def case_block(stack, screens, options, log):
    import accessibility as a11y
    from notifications import NotificationServer

    notifications = NotificationServer(stack.environment["DBUS_SESSION_BUS_ADDRESS"])
    site_url = f"http://{options.site}/"
    check("before the block the website answers", http_status(site_url) == 200)
    program = start_program(options.program)
    check("the test application runs", not gone_within(program, 1))

    say("The planning view")
    window = Window(stack, options.app, log)
    window.wait_view("Plan a Block")
    websites = window.find("Websites", "text")
    screens.save("planning")

    say("Two websites, one of them invalid: the refusal shows beside them")
    invalid = "ftp://files.example"
    a11y.set_text(websites, f"{options.site}\n{invalid}")
    refusals = window.find("Refused websites")
    refusal = a11y.wait_for("the refusal of the invalid entry", lambda: [
        text for text in a11y.texts_below(refusals) if invalid in text])[0]
    check(f"the service's message is shown: {refusal}", "isn't a website domain" in refusal)
    check("the valid entry is not refused",
          not any(options.site in t for t in a11y.texts_below(refusals)))
    screens.save("refusal")
    a11y.set_text(websites, options.site)
    a11y.wait_for("the refusal to go",
                  lambda: not any(invalid in text for text in a11y.texts_below(refusals)))

    say(f"Picking {options.application} from the searchable list")
    word = options.application.split()[0]
    a11y.set_text(window.find("Search applications"), word)
    applications = window.find("Applications", "list")

    def filtered():
        # The list is rebuilt a moment after the search changes: a switch found before that
        # is gone by the time it is toggled.
        switches = a11y.find_all(applications, "check box")
        return switches and all(word in s.name for s in switches) and switches

    pick = [s for s in a11y.wait_for("the list filtered by the search", filtered)
            if s.name == f"Block {options.application}"][0]
    a11y.act(pick, "toggle")
    a11y.wait_for("the application to be picked", lambda: a11y.checked(pick))

    say("Saved as a blocklist")
    a11y.set_text(window.find("Blocklist name", "text"), "Focus")
    a11y.act(window.find("Save", "push button"), "click")
    saved = window.find("Saved blocklists", "list")
    a11y.wait_for("the saved blocklist in the list", lambda: "Focus" in a11y.texts_below(saved))

    say(f"A block of {options.seconds}s")
    a11y.set_text(window.find("Custom length", "text"), f"{options.seconds}s")
    start = window.find("Start Block…", "push button")
    a11y.wait_for("the start button to be available", lambda: a11y.sensitive(start))
    screens.save("planned")
    a11y.act(start, "click")
    confirm = window.find("Start Block", "push button")
    shown = " ".join(a11y.texts_below(a11y.window_of(confirm)))
    screens.save("confirmation")
    check("the confirmation says the block cannot be stopped early", "stopped" in shown)
    block_started = time.monotonic()
    a11y.act(confirm, "click")

    say("The running view: the countdown and the lists")
    window.wait_view("Block Running")
    first = a11y.wait_for("the countdown", lambda: time_left(window))
    second = a11y.wait_for("the countdown to move on", lambda: (
        time_left(window) if time_left(window) != first else None), seconds=10)
    check(f"the countdown updates: '{first}' then '{second}'", first != second)
    blocked_sites = a11y.texts_below(window.find("Blocked websites"))
    blocked_apps = a11y.texts_below(window.find("Blocked applications"))
    check(f"the websites list names the website: {blocked_sites}", options.site in blocked_sites)
    check(f"the applications list names the application: {blocked_apps}",
          options.application in blocked_apps)
    window.resize(NARROWEST)
    check_fits(window, "running")
    screens.save("running")

    say("The website is blocked and the application closed")
    check("the name resolves to 0.0.0.0 and :: only", addresses(options.site) == ["0.0.0.0", "::"])
    check("no page by name", http_status(site_url) == 0)
    check("the IPv4 address is refused", connect("203.0.113.10") == "refused")
    check("the running application was closed", gone_within(program, 4))
    program = start_program(options.program)
    check("a new start of the application is closed", gone_within(program, 4))

    say("Closed and opened again: the application stayed, with the same block")
    window.close_keeping_application()
    say("ok   the application runs on without its window")
    window = Window(stack, options.app, log, primary=window.process)
    window.wait_view("Block Running")
    check("the same websites", a11y.texts_below(window.find("Blocked websites")) == blocked_sites)
    check("the same applications",
          a11y.texts_below(window.find("Blocked applications")) == blocked_apps)
    screens.save("reopened")

    say("The end, with the window closed")
    window.close_keeping_application()
    check("no notification before the end", not notifications.summaries())
    left = options.seconds - (time.monotonic() - block_started)
    a11y.wait_for("the notification", lambda: notifications.summaries(),
                  seconds=max(left, 0) + 40)
    check(f"a notification says the block is over: {notifications.summaries()}",
          any("over" in (summary + body).lower() for summary, body in notifications.summaries()))
    check("the application ended by itself after the block", gone_within(window.process, 20))
    check(f"it ended cleanly (status {window.process.returncode})", window.process.returncode == 0)
    check("the website answers again", http_status(site_url) == 200)
    program = start_program(options.program)
    check("the application runs again", not gone_within(program, 2))
    program.terminate()

    say("Opened after the end: a new plan")
    window = Window(stack, options.app, log)
    window.wait_view("Plan a Block")
    screens.save("ended")
    window.close()
    notifications.stop()


def case_other(stack, screens, options, log):
    import accessibility as a11y

    window = Window(stack, options.app, log)
    window.wait_view("Another User's Block", seconds=30)
    check("no countdown", a11y.text_of(window.label("Time left")) == "")
    screens.save("other-user")
    window.close()


def case_unreachable(stack, screens, options, log):
    import accessibility as a11y

    window = Window(stack, options.app, log)
    problem = a11y.wait_for("the banner", lambda: a11y.text_of(window.label("Problem")))
    check(f"the banner says what to do: {problem}",
          "can't be reached" in problem and "kolvex-blocker" in problem)
    check("the banner gives no command to a desktop user", "sudo" not in problem)
    a11y.act(window.find("Details", "push button"), "activate")
    detail = a11y.wait_for("the details", lambda: a11y.text_of(window.label("Problem details")))
    check(f"the command is a detail: {detail}", "systemctl enable --now" in detail)
    check_start_reason(window, "The blocker service isn't running")
    check_fits(window, "with the banner")
    screens.save("unreachable")
    window.close()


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
    """Presses ANSWER in the open dialog; the dialog's texts."""
    a11y = window.a11y
    button = window.find(answer, "push button", seconds)
    dialog = a11y.window_of(button)
    texts = a11y.texts_below(dialog)
    a11y.act(button, "click")
    # Gone before the next question: its buttons would be found again and do nothing.
    a11y.wait_for("the dialog to close", lambda: closed(dialog))
    return texts


def closed(dialog):
    import pyatspi

    try:
        return dialog.parent is None or not dialog.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:  # the node is gone from the tree
        return True


def saved_summary(window, name):
    """The contents a saved list's row gives, or None while there is no such row."""
    row = window.a11y.find(window.find("Saved blocklists", "list"), name, "list item")
    return row.description if row is not None else None


LONG_NAME = ("An Application With A Remarkably Long Name That Goes On Well Past The Width Of "
             "Any Phone")


def long_named_application(directory):
    """A data folder whose catalogue holds an application with a very long name."""
    applications = os.path.join(directory, "applications")
    os.makedirs(applications)
    with open(os.path.join(applications, "org.example.LongName.desktop"), "w") as entry:
        entry.write(f"[Desktop Entry]\nType=Application\nName={LONG_NAME}\nExec=/bin/true\n"
                    "Icon=application-x-executable\n")
    return {"XDG_DATA_HOME": directory}


def show_every_error(window, site):
    """The length, the websites and the blocklist name all refused, each with long text."""
    a11y = window.a11y
    long_address = "ftp://" + "a-remarkably-long-label-" * 8 + "example.org/and/a/long/path"
    long_label = "x" * 90 + ".example"
    a11y.set_text(window.find("Websites", "text"), f"{site}\n{long_address}\n{long_label}")
    refusals = window.find("Refused websites")
    a11y.wait_for("both refusals",
                  lambda: len([t for t in a11y.texts_below(refusals) if t]) == 2)
    a11y.set_text(window.find("Custom length", "text"), "l" * 200)
    a11y.set_text(window.find("Blocklist name", "text"), "N" * 400)
    a11y.act(window.find("Save", "push button"), "click")
    problems = window.find("Blocklist problems")
    a11y.wait_for("the blocklist name's refusal", lambda: a11y.texts_below(problems))


def extents(node):
    import pyatspi

    box = node.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    return box.y, box.y + box.height


def check_stacked(window, what, above, below):
    """Every node of ABOVE ends before the node BELOW begins: no text is drawn over it."""
    bottom = max(extents(node)[1] for node in above)
    top = extents(below)[0]
    check(f"{what} end above what follows ({bottom} <= {top})", bottom <= top)


def case_planning(stack, screens, options, log):
    import accessibility as a11y

    data = tempfile.mkdtemp(prefix="kolvex-gui-data-")
    try:
        planning_checks(stack, screens, options, log, long_named_application(data))
    finally:
        shutil.rmtree(data, ignore_errors=True)


def planning_checks(stack, screens, options, log, environment):
    import accessibility as a11y

    say("At rest, with a long application name in the list")
    window = Window(stack, options.app, log, environment)
    window.wait_view("Plan a Block")
    window.find(f"Block {LONG_NAME}", "check box")
    check_fits(window, "at rest")
    window.resize(NARROWEST)
    screens.save("planning-360")

    say("The window's structure, as a screen reader lists it")
    headings = [node.name for node in a11y.find_all(window.frame, "heading")]
    check(f"the sections are headings: {headings}",
          {"Length", "Websites", "Applications", "Saved Blocklists"} <= set(headings))
    applications = window.find("Applications", "list")
    images = a11y.find_all(applications, "image")
    check(f"the applications' icons are left out of the tree ({len(images)} found)", not images)
    rows = a11y.find_all(applications, "list item")
    check(f"every application row is named ({len(rows)} rows)",
          rows and all(row.name for row in rows))

    say("Start says why it can't be used")
    check_start_reason(window, "Add a website or an app")
    custom = window.find("Custom length", "text")
    a11y.set_text(custom, "soon")
    check_start_reason(window, "Choose a length")
    a11y.set_text(custom, "")
    check("clearing the custom length brings the preset back",
          a11y.wait_for("the preset pressed again",
                        lambda: pressed(window.find("25 min", "push button"))))
    check_start_reason(window, "Add a website or an app")

    say("Every error shown at once")
    show_every_error(window, options.site)
    check_start_reason(window, "Choose a length")
    check_fits(window, "with every error shown")
    check_stacked(window, "the websites' refusals",
                  a11y.find_all(window.find("Refused websites"), "label"),
                  window.find("Import Websites…", "push button"))
    check_stacked(window, "the blocklist problems",
                  a11y.find_all(window.find("Blocklist problems"), "label"),
                  window.find("Dismiss the problems", "push button"))
    screens.save("planning-errors")
    problems = window.find("Blocklist problems")
    a11y.act(window.find("Dismiss the problems", "push button"), "click")
    a11y.wait_for("the problems to be dismissed", lambda: not a11y.texts_below(problems))

    say("A plan in words people use")
    websites = window.find("Websites", "text")
    a11y.set_text(websites, options.site)
    a11y.set_text(custom, "90 min")
    check_start_reason(window, "")

    say("From the keyboard: Tab reaches the websites box, and leaves it")
    stops = tab_until(window, websites)
    window.press(TAB)
    a11y.wait_for("the focus to leave the websites box", lambda: not focused(websites))
    text = a11y.text_of(websites)
    check(f"no tab typed into the websites: {text!r}", "\t" not in text)
    last_switch = a11y.find_all(window.find("Applications", "list"), "check box")[-1]
    stops += tab_until(window, last_switch)
    check(f"every stop on the way is named ({len(stops)} stops)",
          not [stop for stop in stops if unnamed(stop)])

    say("Return in the name field saves")
    name = window.find("Blocklist name", "text")
    window.press(TAB)  # from the last application to the name field
    a11y.set_text(name, "Evening")
    window.press(RETURN)
    a11y.wait_for("the list saved by Return", lambda: saved_summary(window, "Evening"))
    say("ok   Return saved the list")

    say("Saving over a list asks first")
    a11y.set_text(name, "Focus")
    save = window.find("Save", "push button")
    a11y.act(save, "click")
    a11y.wait_for(f"the saved list's row (now {saved_summary(window, 'Focus')!r})",
                  lambda: saved_summary(window, "Focus") == "1 website")
    a11y.set_text(websites, f"{options.site}\nsecond.example")
    a11y.act(save, "click")
    question = " ".join(answer_dialog(window, "Cancel"))
    check(f"the question names the list: {question}", "Replace \u201cFocus\u201d?" in question)
    check("cancelled, the list is as it was", saved_summary(window, "Focus") == "1 website")
    a11y.act(save, "click")
    answer_dialog(window, "Replace")
    a11y.wait_for("the list replaced", lambda: saved_summary(window, "Focus") == "2 websites")
    say("ok   replaced after the question")

    say("Delete, then Undo")
    a11y.act(window.find("Delete Focus", "push button"), "click")
    a11y.wait_for("the row to go", lambda: saved_summary(window, "Focus") is None)
    a11y.act(window.find("Undo", "push button"), "click")
    a11y.wait_for("the row back", lambda: saved_summary(window, "Focus") == "2 websites")
    say("ok   Undo brought the list back")
    a11y.wait_for("the toast to go", lambda: not a11y.find(window.frame, "Undo", "push button"))
    # The saved lists in sight: a short application list, and the keyboard on the last row.
    a11y.set_text(window.find("Search applications"), "Focus")
    tab_until(window, window.find("Delete Focus", "push button"))
    time.sleep(0.5)
    screens.save("blocklists")

    say("The confirmation, cancelled: the focus is back on Start")
    start = window.find("Start Block…", "push button")
    a11y.act(start, "click")
    shown = " ".join(answer_dialog(window, "Cancel"))
    check(f"the confirmation says what and how long: {shown}",
          "Block 2 websites for 1 hour 30 minutes, until" in shown)
    a11y.wait_for("the focus on Start", lambda: focused(start))
    say("ok   the focus is on Start")

    say("The main menu: About and the keyboard shortcuts")
    for item, title in (("About Kolvex", "About"), ("Keyboard Shortcuts", "Keyboard Shortcuts")):
        menu = window.find("Main Menu", "push button")
        # GTK 4.8 puts the clickable button inside the menu button's node.
        a11y.act(a11y.find_all(menu, "push button")[0], "click")
        a11y.act(window.find(item, "menu item"), "click")
        shown = a11y.wait_for(f"the window '{title}'", lambda: [
            node for node in window.app if node is not None and node.name == title])[0]
        texts = " ".join(a11y.texts_below(shown))
        if title == "About":
            check(f"About names the application and its version: {texts}",
                  {"Kolvex", "2"} <= set(a11y.texts_below(shown)))
        a11y.act(shown, "window.close")
        a11y.wait_for(f"the {title} window to close", lambda: closed(shown))
        say(f"ok   {item} opens and closes")
    window.close()

    say("In dark style")
    window = Window(stack, options.app, log,
                    dict(environment, ADW_DEBUG_COLOR_SCHEME="prefer-dark"))
    window.wait_view("Plan a Block")
    check_fits(window, "in dark style")
    show_every_error(window, options.site)
    check_fits(window, "in dark style with every error shown")
    window.resize(NARROWEST)
    screens.save("planning-dark")
    window.close()


def print_tail(path, what, lines=30):
    """The end of a log, so that a failure in CI shows what the window said."""
    try:
        with open(path, errors="replace") as text:
            tail = text.readlines()[-lines:]
    except OSError:
        return
    print(f"--- {what} (last {len(tail)} lines) ---")
    print("".join(tail), end="", flush=True)


CASES = {"block": case_block, "planning": case_planning, "other": case_other,
         "unreachable": case_unreachable}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--app", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--site")
    parser.add_argument("--application")
    parser.add_argument("--program")
    parser.add_argument("--seconds", type=int, default=30)
    options = parser.parse_args()

    missing = missing_programs()
    if missing:
        print(f"the display stack is not installed ({', '.join(missing)}): skipped")
        return 77
    os.makedirs(options.artifacts, exist_ok=True)
    log = open(os.path.join(options.artifacts, f"{options.case}-app.log"), "ab")
    with DisplayStack(log) as stack:
        # pyatspi reads the bus addresses when it is first imported.
        os.environ.update(stack.environment)
        screens = Screens(stack, options.artifacts)
        try:
            CASES[options.case](stack, screens, options, log)
        except Exception as failure:  # a check, a wait, or the tree failing under us
            print(f"FAIL {failure}", flush=True)
            if not isinstance(failure, AssertionError):
                traceback.print_exc()
            try:
                screens.save("failure")
            except Exception:
                pass
            print_tail(log.name, "the window's output")
            return 1
    say("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
