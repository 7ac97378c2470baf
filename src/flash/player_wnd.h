// The window that shows the launcher's movie and serves its commands.
// The movie sends FSCommands (a name and one argument text); the command
// table maps each name to a handler of this object, which replies by calling
// the movie's "COMPLETE_EVENT" function. Everything here runs on the UI thread.
#pragma once

#include <map>
#include <string>

#include "core/command_args.h"
#include "winlib/wnd.h"

struct HttpEvent;

class CTransparentFlashPlayerControlWnd : public winlib::CWnd {
 public:
  CTransparentFlashPlayerControlWnd();
  ~CTransparentFlashPlayerControlWnd() override;

  // Logs the command, splits its arguments and runs its handler; an unknown
  // name is logged and gets no reply.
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

  // The Flash control's window: calls into the movie go there.
  HWND ControlWindow() const { return controlWindow_; }
  void SetControlWindow(HWND control) { controlWindow_ = control; }

 protected:
  void PostNcDestroy() override;

 private:
  using CmdHandler = void (CTransparentFlashPlayerControlWnd::*)(CommandArgs& args);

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

  // Filled once by the constructor; names are matched exactly.
  std::map<std::string, CmdHandler> commandTable_;
  HWND controlWindow_ = nullptr;
};
