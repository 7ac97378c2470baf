// Stopping the HTTP task manager while a server keeps a transfer busy, while
// a host name is being resolved, and just after a worker took a task.
#include "http_test_support.h"  // first: winsock2.h before windows.h

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "win_test_support.h"

namespace {

using http_testing::CountedCallback;
using http_testing::DispatchUntil;
using http_testing::Generated;
using http_testing::MakeFileTask;
using http_testing::MakeStringTask;
using http_testing::Recorder;
using http_testing::Silent;
using testing_support::IsResolving;
using testing_support::ReadFileText;
using testing_support::StallingHostName;
using testing_support::WriteFileText;
using testing_support::FileExists;
using testing_support::HttpReply;
using testing_support::LoopbackHttpServer;
using testing_support::TempDir;

HttpReply Slow() {
  HttpReply reply = Generated(64 << 20);
  reply.chunkBytes = 1024;
  reply.chunkDelayMs = 20;
  return reply;
}

HttpReply StalledBody() {
  HttpReply reply = Generated(1 << 20);
  reply.stallAfter = 1000;
  return reply;
}

TEST(HttpMgrStop, ReturnsPromptlyAndNoCallbackRunsAfterIt) {
  const struct {
    const char* name;
    HttpReply reply;
  } cases[] = {
      {"a slow body", Slow()},
      {"a body that stalls", StalledBody()},
      {"a head that never comes", Silent()},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer server(30000);
    ASSERT_TRUE(server.listening());
    server.Route("/busy", c.reply);
    server.Route("/next", Generated(10));
    TempDir dir;
    Recorder recorder;
    int deletions = 0;
    HttpMgr manager;
    ASSERT_TRUE(manager.Start(1));

    HttpDownloadFileTask* busy = MakeFileTask(server.Url("/busy"), dir.File("busy.bin"), recorder, true);
    busy->callback.reset(new CountedCallback(&recorder, &deletions));
    HttpDownloadFileTask* next = MakeFileTask(server.Url("/next"), dir.File("next.bin"), recorder, true);
    next->callback.reset(new CountedCallback(&recorder, &deletions));
    manager.AddTask(busy);
    manager.AddTask(next);
    // Under way: the server has the request and the owner has heard of it.
    ASSERT_TRUE(DispatchUntil(manager, [&] {
      return !recorder.seen.empty() && server.Requests().size() == 1;
    })) << c.name;
    ::Sleep(100);  // the worker is deep in its wait on the server
    const size_t seenBefore = recorder.seen.size();

    const auto began = std::chrono::steady_clock::now();
    manager.Stop();
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - began);
    std::printf("%s: Stop took %.3f ms\n", c.name, took.count() / 1000.0);
    // Not waiting for the server is the point: with it, this takes a second
    // or as long as the server likes.
    EXPECT_LT(took, std::chrono::milliseconds(500)) << c.name;

    manager.DispatchEvents();
    EXPECT_EQ(recorder.seen.size(), seenBefore) << c.name;
    EXPECT_EQ(recorder.Finished(), 0u) << c.name;
    EXPECT_EQ(deletions, 2) << c.name;  // both tasks, with their callbacks, are gone
    // The queued task never started: no request, no file.
    EXPECT_EQ(server.Requests(), std::vector<std::string>{"/busy"}) << c.name;
    EXPECT_FALSE(FileExists(dir.File("next.bin"))) << c.name;
  }
}

TEST(HttpMgrStop, DoesNotWaitForANameResolution) {
  // The resolution ends when the server does: Stop would wait for that.
  LoopbackHttpServer server(20000);
  ASSERT_TRUE(server.listening());
  Recorder recorder;
  HttpMgr manager;
  ASSERT_TRUE(manager.Start(1));
  manager.AddTask(MakeStringTask("http://" + StallingHostName(server) + "/report", recorder));
  ASSERT_TRUE(DispatchUntil(manager, [&] { return IsResolving(server); }, 10000))
      << "no resolution reached the stalling resolver: is it preloaded (LD_PRELOAD)?";

  const auto began = std::chrono::steady_clock::now();
  manager.Stop();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  std::printf("Stop during a resolution took %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  manager.DispatchEvents();
  EXPECT_TRUE(recorder.seen.empty());
}

TEST(HttpMgrStop, ATaskTakenJustBeforeStopLeavesItsTargetAlone) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.listening());
  server.Route("/file", http_testing::Answer(200, "what the server has"));
  TempDir dir;
  const std::string kept = dir.File("kept.bin");
  ASSERT_TRUE(WriteFileText(kept, "what the player has"));
  const struct {
    const char* name;
    std::string target;
    std::string folder;  // made for the target when it was opened
  } cases[] = {
      {"an existing file", kept, ""},
      {"a file in folders not made yet", dir.File("new\\folder\\file.bin"), dir.File("new")},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    HttpMgr manager;
    std::atomic<bool> taken{false};
    // Holds the worker between taking the task and opening its target until
    // Stop has begun: the order that the race makes now and then.
    manager.SetTaskTakenHook([&](HttpTask&) {
      taken = true;
      const ULONGLONG deadline = ::GetTickCount64() + 20000;
      while (manager.IsRunning() && ::GetTickCount64() < deadline) ::Sleep(1);
    });
    ASSERT_TRUE(manager.Start(1));
    manager.AddTask(MakeFileTask(server.Url("/file"), c.target, recorder, true));
    ASSERT_TRUE(DispatchUntil(manager, [&] { return taken.load(); })) << c.name;
    manager.Stop();
    manager.DispatchEvents();

    EXPECT_TRUE(recorder.seen.empty()) << c.name;
    EXPECT_EQ(ReadFileText(kept), "what the player has") << c.name;
    if (!c.folder.empty()) {
      EXPECT_FALSE(FileExists(c.folder)) << c.name;
    }
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpMgrStop, IsSafeTwiceAndWithoutStart) {
  HttpMgr never;
  never.Stop();
  HttpMgr twice;
  ASSERT_TRUE(twice.Start(2));
  twice.Stop();
  twice.Stop();
}

}  // namespace
