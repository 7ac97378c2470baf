// The real launcher started as the QQ Game Hall and the XunLei box start it:
// its start arguments checked through the log, the exit code, the connection
// text that the hall's library (a stand-in) receives and the launch report
// that a loopback analytics host receives. The copy of the launcher under
// test has its analytics hosts rewritten in its string table.
#include "loopback_http_server.h"  // first: winsock2.h before windows.h

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "app/log.h"
#include "launcher_process.h"
#include "res/resource.h"
#include "string_table.h"
#include "winlib/handle.h"

namespace {

using testing_support::ChildProcess;
using testing_support::LoadedString;
using testing_support::LoggedBy;
using testing_support::LoopbackHttpServer;
using testing_support::ProcessResult;
using testing_support::PumpUntil;
using testing_support::ReadFileText;
using testing_support::RewriteStrings;
using testing_support::TempDir;
using testing_support::TestBinDir;
using testing_support::WriteFileText;
using Strings = std::vector<std::string>;

constexpr DWORD kRefused = 0xFFFFFFFF;

// What the start-argument readers logged: the lines after the configuration
// ("WorkingPath: ...") and before the single-instance check, or to the end.
Strings StartArgumentLines(const Strings& messages) {
  auto first = messages.begin();
  while (first != messages.end() && first->rfind("WorkingPath: ", 0) != 0) ++first;
  if (first != messages.end()) ++first;
  auto last = first;
  while (last != messages.end() && *last != "CheckProcessDupilcated 1: ***") ++last;
  return Strings(first, last);
}

void SetEnv(const char* name, const std::string& value) { ::SetEnvironmentVariableA(name, value.c_str()); }

// A path as a JSON string's content.
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The visible top-level window of a process.
HWND WindowOf(DWORD processId) {
  return testing_support::FindWindowOf(processId, [](HWND) { return true; });
}

class PlatformStart : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string logPath = DocumentsLogPath();
    ::CreateDirectoryA(logPath.substr(0, logPath.find_last_of('\\')).c_str(), nullptr);
    ASSERT_TRUE(server_.listening());
    exe_ = dir_.File("launcher.exe");
    ASSERT_TRUE(::CopyFileA((TestBinDir() + "\\launcher.exe").c_str(), exe_.c_str(), FALSE));
    ASSERT_TRUE(::CopyFileA((TestBinDir() + "\\qq_hall\\QQGameProcMsgHelper.dll").c_str(),
                            dir_.File("QQGameProcMsgHelper.dll").c_str(), FALSE));
    // The two hosts told apart by a folder in their base addresses.
    ASSERT_TRUE(RewriteStrings(exe_, {{IDS_QQ_ANALYTICS_URL, server_.Url("/qq")},
                                      {IDS_ANALYTICS_URL, server_.Url("/other/")}}));
    hallRecord_ = dir_.File("hall-record.txt");
    SetEnv("MORVANE_QQ_DOUBLE_RECORD", hallRecord_);
  }
  void TearDown() override {
    ::SetEnvironmentVariableA("MORVANE_QQ_DOUBLE_RECORD", nullptr);
  }

  // The analytics requests since `before`.
  Strings ReportsSince(size_t before) const {
    const Strings all = server_.Requests();
    return Strings(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
  }

  LoopbackHttpServer server_;
  TempDir dir_;
  std::string exe_;
  std::string hallRecord_;
};

TEST_F(PlatformStart, RewrittenHostsKeepTheOtherStrings) {
  EXPECT_EQ(LoadedString(exe_, IDS_QQ_ANALYTICS_URL), server_.Url("/qq"));
  EXPECT_EQ(LoadedString(exe_, IDS_ANALYTICS_URL), server_.Url("/other/"));
  EXPECT_EQ(LoadedString(exe_, IDS_LAUNCHER_CAPTION), "TarvikLauncher");
  EXPECT_EQ(LoadedString(exe_, IDS_MORE_HTTP_LOG), "True");
  // The build's own hosts, with their scheme.
  const std::string built = TestBinDir() + "\\launcher.exe";
  EXPECT_EQ(LoadedString(built, IDS_QQ_ANALYTICS_URL).rfind("http", 0), 0u);
  EXPECT_EQ(LoadedString(built, IDS_ANALYTICS_URL).rfind("http", 0), 0u);
}

