"""Each built program carries an application manifest (RT_MANIFEST, id 1)
that runs it as the user who starts it, names the Windows versions from 7 to
11 and declares per-monitor DPI awareness. Read from the .exe files
themselves, of every Windows build tree there is; no Wine needed."""

import os
import struct
import unittest
import xml.etree.ElementTree as ET

import harness

RT_MANIFEST = 24
PROGRAMS = ("Tamrin.exe", "Ignis.exe")
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPAT = "urn:schemas-microsoft-com:compatibility.v1"
WS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
WS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}


class PeError(Exception):
    pass


def resources(data, type_id):
    """{(name id, language): bytes} of the resources of `type_id` in the PE
    image `data` (numeric ids only, as windres writes them)."""
    if data[:2] != b"MZ":
        raise PeError("no MZ header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise PeError("no PE header")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + {0x10B: 96, 0x20B: 112}[magic]
    rsrc_rva, rsrc_size = struct.unpack_from("<II", data, directories + 2 * 8)
    if rsrc_size == 0:
        return {}
    table = optional + optional_size
    spans = []
    for i in range(sections):
        vsize, va, raw_size, raw_ptr = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        spans.append((va, max(vsize, raw_size), raw_ptr))

    def offset(rva):
        for va, size, raw in spans:
            if va <= rva < va + size:
                return rva - va + raw
        raise PeError(f"RVA {rva:#x} in no section")

    root = offset(rsrc_rva)

    def entries(at):
        named, numbered = struct.unpack_from("<HH", data, root + at + 12)
        for k in range(named + numbered):
            ident, target = struct.unpack_from("<II", data, root + at + 16 + 8 * k)
            yield ident, target

    found = {}
    for ident, target in entries(0):
        if ident != type_id or not target & 0x80000000:
            continue
        for name, by_name in entries(target & 0x7FFFFFFF):
            for lang, leaf in entries(by_name & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, root + leaf)
                found[(name, lang)] = data[offset(rva):offset(rva) + size]
    return found


def built_programs():
    """(tree, path) of the programs of every Windows build tree that has them."""
    trees = {harness.BIN, harness.BIN32, harness.BIN64}
    return [(tree, os.path.join(tree, exe)) for tree in sorted(trees) for exe in PROGRAMS
            if os.path.isfile(os.path.join(tree, exe))]


class Manifest(unittest.TestCase):
    def manifest(self, path):
        with open(path, "rb") as f:
            found = resources(f.read(), RT_MANIFEST)
        ids = sorted(name for name, _ in found)
        self.assertEqual(ids, [1], f"{path}: manifests {ids}; one of id 1 (the process's own) was expected")
        return ET.fromstring(next(iter(found.values())))

    def test_every_program_declares_as_invoker_windows_7_to_11_and_dpi_awareness(self):
        programs = built_programs()
        self.assertTrue(any(tree == harness.BIN for tree, _ in programs), f"no programs in {harness.BIN}")
        for tree, path in programs:
            with self.subTest(program=path):
                root = self.manifest(path)
                levels = [e.get("level") for e in root.iter(f"{{{ASM_V3}}}requestedExecutionLevel")]
                self.assertEqual(levels, ["asInvoker"])
                ids = {e.get("Id").lower() for e in root.iter(f"{{{COMPAT}}}supportedOS")}
                missing = [SUPPORTED_OS[i] for i in SUPPORTED_OS if i not in ids]
                self.assertEqual(missing, [], "supportedOS entries missing")
                aware = [e.text.strip() for e in root.iter(f"{{{WS_2005}}}dpiAware")]
                self.assertEqual(aware, ["true/pm"])
                awareness = [e.text for e in root.iter(f"{{{WS_2016}}}dpiAwareness")]
                self.assertEqual(len(awareness), 1)
                self.assertEqual([w.strip() for w in awareness[0].split(",")], ["PerMonitorV2", "PerMonitor"])


if __name__ == "__main__":
    unittest.main()
