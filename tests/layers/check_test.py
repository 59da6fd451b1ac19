"""tests/layers/check.py on small trees: each case is a table, the files of a tree,
and the breaches the check must name (none for a tree that keeps to the table)."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check.py")

TABLE = """\
# floor | sits on | folders
ledger   | -               | ledger/common < ledger/types
platform | -               | src/base < src/json src/app src/ids < src/http
edges    | platform ledger | src/rpc < src/convert
rest     | edges platform  | src/controllers < src/main
tools    | platform        | tools/node
"""

# Files every case starts from: each include goes down a level or a floor.
BASE = {
    "ledger/common/hex.hpp": "#pragma once\n#include <string>\n",
    "ledger/types/tx.hpp": '#include "ledger/common/hex.hpp"\n',
    "src/base/error.hpp": "#pragma once\n",
    "src/json/value.hpp": '#include "base/error.hpp"\n',
    "src/app/log.hpp": '#include "base/error.hpp"\n#include <boost/asio.hpp>\n#include "generated.hpp"\n',
    "src/http/server.hpp": '#include "json/value.hpp"\n#include "app/log.hpp"\n',
    "src/http/server.cpp": '#include "server.hpp"\n#include "http/server.hpp"\n',
    "src/rpc/client.hpp": '#include "http/server.hpp"\n#include "ledger/types/tx.hpp"\n',
    "src/convert/convert.hpp": '#include "rpc/client.hpp"\n',
    "src/controllers/account.cpp": '#include "convert/convert.hpp"\n#include "base/error.hpp"\n',
    "src/ids/ids.hpp": "#pragma once\n",
    "src/main.hpp": "#pragma once\n",
    "src/main.cpp": '#include "main.hpp"\n#include "controllers/../controllers/account.cpp"\n#include "http/server.hpp"\n',
    "tools/node/node.cpp": '#include "node/node.hpp"\n#include "json/value.hpp"\n',
    "tools/node/node.hpp": "#pragma once\n",
}

# (name, files added or replaced, texts the check must print; [] = passes)
CASES = [
    ("the tree as it is", {}, []),
    ("platform includes the edges", {"src/http/extra.cpp": '#include "rpc/client.hpp"\n'},
     ["src/http/extra.cpp:1: includes rpc/client.hpp: floor platform (src/http) does not sit on floor edges",
      "folders include each other: src/http src/rpc"]),
    ("the ledger includes the service", {"ledger/types/bad.cpp": '\n#include "base/error.hpp"\n'},
     ["ledger/types/bad.cpp:2: includes base/error.hpp: floor ledger (ledger/types) does not sit on floor platform"]),
    ("a floor that sits on another does not sit on the one below it",
     {"src/controllers/tx.cpp": '#include "ledger/types/tx.hpp"\n'},
     ["floor rest (src/controllers) does not sit on floor ledger (ledger/types)"]),
    ("a tool includes the REST surface", {"tools/node/x.cpp": '#include "controllers/account.cpp"\n'},
     ["floor tools (tools/node) does not sit on floor rest"]),
    ("up a level within a floor", {"src/base/up.hpp": '#  include "ids/ids.hpp"\n'},
     ["src/base/up.hpp:1: includes ids/ids.hpp: src/ids is not below src/base on floor platform"]),
    ("two folders of one level", {"src/json/log.hpp": '#include <app/log.hpp>\n'},
     ["src/json/log.hpp:1: includes app/log.hpp: src/app is not below src/json on floor platform"]),
    ("a folder no row places", {"src/extra/a.hpp": "#pragma once\n"},
     ["src/extra/a.hpp: no row of the table places this file"]),
    ("an include of a file no row places", {"src/new.hpp": "#pragma once\n",
                                              "src/rpc/new.cpp": '#include "new.hpp"\n#include "../new.hpp"\n'},
     ["src/new.hpp: no row of the table places this file",
      "src/rpc/new.cpp:1: includes new.hpp, which no row of the table places",
      "src/rpc/new.cpp:2: includes ../new.hpp, which no row of the table places"]),
    ("the folders of a cycle are named", {"src/base/loop.hpp": '#include "json/value.hpp"\n'},
     ["src/base/loop.hpp:1: includes json/value.hpp: src/json is not below src/base on floor platform",
      "folders include each other: src/base src/json"]),
]


class CheckTest(unittest.TestCase):
    def run_check(self, files, table=TABLE):
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w") as f:
                    f.write(text)
            with open(os.path.join(root, "floors.txt"), "w") as f:
                f.write(table)
            return subprocess.run([sys.executable, CHECK, "--root", root, "--table", os.path.join(root, "floors.txt")],
                                  capture_output=True, text=True, timeout=60)

    def test_cases(self):
        for name, extra, expected in CASES:
            with self.subTest(name):
                proc = self.run_check({**BASE, **extra})
                if not expected:
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    self.assertEqual(proc.stderr, "")
                    continue
                self.assertEqual(proc.returncode, 1, proc.stdout)
                for text in expected:
                    self.assertIn(text, proc.stderr)
                faults = [l for l in proc.stderr.splitlines() if not l.endswith(".txt")]
                self.assertEqual(len(faults), len(expected), proc.stderr)

    def test_bad_tables(self):
        for name, table, text in [
            ("a path placed twice", "a | - | src/base\nb | - | src/base\n", "src/base is placed twice"),
            ("a floor named twice", "a | - | src/base\na | - | src/json\n", "floor a is named twice"),
            ("a floor sat on that has no row", "a | b | src/base\n", "floor a sits on b, which has no row"),
            ("a row without folders", "a | - |\n", "expected 'floor | sits on | folders'"),
            ("a path not in the tree", "a | - | src/base src/gone\n", "src/gone is not in the tree"),
        ]:
            with self.subTest(name):
                proc = self.run_check({"src/base/a.hpp": ""}, table)
                self.assertNotEqual(proc.returncode, 0)
                self.assertIn(text, proc.stderr)


if __name__ == "__main__":
    unittest.main()
