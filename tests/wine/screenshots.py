#!/usr/bin/env python3
"""Takes the documents' pictures inside Wine virtual desktops (which draw captions
and menu bars) on a private Xvfb display: the loader's frame with its views,
the hex dump view with bytes typed into it (in the test host memhost.exe), and
the launcher in a delivery folder with its warning after a failed run, and
the launcher and the loader at 100, 125 and 150 % display scaling. Writes
docs/screenshots/*.png.

    python3 tests/wine/screenshots.py [frame] [loaded] [hexview] [ignis] [dpi]

The programs are the ones the Wine tests run (the shipped i686 build where
wine32 runs, else the x86_64 build; KAL_WIN_BIN names another); the first
line says which.
"""

import os
import tempfile
import pty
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


IGNIS = "KALUNA FLASH UTILITY"
SIGN = "{KALUNA-FLASH-UTILITY-E3088CD5-3632-4C25-A21E-C1968BC56C70}"
INFO_RTF = (r"{\rtf1\ansi\deff0{\fonttbl{\f0\fswiss Arial;}}\f0\fs22"
            r"{\b KALUNA M3 \endash  Firmware V2.10}\par\par "
            r"Verbinden Sie das Messger\'e4t mit dem PC, w\'e4hlen Sie den Port und dr\'fccken Sie FLASH.\par "
            r"Connect the instrument to the PC, choose its port and press FLASH.\par}")


def in_desktop(env, name, size, exe, args=()):
    """Starts a program in the Wine virtual desktop `name` (made on first use)."""
    return env.start_program("explorer", [f"/desktop={name},{size}", exe, *args], cwd=env.work)


def shot(env, name, size):
    full = env.screenshot(name.replace(".png", "-full.png"))
    target = os.path.join(OUT, name)
    subprocess.run(["convert", full, "-crop", f"{size}+0+0", "+repage", target], check=True)
    print(target)


def delivery_folder(env):
    """A delivery folder: the launcher, a stand-in loader that ends with
    status 1, a firmware file, the information text and the launch file."""
    folder = tempfile.mkdtemp(prefix="delivery-", dir=env.work)
    shutil.copy2(env.exe("Ignis.exe"), folder)
    os.makedirs(os.path.join(folder, "loader"))
    shutil.copy2(env.exe("fakeloader.exe"), os.path.join(folder, "loader", "Tamrin.exe"))
    with open(os.path.join(folder, "loader", "fakeloader.status"), "w") as f:
        f.write("1")
    with open(os.path.join(folder, "KALUNA_M3_V2_10.mot"), "w") as f:
        f.write("S00F000068656C6C6F20202020200000003C\r\nS9030000FC\r\n")
    with open(os.path.join(folder, "Info.rtf"), "w", encoding="latin-1") as f:
        f.write(INFO_RTF)
    with open(os.path.join(folder, "flash.init"), "w") as f:
        f.write(f"[RUN]\r\nSign={SIGN}\r\n"
                "CMDLINE=\"%DIR%loader\\Tamrin.exe\" \"%FILE%\" -%COM% -baudrate%BAUD% -password%PWD% -auto -exit\r\n")
    return folder


