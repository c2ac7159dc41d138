// A Windows program for the schedules of the Wine tests. It appends to the
// file named by KT_LOG one line with its argument zero, one line "[arg]" for
// each further argument and a line "--"; then, while the file named by
// KT_HOLD exists, it waits (20 seconds at most); it ends with the exit code
// in KT_STATUS (0 when unset). With KT_INTERRUPT set it raises the interrupt
// key's event on its console instead and ends at once, as a program that
// the key ends does (exit code STATUS_CONTROL_C_EXIT), before the event
// has reached the other processes on the console.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (const char* log = std::getenv("KT_LOG")) {
    if (std::FILE* f = std::fopen(log, "ab")) {
      std::fprintf(f, "%s\n", argc > 0 ? argv[0] : "");
      for (int i = 1; i < argc; ++i) std::fprintf(f, "[%s]\n", argv[i]);
      std::fprintf(f, "--\n");
      std::fclose(f);
    }
  }
  if (const char* hold = std::getenv("KT_HOLD")) {
    for (int i = 0; i < 400 && GetFileAttributesA(hold) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
  }
  if (std::getenv("KT_INTERRUPT")) {
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    ExitProcess(0xC000013Au);
  }
  const char* status = std::getenv("KT_STATUS");
  return status ? std::atoi(status) : 0;
}
