"""The installed stubs under the type checkers people use: mypy --strict and pyright report
exactly the lines of typing/consumer.py marked "# error", and stubtest finds the stubs
true to the module. The consumer is checked from a scratch folder, so that the checkers see
the installed package, not this checkout's sources."""
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
CONSUMER = HERE / "typing" / "consumer.py"
# pyright from the npm registry, at a version known to work, installed beside the
# module's scratch folder (in the build tree).
PYRIGHT = "pyright@1.1.414"


def marked_lines():
    lines = CONSUMER.read_text().splitlines()
    return {n for n, line in enumerate(lines, 1) if re.search(r"#\s*error$", line)}


def have_mypy():
    return subprocess.run([sys.executable, "-c", "import mypy.stubtest"], capture_output=True).returncode == 0


class TypingTest(unittest.TestCase):
    def setUp(self):
        scratch = os.environ.get("G711_SCRATCH")
        self.dir = pathlib.Path(tempfile.mkdtemp(dir=scratch))
        self.addCleanup(shutil.rmtree, self.dir)
        shutil.copy(CONSUMER, self.dir / "consumer.py")
        self.expected = marked_lines()
        self.assertGreater(len(self.expected), 10)

    def run_tool(self, command, **kwargs):
        return subprocess.run(command, cwd=self.dir, capture_output=True, text=True, timeout=280, **kwargs)

    @unittest.skipUnless(have_mypy(), "mypy is not installed (apt-get install mypy)")
    def test_mypy_strict(self):
        result = self.run_tool([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                                "--cache-dir", str(self.dir / "cache"), "consumer.py"])
        reported = {int(m) for m in re.findall(r"^consumer\.py:(\d+): error:", result.stdout, re.M)}
        self.assertEqual(reported, self.expected, result.stdout + result.stderr)
        self.assertEqual(result.returncode, 1)

    @unittest.skipUnless(have_mypy(), "mypy is not installed (apt-get install mypy)")
    def test_stubtest(self):
        result = self.run_tool([sys.executable, "-m", "mypy.stubtest", "g711",
                                "--mypy-config-file", os.devnull])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Success", result.stdout)

    def test_pyright(self):
        npm = shutil.which("npm")
        if npm is None:
            self.skipTest("npm is not installed")
        scratch = os.environ.get("G711_SCRATCH")
        prefix = pathlib.Path(scratch).parent / "pyright" if scratch else self.dir / "pyright"
        script = prefix / "node_modules" / "pyright" / "index.js"
        if not script.exists():
            install = subprocess.run([npm, "install", "--prefix", str(prefix), "--no-audit", "--no-fund", PYRIGHT],
                                     capture_output=True, text=True, timeout=280)
            if install.returncode != 0 or not script.exists():
                self.skipTest(f"npm could not install {PYRIGHT} (registry unreachable?): {install.stderr[-500:]}")
        result = self.run_tool(["node", str(script), "--outputjson", "--pythonpath", sys.executable, "consumer.py"])
        report = json.loads(result.stdout)
        reported = {d["range"]["start"]["line"] + 1 for d in report["generalDiagnostics"] if d["severity"] == "error"}
        self.assertEqual(reported, self.expected, result.stdout[-3000:])


if __name__ == "__main__":
    unittest.main()
