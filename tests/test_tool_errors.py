"""Every way encode and decode can fail gives one line that names the file and the reason
in the system's own words. Permission cases run as a user whom file modes bind (not root),
on files of that user's own."""
import errno
import os
import subprocess
import unittest

from g711_testlib import TOOL, TempDirTest, Unprivileged, read_bytes, write_bytes

AUDIO = bytes(range(256)) * 20
FIXTURE_NAMES = ["folder", "in.raw", "link-to-in", "locked", "readonly.out", "secret.raw"]


def cannot(verb, path, code):
    return "g711: cannot %s %s: %s" % (verb, path, os.strerror(code))


def is_the_input(path):
    return "g711: %s is the input file; the output must be another file" % path


def make_fixture(user):
    """A fresh folder of the user's: an input, an unreadable file, a folder, a read-only
    folder and file, and a link to the input."""
    d = user.folder()
    write_bytes(os.path.join(d, "in.raw"), AUDIO)
    write_bytes(os.path.join(d, "secret.raw"), b"\0" * 100)
    os.mkdir(os.path.join(d, "folder"))
    os.mkdir(os.path.join(d, "locked"))
    write_bytes(os.path.join(d, "readonly.out"), b"old")
    os.symlink("in.raw", os.path.join(d, "link-to-in"))
    user.give(d)
    os.chmod(os.path.join(d, "in.raw"), 0o644)
    os.chmod(os.path.join(d, "secret.raw"), 0o000)
    os.chmod(os.path.join(d, "locked"), 0o555)
    os.chmod(os.path.join(d, "readonly.out"), 0o444)
    return d


# (label, IN, OUT, as the unprivileged user, the line for IN and OUT as given). Names are
# in the fixture's folder; an absolute one stands as it is.
CASES = [
    ("missing input", "missing.raw", "o", False, lambda i, o: cannot("read", i, errno.ENOENT)),
    ("input is a folder", "folder", "o", False, lambda i, o: cannot("read", i, errno.EISDIR)),
    ("input not readable", "secret.raw", "o", True, lambda i, o: cannot("read", i, errno.EACCES)),
    ("output folder missing", "in.raw", "nowhere/o", False, lambda i, o: cannot("create", o, errno.ENOENT)),
    ("output folder read-only", "in.raw", "locked/o", True, lambda i, o: cannot("create", o, errno.EACCES)),
    ("output file read-only", "in.raw", "readonly.out", True, lambda i, o: cannot("write", o, errno.EACCES)),
    ("output is a folder", "in.raw", "folder", False, lambda i, o: cannot("write", o, errno.EISDIR)),
    ("disk full", "in.raw", "/dev/full", False, lambda i, o: cannot("write", o, errno.ENOSPC)),
    ("output is the input", "in.raw", "in.raw", False, lambda i, o: is_the_input(o)),
    ("output is a link to the input", "in.raw", "link-to-in", False, lambda i, o: is_the_input(o)),
]


class Messages(TempDirTest):
    def test_each_failure_names_its_file_and_reason(self):
        with Unprivileged() as user:
            for command in ("encode", "decode"):
                for label, src, dst, unprivileged, expected in CASES:
                    with self.subTest(command=command, case=label):
                        # Each case on a fixture of its own, so that one case's leftovers
                        # cannot make another pass or fail.
                        d = make_fixture(user)
                        src, dst = os.path.join(d, src), os.path.join(d, dst)
                        if unprivileged:
                            out = user.run(command, src, dst, timeout=60)
                        else:
                            out = subprocess.run([TOOL, command, src, dst], capture_output=True, text=True,
                                                 timeout=60)
                        self.assertEqual(out.returncode, 1, out.stderr)
                        self.assertEqual(out.stderr.splitlines(), [expected(src, dst)])
                        # Nothing made, nothing changed.
                        self.assertEqual(sorted(os.listdir(d)), FIXTURE_NAMES)
                        self.assertEqual(os.listdir(os.path.join(d, "folder")), [])
                        self.assertEqual(os.listdir(os.path.join(d, "locked")), [])
                        self.assertEqual(read_bytes(os.path.join(d, "in.raw")), AUDIO)
                        self.assertEqual(read_bytes(os.path.join(d, "readonly.out")), b"old")


if __name__ == "__main__":
    unittest.main()
