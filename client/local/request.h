#pragma once

// The request layer under the engine operations: sending with an expected
// status, the error kinds, and JSON request and reply bodies.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/deadline.h"
#include "base/format.h"
#include "base/result.h"
#include "client/local/local.h"
#include "ipn/ipnstate/ipnstate.h"
#include "ipn/prefs.h"
#include "ipn/profile.h"
#include "json/json.h"
#include "safesocket/conn.h"

namespace local {

// "Access denied: <inner>"; its cause carries the inner message.
base::Error AccessDeniedError(base::Error inner);
// "Preconditions failed: <inner>".
base::Error PreconditionsFailedError(base::Error inner);
// An error of kHTTPStatusError with `message` as its whole text.
base::Error httpStatusError(std::string message, int status, Header headers);

// The connector of the HTTP transport when Dial is not set: the pipe `socket`
// (kEnginePipe when empty), for the connection address only.
base::Result<std::unique_ptr<safesocket::Conn>> dialPipe(std::string_view socket, base::Deadline deadline,
                                                         std::string_view network, std::string_view address);

// A request body made from a record: its JSON encoding, or the encoding error.
class jsonReader {
 public:
  explicit jsonReader(base::Result<std::string> encoded) : encoded_(std::move(encoded)) {}

  // The next bytes of the encoding, 0 at its end; every read fails with the
  // encoding error when there is one.
  base::Result<size_t> Read(std::span<uint8_t> buf);
  // The encoding error, or null.
  const base::Error* EncodingError() const { return encoded_.has_value() ? nullptr : &encoded_.error(); }

 private:
  base::Result<std::string> encoded_;
  size_t pos_ = 0;
};

// The compact JSON of `record` as a request body.
template <typename T>
jsonReader jsonBody(const T& record) {
  return jsonReader(json::Marshal(record));
}

// The message of a failure reply: the "error" member of a JSON object body
// when it is a non-empty text, else the whole body without surrounding white
// space.
std::string errorMessageFromBody(std::string_view body);

// The error member of a JSON object body, when it is a non-empty text,
// replaces the text of `err`.
base::Error bestError(base::Error err, std::string_view body);

// DoLocalRequest, with replies of status 403 and 412 turned into
// AccessDeniedError and PreconditionsFailedError.
base::Result<Response> doLocalRequestNiceError(Client& client, Request req, base::Deadline deadline);

// Sends `method` `path` with `body` and returns the whole reply body when the
// reply has `want_status`; any other status is an httpStatusError. An
// encoding error of `body` is returned before anything is sent.
base::Result<std::string> send(Client& client, base::Deadline deadline, std::string_view method, std::string_view path,
                               int want_status, std::optional<jsonReader> body);

// The reply types that decodeJSON knows, with their names for messages.
template <typename T>
struct jsonTarget;
template <>
struct jsonTarget<ipnstate::Status> {
  static constexpr base::TypeName kName = ipnstate::kStatusTypeName;
  static base::Result<ipnstate::Status> Decode(std::string_view b) { return ipnstate::DecodeStatus(b); }
};
template <>
struct jsonTarget<ipn::Prefs> {
  static constexpr base::TypeName kName{"*ipn.Prefs"};
  // A reference target: a null body holds no record and fails.
  static base::Result<ipn::Prefs> Decode(std::string_view b);
};
template <>
struct jsonTarget<ipn::LoginProfile> {
  static constexpr base::TypeName kName = ipn::kLoginProfileTypeName;
  static base::Result<ipn::LoginProfile> Decode(std::string_view b) { return ipn::DecodeLoginProfile(b); }
};
template <>
struct jsonTarget<std::vector<ipn::LoginProfile>> {
  static constexpr base::TypeName kName = ipn::kLoginProfileListTypeName;
  static base::Result<std::vector<ipn::LoginProfile>> Decode(std::string_view b) { return ipn::DecodeLoginProfiles(b); }
};

// A new T decoded from exactly one JSON value; on failure
// "failed to unmarshal JSON into <type>: <decoder's message>", the decoder's
// error kept as the cause.
template <typename T>
base::Result<T> decodeJSON(std::string_view body) {
  auto v = jsonTarget<T>::Decode(body);
  if (!v.has_value()) return base::Errorf("failed to unmarshal JSON into %T: %w", jsonTarget<T>::kName, v.error());
  return v;
}

}  // namespace local
