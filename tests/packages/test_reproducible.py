"""Builds that reproduce: scripts/package.sh run a second time, in another folder and
later, gives the same bytes as the packages_build fixture, for every .deb and the zip and
for every file they install; and a plain release build installs the same files from any
build folder. The first difference is named, and shown by diffoscope when it is
installed."""
import filecmp
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile

from packages_lib import PACKAGES, SOURCE, WORK, run


def unpack(package, into):
    if package.endswith(".deb"):
        run("dpkg-deb", "-x", package, into)
    else:
        with zipfile.ZipFile(package) as z:
            z.extractall(into)


def first_difference(a, b):
    """The first path (relative) that differs between trees a and b, or None."""
    compared = filecmp.dircmp(a, b)
    for name in sorted(compared.left_only + compared.right_only + compared.funny_files):
        return name
    for name in sorted(compared.common_files):
        left, right = os.path.join(a, name), os.path.join(b, name)
        if os.path.islink(left) or os.path.islink(right):
            if not (os.path.islink(left) and os.path.islink(right) and os.readlink(left) == os.readlink(right)):
                return name
        elif not filecmp.cmp(left, right, shallow=False):
            return name
    for name in sorted(compared.common_dirs):
        found = first_difference(os.path.join(a, name), os.path.join(b, name))
        if found:
            return os.path.join(name, found)
    return None


def show(a, b):
    if shutil.which("diffoscope"):
        with tempfile.TemporaryDirectory(dir=WORK) as tmp:  # its unpacked files stay in the work folder
            out = subprocess.run(["diffoscope", "--text", "-", a, b], capture_output=True, text=True, timeout=300,
                                 env=dict(os.environ, TMPDIR=tmp))
        print("\n".join(out.stdout.splitlines()[:80]))
    else:
        print("differs: %s and %s (diffoscope shows how, from diffoscope-minimal)" % (a, b))


@unittest.skipUnless(PACKAGES and os.path.isdir(PACKAGES), "no packages made (the packages_build fixture)")
class Reproducible(unittest.TestCase):
    def test_second_build_gives_the_same_bytes(self):
        second = os.path.join(WORK, "second")
        shutil.rmtree(second, ignore_errors=True)
        time.sleep(2)  # a later second than any time the first build could have recorded
        run(os.path.join(SOURCE, "scripts", "package.sh"), "--work", second, os.path.join(second, "out"))
        made = sorted(n for n in os.listdir(PACKAGES) if n.endswith((".deb", ".zip")))
        self.assertEqual(made, sorted(n for n in os.listdir(os.path.join(second, "out"))
                                      if n.endswith((".deb", ".zip"))))
        self.assertTrue(any(n.endswith(".zip") for n in made) and any(n.endswith(".deb") for n in made), made)
        differences = []
        for name in made:
            a, b = os.path.join(PACKAGES, name), os.path.join(second, "out", name)
            ta, tb = os.path.join(second, "tree-a", name), os.path.join(second, "tree-b", name)
            unpack(a, ta)
            unpack(b, tb)
            installed = first_difference(ta, tb)
            if installed:
                differences.append("%s: installs a different %s" % (name, installed))
                show(os.path.join(ta, installed), os.path.join(tb, installed))
            elif not filecmp.cmp(a, b, shallow=False):
                differences.append("%s: same files inside, different bytes" % name)
                show(a, b)
            else:
                print("same bytes: %s (%d)" % (name, os.path.getsize(a)))
        self.assertEqual(differences, [])



@unittest.skipUnless(WORK, "G711_PACKAGE_WORK names a folder for the builds")
class PlainBuild(unittest.TestCase):
    def test_two_build_folders_install_the_same_files(self):
        # Folders of different names and depths: a build folder kept in a binary (its
        # build-tree RUNPATH is in the build ID, which the install keeps) shows.
        top = os.path.join(WORK, "plain-builds")
        shutil.rmtree(top, ignore_errors=True)
        trees = []
        for build in (os.path.join(top, "a"), os.path.join(top, "second", "build-folder-b")):
            run("cmake", "-S", SOURCE, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                "-DCMAKE_INSTALL_PREFIX=/usr", "-DG711_BUILD_TESTS=OFF")
            run("cmake", "--build", build, "-j4")
            trees.append(build + "-installed")
            run("cmake", "--install", build, env=dict(os.environ, DESTDIR=trees[-1]))
        self.assertTrue(os.path.exists(os.path.join(trees[0], "usr", "bin", "g711")))
        installed = first_difference(*trees)
        if installed:
            show(os.path.join(trees[0], installed), os.path.join(trees[1], installed))
        self.assertIsNone(installed)
        shutil.rmtree(top)


if __name__ == "__main__":
    unittest.main()
