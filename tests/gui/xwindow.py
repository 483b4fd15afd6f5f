"""What the X server knows of a window: its size hints, read with xwininfo and xprop, and two
requests a window manager would make (a new size, the keyboard focus), sent through libX11
since the headless display has no window manager, and keys typed through the XTEST
extension."""

import ctypes
import re
import subprocess

_X11 = ctypes.CDLL("libX11.so.6")
_X11.XOpenDisplay.restype = ctypes.c_void_p
_X11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_X11.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]
_X11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
_X11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_X11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_XTST = ctypes.CDLL("libXtst.so.6")
_X11.XKeysymToKeycode.restype = ctypes.c_ubyte
_X11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_XTST.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_REVERT_TO_PARENT = 2
_CURRENT_TIME = 0


def _run(argv, environment):
    return subprocess.run(argv, env=environment, capture_output=True, text=True, timeout=20,
                          check=True).stdout


def window_id(title, environment):
    """The top-level window named TITLE, or None."""
    tree = _run(["xwininfo", "-root", "-children"], environment)
    for line in tree.splitlines():
        match = re.match(r'\s*(0x[0-9a-f]+) "(.*)":', line)
        if match and match.group(2) == title:
            return int(match.group(1), 16)
    return None


def minimum_size(window, environment):
    """The program's minimum size from WM_NORMAL_HINTS, as (width, height), or None."""
    hints = _run(["xprop", "-id", hex(window), "WM_NORMAL_HINTS"], environment)
    match = re.search(r"program specified minimum size: (\d+) by (\d+)", hints)
    return (int(match.group(1)), int(match.group(2))) if match else None


def size(window, environment):
    """The window's size as the X server has it now, as (width, height)."""
    info = _run(["xwininfo", "-id", hex(window)], environment)
    width = re.search(r"Width: (\d+)", info)
    height = re.search(r"Height: (\d+)", info)
    return (int(width.group(1)), int(height.group(1))) if width and height else None


def _request(display_name, call):
    display = _X11.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError(f"cannot open the display {display_name}")
    try:
        call(display)
        _X11.XSync(display, 0)
    finally:
        _X11.XCloseDisplay(display)


def resize(window, width, height, display_name):
    _request(display_name, lambda d: _X11.XResizeWindow(d, window, width, height))


def press(keysym, display_name):
    """A key pressed and released, as the keyboard sends it to the window with the focus."""

    def send(display):
        keycode = _X11.XKeysymToKeycode(display, keysym)
        _XTST.XTestFakeKeyEvent(display, keycode, 1, 0)
        _XTST.XTestFakeKeyEvent(display, keycode, 0, 0)

    _request(display_name, send)


def focus(window, display_name):
    _request(display_name,
             lambda d: _X11.XSetInputFocus(d, window, _REVERT_TO_PARENT, _CURRENT_TIME))
