#!/usr/bin/env python3
"""The loader's layers point one way: each folder of loader/ includes only
its own headers and those of the layers below it, and no product code
includes a test double. Prints every include that points up and exits 1
when there is one."""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LOADER = os.path.join(ROOT, "loader")

# Each layer and what it may include besides itself.
BELOW = {
    "support": set(),
    "data": {"support"},
    "link": {"data", "support"},
    "hexview": {"data", "support"},
    "shell": {"link", "hexview", "data", "support"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')


def main():
    wrong = []
    for layer, allowed in BELOW.items():
        top = os.path.join(LOADER, layer)
        for folder, _, files in os.walk(top):
            for name in files:
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="latin-1") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        if target == layer or target in allowed:
                            continue
                        if target in BELOW or target == "doubles":
                            rel = os.path.relpath(path, ROOT)
                            wrong.append(f"{rel}:{number}: {layer} includes {target}: {line.strip()}")
    for w in wrong:
        print(w)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
