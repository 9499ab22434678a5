// Leaves the file "planted-dll-loaded" in its own folder when a process loads
// it. It does nothing else: a program that calls into it finds no functions.

#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t path[MAX_PATH + 32];
  DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return TRUE;
  // The folder, whatever name the DLL was loaded under.
  while (n > 0 && path[n - 1] != L'\\' && path[n - 1] != L'/') --n;
  path[n] = L'\0';
  lstrcatW(path, L"planted-dll-loaded");
  HANDLE marker = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  return TRUE;
}