TEST_F(PlatformStart, ArgumentsFromTheCommandLine) {
  const std::string path = exe_;
  const std::string quoted = "\"" + exe_ + "\" ";
  // A bare file name is shorter than the full path: the first characters of
  // the arguments go (here the padding), the rest is read.
  const std::string padding(path.size() - std::string("launcher.exe ").size(), 'Q');
  const std::string qqHead = R"(/qq/WD_VASKLoss\.ashx\?StepID=StartPatcher&OpenID=)";
  const std::string otherHead = R"(/other/WD_VASKLoss\.ashx\?StepID=StartPatcher&OpenID=)";
  const std::string middle = R"(&Tick=\d{13}&InProgress=0&LogonID=\d{13}&P1=&P2=&P3=&MAC=[0-9A-F%]*)";
  const std::string qqStart[] = {"Start Cmd: ***", "QQ Sdk Args: ***"};
  const std::string xlStart[] = {"Start XunLeiBox Cmd: ***", "XunLei Sdk Args: ***"};
  const struct {
    const char* name;
    int type;
    std::string commandLine;
    bool bareName;   // started from its own folder by the file name
    DWORD exitCode;
    Strings lines;   // logged by the readers
    std::string hall;  // what the hall's library received
    std::string report;  // the request's pattern; empty: none
    std::string secret;  // never in the log
  } cases[] = {
      {"quoted path and three pairs", 1, quoted + "ID=SECRETQQ42,PID=7,PROCPARA=HALL-TEXT", false, 0,
       {qqStart[0], qqStart[1], "    ID = *** ", "    PID = *** ", "    PROCPARA = *** ",
        "QQHallMsgHelper::InitQQHallHelper rtv: 77"},
       "Initialize\nSetEventHandler set\nConnect HALL-TEXT\n",
       qqHead + "SECRETQQ42" + middle + "&Pid=7", "SECRETQQ42"},
      {"lower case", 1, quoted + "id=secretqq43,pid=8", false, 0,
       {qqStart[0], qqStart[1], "    ID = *** ", "    PID = *** "}, "",
       qqHead + "SECRETQQ43" + middle + "&Pid=8", "ecretqq43"},
      {"only PID", 1, quoted + "PID=7", false, 0, {qqStart[0], qqStart[1], "    PID = *** "}, "", "", ""},
      {"two ID pairs, the first wins", 1, quoted + "ID=FIRST44,ID=SECOND45", false, 0,
       {qqStart[0], qqStart[1], "    ID = *** "}, "", qqHead + "FIRST44" + middle, "FIRST44"},
      {"value holding '='", 1, quoted + "ID=SECRETQQ46,PROCPARA=A=B", false, 0,
       {qqStart[0], qqStart[1], "    ID = *** ", "    PROCPARA = *** ",
        "QQHallMsgHelper::InitQQHallHelper rtv: 77"},
       "Initialize\nSetEventHandler set\nConnect A=B\n", qqHead + "SECRETQQ46" + middle, "SECRETQQ46"},
      {"no arguments", 1, "\"" + exe_ + "\"", false, kRefused,
       {qqStart[0], "Launcher is QQSdk, must start by QQGame Hall!!"}, "", "", ""},
      {"bare file name, short arguments", 1, "launcher.exe ID=SECRETQQ47", true, kRefused,
       {qqStart[0], "Launcher is QQSdk, must start by QQGame Hall!!"}, "", "", "SECRETQQ47"},
      {"bare file name, first characters lost", 1, "launcher.exe " + padding + "ZZZ=1,ID=SECRETQQ48", true,
       0, {qqStart[0], qqStart[1], "    ID = *** ", "    ZZZ = *** "}, "",
       qqHead + "SECRETQQ48" + middle, "SECRETQQ48"},
      {"XunLei, mixed case and a second pair", 10, quoted + "OpenID=SecretXL49&GameID=Nine", false, 0,
       {xlStart[0], xlStart[1], "    gameid = *** ", "    openid = *** "}, "",
       otherHead + "secretxl49" + middle + "&Pid=xunlei&PF=xunlei", "ecretxl49"},
      {"XunLei, one pair", 10, quoted + "openid=solo50", false, 0,
       {xlStart[0], xlStart[1], "    openid = *** "}, "",
       otherHead + "solo50" + middle + "&Pid=xunlei&PF=xunlei", "solo50"},
      {"XunLei, empty pairs and a trailing '&'", 10, quoted + "a=1&&openid=gap51&", false, 0,
       {xlStart[0], xlStart[1], "    a = *** ", "    openid = *** "}, "",
       otherHead + "gap51" + middle + "&Pid=xunlei&PF=xunlei", "gap51"},
      {"XunLei, no arguments", 10, "\"" + exe_ + "\"", false, kRefused,
       {xlStart[0], "The platform of Launcher is XunLei, must start by XunLeiBox!!"}, "", "", ""},
      {"XunLei, no openid", 10, quoted + "id=1", false, kRefused,
       {xlStart[0], "The platform of Launcher is XunLei, must start by XunLeiBox!!"}, "", "", ""},
      {"other types read nothing", 11, quoted + "ID=SECRETQQ52,openid=x", false, 0, {}, "", "",
       "SECRETQQ52"},
  };
  // Types 1 and 10 show their movie (one that only plays) once they have started.
  const std::string movie = "file:///" + TestBinDir() + "\\movies\\second.js";
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteFileText(dir_.File("config.txt"), "{\"LauncherType\": " + std::to_string(c.type) +
                                                           ", \"SwfUrl\": \"" + Escaped(movie) + "\"}"));
    ::DeleteFileA(DocumentsLogPath().c_str());
    ::DeleteFileA(hallRecord_.c_str());
    const size_t before = server_.Requests().size();
    ChildProcess launcher(exe_, c.commandLine, dir_.path());
    ASSERT_TRUE(launcher.started()) << c.name;
    const bool shows = (c.type == 1 || c.type == 10) && c.exitCode != kRefused;
    if (shows) {
      // The report leaves once the HTTP worker runs; its answer is logged on
      // the UI thread. Then the player closes the launcher.
      const std::string platform = c.type == 1 ? "QQ" : "Xunlei";
      const auto ready = [&] {
        const Strings messages = LoggedBy(launcher.id());
        const bool playing = std::find(messages.begin(), messages.end(), "FlashLog: second movie playing") !=
                             messages.end();
        const bool answered = std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
          return m.rfind(platform + " UserLoginAnalysisData: ", 0) == 0;
        });
        return playing && (c.report.empty() || answered);
      };
      ASSERT_TRUE(PumpUntil(ready, 20000)) << c.name << ": " << ReadFileText(DocumentsLogPath());
      HWND window = WindowOf(launcher.id());
      ASSERT_TRUE(window) << c.name;
      ::PostMessageA(window, WM_CLOSE, 0, 0);
    } else if (c.type == 11) {
      ASSERT_TRUE(testing_support::CloseLauncherDialog(launcher.id())) << c.name;
    }
    const ProcessResult run = launcher.Wait();
    ASSERT_FALSE(run.timedOut) << c.name;
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
    const Strings messages = LoggedBy(run.processId);
    EXPECT_EQ(StartArgumentLines(messages), c.lines) << c.name;
    if (c.exitCode == kRefused) {
      EXPECT_EQ(messages.back(), c.lines.back()) << c.name;
    }
    EXPECT_EQ(ReadFileText(hallRecord_), c.hall) << c.name;

    // Each report once, with its query; its answer logged without the identity.
    const Strings reports = ReportsSince(before);
    if (c.report.empty()) {
      EXPECT_TRUE(reports.empty()) << c.name;
    } else {
      ASSERT_EQ(reports.size(), 1u) << c.name;
      EXPECT_TRUE(std::regex_match(reports[0], std::regex(c.report))) << c.name << ": " << reports[0];
      const std::string platform = c.type == 1 ? "QQ" : "Xunlei";
      const std::string host = server_.Url(c.type == 1 ? "/qq" : "/other");
      const std::string shown =
          platform + " UserLoginAnalysis: 1, " + host + "/WD_VASKLoss.ashx?StepID=StartPatcher&OpenID=***&Tick=";
      const auto answer = std::find_if(messages.begin(), messages.end(), [&](const std::string& m) {
        return m.rfind(platform + " UserLoginAnalysis: ", 0) == 0;
      });
      ASSERT_NE(answer, messages.end()) << c.name;
      EXPECT_EQ(answer->rfind(shown, 0), 0u) << c.name << ": " << *answer;
      ASSERT_NE(answer + 1, messages.end()) << c.name;
      EXPECT_EQ(answer[1].rfind(platform + " UserLoginAnalysisData: ", 0), 0u) << c.name;
    }
    if (!c.secret.empty()) {
      std::string log = ReadFileText(DocumentsLogPath());
      for (char& ch : log) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      std::string secret = c.secret;
      for (char& ch : secret) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_EQ(log.find(secret), std::string::npos) << c.name;
    }
  }
}

