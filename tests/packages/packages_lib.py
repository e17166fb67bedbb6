"""Shared by the package tests: where the fixture's packages are, and running commands."""
import os
import re
import subprocess

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WORK = os.environ.get("G711_PACKAGE_WORK", "")
PACKAGES = os.path.join(WORK, "first", "out") if WORK else ""


def run(*args, **kwargs):
    out = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if out.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(args), out.returncode, out.stdout, out.stderr))
    return out.stdout


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"^project\(\S+ VERSION (\S+)", f.read(), re.M).group(1)


def debs():
    return sorted(os.path.join(PACKAGES, n) for n in os.listdir(PACKAGES) if n.endswith(".deb"))


def deb_named(prefix):
    return [d for d in debs() if os.path.basename(d).startswith(prefix + "_")][0]
