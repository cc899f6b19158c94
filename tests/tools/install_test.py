"""`cmake --install` of a native build tree: the tools land in bin, their
manual pages in share/man/man1, the pages read without a warning and
describe every option the tools themselves list. Run by CTest with the
build tree as argument."""

import gzip
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

BUILD = None
TOOLS = ("kflash", "datafile", "btlsim")


def help_text(program):
    r = subprocess.run([program, "--help"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


def listed_options(help_out):
    """The option words of a --help text: lines indented by two blanks that
    begin with a dash ("  -device PATH ...", "  --range1 START:LENGTH ...")."""
    return [m.group(1) for m in re.finditer(r"^  (--?[A-Za-z?][\w-]*)", help_out, re.M)]


def documented_options(page_source):
    """The option words of the tags (the line after each .TP) of a page."""
    lines = page_source.splitlines()
    found = []
    for i, line in enumerate(lines[:-1]):
        if line.strip() != ".TP":
            continue
        words = shlex.split(lines[i + 1].split(" ", 1)[1] if lines[i + 1].startswith(".") else lines[i + 1])
        for w in words:
            w = re.sub(r"\\f[BIRP]", "", w).replace("\\-", "-")
            if re.match(r"--?[A-Za-z?]", w):
                found.append(w)
    return found


def render(page, width=80):
    """(status, text, warnings) of `man -l` on a page file."""
    env = dict(os.environ, MANWIDTH=str(width), MANPAGER="cat", LC_ALL="C.UTF-8")
    r = subprocess.run(["man", "--warnings", "-l", page], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=env, timeout=60)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


class InstallLayout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.tmp.name, "usr")
        r = subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=300)
        cls.install_out = r.stdout.decode()
        cls.install_status = r.returncode

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_tools_and_their_pages_and_nothing_else(self):
        self.assertEqual(self.install_status, 0, self.install_out)
        found = set()
        for folder, _, files in os.walk(self.prefix):
            for f in files:
                found.add(os.path.relpath(os.path.join(folder, f), self.prefix))
        expected = ({f"bin/{t}" for t in TOOLS} | {f"share/man/man1/{t}.1.gz" for t in TOOLS}
                    | {"share/doc/kaluna-tools/copyright", "share/doc/kaluna-tools/changelog.gz"})
        self.assertEqual(found, expected)
        for t in TOOLS:
            with self.subTest(t):
                path = os.path.join(self.prefix, "bin", t)
                self.assertTrue(os.access(path, os.X_OK), f"{t} is not executable")
                rc, out, err = help_text(path)
                self.assertEqual((rc, err), (0, ""), t)
                self.assertIn(f"usage: {t}", out)

    def test_pages_read_without_warnings_under_their_names(self):
        for t in TOOLS:
            with self.subTest(t):
                page = os.path.join(self.prefix, "share", "man", "man1", f"{t}.1.gz")
                rc, text, warnings = render(page)
                self.assertEqual((rc, warnings), (0, ""), t)
                self.assertTrue(text.startswith(f"{t.upper()}(1)"), text[:80])
                self.assertRegex(text, rf"NAME\n\s+{t}\s+-\s+\S")
                for section in ("SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "SEE ALSO"):
                    self.assertRegex(text, rf"(?m)^{section}$", f"{t}: no {section}")

    def test_every_option_the_tool_lists_is_in_its_page(self):
        for t in TOOLS:
            with self.subTest(t):
                rc, out, _ = help_text(os.path.join(self.prefix, "bin", t))
                self.assertEqual(rc, 0)
                listed = listed_options(out)
                self.assertGreater(len(listed), 3, f"{t} --help lists no options?")
                with gzip.open(os.path.join(self.prefix, "share", "man", "man1", f"{t}.1.gz"), "rt") as f:
                    documented = documented_options(f.read())
                missing = [o for o in listed if o not in documented]
                self.assertEqual(missing, [], f"{t}: options of --help without an entry in {t}.1")


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
