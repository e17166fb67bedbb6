"""g711 rtp with SIP in the capture: a folder per call named from its SIP, each direction's
audio at its timestamps in the call's files, one mix per call whose channels are the
sides' files, the report's calls as tshark reads them, and names built from hostile
headers that stay inside the output folder."""
import hashlib
import json
import os
import re
import struct
import subprocess
import time
import unittest

from g711_testlib import TOOL, TempDirTest, need
from rtp_captures import Call, ethernet, frames_of, ipv4, pcap, rtp, udp

T0 = 1766657702.25  # 2025-12-25 10:15:02.25 UTC
ALAW_SILENCE = 0xD5


def alaw_decode(code):
    """G.711 A-law to a 16-bit sample, from the law's definition."""
    code ^= 0x55
    exponent, mantissa = (code >> 4) & 7, code & 15
    value = (mantissa << 4) + 8 if exponent == 0 else ((mantissa << 4) + 0x108) << (exponent - 1)
    return value if code & 0x80 else -value


def sip_frame(t, src, dst, message, sport=5060, dport=5060):
    return t, ethernet(ipv4(src, dst, udp(sport, dport, message)))


def sdp(address, port, pts=(8,), extra=b""):
    maps = {0: b"a=rtpmap:0 PCMU/8000\r\n", 8: b"a=rtpmap:8 PCMA/8000\r\n",
            101: b"a=rtpmap:101 telephone-event/8000\r\n"}
    return (b"v=0\r\no=- 1 1 IN IP4 %s\r\ns=-\r\nc=IN IP4 %s\r\nt=0 0\r\nm=audio %d RTP/AVP %s\r\n"
            % (address.encode(), address.encode(), port, b" ".join(b"%d" % p for p in pts))
            + b"".join(maps[p] for p in pts) + extra)


class SipCall:
    """The SIP of one call between caller and callee (addresses), as bytes on the wire."""

    def __init__(self, call_id, caller, callee, from_user=b"alice", to_user=b"bob", from_uri=None):
        self.call_id, self.caller, self.callee = call_id, caller, callee
        self.from_uri = from_uri if from_uri is not None else b"sip:%s@%s" % (from_user, caller.encode())
        self.to_uri = b"sip:%s@%s" % (to_user, callee.encode())

    def message(self, first, method, cseq, body=b"", to_tag=True, request=True):
        head = [first,
                b"Via: SIP/2.0/UDP %s:5060;branch=z9hG4bK-%d-%s" % (self.caller.encode(), cseq, method),
                b"From: <%s>;tag=caller1" % self.from_uri,
                b"To: <%s>%s" % (self.to_uri, b";tag=callee1" if to_tag else b""),
                b"Call-ID: " + self.call_id, b"CSeq: %d %s" % (cseq, method), b"Max-Forwards: 70"]
        if body:
            head.append(b"Content-Type: application/sdp")
        head.append(b"Content-Length: %d" % len(body))
        return b"\r\n".join(head) + b"\r\n\r\n" + body

    def request(self, t, method, cseq, body=b"", from_callee=False, to_tag=True):
        line = b"%s %s SIP/2.0" % (method, self.to_uri)
        src, dst = (self.callee, self.caller) if from_callee else (self.caller, self.callee)
        return sip_frame(t, src, dst, self.message(line, method, cseq, body, to_tag))

    def response(self, t, code, reason, method, cseq, body=b""):
        line = b"SIP/2.0 %d %s" % (code, reason)
        return sip_frame(t, self.callee, self.caller, self.message(line, method, cseq, body, code != 100))

    def answered(self, t, offer, answer, hangup):
        return [self.request(t, b"INVITE", 1, offer, to_tag=False), self.response(t + 0.01, 100, b"Trying", b"INVITE", 1),
                self.response(t + 0.05, 200, b"OK", b"INVITE", 1, answer), self.request(t + 0.06, b"ACK", 1),
                self.request(hangup, b"BYE", 2), self.response(hangup + 0.01, 200, b"OK", b"BYE", 2)]


