"""Shared helpers for the Python tests: where the built tool and library are, and how
to run the tool."""
import os
import pwd
import random
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import wave

SECOND = 16000  # bytes of 16-bit mono audio at 8000 Hz

TOOL = os.environ.get("G711_TOOL", "")
LIBRARY = os.environ.get("G711_LIBRARY", "")


def run_tool(*args, env=None, timeout=120):
    return subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True,
                          env=env, timeout=timeout)


def pcm_bytes(samples):
    return struct.pack("<%dh" % len(samples), *samples)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def wait_until(condition, timeout=20):
    """Polls condition until it holds; False when timeout seconds pass first."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_alsa_env(alsa_conf):
    """wine's ALSA driver (not its PulseAudio one), with ALSA's "default" from alsa_conf."""
    return dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="winepulse.drv=d", ALSA_CONFIG_PATH=alsa_conf)


def need(*programs):
    """Skips the test when a program is missing; CI installs them all."""
    missing = [p for p in programs if shutil.which(p) is None]
    return unittest.skipIf(missing, "not installed: " + " ".join(missing))


class TempDirTest(unittest.TestCase):
    def setUp(self):
        if not TOOL or not os.path.exists(TOOL):
            self.fail("G711_TOOL must name the built g711 tool")
        self._tmp = tempfile.TemporaryDirectory(prefix="g711-py-")
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)


class Unprivileged:
    """The tool run by a user whom file modes bind, for cases about files it may not read
    or write. Root's rights cover every mode, so as root that user is "nobody"; otherwise
    it is the caller itself. Either way the files under test are that user's own, and a
    mode takes the right away: 000 to read, 0444 to write a file, 0555 to make one in a
    folder.

        with Unprivileged() as user:
            d = user.folder()              # a fresh folder that user can reach
            ...make the files in d...
            user.give(d)                   # as root: everything in d becomes the user's
            os.chmod(os.path.join(d, "in"), 0o000)
            out = user.run("encode", os.path.join(d, "in"), os.path.join(d, "out"))

    run() is run_tool() for that user; command(*args) and env are its argument list and
    environment, for a Popen or a shell. As root the tool is a copy in a temporary folder
    that user can read, with the library beside it and LD_LIBRARY_PATH naming it: the
    build tree may be under a root-only home, and the tool's RUNPATH names the build
    tree. The user gets a HOME and TMPDIR of its own there too. Where that user cannot be
    had (no setpriv, no "nobody", the copy does not run as it, or it reads a file of mode
    000 anyway), run() and command() raise unittest.SkipTest with the reason, so a test or
    subtest that needs it is skipped and says why; folder() and give() still work."""

    def __init__(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="g711-user-")
        self.dir = self._tmp.name
        os.chmod(self.dir, 0o755)
        self._count = 0
        self.uid = os.geteuid()
        self.gid = os.getegid()
        self.prefix = []
        self.tool = TOOL
        self.env = dict(os.environ)
        self.unavailable = None
        if self.uid == 0:
            self.unavailable = self._become_nobody()
        if self.unavailable is None:
            self.unavailable = self._check_modes_bind()

    def _become_nobody(self):
        if shutil.which("setpriv") is None:
            return "running as another user needs setpriv (util-linux)"
        try:
            user = pwd.getpwnam("nobody")
        except KeyError:
            return "no user \"nobody\" to run as"
        if not LIBRARY or not os.path.exists(LIBRARY):
            raise RuntimeError("G711_LIBRARY must name the built library")
        self.uid, self.gid = user.pw_uid, user.pw_gid
        self.prefix = ["setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.gid, "--clear-groups"]
        bin_dir, lib_dir = os.path.join(self.dir, "bin"), os.path.join(self.dir, "lib")
        os.mkdir(bin_dir, 0o755)
        os.mkdir(lib_dir, 0o755)
        self.tool = os.path.join(bin_dir, os.path.basename(TOOL))
        shutil.copy(TOOL, self.tool)
        os.chmod(self.tool, 0o755)
        # The library under its own name and under each link to it beside it (the name the
        # tool asks for is one of them).
        library_name = os.path.basename(LIBRARY)
        shutil.copy(LIBRARY, os.path.join(lib_dir, library_name))
        os.chmod(os.path.join(lib_dir, library_name), 0o644)
        library_dir = os.path.dirname(os.path.abspath(LIBRARY))
        for name in os.listdir(library_dir):
            path = os.path.join(library_dir, name)
            if name != library_name and os.path.islink(path) and os.path.samefile(path, LIBRARY):
                os.symlink(library_name, os.path.join(lib_dir, name))
        search = [lib_dir] + [d for d in self.env.get("LD_LIBRARY_PATH", "").split(":") if d]
        self.env["LD_LIBRARY_PATH"] = ":".join(search)
        for name, var in (("home", "HOME"), ("tmp", "TMPDIR")):
            path = os.path.join(self.dir, name)
            os.mkdir(path, 0o700)
            os.chown(path, self.uid, self.gid)
            self.env[var] = path
        self.env.pop("XDG_RUNTIME_DIR", None)
        out = subprocess.run(self.command("--help"), env=self.env, cwd=self.dir, capture_output=True,
                             text=True, timeout=60)
        if out.returncode != 0:
            return "the tool does not run as nobody from %s: %s" % (self.dir, out.stderr.strip())
        return None

    def _check_modes_bind(self):
        probe = os.path.join(self.dir, "probe")
        write_bytes(probe, b"")
        self.give(probe)
        os.chmod(probe, 0)
        out = subprocess.run(self.prefix + ["test", "-r", probe], env=self.env, cwd=self.dir)
        os.remove(probe)
        if out.returncode == 0:
            return "uid %d reads a file of mode 000 (it holds a capability that overrides modes)" % self.uid
        return None

    def command(self, *args):
        if self.unavailable:
            raise unittest.SkipTest(self.unavailable)
        return [*self.prefix, self.tool, *map(str, args)]

    def run(self, *args, env=None, timeout=120):
        return subprocess.run(self.command(*args), capture_output=True, text=True, cwd=self.dir,
                              env=self.env if env is None else env, timeout=timeout)

    def folder(self):
        """A new empty folder, 0755, inside one that the user can reach."""
        self._count += 1
        path = os.path.join(self.dir, "f%d" % self._count)
        os.mkdir(path, 0o755)
        return path

    def give(self, path):
        """Makes path, and all under it, the user's (links themselves, not what they name)."""
        if self.uid == os.geteuid():
            return
        os.chown(path, self.uid, self.gid, follow_symlinks=False)
        if os.path.isdir(path) and not os.path.islink(path):
            for top, dirs, files in os.walk(path):
                for name in dirs + files:
                    os.chown(os.path.join(top, name), self.uid, self.gid, follow_symlinks=False)

    def close(self):
        self._tmp.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def fixture_bytes(seconds):
    rng = random.Random(711)
    return bytes(rng.getrandbits(8) for _ in range(seconds * SECOND))


