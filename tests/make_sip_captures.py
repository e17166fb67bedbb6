#!/usr/bin/env python3
"""Captures of concurrent SIP calls with their RTP, built by hand, for the calls tests.

calls_capture() gives a pcap (SIP over UDP, SDP offers and answers both ways) of five
calls that overlap in time, and beside it what each one is:
  - alice calls bob: A-law with telephone events (101), the caller's side begins with
    1.5 s of comfort noise, bob sends two digits (end packets sent three times), then a
    re-INVITE from alice moves her port and both sides change SSRC; alice hangs up;
  - carol calls dave with compact header forms and a folded line: a dynamic payload type
    (96) that SDP maps to PCMA/8000 on both sides; dave hangs up;
  - erin calls frank with SRTP (RTP/SAVP and a=crypto): its streams are encrypted;
  - grace calls heidi, who is busy (486);
  - ivan calls judy and cancels while it rings (487);
and one RTP stream that no SIP names. Every audio packet's payload is distinct and of
few codes (nothing like a cipher), so that a test finds each one in the files.

Run as a script, it writes the capture into the folder named (and its description as
JSON beside it); with --corpus, the fuzzers' seeds of calls (committed: run it again
after changing it)."""
import json
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rtp_captures import ethernet, ipv4, pcap, rtp, udp  # noqa: E402

START = 1766657700.0  # 2025-12-25 10:15:00 UTC
SIP_PORT = 5060
CN = 13


def sip_message(first_line, headers, body=b"", compact=False):
    """headers: (name, value) pairs; Content-Type and Content-Length are added for a body."""
    lines = [first_line] + ["%s: %s" % (n, v) for n, v in headers]
    if body:
        lines.append(("c: %s" if compact else "Content-Type: %s") % "application/sdp")
    lines.append(("l: %d" if compact else "Content-Length: %d") % len(body))
    # Latin-1 carries any byte of a hostile header through as it is.
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def sdp(user, addr, port, formats, maps, proto="RTP/AVP", extra=()):
    lines = ["v=0", "o=%s 1 1 IN IP4 %s" % (user, addr), "s=-", "c=IN IP4 %s" % addr, "t=0 0",
             "m=audio %d %s %s" % (port, proto, " ".join(str(f) for f in formats))]
    lines += ["a=rtpmap:%s" % m for m in maps]
    lines += list(extra)
    lines.append("a=sendrecv")
    return ("\r\n".join(lines) + "\r\n").encode()


class Party:
    def __init__(self, user, addr):
        self.user, self.addr = user, addr

    def uri(self, port=None):
        host = self.addr if port is None else "%s:%d" % (self.addr, port)
        return "sip:%s@%s" % (self.user, host) if self.user else "sip:" + host


class Dialog:
    """One call's SIP between two parties, each message a (time, frame)."""

    def __init__(self, call_id, caller, callee, compact=False):
        self.call_id, self.caller, self.callee, self.compact = call_id, caller, callee, compact
        self.caller_tag, self.callee_tag = "t-" + call_id.split("@")[0], "u-" + call_id.split("@")[0]
        self.frames = []
        self.messages = []
        self.cseq = 0

    def _headers(self, from_caller, method, cseq, to_tag=True):
        a, b = (self.caller, self.callee) if from_caller else (self.callee, self.caller)
        name = '"%s" ' % a.user.title() if a.user.isascii() and a.user.isalnum() else ""
        a_tag, b_tag = (self.caller_tag, self.callee_tag) if from_caller else (self.callee_tag, self.caller_tag)
        to = "<%s>" % b.uri() + (";tag=%s" % b_tag if to_tag else "")
        if self.compact:
            return [("v", "SIP/2.0/UDP %s:%d;branch=z9hG4bK%d" % (a.addr, SIP_PORT, cseq)),
                    ("f", '%s<%s>;tag=%s' % (name, a.uri(), a_tag)),
                    ("t", to), ("i", self.call_id), ("CSeq", "%d %s" % (cseq, method)),
                    ("m", "<%s>" % a.uri(SIP_PORT)),
                    # A folded line: the value goes on after the line break.
                    ("Subject", "a call\r\n  on two lines")]
        return [("Via", "SIP/2.0/UDP %s:%d;branch=z9hG4bK%d" % (a.addr, SIP_PORT, cseq)),
                ("Max-Forwards", "70"),
                ("From", '%s<%s>;tag=%s' % (name, a.uri(), a_tag)),
                ("To", to), ("Call-ID", self.call_id), ("CSeq", "%d %s" % (cseq, method)),
                ("Contact", "<%s>" % a.uri(SIP_PORT))]

    def _send(self, t, from_caller, data):
        a, b = (self.caller, self.callee) if from_caller else (self.callee, self.caller)
        self.messages.append(data)
        self.frames.append((t, ethernet(ipv4(a.addr, b.addr, udp(SIP_PORT, SIP_PORT, data)))))

    def request(self, t, method, from_caller=True, body=b"", cseq=None, to_tag=True):
        if cseq is None:
            self.cseq += 1
            cseq = self.cseq
        b = self.callee if from_caller else self.caller
        # A Request-URI is ASCII (RFC 3261 escapes the rest): a user of other bytes is
        # left out of it, and stays in To.
        target = b if all(0x20 < ord(ch) < 0x7F for ch in b.user) else Party("", b.addr)
        line = "%s %s SIP/2.0" % (method, target.uri())
        self._send(t, from_caller, sip_message(line, self._headers(from_caller, method, cseq, to_tag), body,
                                               self.compact))
        return cseq

    def response(self, t, code, reason, method, cseq, to_caller=True, body=b"", to_tag=True):
        # A response to the caller's request keeps its From and To.
        headers = self._headers(to_caller, method, cseq, to_tag)
        self._send(t, not to_caller, sip_message("SIP/2.0 %d %s" % (code, reason), headers, body, self.compact))


