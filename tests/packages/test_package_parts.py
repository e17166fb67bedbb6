"""A package build never drops a command silently: configured where pkg-config cannot see
one of the tool's optional libraries, the tool still builds without that command, but
cpack refuses g711-tools and names what to install."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from packages_lib import SOURCE, WORK, run

CONVERT = "convert is missing: install libsndfile1-dev libsoxr-dev"
RTP = "rtp is missing: install libpcap-dev"

# The pkg-config files hidden from the configure run, and what the refusal names. rtp
# writes its files through the tool's own outputs, so it stays without convert's libraries.
CASES = [
    (["libpcap.pc"], [RTP]),
    (["sndfile.pc"], [CONVERT]),
    (["soxr.pc"], [CONVERT]),
]
TESTS = os.path.join(SOURCE, "tests")


def pkg_config_without(hidden, into):
    """A pkg-config search folder with every file the system's has but the hidden ones."""
    os.makedirs(into)
    path = run("pkg-config", "--variable", "pc_path", "pkg-config").strip()
    for folder in path.split(":"):
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            target = os.path.join(into, name)
            if name.endswith(".pc") and name not in hidden and not os.path.lexists(target):
                os.symlink(os.path.join(folder, name), target)


@unittest.skipUnless(WORK, "G711_PACKAGE_WORK names a folder for the builds")
@unittest.skipUnless(shutil.which("pkg-config") and shutil.which("cpack"), "needs pkg-config and cpack")
class PackageParts(unittest.TestCase):
    def configure(self, work, hidden):
        env = dict(os.environ)
        if hidden is not None:
            pc = os.path.join(work, "pkgconfig")
            pkg_config_without(hidden, pc)
            env["PKG_CONFIG_LIBDIR"] = pc
        build = os.path.join(work, "build")
        return build, run("cmake", "-S", SOURCE, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                          "-DG711_BUILD_TESTS=OFF", env=env)

    def test_a_tool_without_a_command_is_refused_by_name(self):
        for hidden, parts in CASES:
            with self.subTest(hidden=hidden), tempfile.TemporaryDirectory(dir=WORK) as work:
                build, configured = self.configure(work, hidden)
                message = "g711-tools: " + "; ".join(parts)
                self.assertIn("g711-tools cannot be packaged from this build: " + "; ".join(parts), configured)
                # Refused before anything is installed into the package, so no build is needed.
                out = subprocess.run(["cpack", "-G", "DEB", "-B", os.path.join(work, "out")], cwd=build,
                                     capture_output=True, text=True)
                self.assertNotEqual(out.returncode, 0, out.stdout)
                self.assertIn(message, " ".join((out.stdout + out.stderr).split()))
                self.assertFalse(os.path.exists(os.path.join(work, "out")) and
                                 any(n.endswith(".deb") for n in os.listdir(os.path.join(work, "out"))))
                # package.sh's early check says the same before it builds.
                out = subprocess.run(["cmake", "-P", os.path.join(build, "packaging", "check.cmake")],
                                     capture_output=True, text=True)
                self.assertNotEqual(out.returncode, 0)
                self.assertIn(message, " ".join(out.stderr.split()))

    def test_rtp_without_the_file_libraries(self):
        """A machine without libsndfile and libsoxr builds rtp, and rtp's tests pass against it."""
        with tempfile.TemporaryDirectory(dir=WORK) as work:
            build, configured = self.configure(work, ["sndfile.pc", "soxr.pc"])
            self.assertIn("g711 is built without convert", configured)
            self.assertNotIn("without rtp", configured)
            run("cmake", "--build", build, "--target", "g711")
            tool = os.path.join(build, "tools", "g711")
            version = run(tool, "--version")
            self.assertIn("\nrtp: ", version)
            self.assertNotIn("\nconvert: ", version)
            out = subprocess.run([tool, "convert", "a.wav", "b.al"], capture_output=True, text=True)
            self.assertEqual((out.returncode, out.stderr),
                             (1, "g711: this build has no 'convert' (it needs libsndfile and libsoxr)\n"))
            for library in ("libsndfile", "libsoxr"):
                self.assertNotIn(library, run("ldd", tool))
            env = dict(os.environ, G711_TOOL=tool)
            out = subprocess.run([sys.executable, "-m", "unittest", "test_rtp"], cwd=TESTS, env=env,
                                 capture_output=True, text=True)
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

    def test_a_tool_with_every_command_passes_the_check(self):
        with tempfile.TemporaryDirectory(dir=WORK) as work:
            build, configured = self.configure(work, None)
            self.assertNotIn("cannot be packaged", configured)
            run("cmake", "-P", os.path.join(build, "packaging", "check.cmake"))


if __name__ == "__main__":
    unittest.main()
