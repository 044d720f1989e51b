// tests/async/exit_with_pending_calls.cpp on Windows: the calls start in
// a DLL that holds the library, as an application's start in vorc.dll,
// and this program exits while they are pending.
#include <cstdio>

__declspec(dllimport) void start_pending_calls();

int main() {
  start_pending_calls();
  std::puts("exiting with calls pending");
  return 0;
}