class Rtp:
    """One direction of a call's audio: packets of 20 ms, each (time, frame), and what
    they carry as (timestamp, payload) for the checks."""

    def __init__(self, src, sport, dst, dport, ssrc, pt, seq=100, ts=8000, law="alaw"):
        self.src, self.sport, self.dst, self.dport = src, sport, dst, dport
        self.ssrc, self.pt, self.seq, self.ts, self.law = ssrc, pt, seq, ts, law
        self.frames = []
        self.audio = []  # (rtp timestamp, payload)
        self.events = []  # (digit, capture time of the first packet, duration in samples)
        self.noise = []  # (rtp timestamp, capture time)

    def _send(self, t, pt, ts, payload, marker=False):
        data = rtp(self.seq, ts, self.ssrc, pt, payload, marker=marker)
        self.seq += 1
        self.frames.append((t, ethernet(ipv4(self.src, self.dst, udp(self.sport, self.dport, data)))))

    def speech(self, t, count, tag):
        for i in range(count):
            # 16 codes around the law's quiet ones, a pattern of its own per packet.
            base = 0xD5 if self.law == "alaw" else 0xFF
            payload = bytes(base ^ ((i * 7 + k * (tag % 5 + 1) + tag) % 16) for k in range(160))
            self._send(t + i * 0.02, self.pt, self.ts, payload)
            self.audio.append((self.ts, payload))
            self.ts += 160
        return t + count * 0.02

    def comfort_noise(self, t, seconds, level=50):
        # One noise packet every 0.5 s of silence, the timestamp moving on beneath them.
        steps = int(round(seconds / 0.5))
        for k in range(steps):
            self._send(t + k * 0.5, CN, self.ts, bytes([level]), marker=k == 0)
            self.noise.append((self.ts, t + k * 0.5))
            self.ts += 4000
        return t + steps * 0.5

    def digit(self, t, event_pt, digit, packets=5):
        code = "0123456789*#ABCD".index(digit)
        ts = self.ts
        for k in range(packets):
            duration = 160 * (k + 1)
            end = k == packets - 1
            for repeat in range(3 if end else 1):
                self._send(t + k * 0.02 + repeat * 0.001, event_pt, ts,
                           struct.pack("!BBH", code, (0x80 if end else 0) | 10, duration), marker=k == 0)
        self.events.append((digit, t, 160 * packets))
        self.ts += 160 * packets
        return t + packets * 0.02

    def encrypted(self, t, count, seed):
        r = random.Random(seed)
        for i in range(count):
            payload = bytes(r.randrange(256) for _ in range(160))
            self._send(t + i * 0.02, self.pt, self.ts, payload)
            self.ts += 160
        return t + count * 0.02

    def describe(self, caller_side, call_id):
        return {"src": self.src, "sport": self.sport, "dst": self.dst, "dport": self.dport, "ssrc": self.ssrc,
                "pt": self.pt, "caller_side": caller_side, "call_id": call_id,
                "audio": [[ts, p.hex()] for ts, p in self.audio],
                "noise": [[ts, t] for ts, t in self.noise],
                "dtmf": [{"digit": d, "start": t, "duration": n / 8000.0} for d, t, n in self.events]}


