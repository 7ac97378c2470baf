// The window that shows the launcher's movie and serves its commands.
// The movie sends FSCommands (a name and one argument text); the command
// table maps each name to a handler of this object, which replies by calling
// the movie's "COMPLETE_EVENT" function. Everything here runs on the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "app/update_run.h"
#include "core/command_args.h"
#include "update/update_engine.h"
#include "winlib/wnd.h"

struct HttpEvent;
namespace core {
enum class MovieVerdict;
}

class CTransparentFlashPlayerControlWnd : public winlib::CWnd {
 public:
  CTransparentFlashPlayerControlWnd();
  ~CTransparentFlashPlayerControlWnd() override;

  // Logs the command, splits its arguments and runs its handler; an unknown
  // name is logged and gets no reply, and so is a handler that throws: no
  // exception leaves this call.
  void DispatchFSCommand(const char* command, const char* arguments);

  // Calls the movie's function `name` with one string argument.
  void CallMovieFunction(const char* name, const std::string& text);
  // "COMPLETE_EVENT" with the word, or the word and its values joined by commas.
  void SendCompleteEvent(const std::string& word);
  void SendCompleteEvent(const std::string& word, const std::string& value);
  void SendCompleteEvent(const std::string& word, const std::string& value1,
                         const std::string& value2);

  // Progress and completion of the movie's downloads, from the HTTP manager.
  void HttpMgrEvent(HttpEvent* event);
  // The same for its resumable downloads.
  void FetchEvent(HttpEvent* event);

  // The Flash control's window: calls into the movie go there.
  HWND ControlWindow() const { return controlWindow_; }
  void SetControlWindow(HWND control) { controlWindow_ = control; }

  // Logs and loads the first movie, with a cache-defeating suffix except
  // for "file:" URLs and launcher type 3 (see LoadMovie).
  void LoadMovieUrl(const std::string& url);
  // Loads url into the control, replacing the running movie: a "file:" URL
  // at once; any other only when the launcher has fetched the movie and its
  // signature on its job thread and the release keys signed its bytes
  // (otherwise the refusal window, and the launcher ends). A build with
  // MORVANE_UNSIGNED_MOVIE loads every URL at once.
  void LoadMovie(const std::string& url);

 protected:
  // Paints the movie's frame, drags the window with the left button, and in
  // the bordered variant hands every message of the frame to the control.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void PostNcDestroy() override;

 private:
  using CmdHandler = void (CTransparentFlashPlayerControlWnd::*)(CommandArgs& args);

  // The dispatch itself, which may throw.
  void RunFSCommand(const char* command, const char* arguments);

  // The movie load numbered `load`, of a URL that must be signed.
  void LoadSignedMovie(const std::string& url, uint64_t load);
  // Tells the user why the movie at url does not run; once that is
  // dismissed, destroys the window, which ends the launcher.
  void RefuseMovie(core::MovieVerdict verdict, const std::string& url);

  // Window and process commands.
  void OnCloseWindows(CommandArgs& args);
  void OnMinWindows(CommandArgs& args);
  void OnReturnWindows(CommandArgs& args);
  void OnStartMove(CommandArgs& args);
  void OnWaitAndClose(CommandArgs& args);
  void OnKillProcess(CommandArgs& args);
  void OnGetProcess(CommandArgs& args);
  void OnGetCurrentProcessId(CommandArgs& args);
  void OnGetCmd(CommandArgs& args);
  void OnGetParentFile(CommandArgs& args);
  void OnRunFile(CommandArgs& args);
  void OnRunFileAndStop(CommandArgs& args);
  void OnBeginGame(CommandArgs& args);

  // File commands.
  void OnDeleteCatalogue(CommandArgs& args);
  void OnDeleteSubDirectory(CommandArgs& args);
  void OnReadFile(CommandArgs& args);
  void OnWriteFile(CommandArgs& args);
  void OnFileReplaceName(CommandArgs& args);
  void OnDeleteFile(CommandArgs& args);
  void OnHaveThisFile(CommandArgs& args);
  void OnGetNFolder(CommandArgs& args);
  void OnClearCache(CommandArgs& args);

