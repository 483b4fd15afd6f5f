"""The planning page: its shape at a phone's width, Start's reasons, the keyboard, saved lists
and the main menu. Run by kolvex_gui.py."""

import os
import shutil
import tempfile
import time

from gui_session import (NARROWEST, RETURN, TAB, Window, answer_dialog, check, check_fits,
                         check_stacked, check_start_reason, closed, extents, focused, pressed,
                         say, tab_until, unnamed)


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


def case_planning(stack, screens, options, log):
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
    start = window.find("Start Block…", "push button")
    check(f"Start is in sight at the window's foot ({extents(start)} in "
          f"{extents(window.frame)})", extents(start)[1] <= extents(window.frame)[1])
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

    say("A long blocklist name")
    long_list = "A Blocklist For The Long Evenings Of Writing That Has A Name Longer Than Any Row"
    a11y.set_text(name, long_list)
    a11y.act(save, "click")
    a11y.wait_for("the long-named list's row", lambda: saved_summary(window, long_list))
    check_fits(window, "with a long blocklist name")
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
        a11y.wait_for(f"the {title} window to close", lambda: closed(shown, window.app))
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
