"""Checks kflash's report records against docs/kflash-record.schema.json with
Debian's JSON Schema validator (package python3-jsonschema, run by Debian's
own Python, whichever Python runs the tests)."""

import json
import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCHEMA = os.path.join(ROOT, "docs", "kflash-record.schema.json")
DEBIAN_PYTHON = "/usr/bin/python3"

CHECK = r"""
import json, sys
import jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
out = []
for i, record in enumerate(json.load(sys.stdin)):
    for e in sorted(validator.iter_errors(record), key=lambda e: list(e.absolute_path)):
        out.append("record %d at %s: %s" % (i, "/".join(str(p) for p in e.absolute_path) or "(top)", e.message))
json.dump(out, sys.stdout)
"""


def schema_errors(records):
    """What is wrong with `records` (parsed objects), one text each; [] when
    every one is valid."""
    r = subprocess.run([DEBIAN_PYTHON, "-c", CHECK, SCHEMA], input=json.dumps(records).encode(),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if r.returncode != 0:
        raise RuntimeError("the schema check did not run (scripts/setup installs python3-jsonschema): "
                           + r.stderr.decode())
    return json.loads(r.stdout)
