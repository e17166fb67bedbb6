"""The installed pkg-config and CMake package files for any prefix and libdir: a multiarch
/usr, /usr/local with lib, and a tree moved after installing. In each, a C program built
with pkg-config and one built with find_package run an encode against the installed
library."""
import os
import shutil
import tempfile
import unittest

from packages_lib import SOURCE, WORK, run

CONSUMER = os.path.join(SOURCE, "tests", "packages", "consumer")


@unittest.skipUnless(WORK, "G711_PACKAGE_WORK names a folder for the build")
class InstallLayout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.build = os.path.join(WORK, "layout-build")
        run("cmake", "-S", SOURCE, "-B", cls.build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
            "-DG711_BUILD_TESTS=OFF")
        run("cmake", "--build", cls.build, "-j4")

    def install(self, prefix, libdir, destdir):
        run("cmake", "-S", SOURCE, "-B", self.build, "-DCMAKE_INSTALL_PREFIX=" + prefix,
            "-DCMAKE_INSTALL_LIBDIR=" + libdir)
        # Another libdir is another install RUNPATH, for which g711 is linked again.
        run("cmake", "--build", self.build, "-j4")
        run("cmake", "--install", self.build, env=dict(os.environ, DESTDIR=destdir))

    def check_consumers(self, root, libdir):
        lib = os.path.join(root, libdir)
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(lib, "pkgconfig"), PKG_CONFIG_LIBDIR="/nonexistent",
                   LD_LIBRARY_PATH=lib)
        for variable, expected in (("libdir", lib), ("includedir", os.path.join(root, "include"))):
            found = run("pkg-config", "--variable=" + variable, "kestrom-audio-g711", env=env).strip()
            self.assertEqual(os.path.realpath(found), os.path.realpath(expected), variable)
        flags = run("pkg-config", "--cflags", "--libs", "kestrom-audio-g711", env=env).split()
        with tempfile.TemporaryDirectory(dir=WORK) as work:
            program = os.path.join(work, "pc-consumer")
            run("cc", os.path.join(CONSUMER, "consumer.c"), "-o", program, *flags)
            self.assertEqual(run(program, env=env), "encoded 4\n")
            build = os.path.join(work, "cmake-consumer")
            run("cmake", "-S", CONSUMER, "-B", build, "-G", "Ninja", "-DCMAKE_PREFIX_PATH=" + root)
            run("cmake", "--build", build)
            self.assertEqual(run(os.path.join(build, "consumer"), env=env), "encoded 4\n")

    def test_prefix_and_libdir(self):
        for prefix, libdir in (("/usr", "lib/x86_64-linux-gnu"), ("/usr/local", "lib")):
            with self.subTest(prefix=prefix, libdir=libdir), tempfile.TemporaryDirectory(dir=WORK) as stage:
                self.install(prefix, libdir, stage)
                self.check_consumers(stage + prefix, libdir)

    def test_tree_moved_after_installing(self):
        with tempfile.TemporaryDirectory(dir=WORK) as stage:
            self.install("/opt/g711", "lib/x86_64-linux-gnu", stage)
            moved = os.path.join(stage, "elsewhere", "g711")
            os.makedirs(os.path.dirname(moved))
            shutil.move(os.path.join(stage, "opt", "g711"), moved)
            self.check_consumers(moved, "lib/x86_64-linux-gnu")


if __name__ == "__main__":
    unittest.main()
