"""Real audioop clients, unchanged, on g711.audioop: aiortc's G.711 codecs (and what its
Opus encoder hands libopus) and
pydub's AudioSegment run once with Python's audioop and once with g711.audioop put in its
place (sys.modules["audioop"], before the client is imported), each in a child process of
its own, on a speech-like fixture; every output must be the same bytes and values.

Where this Python has no audioop (3.13 removed it), g711.audioop's outputs are compared
with those audioop gave on Python 3.11, stored as digests in tests/data/audioop-clients.json;
where it has audioop, the store is checked against audioop's own outputs too. To store new
outputs, run with a Python that has audioop and G711_AUDIOOP_RECORD=1 in the environment.

This file is also the child: `python test_audioop_clients.py child SIDE CLIENT` prints the
outputs' digests as JSON (SIDE "audioop" or "g711"), or exits 77 with the reason when the
client is not installed."""
import hashlib
import json
import os
import subprocess
import sys
import unittest

STORE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tests", "data",
                     "audioop-clients.json")
CLIENTS = ("aiortc", "pydub")
NO_CLIENT = 77


# ---- the fixture: speech-like and the same bytes on every machine ----
# Integer and plain float arithmetic only (no libm calls, whose last bits may differ
# between releases), so the stored digests hold wherever the tests run.

def cosine(x):
    """cos(x) for |x| <= pi by its series, in the basic operations alone."""
    term, total, k = 1.0, 1.0, 0
    while abs(term) > 1e-17:
        term *= -x * x / ((2 * k + 1) * (2 * k + 2))
        total += term
        k += 1
    return total


PI = 3.141592653589793
# Vowel-like formants (Hz, bandwidth Hz) and, for the fricatives, None.
SYLLABLES = [((730, 90), (1090, 110), (2440, 170)), ((270, 60), (2290, 100), (3010, 150)), None,
             ((570, 80), (840, 100), (2410, 160)), ((300, 60), (870, 90), (2240, 150)), None,
             ((660, 90), (1720, 120), (2410, 160)), ((440, 70), (1020, 100), (2240, 150))]


def speech(rate, seconds, seed=1):
    """Mono native 16-bit samples at rate: voiced syllables (a glottal pulse train through
    three resonators, pitch gliding), noise bursts for fricatives, pauses between words."""
    n = rate * seconds
    out = bytearray()
    state = seed
    position = 0
    syllable = 0
    while position < n:
        length = rate * (120 + 40 * (syllable % 4)) // 1000
        gap = rate * (30 if syllable % 3 else 90) // 1000
        shape = SYLLABLES[syllable % len(SYLLABLES)]
        samples = [0.0] * length
        if shape is None:
            for i in range(length):
                state = (state * 1103515245 + 12345) & 0x7FFFFFFF
                samples[i] = ((state >> 8) - 4194304) / 4194304.0 * 0.35
        else:
            pitch = 110.0 + 25.0 * (syllable % 5)
            phase = 0.0
            excitation = [0.0] * length
            for i in range(length):
                phase += (pitch * (1.0 + 0.15 * i / length)) / rate
                if phase >= 1.0:
                    phase -= 1.0
                    excitation[i] = 1.0
            for frequency, bandwidth in shape:
                r = 1.0 - PI * bandwidth / rate
                a1, a2 = 2.0 * r * cosine(2.0 * PI * frequency / rate), -r * r
                y1 = y2 = 0.0
                for i in range(length):
                    y = excitation[i] + a1 * y1 + a2 * y2
                    samples[i] += y * (1.0 - r)
                    y1, y2 = y, y1
        # Rise and fall over each syllable, louder and softer words, now and then a clipped peak.
        loudness = 9000.0 * (1 + syllable % 3) * (4.0 if syllable % 11 == 5 else 1.0)
        for i in range(length):
            envelope = min(1.0, 8.0 * i / length, 8.0 * (length - i) / length)
            value = int(samples[i] * envelope * loudness)
            out += max(-32768, min(32767, value)).to_bytes(2, sys.byteorder, signed=True)
        out += bytes(2 * gap)
        position += length + gap
        syllable += 1
    return bytes(out[:2 * n])