def calls_capture(dialogs=None):
    """(pcap bytes, description): the calls in order of their INVITE, each with its users,
    final state and code, and its streams; then the streams no call names. Each call's
    Dialog is appended to the list dialogs, if given."""
    t0 = START
    alice, bob = Party("alice", "10.0.1.1"), Party("bob", "10.0.2.2")
    carol, dave = Party("carol", "10.0.3.3"), Party("dave", "10.0.4.4")
    erin, frank = Party("erin", "10.0.5.5"), Party("frank", "10.0.6.6")
    grace, heidi = Party("grace", "10.0.7.7"), Party("heidi", "10.0.8.8")
    ivan, judy = Party("ivan", "10.0.9.9"), Party("judy", "10.0.10.10")
    frames = []
    calls = []

    def keep(d, state, status, invite_time, answer_time, rtps=(), streams=None):
        """A call's frames and its expected description; streams defaults to the rtps',
        the caller's first of each pair."""
        if dialogs is not None:
            dialogs.append(d)
        for part in (d,) + tuple(rtps):
            frames.extend(part.frames)
        if streams is None:
            streams = [r.describe(k % 2 == 0, d.call_id) for k, r in enumerate(rtps)]
        calls.append({"call_id": d.call_id, "from_user": d.caller.user, "to_user": d.callee.user, "state": state,
                      "status": status, "invite_time": invite_time, "answer_time": answer_time,
                      "streams": streams})

    # alice -> bob.
    d = Dialog("a84b4c76e66710@10.0.1.1", alice, bob)
    offer = sdp("alice", alice.addr, 20000, [8, 101], ["8 PCMA/8000", "101 telephone-event/8000"],
                extra=["a=fmtp:101 0-15"])
    answer = sdp("bob", bob.addr, 30000, [8, 101], ["8 PCMA/8000", "101 telephone-event/8000"])
    c = d.request(t0 + 0.0, "INVITE", body=offer, to_tag=False)
    d.response(t0 + 0.01, 100, "Trying", "INVITE", c, to_tag=False)
    d.response(t0 + 0.1, 180, "Ringing", "INVITE", c)
    d.response(t0 + 0.5, 200, "OK", "INVITE", c, body=answer)
    d.request(t0 + 0.51, "ACK", cseq=c)
    a1 = Rtp(alice.addr, 20000, bob.addr, 30000, 0xA11CE001, 8)
    t = a1.comfort_noise(t0 + 0.6, 1.5)
    a1.speech(t, 100, 1)  # to t0 + 4.1
    b1 = Rtp(bob.addr, 30000, alice.addr, 20000, 0xB0B00001, 8)
    t = b1.speech(t0 + 0.61, 40, 2)
    t = b1.digit(t, 101, "1")
    t = b1.speech(t, 20, 3)
    t = b1.digit(t, 101, "#")
    b1.speech(t, 60, 4)  # to t0 + 3.23
    # alice moves to port 20002 and restarts both streams with new SSRCs.
    reoffer = sdp("alice", alice.addr, 20002, [8, 101], ["8 PCMA/8000", "101 telephone-event/8000"])
    c = d.request(t0 + 4.2, "INVITE", body=reoffer)
    d.response(t0 + 4.25, 200, "OK", "INVITE", c, body=answer)
    d.request(t0 + 4.26, "ACK", cseq=c)
    a2 = Rtp(alice.addr, 20002, bob.addr, 30000, 0xA11CE002, 8, seq=5000, ts=900000)
    a2.speech(t0 + 4.3, 50, 5)
    b2 = Rtp(bob.addr, 30000, alice.addr, 20002, 0xB0B00002, 8, seq=7000, ts=400000)
    b2.speech(t0 + 4.31, 50, 6)
    c = d.request(t0 + 5.4, "BYE")
    d.response(t0 + 5.41, 200, "OK", "BYE", c)
    keep(d, "completed", 200, t0, t0 + 0.5, [a1, b1, a2, b2])

    # carol -> dave: compact forms, PT 96 as PCMA; dave hangs up.
    d = Dialog("77c1ee5d-carol", carol, dave, compact=True)
    offer = sdp("carol", carol.addr, 22000, [96], ["96 PCMA/8000"])
    answer = sdp("dave", dave.addr, 32000, [96], ["96 PCMA/8000"])
    c = d.request(t0 + 0.3, "INVITE", body=offer, to_tag=False)
    d.response(t0 + 0.4, 180, "Ringing", "INVITE", c)
    d.response(t0 + 0.7, 200, "OK", "INVITE", c, body=answer)
    d.request(t0 + 0.71, "ACK", cseq=c)
    a = Rtp(carol.addr, 22000, dave.addr, 32000, 0xCA801, 96)
    a.speech(t0 + 0.8, 120, 7)
    b = Rtp(dave.addr, 32000, carol.addr, 22000, 0xDA7E1, 96)
    b.speech(t0 + 0.81, 120, 8)
    d.request(t0 + 3.5, "BYE", from_caller=False, cseq=1)
    d.response(t0 + 3.51, 200, "OK", "BYE", 1, to_caller=False)
    keep(d, "completed", 200, t0 + 0.3, t0 + 0.7, [a, b])

    # erin -> frank with SRTP.
    d = Dialog("5e7c-erin@10.0.5.5", erin, frank)
    crypto = ["a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz"]
    offer = sdp("erin", erin.addr, 24000, [0], ["0 PCMU/8000"], proto="RTP/SAVP", extra=crypto)
    answer = sdp("frank", frank.addr, 34000, [0], ["0 PCMU/8000"], proto="RTP/SAVP", extra=crypto)
    c = d.request(t0 + 0.9, "INVITE", body=offer, to_tag=False)
    d.response(t0 + 1.0, 200, "OK", "INVITE", c, body=answer)
    d.request(t0 + 1.01, "ACK", cseq=c)
    a = Rtp(erin.addr, 24000, frank.addr, 34000, 0xE1, 0, law="ulaw")
    a.encrypted(t0 + 1.1, 60, 1)
    b = Rtp(frank.addr, 34000, erin.addr, 24000, 0xF1, 0, law="ulaw")
    b.encrypted(t0 + 1.11, 60, 2)
    c = d.request(t0 + 2.5, "BYE")
    d.response(t0 + 2.51, 200, "OK", "BYE", c)
    srtp = [a.describe(True, d.call_id), b.describe(False, d.call_id)]
    for s in srtp:
        s["srtp"] = True
    keep(d, "completed", 200, t0 + 0.9, t0 + 1.0, [a, b], srtp)

    # grace -> heidi: busy.
    d = Dialog("9a1f-grace@10.0.7.7", grace, heidi)
    offer = sdp("grace", grace.addr, 26000, [8], ["8 PCMA/8000"])
    c = d.request(t0 + 1.2, "INVITE", body=offer, to_tag=False)
    d.response(t0 + 1.21, 100, "Trying", "INVITE", c, to_tag=False)
    d.response(t0 + 1.3, 486, "Busy Here", "INVITE", c)
    d.request(t0 + 1.31, "ACK", cseq=c)
    keep(d, "rejected", 486, t0 + 1.2, -1)

    # ivan -> judy: cancelled while it rings.
    d = Dialog("c4nc-ivan@10.0.9.9", ivan, judy)
    offer = sdp("ivan", ivan.addr, 28000, [0], ["0 PCMU/8000"])
    c = d.request(t0 + 1.5, "INVITE", body=offer, to_tag=False)
    d.response(t0 + 1.6, 180, "Ringing", "INVITE", c)
    d.request(t0 + 2.6, "CANCEL", cseq=c, to_tag=False)
    d.response(t0 + 2.61, 200, "OK", "CANCEL", c)
    d.response(t0 + 2.62, 487, "Request Terminated", "INVITE", c)
    d.request(t0 + 2.63, "ACK", cseq=c)
    keep(d, "cancelled", 487, t0 + 1.5, -1)

    # A stream that no SIP names.
    lone = Rtp("10.0.11.11", 40000, "10.0.12.12", 50000, 0x10E, 0, law="ulaw")
    lone.speech(t0 + 2.0, 50, 9)
    frames += lone.frames

    frames.sort(key=lambda f: f[0])
    return pcap(frames), {"calls": calls, "streams_without_call": [lone.describe(False, None)]}