def stream(src, sport, dst, dport, ssrc, start, packets, lost=(), pt=8):
    call = Call(src=src, sport=sport, dst=dst, dport=dport, ssrc=ssrc, pt=pt, start=start)
    frames = frames_of(call, [call.packet(i) for i in range(packets) if i not in lost])
    return call, frames


def events(src, sport, dst, dport, ssrc, seq, ts, start, digits):
    """RFC 4733 events, each in 3 packets then its end sent 3 times, 50 ms apart."""
    frames, t = [], start
    for n, event in enumerate(digits):
        stamp = ts + n * 8000
        for k in range(6):
            end = k >= 3
            duration = 400 * min(k + 1, 4)
            payload = struct.pack("!BBH", event, (0x80 if end else 0) | 10, duration)
            frames.append((t, ethernet(ipv4(src, dst, udp(sport, dport, rtp(seq, stamp, ssrc, 101, payload,
                                                                               marker=k == 0)))))) 
            seq += 1
            t += 0.02
        t += 0.4
    return frames


def data_chunk(path):
    with open(path, "rb") as f:
        raw = f.read()
    at = 12
    while at + 8 <= len(raw):
        kind, size = raw[at:at + 4], struct.unpack("<I", raw[at + 4:at + 8])[0]
        if kind == b"data":
            return raw[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise AssertionError("no data chunk in " + path)


def folder_name(start, from_user, to_user, call_id):
    return "%s_%s_%s_%s" % (time.strftime("%Y%m%d-%H%M%S", time.gmtime(int(start))), from_user, to_user,
                            hashlib.sha256(call_id).hexdigest()[:6])


def calls_of(report):
    """Call-ID: (from, to, state, status) out of --report calls-json."""
    return {c["call_id"]: (c["from"], c["to"], c["state"], c["status"]) for c in json.loads(report)}


def tshark_calls(path):
    """The same, as tshark reads the capture's SIP: per Call-ID the users, and the final
    response to its first INVITE (a CANCEL makes it cancelled)."""
    fields = subprocess.run(["tshark", "-r", path, "-Y", "sip", "-T", "fields", "-e", "sip.Call-ID",
                             "-e", "sip.from.user", "-e", "sip.to.user", "-e", "sip.Status-Code",
                             "-e", "sip.CSeq.method", "-e", "sip.Method"],
                            capture_output=True, text=True, check=True).stdout
    theirs, cancelled = {}, set()
    for line in filter(None, fields.split("\n")):
        call_id, from_user, to_user, code, cseq_method, method = (line.split("\t") + [""] * 6)[:6]
        entry = theirs.setdefault(call_id, [from_user, to_user, None])
        if method == "CANCEL":
            cancelled.add(call_id)
        if code and cseq_method == "INVITE" and int(code) >= 200 and entry[2] is None:
            entry[2] = int(code)
    want = {}
    for call_id, (from_user, to_user, code) in theirs.items():
        state = ("cancelled" if call_id in cancelled else "completed" if code and code < 300 else
                 "rejected" if code else "in progress")
        want[call_id] = (from_user, to_user, state, code)
    return want


def concurrent_calls():
    """Four calls at once and a stream of no call:
    A answered, both sides A-law, the caller's packet 10 lost, DTMF 1 and # after the audio;
    B answered, a re-INVITE from the caller moves its port, so the callee's audio goes on
    from a new SSRC to the new port; C rejected (486); D cancelled."""
    a = SipCall(b"call-a@10.0.1.1", "10.0.1.1", "10.0.2.1", b"alice", b"bob")
    b = SipCall(b"call-b@10.0.3.1", "10.0.3.1", "10.0.4.1", b"carol", b"dave")
    c = SipCall(b"call-c@10.0.5.1", "10.0.5.1", "10.0.6.1", b"erin", b"frank")
    d = SipCall(b"call-d@10.0.7.1", "10.0.7.1", "10.0.8.1", b"grace", b"heidi")
    frames = a.answered(T0, sdp("10.0.1.1", 4000, (8, 101)), sdp("10.0.2.1", 5000, (8, 101)), T0 + 3.5)
    a_caller, f = stream("10.0.1.1", 4000, "10.0.2.1", 5000, 0xA1A1A1A1, T0 + 0.1, 50, lost=(10,))
    frames += f
    frames += events("10.0.1.1", 4000, "10.0.2.1", 5000, 0xA1A1A1A1, 1000 + 50, 160000 + 50 * 160 + 1600,
                     T0 + 1.2, [1, 11])
    a_callee, f = stream("10.0.2.1", 5000, "10.0.1.1", 4000, 0xA2A2A2A2, T0 + 0.33, 40)
    frames += f
    t = T0 + 0.2
    frames += b.answered(t, sdp("10.0.3.1", 4100), sdp("10.0.4.1", 5100), t + 3.0)
    b_caller, f = stream("10.0.3.1", 4100, "10.0.4.1", 5100, 0xB1B1B1B1, t + 0.1, 60)
    frames += f
    b_callee1, f = stream("10.0.4.1", 5100, "10.0.3.1", 4100, 0xB2B2B2B2, t + 0.12, 30)
    frames += f
    frames += [b.request(t + 0.75, b"INVITE", 3, sdp("10.0.3.1", 4102)),
               b.response(t + 0.76, 200, b"OK", b"INVITE", 3, sdp("10.0.4.1", 5100)), b.request(t + 0.77, b"ACK", 3)]
    b_callee2, f = stream("10.0.4.1", 5100, "10.0.3.1", 4102, 0xB3B3B3B3, t + 0.8, 40)
    frames += f
    frames += [c.request(T0 + 0.3, b"INVITE", 1, sdp("10.0.5.1", 4200), to_tag=False),
               c.response(T0 + 0.31, 100, b"Trying", b"INVITE", 1),
               c.response(T0 + 0.5, 486, b"Busy Here", b"INVITE", 1), c.request(T0 + 0.51, b"ACK", 1)]
    frames += [d.request(T0 + 0.4, b"INVITE", 1, sdp("10.0.7.1", 4300), to_tag=False),
               d.response(T0 + 0.45, 180, b"Ringing", b"INVITE", 1),
               d.request(T0 + 1.0, b"CANCEL", 1, to_tag=False), d.response(T0 + 1.01, 200, b"OK", b"CANCEL", 1),
               d.response(T0 + 1.02, 487, b"Request Terminated", b"INVITE", 1), d.request(T0 + 1.03, b"ACK", 1)]
    loose, f = stream("10.9.0.1", 7000, "10.9.0.2", 7002, 0x99999999, T0 + 0.5, 20)
    frames += f
    frames.sort(key=lambda x: x[0])
    sides = {"A": ([a_caller], [a_callee], (10,)), "B": ([b_caller], [b_callee1, b_callee2], ())}
    return frames, {"A": a, "B": b, "C": c, "D": d}, sides, loose


class CallsTest(TempDirTest):
    def capture(self, frames, name="calls.pcap"):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(pcap(frames))
        return path

    def rtp(self, *args, status=0):
        r = subprocess.run([TOOL, "rtp", *args], capture_output=True)
        self.assertEqual(r.returncode, status, r.stderr.decode(errors="replace"))
        return r


class ConcurrentCalls(CallsTest):
    def setUp(self):
        super().setUp()
        self.frames, self.sip, self.sides, self.loose = concurrent_calls()
        self.path = self.capture(self.frames)
        self.out = os.path.join(self.dir, "out")

    def count(self, call):
        return {0xA1A1A1A1: 50, 0xA2A2A2A2: 40, 0xB1B1B1B1: 60, 0xB2B2B2B2: 30, 0xB3B3B3B3: 40}[call.ssrc]

    def folder(self, key):
        s = self.sip[key]
        users = {"A": ("alice", "bob"), "B": ("carol", "dave")}[key]
        start = {"A": T0, "B": T0 + 0.2}[key]
        return os.path.join(self.out, folder_name(start, users[0], users[1], s.call_id))

    def test_each_call_has_its_folder_its_files_and_its_mix(self):
        r = self.rtp("--gaps", "silence", "--to", "wav-alaw", "--mix", "--report", "calls-json", "-o", self.out,
                     self.path)
        calls = json.loads(r.stdout)
        # Only the calls with audio get a folder; the stream of no call stays in DIR as today.
        self.assertEqual(sorted(os.listdir(self.out)),
                         sorted([os.path.basename(self.folder("A")), os.path.basename(self.folder("B")),
                                 self.loose.name()]))
        for key, (callers, callees, lost) in self.sides.items():
            folder = self.folder(key)
            self.assertEqual(sorted(os.listdir(folder)),
                             sorted([c.name() for c in callers + callees] + ["mix.wav"]), key)
            # Every received byte at its timestamp, silence for the lost packet.
            for side in callers + callees:
                want = b"".join(bytes([ALAW_SILENCE]) * 160 if i in (lost if side in callers else ()) else
                                side.payload(i) for i in range(self.count(side)))
                self.assertEqual(data_chunk(os.path.join(folder, side.name())), want, (key, side.name()))
            # The mix: the caller left, each file from the capture time of its first packet.
            mix = data_chunk(os.path.join(folder, "mix.wav"))
            frames = struct.unpack("<%dh" % (len(mix) // 2), mix)
            channels = [frames[0::2], frames[1::2]]
            origin = min(s.start for s in callers + callees)
            for channel, sides in zip(channels, (callers, callees)):
                want = [0] * len(channel)
                for s in sides:
                    codes = data_chunk(os.path.join(folder, s.name()))
                    at = round((s.start - origin) * 8000)
                    for k, code in enumerate(codes):
                        want[at + k] += alaw_decode(code)
                self.assertEqual(list(channel), want, key)
            self.assertEqual(len(channels[0]),
                             max(round((s.start - origin) * 8000) + 160 * self.count(s) for s in callers + callees))
        # The calls-json report: every call, its folder and mix, each stream's call_id.
        by_id = {c["call_id"]: c for c in calls}
        self.assertEqual(sorted(by_id), sorted(s.call_id.decode() for s in self.sip.values()))
        for key in "AB":
            c = by_id[self.sip[key].call_id.decode()]
            self.assertEqual((c["folder"], c["mix"]), (self.folder(key), os.path.join(self.folder(key), "mix.wav")))
            self.assertEqual(c["state"], "completed")
            self.assertTrue(all(s["call_id"] == c["call_id"] for s in c["streams"]))
        self.assertEqual([by_id[self.sip[k].call_id.decode()]["state"] for k in "CD"], ["rejected", "cancelled"])
        self.assertEqual(by_id[self.sip["C"].call_id.decode()]["status"], 486)
        self.assertEqual([c["folder"] for c in (by_id[self.sip[k].call_id.decode()] for k in "CD")], [None, None])

    def test_json_keeps_its_streams_and_gains_call_id_and_dtmf(self):
        r = self.rtp("--report", "json", "-o", self.out, self.path)
        streams = json.loads(r.stdout)
        today = {"file", "files", "src", "src_port", "dst", "dst_port", "ssrc", "payload_type", "codec",
                 "not_written", "payload_types", "packets", "lost", "missing", "duplicates", "late", "samples",
                 "first_time", "duration_s", "max_delta_ms", "mean_jitter_ms", "max_jitter_ms"}
        for s in streams:
            self.assertEqual(set(s), today | {"call_id", "dtmf"})
        by_ssrc = {s["ssrc"]: s for s in streams}
        self.assertIsNone(by_ssrc["99999999"]["call_id"])
        self.assertEqual(by_ssrc["B3B3B3B3"]["call_id"], "call-b@10.0.3.1")
        # The digits against tshark's reading of the same events, once per event.
        self.assertEqual([d["digit"] for d in by_ssrc["A1A1A1A1"]["dtmf"]], ["1", "#"])
        for d in by_ssrc["A1A1A1A1"]["dtmf"]:
            self.assertEqual(set(d), {"digit", "start", "duration"})

    @need("tshark")
    def test_dtmf_as_tshark_reads_it(self):
        r = self.rtp("--report", "json", "-o", self.out, self.path)
        dtmf = {s["ssrc"]: s["dtmf"] for s in json.loads(r.stdout)}["A1A1A1A1"]
        fields = subprocess.run(["tshark", "-r", self.path, "-d", "udp.port==4000,rtp", "-Y", "rtpevent",
                                 "-T", "fields", "-e", "frame.time_epoch", "-e", "rtp.timestamp",
                                 "-e", "rtpevent.event_id", "-e", "rtpevent.duration"],
                                capture_output=True, text=True, check=True).stdout.split("\n")
        events = {}
        for line in filter(None, fields):
            when, stamp, event, duration = line.split("\t")
            first = events.setdefault(stamp, [float(when), int(event), 0])
            first[2] = max(first[2], int(duration))
        names = "0123456789*#ABCD"
        want = [(names[e], round(w, 3), d / 8000) for w, e, d in sorted(events.values())]
        self.assertEqual([(d["digit"], round(d["start"], 3), d["duration"]) for d in dtmf], want)

    @need("tshark")
    def test_the_calls_are_those_tshark_finds(self):
        r = self.rtp("--report", "calls-json", "-o", self.out, self.path)
        self.assertEqual(calls_of(r.stdout), tshark_calls(self.path))
        stat = subprocess.run(["tshark", "-r", self.path, "-q", "-z", "sip,stat"], capture_output=True, text=True,
                              check=True).stdout
        invites = int(re.search(r"INVITE\s*:\s*(\d+) Packets", stat).group(1))
        self.assertEqual(invites, len(self.sip) + 1)  # B's re-INVITE is no call of its own

    def test_a_table_within_100_columns_at_a_terminal(self):
        from test_tool_terminal import on_terminal
        os.makedirs(self.out)
        status, screen, _ = on_terminal(["rtp", "--mix", "-o", self.out, self.path])
        self.assertEqual(status, 0, screen)
        rows = screen.decode().replace("\r\n", "\n").rstrip("\n").split("\n")
        self.assertTrue(all(len(row) <= 100 for row in rows), [r for r in rows if len(r) > 100])
        text = "\n".join(rows)
        for key in "AB":
            self.assertIn("  mix %s\n" % os.path.join(self.folder(key), "mix.wav"), text)
            self.assertIn("  Call-ID %s\n" % self.sip[key].call_id.decode(), text)
        self.assertRegex(text, r"call \d+  erin -> frank  rejected 486")
        self.assertRegex(text, r"call \d+  grace -> heidi  cancelled")
        self.assertIn("DTMF 1#", text)
        self.assertRegex(rows[-1], r"^g711: 6 G\.711 streams in \d+ frames, 4 SIP calls, 2 calls mixed$")


class GeneratedCalls(CallsTest):
    """The calls of make_sip_captures: leading comfort noise, digits between the audio, a
    re-INVITE that moves a port and changes both SSRCs, a dynamic type mapped to PCMA,
    SRTP, a busy and a cancelled call."""

    def setUp(self):
        super().setUp()
        from make_sip_captures import calls_capture
        data, self.description = calls_capture()
        self.path = os.path.join(self.dir, "generated.pcap")
        with open(self.path, "wb") as f:
            f.write(data)
        self.out = os.path.join(self.dir, "out")

    def test_files_and_mix_of_each_call(self):
        r = self.rtp("--gaps", "silence", "--to", "wav-alaw", "--mix", "--report", "json", "-o", self.out, self.path)
        streams = {s["ssrc"]: s for s in json.loads(r.stdout)}
        with_audio = [c for c in self.description["calls"] if any(s["audio"] and not s.get("srtp")
                                                                   for s in c["streams"])]
        starts = {s["ssrc"]: s["first_time"] for s in streams.values()}
        folders = []
        for call in with_audio:
            first = min(s["first_time"] for s in streams.values() if s["call_id"] == call["call_id"])
            sip_start = call["invite_time"]
            folder = os.path.join(self.out, folder_name(sip_start, call["from_user"], call["to_user"],
                                                        call["call_id"].encode()))
            folders.append(os.path.basename(folder))
            self.assertTrue(os.path.isdir(folder), folder)
            sides = [[], []]
            for s in call["streams"]:
                mine = streams["%08X" % s["ssrc"]]
                self.assertEqual(mine["call_id"], call["call_id"])
                (path,) = mine["files"]
                self.assertEqual(os.path.dirname(path), folder)
                codes = data_chunk(path)
                # Every payload at its timestamp, from the segment's first timestamp (its
                # leading comfort noise included).
                base = min([ts for ts, _ in s["audio"]] + [ts for ts, _ in s["noise"]])
                for ts, payload in s["audio"]:
                    at = ts - base
                    self.assertEqual(codes[at:at + 160].hex(), payload, (path, ts))
                sides[0 if s["caller_side"] else 1].append((starts["%08X" % s["ssrc"]], codes))
                self.assertEqual([d["digit"] for d in mine["dtmf"]], [d["digit"] for d in s["dtmf"]])
            mix = data_chunk(os.path.join(folder, "mix.wav"))
            frames = struct.unpack("<%dh" % (len(mix) // 2), mix)
            for channel, side in zip((frames[0::2], frames[1::2]), sides):
                want = [0] * len(channel)
                for start, codes in side:
                    at = round((start - first) * 8000)
                    for k, code in enumerate(codes):
                        want[at + k] += alaw_decode(code)
                self.assertEqual(list(channel), want, folder)
        lone = self.description["streams_without_call"][0]
        self.assertEqual(streams["%08X" % lone["ssrc"]]["call_id"], None)
        self.assertEqual(sorted(n for n in os.listdir(self.out) if os.path.isdir(os.path.join(self.out, n))),
                         sorted(folders))

    def test_the_report_has_each_call_as_described(self):
        r = self.rtp("--report", "calls-json", "-o", self.out, self.path)
        want = {c["call_id"]: (c["from_user"], c["to_user"], c["state"], c["status"])
                for c in self.description["calls"]}
        self.assertEqual(calls_of(r.stdout), want)
        for c in json.loads(r.stdout):
            described = next(d for d in self.description["calls"] if d["call_id"] == c["call_id"])
            if described["answer_time"] >= 0:
                self.assertAlmostEqual(c["setup_s"], described["answer_time"] - described["invite_time"], places=5)
            else:
                self.assertIsNone(c["setup_s"])
            self.assertEqual(sorted(s["ssrc"] for s in c["streams"]),
                             sorted("%08X" % s["ssrc"] for s in described["streams"]))

    @need("tshark")
    def test_the_calls_are_those_tshark_finds(self):
        r = self.rtp("--report", "calls-json", "-o", self.out, self.path)
        self.assertEqual(calls_of(r.stdout), tshark_calls(self.path))


class ThroughTunnels(CallsTest):
    """The concurrent calls, SIP and RTP alike, through each tunnel a mirror port uses: the
    same folders, files, bytes and calls as the plain capture gives."""

    def tree(self, out):
        found = {}
        for root, _, files in os.walk(out):
            for name in files:
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    found[os.path.relpath(path, out)] = f.read()
        return found

    def run_capture(self, frames, name):
        path = self.capture(frames, name=name + ".pcap")
        out = os.path.join(self.dir, name)
        r = self.rtp("--gaps", "silence", "--to", "wav-alaw", "--mix", "--report", "calls-json", "-o", out, path)
        calls = json.loads(r.stdout.decode().replace(out + "/", ""))
        return self.tree(out), calls

    def test_each_tunnel_gives_the_plain_captures_calls(self):
        from make_tunnel_captures import UDP_ROWS
        frames = concurrent_calls()[0]
        plain_tree, plain_calls = self.run_capture(frames, "plain")
        self.assertEqual(len(plain_calls), 4)
        for name, addresses, wrap in UDP_ROWS:
            if addresses:  # the calls are IPv4
                continue
            with self.subTest(tunnel=name):
                wrapped = [(t, wrap(frame[14:], n)) for n, (t, frame) in enumerate(frames)]
                tree, calls = self.run_capture(wrapped, name)
                self.assertEqual(sorted(tree), sorted(plain_tree))
                self.assertTrue(tree == plain_tree, name)
                self.assertEqual(calls, plain_calls)


class HostileNames(CallsTest):
    """From users that would name a path outside DIR, or nothing, or too much."""
    ROWS = [
        (b"sip:../../etc@x.example", ".._.._etc"),
        (b"sip:..@x.example", "__"),
        (b"sip:.@x.example", "_"),
        (b"sip:a%2Fb/c@x.example", "a_2Fb_c"),
        (b"sip:\xff\xfe\xc3\xa9@x.example", "____"),
        (b"sip:x.example", "unknown"),
        (b"sip:" + b"u" * 300 + b"@x.example", "u" * 18),
        # Past what the SIP parser takes for a user: no call, the stream as without SIP.
        (b"sip:" + b"u" * 2000 + b"@x.example", None),
        (b"sip:tab\there@x.example", "tab_here"),
        (b"sip:nul\x00byte@x.example", "nul_byte"),
    ]

    def test_every_name_stays_inside_dir(self):
        for uri, user in self.ROWS:
            with self.subTest(uri=uri):
                base = os.path.join(self.dir, "run-%d" % len(os.listdir(self.dir)))
                out = os.path.join(base, "out")
                s = SipCall(b"hostile@10.0.1.1", "10.0.1.1", "10.0.2.1", from_uri=uri)
                frames = s.answered(T0, sdp("10.0.1.1", 4000), sdp("10.0.2.1", 5000), T0 + 1.5)
                caller, f = stream("10.0.1.1", 4000, "10.0.2.1", 5000, 0x1234, T0 + 0.1, 20)
                frames = sorted(frames + f, key=lambda x: x[0])
                os.makedirs(base)
                path = self.capture(frames, name="run-%s.pcap" % os.path.basename(base))
                self.rtp("--mix", "-o", out, path)
                # The whole tree under the run's folder: DIR alone, one call folder in it.
                self.assertEqual(os.listdir(base), ["out"])
                (name,) = os.listdir(out)
                if user is None:
                    self.assertEqual(name, caller.name())
                    continue
                self.assertEqual(name, folder_name(T0, user, "bob", b"hostile@10.0.1.1"))
                self.assertLessEqual(len(name), 64)
                self.assertRegex(name, r"^[A-Za-z0-9._+-]+$")
                self.assertEqual(sorted(os.listdir(os.path.join(out, name))), sorted([caller.name(), "mix.wav"]))
                for root, dirs, files in os.walk(base):
                    for entry in dirs + files:
                        self.assertFalse(os.path.islink(os.path.join(root, entry)))

    def test_calls_of_the_same_name_get_a_number(self):
        # Two Call-IDs whose SHA-256 share their first 6 hex digits (found by trying), and
        # a third: the same second and users make the first two the same name.
        seen, pair = {}, None
        for n in range(1000000):
            call_id = b"c%d@x" % n
            prefix = hashlib.sha256(call_id).hexdigest()[:6]
            if prefix in seen:
                pair = (seen[prefix], call_id)
                break
            seen[prefix] = call_id
        frames = []
        for n, call_id in enumerate(pair + (b"other@x",)):
            s = SipCall(call_id, "10.0.%d.1" % (n + 1), "10.1.%d.1" % (n + 1))
            frames += s.answered(T0 + n * 0.01, sdp(s.caller, 4000), sdp(s.callee, 5000), T0 + 1.5)
            caller, f = stream(s.caller, 4000, s.callee, 5000, 0x100 + n, T0 + 0.1, 20)
            frames += f
        out = os.path.join(self.dir, "out")
        self.rtp("-o", out, self.capture(sorted(frames, key=lambda x: x[0])))
        same = folder_name(T0, "alice", "bob", pair[0])
        self.assertEqual(sorted(os.listdir(out)), sorted([same, same + "-2", folder_name(T0, "alice", "bob", b"other@x")]))
        self.assertEqual(os.listdir(os.path.join(out, same + "-2")), ["10.0.2.1.4000-10.1.2.1.5000-00000101.wav"])

if __name__ == "__main__":
    unittest.main()
