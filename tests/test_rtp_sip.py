"""The capture library's calls from SIP, set beside tshark's reading of the same capture
(its SIP statistics and each message's Call-ID, From and To users and status code) and
beside what the capture was made of: which call and side each stream belongs to, its
audio at its timestamps (leading comfort noise included), its digits, SRTP withheld."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from g711_testlib import need
from make_sip_captures import calls_capture, one_call

DUMP = os.environ.get("G711_SIP_DUMP", "")


def tshark_fields(path):
    out = subprocess.run(["tshark", "-r", path, "-Y", "sip", "-T", "fields", "-E", "separator=\t",
                          "-e", "sip.Call-ID", "-e", "sip.from.user", "-e", "sip.to.user", "-e", "sip.Status-Code",
                          "-e", "sip.Method", "-e", "sip.CSeq.method"],
                         capture_output=True, text=True, check=True).stdout
    return [line.split("\t") for line in out.splitlines() if line.strip()]


def tshark_stat(path):
    out = subprocess.run(["tshark", "-r", path, "-q", "-z", "sip,stat"], capture_output=True, text=True,
                         check=True).stdout
    messages = int(re.search(r"Number of SIP messages: (\d+)", out).group(1))
    codes = {int(c): int(n) for c, n in re.findall(r"SIP (\d{3}) [^:]*:\s+(\d+) Packets", out)}
    methods = {m: int(n) for m, n in re.findall(r"^\s+([A-Z]+)\s+:\s+(\d+) Packets", out, re.M)}
    return messages, codes, methods


def calls_of_tshark(rows):
    """Per Call-ID in order of its first INVITE: the users of that INVITE and the first
    final response to an INVITE of the call (0 while none)."""
    calls = {}
    for call_id, from_user, to_user, code, method, cseq_method in rows:
        if call_id not in calls:
            if method != "INVITE":
                continue
            calls[call_id] = {"call_id": call_id, "from_user": from_user, "to_user": to_user, "status": 0}
        c = calls[call_id]
        if code and cseq_method == "INVITE" and int(code) >= 200 and c["status"] == 0:
            c["status"] = int(code)
    return list(calls.values())


@unittest.skipUnless(DUMP and os.path.exists(DUMP), "G711_SIP_DUMP does not name the built sip_calls_dump")
class CallsFromSip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="g711-sip-")
        cls.capture = os.path.join(cls._tmp.name, "calls.pcap")
        data, cls.made = calls_capture()
        with open(cls.capture, "wb") as f:
            f.write(data)
        cls.found = json.loads(subprocess.run([DUMP, cls.capture], capture_output=True, check=True).stdout)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def stream(self, made):
        for s in self.found["streams"]:
            if (s["src"], s["sport"], s["dst"], s["dport"], s["ssrc"]) == (made["src"], made["sport"], made["dst"],
                                                                          made["dport"], made["ssrc"]):
                return s
        self.fail("no stream %s:%d -> %s:%d %08X" % (made["src"], made["sport"], made["dst"], made["dport"],
                                                     made["ssrc"]))

    @need("tshark")
    def test_the_calls_are_tsharks(self):
        theirs = calls_of_tshark(tshark_fields(self.capture))
        ours = [{k: c[k] for k in ("call_id", "from_user", "to_user", "status")} for c in self.found["calls"]]
        self.assertEqual(ours, theirs)
        self.assertEqual(len(ours), 5)

    @need("tshark")
    def test_every_sip_message_is_counted_as_tshark_counts_it(self):
        messages, codes, methods = tshark_stat(self.capture)
        counts = self.found["counts"]
        self.assertEqual(counts["messages"], messages)
        self.assertEqual(counts["responses"], sum(codes.values()))
        self.assertEqual(counts["requests"], sum(methods.values()))
        self.assertEqual(counts["unparsed"] + counts["over_limit"] + counts["no_call"], 0)

    def test_states_and_times(self):
        for made, found in zip(self.made["calls"], self.found["calls"]):
            with self.subTest(made["call_id"]):
                self.assertEqual(found["call_id"], made["call_id"])
                self.assertEqual(found["state"], made["state"])
                self.assertAlmostEqual(found["invite_time"], made["invite_time"], places=5)
                self.assertAlmostEqual(found["answer_time"], made["answer_time"], places=5)

    def test_each_stream_belongs_to_its_call_and_side(self):
        """Both directions, both SSRCs of each side after the re-INVITE moved a port, and
        the stream no SIP names in no call."""
        for call_made, call_found in zip(self.made["calls"], self.found["calls"]):
            with self.subTest(call_made["call_id"]):
                claimed = sorted(call_found["streams"])
                expected = sorted(self.found["streams"].index(self.stream(s)) for s in call_made["streams"])
                self.assertEqual(claimed, expected)
                for s in call_made["streams"]:
                    found = self.stream(s)
                    self.assertEqual(found["call_id"], call_made["call_id"])
                    self.assertEqual(found["caller_side"], s["caller_side"])
        for s in self.made["streams_without_call"]:
            self.assertIsNone(self.stream(s)["call_id"])

    def test_audio_at_its_timestamps_with_leading_noise(self):
        """Every payload where its timestamp puts it, behind the comfort noise that came
        first; the segment's time is the arrival of what its first sample came from."""
        streams = [s for c in self.made["calls"] for s in c["streams"] if not s.get("srtp")]
        streams += self.made["streams_without_call"]
        for s in streams:
            with self.subTest("%08X" % s["ssrc"]):
                found = self.stream(s)
                self.assertEqual(len(found["segments"]), 1)
                codes = bytes.fromhex(found["segments"][0]["codes"])
                first_ts = s["noise"][0][0] if s["noise"] else s["audio"][0][0]
                first_time = s["noise"][0][1] if s["noise"] else None
                for ts, payload in s["audio"]:
                    at = ts - first_ts
                    self.assertEqual(codes[at:at + 160].hex(), payload)
                last_ts, last = s["audio"][-1]
                self.assertEqual(len(codes), last_ts - first_ts + len(last) // 2)
                if s["noise"]:
                    # Noise, not silence, up to the audio.
                    noise = codes[:s["audio"][0][0] - first_ts]
                    self.assertGreater(len(set(noise)), 8)
                    self.assertAlmostEqual(found["segment_times"][0], first_time, places=5)
                self.assertEqual(found["first_pt"], s["pt"])  # 96 among them, by its SDP alone

    def test_digits_once_each(self):
        for c in self.made["calls"]:
            for s in c["streams"]:
                found = self.stream(s)
                self.assertEqual([d["digit"] for d in found["dtmf"]], [d["digit"] for d in s["dtmf"]])
                for ours, made in zip(found["dtmf"], s["dtmf"]):
                    self.assertAlmostEqual(ours["start"], made["start"], places=5)
                    self.assertAlmostEqual(ours["duration"], made["duration"], places=6)
        self.assertEqual(sum(len(s["dtmf"]) for s in self.found["streams"]), 2)

    def test_srtp_is_encrypted_and_not_written(self):
        srtp = [s for c in self.made["calls"] for s in c["streams"] if s.get("srtp")]
        self.assertEqual(len(srtp), 2)
        for s in srtp:
            found = self.stream(s)
            self.assertTrue(found["srtp"])
            self.assertTrue(found["encrypted"])
            self.assertEqual(found["segments"], [])


@unittest.skipUnless(DUMP and os.path.exists(DUMP), "G711_SIP_DUMP does not name the built sip_calls_dump")
class HostileUsers(unittest.TestCase):
    """From and To users and Call-IDs that no file name may be built from as they are:
    kept byte for byte (naming sanitises them), the call found all the same."""
    ROWS = [
        ("a path", b"../../etc", b"bob", b"x@h"),
        ("a slash", b"a/b", b"c/d", b"/"),
        ("a NUL", b"a\x00b", b"bob", b"n\x00l"),
        ("bytes past ASCII", b"\xff\xfe\x80", b"\xc3\xa9", b"\xe9t\xe9"),
        ("no user", b"", b"", b"empty-users"),
        ("300 bytes", b"u" * 300, b"v" * 300, b"c" * 300),
        ("dots", b".", b"..", b".."),
    ]

    def test_users_and_call_ids_kept_as_captured(self):
        with tempfile.TemporaryDirectory(prefix="g711-sip-") as tmp:
            for name, from_user, to_user, call_id in self.ROWS:
                with self.subTest(name):
                    path = os.path.join(tmp, "one.pcap")
                    with open(path, "wb") as f:
                        f.write(one_call(from_user, to_user, call_id)[0])
                    found = json.loads(subprocess.run([DUMP, path], capture_output=True, check=True).stdout)
                    self.assertEqual(len(found["calls"]), 1)
                    call = found["calls"][0]
                    self.assertEqual(call["from_user"].encode("latin-1"), from_user)
                    self.assertEqual(call["to_user"].encode("latin-1"), to_user)
                    self.assertEqual(call["call_id"].encode("latin-1"), call_id)
                    self.assertEqual(len(call["streams"]), 2)
                    # tshark beside it where it shows the bytes as they are.
                    if all(b.isalnum() or b"/" in b for b in (from_user, to_user)) and shutil.which("tshark"):
                        theirs = calls_of_tshark(tshark_fields(path))
                        self.assertEqual([(c["call_id"], c["from_user"], c["to_user"]) for c in theirs],
                                         [(call_id.decode(), from_user.decode(), to_user.decode())])


if __name__ == "__main__":
    unittest.main()
