// The launch reports of the hosting platforms and their result handlers.
// A report is made on the UI thread, sent by an HTTP worker and its answer
// logged on the UI thread; nothing else is done with it and nothing is retried.
#include <windows.h>

#include <string>
#include <utility>

#include "app/launcher_app.h"
#include "app/log.h"
#include "app/module_info.h"
#include "core/launch_report.h"
#include "core/launch_tick.h"
#include "res/resource.h"
#include "util/mac_address.h"

namespace {

using ReportHandler = HttpCallbackT<CLauncherApp>::Handler;

// A report shares the single HTTP worker with the movie's downloads: an
// analytics host that does not answer may hold them up this long at most.
constexpr uint32_t kReportTimeLimitMs = 10000;

std::string NowMilliseconds() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return LaunchTickFromFileTime((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

void QueueReport(CLauncherApp& app, UINT hostId, const std::string& openId, core::QueryPairs keys,
                 ReportHandler handler) {
  core::LaunchReport report;
  report.openId = openId;
  report.tick = NowMilliseconds();
  report.logonId = app.LaunchTick;
  report.mac = GetMacAddress();
  report.platform = std::move(keys);

  auto* task = new HttpDownloadStringTask;
  // The analytics host's base address is a setting of the build in the string table.
  task->url = core::LaunchReportUrl(LoadResourceString(hostId), report);
  task->timeLimitMs = kReportTimeLimitMs;
  task->callback.reset(new HttpCallbackT<CLauncherApp>(&app, handler));
  app.HttpManager.AddTask(task);
}

// The address shows without the player's identity and the platform's values.
void LogResult(const char* platform, HttpEvent* e) {
  if (e->task->type != HTTP_TASK_STRING) return;
  const auto* task = static_cast<const HttpDownloadStringTask*>(e->task);
  WriteLog("%s UserLoginAnalysis: %d, %s", platform, static_cast<int>(e->type),
           core::LaunchReportUrlForLog(task->url).c_str());
  WriteLog("%s UserLoginAnalysisData: %s", platform, task->content.c_str());
}

}  // namespace

void CLauncherApp::ReportQQLogin(const std::string& openId, const std::string& pid) {
  QueueReport(*this, IDS_QQ_ANALYTICS_URL, openId, core::QQReportKeys(pid),
              &CLauncherApp::OnQQLoginReport);
}

void CLauncherApp::Report7k7kLogin(const std::string& openId, const std::string& pt) {
  QueueReport(*this, IDS_ANALYTICS_URL, openId, core::WebLoginReportKeys(pt),
              &CLauncherApp::On7k7kLoginReport);
}

void CLauncherApp::ReportPellorLogin(const std::string& openId, const std::string& pt) {
  QueueReport(*this, IDS_ANALYTICS_URL, openId, core::WebLoginReportKeys(pt),
              &CLauncherApp::OnPellorLoginReport);
}

void CLauncherApp::ReportRADavLogin(const std::string& openId, const std::string& pt) {
  QueueReport(*this, IDS_ANALYTICS_URL, openId, core::WebLoginReportKeys(pt),
              &CLauncherApp::OnRADavLoginReport);
}

void CLauncherApp::ReportXunleiLogin(const std::string& openId) {
  QueueReport(*this, IDS_ANALYTICS_URL, openId, core::XunleiReportKeys(),
              &CLauncherApp::OnXunleiLoginReport);
}

void CLauncherApp::OnQQLoginReport(HttpEvent* e) { LogResult("QQ", e); }
void CLauncherApp::On7k7kLoginReport(HttpEvent* e) { LogResult("7k7k", e); }
void CLauncherApp::OnPellorLoginReport(HttpEvent* e) { LogResult("Pellor", e); }
void CLauncherApp::OnRADavLoginReport(HttpEvent* e) { LogResult("RADav", e); }
void CLauncherApp::OnXunleiLoginReport(HttpEvent* e) { LogResult("Xunlei", e); }
