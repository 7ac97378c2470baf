// The resumable download and its companion commands through the real
// launcher under Wine: a movie drives them, a loopback server cuts the
// transfer once, and the movie's replies come back to the log.
#include "loopback_http_server.h"  // first: winsock2.h before windows.h

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/log.h"
#include "launcher_process.h"
#include "mapped_drive.h"

namespace {

using testing_support::ChildProcess;
using testing_support::FileUrl;
using testing_support::HttpReply;
using testing_support::LoggedBy;
using testing_support::PumpUntil;

constexpr char kCaption[] = "Morvane fetch movie";
constexpr long long kSize = 3 * 1024 * 1024;

std::string JsString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Downloads a file, then asks for its SHA-256 and the free space beside it,
// pauses and resumes, sets and lifts a limit, cancels nothing; each reply is
// logged with its commas turned into semicolons.
std::string Movie(const std::string& mirrors, const std::string& path) {
  return "var path = " + JsString(path) + ";\n" +
         "var steps = [['CALCULATE_SHA256', path], ['FREE_SPACE', path], ['TRANSFERS_PAUSE', ''],\n"
         "             ['TRANSFERS_RESUME', ''], ['BANDWIDTH_LIMIT', '1000000'], ['BANDWIDTH_LIMIT', '0'],\n"
         "             ['FETCH_CANCEL_ALL', '']];\n"
         "var progressSeen = false;\n"
         "function render(g) { g.fillRect(0, 0, stage.width, stage.height, 0xFF203040); }\n"
         "function COMPLETE_EVENT(text) {\n"
         "  if (text.indexOf('FETCH_PROGRESS,') == 0) {\n"
         "    if (!progressSeen) fscommand('LOG', 'movie saw progress');\n"
         "    progressSeen = true;\n"
         "    return;\n"
         "  }\n"
         "  fscommand('LOG', 'movie got ' + text.replace(/,/g, ';'));\n"
         "  var step = steps.shift();\n"
         "  if (step) fscommand(step[0], step[1]);\n"
         "}\n"
         "stage.invalidate();\n"
         "fscommand('FETCH_FILE', " + JsString(mirrors) + " + ',' + path + ',' + '" + std::to_string(kSize) +
         "' + ',');\n";
}

// Writes the movie and the configuration that plays it (with more settings
// as JSON members after a comma, or nothing) into the launcher's folder.
void WriteMovieAndConfig(const std::string& folder, const std::string& movie, const std::string& settings) {
  const std::string moviePath = folder + "\\fetch.js";
  ASSERT_TRUE(testing_support::WriteFileText(moviePath, movie));
  ASSERT_TRUE(testing_support::WriteFileText(
      folder + "\\config.txt", std::string(R"({"LauncherType": 1, "LauncherCaption": ")") + kCaption +
                                     R"(", "SwfUrl": ")" + FileUrl(moviePath) +
                                     R"(", "LauncherSize": {"Width": 200, "Height": 120}, "FlashMode": 2)" +
                                     settings + "}"));
}

// True when the process has logged a line starting with prefix.
bool LoggedStart(DWORD processId, const std::string& prefix) {
  const auto lines = LoggedBy(processId);
  return std::find_if(lines.begin(), lines.end(),
                      [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }) != lines.end();
}

class FetchMovie : public testing_support::LauncherProcess {};

