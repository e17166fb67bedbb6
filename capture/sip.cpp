#include "capture/sip.h"

#include <cstring>

namespace {

// A view of bytes that never reads past its end.
struct Text {
  const uint8_t *p = nullptr;
  std::size_t n = 0;
  bool Empty() const { return n == 0; }
  uint8_t operator[](std::size_t i) const { return p[i]; }
};

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t'; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
uint8_t Lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

Text Trim(Text t) {
  while (t.n > 0 && IsSpace(t.p[0])) ++t.p, --t.n;
  while (t.n > 0 && IsSpace(t.p[t.n - 1])) --t.n;
  return t;
}

bool Equals(Text t, const char *s) {
  const std::size_t len = std::strlen(s);
  if (t.n != len) return false;
  for (std::size_t i = 0; i < len; ++i)
    if (Lower(t.p[i]) != Lower(static_cast<uint8_t>(s[i]))) return false;
  return true;
}

bool StartsWith(Text t, const char *s) {
  const std::size_t len = std::strlen(s);
  if (t.n < len) return false;
  for (std::size_t i = 0; i < len; ++i)
    if (Lower(t.p[i]) != Lower(static_cast<uint8_t>(s[i]))) return false;
  return true;
}

Text Skip(Text t, std::size_t k) { return k >= t.n ? Text{t.p + t.n, 0} : Text{t.p + k, t.n - k}; }

std::size_t Find(Text t, uint8_t c, std::size_t from = 0) {
  for (std::size_t i = from; i < t.n; ++i)
    if (t.p[i] == c) return i;
  return t.n;
}

std::string String(Text t) { return std::string(reinterpret_cast<const char *>(t.p), t.n); }

// A decimal number of at most `digits` digits that fills t; false otherwise.
bool Number(Text t, std::size_t digits, uint32_t *out) {
  if (t.n == 0 || t.n > digits) return false;
  uint32_t v = 0;
  for (std::size_t i = 0; i < t.n; ++i) {
    if (!IsDigit(t.p[i])) return false;
    v = v * 10 + static_cast<uint32_t>(t.p[i] - '0');
  }
  *out = v;
  return true;
}

// RFC 3261's token characters: what a method may be made of.
bool IsToken(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || std::strchr("-.!%*_+`'~", c) != nullptr;
}

// The next line of t (CRLF or a bare LF ends it), into *line; t moves past it. False at
// the end of t without a line end.
bool NextLine(Text *t, Text *line) {
  const std::size_t lf = Find(*t, '\n');
  if (lf == t->n) return false;
  std::size_t end = lf;
  if (end > 0 && t->p[end - 1] == '\r') --end;
  *line = Text{t->p, end};
  *t = Skip(*t, lf + 1);
  return true;
}

bool ParseIpv4(Text t, std::array<uint8_t, 16> *addr) {
  uint8_t out[4];
  std::size_t part = 0, i = 0;
  while (part < 4) {
    std::size_t start = i;
    uint32_t v = 0;
    while (i < t.n && IsDigit(t.p[i]) && i - start < 3) v = v * 10 + static_cast<uint32_t>(t.p[i++] - '0');
    if (i == start || v > 255) return false;
    out[part++] = static_cast<uint8_t>(v);
    if (part < 4) {
      if (i >= t.n || t.p[i] != '.') return false;
      ++i;
    }
  }
  if (i != t.n) return false;
  addr->fill(0);
  std::memcpy(addr->data(), out, 4);
  return true;
}

int HexValue(uint8_t c) {
  if (IsDigit(c)) return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// RFC 4291's text forms: groups of hexadecimal digits, one "::" at most, an IPv4 tail.
bool ParseIpv6(Text t, std::array<uint8_t, 16> *addr) {
  if (t.n < 2 || t.n > 45) return false;
  uint16_t groups[8];
  int count = 0, gap = -1;
  std::size_t i = 0;
  if (t.p[0] == ':') {
    if (t.p[1] != ':') return false;
    gap = 0;
    i = 2;
  }
  while (i < t.n) {
    // An IPv4 tail takes the last two groups.
    const std::size_t next_colon = Find(t, ':', i);
    if (next_colon == t.n && Find(t, '.', i) < t.n) {
      std::array<uint8_t, 16> v4;
      if (count > 6 || !ParseIpv4(Text{t.p + i, t.n - i}, &v4)) return false;
      groups[count++] = static_cast<uint16_t>(v4[0] << 8 | v4[1]);
      groups[count++] = static_cast<uint16_t>(v4[2] << 8 | v4[3]);
      i = t.n;
      break;
    }
    uint32_t v = 0;
    std::size_t start = i;
    while (i < t.n && HexValue(t.p[i]) >= 0 && i - start < 4) v = v << 4 | static_cast<uint32_t>(HexValue(t.p[i++]));
    if (i == start || count >= 8) return false;
    groups[count++] = static_cast<uint16_t>(v);
    if (i == t.n) break;
    if (t.p[i] != ':') return false;
    ++i;
    if (i < t.n && t.p[i] == ':') {
      if (gap >= 0) return false;
      gap = count;
      ++i;
    } else if (i == t.n) {
      return false;  // a lone trailing colon
    }
  }
  if (gap < 0 ? count != 8 : count > 7) return false;
  std::array<uint16_t, 8> full{};
  for (int k = 0; k < (gap < 0 ? count : gap); ++k) full[static_cast<std::size_t>(k)] = groups[k];
  if (gap >= 0)
    for (int k = gap; k < count; ++k) full[static_cast<std::size_t>(8 - (count - k))] = groups[k];
  for (std::size_t k = 0; k < 8; ++k) {
    (*addr)[2 * k] = static_cast<uint8_t>(full[k] >> 8);
    (*addr)[2 * k + 1] = static_cast<uint8_t>(full[k]);
  }
  return true;
}

// "IN IP4 192.0.2.1" (a multicast TTL or count after '/' aside).
bool ParseConnection(Text value, Endpoint *e, bool *v6) {
  value = Trim(value);
  if (!StartsWith(value, "IN ")) return false;
  value = Trim(Skip(value, 3));
  const bool six = StartsWith(value, "IP6 ");
  if (!six && !StartsWith(value, "IP4 ")) return false;
  Text addr = Trim(Skip(value, 4));
  addr.n = Find(addr, '/');
  if (!(six ? ParseIpv6(addr, &e->addr) : ParseIpv4(addr, &e->addr))) return false;
  *v6 = six;
  return true;
}

SdpCodec CodecOf(Text name_rate) {
  // "PCMA/8000", "telephone-event/8000", perhaps with a channel count.
  const std::size_t slash = Find(name_rate, '/');
  if (slash == name_rate.n) return SdpCodec::kOther;
  Text name{name_rate.p, slash};
  Text rate = Skip(name_rate, slash + 1);
  const std::size_t slash2 = Find(rate, '/');
  if (slash2 < rate.n) {
    if (!Equals(Skip(rate, slash2 + 1), "1")) return SdpCodec::kOther;
    rate.n = slash2;
  }
  if (!Equals(rate, "8000")) return SdpCodec::kOther;
  if (Equals(name, "PCMA")) return SdpCodec::kPcma;
  if (Equals(name, "PCMU")) return SdpCodec::kPcmu;
  if (Equals(name, "telephone-event")) return SdpCodec::kTelephoneEvent;
  return SdpCodec::kOther;
}

// "audio 49170 RTP/AVP 0 8 101" into media; false when it is no audio line we can use.
bool ParseMediaLine(Text value, SdpMedia *m) {
  std::size_t at = 0;
  Text fields[3];
  for (Text &f : fields) {
    while (at < value.n && value.p[at] == ' ') ++at;
    const std::size_t end = Find(value, ' ', at);
    f = Text{value.p + at, end - at};
    at = end;
  }
  if (!Equals(fields[0], "audio")) return false;
  Text port = fields[1];
  port.n = Find(port, '/');
  uint32_t p = 0;
  if (!Number(port, 5, &p) || p > 65535) return false;
  m->address.port = static_cast<uint16_t>(p);
  const Text proto = fields[2];
  for (std::size_t i = 0; i + 4 <= proto.n; ++i)
    if (StartsWith(Skip(proto, i), "SAVP")) m->srtp = true;
  if (!StartsWith(proto, "RTP/") && !StartsWith(proto, "UDP/TLS/RTP/")) return false;
  m->codec[0] = SdpCodec::kPcmu;
  m->codec[8] = SdpCodec::kPcma;
  while (at < value.n) {
    while (at < value.n && value.p[at] == ' ') ++at;
    const std::size_t end = Find(value, ' ', at);
    uint32_t pt = 0;
    if (end > at && Number(Text{value.p + at, end - at}, 3, &pt) && pt < 128 && m->formats.size() < 128)
      m->formats.push_back(static_cast<uint8_t>(pt));
    at = end;
  }
  return true;
}

bool ParseDirection(Text name, SdpDirection *d) {
  if (Equals(name, "sendrecv")) *d = SdpDirection::kSendRecv;
  else if (Equals(name, "sendonly")) *d = SdpDirection::kSendOnly;
  else if (Equals(name, "recvonly")) *d = SdpDirection::kRecvOnly;
  else if (Equals(name, "inactive")) *d = SdpDirection::kInactive;
  else return false;
  return true;
}

struct Header {
  Text name, value;
};

// RFC 3261 7.3.3's compact forms of the headers read here.
const char *LongName(Text name) {
  if (name.n != 1) return nullptr;
  switch (Lower(name.p[0])) {
    case 'i': return "call-id";
    case 'f': return "from";
    case 't': return "to";
    case 'l': return "content-length";
    case 'c': return "content-type";
    default: return nullptr;
  }
}

bool IsHeader(Text name, const char *full) {
  const char *compact = LongName(name);
  return compact != nullptr ? std::strcmp(compact, full) == 0 : Equals(name, full);
}

// From and To: the URI's user part and the tag parameter. A URI may sit in angle
// brackets after an optional display name (a quoted string may hold any of <>;); a bare
// URI's parameters, after it, belong to the header.
bool ParseAddress(Text value, std::string *user, std::string *tag) {
  value = Trim(value);
  Text uri, params;
  std::size_t i = 0;
  bool quoted = false;
  std::size_t open = value.n;
  for (; i < value.n; ++i) {
    const uint8_t c = value.p[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      open = i;
      break;
    }
  }
  if (quoted) return false;
  if (open < value.n) {
    const std::size_t close = Find(value, '>', open + 1);
    if (close == value.n) return false;
    uri = Text{value.p + open + 1, close - open - 1};
    params = Skip(value, close + 1);
  } else {
    const std::size_t semi = Find(value, ';');
    uri = Text{value.p, semi};
    params = Skip(value, semi);
  }
  uri = Trim(uri);
  user->clear();
  tag->clear();
  std::size_t colon = Find(uri, ':');
  if (colon == uri.n) return false;
  const Text scheme{uri.p, colon};
  const Text rest = Skip(uri, colon + 1);
  if (Equals(scheme, "sip") || Equals(scheme, "sips")) {
    // The user ends at the '@' before the host (a password after ':' is no part of
    // it); a URI without one has no user.
    const std::size_t at = Find(rest, '@');
    if (at < Find(rest, '?')) {
      const Text u{rest.p, at};
      *user = String(Text{u.p, Find(u, ':')});
    }
  } else if (Equals(scheme, "tel")) {
    *user = String(Text{rest.p, Find(rest, ';')});
  }
  if (user->size() > kSipMaxField) return false;
  // ;tag=... among the header's parameters.
  std::size_t at = 0;
  while (at < params.n) {
    const std::size_t semi = Find(params, ';', at);
    if (semi == params.n) break;
    const std::size_t end = Find(params, ';', semi + 1);
    Text param = Trim(Text{params.p + semi + 1, end - semi - 1});
    const std::size_t eq = Find(param, '=');
    if (eq < param.n && Equals(Trim(Text{param.p, eq}), "tag")) {
      const Text t = Trim(Skip(param, eq + 1));
      if (t.n > kSipMaxField) return false;
      *tag = String(t);
    }
    at = end;
  }
  return true;
}

// A SIP request line (METHOD sip:... SIP/2.0) or status line (SIP/2.0 NNN).
bool IsStartLine(const uint8_t *data, std::size_t size) {
  Text t{data, size < 512 ? size : 512};
  if (StartsWith(t, "SIP/2.0 ")) return t.n >= 11 && IsDigit(t[8]) && IsDigit(t[9]) && IsDigit(t[10]);
  // METHOD SP Request-URI SP SIP/2.0
  std::size_t i = 0;
  while (i < t.n && IsToken(t[i]) && i < 32) ++i;
  if (i == 0 || i >= t.n || t[i] != ' ') return false;
  const std::size_t uri = i + 1;
  std::size_t j = uri;
  while (j < t.n && t[j] != ' ' && t[j] != '\r' && t[j] != '\n') ++j;
  if (j == uri || j >= t.n || t[j] != ' ') return false;
  const Text scheme = Skip(t, uri);
  if (!StartsWith(scheme, "sip:") && !StartsWith(scheme, "sips:") && !StartsWith(scheme, "tel:")) return false;
  return StartsWith(Skip(t, j + 1), "SIP/2.0\r") || StartsWith(Skip(t, j + 1), "SIP/2.0\n");
}

}  // namespace

bool ParseSdp(const uint8_t *data, std::size_t size, Sdp *out) {
  *out = Sdp{};
  if (size > kSipMaxBody) return false;
  Text t{data, size};
  Endpoint session;
  bool session_v6 = false, have_session = false;
  SdpDirection session_direction = SdpDirection::kSendRecv;
  bool session_crypto = false;
  SdpMedia *media = nullptr;  // the audio line being read, if kept
  bool in_other = false;      // a media section that is not kept
  std::size_t lines = 0;
  bool first = true;
  while (!t.Empty()) {
    Text line;
    if (!NextLine(&t, &line)) {
      line = t;  // the last line may lack its end
      t = Text{t.p + t.n, 0};
    }
    if (++lines > kSdpMaxLines) return false;
    if (line.n == 0) continue;
    if (line.n < 2 || line[1] != '=') return false;
    const uint8_t type = line[0];
    const Text value = Skip(line, 2);
    if (first) {
      if (type != 'v' || !Equals(Trim(value), "0")) return false;
      first = false;
      continue;
    }
    switch (type) {
      case 'm': {
        media = nullptr;
        in_other = true;
        SdpMedia m;
        if (!ParseMediaLine(value, &m)) break;
        if (out->audio.size() >= kSdpMaxMedia) {
          ++out->media_skipped;
          break;
        }
        m.direction = session_direction;
        m.srtp = m.srtp || session_crypto;
        if (have_session) {
          m.address.addr = session.addr;
          m.v6 = session_v6;
          m.have_address = true;
        }
        out->audio.push_back(std::move(m));
        media = &out->audio.back();
        in_other = false;
        break;
      }
      case 'c': {
        Endpoint e;
        bool v6 = false;
        if (!ParseConnection(value, &e, &v6)) break;  // an address family we do not read
        if (media != nullptr) {
          media->address.addr = e.addr;
          media->v6 = v6;
          media->have_address = true;
        } else if (!in_other) {
          session = e;
          session_v6 = v6;
          have_session = true;
        }
        break;
      }
      case 'a': {
        if (in_other) break;
        const std::size_t colon = Find(value, ':');
        const Text name{value.p, colon};
        SdpDirection d;
        if (ParseDirection(name, &d)) {
          if (media != nullptr) media->direction = d;
          else session_direction = d;
        } else if (Equals(name, "crypto")) {
          if (media != nullptr) media->srtp = true;
          else session_crypto = true;
        } else if (Equals(name, "rtpmap") && media != nullptr && colon < value.n) {
          const Text rest = Skip(value, colon + 1);
          const std::size_t space = Find(rest, ' ');
          uint32_t pt = 0;
          if (!Number(Text{rest.p, space}, 3, &pt) || pt >= 128) break;
          // The static types keep their meaning whatever a row says of them.
          if (pt >= 35) media->codec[pt] = CodecOf(Trim(Skip(rest, space + 1)));
        }
        break;
      }
      default: break;
    }
  }
  return !first;
}

SipParse ParseSip(const uint8_t *data, std::size_t size, SipMessage *out) {
  *out = SipMessage{};
  if (size > kSipMaxMessage) return SipParse::kOverLimit;
  if (!IsStartLine(data, size)) return SipParse::kNotSip;
  Text t{data, size};
  Text start;
  if (!NextLine(&t, &start)) return SipParse::kMalformed;
  if (start.n > kSipMaxLine) return SipParse::kOverLimit;
  if (StartsWith(start, "SIP/2.0 ")) {
    uint32_t code = 0;
    if (!Number(Text{start.p + 8, 3}, 3, &code) || code < 100 || code > 699) return SipParse::kMalformed;
    if (start.n > 11 && start[11] != ' ') return SipParse::kMalformed;
    out->status = static_cast<int>(code);
  } else {
    out->request = true;
    const std::size_t space = Find(start, ' ');
    out->method = String(Text{start.p, space});
  }
  // Headers up to the empty line; a line that begins with white space continues the one
  // before. Each header's value is gathered whole before it is read.
  std::vector<Header> headers;
  std::vector<std::string> folded;  // joined values, kept alive while headers point at them
  folded.reserve(8);
  bool ended = false;
  Text content_length, content_type;
  bool have_length = false, have_type = false;
  while (!t.Empty()) {
    Text line;
    if (!NextLine(&t, &line)) return SipParse::kMalformed;  // the header block is cut
    if (line.n == 0) {
      ended = true;
      break;
    }
    if (line.n > kSipMaxLine) return SipParse::kOverLimit;
    if (IsSpace(line[0])) {
      if (headers.empty()) return SipParse::kMalformed;
      Header &h = headers.back();
      if (h.value.n + line.n + 1 > kSipMaxLine) return SipParse::kOverLimit;
      if (folded.size() >= 8) return SipParse::kOverLimit;
      std::string joined = String(h.value) + " " + String(Trim(line));
      folded.push_back(std::move(joined));
      // Reserved above: pushing does not move the strings already pointed at.
      h.value = Text{reinterpret_cast<const uint8_t *>(folded.back().data()), folded.back().size()};
      continue;
    }
    const std::size_t colon = Find(line, ':');
    if (colon == line.n) return SipParse::kMalformed;
    const Text name = Trim(Text{line.p, colon});
    if (name.Empty()) return SipParse::kMalformed;
    for (std::size_t i = 0; i < name.n; ++i)
      if (!IsToken(name[i])) return SipParse::kMalformed;
    if (headers.size() >= kSipMaxHeaders) return SipParse::kOverLimit;
    headers.push_back(Header{name, Trim(Skip(line, colon + 1))});
  }
  // Over UDP a message may end without the empty line when it has no body.
  (void)ended;
  bool have_call_id = false, have_from = false, have_to = false, have_cseq = false;
  for (const Header &h : headers) {
    if (IsHeader(h.name, "call-id")) {
      if (have_call_id) continue;
      if (h.value.Empty()) return SipParse::kMalformed;
      if (h.value.n > kSipMaxField) return SipParse::kOverLimit;
      out->call_id = String(h.value);
      have_call_id = true;
    } else if (IsHeader(h.name, "from")) {
      if (have_from) continue;
      if (!ParseAddress(h.value, &out->from_user, &out->from_tag)) return SipParse::kMalformed;
      have_from = true;
    } else if (IsHeader(h.name, "to")) {
      if (have_to) continue;
      if (!ParseAddress(h.value, &out->to_user, &out->to_tag)) return SipParse::kMalformed;
      have_to = true;
    } else if (Equals(h.name, "cseq")) {
      if (have_cseq) continue;
      const std::size_t space = Find(h.value, ' ');
      if (!Number(Text{h.value.p, space}, 10, &out->cseq)) return SipParse::kMalformed;
      const Text method = Trim(Skip(h.value, space));
      if (method.Empty() || method.n > kSipMaxField) return SipParse::kMalformed;
      out->cseq_method = String(method);
      have_cseq = true;
    } else if (IsHeader(h.name, "content-length")) {
      content_length = h.value;
      have_length = true;
    } else if (IsHeader(h.name, "content-type")) {
      content_type = h.value;
      have_type = true;
    }
  }
  if (!have_call_id || !have_from || !have_to || !have_cseq) return SipParse::kMalformed;
  if (out->request) {
    if (out->method.size() > kSipMaxField) return SipParse::kMalformed;
  } else {
    out->method = out->cseq_method;
  }
  Text body = t;
  if (have_length) {
    uint32_t length = 0;
    if (!Number(content_length, 10, &length)) return SipParse::kMalformed;
    if (length > kSipMaxBody) return SipParse::kOverLimit;
    if (length > body.n) return SipParse::kOk;  // the body is cut: the message stands, without it
    body.n = length;
  } else if (body.n > kSipMaxBody) {
    return SipParse::kOverLimit;
  }
  if (body.Empty()) return SipParse::kOk;
  bool sdp = false;
  if (have_type) {
    Text type = content_type;
    type.n = Find(type, ';');
    sdp = Equals(Trim(type), "application/sdp");
  } else {
    sdp = StartsWith(body, "v=0");
  }
  if (sdp) {
    out->have_sdp = ParseSdp(body.p, body.n, &out->sdp);
    out->sdp_unparsed = !out->have_sdp;
  }
  return SipParse::kOk;
}
