#!/usr/bin/python3
# Starts Thunar on the folder given as the argument (on the X display and the session bus of the
# environment), opens the context menu of the folder's empty space the way a user does (a right
# click, xdotool), reads its items through the accessibility interface (AT-SPI), prints their
# names one a line, and ends Thunar. Exit status 2 when Thunar's window or menu never came.
import subprocess
import sys
import time

import pyatspi

folder = sys.argv[1]


def find_all(node, wanted, found, depth=0):
    if node is None or depth > 40:
        return
    try:
        if wanted(node):
            found.append(node)
        for i in range(node.childCount):
            find_all(node.getChildAtIndex(i), wanted, found, depth + 1)
    except Exception:  # a node that went away while it was read
        pass


def in_thunar(wanted):
    found = []
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "thunar":
            find_all(app, wanted, found)
    return found


def wait_for(wanted, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        found = in_thunar(wanted)
        if found:
            return found
        time.sleep(0.3)
    return []


thunar = subprocess.Popen(["thunar", folder], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
try:
    panes = wait_for(lambda node: node.getRoleName() == "directory pane", 60)
    if not panes:
        print("Thunar showed no folder", file=sys.stderr)
        sys.exit(2)
    time.sleep(1)  # the view is laid out
    box = panes[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    # Lower right: empty space of the folder, not one of its items.
    x, y = box.x + box.width - 20, box.y + box.height - 20
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "3"], check=True)
    items = wait_for(lambda node: node.getRoleName() == "menu item" and node.name
                     and node.getState().contains(pyatspi.STATE_SHOWING), 30)
    if not items:
        print("no context menu", file=sys.stderr)
        sys.exit(2)
    time.sleep(0.5)  # the whole menu is there
    items = in_thunar(lambda node: node.getRoleName() == "menu item" and node.name
                      and node.getState().contains(pyatspi.STATE_SHOWING))
    print("\n".join(item.name for item in items))
    subprocess.run(["xdotool", "key", "Escape"])
finally:
    subprocess.run(["thunar", "--quit"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        thunar.wait(10)
    except subprocess.TimeoutExpired:
        thunar.kill()
