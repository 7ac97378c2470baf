#include <windows.h>

#include <cstdio>
#include <exception>

#include "app/log.h"
#include "core/movie_request.h"
#include "flash/player_wnd.h"
#include "flashkit/fpc.h"

using Wnd = CTransparentFlashPlayerControlWnd;

Wnd::CTransparentFlashPlayerControlWnd()
    : commandTable_{
          {"GETACCESSTOKEN", &Wnd::OnGetAccessToken},
          {"SETCONFIG", &Wnd::OnSetConfig},
          {"CLEARCACHE", &Wnd::OnClearCache},
          {"GET_NFOLDER", &Wnd::OnGetNFolder},
          {"GET_ENVIRONMENT", &Wnd::OnGetEnvironment},
          {"SET_ENVIRONMENT", &Wnd::OnSetEnvironment},
          {"GET_MACADDR", &Wnd::OnGetMacAddr},
          {"WART_AND_CLOSE", &Wnd::OnWaitAndClose},
          {"GET_CURRENT_PROCESS_ID", &Wnd::OnGetCurrentProcessId},
          {"GET_EXE_VER", &Wnd::OnGetExeVer},
          {"START_MOVE", &Wnd::OnStartMove},
          {"GET_VERSION", &Wnd::OnGetVersion},
          {"GET_WINDOWS_VER", &Wnd::OnGetWindowsVer},
          {"KILL_PROCESS", &Wnd::OnKillProcess},
          {"GET_PROCESS", &Wnd::OnGetProcess},
          {"GET_PARENT_FILE", &Wnd::OnGetParentFile},
          {"GET_CMD", &Wnd::OnGetCmd},
          {"CLOSE_WINDOWS", &Wnd::OnCloseWindows},
          {"MIN_WINDOWS", &Wnd::OnMinWindows},
          {"RETURN_WINDOWS", &Wnd::OnReturnWindows},
          {"DELETE_CATALOGUE", &Wnd::OnDeleteCatalogue},
          {"DELETE_SUB_DIRECTORY", &Wnd::OnDeleteSubDirectory},
          {"READ_FILE", &Wnd::OnReadFile},
          {"WRITE_FILE", &Wnd::OnWriteFile},
          {"COMPRESS", &Wnd::OnCompress},
          {"LOAD_SWF", &Wnd::OnLoadSwf},
          {"CALCULATE_MD5", &Wnd::OnCalculateMd5},
          {"DECOMPRESS", &Wnd::OnDecompress},
          {"FILE_REPLACE_NAME", &Wnd::OnFileReplaceName},
          {"DELETE_FILE", &Wnd::OnDeleteFile},
          {"START_DOWNLOAD", &Wnd::OnStartDownload},
          {"HAVE_THIS_FILE", &Wnd::OnHaveThisFile},
          {"BEGIN_GAME", &Wnd::OnBeginGame},
          {"RUN_FILE_AND_STOP", &Wnd::OnRunFileAndStop},
          {"RUN_FILE", &Wnd::OnRunFile},
          {"LOG", &Wnd::OnLog},
          // Added to the original table: resumable downloads, transfer
          // control, release signatures and manifests, and the commit of a
          // release.
          {"FETCH_FILE", &Wnd::OnFetchFile},
          {"FETCH_CANCEL", &Wnd::OnFetchCancel},
          {"FETCH_CANCEL_ALL", &Wnd::OnFetchCancelAll},
          {"TRANSFERS_PAUSE", &Wnd::OnTransfersPause},
          {"TRANSFERS_RESUME", &Wnd::OnTransfersResume},
          {"BANDWIDTH_LIMIT", &Wnd::OnBandwidthLimit},
          {"FREE_SPACE", &Wnd::OnFreeSpace},
          {"CALCULATE_SHA256", &Wnd::OnCalculateSha256},
          {"VERIFY_SIGNATURE", &Wnd::OnVerifySignature},
          {"CHECK_MANIFEST", &Wnd::OnCheckManifest},
          {"RELEASE_STATE", &Wnd::OnReleaseState},
          {"COMMIT_RELEASE", &Wnd::OnCommitRelease},
          {"UPDATE_CHECK", &Wnd::OnUpdateCheck},
          {"UPDATE_APPLY", &Wnd::OnUpdateApply},
          {"UPDATE_CANCEL", &Wnd::OnUpdateCancel},
      } {}

Wnd::~CTransparentFlashPlayerControlWnd() { commandTable_.clear(); }

// The object deletes itself here, so it must have been made with new, and nothing may use or
// delete it afterwards.
void Wnd::PostNcDestroy() { delete this; }

namespace {

// A failure that cannot even be logged (no memory left) loses its line, not
// the process.
void LogCommandFailure(const char* command, const char* what) noexcept {
  // WriteLog builds strings and may throw for lack of memory; an exception leaving this noexcept
  // function would end the process.
  try {
    WriteLog("CmdHandler failed: %s, %s", command, what);
  } catch (...) {
  }
}

}  // namespace

void Wnd::DispatchFSCommand(const char* command, const char* arguments) {
  // Called from inside the player's window procedure: nothing may unwind
  // into it. A command whose handler throws is logged and gets no reply.
  try {
    // The handler runs to its end before the player gets control back, so a slow one holds up the
    // window's messages.
    RunFSCommand(command, arguments);
  } catch (const std::exception& error) {
    LogCommandFailure(command, error.what());
  } catch (...) {
    LogCommandFailure(command, "unknown exception");
  }
}

void Wnd::RunFSCommand(const char* command, const char* arguments) {
  WriteLog("DispatchFSCommand: %s\t%s", command, arguments);
  const auto entry = commandTable_.find(command);
  if (entry == commandTable_.end()) {
    // The name is the movie's: data for the message, never a format.
    char text[1023];
    // A name too long for the buffer is cut to fit, always with its terminating zero, and then
    // loses the line feed.
    std::snprintf(text, sizeof text, "CmdHandler is not found: %s\n", command);
    ::OutputDebugStringA(text);
    WriteLog("%s", text);
    // An unknown name ends here, so the movie gets no COMPLETE_EVENT for it.
    return;
  }
  // args lives only until the handler returns; work that goes on after that needs its own copy.
  CommandArgs args = SplitCommandArgs(arguments);
  (this->*entry->second)(args);
}

void Wnd::CallMovieFunction(const char* name, const std::string& text) {
  const std::string request = BuildInvokeRequest(name, text);
  // The two null pointers leave no place for an answer, so whatever the movie's function returns
  // is dropped.
  FPCCallFunctionA(controlWindow_, request.c_str(), nullptr, nullptr);
}

void Wnd::SendCompleteEvent(const std::string& word) { CallMovieFunction("COMPLETE_EVENT", word); }

void Wnd::SendCompleteEvent(const std::string& word, const std::string& value) {
  CallMovieFunction("COMPLETE_EVENT", word + "," + value);
}

void Wnd::SendCompleteEvent(const std::string& word, const std::string& value1,
                            const std::string& value2) {
  // The order is fixed and an empty value keeps its comma: word X with values a and b sends X,a,b,
  // and with an empty first value X,,b.
  CallMovieFunction("COMPLETE_EVENT", word + "," + value1 + "," + value2);
}
