// tessel-wine-desktop: holds the Wine prefix's desktop for a whole test run.
//
// Under Wine the first window-system call of a process (the crypto library's
// entropy gathering makes several) needs a desktop. When none exists the
// process starts explorer.exe /desktop and waits for it, and that explorer
// keeps the test's output pipe open until a second after the last process
// leaves the desktop; ctest then waits for it too. Held by this program from
// the prefix's start, the desktop is there for every test and never closes.
// It runs until the prefix's server stops (wineserver -k).

#include <windows.h>

int main() {
  GetDesktopWindow();
  Sleep(INFINITE);
  return 0;
}
