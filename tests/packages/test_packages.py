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
# The libraries some binaries must link: all of g711's commands, and the recorder's ALSA.
LINKED = {
    "usr/bin/g711": ["libKestromAudioG711EVC.so.1", "libasound.so.2", "libsndfile.so.1", "libsoxr.so.0",
                     "libpcap.so.0.8", "libnettle.so.8", "libc.so.6"],
    "usr/lib/x86_64-linux-gnu/libKestromAudioG711EVC.so.VERSION": ["libasound.so.2", "libc.so.6"],
}


def linked_libraries(tree):
    """{path in tree: set of NEEDED sonames} for every ELF file under tree."""
    found = {}
    for folder, _, files in os.walk(tree):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                continue
            with open(path, "rb") as f:
                if f.read(4) != b"\x7fELF":
                    continue
            dynamic = run("readelf", "-d", "-W", path)
            found[os.path.relpath(path, tree)] = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]", dynamic))
    return found


def holder(soname):
    """The package of this machine's architecture holding the library SONAME, as dpkg knows it."""
    multiarch = run("dpkg-architecture", "-qDEB_HOST_MULTIARCH").strip()
    for line in run("dpkg-query", "-S", "*/%s/%s" % (multiarch, soname)).splitlines():
        packages, path = line.split(": ", 1)
        if path in ("/lib/%s/%s" % (multiarch, soname), "/usr/lib/%s/%s" % (multiarch, soname)):
            return packages.split(",")[0].split(":")[0]
    raise AssertionError("no package of this machine holds " + soname)


def any_release_will_do(path, package):
    """Whether the package's symbols file gives every symbol path takes from it the minimum
    version 0 (any release), for which dpkg-shlibdeps rightly writes no version."""
    arch = run("dpkg", "--print-architecture").strip()
    control = subprocess.run(["dpkg-query", "--control-path", "%s:%s" % (package, arch), "symbols"],
                             capture_output=True, text=True).stdout.split()
    if not control:
        return False
    with open(control[0]) as f:
        minimum = dict(re.findall(r"(?m)^ (\S+@\S+) (\S+)", f.read()))
    imported = re.findall(r"\bUND (\S+@\S+?)(?: \(\d+\))?$", run("readelf", "--dyn-syms", "-W", path), re.M)
    taken = [symbol for symbol in imported if symbol in minimum]
    return bool(taken) and all(minimum[symbol] == "0" for symbol in taken)


@unittest.skipUnless(PACKAGES and os.path.isdir(PACKAGES), "no packages made (the packages_build fixture)")
class DebianPackages(unittest.TestCase):
    def field(self, deb, name):
        return run("dpkg-deb", "-f", deb, name).strip()

    def test_lintian_finds_no_error_or_warning(self):
        # lintian's temporary files (mldbm-elf-*) stay in the work folder.
        with tempfile.TemporaryDirectory(dir=WORK) as tmp:
            out = subprocess.run(["lintian", "--pedantic", *debs()], capture_output=True, text=True,
                                 env=dict(os.environ, TMPDIR=tmp))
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
        self.assertIn(exact, self.field(deb_named("libkestromaudiog711evc-dev"), "Depends"))
        if "python3-g711" in names:
            self.assertRegex(self.field(deb_named("python3-g711"), "Depends"), r"^python3 \(>= 3\.11\), ")

    def test_every_linked_library_is_a_dependency_with_a_minimum_version(self):
        # Each library a binary links, named by the package of this machine that holds it
        # (libasound2 on Debian 12, libasound2t64 on Debian 13), with dpkg-shlibdeps'
        # minimum version (none where every symbol taken is in every release); ours exactly.
        # A tool built without a command lacks a library.
        version = project_version()
        expected = {path.replace("VERSION", version): set(sonames) for path, sonames in LINKED.items()}
        seen = set()
        for deb in debs():
            package = self.field(deb, "Package")
            depends = self.field(deb, "Depends")
            with tempfile.TemporaryDirectory(dir=WORK) as tree:
                run("dpkg-deb", "-x", deb, tree)
                linked = linked_libraries(tree)
                for path, needed in sorted(linked.items()):
                    seen.add(path)
                    with self.subTest(package=package, path=path):
                        self.assertLessEqual(expected.get(path, set()), needed)
                        for soname in sorted(needed):
                            if soname == "libKestromAudioG711EVC.so.1":
                                self.assertIn("%s (= %s)" % (RUNTIME, version), depends)
                                continue
                            name = holder(soname)
                            unversioned = any_release_will_do(os.path.join(tree, path), name)
                            self.assertRegex(depends, r"(^|, )%s%s(,|$)"
                                             % (re.escape(name), "" if unversioned else r" \(>= [0-9][^)]*\)"),
                                             soname)
        self.assertLessEqual(set(expected), seen)

    def test_python_module_takes_the_codec_from_the_library(self):
        # No second copy of the codec: the module links the library's package for it and
        # calls its exports, while the file conversions stay compiled in.
        if "python3-g711" not in [self.field(d, "Package") for d in debs()]:
            self.skipTest("no python3-g711 in this build")
        with tempfile.TemporaryDirectory(dir=WORK) as tree:
            run("dpkg-deb", "-x", deb_named("python3-g711"), tree)
            modules = {p: n for p, n in linked_libraries(tree).items() if p.startswith("usr/lib/python3/")}
            self.assertEqual(len(modules), 1, modules)
            [(path, needed)] = modules.items()
            self.assertIn("libKestromAudioG711EVC.so.1", needed)
            symbols = run("nm", "-D", os.path.join(tree, path))
        for name in ("G711ALawEncode", "G711MuLawEncode", "G711ALawDecode", "G711MuLawDecode"):
            self.assertRegex(symbols, r"(?m)^\s+U %s$" % name)
        self.assertIn("libkestromaudiog711evc1 (= %s)" % project_version(), self.field(deb_named("python3-g711"), "Depends"))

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