def one_call(from_user, to_user, call_id=b"1@h", start=START, packets=50, dialogs=None):
    """(pcap bytes, description) of one answered call whose From and To users and Call-ID
    are the bytes given (any bytes: a header's own CR, LF or '>' aside), with 1 s of
    A-law each way; a user of b"" gives a URI with no user part."""
    def party(user, addr):
        return Party(user.decode("latin-1"), addr)
    alice, bob = party(from_user, "10.1.0.1"), party(to_user, "10.1.0.2")
    d = Dialog(call_id.decode("latin-1"), alice, bob)
    offer = sdp("a", alice.addr, 20000, [8], ["8 PCMA/8000"])
    answer = sdp("b", bob.addr, 30000, [8], ["8 PCMA/8000"])
    c = d.request(start, "INVITE", body=offer, to_tag=False)
    d.response(start + 0.2, 200, "OK", "INVITE", c, body=answer)
    d.request(start + 0.21, "ACK", cseq=c)
    a = Rtp(alice.addr, 20000, bob.addr, 30000, 0xA1, 8)
    a.speech(start + 0.3, packets, 1)
    b = Rtp(bob.addr, 30000, alice.addr, 20000, 0xB1, 8)
    b.speech(start + 0.31, packets, 2)
    c = d.request(start + 1.5, "BYE")
    d.response(start + 1.51, 200, "OK", "BYE", c)
    if dialogs is not None:
        dialogs.append(d)
    frames = sorted(d.frames + a.frames + b.frames, key=lambda f: f[0])
    return pcap(frames), {"calls": [{"call_id": d.call_id, "from_user": alice.user, "to_user": bob.user,
                                     "state": "completed", "status": 200, "invite_time": start,
                                     "answer_time": start + 0.2,
                                     "streams": [a.describe(True, d.call_id), b.describe(False, d.call_id)]}],
                          "streams_without_call": []}


