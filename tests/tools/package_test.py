"""The Debian package of the native tools, as a packager builds it and a
user installs it: `cpack -G DEB` in the build tree, then `apt-get install`
of the file, the installed kflash and `man kflash`, `apt-get purge`, and
nothing of the package left behind.

    package_test.py BUILD_TREE PackageFile       the file: name, fields, contents
    package_test.py BUILD_TREE PackageInstall    install, use, remove (root only)

PackageInstall changes this machine's /usr while it runs, so it runs only as
root (CI runs as root on a fresh machine) and leaves the machine as it found
it: it skips when kaluna-tools is installed already or when apt would install,
change or remove any other package with it, and it compares the list of
installed packages before and after. Exit status 77: skipped."""

import fnmatch
import glob
import fcntl
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = None
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACKAGE = "kaluna-tools"
TOOLS = ("kflash", "datafile", "btlsim")
DOC = f"usr/share/doc/{PACKAGE}"
FILES = ({f"usr/bin/{t}" for t in TOOLS} | {f"usr/share/man/man1/{t}.1.gz" for t in TOOLS}
         | {f"{DOC}/copyright", f"{DOC}/changelog.gz"})

# Another tree or worktree on this machine may run this test at the same time.
LOCK_FILE = "/tmp/kaluna-tools-package-test.lock"


def run(args, timeout=600, env=None, cwd=None):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, env=env, cwd=cwd)
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


def project_version():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        m = re.search(r"^CMAKE_PROJECT_VERSION:\w+=(.+)$", f.read(), re.M)
    return m.group(1).strip()


def architecture():
    return run(["dpkg", "--print-architecture"])[1].strip()


def build_package(test):
    """Runs `cpack -G DEB` in the build tree; the path of the package it wrote."""
    name = f"{PACKAGE}_{project_version()}_{architecture()}.deb"
    path = os.path.join(BUILD, name)
    if os.path.exists(path):
        os.remove(path)
    rc, out, err = run(["cpack", "-G", "DEB"], cwd=BUILD)
    test.assertEqual(rc, 0, out + err)
    test.assertTrue(os.path.exists(path), f"cpack wrote no {name} into {BUILD}:\n{out}")
    return path


def data_files(deb):
    """{path: (mode, owner)} of the regular files in the package."""
    rc, out, err = run(["dpkg-deb", "--contents", deb])
    assert rc == 0, err
    files = {}
    for line in out.splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        if mode.startswith("-"):
            files[path.removeprefix("./")] = (mode, owner)
    return files


def installed_packages():
    rc, out, err = run(["dpkg-query", "-W", "-f", "${binary:Package}\t${Version}\t${db:Status-Abbrev}\n"])
    assert rc == 0, err
    return sorted(out.splitlines())


def package_state():
    """dpkg's status of the package ("ii ", "rc ", ...), or None when dpkg knows nothing of it."""
    rc, out, _ = run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}", PACKAGE])
    return out if rc == 0 and out.strip() and not out.startswith("un") else None


