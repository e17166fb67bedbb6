"""The packages scripts/package.sh made (the packages_build fixture): lintian's verdict,
the names, versions and dependencies a Debian system relies on, and the Windows zip
under wine."""
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile

from packages_lib import PACKAGES, SOURCE, WORK, deb_named, debs, project_version, run

RUNTIME = "libkestromaudiog711evc1"


@unittest.skipUnless(PACKAGES and os.path.isdir(PACKAGES), "no packages made (the packages_build fixture)")
class DebianPackages(unittest.TestCase):
    def field(self, deb, name):
        return run("dpkg-deb", "-f", deb, name).strip()

    def test_lintian_finds_no_error_or_warning(self):
        out = subprocess.run(["lintian", "--pedantic", *debs()], capture_output=True, text=True)
        print(out.stdout, end="")
        self.assertNotRegex(out.stdout, r"(?m)^[EW]: ")
        self.assertIn(out.returncode, (0, 2), out.stderr)  # 2: only info or pedantic tags

    def test_names_versions_and_dependencies(self):
        version = project_version()
        names = sorted(self.field(d, "Package") for d in debs())
        expected = [RUNTIME, "libkestromaudiog711evc-dev", "g711-tools"]
        if os.path.exists(os.path.join(SOURCE, "python", "setup.py")):
            expected.append("python3-g711")
        self.assertEqual(names, sorted(expected))
        for deb in debs():
            self.assertEqual(self.field(deb, "Version"), version, deb)
        # The Python module writes the version twice more, in its metadata and __version__.
        for path, pattern in (("python/pyproject.toml", r'(?m)^version = "([^"]+)"'),
                              ("python/src/g711/__init__.py", r'(?m)^__version__ = "([^"]+)"')):
            if os.path.exists(os.path.join(SOURCE, path)):
                with open(os.path.join(SOURCE, path)) as f:
                    self.assertEqual(re.search(pattern, f.read()).group(1), version, path)
        with tempfile.TemporaryDirectory(dir=WORK) as tree:
            run("dpkg-deb", "-x", deb_named(RUNTIME), tree)
            library = os.path.join(tree, "usr/lib/x86_64-linux-gnu/libKestromAudioG711EVC.so." + version)
            soname = re.search(r"\(SONAME\)\s+Library soname: \[(\S+)\]", run("readelf", "-d", library)).group(1)
        # Debian's rule: the package is the SONAME's name, lower case, with its version.
        name, number = re.fullmatch(r"(\S+)\.so\.(\d+)", soname).groups()
        self.assertEqual(RUNTIME, name.lower() + number)
        exact = "%s (= %s)" % (RUNTIME, version)
        tools_depends = self.field(deb_named("g711-tools"), "Depends")
        self.assertIn(exact, tools_depends)
        for library in ("libsndfile1", "libsoxr0", "libasound2", "libc6"):  # from dpkg-shlibdeps
            self.assertRegex(tools_depends, r"(^|, )%s \(>= " % library)
        self.assertIn(exact, self.field(deb_named("libkestromaudiog711evc-dev"), "Depends"))
        if "python3-g711" in names:
            self.assertRegex(self.field(deb_named("python3-g711"), "Depends"), r"^python3 \(>= 3\.11\), .*libc6 \(>= ")

    def test_shlibs_names_the_release_of_the_newest_export(self):
        with open(os.path.join(SOURCE, "module", "exports.cmake")) as f:
            since = re.search(r"set\(G711_EXPORTS_SINCE (\S+)\)", f.read()).group(1)
        with tempfile.TemporaryDirectory(dir=WORK) as control:
            run("dpkg-deb", "-e", deb_named(RUNTIME), control)
            with open(os.path.join(control, "shlibs")) as f:
                self.assertEqual(f.read(), "libKestromAudioG711EVC 1 %s (>= %s)\n" % (RUNTIME, since))
            with open(os.path.join(control, "triggers")) as f:
                self.assertIn("activate-noawait ldconfig", f.read())

    def test_files_in_place_stripped_and_without_runpath(self):
        with tempfile.TemporaryDirectory(dir=WORK) as tree:
            for deb in debs():
                run("dpkg-deb", "-x", deb, tree)
            for path in ("usr/bin/g711", "usr/lib/x86_64-linux-gnu/libKestromAudioG711EVC.so.1"):
                dynamic = run("readelf", "-d", os.path.join(tree, path))
                self.assertNotRegex(dynamic, r"RUNPATH|RPATH", path)
                self.assertNotIn(".debug_info", run("readelf", "-S", "-W", os.path.join(tree, path)), path)
            for path in ("usr/share/man/man1/g711.1.gz", "usr/share/bash-completion/completions/g711",
                         "usr/include/KestromAudioG711EVC.h", "usr/lib/x86_64-linux-gnu/libKestromAudioG711EVC.so",
                         "usr/lib/x86_64-linux-gnu/pkgconfig/kestrom-audio-g711.pc",
                         "usr/lib/x86_64-linux-gnu/cmake/KestromAudioG711EVC/KestromAudioG711EVCConfig.cmake",
                         "usr/share/doc/g711-tools/copyright", "usr/share/doc/%s/copyright" % RUNTIME):
                self.assertTrue(os.path.lexists(os.path.join(tree, path)), path)


