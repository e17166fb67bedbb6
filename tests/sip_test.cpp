// SIP and SDP as a capture brings them: a table of messages (long and compact header
// forms, folded lines, display names that hold the characters that end a URI, hostile
// rows past each bound), SDP's addresses, payload types and SRTP, and the call table's
// states and claims over a sequence of messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture/calls.h"
#include "capture/sip.h"

namespace {

SipParse Parse(const std::string &text, SipMessage *m) {
  return ParseSip(reinterpret_cast<const uint8_t *>(text.data()), text.size(), m);
}

const char kInvite[] =
    "INVITE sip:bob@example.org SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1\r\n"
    "From: \"Alice\" <sip:alice@example.com>;tag=1928301774\r\n"
    "To: <sip:bob@example.org>\r\n"
    "Call-ID: a84b4c76e66710@pc33\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

struct MessageRow {
  const char *name;
  std::string text;
  SipParse result;
  bool request;
  int status;
  const char *method, *call_id, *from_user, *from_tag, *to_user, *to_tag;
};

std::string Replace(std::string s, const std::string &from, const std::string &to) {
  const std::size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(Sip, MessagesOfEveryForm) {
  const std::string base = kInvite;
  const std::vector<MessageRow> rows = {
      {"a plain INVITE", base, SipParse::kOk, true, 0, "INVITE", "a84b4c76e66710@pc33", "alice", "1928301774", "bob",
       ""},
      {"compact forms", "INVITE sip:bob@b SIP/2.0\r\nf: <sip:al@a>;tag=9\r\nt: sip:bob@b;tag=8\r\ni: xyz\r\n"
                        "CSeq: 1 INVITE\r\nl: 0\r\n\r\n",
       SipParse::kOk, true, 0, "INVITE", "xyz", "al", "9", "bob", "8"},
      {"a status line, the method from CSeq",
       "SIP/2.0 486 Busy Here\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@y>;tag=2\r\nCall-ID: c1\r\nCSeq: 7 INVITE\r\n\r\n",
       SipParse::kOk, false, 486, "INVITE", "c1", "a", "1", "b", "2"},
      {"bare line feeds", "BYE sip:b@y SIP/2.0\nFrom: <sip:a@x>;tag=1\nTo: <sip:b@y>;tag=2\nCall-ID: c2\n"
                          "CSeq: 2 BYE\n\n",
       SipParse::kOk, true, 0, "BYE", "c2", "a", "1", "b", "2"},
      {"header names in any case, odd spacing",
       "ACK sip:b@y SIP/2.0\r\nfROM:<sip:a@x>  ;  tag = 5 \r\nto :\t<sip:b@y>\r\ncall-id:   c3  \r\ncseq: 3 ACK\r\n\r\n",
       SipParse::kOk, true, 0, "ACK", "c3", "a", "5", "b", ""},
      {"a folded From",
       "INVITE sip:b@y SIP/2.0\r\nFrom: \"A\"\r\n <sip:a@x>\r\n\t;tag=77\r\nTo: <sip:b@y>\r\nCall-ID: c4\r\n"
       "CSeq: 1 INVITE\r\n\r\n",
       SipParse::kOk, true, 0, "INVITE", "c4", "a", "77", "b", ""},
      {"a display name holding < > ; and an escaped quote",
       Replace(base, "\"Alice\"", "\"<sip:evil@x>; \\\"q\\\" tag=no\""), SipParse::kOk, true, 0, "INVITE",
       "a84b4c76e66710@pc33", "alice", "1928301774", "bob", ""},
      {"a URI with no user, a password, a tel URI",
       "INVITE sip:b@y SIP/2.0\r\nFrom: <sip:example.com>;tag=1\r\nTo: <sip:bob:secret@y>\r\nCall-ID: c5\r\n"
       "CSeq: 1 INVITE\r\n\r\n",
       SipParse::kOk, true, 0, "INVITE", "c5", "", "1", "bob", ""},
      {"tel", "INVITE tel:+1234 SIP/2.0\r\nFrom: <tel:+4930;phone-context=x>;tag=1\r\nTo: tel:+1234\r\n"
              "Call-ID: c6\r\nCSeq: 1 INVITE\r\n\r\n",
       SipParse::kOk, true, 0, "INVITE", "c6", "+4930", "1", "+1234", ""},
      {"a user of path characters and bytes past ASCII, kept as they are",
       Replace(base, "sip:alice@", "sip:../../etc\xff\x01@"), SipParse::kOk, true, 0, "INVITE",
       "a84b4c76e66710@pc33", "../../etc\xff\x01", "1928301774", "bob", ""},
  };
  for (const MessageRow &row : rows) {
    SCOPED_TRACE(row.name);
    SipMessage m;
    ASSERT_EQ(Parse(row.text, &m), row.result);
    EXPECT_EQ(m.request, row.request);
    EXPECT_EQ(m.status, row.status);
    EXPECT_EQ(m.method, row.method);
    EXPECT_EQ(m.call_id, row.call_id);
    EXPECT_EQ(m.from_user, row.from_user);
    EXPECT_EQ(m.from_tag, row.from_tag);
    EXPECT_EQ(m.to_user, row.to_user);
    EXPECT_EQ(m.to_tag, row.to_tag);
  }
}

struct RefusedRow {
  const char *name;
  std::string text;
  SipParse result;
};

TEST(Sip, HostileAndBrokenMessagesAreRefused) {
  const std::string base = kInvite;
  const std::vector<RefusedRow> rows = {
      {"no Call-ID", Replace(base, "Call-ID: a84b4c76e66710@pc33\r\n", ""), SipParse::kMalformed},
      {"an empty Call-ID", Replace(base, "a84b4c76e66710@pc33", ""), SipParse::kMalformed},
      {"no CSeq number", Replace(base, "314159 ", ""), SipParse::kMalformed},
      {"a From with no closing bracket", Replace(base, "com>", "com"), SipParse::kMalformed},
      {"an unterminated quote", Replace(base, "\"Alice\"", "\"Alice"), SipParse::kMalformed},
      {"a header line with no colon", Replace(base, "Via:", "Via"), SipParse::kMalformed},
      {"a continuation before any header", Replace(base, "SIP/2.0\r\nVia", "SIP/2.0\r\n Via"),
       SipParse::kMalformed},
      {"the headers cut off", base.substr(0, 120), SipParse::kMalformed},
      {"a status code out of range", "SIP/2.0 999 No\r\n", SipParse::kMalformed},
      {"RTP-like bytes", std::string("\x80\x08\x00\x01", 4) + "INVITE", SipParse::kNotSip},
      {"an HTTP request", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", SipParse::kNotSip},
      {"a line past the bound", Replace(base, "Via: ", "Via: " + std::string(kSipMaxLine, 'v')),
       SipParse::kOverLimit},
      {"a Call-ID past the bound", Replace(base, "a84b4c76e66710@pc33", std::string(kSipMaxField + 1, 'c')),
       SipParse::kOverLimit},
      {"a Content-Length past the body bound", Replace(base, "Length: 0", "Length: 99999999"),
       SipParse::kOverLimit},
      {"a Content-Length that is no number", Replace(base, "Length: 0", "Length: -1"), SipParse::kMalformed},
  };
  for (const RefusedRow &row : rows) {
    SCOPED_TRACE(row.name);
    SipMessage m;
    EXPECT_EQ(Parse(row.text, &m), row.result);
  }
}

TEST(Sip, BoundsOnHeadersAndFolds) {
  std::string many = "OPTIONS sip:b@y SIP/2.0\r\n";
  for (std::size_t i = 0; i <= kSipMaxHeaders; ++i) many += "X-H: 1\r\n";
  SipMessage m;
  EXPECT_EQ(Parse(many + "\r\n", &m), SipParse::kOverLimit);
  std::string folds = std::string(kInvite).substr(0, std::string(kInvite).size() - 2);
  folds += "Subject: a\r\n";
  for (int i = 0; i < 20; ++i) folds += " more\r\n";
  EXPECT_EQ(Parse(folds + "\r\n", &m), SipParse::kOverLimit);
  const std::string huge(kSipMaxMessage + 1, 'A');
  EXPECT_EQ(Parse(huge, &m), SipParse::kOverLimit);
}

std::string WithBody(const std::string &start, const std::string &body, const char *type = "application/sdp") {
  return start + "From: <sip:a@x>;tag=1\r\nTo: <sip:b@y>\r\nCall-ID: k\r\nCSeq: 1 INVITE\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct SdpRow {
  const char *name;
  std::string body;
  // Of its one audio line:
  bool have_address;
  std::vector<uint8_t> addr;
  uint16_t port;
  bool v6, srtp;
  SdpDirection direction;
  int pt;  // a payload type and what it should map to
  SdpCodec codec;
};

TEST(Sdp, AddressesPayloadTypesAndSrtp) {
  const std::string head = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n";
  const std::vector<SdpRow> rows = {
      {"static types", head + "m=audio 49170 RTP/AVP 0 8\r\n", true, {192, 0, 2, 10}, 49170, false, false,
       SdpDirection::kSendRecv, 8, SdpCodec::kPcma},
      {"a dynamic type mapped to PCMA", head + "m=audio 4000 RTP/AVP 96 101\r\na=rtpmap:96 pcma/8000\r\n"
                                               "a=rtpmap:101 telephone-event/8000\r\na=sendonly\r\n", true, {192, 0, 2, 10}, 4000, false, false, SdpDirection::kSendOnly, 96, SdpCodec::kPcma},
      {"telephone events", head + "m=audio 4000 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n", true, {192, 0, 2, 10}, 4000, false, false, SdpDirection::kSendRecv, 101, SdpCodec::kTelephoneEvent},
      {"another rate is not G.711", head + "m=audio 4000 RTP/AVP 97\r\na=rtpmap:97 PCMA/16000\r\n", true,
       {192, 0, 2, 10}, 4000, false, false, SdpDirection::kSendRecv, 97, SdpCodec::kOther},
      {"a static type's rtpmap changes nothing", head + "m=audio 4000 RTP/AVP 8\r\na=rtpmap:8 PCMU/8000\r\n", true, {192, 0, 2, 10}, 4000, false, false, SdpDirection::kSendRecv, 8, SdpCodec::kPcma},
      {"the media's own c= and a session-level direction",
       "v=0\r\ns=-\r\na=inactive\r\nm=audio 5000 RTP/AVP 0\r\nc=IN IP6 2001:db8::1:2\r\n", true,
       {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}, 5000, true, false, SdpDirection::kInactive, 0,
       SdpCodec::kPcmu},
      {"IPv6 with an IPv4 tail", "v=0\r\nc=IN IP6 ::ffff:10.1.2.3\r\nm=audio 5000 RTP/AVP 0\r\n", true,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3}, 5000, true, false, SdpDirection::kSendRecv, 0,
       SdpCodec::kPcmu},
      {"SRTP by profile", head + "m=audio 4000 RTP/SAVP 0\r\n", true, {192, 0, 2, 10}, 4000, false, true,
       SdpDirection::kSendRecv, 0, SdpCodec::kPcmu},
      {"SRTP by a=crypto", head + "m=audio 4000 RTP/AVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:x\r\n", true, {192, 0, 2, 10}, 4000, false, true, SdpDirection::kSendRecv, 0, SdpCodec::kPcmu},
      {"video and its attributes ignored",
       head + "m=video 6000 RTP/AVP 96\r\na=rtpmap:96 PCMA/8000\r\nc=IN IP4 1.1.1.1\r\nm=audio 4000 RTP/AVP 96\r\n", true, {192, 0, 2, 10}, 4000, false, false, SdpDirection::kSendRecv, 96, SdpCodec::kOther},
      {"a multicast address with its TTL", "v=0\r\nc=IN IP4 224.2.1.1/127\r\nm=audio 4000 RTP/AVP 0\r\n", true, {224, 2, 1, 1}, 4000, false, false, SdpDirection::kSendRecv, 0, SdpCodec::kPcmu},
      {"no c= at all", "v=0\r\nm=audio 4000 RTP/AVP 0\r\n", false, {}, 4000, false, false,
       SdpDirection::kSendRecv, 0, SdpCodec::kPcmu},
      {"addresses that are not", "v=0\r\nc=IN IP4 300.1.1.1\r\nm=audio 4000 RTP/AVP 0\r\nc=IN IP6 1::2::3\r\n", false, {}, 4000, false, false, SdpDirection::kSendRecv, 0, SdpCodec::kPcmu},
      {"rtpmap past 127 and junk", head + "m=audio 4000 RTP/AVP 0\r\na=rtpmap:300 PCMA/8000\r\na=rtpmap:x\r\n", true, {192, 0, 2, 10}, 4000, false, false, SdpDirection::kSendRecv, 0, SdpCodec::kPcmu},
  };
  for (const SdpRow &row : rows) {
    SCOPED_TRACE(row.name);
    Sdp sdp;
    ASSERT_TRUE(ParseSdp(reinterpret_cast<const uint8_t *>(row.body.data()), row.body.size(), &sdp));
    ASSERT_EQ(sdp.audio.size(), 1u);
    const SdpMedia &m = sdp.audio[0];
    EXPECT_EQ(m.have_address, row.have_address);
    if (row.have_address) {
      for (std::size_t i = 0; i < row.addr.size(); ++i) EXPECT_EQ(m.address.addr[i], row.addr[i]) << i;
    }
    EXPECT_EQ(m.address.port, row.port);
    EXPECT_EQ(m.v6, row.v6);
    EXPECT_EQ(m.srtp, row.srtp);
    EXPECT_EQ(m.direction, row.direction);
    EXPECT_EQ(m.codec[static_cast<std::size_t>(row.pt)], row.codec);
    // And inside a message, where the body is read up to Content-Length.
    SipMessage msg;
    ASSERT_EQ(Parse(WithBody("INVITE sip:b@y SIP/2.0\r\n", row.body + "trailing bytes of another message"), &msg),
              SipParse::kOk);
  }
}

TEST(Sdp, WhatIsNotSdpOrNoUsableAudioLine) {
  const std::string head = "v=0\r\nc=IN IP4 192.0.2.10\r\n";
  const struct {
    const char *name;
    std::string body;
    bool parses;
  } rows[] = {
      {"a port past 65535", head + "m=audio 70000 RTP/AVP 0\r\n", true},
      {"a profile that is not RTP", head + "m=audio 4000 TCP/MSRP *\r\n", true},
      {"not SDP", "hello\r\n", false},
      {"no version first", "c=IN IP4 1.2.3.4\r\nv=0\r\n", false},
      {"a line with no type", head + "garbage\r\n", false},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    Sdp sdp;
    EXPECT_EQ(ParseSdp(reinterpret_cast<const uint8_t *>(row.body.data()), row.body.size(), &sdp), row.parses);
    EXPECT_TRUE(sdp.audio.empty());
  }
}

TEST(Sdp, BodiesThatAreNotSdpOrCutOrOverTheBound) {
  const std::string body = "v=0\r\nc=IN IP4 10.0.0.1\r\nm=audio 4000 RTP/AVP 0\r\n";
  SipMessage m;
  ASSERT_EQ(Parse(WithBody("INVITE sip:b@y SIP/2.0\r\n", body), &m), SipParse::kOk);
  EXPECT_TRUE(m.have_sdp);
  ASSERT_EQ(Parse(WithBody("INVITE sip:b@y SIP/2.0\r\n", body, "text/plain"), &m), SipParse::kOk);
  EXPECT_FALSE(m.have_sdp);
  // Content-Length larger than what is there: the message stands, its body is not read.
  const std::string cut = WithBody("INVITE sip:b@y SIP/2.0\r\n", body);
  ASSERT_EQ(Parse(cut.substr(0, cut.size() - 5), &m), SipParse::kOk);
  EXPECT_FALSE(m.have_sdp);
  ASSERT_EQ(Parse(WithBody("INVITE sip:b@y SIP/2.0\r\n", "v=0\r\nbad line\r\n"), &m), SipParse::kOk);
  EXPECT_FALSE(m.have_sdp);
  EXPECT_TRUE(m.sdp_unparsed);
  std::string many = "v=0\r\nc=IN IP4 10.0.0.1\r\n";
  for (std::size_t i = 0; i < kSdpMaxMedia + 3; ++i) many += "m=audio " + std::to_string(4000 + 2 * i) + " RTP/AVP 0\r\n";
  Sdp sdp;
  ASSERT_TRUE(ParseSdp(reinterpret_cast<const uint8_t *>(many.data()), many.size(), &sdp));
  EXPECT_EQ(sdp.audio.size(), kSdpMaxMedia);
  EXPECT_EQ(sdp.media_skipped, 3u);
  std::string lines = "v=0\r\n";
  for (std::size_t i = 0; i < kSdpMaxLines; ++i) lines += "a=x\r\n";
  EXPECT_FALSE(ParseSdp(reinterpret_cast<const uint8_t *>(lines.data()), lines.size(), &sdp));
}

// A call's messages between two ends, each as text.
struct Ends {
  FlowKey caller_to_callee, callee_to_caller;
  Ends() {
    caller_to_callee.src.addr = {10, 0, 0, 1};
    caller_to_callee.src.port = 5060;
    caller_to_callee.dst.addr = {10, 0, 0, 2};
    caller_to_callee.dst.port = 5060;
    callee_to_caller.src = caller_to_callee.dst;
    callee_to_caller.dst = caller_to_callee.src;
  }
};

std::string Sdp4(const char *addr, int port, const char *proto = "RTP/AVP") {
  return std::string("v=0\r\nc=IN IP4 ") + addr + "\r\nm=audio " + std::to_string(port) + " " + proto +
         " 8 96\r\na=rtpmap:96 PCMU/8000\r\n";
}

std::string Msg(const std::string &start, const char *call_id, const char *cseq, const char *from_tag,
                const char *to_tag, const std::string &body = "") {
  std::string s = start + "\r\nFrom: <sip:alice@x>;tag=" + from_tag + "\r\nTo: <sip:bob@y>" +
                  (*to_tag ? std::string(";tag=") + to_tag : "") + "\r\nCall-ID: " + call_id + "\r\nCSeq: " + cseq +
                  "\r\n";
  if (!body.empty()) s += "Content-Type: application/sdp\r\n";
  return s + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Step {
  bool from_caller;
  std::string text;
};

struct CallRow {
  const char *name;
  std::vector<Step> steps;
  CallState state;
  int status;
  bool answered;
};

void Feed(Calls *calls, const std::vector<Step> &steps, double t0 = 1.0) {
  Ends e;
  double t = t0;
  for (const Step &s : steps) {
    calls->Message(s.from_caller ? e.caller_to_callee : e.callee_to_caller, false, t,
                   reinterpret_cast<const uint8_t *>(s.text.data()), s.text.size());
    t += 0.1;
  }
}

TEST(Calls, StatesFromTheDialog) {
  const std::string invite = "INVITE sip:bob@y SIP/2.0";
  const std::vector<CallRow> rows = {
      {"answered and hung up",
       {{true, Msg(invite, "c", "1 INVITE", "a", "")}, {false, Msg("SIP/2.0 180 Ringing", "c", "1 INVITE", "a", "b")},
        {false, Msg("SIP/2.0 200 OK", "c", "1 INVITE", "a", "b")}, {true, Msg("ACK sip:b@y SIP/2.0", "c", "1 ACK", "a", "b")},
        {true, Msg("BYE sip:b@y SIP/2.0", "c", "2 BYE", "a", "b")}},
       CallState::kCompleted, 200, true},
      {"busy", {{true, Msg(invite, "c", "1 INVITE", "a", "")}, {false, Msg("SIP/2.0 486 Busy Here", "c", "1 INVITE", "a", "b")}},
       CallState::kRejected, 486, false},
      {"cancelled",
       {{true, Msg(invite, "c", "1 INVITE", "a", "")}, {true, Msg("CANCEL sip:b@y SIP/2.0", "c", "1 CANCEL", "a", "")},
        {false, Msg("SIP/2.0 200 OK", "c", "1 CANCEL", "a", "b")},
        {false, Msg("SIP/2.0 487 Request Terminated", "c", "1 INVITE", "a", "b")}},
       CallState::kCancelled, 487, false},
      {"a challenge, then answered",
       {{true, Msg(invite, "c", "1 INVITE", "a", "")},
        {false, Msg("SIP/2.0 407 Proxy Authentication Required", "c", "1 INVITE", "a", "p")},
        {true, Msg(invite, "c", "2 INVITE", "a", "")}, {false, Msg("SIP/2.0 200 OK", "c", "2 INVITE", "a", "b")}},
       CallState::kCompleted, 200, true},
      {"a failed re-INVITE leaves the call answered",
       {{true, Msg(invite, "c", "1 INVITE", "a", "")}, {false, Msg("SIP/2.0 200 OK", "c", "1 INVITE", "a", "b")},
        {true, Msg(invite, "c", "2 INVITE", "a", "b")}, {false, Msg("SIP/2.0 488 Not Here", "c", "2 INVITE", "a", "b")}},
       CallState::kCompleted, 200, true},
      {"ringing at the capture's end",
       {{true, Msg(invite, "c", "1 INVITE", "a", "")}, {false, Msg("SIP/2.0 180 Ringing", "c", "1 INVITE", "a", "b")}},
       CallState::kInProgress, 0, false},
      {"a BYE's 200 is no answer",
       {{true, Msg(invite, "c", "1 INVITE", "a", "")}, {false, Msg("SIP/2.0 200 OK", "c", "5 BYE", "a", "b")}},
       CallState::kInProgress, 0, false},
  };
  for (const CallRow &row : rows) {
    SCOPED_TRACE(row.name);
    Calls calls;
    Feed(&calls, row.steps);
    ASSERT_EQ(calls.List().size(), 1u);
    const Call &c = *calls.List()[0];
    EXPECT_EQ(c.call_id, "c");
    EXPECT_EQ(c.from_user, "alice");
    EXPECT_EQ(c.to_user, "bob");
    EXPECT_EQ(c.state, row.state);
    EXPECT_EQ(c.status, row.status);
    EXPECT_EQ(c.answer_time >= 0, row.answered);
    EXPECT_DOUBLE_EQ(c.start, 1.0);
    EXPECT_NEAR(c.end, 1.0 + 0.1 * static_cast<double>(row.steps.size() - 1), 1e-9);
    EXPECT_EQ(calls.counts.messages, row.steps.size());
  }
}

TEST(Calls, MessagesOfNoCallAndBrokenOnesAreCounted) {
  Calls calls;
  Feed(&calls, {{true, Msg("BYE sip:b@y SIP/2.0", "orphan", "2 BYE", "a", "b")},
                {false, Msg("SIP/2.0 200 OK", "orphan2", "1 INVITE", "a", "b")},
                {true, "INVITE sip:b@y SIP/2.0\r\nFrom: <sip:a@x\r\n\r\n"},
                {true, "INVITE sip:b@y SIP/2.0\r\nCall-ID: " + std::string(kSipMaxField + 1, 'x') +
                           "\r\nFrom: <sip:a@x>\r\nTo: <sip:b@y>\r\nCSeq: 1 INVITE\r\n\r\n"}});
  EXPECT_TRUE(calls.List().empty());
  EXPECT_EQ(calls.counts.no_call, 2u);
  EXPECT_EQ(calls.counts.unparsed, 1u);
  EXPECT_EQ(calls.counts.over_limit, 1u);
}

FlowKey Flow(std::array<uint8_t, 4> src, uint16_t sport, std::array<uint8_t, 4> dst, uint16_t dport) {
  FlowKey f;
  std::copy(src.begin(), src.end(), f.src.addr.begin());
  std::copy(dst.begin(), dst.end(), f.dst.addr.begin());
  f.src.port = sport;
  f.dst.port = dport;
  return f;
}

TEST(Calls, SdpClaimsBothDirectionsAcrossAReInviteUntilTheCallEnds) {
  const std::string invite = "INVITE sip:bob@y SIP/2.0";
  Calls calls;
  Feed(&calls, {{true, Msg(invite, "c", "1 INVITE", "a", "", Sdp4("10.0.0.1", 20000))},
                {false, Msg("SIP/2.0 200 OK", "c", "1 INVITE", "a", "b", Sdp4("10.0.0.2", 30000, "RTP/SAVP"))},
                // The callee's own re-INVITE: its From tag is the callee's, its SDP the callee's.
                {false, "INVITE sip:alice@x SIP/2.0\r\nFrom: <sip:bob@y>;tag=b\r\nTo: <sip:alice@x>;tag=a\r\n"
                        "Call-ID: c\r\nCSeq: 1 INVITE\r\nContent-Type: application/sdp\r\nContent-Length: " +
                            std::to_string(Sdp4("10.0.0.2", 30002).size()) + "\r\n\r\n" + Sdp4("10.0.0.2", 30002)},
                {true, Msg("BYE sip:b@y SIP/2.0", "c", "2 BYE", "a", "b")}},
       1.0);
  // Messages at 1.0, 1.1, 1.2 and 1.3 (the BYE).
  struct Row {
    const char *name;
    FlowKey flow;
    double time;
    bool claimed, from_caller, srtp;
    int pt96_pcmu;
  };
  const std::vector<Row> rows = {
      {"to the caller's address: the callee's audio", Flow({10, 0, 0, 2}, 30000, {10, 0, 0, 1}, 20000), 1.15, true,
       false, false, 1},
      {"to the callee's: the caller's, SRTP by its answer", Flow({10, 0, 0, 1}, 20000, {10, 0, 0, 2}, 30000), 1.15,
       true, true, true, 1},
      {"the callee's new port after its re-INVITE", Flow({10, 0, 0, 1}, 20000, {10, 0, 0, 2}, 30002), 1.25, true, true,
       false, 1},
      {"the new port before the re-INVITE", Flow({10, 0, 0, 1}, 20000, {10, 0, 0, 2}, 30002), 1.15, false, false, false, 0},
      {"from anywhere to a claimed address", Flow({192, 168, 1, 1}, 1, {10, 0, 0, 1}, 20000), 1.15, true, false,
       false, 1},
      {"before the INVITE", Flow({10, 0, 0, 2}, 30000, {10, 0, 0, 1}, 20000), 0.5, false, false, false, 0},
      {"within the grace after the BYE", Flow({10, 0, 0, 2}, 30000, {10, 0, 0, 1}, 20000), 1.3 + Calls::kGrace - 0.1,
       true, false, false, 1},
      {"past it", Flow({10, 0, 0, 2}, 30000, {10, 0, 0, 1}, 20000), 1.3 + Calls::kGrace + 0.1, false, false, false, 0},
      {"an address no SDP named", Flow({10, 0, 0, 2}, 30000, {10, 0, 0, 1}, 20001), 1.15, false, false, false, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    CallMedia m;
    ASSERT_EQ(calls.Media(row.flow, row.time, &m), row.claimed);
    bool from_caller = !row.from_caller;
    EXPECT_EQ(calls.Claim(row.flow, row.time, &from_caller) != nullptr, row.claimed);
    if (!row.claimed) continue;
    EXPECT_EQ(m.call, calls.List()[0]);
    EXPECT_EQ(m.from_caller, row.from_caller);
    EXPECT_EQ(from_caller, row.from_caller);
    EXPECT_EQ(m.srtp, row.srtp);
    EXPECT_EQ(m.codec[96] == SdpCodec::kPcmu, row.pt96_pcmu == 1);
  }
}

TEST(Calls, ANewCallOnAReusedPortTakesItsStreams) {
  const std::string invite = "INVITE sip:bob@y SIP/2.0";
  Calls calls;
  Feed(&calls, {{true, Msg(invite, "first", "1 INVITE", "a", "", Sdp4("10.0.0.1", 20000))},
                {true, Msg("CANCEL sip:b@y SIP/2.0", "first", "1 CANCEL", "a", "")}},
       1.0);
  Feed(&calls, {{true, Msg(invite, "second", "1 INVITE", "a2", "", Sdp4("10.0.0.1", 20000))}}, 2.0);
  const FlowKey flow = Flow({10, 0, 0, 2}, 30000, {10, 0, 0, 1}, 20000);
  ASSERT_EQ(calls.List().size(), 2u);
  EXPECT_EQ(calls.Claim(flow, 1.05, nullptr), calls.List()[0]);
  EXPECT_EQ(calls.Claim(flow, 2.05, nullptr), calls.List()[1]);
}

TEST(Calls, TheCallTableIsBounded) {
  Calls calls;
  Ends e;
  for (std::size_t i = 0; i < Calls::kMaxCalls + 5; ++i) {
    const std::string id = "call-" + std::to_string(i);
    const std::string text = Msg("INVITE sip:bob@y SIP/2.0", id.c_str(), "1 INVITE", "a", "");
    calls.Message(e.caller_to_callee, false, 1.0, reinterpret_cast<const uint8_t *>(text.data()), text.size());
  }
  EXPECT_EQ(calls.List().size(), Calls::kMaxCalls);
  EXPECT_EQ(calls.counts.calls_over_limit, 5u);
}

TEST(Calls, ClaimsPerCallAreBounded) {
  Calls calls;
  Ends e;
  std::string body = "v=0\r\nc=IN IP4 10.0.0.1\r\n";
  for (int i = 0; i < 16; ++i) body += "m=audio " + std::to_string(20000 + 2 * i) + " RTP/AVP 0\r\n";
  for (int k = 0; k < 8; ++k) {
    std::string b = body;
    for (int i = 0; i < 16; ++i) b = b.replace(b.find("m=audio 2"), 9, "m=audio 3");  // new ports each time
    const std::string text = Msg("INVITE sip:bob@y SIP/2.0", "c", (std::to_string(k + 1) + " INVITE").c_str(), "a",
                                 "", k % 2 ? b : body);
    calls.Message(e.caller_to_callee, false, 1.0 + k, reinterpret_cast<const uint8_t *>(text.data()), text.size());
  }
  // Two bodies of 16 addresses each, again and again: renewed, never more than 32.
  EXPECT_EQ(calls.counts.claims_over_limit, 0u);
  std::string many = "v=0\r\nc=IN IP4 10.0.0.1\r\n";
  for (std::size_t k = 0; k < 6; ++k) {
    std::string b = "v=0\r\nc=IN IP4 10.0.0." + std::to_string(k + 10) + "\r\n";
    for (int i = 0; i < 16; ++i) b += "m=audio " + std::to_string(20000 + 2 * i) + " RTP/AVP 0\r\n";
    const std::string text = Msg("INVITE sip:bob@y SIP/2.0", "c", "9 INVITE", "a", "", b);
    calls.Message(e.caller_to_callee, false, 20.0, reinterpret_cast<const uint8_t *>(text.data()), text.size());
  }
  EXPECT_EQ(calls.counts.claims_over_limit, 32u + 96u - Calls::kMaxClaimsPerCall);
}

}  // namespace
