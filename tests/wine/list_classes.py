#!/usr/bin/env python3
"""Prints module.Class for every class of the Wine test modules that holds
tests of its own (a method named test_*), one per line, for CTest."""

import ast
import glob
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
for path in sorted(glob.glob(os.path.join(here, "test_*.py"))):
    module = os.path.splitext(os.path.basename(path))[0]
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and any(
                isinstance(item, ast.FunctionDef) and item.name.startswith("test_") for item in node.body):
            sys.stdout.write(f"{module}.{node.name}\n")