TEST_F(FetchMovie, TheLauncherServesTheNewCommandsToAMovie) {
  testing_support::LoopbackHttpServer server;
  ASSERT_TRUE(server.listening());
  HttpReply whole;
  whole.size = kSize;
  whole.ranges = true;
  whole.etag = "\"m1\"";
  HttpReply cut = whole;
  cut.closeAfter = 1000000;
  server.RouteSequence("/game/data.bin", {cut, whole});
  HttpReply missing;
  missing.status = 404;
  server.Route("/gone/data.bin", missing);

  // The movie's downloads write, rename and delete files: the launcher runs
  // from a drive of its own, mapped to its folder, so that a wrong path can
  // reach nothing else (under Wine the drive Z: is the whole Linux file system).
  const testing_support::MappedDrive drive(dir_.path());
  ASSERT_TRUE(drive.mapped()) << "no drive of its own: nothing may run";
  const auto file = [&](const std::string& name) { return drive.drive() + "\\" + name; };
  const std::string path = file("game\\data.bin");
  WriteMovieAndConfig(drive.drive(), Movie(server.Url("/gone/data.bin") + "|" + server.Url("/game/data.bin"), path),
                      "");
  const std::string exe = file("launcher.exe");
  ChildProcess launcher(exe, "\"" + exe + "\" PID=7", drive.drive() + "\\");
  ASSERT_TRUE(launcher.started());
  const auto logged = [&](const std::string& prefix) { return LoggedStart(launcher.id(), prefix); };
  ASSERT_TRUE(PumpUntil([&] { return logged("FlashLog: movie got FETCH_CANCEL_ALL;0"); }, 60000))
      << testing_support::ReadFileText(DocumentsLogPath());

  EXPECT_TRUE(logged("FlashLog: movie saw progress"));
  EXPECT_TRUE(logged("FlashLog: movie got FETCH_DONE;" + path));
  EXPECT_TRUE(logged("FlashLog: movie got CALCULATE_SHA256;"));
  EXPECT_TRUE(logged("FlashLog: movie got FREE_SPACE;" + path + ";"));
  EXPECT_TRUE(logged("FlashLog: movie got TRANSFERS_PAUSE"));
  EXPECT_TRUE(logged("FlashLog: movie got TRANSFERS_RESUME"));
  EXPECT_TRUE(logged("FlashLog: movie got BANDWIDTH_LIMIT;1000000"));
  EXPECT_TRUE(logged("FlashLog: movie got BANDWIDTH_LIMIT;0"));
  EXPECT_EQ(testing_support::ReadFileText(path), testing_support::PatternBytes(0, kSize));
  // The missing mirror once, then the cut and its continuation.
  EXPECT_EQ(server.RequestHeads("/gone/data.bin").size(), 1u);
  EXPECT_EQ(server.RequestHeads("/game/data.bin").size(), 2u);
  EXPECT_EQ(server.BodyBytesSent(), kSize);

  const HWND window = ::FindWindowA(nullptr, kCaption);
  ASSERT_NE(window, nullptr);
  ::PostMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(launcher.Wait(15000).timedOut);
}

// The deadline of config.txt ends a download that is slow but never slow
// enough for the speed rules: about 160 kB a second for a file that would
// take twenty.
TEST_F(FetchMovie, ADownloadEndsAtTheDeadlineOfTheConfiguration) {
  testing_support::LoopbackHttpServer server;
  ASSERT_TRUE(server.listening());
  HttpReply slow;
  slow.size = kSize;
  slow.ranges = true;
  slow.etag = "\"m1\"";
  slow.chunkBytes = 16 * 1024;
  slow.chunkDelayMs = 100;
  server.Route("/game/data.bin", slow);

  const testing_support::MappedDrive drive(dir_.path());
  ASSERT_TRUE(drive.mapped()) << "no drive of its own: nothing may run";
  const auto file = [&](const std::string& name) { return drive.drive() + "\\" + name; };
  const std::string path = file("game\\data.bin");
  WriteMovieAndConfig(drive.drive(), Movie(server.Url("/game/data.bin"), path),
                      R"(, "DownloadDeadline": 3, "DownloadMinimumSpeed": 1000, "DownloadSpeedWindow": 1)");
  const std::string exe = file("launcher.exe");
  ChildProcess launcher(exe, "\"" + exe + "\" PID=7", drive.drive() + "\\");
  ASSERT_TRUE(launcher.started());
  const auto logged = [&](const std::string& prefix) { return LoggedStart(launcher.id(), prefix); };
  ASSERT_TRUE(PumpUntil([&] { return logged("FlashLog: movie got FETCH_FAILED;"); }, 60000))
      << testing_support::ReadFileText(DocumentsLogPath());
  EXPECT_TRUE(logged("FlashLog: movie got FETCH_FAILED;" + path + ";TIMEOUT"));
  EXPECT_TRUE(logged("DownloadDeadline: 3"));
  // One attempt, ended by the deadline: about three seconds of the body.
  EXPECT_EQ(server.RequestHeads("/game/data.bin").size(), 1u);
  EXPECT_GT(server.BodyBytesSent(), 0);
  EXPECT_LT(server.BodyBytesSent(), kSize);
  EXPECT_FALSE(testing_support::ReadFileText(path + ".part").empty());

  if (const HWND window = ::FindWindowA(nullptr, kCaption)) ::PostMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(launcher.Wait(15000).timedOut);
}

}  // namespace
