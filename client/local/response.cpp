/*
 * Reads a reply body through a reader that the Response owns and passes its reads and its close
 * to. A read of zero bytes marks the end of the body, which the collecting loop waits for. Close
 * leaves the reader in place, so reading a closed string body fails instead of looking empty.
 */
#include <utility>

#include "base/format.h"
#include "client/local/body_reader.h"

namespace local {
namespace {

class stringBody : public Response::BodyReader {
 public:
  explicit stringBody(std::string body) : body_(std::move(body)) {}

  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (closed_) return base::Error("read on closed response body");
    size_t n = std::min(buf.size(), body_.size() - pos_);
    std::copy_n(body_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }
  void Close() override { closed_ = true; }

 private:
  std::string body_;
  size_t pos_ = 0;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<Response::BodyReader> BodyFromString(std::string body) {
  return std::make_unique<stringBody>(std::move(body));
}

base::Result<void> ReadBodyInto(Response& resp, std::string& out, size_t limit) {
  size_t start = out.size();
  // Only a copy step: the socket reads go to the connection's own buffer.
  uint8_t buf[4 << 10];
  while (true) {
    size_t n = TRY(resp.ReadBody(buf));
    if (n == 0) return {};
    // Text already in out does not count towards the limit. With a limit of 5000, a first piece of
    // 4096 is kept; a second of 1000 makes 5096 and fails, leaving the first in out.
    if (out.size() - start + n > limit) {
      resp.Close();
      return base::Errorf("reply body is larger than %d bytes", limit);
    }
    out.append(reinterpret_cast<const char*>(buf), n);
  }
}

Response::Response() = default;
Response::Response(Response&&) noexcept = default;

Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    // The move below would otherwise drop the old reader without calling its Close.
    Close();
    StatusCode = other.StatusCode;
    Status = std::move(other.Status);
    Headers = std::move(other.Headers);
    body_ = std::move(other.body_);
  }
  return *this;
}

Response::~Response() { Close(); }

base::Result<size_t> Response::ReadBody(std::span<uint8_t> buf) {
  if (body_ == nullptr || buf.empty()) return size_t{0};
  return body_->Read(buf);
}

base::Result<std::string> Response::ReadAll() {
  std::string out;
  TRY(ReadBodyInto(*this, out));
  Close();
  return out;
}

void Response::Close() {
  if (body_ != nullptr) body_->Close();
}

}  // namespace local
