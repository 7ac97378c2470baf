#include "app/crash_report.h"

#include <windows.h>
#include <dbghelp.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/log.h"

namespace {

using MiniDumpWriteDumpFn = decltype(&::MiniDumpWriteDump);

// Prepared at start, so the filter needs neither the loader nor the heap,
// either of which the failure may have left broken. The library stays loaded
// for the life of the process.
MiniDumpWriteDumpFn g_writeDump = nullptr;
char g_dumpFolder[MAX_PATH] = {};

// Only from the system folder, by its full path: never a dbghelp.dll planted
// beside the launcher or in the current folder.
MiniDumpWriteDumpFn LoadMiniDumpWriter() {
  char path[MAX_PATH];
  const UINT length = ::GetSystemDirectoryA(path, MAX_PATH);
  if (length == 0 || length + sizeof "\\dbghelp.dll" > MAX_PATH) return nullptr;
  std::strcat(path, "\\dbghelp.dll");
  const HMODULE dbghelp = ::LoadLibraryA(path);
  if (!dbghelp) return nullptr;
  return reinterpret_cast<MiniDumpWriteDumpFn>(
      reinterpret_cast<void*>(::GetProcAddress(dbghelp, "MiniDumpWriteDump")));
}

// Writes the dump of this process with the failing thread's exception into
// path; false with the error's code in lastError when it cannot.
bool WriteDump(EXCEPTION_POINTERS* exception, char (&path)[MAX_PATH], DWORD* lastError) {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  std::snprintf(path, MAX_PATH, "%scrash-%04u%02u%02u-%02u%02u%02u-%lu.dmp", g_dumpFolder, now.wYear,
                now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, ::GetCurrentProcessId());
  if (!g_writeDump) {
    *lastError = ERROR_PROC_NOT_FOUND;
    return false;
  }
  // Not a UniqueFileHandle: the filter keeps to what cannot throw or allocate.
  const HANDLE file =
      ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *lastError = ::GetLastError();
    return false;
  }
  MINIDUMP_EXCEPTION_INFORMATION info = {::GetCurrentThreadId(), exception, FALSE};
  const BOOL written = g_writeDump(::GetCurrentProcess(), ::GetCurrentProcessId(), file,
                                   MiniDumpNormal, &info, nullptr, nullptr);
  *lastError = ::GetLastError();
  ::CloseHandle(file);
  if (!written) ::DeleteFileA(path);
  return written != FALSE;
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
  // The first failing thread reports and ends the process; any other one
  // waits for that end. A failure inside the report ends it at once.
  static volatile LONG reportingThread = 0;
  const LONG self = static_cast<LONG>(::GetCurrentThreadId());
  const LONG reporter = ::InterlockedCompareExchange(&reportingThread, self, 0);
  if (reporter == self) ::TerminateProcess(::GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  if (reporter != 0) ::Sleep(INFINITE);
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  char path[MAX_PATH];
  DWORD error = 0;
  // The dump first: it is what matters, and the log may be what failed.
  if (WriteDump(exception, path, &error)) {
    WriteLog("Unhandled exception 0x%08lX at %p, crash dump: %s", record->ExceptionCode,
             record->ExceptionAddress, path);
  } else {
    WriteLog("Unhandled exception 0x%08lX at %p, no crash dump: error %lu", record->ExceptionCode,
             record->ExceptionAddress, error);
  }
  ::TerminateProcess(::GetCurrentProcess(), record->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void InstallCrashReports() {
  g_writeDump = LoadMiniDumpWriter();
  const std::string log = DocumentsLogPath();
  const std::string folder = log.substr(0, log.find_last_of('\\') + 1);
  if (folder.size() < sizeof g_dumpFolder) std::memcpy(g_dumpFolder, folder.c_str(), folder.size() + 1);
  ::SetUnhandledExceptionFilter(&ReportCrash);
}