def dpkg_path_filters():
    """dpkg's path-include and path-exclude options from its configuration,
    in the order dpkg applies them: (option, pattern, file)."""
    filters = []
    for cfg in sorted(glob.glob("/etc/dpkg/dpkg.cfg.d/*")) + ["/etc/dpkg/dpkg.cfg"]:
        try:
            with open(cfg, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
        except OSError:
            continue
        for line in lines:
            m = re.match(r"\s*(path-(?:include|exclude))\s*[= ]\s*(\S+)", line)
            if m:
                filters.append((m.group(1), m.group(2), cfg))
    return filters


def excluded_by(path, filters):
    """The file whose path-exclude keeps dpkg from installing `path`, or None."""
    last = None
    for option, pattern, cfg in filters:
        if fnmatch.fnmatchcase(path, pattern):
            last = (option, cfg)
    return last[1] if last and last[0] == "path-exclude" else None


def apt_env():
    return dict(os.environ, DEBIAN_FRONTEND="noninteractive")


def man_env():
    return dict(os.environ, MANPAGER="cat", PAGER="cat", MANWIDTH="80", LC_ALL="C.UTF-8")


class PackageFile(unittest.TestCase):
    def test_name_fields_and_contents(self):
        deb = build_package(self)
        field = lambda name: run(["dpkg-deb", "--field", deb, name])[1].strip()  # noqa: E731
        self.assertEqual(field("Package"), PACKAGE)
        self.assertEqual(field("Version"), project_version())
        self.assertEqual(field("Architecture"), architecture())
        self.assertEqual(field("Section"), "electronics")
        self.assertRegex(field("Maintainer"), r"^[^<>]+ <[^<>@\s]+@[^<>\s]+>$")
        summary, _, details = field("Description").partition("\n")
        self.assertIn("KALUNA", summary)
        self.assertLess(len(summary), 80)
        for t in TOOLS:
            self.assertIn(t, details)
        # The runtime libraries the programs were linked against, each with
        # the least version that has what they use.
        depends = dict(re.findall(r"([\w.+-]+)\s*(\([^)]*\))?", field("Depends")))
        for lib in ("libc6", "libstdc++6", "libgcc-s1"):
            self.assertIn(lib, depends)
            self.assertRegex(depends[lib], r"^\(>= [\w.:~+-]+\)$", lib)

        files = data_files(deb)
        self.assertEqual(set(files), FILES)
        for path, (mode, owner) in files.items():
            self.assertEqual(owner, "root/root", path)
            self.assertEqual(mode, "-rwxr-xr-x" if path.startswith("usr/bin/") else "-rw-r--r--", path)

        # The pages are this project's, unchanged.
        with tempfile.TemporaryDirectory() as unpacked:
            self.assertEqual(run(["dpkg-deb", "--extract", deb, unpacked])[0], 0)
            for t in TOOLS:
                with gzip.open(os.path.join(unpacked, "usr/share/man/man1", f"{t}.1.gz"), "rb") as f:
                    packed = f.read()
                with open(os.path.join(ROOT, "docs", "man", f"{t}.1"), "rb") as f:
                    self.assertEqual(packed, f.read(), t)
            # Where Debian looks for them: the copyright (the project's and
            # that of the JSON library inside kflash) and the changelog, whose
            # newest entry is this version.
            with open(os.path.join(unpacked, DOC, "copyright")) as f:
                copyright = f.read()
            self.assertTrue(copyright.startswith(
                "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
            for text in ("Upstream-Name: kaluna-tools", "DRAVIK", "Niels Lohmann", "License: Expat\n Permission"):
                self.assertIn(text, copyright)
            changelog = os.path.join(unpacked, "changelog")
            with gzip.open(os.path.join(unpacked, DOC, "changelog.gz"), "rb") as f, open(changelog, "wb") as out:
                out.write(f.read())
            for name, value in (("Source", PACKAGE), ("Version", field("Version"))):
                rc, out, err = run(["dpkg-parsechangelog", "-l", changelog, "-S", name])
                self.assertEqual((rc, out.strip()), (0, value), err)


class PackageInstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("not root: installing the package would need root (CI runs as root)")
        for tool in ("apt-get", "dpkg", "man"):
            if not shutil.which(tool):
                raise unittest.SkipTest(f"no {tool} on this machine")
        cls.lock = open(LOCK_FILE, "w")
        fcntl.flock(cls.lock, fcntl.LOCK_EX)

    @classmethod
    def tearDownClass(cls):
        fcntl.flock(cls.lock, fcntl.LOCK_UN)
        cls.lock.close()

    def purge(self):
        return run(["apt-get", "purge", "-y", "-q", "-o", "DPkg::Lock::Timeout=300", PACKAGE], env=apt_env())

    def test_apt_installs_it_the_tools_and_pages_work_and_purge_leaves_nothing(self):
        if package_state():
            self.skipTest(f"{PACKAGE} is installed on this machine ({package_state().strip()}); "
                          "the test would replace it")
        deb = build_package(self)
        version = project_version()

        # apt must install this package and nothing else: the machine stays as it was.
        rc, out, err = run(["apt-get", "install", "-s", "--no-install-recommends", deb], env=apt_env())
        self.assertEqual(rc, 0, out + err)
        actions = re.findall(r"^(Inst|Remv|Purg) (\S+)", out, re.M)
        if actions != [("Inst", PACKAGE)]:
            self.skipTest(f"apt would also change other packages here ({actions}); the test leaves them alone")

        # Images for containers may keep dpkg from installing manual pages and
        # documents at all. They are then asked for by name for this install,
        # and said so.
        filters = dpkg_path_filters()
        options = []
        for page in sorted(f for f in FILES if f.startswith("usr/share/")):
            cfg = excluded_by("/" + page, filters)
            if cfg:
                print(f"note: {cfg} keeps dpkg from installing /{page}; installing it with --path-include")
                options += ["-o", f"DPkg::Options::=--path-include=/{page}"]

        before = installed_packages()
        started = time.monotonic()
        try:
            rc, out, err = run(["apt-get", "install", "-y", "-q", "--no-install-recommends", "-o",
                                "DPkg::Lock::Timeout=300", *options, deb], env=apt_env())
            self.assertEqual(rc, 0, out + err)
            print(f"apt-get install took {time.monotonic() - started:.1f} s")
            self.assertEqual(package_state(), "ii ")
            self.assertEqual(run(["dpkg-query", "-W", "-f", "${Version}", PACKAGE])[1], version)
            for path in FILES:
                self.assertTrue(os.path.isfile("/" + path), f"/{path} was not installed")

            # The tools on the PATH, as a user starts them.
            path_env = dict(os.environ, PATH="/usr/bin:/bin")
            self.assertEqual(shutil.which("kflash", path="/usr/bin:/bin"), "/usr/bin/kflash")
            rc, out, err = run(["kflash", "--version"], env=path_env)
            self.assertEqual((rc, err), (0, ""))
            self.assertEqual(out.splitlines()[0], f"kflash (Kaluna) {version}")
            rc, out, err = run(["kflash", "--help"], env=path_env)
            self.assertEqual((rc, err), (0, ""))
            self.assertTrue(out.startswith("usage: kflash"), out[:200])
            built = run([os.path.join(BUILD, "tools", "kflash", "kflash"), "--help"])[1]
            self.assertEqual(out, built, "the installed kflash is not the one of this build")
            for t in ("datafile", "btlsim"):
                rc, out, _ = run([t, "--help"], env=path_env)
                self.assertEqual(rc, 0, t)
                self.assertIn(f"usage: {t}", out)

            for t in TOOLS:
                with self.subTest(page=t):
                    rc, out, err = run(["man", "-w", t], env=man_env())
                    self.assertEqual((rc, out.strip()), (0, f"/usr/share/man/man1/{t}.1.gz"), err)
                    rc, out, err = run(["man", t], env=man_env())
                    self.assertEqual(rc, 0, err)
                    self.assertRegex(out, rf"NAME\n\s+{t}\s+-\s+\S")
            rc, out, _ = run(["man", "kflash"], env=man_env())
            self.assertIn("-device", out)
        finally:
            if package_state():
                rc, out, err = self.purge()
                self.assertEqual(rc, 0, out + err)

        # Nothing of it is left: not in dpkg's records, not on the disk, and
        # every other package is as it was.
        self.assertIsNone(package_state())
        for path in FILES:
            self.assertFalse(os.path.lexists("/" + path), f"/{path} is still there")
        self.assertEqual(installed_packages(), before)


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    result = unittest.main(exit=False, verbosity=2).result
    if result.failures or result.errors or result.unexpectedSuccesses:
        sys.exit(1)
    if result.skipped and result.testsRun <= len(result.skipped):
        sys.exit(77)   # a class skipped in its set-up counts no test run
    sys.exit(0 if result.testsRun else 1)