class PulseServer:
    """A private PulseAudio server with a null sink, on a socket in a temporary folder.
    Its sink's monitor paces a fixture in real time for ALSA's pulse plugin."""

    def __init__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="g711-pulse-")
        base = self._dir.name
        for sub in ("home", "run"):
            os.makedirs(os.path.join(base, sub))
        self.socket = os.path.join(base, "native")
        script = os.path.join(base, "fake.pa")
        with open(script, "w") as f:
            f.write("load-module module-native-protocol-unix auth-anonymous=1 socket=%s\n" % self.socket)
            f.write("load-module module-null-sink sink_name=nullsink rate=8000 channels=1 format=s16le\n")
        env = dict(os.environ, HOME=os.path.join(base, "home"), XDG_RUNTIME_DIR=os.path.join(base, "run"))
        self._process = subprocess.Popen(
            ["pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1"], env=env,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.socket):
            if time.monotonic() > deadline or self._process.poll() is not None:
                self.stop()
                raise RuntimeError("the private PulseAudio server did not start")
            time.sleep(0.05)

    def paced_alsa_config(self, fixture):
        """An ALSA configuration whose "default" capture device plays fixture in real time."""
        base = self._dir.name
        fixture_path = os.path.join(base, "fixture%d.raw" % len(os.listdir(base)))
        with open(fixture_path, "wb") as f:
            f.write(fixture)
        conf = fixture_path + ".conf"
        with open(conf, "w") as f:
            f.write(self.paced_device("!default", fixture_path))
        return conf

    def paced_device(self, name, fixture_path, description=None):
        """ALSA definitions of a capture device NAME that plays the fixture file in real time."""
        pacer = name.lstrip("!") + "_pacer"
        hint = ' hint { show on description "%s" }' % description if description else ""
        return ('pcm.%s { type file; slave.pcm "%s"; file "/dev/null"; infile "%s"; format "raw";%s }\n'
                'pcm.%s { type pulse; server "unix:%s"; device "nullsink.monitor" }\n'
                % (name, pacer, fixture_path, hint, pacer, self.socket))

    def send_signal(self, sig):
        """SIGSTOP stalls the server as a hung one does; SIGCONT brings it back."""
        self._process.send_signal(sig)

    def kill(self):
        """Ends the server at once, as a sound server that crashes: its clients lose the device."""
        self._process.kill()
        self._process.wait()

    def stop(self):
        if self._process.poll() is None:
            self._process.send_signal(signal.SIGTERM)
            try:
                self._process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        self._dir.cleanup()


