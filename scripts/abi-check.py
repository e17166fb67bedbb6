#!/usr/bin/env python3
"""The library's ABI against the committed baseline: fails when a function, variable or
type the baseline has is removed or changed, or the SONAME changes, and prints additions.
abidiff's exit status is the same for an addition and for a change, so its report is read
instead.
  abi-check.py BASELINE LIBRARY HEADERS_DIR
  abi-check.py --update BASELINE LIBRARY HEADERS_DIR   writes BASELINE from LIBRARY
LIBRARY must carry debug information (without DWARF abidiff sees no types)."""
import os
import re
import subprocess
import sys
import tempfile

SUMMARY = re.compile(r"^(Functions|Variables|Function symbols|Variable symbols) changes summary: "
                     r"(\d+) Removed(?: \(\d+ filtered out\))?, (?:(\d+) Changed(?: \(\d+ filtered out\))?, )?"
                     r"(\d+) Added", re.M)


def dump(library, headers):
    # No paths or source locations: the baseline is the same from any checkout.
    out = subprocess.run(["abidw", "--headers-dir", headers, "--no-corpus-path", "--no-comp-dir-path",
                          "--short-locs", "--no-show-locs", library],
                         capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("abi-check: abidw failed: " + out.stderr.strip())
    if "<function-decl" not in out.stdout:
        sys.exit("abi-check: no functions in %s's debug information (built without -g?)" % library)
    return out.stdout


def opaque_types(headers):
    """The structs the public headers only name (typedef struct X X; and no body): callers
    hold pointers to them and never their layout, which may change freely."""
    named, defined = set(), set()
    for name in sorted(os.listdir(headers)):
        if name.endswith(".h"):
            with open(os.path.join(headers, name)) as f:
                text = f.read()
            named.update(re.findall(r"\btypedef\s+struct\s+(\w+)\s+\1\s*;", text))
            defined.update(re.findall(r"\bstruct\s+(\w+)\s*\{", text))
    return sorted(named - defined)


def check(baseline, current, opaque=()):
    """The problems found (empty when the ABI only grew) and abidiff's report, between two
    dumps made alike. Changes inside the opaque structs are no change to the ABI."""
    # Every type the exports reach counts. abidiff's headers filter is not used: it goes by
    # source locations, which the baseline leaves out, and would take every type for private.
    with tempfile.NamedTemporaryFile("w", suffix=".suppr") as suppressions:
        for name in opaque:
            suppressions.write("[suppress_type]\n  type_kind = struct\n  name = %s\n\n" % name)
        suppressions.flush()
        out = subprocess.run(["abidiff", "--no-show-locs", "--suppressions", suppressions.name, baseline, current],
                             capture_output=True, text=True)
    report = out.stdout + out.stderr
    if out.returncode & 3:  # 1: abidiff's own error, 2: usage
        return ["abidiff failed (%d)" % out.returncode], report
    problems = []
    for kind, removed, changed, added in SUMMARY.findall(report):
        if int(removed):
            problems.append("%s %s removed" % (removed, kind.lower()))
        if changed and int(changed):
            problems.append("%s %s changed" % (changed, kind.lower()))
    if re.search(r"^ELF SONAME changed", report, re.M):
        problems.append("the SONAME changed")
    if out.returncode and not problems and not re.search(r"[1-9]\d* Added", report):
        problems.append("abidiff found a difference the check does not know (exit %d)" % out.returncode)
    return problems, report


def main(argv):
    if argv[:1] == ["--update"]:
        _, baseline, library, headers = argv
        with open(baseline, "w") as f:
            f.write(dump(library, headers))
        print("abi-check: wrote " + baseline)
        return 0
    if len(argv) != 3:
        sys.exit(__doc__)
    baseline, library, headers = argv
    # The library's ABI dumped as the baseline was: one reading of its debug information,
    # which dump() refuses when there is none.
    with tempfile.NamedTemporaryFile("w", suffix=".abi") as current:
        current.write(dump(library, headers))
        current.flush()
        problems, report = check(baseline, current.name, opaque_types(headers))
    if report.strip():
        print(report.rstrip())
    for p in problems:
        print("abi-check: BREAK: " + p)
    if not problems:
        print("abi-check: no function, variable or type of the baseline removed or changed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
