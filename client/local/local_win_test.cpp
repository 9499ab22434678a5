// The client over a real named pipe that Socket selects.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/utf16.h"
#include "client/local/local.h"
#include "client/local/scripted_conn.h"

namespace local {
namespace {

using namespace std::chrono_literals;

// One pipe instance that answers each request (none with a body) with
// `reply` until the client goes away.
class OneShotServer {
 public:
  OneShotServer(const std::string& name, std::string reply) : reply_(std::move(reply)) {
    pipe_ = CreateNamedPipeW(base::ToUTF16(name).c_str(), PIPE_ACCESS_DUPLEX,
                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr);
    EXPECT_NE(pipe_, INVALID_HANDLE_VALUE) << GetLastError();
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneShotServer() {
    thread_.join();
    CloseHandle(pipe_);
  }

 private:
  void Serve() {
    if (!ConnectNamedPipe(pipe_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
    std::string in;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(pipe_, buf, sizeof(buf), &n, nullptr) && n > 0) {
      in.append(buf, n);
      for (size_t end; (end = in.find("\r\n\r\n")) != std::string::npos;) {
        in.erase(0, end + 4);
        DWORD written = 0;
        if (!WriteFile(pipe_, reply_.data(), static_cast<DWORD>(reply_.size()), &written, nullptr)) return;
      }
    }
  }

  std::string reply_;
  HANDLE pipe_;
  std::thread thread_;
};

TEST(PipeClientTest, SocketSelectsThePipe) {
  std::string name = R"(\\.\pipe\tessel-local-test-)" + std::to_string(GetCurrentProcessId());
  constexpr std::string_view kStatus = R"({"BackendState":"Stopped"})";
  // Declared first, so the client closes its connection before the server ends.
  OneShotServer server(name, HTTPReply("200 OK", kStatus));
  Client client;
  client.Socket = name;
  client.UseSocketOnly = true;
  for (int i = 0; i < 2; ++i) {
    auto status = client.StatusWithoutPeers(base::Deadline::After(10s));
    ASSERT_TRUE(status.has_value()) << status.error().Message();
    EXPECT_EQ(status->BackendState, "Stopped");
  }
}

}  // namespace
}  // namespace local