  // Environment and information commands.
  void OnGetAccessToken(CommandArgs& args);
  void OnSetConfig(CommandArgs& args);
  void OnGetEnvironment(CommandArgs& args);
  void OnSetEnvironment(CommandArgs& args);
  void OnGetMacAddr(CommandArgs& args);
  void OnGetExeVer(CommandArgs& args);
  void OnGetVersion(CommandArgs& args);
  void OnGetWindowsVer(CommandArgs& args);

  // Transfer, checksum and decompression commands.
  void OnStartDownload(CommandArgs& args);
  void OnLoadSwf(CommandArgs& args);
  void OnCalculateMd5(CommandArgs& args);
  void OnDecompress(CommandArgs& args);
  void OnLog(CommandArgs& args);
  void OnCompress(CommandArgs& args);
  // A file's release signature, and a manifest's content by the rules of
  // the publisher and the engine, checked on the application's job thread.
  void OnVerifySignature(CommandArgs& args);
  void OnCheckManifest(CommandArgs& args);

  // Resumable downloads and the control of all transfers.
  void OnFetchFile(CommandArgs& args);
  void OnFetchCancel(CommandArgs& args);
  void OnFetchCancelAll(CommandArgs& args);
  void OnTransfersPause(CommandArgs& args);
  void OnTransfersResume(CommandArgs& args);
  void OnBandwidthLimit(CommandArgs& args);
  void OnFreeSpace(CommandArgs& args);
  void OnCalculateSha256(CommandArgs& args);

  // The installed release and the all-or-nothing commit of a staged one,
  // both on the application's job thread.
  void OnReleaseState(CommandArgs& args);
  void OnCommitRelease(CommandArgs& args);

  // The update engine, on a thread of its own, one run at a time.
  void OnUpdateCheck(CommandArgs& args);
  void OnUpdateApply(CommandArgs& args);
  void OnUpdateCancel(CommandArgs& args);
  bool StartUpdateRun(CommandArgs& args, const char* command, const char* failedWord, std::string* folder,
                      update::UpdateSettings* settings);

  // Where the press that started a drag happened, in screen coordinates.
  int32_t pressCursorX_ = 0;
  int32_t pressCursorY_ = 0;
  int32_t pressLeft_ = 0;
  int32_t pressTop_ = 0;
  bool dragging_ = false;
  // The object's own window in the layered variant, its child in the bordered one.
  HWND controlWindow_ = nullptr;
  // Held by the window alone: the results of jobs it started (a digest, a
  // signature) reply only while it exists.
  std::shared_ptr<bool> lifetime_ = std::make_shared<bool>(true);
  // Counts the movie loads: a checked movie arriving after a later load
  // began is dropped.
  uint64_t movieLoads_ = 0;
  // The resumable downloads not finished yet, by local path: what cancels each.
  std::multimap<std::string, std::shared_ptr<std::atomic<bool>>> fetches_;
  // The update engine's run, finished or not; ending it waits for its thread.
  std::unique_ptr<UpdateRun> updateRun_;
  // The release the last UPDATE_CHECK fetched: an UPDATE_APPLY of the same
  // folder and mirrors soon after starts from it.
  struct CheckedRelease {
    std::string folder, urls;
    uint64_t atMs = 0;
    update::SignedRelease release;
  };
  std::unique_ptr<CheckedRelease> checkedRelease_;
  // Filled once by the constructor; names are matched exactly.
  std::map<std::string, CmdHandler> commandTable_;
};

// Creates the movie's window (layered, or a bordered frame when the
// configuration asks for it), loads the first movie and returns the window's
// object, which deletes itself when its window is destroyed. Null when the
// window cannot be made (no runtime is loaded).
CTransparentFlashPlayerControlWnd* CreatePlayerWindow();
