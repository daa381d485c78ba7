#!/usr/bin/env python3
"""tools/check-layers on temporary trees: a small one with rules of its own, then a copy of this
repository with an include against the direction added, and with an allowed one gone."""

import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
from importlib.machinery import SourceFileLoader

SOURCE = os.environ.get("NORVANE_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
SCRIPT = os.path.join(SOURCE, "tools", "check-layers")

RULES = """\
    # Layers

    ```layers
    layer low    low/
    layer mid    mid/
    layer high   high/ */main.cpp
    apart mid/*/
    {allow}
    ```
    """


def write(root, path, text):
    os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
    with open(os.path.join(root, path), "w", encoding="utf-8") as stream:
        stream.write(text)


def check(root):
    run = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True,
                         text=True, timeout=120)
    return run.returncode, run.stdout + run.stderr


class SmallTree(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="check-layers-")
        self.addCleanup(shutil.rmtree, self.root)
        write(self.root, "low/Base.h", "#pragma once\n")
        write(self.root, "mid/a/A.h", '#pragma once\n#include "low/Base.h"\n')
        write(self.root, "mid/b/B.h", '#pragma once\n#include "low/Base.h"\n')
        write(self.root, "high/Top.cpp", '#include "Top.h"\n#include "mid/a/A.h"\n')
        write(self.root, "high/Top.h", "#pragma once\n#include <vector>\n")
        write(self.root, "low/main.cpp", '#include "high/Top.h"\n')

    def rules(self, *allowed):
        write(self.root, "docs/ARCHITECTURE.md", textwrap.dedent(RULES).format(
            allow="\n".join(f"allow {line}" for line in allowed)))

    def test_walk(self):
        # Downward includes, one beside its file, a system header, and a main.cpp of a low
        # folder that belongs to the top layer: all accepted.
        self.rules()
        code, output = check(self.root)
        self.assertEqual(code, 0, output)

        # Upward and sideways includes are caught, each named with its line and direction.
        write(self.root, "low/Base.cpp", '#include "low/Base.h"\n\n#include "mid/a/A.h"\n')
        write(self.root, "mid/b/B.cpp", '#include "B.h"\n#include "mid/a/A.h"\n')
        code, output = check(self.root)
        self.assertEqual(code, 1, output)
        self.assertIn("low/Base.cpp:3: includes mid/a/A.h, up from low to mid", output)
        self.assertIn("mid/b/B.cpp:2: includes mid/a/A.h, across from mid/b/ to mid/a/", output)
        self.assertNotIn("B.cpp:1", output)

        # Listed, both are accepted.
        self.rules("low/Base.cpp -> mid/a/A.h", "mid/b/B.cpp -> mid/a/A.h")
        code, output = check(self.root)
        self.assertEqual(code, 0, output)
        self.assertIn("2 allowed exceptions", output)

        # A listed include that is gone is a fault of the list.
        write(self.root, "mid/b/B.cpp", '#include "B.h"\n')
        code, output = check(self.root)
        self.assertEqual(code, 1, output)
        self.assertIn("allows mid/b/B.cpp -> mid/a/A.h, which no longer breaks", output)

    def test_unreadable_rules(self):
        code, output = check(self.root)
        self.assertEqual(code, 2, output)
        write(self.root, "docs/ARCHITECTURE.md", "```layers\nlayer low low/\nallow x\n```\n")
        code, output = check(self.root)
        self.assertEqual(code, 2, output)
        self.assertIn("docs/ARCHITECTURE.md:3: cannot read rule: allow x", output)


class ThisRepository(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="check-layers-repo-")
        self.addCleanup(shutil.rmtree, self.root)
        # The files the script itself would read here, and its rules.
        loader = SourceFileLoader("check_layers", SCRIPT)
        script = importlib.util.module_from_spec(importlib.util.spec_from_loader("check_layers",
                                                                                 loader))
        loader.exec_module(script)
        for path in script.sources(SOURCE) + [script.RULES_FILE]:
            os.makedirs(os.path.dirname(os.path.join(self.root, path)), exist_ok=True)
            shutil.copy(os.path.join(SOURCE, path), os.path.join(self.root, path))

    def append(self, path, line):
        header = os.path.join(self.root, line.split('"')[1])
        self.assertTrue(os.path.isfile(header), f"{header} has moved: name another one here")
        with open(os.path.join(self.root, path), "a", encoding="utf-8") as stream:
            stream.write(line + "\n")

    def test_documented_rules(self):
        code, output = check(self.root)
        self.assertEqual(code, 0, output)

        # A framework file reaching up to the dialer, a proxy into the remote-control folder.
        self.append("engine/framework/Service.cpp", '#include "dialer/Dialer.h"')
        self.append("proxies/pop3/POP3Session.cpp", '#include "remote/RCPFormat.h"')
        code, output = check(self.root)
        self.assertEqual(code, 1, output)
        self.assertRegex(output, r"engine/framework/Service\.cpp:\d+: includes "
                                 r"dialer/Dialer\.h, up from framework to services")
        self.assertRegex(output, r"proxies/pop3/POP3Session\.cpp:\d+: includes "
                                 r"remote/RCPFormat\.h, across from proxies/pop3/ to remote/")
        self.assertIn("2 fault(s)", output)


if __name__ == "__main__":
    unittest.main()
