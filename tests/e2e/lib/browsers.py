#!/usr/bin/python3
"""Loads a page in a real browser that lib/browsers.sh started, and says what the user saw:
"loaded" (the page's text holds TEXT), "blocked-by-policy" (the browser refused the address
by its administrator's policy) or "failed DETAIL" (any other error page or a wrong page).

  browsers.py chromium USER_DATA_DIR URL TEXT [--until RESULT --within SECONDS --since EPOCH]
      Through the DevTools port of a running Chromium. With --until, loads again and again
      until the result is RESULT or SECONDS have passed since EPOCH (default: now), and
      prints the last result and the seconds since EPOCH when it was seen.
  browsers.py chromium-started USER_DATA_DIR [--within SECONDS]
      Waits until Chromium counts its start as over, when it begins the background work
      that it holds back until then (reading changed policy files is such work); prints
      "started", or "starting" after SECONDS.
  browsers.py firefox PROFILE [--canary] URL TEXT [URL TEXT]...
      Through Marionette of a Firefox that was just started: one line per address, then
      with --canary what Firefox's own check of its canary name decides ("enable_doh" or
      "disable_doh"), then Firefox is told to quit.
  browsers.py firefox-open PROFILE URL TEXT [--until RESULT --within SECONDS --since EPOCH]
      Through Marionette of a Firefox that keeps running across looks: loads URL (with
      --until again and again, each time from about:blank, until the result is RESULT or
      SECONDS have passed since EPOCH) and prints "PROCESS SECONDS RESULT", PROCESS being the
      process ID that Firefox gives of itself; then ends its session and leaves Firefox
      running."""
import argparse
import re
import sys
import time

from devtools import DevTools
from marionette import Marionette

CHROMIUM_POLICY_ERROR = "net::ERR_BLOCKED_BY_ADMINISTRATOR"
# Chromium drops a load with this when it sees the machine's network change under it, as the
# sandbox's links and addresses settle just before; the load is tried again, a few times.
CHROMIUM_TRANSIENT_ERROR = "net::ERR_NETWORK_CHANGED"
CHROMIUM_TRANSIENT_TRIES = 10
FIREFOX_POLICY_ERROR = "about:neterror?e=blockedByPolicy"


def verdict(error, text, expected, policy_error):
    if error is None:
        return "loaded" if expected in text else f"failed wrong page {text[:60]!r}"
    if policy_error in error:
        return "blocked-by-policy"
    # Firefox names its error pages as about:neterror?e=KIND&u=...
    kind = re.search(r"about:neterror\?e=([A-Za-z]+)", error)
    return "failed " + (kind.group(1) if kind else error.split("\n")[0][:100])


def chromium(arguments):
    since = arguments.since if arguments.since is not None else time.time()
    deadline = since + (arguments.within or 0)
    browser = DevTools(arguments.profile)
    target, session = browser.open_page()
    last = None
    transient = 0
    while True:
        error, text = browser.load(session, arguments.url)
        if error and CHROMIUM_TRANSIENT_ERROR in error and transient < CHROMIUM_TRANSIENT_TRIES:
            transient += 1
            time.sleep(0.5)
            continue
        result = verdict(error, text, arguments.text, CHROMIUM_POLICY_ERROR)
        elapsed = time.time() - since
        if result != last:
            print(f"chromium: {result} at +{elapsed:.2f}s", file=sys.stderr)
            last = result
        if not arguments.until or result == arguments.until or time.time() > deadline:
            break
        time.sleep(0.5)
    browser.close_page(target)
    print(f"{result} {elapsed:.2f}" if arguments.until else result)


def chromium_started(arguments):
    browser = DevTools(arguments.profile)
    deadline = time.monotonic() + arguments.within
    while not browser.startup_complete():
        if time.monotonic() > deadline:
            print("starting")
            return
        time.sleep(0.1)
    print("started")


def firefox(arguments):
    pairs = arguments.pages
    if len(pairs) % 2:
        sys.exit("firefox: each URL needs its TEXT")
    browser = Marionette(arguments.profile)
    try:
        browser.start_session(page_load_seconds=15)
        for url, expected in zip(pairs[::2], pairs[1::2]):
            error, text = browser.load(url)
            result = verdict(error, text, expected, FIREFOX_POLICY_ERROR)
            print(f"firefox: {url}: {result} ({error})" if error else f"firefox: {url}: {result}",
                  file=sys.stderr)
            print(result)
        if arguments.canary:
            verdict_of_canary = browser.canary_verdict()
            print(f"firefox: canary: {verdict_of_canary}", file=sys.stderr)
            print(verdict_of_canary)
    finally:
        browser.quit()


def firefox_open(arguments):
    since = arguments.since if arguments.since is not None else time.time()
    deadline = since + (arguments.within or 0)
    browser = Marionette(arguments.profile)
    last = None
    try:
        browser.start_session(page_load_seconds=15)
        process = browser.process_id()
        while True:
            # A page of its own between tries, so that each is a new load of the address.
            browser.load("about:blank")
            error, text = browser.load(arguments.url)
            result = verdict(error, text, arguments.text, FIREFOX_POLICY_ERROR)
            elapsed = time.time() - since
            if result != last:
                print(f"firefox {process}: {arguments.url}: {result} at +{elapsed:.2f}s"
                      + (f" ({error})" if error else ""), file=sys.stderr)
                last = result
            if not arguments.until or result == arguments.until or time.time() > deadline:
                break
            time.sleep(0.5)
    finally:
        browser.leave()
    print(f"{process} {elapsed:.2f} {result}")


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="browser", required=True)
    chrome = commands.add_parser("chromium")
    chrome.add_argument("profile")
    chrome.add_argument("url")
    chrome.add_argument("text")
    chrome.add_argument("--until")
    chrome.add_argument("--within", type=float)
    chrome.add_argument("--since", type=float)
    started = commands.add_parser("chromium-started")
    started.add_argument("profile")
    started.add_argument("--within", type=float, default=30)
    fox = commands.add_parser("firefox")
    fox.add_argument("profile")
    fox.add_argument("--canary", action="store_true")
    fox.add_argument("pages", nargs="+")
    kept = commands.add_parser("firefox-open")
    kept.add_argument("profile")
    kept.add_argument("url")
    kept.add_argument("text")
    kept.add_argument("--until")
    kept.add_argument("--within", type=float)
    kept.add_argument("--since", type=float)
    arguments = parser.parse_args()
    {"chromium": chromium, "chromium-started": chromium_started,
     "firefox": firefox, "firefox-open": firefox_open}[arguments.browser](arguments)


if __name__ == "__main__":
    main()