def wine_home(top):
    """A home and XDG folders for wine inside top: its menus, MIME files and font cache go
    there, not into the user's. No TMPDIR: Debian 13's wineserver aborts whenever it is set
    ("free(): invalid pointer"), and wine keeps its server folder under /tmp whatever it
    says (stop_wine removes it)."""
    folders = {"HOME": "home", "XDG_CONFIG_HOME": "home/.config", "XDG_DATA_HOME": "home/.local/share",
               "XDG_CACHE_HOME": "home/.cache", "XDG_RUNTIME_DIR": "run"}
    env = {}
    for variable, folder in folders.items():
        env[variable] = os.path.join(top, folder)
        os.makedirs(env[variable], mode=0o700, exist_ok=True)
    return env


def stop_wine(env):
    """Ends the prefix's server and its helpers, then removes the server's folder,
    server-DEVICE-INODE of the prefix, under the temporary folder the prefix's
    "wineserver" file names (Debian's wine) or /tmp/.wine-UID: ours and no other."""
    subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
    subprocess.run(["wineserver", "-w"], env=env, capture_output=True, timeout=120)
    prefix = env["WINEPREFIX"]
    info = os.stat(prefix)
    server = "server-%x-%x" % (info.st_dev, info.st_ino)
    tops = ["/tmp/.wine-%d" % os.getuid()]
    try:
        with open(os.path.join(prefix, "wineserver")) as f:
            tops.insert(0, os.path.join(env.get("TMPDIR", "/tmp"), f.read().strip()))
    except OSError:
        pass
    for top in tops:
        if os.path.isdir(os.path.join(top, server)):
            shutil.rmtree(os.path.join(top, server))
            try:
                os.rmdir(top)
            except OSError:
                pass  # another prefix's server is there too


@unittest.skipUnless(zip_path(), "no Windows zip made (the packages_build fixture)")
@unittest.skipUnless(shutil.which("wine"), "needs wine")
class WindowsZip(unittest.TestCase):
    def test_contents_and_a_run_under_wine(self):
        version = project_version()
        top = "KestromAudioG711EVC-%s-windows/" % version
        with zipfile.ZipFile(zip_path()) as z:
            names = z.namelist()
            for name in ["README.md", "docs/c-interface.md", "docs/windows.md", "LICENSE",
                         "include/KestromAudioG711EVC.h", "licenses/GPL-3",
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
                env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", LANG="C.UTF-8", LC_ALL="C.UTF-8",
                           **wine_home(os.path.join(WORK, "wine-home")))
                env.pop("TMPDIR", None)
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
                    stop_wine(env)


if __name__ == "__main__":
    unittest.main()