class PulseServerTest(TempDirTest):
    """Tests that share one private server for the class, and an 8-second fixture."""

    @classmethod
    def setUpClass(cls):
        cls.server = PulseServer()
        cls.fixture = fixture_bytes(8)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()


class Host:
    """The recorder host: loads the library and runs one command per line. prefix runs it
    through another program (wine), with library as that program names it."""

    def __init__(self, env, prefix=(), library=None):
        self.proc = subprocess.Popen([*prefix, os.environ["G711_RECORDER_HOST"], library or LIBRARY],
                                     env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)

    def ask(self, command):
        """Sends a command; returns its answer's words (the result as an int, the time taken)."""
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        words = self.proc.stdout.readline().split()
        if len(words) == 3:
            return int(words[1]), float(words[2])
        return words

    def finish(self, command="exit", timeout=30):
        self.ask(command)
        self.proc.stdin.close()
        self.proc.wait(timeout=timeout)
        stderr = self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode, stderr


def whole_seconds(path):
    return (os.path.getsize(path) - 44) // SECOND


def recorded_seconds(stdout):
    return int(stdout.split("recorded ")[1].split()[0])


# What alsa-lib's file plugin prints when one read asks for more frames than its slave's
# buffer holds. It then hands on the slave's own frames (the null sink's silence) instead of
# its input file's, and leaves the file where it was. wine's ALSA driver reads up to a
# tenth of a second at once from a ring of 40 ms, so a wine thread that a busy machine
# holds back that long meets it: the paced device itself inserts the silence.
UNFILLED_READ = "requested more frames than pcm buffer"
UNFILLED_READ_MAX_BYTES = SECOND // 10


def without_device_silence(data, fixture, unfilled_reads):
    """data with the runs of silence removed that the paced device said it inserted: at most
    unfilled_reads runs, each where data leaves the fixture for a zero byte, each read at
    most a tenth of a second. Anything else is kept, for the comparison to show."""
    if unfilled_reads == 0:
        return data
    kept = bytearray()
    i = j = runs = removed = 0
    while i < len(data):
        if j < len(fixture) and data[i] == fixture[j]:
            kept.append(data[i])
            i += 1
            j += 1
            continue
        if data[i] != 0 or runs == unfilled_reads:
            break
        start = i
        while i < len(data) and data[i] == 0:
            i += 1
        runs += 1
        removed += i - start
    if removed > unfilled_reads * UNFILLED_READ_MAX_BYTES:
        return data
    return bytes(kept) + data[i:]


def check_recording(test, path, seconds, fixture, device_stderr=""):
    """The file is a valid WAV holding, byte for byte, the fixture's first seconds. Where the
    paced device said on device_stderr that it could not fill a read, its silence may stand
    in the stream, and the fixture goes on after it."""
    data = read_bytes(path)
    test.assertEqual(len(data), 44 + seconds * SECOND)
    with wave.open(path) as w:
        test.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()),
                         (1, 2, 8000, seconds * 8000))
    audio = without_device_silence(data[44:], fixture, device_stderr.count(UNFILLED_READ))
    test.assertEqual(audio, fixture[:len(audio)])
