"""The manual page and the bash completion installed with g711: the page renders cleanly
and covers every command, option and exit status the tool's own help names; completion
offers commands, options, formats, devices and file names."""
import os
import re
import subprocess
import unittest

from g711_testlib import TOOL, TempDirTest, need, run_tool

TOOLS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools")
MAN_PAGE = os.environ.get("G711_MAN_PAGE", "")  # the page as the build made it
COMPLETION = os.path.join(TOOLS_DIR, "g711.bash-completion")


@need("groff")
class ManualPage(unittest.TestCase):
    def rendered(self):
        out = subprocess.run(["groff", "-man", "-Tutf8", "-ww", MAN_PAGE], capture_output=True, text=True,
                             env=dict(os.environ, GROFF_NO_SGR="1"))
        self.assertEqual(out.returncode, 0)
        self.assertEqual(out.stderr, "")  # no warnings of any kind
        return re.sub(r".\x08", "", out.stdout).replace("\u2010", "-").replace("\u2212", "-")

    def test_covers_everything_the_help_names(self):
        page = self.rendered()
        helps = [run_tool("--help").stdout] + [run_tool("help", c).stdout
                                               for c in ("encode", "decode", "record", "convert", "rtp", "version")]
        options = set()
        for text in helps:  # the options lists: lines "  -q, --quiet   what it does"
            for spelling in re.findall(r"^ {2}(-\S.*?)(?: {2,}|$)", text, re.M):
                options.update(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", spelling))
        self.assertTrue({"--quiet", "--verbose", "--device", "--list-devices"} <= options, options)
        for option in sorted(options):  # a whole word: "-d" is not found inside "--device"
            self.assertRegex(page, r"(?<![\w-])%s(?![\w-])" % re.escape(option))
        for command in ("encode", "decode", "record", "convert", "rtp", "help", "version"):
            self.assertRegex(page, r"\n {7}%s\b" % command)
        for section in ("EXIT STATUS", "FILE FORMATS", "TERMINAL OUTPUT"):
            self.assertIn(section, page)
        for status in ("0", "1", "2"):
            self.assertRegex(page, r"\n {7}%s {6}\S" % status)


@need("bash")
class Completion(TempDirTest):
    def complete(self, line, env=None):
        words = line.split(" ")
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; '
                  '_g711; printf "%s\\n" "${COMPREPLY[@]}"')
        path = os.path.dirname(TOOL) + os.pathsep + os.environ.get("PATH", "")
        out = subprocess.run(["bash", "-c", script, "bash", COMPLETION, *words], capture_output=True, text=True,
                             env=dict(env or os.environ, PATH=path), cwd=self.dir, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        return sorted(filter(None, out.stdout.split("\n")))

    def test_candidates(self):
        os.mkdir(self.path("calls"))
        for name in ("speech one.raw", "speech.alaw"):
            open(self.path(name), "w").close()
        cases = [
            ("g711 ", ["convert", "decode", "encode", "help", "record", "rtp", "version"]),
            ("g711 rtp --rep", ["--report"]),
            ("g711 rtp --to au", ["au-alaw", "au-ulaw"]),
            ("g711 -q re", ["record"]),
            ("g711 help d", ["decode"]),
            ("g711 record --l", ["--list-devices"]),
            ("g711 encode --q", ["--quiet"]),
            ("g711 convert --verb", ["--verbose"]),  # options from the tool's own table
            ("g711 convert --ou", ["--output-dir"]),
            ("g711 --", ["--help", "--quiet", "--verbose", "--version"]),
            ("g711 convert --output-dir ca", ["calls"]),
            ("g711 convert --to wav", ["wav", "wav-alaw", "wav-ulaw"]),
            ("g711 convert --from u", ["ulaw"]),
            ("g711 convert -o ca", ["calls"]),
            ("g711 encode spe", ["speech one.raw", "speech.alaw"]),
            ("g711 decode speech.alaw sp", ["speech one.raw", "speech.alaw"]),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(self.complete(line), expected)

    def test_devices_for_device(self):
        conf = self.path("alsa.conf")
        with open(conf, "w") as f:
            f.write('pcm.fixdev { type null; hint { show on description "a test device" } }\n')
        self.assertEqual(self.complete("g711 record --device fix", env=dict(os.environ, ALSA_CONFIG_PATH=conf)),
                         ["fixdev"])


if __name__ == "__main__":
    unittest.main()