def stereo(mono, width=2):
    """Left the fixture, right it a little later and softer: the channels differ."""
    delay = 37 * width
    right = bytearray(bytes(delay) + mono[:len(mono) - delay])
    for i in range(0, len(right), width):
        value = int.from_bytes(right[i:i + width], sys.byteorder, signed=True) * 3 // 5
        right[i:i + width] = value.to_bytes(width, sys.byteorder, signed=True)
    return b"".join(mono[i:i + width] + right[i:i + width] for i in range(0, len(mono), width))


# ---- the child: one side, one client ----

def digest(data):
    data = bytes(data)
    return "%d:%s" % (len(data), hashlib.sha256(data).hexdigest()[:32])


def aiortc_outputs(audioop):
    import fractions

    import av
    from aiortc.codecs import g711 as codecs
    from aiortc.jitterbuffer import JitterFrame
    if not hasattr(codecs, "audioop"):
        print("this aiortc calls no audioop")
        sys.exit(NO_CLIENT)
    assert codecs.audioop is audioop, "aiortc took another audioop"
    try:
        from aiortc.codecs import opus
    except ImportError:  # aiortc without its Opus binding
        opus = None

    def frames(rate, layout):
        mono = speech(rate, 3)
        data = stereo(mono) if layout == "stereo" else mono
        step = rate // 50 * (2 if layout == "stereo" else 1) * 2  # 20 ms
        for pts, start in enumerate(range(0, len(data) - step + 1, step)):
            frame = av.AudioFrame(format="s16", layout=layout, samples=rate // 50)
            frame.planes[0].update(data[start:start + step])
            frame.sample_rate = rate
            frame.pts = pts * (rate // 50)
            frame.time_base = fractions.Fraction(1, rate)
            yield frame

    outputs = {}
    for name, encoder_class, decoder_class in (("PCMA", codecs.PcmaEncoder, codecs.PcmaDecoder),
                                               ("PCMU", codecs.PcmuEncoder, codecs.PcmuDecoder)):
        for rate in (8000, 16000, 48000):
            for layout in ("mono", "stereo"):
                encoder, decoder = encoder_class(), decoder_class()
                payloads, timestamps, decoded = [], [], []
                for frame in frames(rate, layout):
                    packets, timestamp = encoder.encode(frame)
                    payloads += packets
                    timestamps.append(timestamp)
                    for packet in packets:
                        for out in decoder.decode(JitterFrame(data=packet, timestamp=timestamp)):
                            decoded.append(bytes(out.planes[0]))
                key = "%s %d %s" % (name, rate, layout)
                outputs[key + " encoded"] = digest(b"".join(payloads))
                outputs[key + " timestamps"] = digest(json.dumps(timestamps).encode())
                outputs[key + " decoded"] = digest(b"".join(decoded))
    if opus is not None:
        # What libopus makes of a frame differs from run to run (aiortc hands it 960
        # frames of a buffer that ratecv may have made a frame shorter), so what is compared
        # is the 48 kHz stereo PCM that aiortc's encoder hands it, made by ratecv and tostereo.
        handed = []

        class Recorder:
            def __getattr__(self, name):
                return getattr(real, name)

            def from_buffer(self, data, *args, **kwargs):
                handed.append(bytes(data))
                return real.from_buffer(data, *args, **kwargs)

        real, opus.ffi = opus.ffi, Recorder()
        for rate in (8000, 16000, 48000):
            for layout in ("mono", "stereo"):
                handed.clear()
                encoder = opus.OpusEncoder()
                timestamps = [encoder.encode(frame)[1] for frame in frames(rate, layout)]
                outputs["opus %d %s to libopus" % (rate, layout)] = digest(b"".join(handed))
                outputs["opus %d %s timestamps" % (rate, layout)] = digest(json.dumps(timestamps).encode())
    return outputs


def pydub_outputs(audioop):
    import io

    import pydub.audio_segment
    import pydub.effects
    from pydub import AudioSegment
    if not hasattr(pydub.audio_segment, "audioop"):
        print("this pydub calls no audioop")
        sys.exit(NO_CLIENT)
    assert pydub.audio_segment.audioop is audioop, "pydub took another audioop"

    mono = AudioSegment(data=speech(16000, 3), sample_width=2, frame_rate=16000, channels=1)
    other = AudioSegment(data=speech(16000, 1, seed=7), sample_width=2, frame_rate=16000, channels=1)
    outputs = {}

    def put(key, value):
        if isinstance(value, AudioSegment):
            outputs[key] = "%d %d %d %s" % (value.sample_width, value.frame_rate, value.channels,
                                             digest(value.raw_data))
        elif isinstance(value, bytes):
            outputs[key] = digest(value)
        else:
            outputs[key] = repr(value)

    for width in (1, 2, 3, 4):
        seg = mono.set_sample_width(width)
        two = seg.set_channels(2)
        put("%d set_sample_width" % width, seg)
        for rate in (8000, 11025, 44100, 48000):
            put("%d set_frame_rate %d" % (width, rate), seg.set_frame_rate(rate))
            put("%d stereo set_frame_rate %d" % (width, rate), two.set_frame_rate(rate))
        put("%d set_channels 2" % width, two)
        put("%d set_channels 2 then 1" % width, two.set_channels(1))
        put("%d stereo of two set_channels 1" % width,
            AudioSegment.from_mono_audiosegments(seg, seg.reverse()).set_channels(1))
        for gain in (6, -3.5, 30, -120):
            put("%d + %r" % (width, gain), seg + gain)
        put("%d + segment" % width, seg + other.set_sample_width(width))
        put("%d overlay" % width, seg.overlay(other.set_sample_width(width), position=700))
        put("%d overlay gain_during_overlay" % width,
            seg.overlay(other.set_sample_width(width), position=250, gain_during_overlay=-6))
        put("%d overlay loop" % width, seg.overlay(other.set_sample_width(width)[:300], loop=True))
        put("%d reverse" % width, seg.reverse())
        put("%d stereo reverse" % width, two.reverse())
        for name in ("rms", "max", "dBFS", "max_dBFS", "max_possible_amplitude"):
            put("%d %s" % (width, name), getattr(seg, name))
            put("%d stereo %s" % (width, name), getattr(two, name))
        for target in (1, 2, 3, 4):
            put("%d set_sample_width %d" % (width, target), seg.set_sample_width(target))
        put("%d fade" % width, seg.fade_in(400).fade_out(700))
        put("%d invert_phase" % width, seg.invert_phase())
        put("%d remove_dc_offset" % width, (seg + 0).remove_dc_offset())
        put("%d pan" % width, pydub.effects.pan(seg, -0.4))
        put("%d split_to_mono" % width, b"".join(s.raw_data for s in two.split_to_mono()))
        put("%d apply_gain_stereo" % width, two.apply_gain_stereo(-4, 2))
        put("%d get_dc_offset" % width, [two.get_dc_offset(1), two.get_dc_offset(2)])
        put("%d silence" % width, AudioSegment.silent(250, 16000).set_sample_width(width))
        put("%d normalize" % width, pydub.effects.normalize(seg - 10))
        wav = io.BytesIO()
        seg.export(wav, format="wav")
        put("%d export wav" % width, wav.getvalue())
        put("%d read wav" % width, AudioSegment.from_wav(io.BytesIO(wav.getvalue())))
    return outputs


def child(side, client):
    import importlib
    import importlib.util
    import warnings
    warnings.simplefilter("ignore")  # audioop's deprecation, pydub's missing ffmpeg
    # Looked for without importing it: once found, a client that fails to import is a fault.
    if importlib.util.find_spec(client) is None:
        print("%s is not installed for %s" % (client, sys.executable))
        sys.exit(NO_CLIENT)
    if side == "g711":
        import g711.audioop
        sys.modules["audioop"] = g711.audioop
    audioop = importlib.import_module("audioop")
    importlib.import_module(client)
    outputs = (aiortc_outputs if client == "aiortc" else pydub_outputs)(audioop)
    # Another release of a client may call audioop otherwise: the stored outputs hold
    # for the release they were made with.
    import importlib.metadata
    outputs["version"] = importlib.metadata.version(client)
    json.dump(outputs, sys.stdout, indent=0, sort_keys=True)


# ---- the tests ----

def has_audioop():
    return subprocess.run([sys.executable, "-W", "ignore", "-c", "import audioop"], capture_output=True).returncode == 0


def run_child(side, client):
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), "child", side, client],
                          capture_output=True, text=True, timeout=600)
    if proc.returncode == NO_CLIENT:
        raise unittest.SkipTest(proc.stdout.strip())
    if proc.returncode != 0:
        raise AssertionError("the %s child for %s failed:\n%s" % (side, client, proc.stderr))
    return json.loads(proc.stdout)


