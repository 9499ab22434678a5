#include <windows.h>

#include "cmd/tessel-agent/console.h"
#include "util/winutil/winerror.h"

namespace agent {

base::Result<size_t> readStdin(std::span<uint8_t> buf) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD want = buf.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(buf.size());
  DWORD got = 0;
  if (!ReadFile(in, buf.data(), want, &got, nullptr)) {
    DWORD err = GetLastError();
    // The writer closing its end of the pipe is the end of input.
    if (err == ERROR_BROKEN_PIPE) return size_t{0};
    return winutil::WindowsError(err, "read stdin");
  }
  return static_cast<size_t>(got);
}

void writeStdout(std::string_view data) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  while (!data.empty()) {
    DWORD chunk = data.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(out, data.data(), chunk, &written, nullptr) || written == 0) return;
    data.remove_prefix(written);
  }
}

}  // namespace agent
