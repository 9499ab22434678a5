// tessel-conformance-console-run PROGRAM [ARG...]: starts PROGRAM with a
// console of its own as its standard input and this program's standard output
// and error as its own, types into that console what this program reads on its
// standard input (each "\n" as the Enter key; nothing at all for empty input),
// and exits with PROGRAM's exit status. PROGRAM "--probe" is this program
// itself as the one started: it reads its standard input once, as the
// programs do, and prints the bytes it got, or "not a console" when its
// standard input is none (exit status 1). A step of its own that fails is one
// line "console-run: <step>: <code>" on standard error and exit status 125.
//
// The typing is done from this separate process because a process has at most
// one console: attaching to PROGRAM's means leaving its own, which the test
// program that starts this one must keep.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/utf16.h"

namespace {

constexpr int kOwnFailure = 125;
// Below the checks' limit for the whole run, so that this program ends it.
constexpr DWORD kChildLimitMs = 60 * 1000;
constexpr auto kAttachLimit = std::chrono::seconds(20);

int Fail(const char* step, DWORD code) {
  std::fprintf(stderr, "console-run: %s: %lu\n", step, static_cast<unsigned long>(code));
  return kOwnFailure;
}

std::string ReadAllStdin() {
  std::string text;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
  return text;
}

// This program's command line without its own name: PROGRAM and its
// arguments, quoted as they came.
std::wstring RestOfCommandLine() {
  const wchar_t* p = GetCommandLineW();
  // The first argument ends at its closing quote, or else at a blank.
  if (*p == L'"') {
    for (++p; *p != L'\0' && *p != L'"'; ++p) {
    }
    if (*p == L'"') ++p;
  } else {
    while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

// A key pressed and released, as the keyboard gives it to the console.
void AddKey(std::vector<INPUT_RECORD>& events, wchar_t c) {
  WORD vk = VK_RETURN;
  DWORD modifiers = 0;
  if (c != L'\r') {
    SHORT scan = VkKeyScanW(c);
    vk = scan == -1 ? 0 : LOBYTE(scan);
    // Shift only: with Ctrl or Alt held the console may read a command key
    // where a layout's AltGr gives the character.
    if (scan != -1 && (HIBYTE(scan) & 1) != 0) modifiers = SHIFT_PRESSED;
  }
  for (BOOL down : {TRUE, FALSE}) {
    INPUT_RECORD r = {};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = down;
    r.Event.KeyEvent.wRepeatCount = 1;
    r.Event.KeyEvent.wVirtualKeyCode = vk;
    r.Event.KeyEvent.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    r.Event.KeyEvent.uChar.UnicodeChar = c;
    r.Event.KeyEvent.dwControlKeyState = modifiers;
    events.push_back(r);
  }
}

// Attaches to the console of process `pid`, which it makes while it starts,
// and writes `text` into its input as keys.
int Type(HANDLE process, DWORD pid, const std::wstring& text) {
  // A process attached to a console cannot attach to another.
  FreeConsole();
  const auto until = std::chrono::steady_clock::now() + kAttachLimit;
  while (!AttachConsole(pid)) {
    DWORD err = GetLastError();
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0 || std::chrono::steady_clock::now() > until) {
      return Fail("attach to the console", err);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return Fail("open the console input", GetLastError());
  DWORD mode = 0;
  if (!GetConsoleMode(in, &mode)) return Fail("read the console input mode", GetLastError());
  std::vector<INPUT_RECORD> events;
  for (wchar_t c : text) AddKey(events, c == L'\n' ? L'\r' : c);
  for (size_t at = 0; at < events.size();) {
    DWORD written = 0;
    const DWORD n = static_cast<DWORD>(std::min<size_t>(events.size() - at, 256));
    if (!WriteConsoleInputW(in, events.data() + at, n, &written) || written == 0) {
      return Fail("write the console input", GetLastError());
    }
    at += written;
  }
  CloseHandle(in);
  FreeConsole();
  return 0;
}

// Reads standard input once with ReadFile, asking for as much as the
// programs' first read does.
int Probe() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  const bool console = GetFileType(in) == FILE_TYPE_CHAR && GetConsoleMode(in, &mode);
  std::string said = "not a console\n";
  if (console) {
    said.resize(4096);
    DWORD got = 0;
    if (!ReadFile(in, said.data(), static_cast<DWORD>(said.size()), &got, nullptr)) {
      return Fail("read the console", GetLastError());
    }
    said.resize(got);
  }
  // Not through the C runtime, which would add a "\r" before each "\n".
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), said.data(), static_cast<DWORD>(said.size()), &written, nullptr);
  return console ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--probe") return Probe();
  if (argc < 2) {
    std::fprintf(stderr, "usage: tessel-conformance-console-run PROGRAM [ARG...]\n");
    return 2;
  }
  const std::wstring text = base::ToUTF16(ReadAllStdin());
  // Its only inheritable handles are then the output's, which PROGRAM gets.
  CloseHandle(GetStdHandle(STD_INPUT_HANDLE));

  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {out, err}) {
    if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      return Fail("pass on the output", GetLastError());
    }
  }
  // No standard input given: the new console's input buffer becomes it. The
  // window opens minimised and without taking the focus.
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWMINNOACTIVE;
  si.hStdInput = nullptr;
  si.hStdOutput = out;
  si.hStdError = err;

  const std::wstring program = base::ToUTF16(argv[1]);
  std::wstring cmd = RestOfCommandLine();
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr, nullptr, &si,
                      &pi)) {
    return Fail("start the program", GetLastError());
  }
  CloseHandle(pi.hThread);

  if (int typed = Type(pi.hProcess, pi.dwProcessId, text); typed != 0) {
    TerminateProcess(pi.hProcess, kOwnFailure);
    return typed;
  }
  if (WaitForSingleObject(pi.hProcess, kChildLimitMs) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, kOwnFailure);
    return Fail("wait for the program", WAIT_TIMEOUT);
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(pi.hProcess, &code)) return Fail("exit status", GetLastError());
  return static_cast<int>(code);
}
