"""Python's audioop as an oracle where it is gone (Python 3.13 removed it): its answers for
the tests' inputs, stored once in data/audioop-answers.json by a Python that had it.

Where audioop imports, every answer is computed live and checked against the stored one,
so the store stays true; elsewhere the stored answer stands in. call() gives an answer to
compare with: long bytes are stored as their length and SHA-256 only, and such a Digest
compares equal to the bytes it was made from, so a test's assertEqual reads the same
either way. table() gives the bytes themselves (stored compressed), for tables of every
sample or code that a test reads.

An answer is found by the function's name and a digest of its arguments. A new input with
no stored answer fails the test; to store it, run the tests with a Python that has audioop
and G711_AUDIOOP_RECORD=1 in the environment."""
import array
import atexit
import base64
import fcntl
import hashlib
import json
import os
import warnings
import zlib

STORE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "audioop-answers.json")

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    try:
        import audioop as live
    except ImportError:
        live = None


def sha256(data):
    return hashlib.sha256(data).hexdigest()[:32]  # 128 bits tell answers apart well enough


class Digest:
    """Bytes known by their length and SHA-256 only."""

    def __init__(self, length, sha256):
        self.length, self.sha256 = length, sha256

    def __eq__(self, other):
        if isinstance(other, Digest):
            return (self.length, self.sha256) == (other.length, other.sha256)
        if isinstance(other, (bytes, bytearray, memoryview)):
            other = bytes(other)
            return len(other) == self.length and sha256(other) == self.sha256
        return NotImplemented

    __hash__ = None

    def __repr__(self):
        return "<audioop's %d bytes, sha256 %s>" % (self.length, self.sha256[:16])


def canonical(value):
    """A text naming value by type and content (bytes by their digest), for the key."""
    if isinstance(value, (bytes, bytearray)):
        return "%s[%d:%s]" % (type(value).__name__, len(value), sha256(value))
    if isinstance(value, memoryview):
        return "memoryview(%s,%r,%r,%s)" % (value.format, value.shape, value.strides, canonical(value.tobytes()))
    if isinstance(value, array.array):
        return "array(%s,%s)" % (value.typecode, canonical(value.tobytes()))
    if isinstance(value, (tuple, list)):
        return "%s(%s)" % (type(value).__name__, ",".join(map(canonical, value)))
    if isinstance(value, dict):
        return "dict(%s)" % ",".join("%s=%s" % (k, canonical(v)) for k, v in sorted(value.items()))
    if value is None or isinstance(value, (bool, int, float, str)):
        return "%s:%r" % (type(value).__name__, value)
    raise TypeError("no key for a %s" % type(value).__name__)


def encode(value, full):
    """JSON for an answer: bytes as an object, tuples (ratecv's state) as arrays."""
    if isinstance(value, (bytes, bytearray)):
        if full or len(value) <= 32:
            return {"zlib": base64.b64encode(zlib.compress(bytes(value), 9)).decode()}
        return {"n": len(value), "sha256": sha256(value)}
    if isinstance(value, tuple):
        return [encode(v, full) for v in value]
    if isinstance(value, float):
        return {"float": value.hex()}  # to the bit, NaN and the infinities too
    if value is None or isinstance(value, (bool, int, str)):
        return value
    raise TypeError("cannot store a %s" % type(value).__name__)


def in_full(stored):
    """False where some bytes in the stored answer are only a digest."""
    if isinstance(stored, list):
        return all(map(in_full, stored))
    return not isinstance(stored, dict) or "sha256" not in stored


def decode(stored):
    if isinstance(stored, list):
        return tuple(map(decode, stored))
    if isinstance(stored, dict):
        if "float" in stored:
            return float.fromhex(stored["float"])
        if "sha256" in stored:
            return Digest(stored["n"], stored["sha256"])
        return zlib.decompress(base64.b64decode(stored["zlib"]))
    return stored


