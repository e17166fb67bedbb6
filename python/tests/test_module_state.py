"""Each import of g711 keeps its own state: a second module (a re-import, or a
subinterpreter's) does not take the first one's error class or numpy lookup. Each case runs
in a child, since a module that kept its state in the process could crash it."""
import glob
import os
import shutil
import subprocess
import sys
import textwrap
import unittest

import g711


def run_child(program):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(program)], capture_output=True, text=True,
                          timeout=120)


class ModuleStateTest(unittest.TestCase):
    def assert_child_prints(self, program, expected):
        child = run_child(program)
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(child.stdout.split(), expected, child.stderr)

    def test_a_reimport_keeps_the_first_modules_state(self):
        # The second module is imported where numpy cannot be, and asked for an array there;
        # the first one still catches its own errors by its own class and still gives numpy
        # arrays.
        self.assert_child_prints("""
            import sys
            import numpy as np
            import g711 as first
            first_error = first.error
            print(type(first.encode_alaw(np.zeros(4, np.int16))).__name__)
            for name in ["g711", "g711._g711"]:
                del sys.modules[name]
            sys.modules["numpy"] = None
            import g711 as second
            print(second is first, second.error is first_error)
            print(type(second.encode_alaw(np.zeros(4, np.int16))).__name__)
            sys.modules["numpy"] = np
            print(type(first.encode_alaw(np.zeros(4, np.int16))).__name__)
            print(type(first.decode_ulaw(bytes(4))).__name__)
            for module, error in [(first, first_error), (second, second.error)]:
                try:
                    module.lin2alaw(b"ab", 5)
                except error as e:
                    print("caught", str(e).replace(" ", "_"))
            """, ["ndarray", "False", "False", "bytearray", "ndarray", "ndarray",
                  "caught", "Size_should_be_1,_2,_3_or_4", "caught", "Size_should_be_1,_2,_3_or_4"])

    def test_a_subinterpreter_import_leaves_the_main_module_alone(self):
        try:
            import _testcapi
            run_in_subinterp = _testcapi.run_in_subinterp
        except (ImportError, AttributeError):
            self.skipTest("this Python has no _testcapi.run_in_subinterp")
        del run_in_subinterp
        # The subinterpreter imports the module, uses it, and is destroyed; the main
        # interpreter's module must still raise its own class (and must not crash).
        self.assert_child_prints("""
            import _testcapi, sys
            import g711
            code = '''if 1:
                import sys
                sys.path[:] = %r
                import g711
                try:
                    g711.alaw2lin(b"x", 7)
                except g711.error:
                    pass
                else:
                    raise SystemExit(3)
                assert g711.lin2alaw(b"\\\\0\\\\0", 2) == b"\\\\xd5"
                '''
            print(_testcapi.run_in_subinterp(code % sys.path))
            print(_testcapi.run_in_subinterp(code % sys.path))
            try:
                g711.ulaw2lin(b"x", 0)
            except g711.error as e:
                print("caught")
            print(g711.alaw2lin(b"\\xd5", 2) == b"\\x08\\x00")
            """, ["0", "0", "caught", "True"])


def newer_pythons():
    """Interpreters of 3.12 or later on this machine (on PATH, or pyenv's), which the
    module's one build, for 3.11's stable ABI, also serves."""
    candidates = [shutil.which(f"python3.{minor}") for minor in range(12, 20)]
    # pyenv's interpreters, found from its shims folder on PATH (its shims themselves may
    # not run: they look for pyenv's settings in HOME).
    roots = {os.path.dirname(entry) for entry in os.environ.get("PATH", "").split(os.pathsep)
             if os.path.basename(entry) == "shims"}
    for root in sorted(roots):
        candidates += sorted(glob.glob(os.path.join(root, "versions", "3.*", "bin", "python3")))
    found = {}
    for candidate in filter(None, candidates):
        probe = subprocess.run([candidate, "-c", "import sys; print(*sys.version_info[:2])"],
                               capture_output=True, text=True)
        if probe.returncode == 0:
            version = tuple(map(int, probe.stdout.split()))
            if version >= (3, 12):
                found.setdefault(version, candidate)
    return found


class OwnGilTest(unittest.TestCase):
    def test_an_interpreter_with_its_own_gil_imports_the_module(self):
        # From 3.12 the module says it supports interpreters with their own GIL; such an
        # interpreter refuses a module that does not say so.
        pythons = newer_pythons()
        if not pythons:
            self.skipTest("no Python 3.12 or later here, where interpreters can have their own GIL")
        program = textwrap.dedent("""
            try:
                import _interpreters as interpreters
            except ImportError:
                import _xxsubinterpreters as interpreters
            code = "import g711; assert g711.lin2alaw(bytes(2), 2) == bytes([0xd5])"
            if interpreters.__name__ == "_interpreters":
                interpreter = interpreters.create("isolated")
                failure = interpreters.exec(interpreter, code)
                print(failure.formatted if failure else "imported")
            else:
                interpreter = interpreters.create(isolated=True)
                try:
                    interpreters.run_string(interpreter, code)
                    print("imported")
                except interpreters.RunFailedError as e:
                    print(e)
            interpreters.destroy(interpreter)
            """)
        package_root = os.path.dirname(os.path.dirname(g711.__file__))
        for version, python in sorted(pythons.items()):
            with self.subTest(python=python):
                child = subprocess.run([python, "-c", program], capture_output=True, text=True, timeout=120,
                                       env=dict(os.environ, PYTHONPATH=package_root))
                self.assertEqual((child.returncode, child.stdout.strip()), (0, "imported"), child.stderr)


if __name__ == "__main__":
    unittest.main()
