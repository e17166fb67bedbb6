"""Each import of g711 keeps its own state: a second module (a re-import, or a
subinterpreter's) does not take the first one's error class or numpy lookup. Each case runs
in a child, since a module that kept its state in the process could crash it."""
import subprocess
import sys
import textwrap
import unittest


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


if __name__ == "__main__":
    unittest.main()