def ignis_pictures(env):
    """The launcher in a delivery folder, COM5 listed; then the warning after a
    loader run that ended with status 1 (a stand-in loader)."""
    folder = delivery_folder(env)
    master, slave = pty.openpty()
    env.map_com(5, os.ttyname(slave))
    # The port list lives in a volatile key: one program keeps the session while it is set.
    keeper = env.start_program(env.exe("winctl.exe"), ["wait", "no such window", "600000"])
    time.sleep(2)
    key = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"
    for args in (["delete", key, "/v", r"\Device\Serial0", "/f"],
                 ["add", key, "/v", r"\Device\Serial5", "/t", "REG_SZ", "/d", "COM5", "/f"]):
        subprocess.run([env.loader, "reg", *args], env=env.environ(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
    size = "620x460"
    desktop = in_desktop(env, "ignis", size, "Z:" + os.path.join(folder, "Ignis.exe").replace("/", "\\"))
    env.x_window("ignis - Wine desktop", timeout=60)
    time.sleep(6)
    shot(env, "ignis-launcher.png", size)
    winctl = "Z:" + env.exe("winctl.exe").replace("/", "\\")
    in_desktop(env, "ignis", size, winctl, ["click", IGNIS, "101"])
    time.sleep(6)
    shot(env, "ignis-warning.png", size)
    desktop.kill()
    keeper.kill()
    env.unmap_com(5)
    os.close(master)
    os.close(slave)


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


def firmware_on_drive_d(env, folder, address, data):
    """Writes `data` as D:\\fw\\firmware.hex (drive D: of the prefix is a
    folder of the run), so that titles show no build folder. Returns the
    link to remove afterwards."""
    drive = os.path.join(folder, "drive_d")
    os.makedirs(os.path.join(drive, "fw"))
    with open(os.path.join(drive, "fw", "firmware.hex"), "w", newline="") as f:
        f.write(test_hexview.intel_hex(address, data))
    link = os.path.join(env.prefix, "dosdevices", "d:")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(drive, link)
    return link


def loaded(env):
    """The frame with a firmware file opened from the command line: the
    project view names it, "Current data" shows it, the log tells about it."""
    folder = env.install(["Tamrin.exe"])
    data = bytes((i * 37 + 11) & 0xFF for i in range(0x400))
    link = firmware_on_drive_d(env, folder, 0x8000, data)
    exe = "Z:" + os.path.join(folder, "Tamrin.exe").replace("/", "\\")
    desktop = env.start_program("explorer", ["/desktop=loaded,720x660", exe, "D:\\fw\\firmware.hex"], cwd=folder)
    env.x_window("loaded - Wine desktop", timeout=60)
    time.sleep(8)
    full = env.screenshot("tamrin-loaded-full.png")
    target = os.path.join(OUT, "tamrin-loaded.png")
    subprocess.run(["convert", full, "-crop", "720x660+0+0", "+repage", target], check=True)
    print(target)
    desktop.kill()
    os.remove(link)


def hexview(env):
    """The hex dump view "Current data" with four typed bytes pending (white
    on red), cropped to the view."""
    folder = env.install(["memhost.exe"])
    data = bytes([0x4B, 0x41, 0x4C, 0x55, 0x4E, 0x41, 0x20, 0x4D, 0x33, 0x00, 0x01, 0x02, 0x10, 0x27, 0xE8, 0x03])
    data += bytes((i * 37 + 11) & 0xFF for i in range(0x130))
    link = firmware_on_drive_d(env, folder, 0x0800, data)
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


# Display scaling as Windows names it, and the DPI it stands for.
SCALES = ((100, 96), (125, 120), (150, 144))


def dpi_pictures():
    """The launcher in a delivery folder and the loader with a firmware file
    loaded at 100, 125 and 150 % (LogPixels of the prefix), each in a virtual
    desktop grown by the same factor. A display and prefix of their own: a
    screen that holds the loader at 150 %."""
    env = harness.WineEnv(work=os.path.join(harness.WORK, "shots-dpi"), screen="1920x1200x24")
    env.start()
    try:
        folder = env.install(["Tamrin.exe"])
        data = bytes((i * 37 + 11) & 0xFF for i in range(0x400))
        link = firmware_on_drive_d(env, folder, 0x8000, data)
        tamrin = "Z:" + os.path.join(folder, "Tamrin.exe").replace("/", "\\")
        ignis = "Z:" + os.path.join(delivery_folder(env), "Ignis.exe").replace("/", "\\")
        for percent, dpi in SCALES:
            rc, out = env._reg("add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                               "/d", str(dpi), "/f")
            if rc != 0:
                raise harness.HarnessError(f"could not set LogPixels:\n{out}")
            for name, exe, args, (w, h) in (("tamrin-loaded", tamrin, ["D:\\fw\\firmware.hex"], (720, 660)),
                                            ("ignis-launcher", ignis, [], (620, 460))):
                size = f"{w * dpi // 96}x{h * dpi // 96}"
                desktop = f"{name}-{percent}"
                p = env.start_program("explorer", [f"/desktop={desktop},{size}", exe, *args], cwd=folder)
                env.x_window(f"{desktop} - Wine desktop", timeout=60)
                time.sleep(8)
                full = env.screenshot(f"{desktop}-full.png")
                target = os.path.join(OUT, f"{desktop}.png")
                subprocess.run(["convert", full, "-crop", f"{size}+0+0", "+repage", target], check=True)
                print(target)
                p.kill()
        os.remove(link)
    finally:
        env.stop()


def main(names):
    os.makedirs(OUT, exist_ok=True)
    print(f"programs: {harness.describe()}", flush=True)
    names = names or ["frame", "loaded", "hexview", "ignis", "dpi"]
    if "dpi" in names:
        dpi_pictures()
    others = [name for name in names if name != "dpi"]
    if not others:
        return
    env = harness.env()
    try:
        for name in others:
            {"frame": frame, "loaded": loaded, "hexview": hexview, "ignis": ignis_pictures}[name](env)
    finally:
        harness.shutdown()


if __name__ == "__main__":
    main(sys.argv[1:])
