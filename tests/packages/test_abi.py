"""The ABI check: the built library against the committed baseline, and the check itself
on small libraries that add, remove and change functions and types, where it must pass
additions (printing them) and fail everything else."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from packages_lib import SOURCE, WORK

LIBRARY = os.environ.get("G711_LIBRARY", "")
CHECK = os.path.join(SOURCE, "scripts", "abi-check.py")
BASELINE = os.path.join(SOURCE, "abi", "KestromAudioG711EVC.abi")

BASE_HEADER = "struct point { int x; int y; };\nint area(const struct point *p);\nint twice(int v);\n"
BASE_SOURCE = "int area(const struct point *p) { return p->x * p->y; }\nint twice(int v) { return 2 * v; }\n"

# (label, header, source, soname, passes, words the check's output must hold)
CASES = [
    ("the same", BASE_HEADER, BASE_SOURCE, "libfix.so.1", True, ["no function"]),
    ("a function added", BASE_HEADER + "int thrice(int v);\n", BASE_SOURCE + "int thrice(int v) { return 3 * v; }\n",
     "libfix.so.1", True, ["1 Added", "thrice"]),
    ("a function removed", "struct point { int x; int y; };\nint area(const struct point *p);\n",
     "int area(const struct point *p) { return p->x * p->y; }\n", "libfix.so.1", False, ["removed"]),
    ("a parameter's type changed", BASE_HEADER.replace("twice(int v)", "twice(long v)"),
     BASE_SOURCE.replace("twice(int v)", "twice(long v)"), "libfix.so.1", False, ["changed"]),
    ("a struct's member changed", BASE_HEADER.replace("int y;", "long y;"), BASE_SOURCE, "libfix.so.1", False,
     ["changed"]),
    ("a struct grown", BASE_HEADER.replace("int y;", "int y; int z;"), BASE_SOURCE, "libfix.so.1", False,
     ["changed"]),
    ("the SONAME changed", BASE_HEADER, BASE_SOURCE, "libfix.so.2", False, ["SONAME"]),
]


def check(*args):
    return subprocess.run([sys.executable, CHECK, *args], capture_output=True, text=True)


@unittest.skipUnless(shutil.which("abidiff") and shutil.which("abidw"), "needs abigail-tools")
class AbiCheck(unittest.TestCase):
    def test_built_library_against_the_baseline(self):
        self.assertTrue(LIBRARY, "G711_LIBRARY names the built library")
        out = check(BASELINE, LIBRARY, os.path.join(SOURCE, "include"))
        print(out.stdout, end="")
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

    def build(self, folder, header, source, soname):
        os.makedirs(os.path.join(folder, "include"))
        with open(os.path.join(folder, "include", "fix.h"), "w") as f:
            f.write(header)
        with open(os.path.join(folder, "fix.c"), "w") as f:
            f.write('#include "fix.h"\n' + source)
        library = os.path.join(folder, "libfix.so")
        subprocess.run(["cc", "-g", "-O0", "-shared", "-fPIC", "-I", os.path.join(folder, "include"),
                        "-Wl,-soname," + soname, os.path.join(folder, "fix.c"), "-o", library], check=True)
        return library

    def test_additions_pass_removals_and_changes_fail(self):
        with tempfile.TemporaryDirectory(dir=WORK or None) as work:
            base = self.build(os.path.join(work, "base"), BASE_HEADER, BASE_SOURCE, "libfix.so.1")
            baseline = os.path.join(work, "fix.abi")
            self.assertEqual(check("--update", baseline, base, os.path.join(work, "base", "include")).returncode, 0)
            for n, (label, header, source, soname, passes, words) in enumerate(CASES):
                with self.subTest(label):
                    folder = os.path.join(work, "case%d" % n)
                    library = self.build(folder, header, source, soname)
                    out = check(baseline, library, os.path.join(folder, "include"))
                    self.assertEqual(out.returncode == 0, passes, out.stdout + out.stderr)
                    for word in words:
                        self.assertIn(word, out.stdout)

    def test_an_opaque_struct_may_change_inside(self):
        # Callers hold only a pointer to a struct the header names without a body, so its
        # members are no part of the ABI; the functions that take it still are.
        header = "typedef struct handle handle;\nint use(handle *h);\n"
        source = "struct handle { int a; };\nint use(handle *h) { return h->a; }\n"
        rows = [
            ("its members changed", header, source.replace("int a;", "long b; int a; char c[40];"), True),
            ("a function taking it changed", header.replace("int use", "long use"),
             source.replace("int use", "long use"), False),
        ]
        with tempfile.TemporaryDirectory(dir=WORK or None) as work:
            base = self.build(os.path.join(work, "base"), header, source, "libfix.so.1")
            baseline = os.path.join(work, "fix.abi")
            self.assertEqual(check("--update", baseline, base, os.path.join(work, "base", "include")).returncode, 0)
            for n, (label, h, c, passes) in enumerate(rows):
                with self.subTest(label):
                    folder = os.path.join(work, "case%d" % n)
                    out = check(baseline, self.build(folder, h, c, "libfix.so.1"), os.path.join(folder, "include"))
                    self.assertEqual(out.returncode == 0, passes, out.stdout + out.stderr)

    def test_a_library_without_debug_information_is_refused(self):
        with tempfile.TemporaryDirectory(dir=WORK or None) as work:
            library = os.path.join(work, "libfix.so")
            with open(os.path.join(work, "fix.c"), "w") as f:
                f.write(BASE_SOURCE.replace("const struct point *p", "const int *p").replace("p->x * p->y", "*p"))
            subprocess.run(["cc", "-O2", "-shared", "-fPIC", os.path.join(work, "fix.c"), "-o", library], check=True)
            out = check(BASELINE, library, work)
            self.assertNotEqual(out.returncode, 0)
            self.assertIn("debug information", out.stdout + out.stderr)


if __name__ == "__main__":
    unittest.main()
