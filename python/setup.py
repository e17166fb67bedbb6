# The extension compiles the library's codec and file conversions in (not the recorder),
# so that a wheel needs no installed library: the sources that the library's list,
# sources.txt, tags "module". In a checkout the list and the sources are one level up; an
# sdist carries them under library/, so that it builds anywhere.
import atexit
import glob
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

# What an sdist carries of the library, under library/: the list of its sources and whole
# folders, so that a header a source gains comes along.
LIBRARY_PARTS = ["codec", "fileconv", "platform", "include"]
SOURCE_LIST = "sources.txt"

# G711_EXTERNAL_CODEC=1 links the codec from an installed library (libKestromAudioG711EVC,
# found in G711_CODEC_LIB_DIR, its header in G711_CODEC_INCLUDE_DIR when given) instead of
# compiling it in, as a distribution's package that ships the library does; the file
# conversions are compiled in either way, since their quiet variants are not exported.
external_codec = os.environ.get("G711_EXTERNAL_CODEC", "") not in ("", "0")


def source_list(path):
    """The library's list: (source, its tags) for each line that is not a comment."""
    with open(path) as f:
        return [(fields[0], fields[1:]) for fields in map(str.split, f) if fields and not fields[0].startswith("#")]


def read_source_list(path):
    """The module's sources from the library's list: the path of each line tagged module."""
    return [source.replace("{platform}", platform) for source, tags in source_list(path)
            if "module" in tags and not (external_codec and "codec" in tags)]


if not os.path.exists(os.path.join(root, SOURCE_LIST)):
    sys.exit("g711: the library's list of sources is neither beside python/ nor in library/ (missing %s); "
             "build from a checkout of the whole project or from its sdist" % SOURCE_LIST)
library_sources = read_source_list(os.path.join(root, SOURCE_LIST))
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
        # The extension's own headers, which no file list of setuptools names.
        ours += [h for h in sorted(glob.glob(os.path.join("src", "g711", "*.h"))) if h not in ours]
        super().make_release_tree(base_dir, ours)
        for part in LIBRARY_PARTS:
            shutil.copytree(os.path.join(root, part), os.path.join(base_dir, "library", part), ignore=not_source)
        shutil.copyfile(os.path.join(root, SOURCE_LIST), os.path.join(base_dir, "library", SOURCE_LIST))
        # Every source the list names, on every platform, is in the sdist.
        for source, _ in source_list(os.path.join(root, SOURCE_LIST)):
            for each in ("posix", "win32"):
                path = os.path.join(base_dir, "library", source.replace("{platform}", each))
                if not os.path.exists(path):
                    raise SystemExit("g711: the sdist lacks %s, which %s names" % (path, SOURCE_LIST))
        if root != bundled:  # from a checkout; an sdist lists its own LICENSE
            shutil.copyfile(os.path.join(root, "LICENSE"), os.path.join(base_dir, "LICENSE"))


# The egg-info folder setuptools writes on every command goes to a temporary folder, not
# into src/: making an sdist (or installing from a checkout) leaves no metadata behind.
egg_base = tempfile.mkdtemp(prefix="g711-egg-info-")
atexit.register(shutil.rmtree, egg_base, ignore_errors=True)

# Relative paths keep the object files under build/ (absolute ones would nest the whole
# checkout path there).
sources = ["src/g711/_g711.cpp", "src/g711/_audioop.cpp"] + [os.path.relpath(os.path.join(root, s), here) for s in library_sources]

include_dirs = [os.path.relpath(root, here), os.path.relpath(os.path.join(root, "include"), here)]
libraries = []
library_dirs = []
if external_codec:
    codec_include = os.environ.get("G711_CODEC_INCLUDE_DIR", "")
    if codec_include:
        include_dirs.insert(0, codec_include)
    libraries = ["KestromAudioG711EVC"]
    library_dirs = [d for d in [os.environ.get("G711_CODEC_LIB_DIR", "")] if d]

extra_compile_args = []
if sys.platform != "win32":
    # G711_STATIC: the library's exports stay hidden with everything else, so that the
    # extension exports PyInit__g711 alone.
    # -ffp-contract=off: audioop's floating-point results (findfit, mul, ratecv's
    # weights, ...) to the bit; some targets would fuse a multiply and an add otherwise.
    extra_compile_args = ["-std=c++17", "-fvisibility=hidden", "-fvisibility-inlines-hidden", "-ffp-contract=off"]

setup(
    ext_modules=[
        Extension(
            "g711._g711",
            sources=sources,
            depends=["src/g711/_audioop.h", "src/g711/_samples.h"],
            include_dirs=include_dirs,
            libraries=libraries,
            library_dirs=library_dirs,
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
