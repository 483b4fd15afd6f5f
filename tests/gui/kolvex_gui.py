"""Drives the desktop window through its accessibility tree on a headless display, against
the service of the end-to-end sandbox. Run by /usr/bin/python3 as the sandbox's user whose
window it is. Each step saves a screenshot to the artifacts directory.

  kolvex_gui.py block --app KOLVEX --artifacts DIR --site NAME --application NAME
                      --program PATH --seconds N
  kolvex_gui.py planning --app KOLVEX --artifacts DIR --site NAME
  kolvex_gui.py plans --app KOLVEX --artifacts DIR --site NAME
  kolvex_gui.py other --app KOLVEX --artifacts DIR
  kolvex_gui.py unreachable --app KOLVEX --artifacts DIR
Exit status 77 when the display stack is not installed."""

import argparse
import os
import re
import socket
import subprocess
import sys
import time
import traceback
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from display_stack import DisplayStack, missing_programs  # noqa: E402
from gui_session import (NARROWEST, Screens, Window, check, check_fits,  # noqa: E402
                         check_start_reason, gone_within, say)
from planning_case import case_planning  # noqa: E402
from plans_case import case_plans  # noqa: E402


INTERNATIONAL = "b\u00fccher.example"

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


# A port of the test's website that is not one of the web's (tests/e2e/lib/website.sh).
OTHER_PORT = int(os.environ.get("KVX_OTHER_PORT", "8080"))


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


def time_left(window):
    return window.a11y.text_of(window.label("Time left"))


def seconds_in(text):
    """The seconds a countdown text such as "1 minute 5 seconds left" stands for."""
    units = {"hour": 3600, "minute": 60, "second": 1}
    return sum(int(number) * units[unit]
               for number, unit in re.findall(r"(\d+) (hour|minute|second)", text))


def underlined(text_node):
    """The parts of a text that are underlined as errors, as screen readers are told."""
    text = text_node.queryText()
    parts, offset = [], 0
    while offset < text.characterCount:
        attributes, start, end = text.getAttributeRun(offset, False)
        if "underline:error" in attributes:
            parts.append(text.getText(start, end))
        offset = max(end, offset + 1)
    return parts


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
    marked = a11y.wait_for("the refused entry marked in the box", lambda: underlined(websites))
    check(f"only the refused entry is marked where it stands: {marked}", marked == [invalid])
    screens.save("refusal")
    # An international name beside it: typed in its own letters, sent in ASCII, shown as typed.
    a11y.set_text(websites, f"{options.site}\n{INTERNATIONAL}")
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
    check(f"the confirmation says what and for how long: {shown}",
          f"Block 2 websites and 1 app for {options.seconds} seconds, until" in shown)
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
    check(f"the international name is shown as typed: {blocked_sites}",
          INTERNATIONAL in blocked_sites and not any("xn--" in s for s in blocked_sites))
    check(f"the applications list names the application: {blocked_apps}",
          options.application in blocked_apps)
    window.resize(NARROWEST)
    check_fits(window, "running")
    screens.save("running")

    say("Add Time…: what the block becomes is shown, then sent")
    added = 20
    a11y.act(window.find("Add Time…", "push button"), "click")
    a11y.set_text(window.find("Time to add", "text"), f"{added}s")
    preview = a11y.wait_for("the preview of the grown block", lambda: (
        a11y.text_of(window.label("What the block will become")) or None))
    check(f"the preview says until when, and that it stays: {preview}",
          preview.startswith("Until ") and "cannot be made smaller or shorter" in preview)
    left_before = seconds_in(time_left(window))
    screens.save("add-time")
    a11y.act(window.find("Add to Block", "push button"), "click")
    grown = a11y.wait_for("the countdown to show the added time", lambda: (
        seconds_in(time_left(window)) if seconds_in(time_left(window)) >= left_before + added - 5
        else None), seconds=10)
    check(f"the time left grew by about {added}s: {left_before}s then {grown}s",
          grown >= left_before + added - 5)

    say("The website is blocked and the application closed")
    check("the name resolves to 0.0.0.0 and :: only", addresses(options.site) == ["0.0.0.0", "::"])
    check("no page by name", http_status(site_url) == 0)
    # The web's ports of a blocked address are decided by the name a connection carries, so a
    # bare connect there succeeds; a request that names nothing is refused, and so is every
    # other port.
    check("no page by address", http_status("http://203.0.113.10/") == 0)
    check("the IPv4 address is refused on a port that is not the web's",
          connect("203.0.113.10", OTHER_PORT) == "refused")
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
    left = options.seconds + added - (time.monotonic() - block_started)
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


def print_tail(path, what, lines=30):
    """The end of a log, so that a failure in CI shows what the window said."""
    try:
        with open(path, errors="replace") as text:
            tail = text.readlines()[-lines:]
    except OSError:
        return
    print(f"--- {what} (last {len(tail)} lines) ---")
    print("".join(tail), end="", flush=True)


CASES = {"block": case_block, "planning": case_planning, "plans": case_plans,
         "other": case_other, "unreachable": case_unreachable}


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
