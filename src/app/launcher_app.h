// The launcher's application object: owns what the whole launcher shares,
// runs the start sequence and the exit sequence.
#pragma once

#include <string>

#include "core/config.h"
#include "core/job_runner.h"
#include "core/shared_text.h"
#include "flashkit/fpc.h"
#include "http/http_mgr.h"
#include "winlib/app.h"
#include "winlib/handle.h"

class CLauncherApp : public winlib::CWinAppEx {
 public:
  CLauncherApp();
  ~CLauncherApp() override;

  // The start sequence; false ends the launcher.
  BOOL InitInstance() override;
  // Delivers the HTTP events, then wants no more idle time until the next
  // message. The class layer's idle handlers are not run.
  BOOL OnIdle(LONG count) override;
  // The exit sequence; its result is the exit code.
  int ExitInstance() override;

  // False when another launcher runs: its window, found by caption, is brought
  // to the foreground. A command line holding " update" always may run.
  bool CheckProcessDupilcated();

  // The launch reports of the hosting platforms: each queues one GET to the
  // platform's analytics host on HttpManager and returns; the answer is only
  // logged, by the matching handler on the UI thread. Queued before Start,
  // a report leaves when the workers run.
  void ReportQQLogin(const std::string& openId, const std::string& pid);
  void Report7k7kLogin(const std::string& openId, const std::string& pt);
  void ReportPellorLogin(const std::string& openId, const std::string& pt);
  void ReportRADavLogin(const std::string& openId, const std::string& pt);
  void ReportXunleiLogin(const std::string& openId);
  void OnQQLoginReport(HttpEvent* e);
  void On7k7kLoginReport(HttpEvent* e);
  void OnPellorLoginReport(HttpEvent* e);
  void OnRADavLoginReport(HttpEvent* e);
  void OnXunleiLoginReport(HttpEvent* e);

  // Its workers start after the single-instance check; it wakes the UI
  // thread's message loop when it has events to deliver.
  HttpMgr HttpManager;
  // Work of the movie's commands done off the UI thread (a file's SHA-256);
  // results are delivered with the HTTP events, stopped at exit.
  core::JobRunner Jobs;
  // Any thread: runs the task on the UI thread when its loop next goes idle
  // (the update engine's progress and results); dropped at exit.
  void PostToUi(std::function<void()> task);
  CConfig Config;
  // Held from the single-instance check to exit; empty when none is held.
  winlib::UniqueHandle InstanceMutex;
  // The loaded player runtime, null until one is loaded; unloaded at exit.
  HFPC FlashHandle = nullptr;
  // Decimal milliseconds since 1970-01-01 UTC at start: identifies this launch.
  std::string LaunchTick;
  // The player's identity handed to the game: from the platform's start
  // arguments or the login page. Never logged.
  std::string AccessToken;
  // The game window's caption as the movie last set it (UI thread); the QQ
  // Game Hall channel looks for this window first, on the hall library's
  // thread.
  core::SharedText TargetWindowCaption;

 private:
  // Creates the movie's window as the main window; FALSE when it cannot be made.
  BOOL ShowPlayerWindow();
  // Runs the login dialog of launcher type 2; the movie's window after OK.
  BOOL ShowLoginDialog();
  // Runs the launcher dialog of launcher types 3, 4 and 11; the movie's
  // window, brought to the top, after OK.
  BOOL ShowLauncherDialog();

  // OLE started for the hosting of the login pages' browser; stopped at exit.
  bool oleInitialized_ = false;
  core::EventQueue<std::function<void()>> uiTasks_;
  DWORD uiThread_ = 0;
};

extern CLauncherApp theApp;
