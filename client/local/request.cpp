#include "client/local/request.h"

#include <algorithm>
#include <utility>

#include "base/utf8.h"
#include "client/local/body_reader.h"
#include "client/local/http_transport.h"
#include "safesocket/safesocket.h"

namespace local {
namespace {

// The shape in which a service reports an error in a reply body.
struct errorJSON {
  std::string Error;
  static const json::FieldTable<errorJSON>& JSONFields() {
    static const json::FieldTable<errorJSON> table("local.errorJSON", {json::Field<&errorJSON::Error>("error")});
    return table;
  }
};

// The "error" member of a JSON object body, "" when there is none.
std::string errorMember(std::string_view body) {
  errorJSON e;
  // A failure to decode counts as no member: {"error":5} and an object with text after it both
  // give "", just as an empty member does.
  if (!json::Unmarshal(body, e).has_value()) return {};
  return e.Error;
}

bool isSpace(uint32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200A;
  }
}

// `s` without leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view s) {
  // begin starts at the far end and end at 0, so a text of white space alone never gets begin
  // below end and gives an empty view. For " \t plain text\r\n" the loop finishes with begin 3 and
  // end 13.
  size_t begin = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    base::DecodedCodePoint d = base::DecodeCodePoint(s.substr(i));
    if (!isSpace(d.code_point)) {
      begin = std::min(begin, i);
      end = i + d.size;
    }
    i += d.size;
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

base::Error wrapWithIdentity(std::string prefix, base::Error inner, const base::ErrorIdentity& identity) {
  // The text is built first, since `inner` is moved from on the next line.
  std::string text = prefix + inner.Message();
  return base::Error::Wrap(std::move(text), std::move(inner), identity);
}

}  // namespace

// Callers tell the kinds apart by these identities. Their texts are not the message prefixes,
// which the functions below add themselves.
const base::ErrorIdentity kAccessDeniedError{"access denied"};
const base::ErrorIdentity kPreconditionsFailedError{"preconditions failed"};
const base::ErrorIdentity kHTTPStatusError{"unexpected HTTP status"};

base::Error AccessDeniedError(base::Error inner) {
  return wrapWithIdentity("Access denied: ", std::move(inner), kAccessDeniedError);
}

base::Error PreconditionsFailedError(base::Error inner) {
  return wrapWithIdentity("Preconditions failed: ", std::move(inner), kPreconditionsFailedError);
}

base::Error httpStatusError(std::string message, int status, Header headers) {
  auto detail = std::make_shared<HTTPStatusDetail>();
  detail->HTTPStatus = status;
  detail->Headers = std::move(headers);
  return base::Error::WithDetail(std::move(message), kHTTPStatusError, std::move(detail));
}

base::Result<std::unique_ptr<safesocket::Conn>> dialPipe(std::string_view socket, base::Deadline deadline,
                                                         std::string_view, std::string_view address) {
  if (address != kConnectAddress) return base::Errorf("unexpected URL address %q", address);
  return safesocket::ConnectContext(deadline, socket.empty() ? kEnginePipe : socket);
}

base::Result<size_t> jsonReader::Read(std::span<uint8_t> buf) {
  if (!encoded_.has_value()) return encoded_.error();
  const std::string& data = *encoded_;
  // pos_ grows by at most what is left, so it never passes data.size() and the subtraction cannot
  // wrap; at the end n is 0.
  size_t n = std::min(buf.size(), data.size() - pos_);
  std::copy_n(data.data() + pos_, n, buf.data());
  pos_ += n;
  return n;
}

std::string errorMessageFromBody(std::string_view body) {
  if (std::string member = errorMember(body); !member.empty()) return member;
  return std::string(trimSpace(body));
}

base::Error bestError(base::Error err, std::string_view body) {
  if (std::string member = errorMember(body); !member.empty()) return base::Error(std::move(member));
  return err;
}

base::Result<Response> doLocalRequestNiceError(Client& client, Request req, base::Deadline deadline) {
  Response resp = TRY(client.DoLocalRequest(std::move(req), deadline));
  // Other replies go back with their body unread, for the caller to read.
  if (resp.StatusCode != 403 && resp.StatusCode != 412) return resp;
  std::string body;
  // A read error just ends the body early.
  (void)ReadBodyInto(resp, body);
  resp.Close();
  base::Error message(errorMessageFromBody(body));
  if (resp.StatusCode == 403) return AccessDeniedError(std::move(message));
  return PreconditionsFailedError(std::move(message));
}

base::Result<std::string> send(Client& client, base::Deadline deadline, std::string_view method, std::string_view path,
                               int want_status, std::optional<jsonReader> body) {
  Request req;
  req.Method = method;
  req.Path = path;
  if (body.has_value()) {
    if (const base::Error* err = body->EncodingError()) return *err;
    std::string data;
    uint8_t buf[4096];
    while (size_t n = TRY(body->Read(buf))) data.append(reinterpret_cast<const char*>(buf), n);
    req.Body = std::move(data);
  }
  Response resp = TRY(doLocalRequestNiceError(client, std::move(req), deadline));
  std::string reply = TRY(resp.ReadAll());
  if (resp.StatusCode == want_status) return reply;
  base::Error err(base::Format("%v: %s", resp.Status, trimSpace(reply)));
  // bestError may swap the whole text for the "error" member, so that "500 Internal Server Error:
  // ..." becomes "engine broke". Only its message is used: the new error adds the kind, the status
  // and the headers.
  return httpStatusError(bestError(std::move(err), reply).Message(), resp.StatusCode, std::move(resp.Headers));
}

base::Result<ipn::Prefs> jsonTarget<ipn::Prefs>::Decode(std::string_view b) {
  // The optional tells null from an object: null leaves it empty and is refused below, where a
  // plain record could not show the difference.
  std::optional<ipn::Prefs> prefs;
  TRY(json::Unmarshal(b, prefs));
  if (!prefs.has_value()) return json::TypeMismatch(json::KindName(json::Kind::kNull), kName.name);
  return std::move(*prefs);
}

}  // namespace local
