#include "url/url.h"

#include <algorithm>

#include "base/format.h"

namespace url {
namespace {

// What part of the URL a text comes from; it decides which characters and
// escapes are allowed there.
enum class urlPart { kHost, kZone, kUserinfo, kPath, kFragment };

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// ASCII a host may hold as it is: the reg-name characters, ":" for the port,
// brackets for IPv6, and the few others that enrolment URLs may carry
// unescaped.
bool hostMayHold(unsigned char c) {
  if (isAlnum(c)) return true;
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '[':
    case ']':
    case '<':
    case '>':
    case '"':
    case '-':
    case '_':
    case '.':
    case '~': return true;
    default: return false;
  }
}

bool userinfoMayHold(unsigned char c) {
  if (isAlnum(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case ':':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case '%':
    case '@': return true;
    default: return false;
  }
}

bool hasControlByte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7f;
  });
}

// Checks the escapes (and, in a host, the characters) of `s` and decodes it.
// A host may escape only non-ASCII bytes, except "%25" that starts an IPv6
// zone; a zone may escape only what a host could hold, or a space.
base::Result<std::string> unescape(std::string_view s, urlPart part) {
  bool in_host = part == urlPart::kHost || part == urlPart::kZone;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return base::Errorf("invalid URL escape %q", s.substr(i, 3));
      }
      auto v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      bool percent = s.substr(i, 3) == "%25";
      if ((part == urlPart::kHost && v < 0x80 && !percent) ||
          (part == urlPart::kZone && !percent && v != ' ' && !hostMayHold(v))) {
        return base::Errorf("invalid URL escape %q", s.substr(i, 3));
      }
      out += static_cast<char>(v);
      i += 3;
      continue;
    }
    if (in_host && c < 0x80 && !hostMayHold(c)) {
      return base::Errorf("invalid character %q in host name", s.substr(i, 1));
    }
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

// "" or ":" followed by digits only.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct schemeSplit {
  std::string_view scheme;
  std::string_view rest;
};

// A scheme is a letter followed by letters, digits, "+", "-" or "." and ends
// at the first ":". Anything else means the text has no scheme.
base::Result<schemeSplit> splitScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return schemeSplit{{}, raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return base::Error("missing protocol scheme");
      return schemeSplit{raw.substr(0, i), raw.substr(i + 1)};
    }
    return schemeSplit{{}, raw};
  }
  return schemeSplit{{}, raw};
}

base::Result<std::string> parseHost(std::string_view host) {
  if (host.starts_with('[')) {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return base::Error("missing ']' in host");
    std::string_view colon_port = host.substr(close + 1);
    if (!validOptionalPort(colon_port)) return base::Errorf("invalid port %q after host", colon_port);
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      std::string out = TRY(unescape(host.substr(0, zone), urlPart::kHost));
      out += TRY(unescape(host.substr(zone, close - zone), urlPart::kZone));
      out += TRY(unescape(host.substr(close), urlPart::kHost));
      return out;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colon_port = host.substr(colon);
    if (!validOptionalPort(colon_port)) return base::Errorf("invalid port %q after host", colon_port);
  }
  return unescape(host, urlPart::kHost);
}

base::Result<void> parseAuthority(std::string_view authority, URL& u) {
  size_t at = authority.rfind('@');
  u.Host = TRY(parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1)));
  if (at == std::string_view::npos) return {};
  std::string_view info = authority.substr(0, at);
  if (!std::all_of(info.begin(), info.end(), [](char c) { return userinfoMayHold(static_cast<unsigned char>(c)); })) {
    return base::Error("net/url: invalid userinfo");
  }
  Userinfo user;
  size_t colon = info.find(':');
  user.Username = TRY(unescape(info.substr(0, colon), urlPart::kUserinfo));
  if (colon != std::string_view::npos) user.Password = TRY(unescape(info.substr(colon + 1), urlPart::kUserinfo));
  u.User = std::move(user);
  return {};
}

base::Result<void> parseWithoutFragment(std::string_view raw, URL& u) {
  if (raw == "*") {
    u.Path = "*";
    return {};
  }
  schemeSplit split = TRY(splitScheme(raw));
  u.Scheme.assign(split.scheme);
  std::transform(u.Scheme.begin(), u.Scheme.end(), u.Scheme.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  std::string_view rest = split.rest;

  if (rest.ends_with('?') && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.ForceQuery = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!u.Scheme.empty()) {
      u.Opaque.assign(rest);
      return {};
    }
    // Without a scheme, "a:b/c" would read as a scheme that failed to parse.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return base::Error("first path segment in URL cannot contain colon");
    }
  }

  if ((!u.Scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    TRY(parseAuthority(authority, u));
  }
  u.Path = TRY(unescape(rest, urlPart::kPath));
  return {};
}

struct hostPort {
  std::string_view host;
  std::string_view port;
};

hostPort splitHostPort(std::string_view host_port) {
  hostPort hp{host_port, {}};
  size_t colon = host_port.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(host_port.substr(colon))) {
    hp.host = host_port.substr(0, colon);
    hp.port = host_port.substr(colon + 1);
  }
  if (hp.host.size() >= 2 && hp.host.starts_with('[') && hp.host.ends_with(']')) {
    hp.host = hp.host.substr(1, hp.host.size() - 2);
  }
  return hp;
}

}  // namespace

std::string URL::Hostname() const { return std::string(splitHostPort(Host).host); }

std::string URL::Port() const { return std::string(splitHostPort(Host).port); }

base::Result<URL> Parse(std::string_view text) {
  if (hasControlByte(text)) {
    return base::Errorf("parse %q: %w", text, base::Error("net/url: invalid control character in URL"));
  }
  size_t hash = text.find('#');
  std::string_view without_fragment = text.substr(0, hash);
  URL u;
  if (auto parsed = parseWithoutFragment(without_fragment, u); !parsed) {
    return base::Errorf("parse %q: %w", without_fragment, parsed.error());
  }
  if (hash != std::string_view::npos) {
    auto fragment = unescape(text.substr(hash + 1), urlPart::kFragment);
    if (!fragment) return base::Errorf("parse %q: %w", text, fragment.error());
    u.Fragment = std::move(*fragment);
  }
  return u;
}

}  // namespace url
