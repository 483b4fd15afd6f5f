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


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def sensitive(node):
    return node.getState().contains(pyatspi.STATE_SENSITIVE)


def named(node, name):
    """GTK 4.8 names a button whose accessible label differs from its text by both, as
    "_Start Block Start Block" for a mnemonic: its text at the end counts."""
    if node.name == name:
        return True
    return node.getRoleName() == "push button" and node.name.endswith(" " + name)


def find(root, name, role=None):
    """The descendant of ROOT named NAME (and of ROLE), or None. Every page of the window is
    in the tree, shown or not: GTK 4.8 reports all of them visible."""

    def matches(node):
        return node is not None and named(node, name) and (role is None or node.getRoleName() == role)

    return pyatspi.findDescendant(root, matches)


def find_described(root, description):
    """The label below ROOT with DESCRIPTION, or None: GTK 4.8 renames a label after its
    text whenever the text is set, so labels that change are found by their descriptions."""
    return pyatspi.findDescendant(
        root, lambda n: n is not None and n.getRoleName() == "label" and n.description == description)


def window_of(node):
    """The window or dialog that holds NODE."""
    while node is not None and node.getRoleName() not in ("frame", "dialog", "window"):
        node = node.parent
    return node


def find_all(root, role):
    """Every descendant of ROOT of ROLE, in order."""
    return pyatspi.findAllDescendants(root, lambda n: n is not None and n.getRoleName() == role)


def texts_below(node):
    """The texts of the labels below NODE, in order, read as they are now."""
    return [text_of(label) for label in find_all(node, "label")]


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
