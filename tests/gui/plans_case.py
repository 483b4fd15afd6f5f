"""The Plans page: a plan added through the window with the rule stated before Save, its website
and application chosen with the planning page's pickers, its row
with its days, time and next start, its removal that waits a day, and the page at a phone's
width. Run by kolvex_gui.py."""

import json
import subprocess

from gui_session import NARROWEST, Window, check, check_fits, say


def listed_plans():
    """The caller's plans as tarnlock lists them."""
    out = subprocess.run(["tarnlock", "plan", "list", "--json"], capture_output=True, text=True)
    return json.loads(out.stdout).get("plans", [])


def case_plans(stack, screens, options, log):
    import accessibility as a11y

    window = Window(stack, options.app, log)
    window.wait_view("Plan a Block", seconds=30)
    a11y.act(window.find("Plans", "push button"), "click")
    window.wait_view("Plans")
    screens.save("plans-empty")

    a11y.act(window.find("Add Plan…", "push button"), "click")
    name = window.find("Plan name", "text")
    rule = a11y.text_of(window.label("Rule"))
    check(f"the rule is stated in the form: {rule[:60]}...", "24 hours after you ask" in rule)
    reason = a11y.text_of(window.label("Why the plan can't be saved yet"))
    check(f"Save says why it can't be used yet: '{reason}'", reason == "Name the plan")
    a11y.set_text(name, "Work")

    say("The plan's websites: the planning page's box, each entry checked as a block's")
    websites = window.find("Plan websites", "text")
    invalid = "ftp://files.example"
    a11y.set_text(websites, f"{options.site}\n{invalid}")
    refusals = window.find("Refused plan websites")
    refusal = a11y.wait_for("the refusal of the invalid entry", lambda: [
        text for text in a11y.texts_below(refusals) if invalid in text])[0]
    check(f"the service's message is shown: {refusal}", "isn't a website domain" in refusal)
    a11y.wait_for("Save to say why", lambda: a11y.text_of(
        window.label("Why the plan can't be saved yet")) == "Correct the refused websites")
    a11y.set_text(websites, options.site)
    a11y.wait_for("the refusal to go",
                  lambda: not any(invalid in text for text in a11y.texts_below(refusals)))

    say(f"The plan's application: {options.application} from the searchable catalogue")
    word = options.application.split()[0]
    a11y.set_text(window.find("Search plan applications"), word)
    applications = window.find("Plan applications", "list")

    def filtered():
        # The list is rebuilt a moment after the search changes: a switch found before that
        # is gone by the time it is toggled.
        switches = a11y.find_all(applications, "check box")
        return switches and all(word in s.name for s in switches) and switches

    pick = [s for s in a11y.wait_for("the plan's list filtered by the search", filtered)
            if s.name == f"Block {options.application}"][0]
    a11y.act(pick, "toggle")
    a11y.wait_for("the application to be picked", lambda: a11y.checked(pick))
    a11y.wait_for("Save to be offered",
                  lambda: a11y.sensitive(window.find("Save Plan", "push button")))
    window.resize(NARROWEST)
    check_fits(window, "the plan's form")
    screens.save("plan-form")
    a11y.act(window.find("Save Plan", "push button"), "click")

    row = a11y.wait_for("the plan's row", lambda: a11y.find(window.app, "Change Work", "push button"))
    check("the plan's row has its buttons", row is not None)
    plans = listed_plans()
    check(f"the service keeps the plan: {len(plans)}",
          len(plans) == 1 and plans[0]["plan"]["name"] == "Work"
          and plans[0]["plan"]["domains"] == [options.site])
    picked = [app["name"] for app in plans[0]["plan"]["applications"]]
    check(f"the plan holds the application picked: {picked}", picked == [options.application])
    texts = a11y.texts_below(window.find("Plans", "list"))
    check(f"the row says its days and time: {texts}",
          any("Mon\u2013Fri at 9:00 for 3 h" in text for text in texts))
    check_fits(window, "the list of plans")
    screens.save("plans-one")

    a11y.act(window.find("Remove Work", "push button"), "click")
    a11y.wait_for("the removal to wait a day",
                  lambda: any(text.startswith("Removed ")
                              for text in a11y.texts_below(window.find("Plans", "list"))))
    check("the removal waits", listed_plans()[0]["pending"]["plan"] is None)
    a11y.act(window.find("Keep Work", "push button"), "click")
    a11y.wait_for("the removal taken back", lambda: "pending" not in listed_plans()[0])
    screens.save("plans-kept")
    say("the plan is kept")
    window.close()
