# The extension compiles the library's codec and file conversions in (not the recorder),
# so that a wheel needs no installed library. In a checkout the library's sources are one
# level up; an sdist carries them under library/, so that it builds anywhere.
import atexit
import os
import shutil
import sys
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

here = os.path.dirname(os.path.abspath(__file__))
bundled = os.path.join(here, "library")
root = bundled if os.path.isdir(bundled) else os.path.dirname(here)
platform = "win32" if sys.platform == "win32" else "posix"

# What an sdist carries of the library, under library/: whole folders, so that a header a
# source gains comes along.
LIBRARY_PARTS = ["codec", "fileconv", "platform", "include"]
library_sources = [
    "codec/g711.cpp",
    "codec/g711_api.cpp",
    "codec/g711_plc.cpp",
    "fileconv/wav_header.cpp",
    "fileconv/file_convert.cpp",
    "fileconv/alaw_encoder.cpp",
    "fileconv/alaw_decoder.cpp",
    f"platform/text_{platform}.cpp",
    f"platform/file_{platform}.cpp",
]
missing = [s for s in library_sources if not os.path.exists(os.path.join(root, s))]
if missing:
    sys.exit("g711: the library's sources are neither beside python/ nor in library/ (missing %s); "
             "build from a checkout of the whole project or from its sdist" % ", ".join(missing))


def inside(path):
    return not os.path.isabs(path) and not os.path.normpath(path).startswith(os.pardir)


class BuildExt(build_ext):
    def get_source_files(self):
        # Only this folder's own files go into the sdist's file list: the library's come
        # from Sdist below (a path above python/ would be copied out beside it).
        return [f for f in super().get_source_files() if inside(f)]


def not_source(folder, names):
    return [n for n in names if not n.endswith((".cpp", ".h")) and not os.path.isdir(os.path.join(folder, n))]


class Sdist(sdist):
    def make_release_tree(self, base_dir, files):
        ours = [f for f in files if inside(f) and not f.startswith("library" + os.sep)]
        super().make_release_tree(base_dir, ours)
        for part in LIBRARY_PARTS:
            shutil.copytree(os.path.join(root, part), os.path.join(base_dir, "library", part), ignore=not_source)
        if root != bundled:  # from a checkout; an sdist lists its own LICENSE
            shutil.copyfile(os.path.join(root, "LICENSE"), os.path.join(base_dir, "LICENSE"))


# The egg-info folder setuptools writes on every command goes to a temporary folder, not
# into src/: making an sdist (or installing from a checkout) leaves no metadata behind.
egg_base = tempfile.mkdtemp(prefix="g711-egg-info-")
atexit.register(shutil.rmtree, egg_base, ignore_errors=True)

# Relative paths keep the object files under build/ (absolute ones would nest the whole
# checkout path there).
sources = ["src/g711/_g711.cpp"] + [os.path.relpath(os.path.join(root, s), here) for s in library_sources]

extra_compile_args = []
if sys.platform != "win32":
    # G711_STATIC: the library's exports stay hidden with everything else, so that the
    # extension exports PyInit__g711 alone.
    extra_compile_args = ["-std=c++17", "-fvisibility=hidden", "-fvisibility-inlines-hidden"]

setup(
    ext_modules=[
        Extension(
            "g711._g711",
            sources=sources,
            include_dirs=[os.path.relpath(root, here), os.path.relpath(os.path.join(root, "include"), here)],
            define_macros=[
                ("Py_LIMITED_API", "0x030B0000"),
                ("G711_STATIC", None),
                ("_FILE_OFFSET_BITS", "64"),
            ],
            extra_compile_args=extra_compile_args,
            language="c++",
            py_limited_api=True,
        )
    ],
    cmdclass={"build_ext": BuildExt, "sdist": Sdist},
    options={
        "egg_info": {"egg_base": egg_base},
        # One wheel for 3.11 and every later version.
        "bdist_wheel": {"py_limited_api": "cp311"},
    },
)
