// The login flows as processes: the probe (login_probe.cpp) is the launcher
// with a stand-in for its login page's script. Launcher type 2 through the
// real start sequence: OK with a token opens the Flash window, whose movie
// reads the token; Cancel ends the launcher without one. The embedded
// viewer's launch report by launcher type, which ends only after the viewer
// is gone: its result reaches the application object alone.
#include "loopback_http_server.h"  // first: winsock2.h before windows.h

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "app/log.h"
#include "launcher_process.h"
#include "res/resource.h"
#include "string_table.h"

namespace {

using testing_support::AnyLineHolds;
using testing_support::ChildProcess;
using testing_support::FileUrl;
using testing_support::HasLine;
using testing_support::HttpReply;
using testing_support::LoggedBy;
using testing_support::LoopbackHttpServer;
using testing_support::ProcessResult;
using testing_support::PumpUntil;
using testing_support::TempDir;
using testing_support::TestBinDir;
using testing_support::WriteFileText;
using Strings = std::vector<std::string>;

constexpr char kProbeCaption[] = "Morvane login probe";
// The movie token.js expects this token.
constexpr char kToken[] = "openid=LOGIN-TOKEN-7,pt=web";

class LoginProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ::CreateDirectoryA(testing_support::LogFolder().c_str(), nullptr);
    exe_ = dir_.File("login_probe.exe");
    ASSERT_TRUE(::CopyFileA((TestBinDir() + "\\login_probe.exe").c_str(), exe_.c_str(), FALSE));
  }
  void TearDown() override {
    for (const char* name : {"MORVANE_LOGIN_PROBE", "MORVANE_LOGIN_PAGE", "MORVANE_PROBE_GONE_EVENT",
                             "MORVANE_PROBE_QUIT_EVENT"})
      ::SetEnvironmentVariableA(name, nullptr);
  }

  // The probe inherits the page's steps and its mode.
  void Configure(const std::string& mode, const std::string& page, const std::string& config) {
    ASSERT_TRUE(WriteFileText(dir_.File("config.txt"), config));
    ::SetEnvironmentVariableA("MORVANE_LOGIN_PROBE", mode.c_str());
    ::SetEnvironmentVariableA("MORVANE_LOGIN_PAGE", page.c_str());
  }

  // The login page at `loginPath` on the loopback host, then the movie token.js.
  std::string LoginConfig(int launcherType, const std::string& loginPath) const {
    return R"({"LauncherType": )" + std::to_string(launcherType) + R"(, "LauncherCaption": ")" + kProbeCaption +
           R"(", "SwfUrl": ")" + FileUrl(TestBinDir() + "\\movies\\token.js") + R"(", "LoginUrl": ")" +
           loginPage_.Url(loginPath) + R"(", "FlashMode": 2, "LauncherSize": {"Width": 320, "Height": 200}})";
  }

  TempDir dir_;
  std::string exe_;
  LoopbackHttpServer loginPage_;
};

TEST_F(LoginProcess, ALoginOpensTheFlashWindowAndItsMovieReadsTheToken) {
  // The launcher dialog's report of the login goes to a loopback host.
  ASSERT_TRUE(testing_support::RewriteStrings(exe_, {{IDS_ANALYTICS_URL, loginPage_.Url("/other/")}}));
  const struct {
    const char* name;
    std::string config;
    std::string page;
  } cases[] = {
      {"login dialog", LoginConfig(2, "/login"), std::string("ResizeAndCenter=640,480|StartGameV2=") + kToken},
      {"launcher dialog", LoginConfig(11, "/embed"), std::string("StartGameV2=") + kToken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configure("launcher", c.page, c.config);
    ChildProcess probe(exe_, "\"" + exe_ + "\"", dir_.path());
    ASSERT_TRUE(probe.started());
    const ProcessResult run = probe.Wait(60000);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u) << "the movie closes the launcher";
    const Strings lines = LoggedBy(run.processId);
    const auto login = std::find(lines.begin(), lines.end(), "StartGameV2 AccessToken: ***");
    const auto movie = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.rfind("*Load SwfUrl: ", 0) == 0; });
    ASSERT_NE(login, lines.end());
    ASSERT_NE(movie, lines.end()) << "the Flash window plays its movie";
    EXPECT_LT(login, movie);
    EXPECT_TRUE(HasLine(lines, "FlashLog: the token matches"));
    EXPECT_FALSE(AnyLineHolds(lines, "LOGIN-TOKEN-7")) << "the token never reaches the log";
  }
}

