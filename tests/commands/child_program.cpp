// A program the command tests start. It records its current folder and its
// arguments, one per line, in the file named by MORVANE_CHILD_RECORD (written
// under a temporary name and then renamed, so a reader never sees half of
// it), then acts on the options among its arguments:
//   --wait=<event name>  waits until that named event is set
//   --sleep=<ms>         sleeps
//   --exit=<code>        ends with that exit code (default 0)
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (const char* record = std::getenv("MORVANE_CHILD_RECORD")) {
    const std::string partial = std::string(record) + ".part";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      char folder[MAX_PATH] = {};
      ::GetCurrentDirectoryA(MAX_PATH, folder);
      out << folder << '\n';
      for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    }
    ::MoveFileExA(partial.c_str(), record, MOVEFILE_REPLACE_EXISTING);
  }
  int exitCode = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "--wait=", 7) == 0) {
      HANDLE event = ::OpenEventA(SYNCHRONIZE, FALSE, arg + 7);
      if (!event) return 90;
      ::WaitForSingleObject(event, INFINITE);
      ::CloseHandle(event);
    } else if (std::strncmp(arg, "--sleep=", 8) == 0) {
      ::Sleep(static_cast<DWORD>(std::atoi(arg + 8)));
    } else if (std::strncmp(arg, "--exit=", 7) == 0) {
      exitCode = std::atoi(arg + 7);
    }
  }
  return exitCode;
}