// A publisher's own distribution, its settings in the string table and no
// config.txt: started from a shortcut (no arguments) or with a platform's
// arguments, it shows the movie at once, reads no start arguments, opens no
// hall channel and sends no launch report.
TEST_F(PlatformStart, OwnDistributionShowsTheMovieAtOnce) {
  const std::string movie = "file:///" + TestBinDir() + "\\movies\\second.js";
  ASSERT_TRUE(RewriteStrings(exe_, {{IDS_LAUNCHER_TYPE, "20"}, {IDS_SWF_URL, movie}}));
  const std::string quoted = "\"" + exe_ + "\"";
  const struct {
    const char* name;
    std::string commandLine;
  } cases[] = {
      {"from a shortcut", quoted},
      {"with the platforms' arguments", quoted + " ID=SECRETQQ60,PID=7,PROCPARA=HALL-TEXT&openid=secretxl61"},
  };
  for (const auto& c : cases) {
    ::DeleteFileA(DocumentsLogPath().c_str());
    ::DeleteFileA(hallRecord_.c_str());
    const size_t before = server_.Requests().size();
    ChildProcess launcher(exe_, c.commandLine, dir_.path());
    ASSERT_TRUE(launcher.started()) << c.name;
    const auto playing = [&] {
      const Strings messages = LoggedBy(launcher.id());
      return std::find(messages.begin(), messages.end(), "FlashLog: second movie playing") != messages.end();
    };
    ASSERT_TRUE(PumpUntil(playing, 20000)) << c.name << ": " << ReadFileText(DocumentsLogPath());
    HWND window = WindowOf(launcher.id());
    ASSERT_TRUE(window) << c.name;
    ::PostMessageA(window, WM_CLOSE, 0, 0);
    const ProcessResult run = launcher.Wait();
    ASSERT_FALSE(run.timedOut) << c.name;
    EXPECT_EQ(run.exitCode, 0u) << c.name;
    const Strings messages = LoggedBy(run.processId);
    EXPECT_NE(std::find(messages.begin(), messages.end(), "LauncherType: 20"), messages.end()) << c.name;
    EXPECT_EQ(StartArgumentLines(messages), Strings()) << c.name;
    EXPECT_EQ(messages.back(), "Exit Instance") << c.name;
    EXPECT_EQ(ReadFileText(hallRecord_), "") << c.name;
    EXPECT_TRUE(ReportsSince(before).empty()) << c.name;
  }
}

