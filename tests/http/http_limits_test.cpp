// The limits that keep a transfer without progress from holding the single
// worker, and every task behind it, for ever: the stall limit, the connect
// time-out and a task's own time limit (the launch reports'), against a
// loopback server that keeps silent or trickles on purpose.
#include "http_test_support.h"  // first: winsock2.h before windows.h

#include <gtest/gtest.h>

#include <chrono>

#include "win_test_support.h"

namespace {

using http_testing::Answer;
using http_testing::DispatchUntil;
using http_testing::Generated;
using http_testing::MakeFileTask;
using http_testing::MakeStringTask;
using http_testing::Recorder;
using http_testing::Silent;
using testing_support::HttpReply;
using testing_support::LoopbackHttpServer;
using testing_support::PatternBytes;
using testing_support::ReadFileText;
using testing_support::TempDir;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What a slow, shared machine under Wine may add to any time limit.
constexpr milliseconds kMargin(8000);

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// `count` bytes, one every `delayMs`.
HttpReply Trickle(size_t count, DWORD delayMs) {
  HttpReply reply = Answer(200, PatternBytes(0, count));
  reply.chunkBytes = 1;
  reply.chunkDelayMs = delayMs;
  return reply;
}

TEST(HttpTransferLimits, AStallFailsAfterTheStallTimeASteadyTrickleDoesNot) {
  TransferLimits limits;
  limits.LowSpeedLimit = 1;
  limits.LowSpeedTime = 2;
  const milliseconds stall(limits.LowSpeedTime * 1000);
  // libcurl averages the speed over the last five seconds: a stall after a
  // fast start counts from when the fast part has left that window.
  const milliseconds speedWindow(5000);
  HttpReply stopsAfterAFastStart = Generated(1 << 20);
  stopsAfterAFastStart.stallAfter = 300 * 1024;
  const struct {
    const char* name;
    HttpReply reply;
    int32_t outcome;
    milliseconds atLeast;
    milliseconds atMost;
  } cases[] = {
      {"a status line that never comes", Silent(), HTTP_EVENT_FAILED, stall - milliseconds(500), stall + kMargin},
      {"a body that stops after a fast start", stopsAfterAFastStart, HTTP_EVENT_FAILED, stall,
       speedWindow + stall + kMargin},
      // Two bytes a second for longer than the stall time: slow, but moving.
      {"a byte every half second", Trickle(12, 500), HTTP_EVENT_COMPLETE, stall, milliseconds(5500) + kMargin},
  };
  LoopbackHttpServer server(120000);
  ASSERT_TRUE(server.listening());
  TempDir dir;
  Recorder recorder;
  HttpMgr manager;
  ASSERT_TRUE(manager.Start(1, limits));
  int round = 0;
  for (const auto& c : cases) {
    const std::string path = "/case" + std::to_string(++round);
    server.Route(path, c.reply);
    recorder.seen.clear();
    const std::string target = dir.File("out" + std::to_string(round) + ".bin");
    const Clock::time_point start = Clock::now();
    manager.AddTask(MakeFileTask(server.Url(path), target, recorder, false));
    ASSERT_TRUE(DispatchUntil(manager, [&] { return recorder.Finished() == 1; }, 60000)) << c.name;
    const long long took = MillisecondsSince(start);
    std::printf("%s: ended after %lld ms\n", c.name, took);
    EXPECT_EQ(recorder.seen.back().type, c.outcome) << c.name;
    EXPECT_GE(took, c.atLeast.count()) << c.name;
    EXPECT_LE(took, c.atMost.count()) << c.name;
    if (c.outcome == HTTP_EVENT_COMPLETE) {
      EXPECT_EQ(ReadFileText(target), c.reply.body) << c.name;
    }
  }
  manager.Stop();
}

TEST(HttpTransferLimits, AHandshakeThatNeverEndsFailsAfterTheConnectTimeOut) {
  // The stall limit does not watch a connection being set up: a host that
  // accepts and never answers the TLS handshake is caught by the connect
  // time-out alone.
  TransferLimits limits;
  limits.ConnectTimeout = 2;
  limits.LowSpeedTime = 600;
  const milliseconds connectTimeout(limits.ConnectTimeout * 1000);
  LoopbackHttpServer server(120000);
  ASSERT_TRUE(server.listening());
  Recorder recorder;
  HttpMgr manager;
  ASSERT_TRUE(manager.Start(1, limits));
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/silent";
  const Clock::time_point start = Clock::now();
  manager.AddTask(MakeStringTask(url, recorder));
  ASSERT_TRUE(DispatchUntil(manager, [&] { return recorder.Finished() == 1; }, 60000));
  const long long took = MillisecondsSince(start);
  std::printf("the handshake was given up after %lld ms\n", took);
  EXPECT_EQ(recorder.seen.back().type, HTTP_EVENT_FAILED);
  EXPECT_GE(took, (connectTimeout - milliseconds(500)).count());
  EXPECT_LE(took, (connectTimeout + kMargin).count());
  manager.Stop();
}

TEST(HttpTransferLimits, ASilentReportHoldsTheNextDownloadNoLongerThanItsOwnLimit) {
  // A launch report to an analytics host that never answers, then the
  // movie's manifest: the manifest waits for the report's limit at most. The
  // manifest itself takes longer than that limit, which is the report's
  // alone, though the worker's handle is the same.
  const milliseconds reportLimit(1500);
  HttpReply manifest = Generated(64 * 1024);
  manifest.chunkBytes = 4 * 1024;
  manifest.chunkDelayMs = 200;  // about 3 s in all
  LoopbackHttpServer analytics(120000);
  LoopbackHttpServer files(120000);
  ASSERT_TRUE(analytics.listening());
  ASSERT_TRUE(files.listening());
  analytics.Route("/report", Silent());
  files.Route("/manifest", manifest);
  TempDir dir;
  Recorder recorder;
  HttpMgr manager;  // the default limits: a stall would take 30 s to end
  ASSERT_TRUE(manager.Start(1));

  HttpDownloadStringTask* report = MakeStringTask(analytics.Url("/report"), recorder);
  report->timeLimitMs = static_cast<uint32_t>(reportLimit.count());
  const Clock::time_point start = Clock::now();
  manager.AddTask(report);
  manager.AddTask(MakeFileTask(files.Url("/manifest"), dir.File("manifest.bin"), recorder, false));
  ASSERT_TRUE(DispatchUntil(manager, [&] { return recorder.Finished() == 2; }, 60000));

  const long long manifestAsked =
      std::chrono::duration_cast<milliseconds>(files.LastRequestTime() - start).count();
  std::printf("the manifest was asked for %lld ms after the report\n", manifestAsked);
  EXPECT_GE(manifestAsked, (reportLimit - milliseconds(500)).count());  // the report did hold it up
  EXPECT_LE(manifestAsked, (reportLimit + kMargin).count());
  ASSERT_EQ(recorder.seen.size(), 2u);
  EXPECT_EQ(recorder.seen[0].url, analytics.Url("/report"));
  EXPECT_EQ(recorder.seen[0].type, HTTP_EVENT_FAILED);
  EXPECT_EQ(recorder.seen[1].type, HTTP_EVENT_COMPLETE);
  EXPECT_TRUE(ReadFileText(dir.File("manifest.bin")) == PatternBytes(0, 64 * 1024));
  manager.Stop();
}

}  // namespace
