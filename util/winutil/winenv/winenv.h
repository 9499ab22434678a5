#pragma once

namespace winenv {

// True on a server edition of Windows; always false elsewhere.
bool IsWindowsServer();

}  // namespace winenv
