#!/usr/bin/env python3
"""Takes the README's pictures: the loader's frame with its views, and the hex
dump view with bytes typed into it (in the test host memhost.exe), inside a
Wine virtual desktop (which draws the caption and menu bar) on a private Xvfb
display. Writes docs/screenshots/*.png.

    KAL_WIN_BIN=build/win-x86_64/bin python3 tests/wine/screenshots.py [frame] [hexview]
"""

import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402
import test_hexview  # noqa: E402

OUT = os.path.join(harness.ROOT, "docs", "screenshots")
TITLE = "Tamrin V3.04j"


def frame(env):
    folder = env.install(["Tamrin.exe"])
    exe = "Z:" + os.path.join(folder, "Tamrin.exe").replace("/", "\\")
    desktop = env.start_program("explorer", ["/desktop=shot,720x660", exe], cwd=folder)
    # Inside the virtual desktop the frame is no X window of its own, and
    # the window helper (on the default desktop) cannot see it: wait for
    # the desktop, then for the program to have drawn.
    env.x_window("shot - Wine desktop", timeout=60)
    time.sleep(8)
    full = env.screenshot("tamrin-frame-full.png")
    target = os.path.join(OUT, "tamrin-frame.png")
    subprocess.run(["convert", full, "-crop", "720x660+0+0", "+repage", target], check=True)
    print(target)
    desktop.kill()


def hexview(env):
    """The hex dump view "Current data" with four typed bytes pending (white
    on red), cropped to the view."""
    folder = env.install(["memhost.exe"])
    data = bytes([0x4B, 0x41, 0x4C, 0x55, 0x4E, 0x41, 0x20, 0x4D, 0x33, 0x00, 0x01, 0x02, 0x10, 0x27, 0xE8, 0x03])
    data += bytes((i * 37 + 11) & 0xFF for i in range(0x130))
    # The file as D:\fw\firmware.hex, so that the title shows no build folder.
    drive = os.path.join(folder, "drive_d")
    os.makedirs(os.path.join(drive, "fw"))
    with open(os.path.join(drive, "fw", "firmware.hex"), "w", newline="") as f:
        f.write(test_hexview.intel_hex(0x0800, data))
    link = os.path.join(env.prefix, "dosdevices", "d:")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(drive, link)
    exe = "Z:" + os.path.join(folder, "memhost.exe").replace("/", "\\")
    desktop = env.start_program("explorer", ["/desktop=hexview,720x660", exe, "D:\\fw\\firmware.hex", "--type",
                                             "534E3432"], cwd=folder)
    env.x_window("hexview - Wine desktop", timeout=60)
    time.sleep(8)
    full = env.screenshot("hexview-full.png")
    target = os.path.join(OUT, "tamrin-hexview-pending.png")
    # The view at 0,110-688,460 of the MDI client, below the host's caption and menu bar.
    subprocess.run(["convert", full, "-crop", "688x350+6+154", "+repage", target], check=True)
    print(target)
    desktop.kill()
    os.remove(link)


def main(names):
    os.makedirs(OUT, exist_ok=True)
    env = harness.env()
    try:
        for name in names or ["frame", "hexview"]:
            {"frame": frame, "hexview": hexview}[name](env)
    finally:
        harness.shutdown()


if __name__ == "__main__":
    main(sys.argv[1:])
