#include "app/crash_report.h"

#include <windows.h>
#include <dbghelp.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/log.h"
#include "winlib/handle.h"

namespace {

using MiniDumpWriteDumpFn = decltype(&::MiniDumpWriteDump);

// Prepared at start, so the report needs neither the loader nor the shell,
// which the failure may have left broken. The library stays loaded for the
// life of the process.
MiniDumpWriteDumpFn g_writeDump = nullptr;
char g_dumpFolder[MAX_PATH] = {};

// A report may take this long; then the process ends without it.
constexpr DWORD kReportTimeoutMs = 60 * 1000;

// The code reported for a C++ exception nobody caught ("\xE0CPP": the
// customer bit set, as system codes never have it).
constexpr DWORD kUncaughtCppException = 0xE0435050;
// What that exception said, when it said anything; written once, by the
// thread that reports.
char g_uncaughtWhat[256] = {};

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

struct Failure {
  DWORD threadId;
  EXCEPTION_POINTERS* exception;
};

// Writes the dump of this process with the failing thread's exception into
// path; false with the error's code in lastError when it cannot.
bool WriteDump(const Failure& failure, char (&path)[MAX_PATH], DWORD* lastError) {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  std::snprintf(path, MAX_PATH, "%scrash-%04u%02u%02u-%02u%02u%02u-%lu.dmp", g_dumpFolder, now.wYear,
                now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, ::GetCurrentProcessId());
  if (!g_writeDump) {
    *lastError = ERROR_PROC_NOT_FOUND;
    return false;
  }
  winlib::UniqueFileHandle file(
      ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    *lastError = ::GetLastError();
    return false;
  }
  MINIDUMP_EXCEPTION_INFORMATION info = {failure.threadId, failure.exception, FALSE};
  const BOOL written = g_writeDump(::GetCurrentProcess(), ::GetCurrentProcessId(), file.get(),
                                   MiniDumpNormal, &info, nullptr, nullptr);
  *lastError = ::GetLastError();
  file.reset();
  if (!written) ::DeleteFileA(path);
  return written != FALSE;
}

// The dump first: it is what matters, and the log may be what failed.
DWORD WINAPI WriteReport(void* parameter) {
  const Failure& failure = *static_cast<const Failure*>(parameter);
  const EXCEPTION_RECORD* record = failure.exception->ExceptionRecord;
  char path[MAX_PATH];
  DWORD error = 0;
  if (g_uncaughtWhat[0]) WriteLog("Uncaught C++ exception: %s", g_uncaughtWhat);
  if (WriteDump(failure, path, &error)) {
    WriteLog("Unhandled exception 0x%08lX at %p in thread %lu, crash dump: %s", record->ExceptionCode,
             record->ExceptionAddress, failure.threadId, path);
  } else {
    WriteLog("Unhandled exception 0x%08lX at %p in thread %lu, no crash dump: error %lu",
             record->ExceptionCode, record->ExceptionAddress, failure.threadId, error);
  }
  return 0;
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
  // The first failing thread reports and ends the process; any other one
  // (the report's writer too) waits for that end. A failure inside a report
  // written on the failing thread itself ends the process at once.
  static volatile LONG reportingThread = 0;
  const DWORD self = ::GetCurrentThreadId();
  const LONG reporter = ::InterlockedCompareExchange(&reportingThread, static_cast<LONG>(self), 0);
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  if (reporter == static_cast<LONG>(self)) ::TerminateProcess(::GetCurrentProcess(), code);
  if (reporter != 0) ::Sleep(INFINITE);

  // Written by a thread of its own: the failing thread may have no stack
  // left (an overflow), or hold the log's lock, which would wait forever.
  Failure failure = {self, exception};
  winlib::UniqueHandle writer(::CreateThread(nullptr, 0, &WriteReport, &failure, 0, nullptr));
  if (writer) {
    ::WaitForSingleObject(writer.get(), kReportTimeoutMs);
  } else {
    WriteReport(&failure);
  }
  ::TerminateProcess(::GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

// The runtime's std::terminate: for a C++ exception that no handler catches
// it runs on the throwing thread before anything is unwound, so the dump's
// stack still shows where it was thrown. Reported as an exception of its own
// code, whatever the reason for the termination.
[[noreturn]] void ReportTermination() {
  CONTEXT context = {};
  ::RtlCaptureContext(&context);
  if (const std::exception_ptr thrown = std::current_exception()) {
    try {
      std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
      std::snprintf(g_uncaughtWhat, sizeof g_uncaughtWhat, "%s", e.what());
    } catch (...) {
      std::snprintf(g_uncaughtWhat, sizeof g_uncaughtWhat, "%s", "not a std::exception");
    }
  }
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = kUncaughtCppException;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = reinterpret_cast<void*>(
#ifdef _WIN64
      context.Rip
#else
      context.Eip
#endif
  );
  EXCEPTION_POINTERS pointers = {&record, &context};
  ReportCrash(&pointers);
  ::TerminateProcess(::GetCurrentProcess(), kUncaughtCppException);
  std::abort();  // not reached: for the compiler
}

}  // namespace

void InstallCrashReports() {
  g_writeDump = LoadMiniDumpWriter();
  const std::string log = DocumentsLogPath();
  const std::string folder = log.substr(0, log.find_last_of('\\') + 1);
  if (folder.size() < sizeof g_dumpFolder) std::memcpy(g_dumpFolder, folder.c_str(), folder.size() + 1);
  ::SetUnhandledExceptionFilter(&ReportCrash);
  std::set_terminate(&ReportTermination);
}