TEST_F(PlatformStart, AnAnalyticsHostThatNeverAnswersIsGivenUpAfterTenSeconds) {
  // The report shares the single HTTP worker with the movie's downloads: it
  // may hold them up for its own limit at most.
  LoopbackHttpServer silent(90000);
  ASSERT_TRUE(silent.listening());
  testing_support::HttpReply never;
  never.delayMs = INFINITE;  // until the server stops
  silent.RouteOthers(never);
  ASSERT_TRUE(RewriteStrings(exe_, {{IDS_QQ_ANALYTICS_URL, silent.Url("/qq")},
                                    {IDS_ANALYTICS_URL, server_.Url("/other/")}}));
  const std::string movie = "file:///" + TestBinDir() + "\\movies\\second.js";
  ASSERT_TRUE(WriteFileText(dir_.File("config.txt"), "{\"LauncherType\": 1, \"SwfUrl\": \"" + Escaped(movie) + "\"}"));
  ::DeleteFileA(DocumentsLogPath().c_str());
  ChildProcess launcher(exe_, "\"" + exe_ + "\" ID=SILENT53,PID=7", dir_.path());
  ASSERT_TRUE(launcher.started());
  ASSERT_TRUE(PumpUntil([&] { return !silent.Requests().empty(); }, 20000));

  const auto gaveUp = [&] {
    const Strings messages = LoggedBy(launcher.id());
    return std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
      return m.rfind("QQ UserLoginAnalysis: 1, ", 0) == 0;
    });
  };
  ASSERT_TRUE(PumpUntil(gaveUp, 30000)) << ReadFileText(DocumentsLogPath());
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      LoopbackHttpServer::Clock::now() - silent.LastRequestTime());
  std::printf("the report was given up %lld ms after it reached the host\n",
              static_cast<long long>(waited.count()));
  EXPECT_GE(waited, std::chrono::milliseconds(9000));
  EXPECT_LE(waited, std::chrono::milliseconds(10000 + 8000));

  ASSERT_TRUE(PumpUntil([&] {
    const Strings messages = LoggedBy(launcher.id());
    return std::find(messages.begin(), messages.end(), "FlashLog: second movie playing") != messages.end();
  }, 20000));
  HWND window = WindowOf(launcher.id());
  ASSERT_TRUE(window);
  ::PostMessageA(window, WM_CLOSE, 0, 0);
  const ProcessResult run = launcher.Wait();
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(silent.Requests().size(), 1u);
}

}  // namespace
