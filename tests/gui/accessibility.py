"""Finding, reading and acting on the widgets of a running application through AT-SPI.
Every wait polls the tree up to a deadline and names what it waited for when it fails.
Import only once the display stack's environment is in os.environ."""

import time

import pyatspi

POLL_SECONDS = 0.1


class Timeout(AssertionError):
    pass


def wait_for(what, probe, seconds=20):
    """The first true value of PROBE(), called until SECONDS have passed."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            value = probe()
        except Exception:  # the tree changes under us: a node gone between two calls
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise Timeout(f"waited {seconds}s for {what}")
        time.sleep(POLL_SECONDS)


def text_of(node):
    """The whole text of NODE. GTK 4.8 answers '' for an end offset of -1, so the real count."""
    text = node.queryText()
    return text.getText(0, text.characterCount)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def sensitive(node):
    return node.getState().contains(pyatspi.STATE_SENSITIVE)


def find(root, name, role=None, visible=True):
    """The descendant of ROOT named NAME (and of ROLE), showing on screen unless VISIBLE is
    false, or None."""

    def matches(node):
        return (
            node is not None
            and node.name == name
            and (role is None or node.getRoleName() == role)
            and (not visible or showing(node))
        )

    return pyatspi.findDescendant(root, matches)


def texts_below(node, visible=False):
    """The texts of the labels below NODE, in order; only those on screen when VISIBLE."""

    def wanted(n):
        return n is not None and n.getRoleName() == "label" and (not visible or showing(n))

    return [text_of(label) for label in pyatspi.findAllDescendants(node, wanted)]


def act(node, action):
    interface = node.queryAction()
    for index in range(interface.nActions):
        if interface.getName(index) == action:
            if not interface.doAction(index):
                raise AssertionError(f"{node.name}: action {action} refused")
            return
    names = [interface.getName(i) for i in range(interface.nActions)]
    raise AssertionError(f"{node.name}: no action {action}, only {names}")


def set_text(node, text):
    if not node.queryEditableText().setTextContents(text):
        raise AssertionError(f"{node.name}: the text was not taken")


def application(pid):
    """The accessible application of the process PID, once it is on the bus."""

    def probe():
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == pid:
                return app
        return None

    return probe