def small_call():
    """A short call for the fuzzer's seeds: PT 96 as PCMA by SDP, leading comfort noise,
    a digit, a re-INVITE to a new port."""
    alice, bob = Party("alice", "10.2.0.1"), Party("bob", "10.2.0.2")
    d = Dialog("seed@10.2.0.1", alice, bob)
    maps = ["96 PCMA/8000", "101 telephone-event/8000"]
    c = d.request(START, "INVITE", body=sdp("alice", alice.addr, 20000, [96, 101], maps), to_tag=False)
    d.response(START + 0.1, 200, "OK", "INVITE", c, body=sdp("bob", bob.addr, 30000, [96, 101], maps))
    d.request(START + 0.11, "ACK", cseq=c)
    a = Rtp(alice.addr, 20000, bob.addr, 30000, 0xA1, 96)
    t = a.comfort_noise(START + 0.2, 1.0)
    a.speech(t, 6, 1)
    b = Rtp(bob.addr, 30000, alice.addr, 20000, 0xB1, 96)
    t = b.speech(START + 0.21, 3, 2)
    t = b.digit(t, 101, "5", packets=2)
    b.speech(t, 3, 3)
    c = d.request(START + 1.5, "INVITE", body=sdp("alice", alice.addr, 20002, [96], maps[:1]))
    d.response(START + 1.51, 200, "OK", "INVITE", c, body=sdp("bob", bob.addr, 30000, [96], maps[:1]))
    a2 = Rtp(alice.addr, 20002, bob.addr, 30000, 0xA2, 96)
    a2.speech(START + 1.6, 4, 4)
    c = d.request(START + 2.0, "BYE")
    d.response(START + 2.01, 200, "OK", "BYE", c)
    return pcap(sorted(d.frames + a.frames + b.frames + a2.frames, key=lambda f: f[0])), d


def write_corpus():
    """Seeds for the fuzzers: each call's SIP messages (cut at "\n--\n") into
    tests/data/sip-corpus, and small captures of calls into tests/data/rtp-corpus."""
    here = os.path.dirname(os.path.abspath(__file__))
    sip_dir = os.path.join(here, "data", "sip-corpus")
    os.makedirs(sip_dir, exist_ok=True)
    dialogs = []
    calls_capture(dialogs)
    small, d = small_call()
    dialogs.append(d)
    for f_user, t_user, call_id in [(b"../../etc", b"b\x00c", b"\xff@x"), (b"", b"", b"no-users"),
                                    (b"u" * 300, b"v", b"c" * 300)]:
        one_call(f_user, t_user, call_id, packets=1, dialogs=dialogs)
    for n, d in enumerate(dialogs):
        with open(os.path.join(sip_dir, "call-%d.txt" % n), "wb") as f:
            f.write(b"\n--\n".join(d.messages))
    rtp_dir = os.path.join(here, "data", "rtp-corpus")
    with open(os.path.join(rtp_dir, "sip-call.pcap"), "wb") as f:
        f.write(small)
    with open(os.path.join(rtp_dir, "sip-hostile-users.pcap"), "wb") as f:
        f.write(one_call(b"../../etc", b"\xff\xfe", b"\x00id", packets=4)[0])


def main():
    if sys.argv[1:] == ["--corpus"]:
        write_corpus()
        return
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    data, description = calls_capture()
    with open(os.path.join(out, "calls.pcap"), "wb") as f:
        f.write(data)
    with open(os.path.join(out, "calls.json"), "w") as f:
        json.dump(description, f, indent=1)


if __name__ == "__main__":
    main()