def load_store():
    try:
        with open(STORE, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def save_store(client, outputs):
    store = load_store()
    store[client] = outputs
    with open(STORE + ".new", "w", encoding="utf-8") as f:
        json.dump(store, f, indent=1, sort_keys=True)
        f.write("\n")
    os.replace(STORE + ".new", STORE)


class ClientTest(unittest.TestCase):
    maxDiff = None

    def compare(self, client):
        ours = run_child("g711", client)
        stored = load_store().get(client, {})
        if has_audioop():
            theirs = run_child("audioop", client)
            if os.environ.get("G711_AUDIOOP_RECORD") == "1":
                save_store(client, theirs)
                stored = load_store()[client]
            self.assertEqual(stored, theirs, "the stored outputs are not audioop's: rerun with G711_AUDIOOP_RECORD=1")
        else:
            if not stored:
                self.fail("no stored audioop outputs for %s: record them with a Python that has audioop and "
                          "G711_AUDIOOP_RECORD=1" % client)
            if stored.get("version") != ours.get("version"):
                self.skipTest("the stored audioop outputs are %s %s's, this is %s %s: only a Python with audioop "
                              "can compare them" % (client, stored.get("version"), client, ours.get("version")))
            theirs = stored
        self.assertEqual(sorted(ours), sorted(theirs))
        for key in sorted(theirs):
            with self.subTest(key):
                self.assertEqual(ours[key], theirs[key])

    def test_aiortc(self):
        self.compare("aiortc")

    def test_pydub(self):
        self.compare("pydub")


class FixtureTest(unittest.TestCase):
    def test_the_fixture_is_what_the_store_was_made_from(self):
        # A fixture that changed would make every stored comparison fail for no fault of
        # the module: this says so first.
        stored = load_store().get("fixture")
        got = {"speech 8000": digest(speech(8000, 3)), "speech 16000 seed 7": digest(speech(16000, 1, seed=7)),
               "stereo 8000": digest(stereo(speech(8000, 3)))}
        if os.environ.get("G711_AUDIOOP_RECORD") == "1" and has_audioop():
            store = load_store()
            store["fixture"] = got
            with open(STORE + ".new", "w", encoding="utf-8") as f:
                json.dump(store, f, indent=1, sort_keys=True)
                f.write("\n")
            os.replace(STORE + ".new", STORE)
            stored = got
        self.assertEqual(got, stored)

    def test_the_fixture_sounds_like_speech(self):
        # Loud and quiet parts, pauses, full-scale peaks: what the clients' gain, overlay and
        # width changes must carry through exactly.
        samples = memoryview(speech(16000, 3)).cast("h")
        self.assertEqual(len(samples), 48000)
        self.assertEqual(max(samples), 32767)
        self.assertEqual(min(samples), -32768)
        silent = sum(1 for s in samples if s == 0)
        self.assertTrue(0.1 < silent / len(samples) < 0.5, silent)
        self.assertGreater(len(set(samples)), 5000)


if __name__ == "__main__":
    if sys.argv[1:2] == ["child"]:
        child(sys.argv[2], sys.argv[3])
    else:
        unittest.main()