TEST_F(LoginProcess, TypeTwoEndsWithoutAWindowWhenTheLoginIsCancelled) {
  // An empty result and Enter leave the dialog open; ExitApp cancels it.
  Configure("launcher", "ResizeAndCenter=640,480|StartGameV2=|Enter|ExitApp", LoginConfig(2, "/login"));
  ChildProcess probe(exe_, "\"" + exe_ + "\"", dir_.path());
  ASSERT_TRUE(probe.started());
  const ProcessResult run = probe.Wait(60000);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0u);
  const Strings lines = LoggedBy(run.processId);
  EXPECT_TRUE(HasLine(lines, "ResizeAndCenter: 640, 480"));
  EXPECT_TRUE(HasLine(lines, "StartGameV2 AccessToken: ***"));
  EXPECT_FALSE(AnyLineHolds(lines, "*Load SwfUrl: ")) << "no Flash window";
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Exit Instance");
}

TEST_F(LoginProcess, TheViewersReportEndsAfterTheViewerIsGone) {
  const struct {
    int type;
    const char* platform;
  } cases[] = {{3, "7k7k"}, {4, "Pellor"}, {11, "RADav"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    // The analytics host keeps silent until it is stopped.
    LoopbackHttpServer analytics(120000);
    ASSERT_TRUE(analytics.listening());
    HttpReply silent;
    silent.delayMs = 120000;
    analytics.RouteOthers(silent);
    ASSERT_TRUE(testing_support::RewriteStrings(exe_, {{IDS_ANALYTICS_URL, analytics.Url("/other/")}}));
    const std::string openId = "SECRET-OPENID-" + std::to_string(c.type);
    Configure("viewer", "StartGameV2=pt=web,openid=" + openId,
              R"({"LauncherType": )" + std::to_string(c.type) + R"(, "LoginUrl": ")" + loginPage_.Url("/embed") +
                  R"("})");
    const std::string suffix = std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(c.type);
    const winlib::UniqueHandle gone(::CreateEventA(nullptr, TRUE, FALSE, ("MorvaneViewerGone-" + suffix).c_str()));
    const winlib::UniqueHandle quit(::CreateEventA(nullptr, TRUE, FALSE, ("MorvaneProbeQuit-" + suffix).c_str()));
    ::SetEnvironmentVariableA("MORVANE_PROBE_GONE_EVENT", ("MorvaneViewerGone-" + suffix).c_str());
    ::SetEnvironmentVariableA("MORVANE_PROBE_QUIT_EVENT", ("MorvaneProbeQuit-" + suffix).c_str());

    ChildProcess probe(exe_, "\"" + exe_ + "\"", dir_.path());
    ASSERT_TRUE(probe.started());
    ASSERT_EQ(::WaitForSingleObject(gone.get(), 60000), WAIT_OBJECT_0) << "the viewer entered the game and went";
    ASSERT_TRUE(PumpUntil([&] { return !analytics.Requests().empty(); }, 30000)) << "the report is on its way";
    const std::string report = analytics.Requests().front();
    EXPECT_TRUE(std::regex_match(report, std::regex("/other/WD_VASKLoss\\.ashx\\?StepID=StartPatcher&OpenID=" + openId +
                                                    "&Tick=\\d+&InProgress=0&LogonID=\\d+&P1=&P2=&P3=&MAC=[0-9A-F%]*"
                                                    "&PF=web&pid=web")))
        << report;
    const std::string result = std::string(c.platform) + " UserLoginAnalysis: ";
    EXPECT_FALSE(AnyLineHolds(LoggedBy(probe.id()), result)) << "no result while the host is silent";

    // The host goes away: the report fails, and its result is logged by the
    // application, long after the viewer.
    analytics.Stop();
    const std::string data = std::string(c.platform) + " UserLoginAnalysisData: ";
    EXPECT_TRUE(PumpUntil([&] { return HasLine(LoggedBy(probe.id()), data); }, 30000));
    ::SetEvent(quit.get());
    const ProcessResult run = probe.Wait(30000);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    const Strings lines = LoggedBy(run.processId);
    // The login, then (after the viewer went) the failed report, then the exit.
    const std::regex failed(result + "1, " + analytics.Url("/other/WD_VASKLoss\\.ashx\\?StepID=StartPatcher") +
                            "&OpenID=\\*\\*\\*&.*&PF=\\*\\*\\*&pid=\\*\\*\\*");
    const Strings expected = {"StartGameV2 AccessToken: ***", "Token Args: ***", "    openid = ***", "    pt = ***",
                              "(the failed report)", data, "Exit Instance"};
    Strings seen;
    for (const std::string& line : lines) {
      if (std::regex_match(line, failed)) {
        seen.push_back("(the failed report)");
      } else if (std::find(expected.begin(), expected.end(), line) != expected.end() || line.rfind(result, 0) == 0) {
        seen.push_back(line);
      }
    }
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(AnyLineHolds(lines, openId)) << "the open id never reaches the log";
  }
}

}  // namespace