def load():
    try:
        with open(STORE, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


STORED = load()
RECORDING = os.environ.get("G711_AUDIOOP_RECORD") == "1"
recorded = {}


def save():
    """Merges this run's new answers into the store (test files may record side by side)."""
    if not recorded:
        return
    os.makedirs(os.path.dirname(STORE), exist_ok=True)
    lock = os.open(os.path.dirname(STORE), os.O_RDONLY)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        store = load()
        for key, value in recorded.items():
            # Another test may have stored this answer in full meanwhile: keep that.
            if key not in store or in_full(value) or not in_full(store[key]):
                store[key] = value
        with open(STORE + ".new", "w", encoding="utf-8") as f:
            f.write("{\n%s\n}\n" % ",\n".join("%s: %s" % (json.dumps(k), json.dumps(v, separators=(",", ":")))
                                              for k, v in sorted(store.items())))
        os.replace(STORE + ".new", STORE)
    finally:
        os.close(lock)


if RECORDING:
    if live is None:
        raise RuntimeError("G711_AUDIOOP_RECORD=1 needs a Python that has audioop")
    atexit.register(save)


def answer(name, args, kwargs, compute, full=False):
    """compute(audioop)'s value, live or stored, stored as a digest unless full."""
    key = "%s:%s" % (name, sha256(canonical((args, kwargs)).encode())[:16])
    stored = STORED.get(key)
    if live is None:
        if stored is None or full and not in_full(stored):
            raise AssertionError("no stored audioop answer%s for %s (%s): record it with a Python that has "
                                 "audioop and G711_AUDIOOP_RECORD=1" % (" in full" if full else "", name, key))
        return decode(stored)
    value = compute(live)
    if RECORDING:
        if stored is None or decode(stored) != value or full and not in_full(stored):
            recorded[key] = encode(value, full)
    elif stored is None or full and not in_full(stored):
        raise AssertionError("no stored audioop answer%s for %s (%s): rerun with G711_AUDIOOP_RECORD=1 to store "
                             "it" % (" in full" if full else "", name, key))
    elif decode(stored) != value:
        raise AssertionError("the stored audioop answer for %s (%s) differs from audioop's own" % (name, key))
    return value


def call(name, *args, **kwargs):
    """audioop.name(*args, **kwargs), to compare with (a Digest where bytes are long)."""
    return answer(name, args, kwargs, lambda audioop: getattr(audioop, name)(*args, **kwargs))


def table(name, *args):
    """audioop.name(*args) in full, for a table to read (of every sample or code)."""
    return answer(name, args, {}, lambda audioop: getattr(audioop, name)(*args), full=True)


def describe(outcome):
    """A text for an outcome (as outcome() gives it), to compare and to digest: floats to
    the bit (NaN too), bytes by their digest, messages without a module's name."""
    kind, value = outcome
    if kind != "value":
        for prefix in ("g711.audioop.", "g711._g711.", "audioop."):
            value = value.replace(prefix, "")
        return "%s: %s" % (kind, value)
    return "value: " + _text(value)


def _text(value):
    if isinstance(value, float):
        return "float(%s)" % value.hex()
    if isinstance(value, tuple):
        return "(%s)" % ",".join(map(_text, value))
    if isinstance(value, (bytes, bytearray)):
        return "bytes[%d:%s]" % (len(value), sha256(value))
    return "%s(%r)" % (type(value).__name__, value)


def run(module, name, args):
    """module.name(*args)'s outcome: ("value", result) or (kind, message), kind "error" for
    the module's error class, else the exception type's name."""
    try:
        return ("value", getattr(module, name)(*args))
    except Exception as e:  # the comparison is the point: any type, with its message
        return ("error" if isinstance(e, module.error) else type(e).__name__, str(e))


def outcomes(name, calls):
    """The digest of audioop.name's outcomes, one for each argument tuple in calls (live or
    stored): one short answer stands for a whole table."""
    def compute(audioop):
        return sha256("\n".join(describe(run(audioop, name, args)) for args in calls).encode())
    return answer("outcomes-" + name, (tuple(calls),), {}, compute)


def outcome(name, *args, **kwargs):
    """("value", audioop.name(...)) or, where it raises, (kind, message): kind "error" for
    audioop.error, else the exception type's name."""
    def compute(audioop):
        try:
            return ("value", getattr(audioop, name)(*args, **kwargs))
        except Exception as e:  # the comparison is the point: any type, with its message
            return ("error" if isinstance(e, audioop.error) else type(e).__name__, str(e))
    return answer("outcome-" + name, args, kwargs, compute)