def zip_path():
    names = [n for n in os.listdir(PACKAGES) if n.endswith("-windows.zip")] if PACKAGES and os.path.isdir(PACKAGES) else []
    return os.path.join(PACKAGES, names[0]) if names else ""


@unittest.skipUnless(zip_path(), "no Windows zip made (the packages_build fixture)")
@unittest.skipUnless(shutil.which("wine"), "needs wine")
class WindowsZip(unittest.TestCase):
    def test_contents_and_a_run_under_wine(self):
        version = project_version()
        top = "KestromAudioG711EVC-%s-windows/" % version
        with zipfile.ZipFile(zip_path()) as z:
            names = z.namelist()
            for name in ["README.md", "LICENSE", "include/KestromAudioG711EVC.h", "licenses/GPL-3",
                         "licenses/gcc-runtime-libraries.txt", "licenses/mingw-w64-and-winpthreads.txt"] + [
                    "%s/%s" % (arch, f) for arch in ("x64", "x86") for f in
                    ("KestromAudioG711EVC.dll", "libKestromAudioG711EVC.dll.a", "KestromAudioG711EVC.def",
                     "g711.exe")]:
                self.assertIn(top + name, names)
            with z.open(top + "licenses/gcc-runtime-libraries.txt") as f:
                self.assertIn(b"GCC RUNTIME LIBRARY EXCEPTION", f.read())
            with tempfile.TemporaryDirectory(dir=WORK) as unpacked:
                z.extractall(unpacked)
                prefix = os.path.join(WORK, "wine")
                os.makedirs(prefix, exist_ok=True)
                env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", LANG="C.UTF-8", LC_ALL="C.UTF-8")
                samples = struct.pack("<4h", 0, -8, 32767, -32768)
                with open(os.path.join(unpacked, "in.raw"), "wb") as f:
                    f.write(samples)
                try:
                    for arch in ("x64", "x86"):
                        with self.subTest(arch=arch):
                            exe = os.path.join(unpacked, top, arch, "g711.exe")
                            out = subprocess.run(["wine", exe, "--version"], capture_output=True, text=True,
                                                 env=env, timeout=120, stdin=subprocess.DEVNULL)
                            self.assertEqual(out.returncode, 0, out.stderr)
                            self.assertEqual(out.stdout.splitlines()[0], "g711 " + version)
                            target = os.path.join(unpacked, arch + ".alaw")
                            out = subprocess.run(["wine", exe, "-q", "encode", "in.raw", os.path.basename(target)],
                                                 capture_output=True, cwd=unpacked, env=env, timeout=120,
                                                 stdin=subprocess.DEVNULL)
                            self.assertEqual(out.returncode, 0, out.stderr)
                            with open(target, "rb") as f:
                                self.assertEqual(f.read(), bytes([0xd5, 0x55, 0xaa, 0x2a]))
                finally:
                    subprocess.run(["wineserver", "-k"], env=env, capture_output=True)


if __name__ == "__main__":
    unittest.main()
