# The extension compiles the library's codec and file conversions in (not the recorder),
# so that a wheel needs no installed library. The sources are the checkout's, one level up.
import os
import sys

from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
platform = "win32" if sys.platform == "win32" else "posix"

library_sources = [
    "codec/g711.cpp",
    "codec/g711_api.cpp",
    "fileconv/wav_header.cpp",
    "fileconv/file_convert.cpp",
    "fileconv/alaw_encoder.cpp",
    "fileconv/alaw_decoder.cpp",
    f"platform/text_{platform}.cpp",
    f"platform/file_{platform}.cpp",
]
missing = [s for s in library_sources if not os.path.exists(os.path.join(root, s))]
if missing:
    sys.exit("g711: the library's sources are not beside python/ (missing %s); "
             "build from a checkout of the whole project" % ", ".join(missing))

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
    # One wheel for 3.11 and every later version.
    options={"bdist_wheel": {"py_limited_api": "cp311"}},
)
