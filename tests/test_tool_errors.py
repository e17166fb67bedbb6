"""Every way encode and decode can fail gives one line that names the file and the reason
in the system's own words. Permission cases run as an unprivileged user, since CI is root."""
import errno
import os
import shutil
import subprocess
import unittest

from g711_testlib import TOOL, TempDirTest, read_bytes, write_bytes


def as_unprivileged():
    """The command prefix that drops root, or [] when not root."""
    if os.geteuid() != 0:
        return []
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def cannot(verb, path, code):
    return "g711: cannot %s %s: %s" % (verb, path, os.strerror(code))


class Messages(TempDirTest):
    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o755)  # the unprivileged user must reach the files
        p = self.path
        write_bytes(p("in.raw"), bytes(range(256)) * 20)
        os.chmod(p("in.raw"), 0o644)
        write_bytes(p("secret.raw"), b"\0" * 100)
        os.chmod(p("secret.raw"), 0o600)
        os.mkdir(p("folder"))
        os.mkdir(p("locked"), 0o555)
        os.chmod(p("locked"), 0o555)
        write_bytes(p("readonly.out"), b"old")
        os.chmod(p("readonly.out"), 0o444)
        os.symlink("in.raw", p("link-to-in"))

    def cases(self):
        p = self.path
        # (label, IN, OUT, unprivileged, expected line)
        return [
            ("missing input", p("missing.raw"), p("o"), False, cannot("read", p("missing.raw"), errno.ENOENT)),
            ("input is a folder", p("folder"), p("o"), False, cannot("read", p("folder"), errno.EISDIR)),
            ("input not readable", p("secret.raw"), p("o"), True, cannot("read", p("secret.raw"), errno.EACCES)),
            ("output folder missing", p("in.raw"), p("nowhere/o"), False,
             cannot("create", p("nowhere/o"), errno.ENOENT)),
            ("output folder read-only", p("in.raw"), p("locked/o"), True,
             cannot("create", p("locked/o"), errno.EACCES)),
            ("output file read-only", p("in.raw"), p("readonly.out"), True,
             cannot("write", p("readonly.out"), errno.EACCES)),
            ("output is a folder", p("in.raw"), p("folder"), False, cannot("write", p("folder"), errno.EISDIR)),
            ("disk full", p("in.raw"), "/dev/full", False, cannot("write", "/dev/full", errno.ENOSPC)),
            ("output is the input", p("in.raw"), p("in.raw"), False,
             "g711: %s is the input file; the output must be another file" % p("in.raw")),
            ("output is a link to the input", p("in.raw"), p("link-to-in"), False,
             "g711: %s is the input file; the output must be another file" % p("link-to-in")),
        ]

    @unittest.skipIf(os.geteuid() == 0 and shutil.which("setpriv") is None, "needs setpriv as root")
    def test_each_failure_names_its_file_and_reason(self):
        for command in ("encode", "decode"):
            for label, src, dst, unprivileged, expected in self.cases():
                with self.subTest(command=command, case=label):
                    prefix = as_unprivileged() if unprivileged else []
                    out = subprocess.run(prefix + [TOOL, command, src, dst], capture_output=True, text=True,
                                         timeout=60)
                    self.assertEqual(out.returncode, 1, out.stderr)
                    self.assertEqual(out.stderr.splitlines(), [expected])
                    self.assertFalse(os.path.exists(self.path("o")))
        self.assertEqual(read_bytes(self.path("in.raw")), bytes(range(256)) * 20)
        self.assertEqual(read_bytes(self.path("readonly.out")), b"old")


if __name__ == "__main__":
    unittest.main()
